// What a project's tasks are weighed at before they open, against what
// opening them takes: a filter or transition that draws weighs the pictures
// it draws at the frame's size; each file the clips name is probed once in
// an opening, and weighs what its picture costs to open; a task past a bound
// its text passes as written is refused before any file is opened, with its
// own reason; the weighing ends between two probes when it is cancelled; and
// a text that changes direction at every character weighs its layout.

#include "TaskFixture.h"
#include "document/DraftContentObj.h"
#include "document/RowPictures.h"
#include "document/ProjectFile.h"
#include "document/MediaProbe.h"
#include "document/TaskXmlGuard.h"
#include "engines/TaskWeight.h"
#include "engines/TimelineReader.h"
#include "support/Bounded.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QDir>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <mlt++/Mlt.h>
#include <sys/stat.h>
#include <unistd.h>

using fenra::test::bounded;
using fenra::test::atFrameSize;
using fenra::test::clipEntries;
using fenra::test::FixtureVideo;
using fenra::test::silentClip;
using fenra::test::PeakMemory;
using fenra::test::producersOfTheClip;
using fenra::test::taskOfTrack;

namespace {

// A clip of `width` x `height`, 50 frames, copied into `dir` as `name`: a
// file of its own, never probed before.
QString clipIn(const QTemporaryDir& dir, const QString& name, int width = 160, int height = 90)
{
    return FixtureVideo::copyTo(silentClip(width, height), dir.filePath(name));
}

// The file at `path` written again, as far as its times tell: a time of its
// own, whatever the clock's grain.
void touched(const QString& path)
{
    static long second = 1000000;
    const timespec times[2] = {{0, UTIME_OMIT}, {++second, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.toUtf8().constData(), times, 0), 0);
}

// A text filter of `argument` at 1 px on the clip's track, on a 1920 x 1080 frame.
QString textTask(const QString& video, const QString& argument)
{
    return atFrameSize(taskOfTrack(video, QString(),
                              clipEntries(1)
                                  + QStringLiteral("<filter mlt_service=\"text\"><property name=\"argument\">%1"
                                                   "</property><property name=\"size\">1</property></filter>")
                                        .arg(argument.toHtmlEscaped())),
                  1920, 1080);
}

} // namespace

// 32 "affine" filters on a 1080p frame drew 801 MB and were weighed at
// 8.9 MB: each draws a background and the picture it is given turned onto
// it, all held while the frame is drawn. An opening draws a task only for
// its row, at the row's size: the picture of a task of such filters, and
// that of a 4K clip, its key frame decoded and scaled, are weighed within
// twice what drawing them as the opening does takes.
TEST(TaskWeighing, AFilterThatDrawsWeighsWhatItDraws)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, QStringLiteral("clip.mp4"));
    const struct
    {
        const char* name;
        QString xml;
    } cases[] = {
        // Over a colour: no clip's key frame stands for the timeline, which is drawn.
        {"32 affine filters at 1920 x 1080",
         atFrameSize(taskOfTrack(video,
                                 QStringLiteral("<producer id=\"c\" in=\"0\" out=\"49\"><property name=\"mlt_service\">"
                                                "color</property><property name=\"resource\">red</property></producer>"),
                                 QStringLiteral("<entry producer=\"c\" in=\"0\" out=\"49\"/>")
                                     + QStringLiteral("<filter mlt_service=\"affine\"/>").repeated(32)),
                     1920, 1080)},
        // Its key frame decoded alone, then scaled and converted to the row's.
        {"a 4K clip", atFrameSize(taskOfTrack(clipIn(dir, QStringLiteral("four.mp4"), 3840, 2160), QString(), clipEntries(1)),
                             3840, 2160)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TaskXmlCheck check = checkTaskXml(c.xml);
        ASSERT_TRUE(check.error.isEmpty()) << check.error.toStdString();
        double drawnMb = 0;
        bounded(c.name, [&] {
            // What an earlier case drew is not kept for this one to reuse.
            mlt_pool_purge();
            malloc_trim(0);
            const PeakMemory peak;
            const QImage picture = RowPictures::thumbnailOf(c.xml, 1);
            ASSERT_FALSE(picture.isNull());
            drawnMb = peak.growthMegabytes();
        });
        const double weighedMb = check.counts.drawnKb / 1024.0;
        EXPECT_GT(drawnMb, 1);
        EXPECT_GE(weighedMb, drawnMb / 2) << drawnMb << " MB drawn";
        EXPECT_LE(weighedMb, drawnMb * 2) << drawnMb << " MB drawn";
    }
}

