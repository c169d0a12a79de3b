// Every writer of the program (the project save, the SRT export, a preset,
// a settings change, the video export) writes its own file and its own
// working file, and removes nothing else beside it: the files users and
// other programs keep there stay, also when a write cleans up what a killed
// write of the same file left.

#include "SubtitleTestKit.h"
#include "document/DraftContentObj.h"
#include "document/ProjectFile.h"
#include "document/MultitrackModel.h"
#include "document/TaskFixture.h"
#include "document/VideoExporter.h"
#include "filters/ServicePresets.h"
#include "settings/SettingsFile.h"
#include "subtitles/My_video_subORC.h"
#include "subtitles/SrtExport.h"
#include "support/FileSystemLacks.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "support/OthersFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

struct Writer
{
    const char* name;
    QString fileName;
    // Writes `path` (a new content each time); false when it failed.
    std::function<bool(const QString& path)> write;
    // Whether a write may be killed in a child process (the export renders
    // on MLT's threads, which a child would not have).
    bool killable = true;
};

} // namespace

TEST(WritersKeepOthersFiles, NoWriterRemovesAFileItDidNotMake)
{
    fenra::test::RecordedDialogs dialogs;
    int round = 0;
    My_video_subORC captions;
    captions.sub_list = {fenra::test::block(0, 1000, QStringLiteral("第一句")),
                         fenra::test::block(1000, 2000, QStringLiteral("second"))};
    fenra::test::FixtureVideoSpec spec;
    spec.frames = 6;
    const QString source = fenra::test::FixtureVideo::make(spec);
    ASSERT_FALSE(source.isEmpty());
    const auto task = fenra::test::importTask(source);

    const std::vector<Writer> writers{
        {"project", QStringLiteral("trip.fenrapro"),
         [](const QString& path) { return ProjectFile::saveProject({}, path.toStdString()) == 0; }},
        {"srt", QStringLiteral("trip.srt"),
         [&](const QString& path) {
             captions.sub_list[1].text = QStringLiteral("round %1").arg(++round);
             dialogs.savePath = path;
             return SrtExport::saveAs(nullptr, captions, 0);
         }},
        {"preset", QStringLiteral("fill"),
         [&](const QString& path) {
             Mlt::Properties set;
             set.set("radius", ++round);
             const QFileInfo file(path);
             return ServicePresets(file.dir().dirName(), QFileInfo(file.path()).path()).save(set, file.fileName());
         }},
        {"settings", QStringLiteral("fenra.ini"),
         [&](const QString& path) { return SettingsFile(path).setValue(QStringLiteral("round"), ++round); }},
        {"export", QStringLiteral("trip.mp4"),
         [&](const QString& path) {
             VideoExporter exporter(task->profile, task->saveXML(), task->model->getDuration(), path);
             return exporter.run() == VideoExporter::Finished;
         },
         false},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString folder = dir.filePath(QStringLiteral("svc"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QLatin1Char('/') + w.fileName;
        const fenra::test::OthersFiles others(folder, w.fileName, elsewhere.path());
        ASSERT_TRUE(others.planted());
        // The first save of a new name, then one over it.
        EXPECT_TRUE(w.write(path));
        EXPECT_TRUE(w.write(path));
        EXPECT_TRUE(others.missing().isEmpty()) << others.missing().join(' ').toStdString();
        if (!w.killable)
            continue;
        // A write killed as its file was about to take the name leaves it;
        // the next write removes it, and nothing else.
        ASSERT_TRUE(fenra::test::killedAtItsRename([&] { w.write(path); }));
        const QString left = folder + QStringLiteral("/.") + w.fileName + QStringLiteral(".fenra-part-000001");
        EXPECT_TRUE(QFileInfo::exists(left));
        EXPECT_TRUE(w.write(path));
        EXPECT_FALSE(QFileInfo::exists(left));
        EXPECT_TRUE(others.missing().isEmpty()) << others.missing().join(' ').toStdString();
    }
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messageTexts().join('\n').toStdString();
}
