// A project of one task whose track plays a 2 s clip thousands of times, each
// entry followed by a blank of 2^31 frames (a file of a few hundred kB), read
// as the batch page reads a project: the task check, MLT's reader and the
// timeline model. Prints the seconds until the task is read (goal: a few
// seconds) and its length against the bound, twice its clips laid end to
// end. Usage: bench_hostile_project [entries..., default 2000 7000].

#include "BenchSupport.h"
#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "support/FixtureVideo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>

using fenra::bench::Clock;
using fenra::bench::seconds;

int main(int argc, char** argv)
{
    fenra::bench::BenchApp<> app(argc, argv);
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts << std::max(1, std::atoi(argv[i]));
    if (counts.isEmpty())
        counts = {2000, 7000};
    fenra::test::FixtureVideoSpec spec;
    spec.width = 160;
    spec.height = 90;
    spec.frames = 50;
    spec.audio = false;
    const QString video = fenra::test::FixtureVideo::make(spec);
    QTemporaryDir dir;
    std::printf("load average %s\n", qPrintable(fenra::bench::loadAverage()));
    for (const int entries : counts) {
        QJsonObject task;
        task[QStringLiteral("index")] = 0;
        task[QStringLiteral("xml")] = fenra::test::entriesWithHugeBlanks(video, entries);
        QJsonObject root;
        root[QStringLiteral("version")] = 1.1;
        root[QStringLiteral("project_contents")] = QJsonArray{task};
        const QByteArray json = QJsonDocument(root).toJson();
        std::string error;
        const auto start = Clock::now();
        const std::vector<TaskBasis*> tasks =
            DraftContentObj::readProjectData(json, dir.filePath(QStringLiteral("p.fenrapro")), error);
        const double read = seconds(start);
        auto* opened = tasks.size() == 1 ? dynamic_cast<DraftContentObj*>(tasks.front()) : nullptr;
        if (!opened || opened->isUnopened()) {
            std::printf("%5d entries: not read: %s %s\n", entries, error.c_str(),
                        opened ? opened->getOutInfo().c_str() : "");
            return 1;
        }
        const qint64 fill = qint64(entries) * spec.frames;
        std::printf("%5d entries (%4.0f kB): read in %6.2f s; %9d frames (%5.2f h at 25 fps), bound %lld\n",
                    entries, json.size() / 1024.0, read, opened->model->getDuration(),
                    opened->model->getDuration() / 25.0 / 3600, 2 * fill);
        for (TaskBasis* t : tasks)
            delete t;
    }
    return 0;
}