// A project names one clip from many producers and many tasks (and through a
// second name of the same file): its reading, its weighing and its pictures
// probe that file once. A clip weighs what its picture costs to open: a
// producer of a 4K clip many times one of a 160 x 90 clip.
TEST(TaskWeighing, EachFileIsProbedOnceAndWeighsWhatItsPictureCosts)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, QStringLiteral("clip.mp4"));
    const QString link = dir.filePath(QStringLiteral("same.mp4"));
    ASSERT_EQ(::link(video.toUtf8().constData(), link.toUtf8().constData()), 0);
    const QString task = producersOfTheClip(video, 20);
    const QString throughLink = producersOfTheClip(link, 20);
    const qint64 before = clipProbeCount();
    std::string error;
    std::vector<std::unique_ptr<TaskBasis>> tasks;
    bounded("the project read", [&] {
        const QStringList texts{task, throughLink, task};
        EXPECT_EQ(ProjectFile::projectBoundsRefusals(texts), QStringList(3, QString()));
        for (TaskBasis* t : ProjectFile::readProjectData(fenra::test::projectText(texts),
                                                             dir.filePath(QStringLiteral("p.fenrapro")), error))
            tasks.emplace_back(t);
    });
    ASSERT_EQ(tasks.size(), 3u) << error;
    for (const auto& t : tasks)
        EXPECT_FALSE(dynamic_cast<DraftContentObj*>(t.get())->isUnopened()) << t->getOutInfo();
    EXPECT_EQ(clipProbeCount() - before, 1);

    // Written again, it is another file to the probe.
    touched(video);
    EXPECT_TRUE(checkTaskXml(task).error.isEmpty());
    EXPECT_EQ(clipProbeCount() - before, 2);

    const QString large = clipIn(dir, QStringLiteral("large.mp4"), 3840, 2160);
    const TaskCounts small = checkTaskXml(producersOfTheClip(video, 20)).counts;
    const TaskCounts four = checkTaskXml(atFrameSize(producersOfTheClip(large, 20), 3840, 2160)).counts;
    ASSERT_GT(small.weightUs, 0);
    EXPECT_GT(four.weightUs, 10 * small.weightUs);
    EXPECT_GT(four.drawnUs, 10 * small.drawnUs);
}

// A task of 1,001 producers was set aside after 26 to 36 s of probing its
// clip, and the tasks after it with the reason of a project that took too
// much. What a task's text passes as written is refused before any file is
// opened, each such task with its own reason, however many there are.
TEST(TaskWeighing, ATaskPastABoundAsWrittenIsRefusedBeforeAnyProbe)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, QStringLiteral("clip.mp4"));
    const QString many = producersOfTheClip(video, kMaxTaskProducers + 1);
    const QString reason = QStringLiteral("more than %1 producers").arg(kMaxTaskProducers);
    const qint64 before = clipProbeCount();
    EXPECT_EQ(checkTaskXml(many).error, reason);
    const QStringList refusals = ProjectFile::projectBoundsRefusals(QStringList(20, many));
    EXPECT_EQ(refusals, QStringList(20, reason));
    EXPECT_EQ(clipProbeCount(), before);
    // Read as the project's reader reads it: kept as read, saying why.
    std::unique_ptr<DraftContentObj> task(
        DraftContentObj::readProjectTask(many, dir.filePath(QStringLiteral("p.fenrapro")), refusals[0]));
    EXPECT_TRUE(task->isUnopened());
    EXPECT_NE(task->getOutInfo().find(reason.toStdString()), std::string::npos) << task->getOutInfo();
    EXPECT_EQ(clipProbeCount(), before);
}

