#pragma once

// One remix build off the GUI thread: the shot detection (one decode of the
// whole source, which can be stopped) and then the timeline, built into a
// new task that no one else sees yet and handed to the GUI thread when it is
// whole, as the batch page's import makes its tasks. The job works on its own
// copies of the builder's options and of the chosen library.

#include "remix/ProducerGroup.h"
#include "remix/VideorRemixingOBJ.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>
#include <optional>

class DraftContentObj;

class RemixJob : public QObject
{
    Q_OBJECT

public:
    explicit RemixJob(QObject* parent = nullptr);
    // Stops a running build and waits for it; an undelivered task is deleted.
    ~RemixJob() override;

    // False while a build runs. `library` is copied (none: the option stages
    // add nothing).
    bool start(const QString& path, const VideorRemixingOBJ& builder, const ProducerGroup* library);
    void stop();
    bool isRunning() const;
    void wait();

    // After finished(): the task (the caller owns it), or null when the build
    // failed or was stopped; then errorText() says why.
    DraftContentObj* takeTask();
    QString errorText() const;
    bool wasStopped() const;
    // The shots the detection found, and how many of them the build joined
    // to the last one it kept.
    int shotCount() const;
    int joinedShots() const;

signals:
    // The detection's progress, 0 to 1, in steps of at least 1 %.
    void progress(double fraction);
    void finished();

private:
    void run(QString path, VideorRemixingOBJ builder, std::optional<ProducerGroup> library);

    std::unique_ptr<QThread> m_thread;
    QThread* m_target;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_percent{-1};
    mutable QMutex m_lock;
    std::unique_ptr<DraftContentObj> m_task;
    QString m_error;
    bool m_stopped = false;
    int m_shots = 0;
    int m_joined = 0;
};
