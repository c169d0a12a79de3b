#pragma once

// Draws the batch rows' pictures of task texts in a process of its own
// (fenra-task-picture, beside the program): a picture that takes more than
// the opening may is ended where it stands, mid-way, and what its drawing
// held goes with the process, as it goes with this program's end. One picture at a time; the process serves the
// next picture once the last is drawn, and is started again after it is ended.

#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <atomic>
#include <functional>
#include <sys/types.h>

class TaskPictureProcess
{
public:
    TaskPictureProcess() = default;
    // Ends the process.
    ~TaskPictureProcess();
    TaskPictureProcess(const TaskPictureProcess&) = delete;
    TaskPictureProcess& operator=(const TaskPictureProcess&) = delete;

    enum class Outcome { Drawn, NoPicture, Stopped };
    // The picture of `text` in `picture`. `stop` is asked while it is drawn,
    // every 20 ms: once true the process is ended and the outcome is Stopped.
    // A process that takes no processor time for seconds meanwhile is ended,
    // and the task has no picture.
    Outcome draw(const QString& text, QImage& picture, const std::function<bool()>& stop);

    // What the process took so far: its threads' processor time (µs) and
    // its resident memory (kB), those of the processes it ended included
    // (their memory once freed counts no more). Any thread.
    qint64 processorUs() const;
    qint64 residentKb() const;

    // The program that draws the pictures: fenra-task-picture, beside the
    // running program, unless a test put another in its place.
    static QString program();
    // Tests only: the helper `path` stands in for fenra-task-picture (an
    // empty path ends that). The shipped program never sets it.
    static void setProgramForTests(const QString& path);
    // The helper's loop: texts read from `in`, their pictures drawn by
    // `drawer` written to `out`, until `in` ends.
    static int serve(int in, int out, const std::function<QImage(const QString&)>& drawer);

private:
    // Starts the process; it ends with this program.
    bool start();
    void end();
    enum class Exchange { Done, Failed, Stopped };
    Exchange exchange(bool sending, void* data, size_t size, const std::function<bool()>& stop);

    pid_t m_pid = -1;
    int m_socket = -1;
    // Since when the process has taken no processor time, and how much it had.
    QElapsedTimer m_still;
    qint64 m_stillUs = 0;
    std::atomic<qint64> m_endedUs{0};
    std::atomic<pid_t> m_running{-1};
};