// Cancelling the opening ends its weighing between two probes: with a
// predicate that says so once two files were probed, no third is, and every
// task left is refused as cancelled.
TEST(TaskWeighing, CancellingEndsTheWeighingBetweenTwoProbes)
{
    QTemporaryDir dir;
    QStringList texts;
    for (int t = 0; t < 3; ++t) {
        QString producers;
        QString track;
        for (int c = 0; c < 2; ++c) {
            const QString clip = clipIn(dir, QStringLiteral("clip%1-%2.mp4").arg(t).arg(c));
            producers += QStringLiteral("<producer id=\"c%1\"><property name=\"resource\">%2</property>"
                                        "<property name=\"mlt_service\">avformat</property></producer>")
                             .arg(c)
                             .arg(clip.toHtmlEscaped());
            track += QStringLiteral("<entry producer=\"c%1\" in=\"0\" out=\"49\"/>").arg(c);
        }
        texts << taskOfTrack(clipIn(dir, QStringLiteral("main%1.mp4").arg(t)), producers, track);
    }
    for (const int after : {1, 2, 4}) {
        SCOPED_TRACE(after);
        // Files written again: probed anew.
        for (const QString& name : QDir(dir.path()).entryList({QStringLiteral("*.mp4")}))
            touched(dir.filePath(name));
        const qint64 before = clipProbeCount();
        int asked = 0;
        const QStringList refusals = ProjectFile::projectBoundsRefusals(texts, [&] {
            ++asked;
            return clipProbeCount() - before >= after;
        });
        EXPECT_EQ(clipProbeCount() - before, after);
        EXPECT_GE(asked, after);
        ASSERT_EQ(refusals.size(), texts.size());
        // Each task names three files: those whose probes were all made fit.
        for (int t = 0; t < texts.size(); ++t) {
            if (3 * (t + 1) <= after)
                EXPECT_TRUE(refusals[t].isEmpty()) << refusals[t].toStdString();
            else
                EXPECT_EQ(refusals[t], QStringLiteral("the opening was cancelled"));
        }
    }
}

// Pango lays a text out in runs of one direction and one script, and takes
// time with the square of their number: "aא" repeated 160,000 times was
// weighed at 1.1 s and drawn in 80 s. Such a text weighs its runs, one that
// changes at every character four times as much at twice the length, and
// the task is set aside; a caption of a few runs weighs as before.
TEST(TaskWeighing, TextThatChangesDirectionAtEveryCharacterWeighsItsLayout)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, QStringLiteral("clip.mp4"));
    const auto weighed = [](const QString& text) {
        TextFilterValues values;
        values.argument = text;
        values.size = QStringLiteral("1");
        int kb = 0;
        int us = 0;
        weighTextDrawing(values, 25, 1920, 1080, &kb, &us);
        return double(us);
    };
    const QString alef(QChar(0x05D0));
    const struct
    {
        const char* name;
        QString unit;
        double growth;  // at twice the length, at least
    } cases[] = {
        {"left to right and right to left", QStringLiteral("a") + alef, 3.6},
        {"eight scripts", QString::fromUtf8("a\u05d0\u0628\u0431\u03b1\u0e01\u0915\u5b57"), 3.6},
        {"a letter and a letter of a script no font has", QStringLiteral("a") + QString::fromUcs4(U"\U00010900", 1), 3.6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Characters, whatever their UTF-16 units.
        const int each = int(c.unit.toUcs4().size());
        const double once = weighed(c.unit.repeated(40000 / each));
        const double twice = weighed(c.unit.repeated(80000 / each));
        EXPECT_GE(twice / once, c.growth);
        // Weighed near what 0.8 to 0.9 ns a pair of runs takes.
        const double runs = 40000;
        EXPECT_GE(once, runs * runs * 0.8 / 1000);
    }
    // One script, one direction: it grows with its length.
    EXPECT_LT(weighed(QString(80000, QLatin1Char('a'))) / weighed(QString(40000, QLatin1Char('a'))), 2.2);

    const QStringList refusals =
        ProjectFile::projectBoundsRefusals({textTask(video, (QStringLiteral("a") + alef).repeated(160000))});
    EXPECT_TRUE(refusals[0].startsWith(QStringLiteral("工程中的任务合计超过打开后的上限")))
        << refusals[0].toStdString();
    // A caption of Hebrew and Latin words opens, weighed as one of Latin words.
    const QString caption = QString::fromUtf8("שלום world שלום world");
    EXPECT_EQ(ProjectFile::projectBoundsRefusals({textTask(video, caption)}), QStringList{QString()});
    EXPECT_LT(weighed(caption), weighed(QString(caption.size(), QLatin1Char('w'))) + 100);
}
