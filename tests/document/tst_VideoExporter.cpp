#include "SmallDisk.h"
#include "TaskFixture.h"
#include "document/VideoExporter.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <mlt++/Mlt.h>
#include <opencv2/core.hpp>

using fenra::test::FixtureProbe;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

// A task of one video file, opened as the batch page opens it.
struct VideoTimeline
{
    explicit VideoTimeline(const QString& video)
        : task(fenra::test::importTask(video))
        , profile(task->profile)
    {
    }

    // As the editor stores an export range: out is the frame after the last.
    void setRange(int in, int out) { task->set_OutRegionInOut(in, out); }
    QString xml() { return task->saveXML(); }
    int duration() const { return task->model->getDuration(); }

    std::unique_ptr<DraftContentObj> task;
    Mlt::Profile& profile;
};

// A small clip with a moving square and audio, opened as a task.
class Export : public ::testing::Test
{
protected:
    void SetUp() override
    {
        spec.frames = 50;
        spec.square = true;
        source = FixtureVideo::make(spec);
        ASSERT_FALSE(source.isEmpty());
        timeline = std::make_unique<VideoTimeline>(source);
    }

    FixtureVideoSpec spec;
    QString source;
    std::unique_ptr<VideoTimeline> timeline;
};

double meanDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 1e9;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    cv::Mat mx(x.height(), x.width(), CV_8UC4, const_cast<uchar*>(x.constBits()), x.bytesPerLine());
    cv::Mat my(y.height(), y.width(), CV_8UC4, const_cast<uchar*>(y.constBits()), y.bytesPerLine());
    cv::Mat diff;
    cv::absdiff(mx, my, diff);
    const cv::Scalar s = cv::mean(diff);
    return (s[0] + s[1] + s[2]) / 3.0;
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// The whole timeline, its last frame included, at the source's size, rate and audio.
TEST_F(Export, WritesEveryFrameOfTheTimeline)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("clip.mp4"));

    VideoExporter exporter(timeline->profile, timeline->xml(), timeline->duration(), out);
    std::vector<std::pair<int, int>> progress;
    exporter.setProgress([&](int done, int total) { progress.emplace_back(done, total); });
    ASSERT_EQ(exporter.run(), VideoExporter::Finished) << exporter.error().toStdString();
    EXPECT_TRUE(exporter.error().isEmpty());
    EXPECT_EQ(exporter.frameCount(), spec.frames);
    ASSERT_EQ(int(progress.size()), spec.frames);
    EXPECT_EQ(progress.back(), std::make_pair(spec.frames, spec.frames));

    const FixtureProbe probe = FixtureVideo::probe(out);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.frames, spec.frames);
    EXPECT_EQ(probe.width, spec.width);
    EXPECT_EQ(probe.height, spec.height);
    EXPECT_EQ(probe.frameRate, QStringLiteral("25/1"));
    EXPECT_EQ(probe.videoCodec, QStringLiteral("h264"));
    EXPECT_EQ(probe.pixelFormat, QStringLiteral("yuv420p"));
    EXPECT_EQ(probe.audioCodec, QStringLiteral("aac"));
    // Only the finished file: no temporary one left beside it.
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("clip.mp4")});

    // The same pictures, the first and the last one included.
    for (int n : {0, spec.frames / 2, spec.frames - 1}) {
        const QImage written = FixtureVideo::frame(out, n);
        const double same = meanDifference(written, FixtureVideo::frame(source, n));
        EXPECT_LT(same, 3.0) << "frame " << n;
        EXPECT_LT(same * 2, meanDifference(written, FixtureVideo::frame(source, n == 0 ? 1 : n - 1))) << "frame " << n;
    }
}

