// The batch page's project reader: what opening really takes backs the
// weighing of each task before it is read.

#include "document/DraftContentObj.h"
#include "document/TaskFixture.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "workspace/ProjectOpenJob.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

// A project file of `texts` at `path`.
bool writeProject(const QString& path, const QStringList& texts)
{
    QJsonArray contents;
    for (int i = 0; i < texts.size(); ++i)
        contents.append(QJsonObject{{QStringLiteral("index"), i}, {QStringLiteral("xml"), texts[i]}});
    const QByteArray json =
        QJsonDocument(QJsonObject{{QStringLiteral("version"), 1.1}, {QStringLiteral("project_contents"), contents}})
            .toJson(QJsonDocument::Compact);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(json) == json.size();
}

struct Opened
{
    bool finished = false;
    std::vector<std::unique_ptr<DraftContentObj>> tasks;
};

// The project at `path` opened by the job, within `bounds` (memory kB,
// processor ms) when given.
Opened openedByTheJob(const QString& path, std::optional<std::pair<qint64, qint64>> bounds)
{
    Opened opened;
    ProjectOpenJob job;
    if (bounds)
        job.setBounds(bounds->first, bounds->second);
    QEventLoop loop;
    QObject::connect(&job, &ProjectOpenJob::read, [&](DraftContentObj* task, int, int) {
        job.delivered(task);
        opened.tasks.emplace_back(task);
    });
    QObject::connect(&job, &ProjectOpenJob::finished, [&](bool, const QString&) {
        opened.finished = true;
        loop.quit();
    });
    // A bound far past the work, for a run that never ends.
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    job.start(path);
    loop.exec();
    job.cancel();
    job.wait();
    return opened;
}

}  // namespace

// A project whose tasks really take more than the bounds once opened (here
// bounds of nothing, so that the first task passes them) opens the tasks
// read before it passed them, and keeps the rest as read with the reason;
// within the project's own bounds every task opens.
TEST(ProjectOpenJob, TasksPastWhatOpeningReallyTakesAreKeptAsRead)
{
    QTemporaryDir dir;
    FixtureVideoSpec spec;
    spec.width = 160;
    spec.height = 90;
    spec.frames = 25;
    spec.audio = false;
    const QString video = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(QFile::copy(FixtureVideo::make(spec), video));
    const QString text = fenra::test::importTask(video)->saveXML();
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    ASSERT_TRUE(writeProject(path, QStringList(4, text)));

    const Opened within = openedByTheJob(path, std::nullopt);
    ASSERT_TRUE(within.finished);
    ASSERT_EQ(within.tasks.size(), 4u);
    for (const auto& task : within.tasks)
        EXPECT_FALSE(task->isUnopened()) << task->getOutInfo();

    const Opened past = openedByTheJob(path, std::pair<qint64, qint64>{0, 0});
    ASSERT_TRUE(past.finished);
    ASSERT_EQ(past.tasks.size(), 4u);
    EXPECT_FALSE(past.tasks[0]->isUnopened()) << past.tasks[0]->getOutInfo();
    const std::string reason = ProjectOpenJob::pastBoundsReason(0, 0).toStdString();
    for (size_t i = 1; i < past.tasks.size(); ++i) {
        EXPECT_TRUE(past.tasks[i]->isUnopened());
        EXPECT_NE(past.tasks[i]->getOutInfo().find(reason), std::string::npos) << past.tasks[i]->getOutInfo();
        // Kept as read: saved again as it was.
        EXPECT_EQ(past.tasks[i]->saveXML(), text);
    }
}
