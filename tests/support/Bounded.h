#pragma once

// Bounds on what a test runs: a call that hangs (by its processor time, not
// the clock's) ends the test program with a failure instead of leaving the
// suite waiting, a wait lasts as long as its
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
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace fenra::test {

// The processor time of this process's threads and of the processes it
// has waited for, in ms.
inline qint64 processorMs()
{
    rusage self{};
    rusage children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    const auto ms = [](const timeval& t) { return qint64(t.tv_sec) * 1000 + t.tv_usec / 1000; };
    return ms(self.ru_utime) + ms(self.ru_stime) + ms(children.ru_utime) + ms(children.ru_stime);
}

// Runs fn on this thread; when it has spent `seconds` of processor time
// without returning (a loop), or the process has spent none for `seconds`
// (a wait that never ends), the program ends with exit code 3 after naming
// `what`. Counted in processor time, the bound tells a hang from slow work
// however loaded the machine is (work at a low priority may get little of a
// busy processor), never how fast the work is: that is the benchmarks' to say.
inline void bounded(const char* what, const std::function<void()>& fn, int seconds = 300)
{
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        const qint64 start = processorMs();
        qint64 last = start;
        QElapsedTimer still;
        still.start();
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const qint64 now = processorMs();
            // Ten ms of work in a window: more than this watchdog's own turns.
            if (now - last >= 10) {
                last = now;
                still.restart();
            }
            const bool looping = now - start > qint64(seconds) * 1000;
            if (!done && (looping || still.elapsed() > qint64(seconds) * 1000)) {
                std::fprintf(stderr, "HANG: %s %s\n", what,
                             looping ? "spent more than its processor time without returning"
                                     : "waited without any processor time");
                std::fprintf(stderr, "  (bound: %d s)\n", seconds);
                std::fflush(nullptr);
                _exit(3);
            }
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
