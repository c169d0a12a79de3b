// Importing a video file as a task: profile, length, name, thumbnail, texts,
// and the files the import refuses.

#include "TaskFixture.h"
#include "filters/catalogue/FilterConfig.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;
using fenra::test::importTask;

namespace {
// Fifty frames at 25 fps make a two second clip, which is where the expected duration of 50 and
// the text "00:00:02:00" come from. The size is 16:9, so it scales to the 224 x 126 row without a
// change of shape.
FixtureVideoSpec smallVideo()
{
    FixtureVideoSpec spec;
    spec.width = 320;
    spec.height = 180;
    spec.fps = 25;
    spec.frames = 50;
    return spec;
}

// Mean absolute difference of two images of one size, over RGB.
double meanDifference(const QImage& a, const QImage& b)
{
    // Both images get one pixel format first, so the sums don't depend on how each was made; alpha
    // is left out. The loops run over the first image's size, so the second must be just as large.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int r = 0; r < x.height(); ++r) {
        for (int c = 0; c < x.width(); ++c) {
            const QRgb p = x.pixel(c, r);
            const QRgb q = y.pixel(c, r);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    // Three channels per pixel keep the result between 0 and 255, so a limit of 6.0 is a little
    // over two percent of the range. Empty images would give 0/0, a NaN, which fails every
    // less-than check.
    return sum / (3.0 * x.width() * x.height());
}
} // namespace

TEST(DraftContentObj, StartUpLoadsTheCatalogue)
{
    DraftContentObj::initMlt();
    EXPECT_TRUE(FenraMltStarted());
    EXPECT_FALSE(FilterConfig::instance().ymlRecords().isEmpty());
}

TEST(DraftContentObj, NewDocumentDefaults)
{
    DraftContentObj task;
    EXPECT_EQ(task.getName(), "name");
    EXPECT_EQ(task.getDescription(), "description");
    EXPECT_EQ(task.getState(), 0);
    EXPECT_EQ(task.getDurationInfo(), "-1");
    EXPECT_FALSE(task.isSeekable());
    // Before initMultitrackModel there is nothing to play, and the call reports that with -1.
    EXPECT_EQ(task.setConsumer(), -1);
    // Without a timeline this leaves the member null, and getThumbnail then falls back to a dark
    // red placeholder of 112 x 63, sampled here near its centre.
    task.setThumbnail();
    EXPECT_TRUE(task.thumbnail.isNull());
    QImage* placeholder = task.getThumbnail();
    ASSERT_EQ(placeholder->size(), QSize(112, 63));
    EXPECT_EQ(placeholder->pixelColor(50, 30), QColor(Qt::darkRed));
    // The second call must hand back the same pointer, not another new image.
    EXPECT_EQ(task.getThumbnail(), placeholder);

    task.initMultitrackModel();
    EXPECT_EQ(task.getName(), "unname");
    EXPECT_EQ(task.getState(), 1);
    EXPECT_EQ(task.analyseState, 1);
    EXPECT_EQ(task.exportFileState, 1);
    // No preview until an editor shows the task.
    EXPECT_EQ(task.previewConsumer, nullptr);
    // The consumer is made on this call, not by initMultitrackModel; 0 means success.
    EXPECT_EQ(task.showPreview(), 0);
    EXPECT_NE(task.previewConsumer, nullptr);
}

TEST(DraftContentObj, ImportTakesProfileLengthNameAndThumbnail)
{
    const FixtureVideoSpec spec = smallVideo();
    const QString source = FixtureVideo::make(spec);
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir dir;
    // Two dots in the name show which part counts as the suffix, so the fixture is copied under a
    // name chosen here. The directory is declared before the task and so outlives it.
    const QString path = dir.filePath(QStringLiteral("My.clip.mp4"));
    ASSERT_TRUE(QFile::copy(source, path));

    ASSERT_EQ(DraftContentObj::isLoadOK(path.toStdString()), 0);
    auto task = importTask(path);
    EXPECT_EQ(task->getName(), "My.clip"); // only the last suffix goes
    EXPECT_EQ(task->getUrl(), path.toStdString());
    EXPECT_EQ(task->getState(), 1);
    EXPECT_EQ(task->getOutInfo(), "");
    EXPECT_EQ(task->profile.width(), 320);
    EXPECT_EQ(task->profile.height(), 180);
    EXPECT_EQ(task->profile.frame_rate_num(), 25);
    EXPECT_EQ(task->profile.frame_rate_den(), 1);
    EXPECT_EQ(task->model->getDuration(), 50);
    EXPECT_EQ(task->analyseOuttime, 50);
    // 50 frames at 25 fps are exactly two seconds, so the last field, the frames left over, is 00.
    EXPECT_EQ(task->getDurationInfo(), "00:00:02:00");
    EXPECT_TRUE(task->isSeekable());
    EXPECT_EQ(task->getShowInfo(), "fps:25/1 a_state: 1 e_state: 1\ncopr: 0.50, 0.75, 0.50, 0.25\n");

    // Standard layout: background, the clip track "V1" as the last row, an empty "V2" above.
    ASSERT_EQ(task->model->rowCount(), 2);
    Mlt::Playlist clips = fenra::test::clipTrack(*task);
    ASSERT_EQ(clips.count(), 1);
    EXPECT_EQ(clips.clip_length(0), 50);
    Mlt::Playlist top = task->model->getTrackPlaylist(0);
    // A track with no entries passes as well as one holding only blanks; both count as empty.
    for (int i = 0; i < top.count(); ++i)
        EXPECT_TRUE(top.is_blank(i));

    // The thumbnail is the key frame nearest the middle at the row's size
    // (twice 112 x 63): here the middle frame, a key frame (one a second).
    const QSize row(224, 126);
    ASSERT_EQ(task->thumbnail.size(), row);
    const QImage middle = FixtureVideo::frame(path, 25).scaled(row, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage first = FixtureVideo::frame(path, 0).scaled(row, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    ASSERT_FALSE(middle.isNull());
    // The limit leaves room for small decoding and scaling differences. The next check guards
    // against a clip whose frames all look alike, where a thumbnail of frame 0 would also pass
    // this one.
    EXPECT_LT(meanDifference(task->thumbnail, middle), 6.0);
    EXPECT_GT(meanDifference(task->thumbnail, first), meanDifference(task->thumbnail, middle));
    EXPECT_EQ(task->getThumbnail(), &task->thumbnail);
}

// Larger videos: the thumbnail is the key frame nearest the middle (here the
// middle frame) scaled to fit the row's 224 x 126, so that an idle task does
// not hold a whole frame.
TEST(DraftContentObj, ThumbnailOfALargeVideoIsBounded)
{
    struct Case {
        int width, height;
        QSize thumbnail;
    };
    // The smaller scale factor decides. For 360 x 640 that is 126/640, about 0.197, and 360 times
    // it is 70.875, cut to 70; for 640 x 360 both factors are 0.35 and the row is filled.
    const Case cases[] = {{640, 360, QSize(224, 126)}, {360, 640, QSize(70, 126)}};
    for (const Case& c : cases) {
        FixtureVideoSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        // Ten frames with a key frame every five put key frames at 0 and 5, and 5 is also the
        // middle.
        spec.frames = 10;
        spec.keyFrameInterval = 5;
        spec.audio = false;
        const QString path = FixtureVideo::make(spec);
        auto task = importTask(path);
        ASSERT_EQ(task->thumbnail.size(), c.thumbnail) << c.width << "x" << c.height;
        const QImage middle = FixtureVideo::frame(path, 5).scaled(c.thumbnail, Qt::IgnoreAspectRatio,
                                                                  Qt::SmoothTransformation);
        const QImage first = FixtureVideo::frame(path, 0).scaled(c.thumbnail, Qt::IgnoreAspectRatio,
                                                                 Qt::SmoothTransformation);
        EXPECT_LT(meanDifference(task->thumbnail, middle), 6.0) << c.width << "x" << c.height;
        EXPECT_GT(meanDifference(task->thumbnail, first), meanDifference(task->thumbnail, middle));
    }
}

TEST(DraftContentObj, RefusedFilesSayWhy)
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.mp4"));
    {
        // The inner scope closes the file, so its text is on disk before isLoadOK reads it. The
        // .mp4 suffix shows that the content decides, not the name.
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("these are notes, not a video\n");
    }
    // Half of a video whose index sits at the front: it opens, its data is gone.
    const QString source = FixtureVideo::make(smallVideo());
    const QString half = dir.filePath(QStringLiteral("half.mp4"));
    {
        QFile in(source);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QFile out(half);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(in.read(in.size() / 2));
    }
    struct Case {
        QString path;
        const char* reason;
    };
    const Case cases[] = {
        {text, "不支持本文件"},
        {half, "文件数据不完整"},
        {dir.filePath(QStringLiteral("absent.mp4")), "不支持本文件"},
    };
    for (const Case& c : cases) {
        // A new string for each case keeps an earlier message from satisfying the search.
        std::string reason;
        EXPECT_EQ(DraftContentObj::isLoadOK(c.path.toStdString(), &reason), -1) << c.path.toStdString();
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }

    // An import of a refused file still gives a task, marked as unsupported.
    auto task = importTask(text);
    // rfind with position 0 matches only at the start, so the message must begin with the reason;
    // more text may follow.
    EXPECT_EQ(task->getOutInfo().rfind("不支持本文件", 0), 0u) << task->getOutInfo();
    EXPECT_EQ(task->getState(), 5);
    EXPECT_EQ(task->getName(), "notes");
}

TEST(DraftContentObj, ResetChoicesAndSeekability)
{
    auto task = importTask(FixtureVideo::make(smallVideo()));
    task->set_State(3);
    task->analyseState = 3;
    task->exportFileState = 3;
    task->setResetObj();
    EXPECT_EQ(task->getState(), 1);
    EXPECT_EQ(task->analyseState, 1);
    EXPECT_EQ(task->exportFileState, 1);
    // Raised again to tell the two resets apart: setResetObj puts the analysis state back to 1,
    // while setResetState leaves it at 3 and resets only the export state.
    task->analyseState = 3;
    task->exportFileState = 3;
    task->setResetState();
    EXPECT_EQ(task->getState(), 1);
    EXPECT_EQ(task->analyseState, 3);
    EXPECT_EQ(task->exportFileState, 1);

    // With force_seekable at 0 the task isn't seekable, even though seekable itself is 1.
    task->model->tractor()->set("force_seekable", 0);
    task->model->tractor()->set("seekable", 1);
    EXPECT_FALSE(task->isSeekable());
}

TEST(DraftContentObj, TaskXmlCarriesTheDocumentValues)
{
    auto task = importTask(FixtureVideo::make(smallVideo()));
    // Import set this to 50. Storing -1 lets the cases tell a saved -1, which is kept, from a
    // missing property, which becomes the duration.
    task->analyseOuttime = -1;
    const QString xml = task->saveXML();
    ASSERT_TRUE(xml.contains(QStringLiteral("<property name=\"Task::analyseOuttime\">-1</property>")));

    struct Case {
        const char* name;
        QString from, to;  // one edit of the saved text
        int state;
        std::string taskName;
        QList<double> crop;
        int outtime;
    };
    // A missing out point loads as 50, the duration. A saved state of -1 leaves the state and name
    // of a new document, 0 and "name". A missing crop entry becomes 0.0, not the default 0.75, and
    // the other three keep their values.
    const Case cases[] = {
        {"as saved", {}, {}, 1, "fixture", {0.5, 0.75, 0.5, 0.25}, -1},
        {"no out point", QStringLiteral("<property name=\"Task::analyseOuttime\">-1</property>"), {}, 1,
         "fixture", {0.5, 0.75, 0.5, 0.25}, 50},
        {"nothing saved yet", QStringLiteral("<property name=\"Task::state\">1</property>"),
         QStringLiteral("<property name=\"Task::state\">-1</property>"), 0, "name", {0.5, 0.75, 0.5, 0.25}, -1},
        {"partial crop", QStringLiteral("<property name=\"cropRect::1\">0.75</property>"), {}, 1, "fixture",
         {0.5, 0.0, 0.5, 0.25}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString text = xml;
        if (!c.from.isEmpty()) {
            // Without this check an edit that matched nothing would test the unedited text. An
            // empty replacement removes the property altogether.
            ASSERT_TRUE(text.contains(c.from));
            text.replace(c.from, c.to);
        }
        // A new document per case, so no value carries over from the one before.
        DraftContentObj copy;
        ASSERT_EQ(copy.openXMLfromStr(text), 0);
        EXPECT_EQ(copy.getState(), c.state);
        // Only the start is compared, as the fixture's file name may go on after it.
        EXPECT_EQ(copy.getName().rfind(c.taskName, 0), 0u) << copy.getName();
        EXPECT_EQ(copy.cropRect, c.crop);
        EXPECT_EQ(copy.analyseOuttime, c.outtime);
        EXPECT_EQ(copy.model->getDuration(), 50);
    }

    // The text released and restored.
    task->ObjToXml();
    EXPECT_EQ(task->model, nullptr);
    EXPECT_EQ(task->previewConsumer, nullptr);
    EXPECT_EQ(task->saveXML(), QString());
    task->XmlToObj();
    EXPECT_EQ(task->model->getDuration(), 50);
    EXPECT_EQ(task->previewConsumer, nullptr);
    EXPECT_EQ(task->showPreview(), 0);
    EXPECT_NE(task->previewConsumer, nullptr);

    QTemporaryDir dir;
    EXPECT_TRUE(task->saveXML(dir.filePath(QStringLiteral("t.mlt"))));
    // This document never got a timeline, so saving returns false and must not leave an empty file
    // behind.
    DraftContentObj empty;
    EXPECT_FALSE(empty.saveXML(dir.filePath(QStringLiteral("e.mlt"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("e.mlt"))));
}
