#pragma once

// SIGTERM and SIGINT end the program the way closing its window does: the
// handler only writes a byte to a socket pair, and the GUI thread, woken by
// the socket, runs the given action. The program always ends: if it has not
// ended `deadlineMs` after the first signal (the GUI thread blocked, a
// shutdown that waits for ever), a watchdog thread ends it at once with
// 128 + the signal's number, and so does a second signal.

#include <QObject>
#include <functional>
#include <thread>

class QSocketNotifier;

class QuitSignals : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDeadlineMs = 20000;

    explicit QuitSignals(std::function<void(int signal)> action, QObject* parent = nullptr,
                         int deadlineMs = kDeadlineMs);
    // Gives the two signals their default handling back.
    ~QuitSignals() override;

private:
    void onReadable();

    std::function<void(int)> m_action;
    QSocketNotifier* m_notifier = nullptr;
    std::thread m_watchdog;
};
