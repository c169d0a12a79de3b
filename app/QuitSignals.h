#pragma once

// SIGTERM and SIGINT end the program the way closing its window does: the
// handler only writes a byte to a socket pair, and the GUI thread, woken by
// the socket, runs the given action.

#include <QObject>
#include <functional>

class QSocketNotifier;

class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(std::function<void(int signal)> action, QObject* parent = nullptr);
    // Gives the two signals their default handling back.
    ~QuitSignals() override;

private:
    void onReadable();

    std::function<void(int)> m_action;
    QSocketNotifier* m_notifier = nullptr;
};
