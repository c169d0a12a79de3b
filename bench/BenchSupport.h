#pragma once

// What every benchmark shares: a headless application with MLT started and the
// program's log lines silenced, a stopwatch, and the process's peak memory.

#include "engines/FenraMlt.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <sys/resource.h>

namespace fenra::bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// CPU seconds (user and system) used so far by this process (RUSAGE_SELF) or
// by its finished children (RUSAGE_CHILDREN): where the time goes when the
// machine is shared.
inline double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// A window benchmark names QApplication as App.
template <class App = QGuiApplication>
class BenchApp
{
public:
    BenchApp(int& argc, char** argv)
        : app((qputenv("QT_QPA_PLATFORM", "offscreen"), argc), argv)
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.warning=false"));
        FenrainitMlt(QString());
    }

private:
    App app;
};

// The process's resident memory now, in megabytes.
inline double residentMegabytes()
{
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024.0) / 1024.0;
}

} // namespace fenra::bench