// An export range gives frames In to Out - 1.
TEST_F(Export, WritesTheExportRange)
{
    timeline->setRange(10, 30);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("range.mp4"));

    VideoExporter exporter(timeline->profile, timeline->xml(), timeline->duration(), out);
    ASSERT_EQ(exporter.run(), VideoExporter::Finished) << exporter.error().toStdString();
    EXPECT_EQ(exporter.frameCount(), 20);
    EXPECT_EQ(FixtureVideo::probe(out).frames, 20);
    EXPECT_LT(meanDifference(FixtureVideo::frame(out, 0), FixtureVideo::frame(source, 10)), 3.0);
    EXPECT_LT(meanDifference(FixtureVideo::frame(out, 19), FixtureVideo::frame(source, 29)), 3.0);
}

// A stop, before or during the export, leaves no file of the export behind and
// does not touch a file that already had the target's name.
TEST_F(Export, StopLeavesNoPartialFile)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("clip.mp4"));
    {
        QFile old(out);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier export");
    }

    for (int stopAfter : {0, 10}) {
        VideoExporter exporter(timeline->profile, timeline->xml(), timeline->duration(), out);
        std::atomic<int> shown{0};
        exporter.setProgress([&](int done, int) {
            shown = done;
            // Slow from the stop on, so that the export cannot end before the stop is seen.
            if (done >= stopAfter)
                QThread::msleep(50);
        });
        exporter.setStop([&] { return shown >= stopAfter; });
        EXPECT_EQ(exporter.run(), VideoExporter::Stopped) << "stop after " << stopAfter;
        EXPECT_LT(shown.load(), spec.frames);
        EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("clip.mp4")});
        QFile old(out);
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), QByteArray("earlier export"));
    }
}

// Every failure is reported with its reason, and leaves no file behind.
TEST_F(Export, ReportsFailures)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("taken.mp4"));
    // An odd width that yuv420p H.264 cannot take: the encoder does not open.
    Mlt::Profile oddProfile;
    oddProfile.set_width(321);
    oddProfile.set_height(180);
    oddProfile.set_frame_rate(25, 1);
    oddProfile.set_sample_aspect(1, 1);
    oddProfile.set_display_aspect(321, 180);
    oddProfile.set_progressive(1);

    struct Case
    {
        const char* name;
        const Mlt::Profile* profile;
        QString xml;
        QString path;
        const char* reason;
    };
    const Case cases[] = {
        {"missing folder", &timeline->profile, timeline->xml(), dir.filePath(QStringLiteral("no/such/out.mp4")),
         "does not exist"},
        {"unwritable folder", &timeline->profile, timeline->xml(), QStringLiteral("/proc/out.mp4"), "cannot write"},
        {"path is a folder", &timeline->profile, timeline->xml(), dir.filePath(QStringLiteral("taken.mp4")),
         "is a folder"},
        {"no timeline", &timeline->profile, QStringLiteral("<mlt/>"), dir.filePath(QStringLiteral("a.mp4")),
         "cannot be read"},
        {"odd frame size", &oddProfile, timeline->xml(), dir.filePath(QStringLiteral("b.mp4")), "must be even"},
    };
    for (const Case& c : cases) {
        VideoExporter exporter(*c.profile, c.xml, timeline->duration(), c.path);
        EXPECT_EQ(exporter.run(), VideoExporter::Failed) << c.name;
        EXPECT_TRUE(exporter.error().contains(QLatin1String(c.reason))) << c.name << ": "
                                                                         << exporter.error().toStdString();
        EXPECT_FALSE(QFileInfo(c.path).isFile()) << c.name;
    }
    EXPECT_EQ(filesIn(dir.path()), QStringList{});
}

// A write error part-way (a full disk) is a failure, not a short file.
TEST_F(Export, ReportsAFullDisk)
{
    fenra::test::SmallDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    VideoExporter exporter(timeline->profile, timeline->xml(), timeline->duration(),
                           disk.filePath(QStringLiteral("clip.mp4")));
    EXPECT_EQ(exporter.run(), VideoExporter::Failed);
    EXPECT_FALSE(exporter.error().isEmpty());
    EXPECT_EQ(filesIn(disk.path()), QStringList{});
}
