// What a whole-file write costs beside many files: 3,000 writes of a small
// patch file each into a folder that holds nothing else and into a folder
// of 60,000 files (as a long task's AI patches fill one), taken in turns so
// that the disk's moods fall on both alike. Prints each folder's mean and
// median time per write and their ratios; the goal is 1.5 at most.

#include "settings/WholeFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <numeric>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWrites = 3000;
constexpr int kFilesBeside = 60000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double mean(const std::vector<double>& values)
{
    return std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

} // namespace

int main()
{
    QTemporaryDir top;
    const QString empty = top.filePath(QStringLiteral("empty"));
    const QString full = top.filePath(QStringLiteral("full"));
    if (!QDir().mkpath(empty) || !QDir().mkpath(full)) {
        std::fprintf(stderr, "cannot make the folders\n");
        return 1;
    }
    const QByteArray patch(2048, '\x5a');
    for (int i = 0; i < kFilesBeside; ++i) {
        const QByteArray name = QFile::encodeName(full) + "/frame" + QByteArray::number(i).rightJustified(6, '0') + ".png";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, patch.constData(), size_t(patch.size())) != patch.size()) {
            std::fprintf(stderr, "cannot fill the folder\n");
            return 1;
        }
        ::close(fd);
    }
    std::vector<double> alone;
    std::vector<double> beside;
    const auto timed = [&](const QString& folder, int i, std::vector<double>& into) {
        const QString path = folder + QStringLiteral("/patch%1.png").arg(i, 5, 10, QLatin1Char('0'));
        const auto start = Clock::now();
        const int error = writeWholeFile(path, patch);
        into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        return error == 0;
    };
    for (int i = 0; i < kWrites; ++i)
        if (!timed(empty, i, alone) || !timed(full, i, beside)) {
            std::fprintf(stderr, "a write failed\n");
            return 1;
        }
    std::printf("whole-file writes of %lld bytes, %d into each folder\n", static_cast<long long>(patch.size()),
                kWrites);
    std::printf("  folder alone:            mean %.3f ms, median %.3f ms\n", mean(alone), median(alone));
    std::printf("  beside %d files:      mean %.3f ms, median %.3f ms\n", kFilesBeside, mean(beside), median(beside));
    std::printf("  ratio (goal <= 1.5):     mean %.2f, median %.2f\n", mean(beside) / mean(alone),
                median(beside) / median(alone));
    return 0;
}
