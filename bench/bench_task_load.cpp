// Memory and threads of idle tasks: tasks imported one after another as the
// batch page holds them (none shown in an editor), and a project of many tasks
// read back. Prints the resident memory per idle task (goal: under 10 MB) and
// the threads they add (goal: none per task), and the heap allocated per task
// (calloc'd pages count there before they are touched: they become resident
// when the allocator hands out recycled memory). The per-task figures are
// differences between n/2 and n tasks measured in one run: the first tasks also
// fill MLT's shared cache of open clips (about 14, each with its decoder's
// threads), which every later task shares. Absolute figures depend on the
// machine's load.

#include "BenchSupport.h"
#include "document/DraftContentObj.h"
#include "document/ProjectFile.h"
#include "document/MultitrackModel.h"
#include "support/FixtureVideo.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdio>
#include <dirent.h>
#include <malloc.h>
#include <memory>
#include <unistd.h>
#include <vector>

using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0) : -1;
}

int threadCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

std::unique_ptr<DraftContentObj> importTask(const QString& path)
{
    auto task = std::make_unique<DraftContentObj>();
    task->initMultitrackModel();
    task->setUrl(path.toStdString());
    return task;
}

struct Level
{
    double rss;
    int threads;
    double heap; // allocated and not freed, touched or not
};

Level level()
{
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return {residentMegabytes(), threadCount(), double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0)};
}

void report(const char* what, int n, Level half, Level full)
{
    const int added = n - n / 2;
    std::printf("%-21s %4d tasks: %7.1f MB resident; threads %d at %d tasks, %d at %d; from %d to %d tasks: %5.2f MB "
                "and %+.2f threads per task (goal < 10 MB, 0 threads); heap allocated %.2f MB per task\n",
                what, n, full.rss, half.threads, n / 2, full.threads, n, n / 2, n, (full.rss - half.rss) / added,
                double(full.threads - half.threads) / added, (full.heap - half.heap) / added);
}

} // namespace

int main(int argc, char** argv)
{
    fenra::bench::BenchApp app(argc, argv);
    const int n = argc > 1 ? std::max(20, std::atoi(argv[1])) : 100;

    FixtureVideoSpec spec;
    spec.width = 1280;
    spec.height = 720;
    spec.frames = 250;
    const QString video = FixtureVideo::make(spec);
    if (video.isEmpty())
        return 1;
    importTask(video).reset();
    const Level start = level();
    std::printf("start: %.1f MB resident, %d threads\n", start.rss, start.threads);

    std::vector<std::unique_ptr<DraftContentObj>> tasks;
    Level half{};
    const auto t0 = fenra::bench::Clock::now();
    for (int i = 0; i < n; ++i) {
        tasks.push_back(importTask(video));
        if (i + 1 == n / 2)
            half = level();
    }
    const double importSeconds = fenra::bench::seconds(t0);
    report("imported (720p, 10 s)", n, half, level());
    std::printf("import: %.1f ms per task\n", 1000 * importSeconds / n);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("load.fenrapro"));
    std::vector<TaskBasis*> list(tasks.begin() == tasks.end() ? 0 : 1, tasks.front().get());
    ProjectFile::saveProject(list, path.toStdString());
    tasks.clear();
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QJsonObject entry = root.value(QStringLiteral("project_contents")).toArray().first().toObject();

    // Half the tasks first, for the level the per-task figures start from.
    auto project = [&](int count) {
        QJsonObject part = root;
        QJsonArray list;
        for (int i = 0; i < count; ++i)
            list.append(entry);
        part[QStringLiteral("project_contents")] = list;
        return QJsonDocument(part).toJson();
    };
    std::string error;
    std::vector<TaskBasis*> loaded = ProjectFile::readProjectData(project(n / 2), path, error);
    const Level readHalf = level();
    const auto t1 = fenra::bench::Clock::now();
    std::vector<TaskBasis*> rest = ProjectFile::readProjectData(project(n - n / 2), path, error);
    const double readSeconds = fenra::bench::seconds(t1);
    if (int(loaded.size() + rest.size()) != n)
        std::printf("read %d tasks of %d: %s\n", int(loaded.size() + rest.size()), n, error.c_str());
    report("read from a project", n, readHalf, level());
    std::printf("project read: %.1f ms per task\n", 1000 * readSeconds / std::max<size_t>(1, rest.size()));
    for (TaskBasis* t : loaded)
        delete t;
    for (TaskBasis* t : rest)
        delete t;
    const Level end = level();
    std::printf("all deleted: %.1f MB resident, %d threads\n", end.rss, end.threads);
    return 0;
}
