// Projects of one task as a hostile file or a long remix would hold them,
// read as the batch page reads a project: the task check, MLT's reader and
// the timeline model. First a track that plays a 2 s clip thousands of
// times, each entry followed by a blank of 2^31 frames (a file of a few
// hundred kB): prints the seconds until the task is read (goal: a few
// seconds) and its length against the bound, twice its clips laid end to
// end. Then tasks at the bound of playlist entries (kMaxTaskEntries), plain
// entries on one track and a remix's shots (each in a playlist of its own),
// and one entry past it, refused. Usage: bench_hostile_project [entries...,
// default 2000 7000].

#include "BenchSupport.h"
#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "engines/TaskServices.h"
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
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    // Reads a project of the task `xml`; the task, or null when none came.
    const auto read = [&path](const QString& xml, double* secondsTaken, qsizetype* bytes) {
        QJsonObject task;
        task[QStringLiteral("index")] = 0;
        task[QStringLiteral("xml")] = xml;
        QJsonObject root;
        root[QStringLiteral("version")] = 1.1;
        root[QStringLiteral("project_contents")] = QJsonArray{task};
        const QByteArray json = QJsonDocument(root).toJson();
        *bytes = json.size();
        std::string error;
        const auto start = Clock::now();
        std::vector<TaskBasis*> tasks = DraftContentObj::readProjectData(json, path, error);
        *secondsTaken = seconds(start);
        std::unique_ptr<DraftContentObj> opened(tasks.size() == 1 ? dynamic_cast<DraftContentObj*>(tasks.front())
                                                                  : nullptr);
        if (!opened) {
            std::printf("not read: %s\n", error.c_str());
            for (TaskBasis* t : tasks)
                delete t;
        }
        return opened;
    };
    for (const int entries : counts) {
        double taken = 0;
        qsizetype bytes = 0;
        const auto opened = read(fenra::test::entriesWithHugeBlanks(video, entries), &taken, &bytes);
        if (!opened || opened->isUnopened()) {
            std::printf("%5d entries: not read: %s\n", entries, opened ? opened->getOutInfo().c_str() : "");
            return 1;
        }
        const qint64 fill = qint64(entries) * spec.frames;
        std::printf("%5d entries (%4.0f kB): read in %6.2f s; %9d frames (%5.2f h at 25 fps), bound %lld\n",
                    entries, bytes / 1024.0, taken, opened->model->getDuration(),
                    opened->model->getDuration() / 25.0 / 3600, 2 * fill);
    }
    const struct
    {
        const char* name;
        QString xml;
        bool refused;
    } bounded[] = {
        {"entries on one track", fenra::test::plainEntries(video, kMaxTaskEntries - 1), false},
        {"shots, two entries each", fenra::test::plainEntries(video, kMaxTaskEntries / 2 - 1, true), false},
        {"entries on one track, one past", fenra::test::plainEntries(video, kMaxTaskEntries), true},
    };
    std::printf("bound: %d playlist entries, gaps and tracks in a task\n", kMaxTaskEntries);
    for (const auto& b : bounded) {
        double taken = 0;
        qsizetype bytes = 0;
        const auto opened = read(b.xml, &taken, &bytes);
        if (!opened || opened->isUnopened() != b.refused) {
            std::printf("%s: %s\n", b.name, opened ? opened->getOutInfo().c_str() : "no task");
            return 1;
        }
        std::printf("%-32s (%4.0f kB): %s in %6.2f s\n", b.name, bytes / 1024.0, b.refused ? "refused" : "read",
                    taken);
    }
    return 0;
}
