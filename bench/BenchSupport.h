#pragma once

// What every benchmark shares: a headless application with MLT started and the
// program's log lines silenced, a stopwatch, and the process's peak memory.

#include "engines/FenraMlt.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <chrono>
#include <memory>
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
    // `widgets`: a QApplication, for benchmarks of forms.
    BenchApp(int& argc, char** argv, bool widgets = false)
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (widgets)
            app = std::make_unique<QApplication>(argc, argv);
        else
            app = std::make_unique<QGuiApplication>(argc, argv);
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.warning=false"));
        FenrainitMlt(QString());
    }

private:
    std::unique_ptr<QGuiApplication> app;
};

} // namespace fenra::bench
