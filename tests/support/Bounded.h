#pragma once

// Bounds on what a test runs: a call that hangs ends the test program with a
// failure instead of leaving the suite waiting, a wait lasts as long as its
// work advances, and the memory a part takes at its peak is read from the
// kernel.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <unistd.h>

namespace fenra::test {

// Runs fn on this thread; when it has not returned within `seconds`, the
// program ends with exit code 3 after naming `what`. The bound tells a hang
// from slow work on a loaded machine, never how fast the work is: that is
// the benchmarks' to say.
inline void bounded(const char* what, const std::function<void()>& fn, int seconds = 300)
{
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < seconds * 10 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            std::fprintf(stderr, "HANG: %s did not return within %d s\n", what, seconds);
            std::fflush(nullptr);
            _exit(3);
        }
    });
    fn();
    done = true;
    watchdog.join();
}

// Waits, handling events, until `done`, for as long as the work keeps going:
// it gives up only when `progress` has stood still for `stallSeconds`. The wait
// so grows with the work and with the load of the machine (background work
// that gives way to the window's thread may get little of a busy processor),
// and a hang still ends the test.
inline bool waitWhileAdvancing(const std::function<bool()>& done, const std::function<qint64()>& progress,
                               int stallSeconds = 300)
{
    qint64 last = progress();
    QElapsedTimer still;
    still.start();
    while (!done()) {
        QTest::qWait(20);
        if (const qint64 now = progress(); now != last) {
            last = now;
            still.restart();
        } else if (still.elapsed() > stallSeconds * 1000LL) {
            return done();
        }
    }
    return true;
}

// The peak resident memory of this process from the moment it is made: the
// kernel's high-water mark is reset to what is resident now (Linux 4.0 and
// later; elsewhere the peak counts from the start of the process, which only
// makes the figure larger).
class PeakMemory
{
public:
    PeakMemory()
    {
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        if (reset.open(QIODevice::WriteOnly))
            reset.write("5");
        m_start = field("VmRSS:");
    }
    // Megabytes the peak lies above what was resident at the start.
    double growthMegabytes() const { return (field("VmHWM:") - m_start) / 1024.0; }

private:
    // A figure of /proc/self/status, in kB.
    static double field(const char* name)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(name))
                return line.mid(qsizetype(qstrlen(name))).trimmed().split(' ').value(0).toDouble();
        return 0;
    }

    double m_start = 0;
};

} // namespace fenra::test
