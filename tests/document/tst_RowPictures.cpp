// A row's picture is the clip's key frame, decoded once for the import and
// every later opening of a project while the clip's file stays as it is.

#include "TaskFixture.h"
#include "document/ProjectFile.h"
#include "document/RowPictures.h"
#include "document/TaskPictureProcess.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using fenra::test::FixtureBackground;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;
using fenra::test::importTask;
using fenra::test::silentClip;

namespace {

FixtureVideoSpec flatClip(const QString& colour)
{
    FixtureVideoSpec spec = silentClip(160, 90, 50);
    spec.background = FixtureBackground::Flat;
    spec.flatColor = colour;
    return spec;
}

// The row's picture of the one task of the project at `path`, as it opens.
QImage openedPicture(const QString& path)
{
    std::string error;
    std::vector<std::unique_ptr<TaskBasis>> tasks;
    for (TaskBasis* task : ProjectFile::readProject(path.toStdString(), error))
        tasks.emplace_back(task);
    EXPECT_EQ(tasks.size(), 1u) << error;
    auto* task = tasks.empty() ? nullptr : dynamic_cast<DraftContentObj*>(tasks.front().get());
    return task ? task->thumbnail : QImage();
}

} // namespace

TEST(RowPictures, AClipsPictureIsDecodedOnceUntilItsFileChanges)
{
    QTemporaryDir dir;
    const QString clip = FixtureVideo::copyTo(flatClip(QStringLiteral("red")), dir.filePath(QStringLiteral("clip.mp4")));
    ASSERT_FALSE(clip.isEmpty());
    // The program's own picture helper, each of its starts written down.
    const QString started = dir.filePath(QStringLiteral("started"));
    const QString helper = dir.filePath(QStringLiteral("counting-helper"));
    {
        QFile script(helper);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho >> '" + QFile::encodeName(started) + "'\nexec '"
                     + QFile::encodeName(QCoreApplication::applicationDirPath()) + "/fenra-task-picture'\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const auto starts = [&] {
        QFile log(started);
        return log.open(QIODevice::ReadOnly) ? log.readAll().count('\n') : 0;
    };
    TaskPictureProcess::setProgramForTests(helper);

    auto task = importTask(clip);
    const QImage imported = task->thumbnail;
    ASSERT_FALSE(imported.isNull());
    const QString project = dir.filePath(QStringLiteral("p.fenrapro"));
    QString reason;
    ASSERT_EQ(ProjectFile::saveProject({task.get()}, project.toStdString(), &reason), 0) << reason.toStdString();
    task.reset();

    // Opened twice: the picture decoded at the import, no helper started.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(openedPicture(project), imported);
        EXPECT_EQ(starts(), 0);
    }

    // The same name written anew with a blue clip: its picture is decoded again, once.
    const QString blue = FixtureVideo::make(flatClip(QStringLiteral("blue")));
    ASSERT_FALSE(blue.isEmpty());
    {
        QFile from(blue);
        QFile to(clip);
        ASSERT_TRUE(from.open(QIODevice::ReadOnly));
        ASSERT_TRUE(to.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(to.write(from.readAll()), from.size());
    }
    for (int i = 0; i < 2; ++i) {
        const QImage picture = openedPicture(project);
        ASSERT_FALSE(picture.isNull());
        const QColor middle = picture.pixelColor(picture.width() / 2, picture.height() / 2);
        EXPECT_GT(middle.blue(), 200);
        EXPECT_LT(middle.red(), 60);
        EXPECT_EQ(starts(), 1);
    }
    TaskPictureProcess::setProgramForTests(QString());
}
