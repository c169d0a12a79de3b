// AI patches made before a project had a file (they lie beside the output)
// move into the project's folder when the project is first saved, so that the
// project finds them when it is opened again.

#include "TaskFixture.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using fenra::test::clipTrack;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;
using fenra::test::importTask;

namespace {

std::unique_ptr<Mlt::Filter> addRegion(DraftContentObj& task)
{
    auto filter = std::make_unique<Mlt::Filter>(task.profile, "Fenra.fullPixType");
    filter->set("pixtype", 5);
    filter->set("AIpatchingStatus", 0);
    filter->set_in_and_out(0, 9);
    EXPECT_GE(task.model->playlistAddFilter(task.model->rowCount() - 1, *filter, false, true), 0);
    return filter;
}

QString firstRegionDir(DraftContentObj& task)
{
    Mlt::Playlist track = clipTrack(task);
    std::unique_ptr<Mlt::Filter> filter(track.filter(0));
    return filter ? QString::fromUtf8(filter->get("AIpatchingPatchDir")) : QString();
}

} // namespace

TEST(ProjectPatches, PatchesMadeBeforeTheFirstSaveAreFoundAfterReopening)
{
    QTemporaryDir dir;
    FixtureVideoSpec spec;
    spec.frames = 10;
    auto task = importTask(FixtureVideo::make(spec));
    const QString output = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(output));
    task->setOutPathDir(output.toStdString());

    auto region = addRegion(*task);
    const QString before = task->Project_getAIpatching_PATH(region.get());
    ASSERT_TRUE(before.startsWith(output + QStringLiteral("/Resources/AIpatching/")));
    QFile patch(before + QStringLiteral("/000000.png"));
    ASSERT_TRUE(patch.open(QIODevice::WriteOnly));
    patch.write("patch");
    patch.close();

    const QString project = dir.filePath(QStringLiteral("p/Show.fenrapro"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("p"))));
    task->Project_adoptPatchFolders(project);
    const QString after = firstRegionDir(*task);
    EXPECT_TRUE(after.startsWith(dir.filePath(QStringLiteral("p/Show/Resources/AIpatching/")))) << after.toStdString();
    EXPECT_TRUE(QFile::exists(after + QStringLiteral("/000000.png")));
    EXPECT_FALSE(QDir(before).exists());
    EXPECT_EQ(task->Project_getAIpatching_PATH(region.get()), after);

    ASSERT_EQ(DraftContentObj::saveProject({task.get()}, project.toStdString()), 0);
    std::string error;
    std::vector<TaskBasis*> read = DraftContentObj::readProject(project.toStdString(), error);
    ASSERT_EQ(read.size(), 1u) << error;
    std::unique_ptr<DraftContentObj> copy(dynamic_cast<DraftContentObj*>(read[0]));
    ASSERT_TRUE(copy);
    EXPECT_EQ(firstRegionDir(*copy), after);
}

TEST(ProjectPatches, FoldersOutsideTheTaskAndLinksStayWhereTheyAre)
{
    QTemporaryDir dir;
    FixtureVideoSpec spec;
    spec.frames = 10;
    auto task = importTask(FixtureVideo::make(spec));
    const QString output = dir.filePath(QStringLiteral("out"));
    task->setOutPathDir(output.toStdString());
    const QString foreign = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(foreign));
    const QString linked = output + QStringLiteral("/Resources/AIpatching/link");
    ASSERT_TRUE(QDir().mkpath(output + QStringLiteral("/Resources/AIpatching")));
    ASSERT_TRUE(QFile::link(foreign, linked));

    auto first = addRegion(*task);
    first->set("AIpatchingPatchDir", foreign.toUtf8().constData());
    auto second = addRegion(*task);
    second->set("AIpatchingPatchDir", linked.toUtf8().constData());

    task->Project_adoptPatchFolders(dir.filePath(QStringLiteral("Show.fenrapro")));
    EXPECT_EQ(QString::fromUtf8(first->get("AIpatchingPatchDir")), foreign);
    EXPECT_EQ(QString::fromUtf8(second->get("AIpatchingPatchDir")), linked);
    EXPECT_TRUE(QDir(foreign).exists());
    EXPECT_TRUE(QFileInfo(linked).isSymLink());
    EXPECT_EQ(task->projectFilePath, dir.filePath(QStringLiteral("Show.fenrapro")));
}
