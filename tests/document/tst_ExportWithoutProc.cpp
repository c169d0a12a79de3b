// Exports on a system without /proc, where no descriptor can be named: the
// video is written into the folder the export holds, whatever the working
// folder is, and the file published is the one written and checked.

#include "TaskFixture.h"
#include "document/VideoExporter.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "support/WithoutProc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

QStringList entriesIn(const QString& folder)
{
    QStringList found = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    found.sort();
    return found;
}

// Makes `folder` the working folder until this object goes.
class WorkingFolder
{
public:
    explicit WorkingFolder(const QString& folder)
        : m_before(QDir::currentPath())
    {
        m_entered = QDir::setCurrent(folder);
    }
    ~WorkingFolder() { QDir::setCurrent(m_before); }
    bool entered() const { return m_entered; }

private:
    QString m_before;
    bool m_entered = false;
};

} // namespace

// A new export, one over an earlier video (another clip), and one from a
// working folder that was removed (nothing can be made in it, for root
// either): each leaves the new video, all its frames, under the chosen name,
// nothing beside it and nothing in the working folder.
TEST(ExportWithoutProc, TheVideoIsWrittenIntoTheFolderTheExportHolds)
{
    FixtureVideoSpec spec;
    spec.width = 256;
    spec.height = 144;
    spec.frames = 12;
    const QString source = FixtureVideo::make(spec);
    ASSERT_FALSE(source.isEmpty());
    FixtureVideoSpec earlierSpec;
    earlierSpec.frames = 7;
    earlierSpec.background = fenra::test::FixtureBackground::Pan;
    const QString earlier = FixtureVideo::make(earlierSpec);
    ASSERT_FALSE(earlier.isEmpty());

    enum Working { Empty, Removed };
    const struct
    {
        const char* name;
        bool overEarlier;
        Working working;
    } cases[] = {
        {"a new export", false, Empty},
        {"over an earlier video", true, Empty},
        {"from a removed working folder", false, Removed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("out"));
        const QString cwd = dir.filePath(QStringLiteral("cwd"));
        ASSERT_TRUE(QDir().mkpath(out) && QDir().mkpath(cwd));
        const QString target = out + QStringLiteral("/o.mp4");
        if (c.overEarlier)
            ASSERT_TRUE(QFile::copy(earlier, target));
        const auto task = fenra::test::importTask(source);
        VideoExporter exporter(task->profile, task->saveXML(), task->model->getDuration(), target);
        VideoExporter::Result result = VideoExporter::Failed;
        {
            const WorkingFolder working(cwd);
            ASSERT_TRUE(working.entered());
            if (c.working == Removed)
                ASSERT_EQ(::rmdir(QFile::encodeName(cwd).constData()), 0);
            const fenra::test::WithoutProc noProc;
            ASSERT_NE(::access("/proc/self/fd", F_OK), 0);
            result = exporter.run();
        }
        ASSERT_EQ(result, VideoExporter::Finished) << exporter.error().toStdString();
        EXPECT_EQ(FixtureVideo::probe(target).frames, spec.frames);
        EXPECT_EQ(FixtureVideo::probe(target).width, spec.width);
        EXPECT_EQ(entriesIn(out), QStringList{QStringLiteral("o.mp4")});
        if (c.working == Empty)
            EXPECT_EQ(entriesIn(cwd), QStringList());
    }
}
