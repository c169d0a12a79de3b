#pragma once

// What every benchmark shares: a headless application with MLT started and the
// program's log lines silenced, a stopwatch, and the process's peak memory.

#include "engines/FenraMlt.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <chrono>
#include <sys/resource.h>

namespace fenra::bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

inline double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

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
    QGuiApplication app;
};

} // namespace fenra::bench
