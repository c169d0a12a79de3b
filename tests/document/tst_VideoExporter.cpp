#include "support/FileAcls.h"
#include "support/FileTree.h"
#include "support/FlushLog.h"
#include "support/LinkLayouts.h"
#include "support/FileSystemLacks.h"
#include "support/SmallDisk.h"
#include "TaskFixture.h"
#include "document/ExportEncoder.h"
#include "document/MediaProbe.h"
#include "document/VideoExporter.h"
#include "engines/RemovalParameters.h"
#include "engines/Yuv420Region.h"
#include "settings/RegularFile.h"
#include "settings/WholeFile.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mlt++/Mlt.h>
#include <opencv2/core.hpp>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
}

using fenra::test::FixtureColourTags;
using fenra::test::FixtureProbe;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;
using fenra::test::setRegionRect;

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

// Seconds of audio in a file: its audio packets' durations added up.
double audioSeconds(const QString& path)
{
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return -1;
    avformat_find_stream_info(context, nullptr);
    const int stream = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    int64_t duration = 0;
    AVPacket* packet = av_packet_alloc();
    while (stream >= 0 && av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == stream)
            duration += packet->duration;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    const double seconds = stream >= 0 ? duration * av_q2d(context->streams[stream]->time_base) : -1;
    avformat_close_input(&context);
    return seconds;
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

// A clip without sound exports as quickly as one with it, every frame of it
// at its own rate, with a silent audio track of the video's length.
TEST(ExportSilent, VideoWithoutAudioExportsEveryFrameWithSilence)
{
    for (int fps : {25, 30}) {
        FixtureVideoSpec spec;
        spec.frames = 40;
        spec.fps = fps;
        spec.audio = false;
        spec.square = true;
        const QString source = FixtureVideo::make(spec);
        ASSERT_FALSE(source.isEmpty());
        ASSERT_TRUE(FixtureVideo::probe(source).audioCodec.isEmpty());
        VideoTimeline timeline(source);
        EXPECT_EQ(timeline.duration(), spec.frames) << fps << " fps";
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("silent.mp4"));

        // A stall (minutes, where a second is enough) ends as a stop, not as a hung test.
        QElapsedTimer clock;
        clock.start();
        VideoExporter exporter(timeline.profile, timeline.xml(), timeline.duration(), out);
        exporter.setStop([&] { return clock.elapsed() > 60000; });
        ASSERT_EQ(exporter.run(), VideoExporter::Finished) << fps << " fps: " << exporter.error().toStdString();

        const FixtureProbe probe = FixtureVideo::probe(out);
        ASSERT_TRUE(probe.ok);
        EXPECT_EQ(probe.frames, spec.frames) << fps << " fps";
        EXPECT_EQ(probe.frameRate, QStringLiteral("%1/1").arg(fps));
        EXPECT_EQ(probe.videoCodec, QStringLiteral("h264"));
        EXPECT_EQ(probe.audioCodec, QStringLiteral("aac"));
        EXPECT_NEAR(audioSeconds(out), double(spec.frames) / fps, 1024.0 / ExportEncoder::kSampleRate + 1e-6)
            << fps << " fps";
        EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("silent.mp4")});
        // The video is the user's like any file they make, not owner-only
        // as the hidden working file was.
        const mode_t mask = umask(022);
        umask(mask);
        struct stat info{};
        ASSERT_EQ(stat(QFile::encodeName(out).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << fps << " fps";
    }
}

// The sound keeps its loudness: a mono source plays on both channels of the
// stereo file at its own level, a stereo one as it is, whatever their rate.
TEST(ExportSound, MonoAndStereoKeepTheirLoudness)
{
    const struct
    {
        const char* name;
        int channels;
        int rate;
    } sources[] = {{"mono 44.1 kHz", 1, 44100}, {"mono 48 kHz", 1, 48000}, {"stereo 44.1 kHz", 2, 44100}};
    for (const auto& s : sources) {
        SCOPED_TRACE(s.name);
        FixtureVideoSpec spec;
        spec.width = 160;
        spec.height = 90;
        spec.frames = 50;
        spec.audioChannels = s.channels;
        spec.audioRate = s.rate;
        const QString source = FixtureVideo::make(spec);
        ASSERT_FALSE(source.isEmpty());
        VideoTimeline timeline(source);
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("sound.mp4"));
        VideoExporter exporter(timeline.profile, timeline.xml(), timeline.duration(), out);
        ASSERT_EQ(exporter.run(), VideoExporter::Finished) << exporter.error().toStdString();
        const double before = FixtureVideo::meanVolume(source);
        const double after = FixtureVideo::meanVolume(out);
        ASSERT_FALSE(std::isnan(before));
        ASSERT_FALSE(std::isnan(after));
        EXPECT_NEAR(after, before, 0.5);
    }
}

// An export range gives frames In to Out - 1.
// An untagged HD source (MLT takes it as BT.709) stays untagged; a tagged
// one keeps its tags, also where they differ from what its size suggests.
TEST(ExportColour, TheSourcesColourTagsPassThrough)
{
    const struct
    {
        const char* name;
        FixtureColourTags tags;
        FixtureColourTags expected;
    } cases[] = {
        {"untagged", {}, {"unknown", "unknown", "unknown", "unknown"}},
        {"BT.601 HD", {"smpte170m", "smpte170m", "smpte170m", "tv"}, {"smpte170m", "smpte170m", "smpte170m", "tv"}},
        {"BT.709", {"bt709", "bt709", "bt709", "tv"}, {"bt709", "bt709", "bt709", "tv"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureVideoSpec spec;
        spec.width = 1280;
        spec.height = 720;
        spec.frames = 5;
        spec.audio = false;
        spec.colourTags = c.tags;
        const QString source = FixtureVideo::make(spec);
        ASSERT_FALSE(source.isEmpty());
        const FixtureProbe in = FixtureVideo::probe(source);
        ASSERT_EQ(in.colorSpace, c.expected.matrix); // the fixture is as meant
        VideoTimeline timeline(source);
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("tags.mp4"));
        VideoExporter exporter(timeline.profile, timeline.xml(), timeline.duration(), out);
        ASSERT_EQ(exporter.run(), VideoExporter::Finished) << exporter.error().toStdString();
        const FixtureProbe probe = FixtureVideo::probe(out);
        ASSERT_TRUE(probe.ok);
        EXPECT_EQ(probe.colorSpace, c.expected.matrix);
        EXPECT_EQ(probe.colorPrimaries, c.expected.primaries);
        EXPECT_EQ(probe.colorTransfer, c.expected.transfer);
        EXPECT_EQ(probe.colorRange, c.expected.range);
    }
}

// A clip on an upper track (a remix's corner sticker) is blended in RGBA:
// the exported pictures, blended or not, still decode as ffmpeg decodes the
// source, at full range as at limited range, wherever the clip is not.
TEST(ExportColour, AnUpperTrackKeepsTheVideosRange)
{
    for (const char* range : {"tv", "pc"}) {
        SCOPED_TRACE(range);
        const FixtureVideoSpec spec = FixtureVideo::colourBars(QString::fromLatin1(range));
        const QString source = FixtureVideo::make(spec);
        ASSERT_FALSE(source.isEmpty());
        VideoTimeline timeline(source);
        // Over the first half only: the other frames come from the source alone.
        Mlt::Producer sticker(timeline.profile, "color", "0xff0000ff");
        sticker.set("length", spec.frames);
        sticker.set_in_and_out(0, spec.frames / 2 - 1);
        Mlt::Filter place(timeline.profile, "affine");
        place.set("transition.rect", "0/0:100x100 1");
        place.set("transition.fill", "0");
        place.set("transition.distort", "0");
        sticker.attach(place);
        ASSERT_GE(timeline.task->model->appendClip(0, sticker, true, true), 0);

        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("remix.mp4"));
        VideoExporter exporter(timeline.profile, timeline.xml(), timeline.duration(), out);
        ASSERT_EQ(exporter.run(), VideoExporter::Finished) << exporter.error().toStdString();
        EXPECT_EQ(FixtureVideo::probe(out).colorRange, QString::fromLatin1(range));

        const QList<QImage> exported = FixtureVideo::frames(out, 0, spec.frames);
        const QList<QImage> decoded = FixtureVideo::frames(source, 0, spec.frames);
        ASSERT_EQ(exported.size(), spec.frames);
        ASSERT_EQ(decoded.size(), spec.frames);
        // The sticker is there on the blended frames.
        const QColor corner(exported[0].pixel(50, 50));
        EXPECT_TRUE(corner.red() > 200 && corner.green() < 60 && corner.blue() < 60) << corner.name().toStdString();
        // Inside the bottom white and black fields and the red bar, away from their edges.
        const QRect fields[] = {{210, 292, 80, 50}, {100, 292, 56, 50}, {438, 40, 26, 120}};
        for (const int n : {0, spec.frames - 1})
            for (const QRect& field : fields)
                EXPECT_LE(FixtureVideo::largestDifference(exported[n], decoded[n], field), 2)
                    << "frame " << n << ", source " << QColor(decoded[n].pixel(field.center())).name().toStdString()
                    << ", exported " << QColor(exported[n].pixel(field.center())).name().toStdString();
    }
}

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

// Exports of one task, one after the other, decode to the same pictures,
// frame for frame: the encoder is handed the same pictures, settings and
// timestamps each time, and nothing else may reach the stream. A panning
// clip, exported three times before any is decoded.
TEST(ExportRepeat, ExportsOfOneTaskGiveTheSamePictures)
{
    FixtureVideoSpec spec;
    spec.width = 480;
    spec.height = 270;
    spec.frames = 75;
    spec.background = fenra::test::FixtureBackground::Pan;
    spec.panPixelsPerFrame = 2;
    const QString source = FixtureVideo::make(spec);
    ASSERT_FALSE(source.isEmpty());
    VideoTimeline timeline(source);
    QTemporaryDir dir;
    QStringList files;
    for (int k = 0; k < 3; ++k) {
        files << dir.filePath(QStringLiteral("again%1.mp4").arg(k));
        VideoExporter exporter(timeline.profile, timeline.xml(), timeline.duration(), files.last());
        ASSERT_EQ(exporter.run(), VideoExporter::Finished) << exporter.error().toStdString();
    }
    QList<QList<QImage>> exports;
    for (const QString& file : files) {
        exports << FixtureVideo::frames(file, 0, spec.frames);
        ASSERT_EQ(exports.last().size(), spec.frames);
    }
    for (int k = 1; k < exports.size(); ++k)
        for (int n = 0; n < spec.frames; ++n)
            EXPECT_TRUE(exports[k][n] == exports[0][n]) << "export " << k << ", frame " << n;
}

namespace {

// PSNR of the first `rows` rows of two pictures, in dB (99 when equal).
double psnrOfRows(const QImage& a, const QImage& b, int rows)
{
    if (a.size() != b.size() || a.isNull() || rows <= 0 || rows > a.height())
        return 0;
    cv::Mat ma(rows, a.width(), CV_8UC4, const_cast<uchar*>(a.constBits()), a.bytesPerLine());
    cv::Mat mb(rows, b.width(), CV_8UC4, const_cast<uchar*>(b.constBits()), b.bytesPerLine());
    cv::Mat diff;
    cv::absdiff(ma, mb, diff);
    diff.convertTo(diff, CV_32F);
    const cv::Scalar squared = cv::sum(diff.mul(diff));
    const double mse = (squared[0] + squared[1] + squared[2]) / (3.0 * rows * a.width());
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The picture types of a video file's frames in order ("IBBBP...").
std::string frameTypes(const QString& path)
{
    std::string types;
    for (const QString& line : FixtureVideo::videoEntries(path, QStringLiteral("frame=pict_type")))
        types += line.front().toLatin1();
    return types;
}

} // namespace

// A region at the bottom of the picture leaves the rows above it as an export
// without regions has them, frame for frame: what a region draws must not
// move the encoder's choice of frame types, or every few frames the rows
// above it come out a B picture where they were a P picture (some 2 dB lower).
TEST(ExportRegions, TheRowsAboveARegionKeepTheirQuality)
{
    FixtureVideoSpec spec;
    spec.frames = 100;
    spec.audio = false;
    spec.subtitles << fenra::test::FixtureSubtitle{QStringLiteral("测试字幕一二三"), 20, 80, 90, 140, 22};
    const QString source = FixtureVideo::make(spec);
    ASSERT_FALSE(source.isEmpty());
    const QList<QImage> truth = FixtureVideo::frames(source, 0, spec.frames);
    ASSERT_EQ(truth.size(), spec.frames);
    // The region's top is row 129; a macroblock row of margin above it.
    const int rows = 112;

    QTemporaryDir dir;
    // pixtype < 0: no region.
    const auto exportWith = [&](int pixtype, const QString& name) {
        VideoTimeline timeline(source);
        if (pixtype >= 0) {
            DraftContentObj& task = *timeline.task;
            std::unique_ptr<Mlt::Filter> region(task.create_Filter(20, 80));
            setRegionRect(*region, 0.0, 0.72, 1.0, 0.28);
            region->set("pixtype", pixtype);
            region->set("color", "#20c040");
            task.model->playlistAddFilter(task.model->rowCount() - 1, *region, false, false);
        }
        const QString out = dir.filePath(name);
        VideoExporter exporter(timeline.profile, timeline.xml(), timeline.duration(), out);
        EXPECT_EQ(exporter.run(), VideoExporter::Finished) << exporter.error().toStdString();
        return out;
    };
    const QString plain = exportWith(-1, QStringLiteral("plain.mp4"));
    const QList<QImage> plainFrames = FixtureVideo::frames(plain, 0, spec.frames);
    ASSERT_EQ(plainFrames.size(), spec.frames);

    const struct
    {
        const char* name;
        int pixtype;
    } treatments[] = {{"median blur", 0}, {"colour box", 1}};
    for (const auto& t : treatments) {
        const QString treated = exportWith(t.pixtype, QString::fromLatin1(t.name) + QStringLiteral(".mp4"));
        const QList<QImage> frames = FixtureVideo::frames(treated, 0, spec.frames);
        ASSERT_EQ(frames.size(), spec.frames) << t.name;
        // The region did change its own rows.
        EXPECT_GT(meanDifference(frames[50], plainFrames[50]), 1.0) << t.name;
        QStringList lower; // "frame: dB lower than without the region"
        for (int n = 0; n < spec.frames; ++n) {
            const double drop = psnrOfRows(plainFrames[n], truth[n], rows) - psnrOfRows(frames[n], truth[n], rows);
            if (drop > 1.0)
                lower << QStringLiteral("%1: %2").arg(n).arg(drop, 0, 'f', 2);
        }
        EXPECT_TRUE(lower.isEmpty()) << t.name << ": " << lower.join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(frameTypes(treated), frameTypes(plain)) << t.name;
    }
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

// The file name decides nothing but the name: a long Chinese one within the
// folder's limit exports (its hidden working name is shortened to fit), a
// longer one is refused at once; a file that had the name when the export
// began (the user chose to overwrite it) is replaced, one that takes the name
// during the export never is.
TEST_F(Export, TheFinishedFileTakesItsNameWithoutReplacingAnother)
{
    const QString longName = QString(82, QChar(0x5B57)) + QStringLiteral(".mp4"); // 250 bytes
    enum Existing { None, AtStart, DuringExport, MadeReadOnly };
    const struct
    {
        const char* name;
        QString file;
        Existing existing;
        mode_t mode; // of the file there at the start
        VideoExporter::Result result;
        const char* reason;
    } cases[] = {
        {"82 Chinese characters", longName, None, 0, VideoExporter::Finished, ""},
        {"too long", QString(85, QChar(0x5B57)) + QStringLiteral(".mp4"), None, 0, VideoExporter::Failed, "输出文件名太长："},
        {"overwrites the file there at the start, keeping its mode", QStringLiteral("clip.mp4"), AtStart, 0640,
         VideoExporter::Finished, ""},
        {"a read-only file there", QStringLiteral("clip.mp4"), AtStart, 0444, VideoExporter::Failed, "文件为只读"},
        {"made read-only during the export", QStringLiteral("clip.mp4"), MadeReadOnly, 0644, VideoExporter::Failed,
         "文件为只读"},
        {"a file takes the name during the export", QStringLiteral("clip.mp4"), DuringExport, 0,
         VideoExporter::Failed, "导出期间另一个文件占用了这个文件名："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString out = dir.filePath(c.file);
        const QByteArray native = QFile::encodeName(out);
        if (c.existing == AtStart || c.existing == MadeReadOnly) {
            QFile old(out);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("earlier export");
            old.close();
            ASSERT_EQ(chmod(native.constData(), c.mode), 0);
        }
        VideoExporter exporter(timeline->profile, timeline->xml(), timeline->duration(), out);
        exporter.setProgress([&](int done, int) {
            QFile other(out);
            if (c.existing == DuringExport && done == 5 && other.open(QIODevice::NewOnly))
                other.write("another program's file");
            if (c.existing == MadeReadOnly && done == 5)
                chmod(native.constData(), 0444);
        });
        ASSERT_EQ(exporter.run(), c.result) << exporter.error().toStdString();
        EXPECT_TRUE(exporter.error().contains(QString::fromUtf8(c.reason))) << exporter.error().toStdString();
        // A failure names the file.
        EXPECT_EQ(exporter.error().contains(out), c.result == VideoExporter::Failed) << exporter.error().toStdString();
        QFile result(out);
        struct stat after {};
        switch (c.result) {
        case VideoExporter::Finished:
            EXPECT_EQ(FixtureVideo::probe(out).frames, spec.frames);
            EXPECT_EQ(filesIn(dir.path()), QStringList{c.file});
            ASSERT_EQ(stat(native.constData(), &after), 0);
            EXPECT_EQ(after.st_mode & 07777, c.existing == AtStart ? c.mode : usualFileMode());
            break;
        default:
            if (c.existing != None) {
                ASSERT_EQ(chmod(native.constData(), 0644), 0);
                ASSERT_TRUE(result.open(QIODevice::ReadOnly));
                EXPECT_EQ(result.readAll(),
                          QByteArray(c.existing == DuringExport ? "another program's file" : "earlier export"));
                EXPECT_EQ(filesIn(dir.path()), QStringList{c.file});
            } else {
                EXPECT_EQ(filesIn(dir.path()), QStringList{});
            }
        }
    }
}

// An export under a link goes to the file the link leads to, refused as
// that file would be (a read-only one keeps its bytes), and the link stays.
// The finished video keeps the replaced file's owner, group, ACL and mode
// (root saving a user's file leaves it the user's), a new one gets what the
// folder gives any new file (its default ACL), and the folder is flushed
// once the video has its name.
TEST_F(Export, GoesWhereALinkLeadsAndKeepsWhatItReplaces)
{
    const bool root = geteuid() == 0;
    const struct
    {
        const char* name;
        bool throughALink;
        bool existing;
        mode_t mode;
        const char* acl;        // setfacl -m on the file there, none when empty
        const char* defaultAcl; // setfacl -d -m on its folder, none when empty
        bool usersFile;         // owned by 65534 (made by root)
        VideoExporter::Result result;
    } cases[] = {
        {"a file with an ACL", false, true, 0640, "u:4321:rw-", "", false, VideoExporter::Finished},
        {"a user's file, saved by root", false, true, 0660, "g:4321:r--", "", true, VideoExporter::Finished},
        {"a link to a file", true, true, 0640, "", "", false, VideoExporter::Finished},
        {"a link to a read-only file", true, true, 0444, "", "", false, VideoExporter::Failed},
        {"a link to nothing yet, in a folder with a default ACL", true, false, 0, "", "u:65534:rw-,m::rwx", false,
         VideoExporter::Finished},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.usersFile && !root)
            continue;
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        if (const QString why = fenra::test::noAcls(elsewhere.path()); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        const QString real = elsewhere.filePath(QStringLiteral("clip.mp4"));
        const QString out = c.throughALink ? dir.filePath(QStringLiteral("linked.mp4")) : real;
        if (*c.defaultAcl)
            ASSERT_TRUE(fenra::test::setAcl(elsewhere.path(), {"-d", "-m", c.defaultAcl}));
        QString reference; // what the system gives a new file there
        if (c.existing) {
            QFile old(real);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("earlier export");
            old.close();
            const QByteArray native = QFile::encodeName(real);
            if (c.usersFile)
                ASSERT_EQ(chown(native.constData(), 65534, 65534), 0);
            ASSERT_EQ(chmod(native.constData(), c.mode), 0);
            if (*c.acl)
                ASSERT_TRUE(fenra::test::setAcl(real, {"-m", c.acl}));
            reference = real;
        } else {
            reference = elsewhere.filePath(QStringLiteral("reference"));
            const int fd = ::open(QFile::encodeName(reference).constData(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
        struct stat before {};
        ASSERT_EQ(stat(QFile::encodeName(reference).constData(), &before), 0);
        const QString acl = fenra::test::aclOf(reference);
        if (c.throughALink)
            ASSERT_TRUE(QFile::link(real, out));
        const QStringList entries = filesIn(elsewhere.path());

        fenra::test::FlushLog flushes;
        bool finishedWhenFlushed = false;
        flushes.onFlush = [&](const fenra::test::FlushLog::Flush& flush) {
            finishedWhenFlushed = finishedWhenFlushed
                || (flush.folder && flush.path == elsewhere.path() && QFileInfo(real).size() > 1000);
        };
        VideoExporter exporter(timeline->profile, timeline->xml(), timeline->duration(), out);
        const VideoExporter::Result result = exporter.run();
        EXPECT_EQ(result, c.result) << exporter.error().toStdString();
        if (result != c.result)
            continue;
        EXPECT_EQ(QFileInfo(out).isSymLink(), c.throughALink);
        if (c.throughALink)
            EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("linked.mp4")});
        struct stat after {};
        ASSERT_EQ(stat(QFile::encodeName(real).constData(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(fenra::test::aclOf(real), acl);
        if (c.result == VideoExporter::Failed) {
            EXPECT_TRUE(exporter.error().contains(QStringLiteral("文件为只读"))) << exporter.error().toStdString();
            ASSERT_EQ(chmod(QFile::encodeName(real).constData(), 0644), 0);
            QFile kept(real);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), "earlier export");
            EXPECT_EQ(filesIn(elsewhere.path()), entries);
            continue;
        }
        EXPECT_EQ(FixtureVideo::probe(real).frames, spec.frames);
        QStringList expected = entries;
        if (!c.existing) {
            expected << QStringLiteral("clip.mp4");
            expected.sort();
        }
        EXPECT_EQ(filesIn(elsewhere.path()), expected);
        EXPECT_TRUE(finishedWhenFlushed);
    }
}

namespace {

// Entries of `folder`, FIFOs included.
QStringList entriesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

bool isFifo(const QString& path)
{
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

} // namespace

// The finished video replaces only the very file that had the name when the
// export began, held since, so that no other file can be given its inode
// number: not a FIFO nor another program's file made at the name once that
// file was removed, during the export or in the moment before the swap, on a
// file system that swaps names and on one that cannot (what has the name is
// then checked just before the rename). Where the file system can neither
// keep a name from being replaced nor link, a free name is taken by an
// exclusive create. When the swap back fails, the other file is left where
// it is, and the failure says where. Nothing but the export's own working
// file is ever removed.
TEST_F(Export, ReplacesOnlyTheFileItHeld)
{
    enum FileSystem { Swaps, NoSwaps, NoSwapsNoLinks };
    enum Made { Nothing, Fifo, OtherFile };
    enum When { DuringExport, BeforeTheSwap };
    const struct
    {
        const char* name;
        FileSystem fileSystem;
        bool existing;
        Made made;
        When when;
        bool swapBackFails;
        VideoExporter::Result result;
    } cases[] = {
        {"a FIFO at the removed file's name, made during the export", Swaps, true, Fifo, DuringExport, false,
         VideoExporter::Failed},
        {"a FIFO at the removed file's name, made before the swap", Swaps, true, Fifo, BeforeTheSwap, false,
         VideoExporter::Failed},
        {"another program's file at the removed file's name, made before the swap", Swaps, true, OtherFile,
         BeforeTheSwap, false, VideoExporter::Failed},
        {"the swap back fails", Swaps, true, OtherFile, BeforeTheSwap, true, VideoExporter::Failed},
        {"no swaps: a FIFO at the removed file's name", NoSwaps, true, Fifo, DuringExport, false,
         VideoExporter::Failed},
        {"no swaps: another program's file at the removed file's name", NoSwaps, true, OtherFile, DuringExport,
         false, VideoExporter::Failed},
        {"no swaps: the file there is replaced", NoSwaps, true, Nothing, DuringExport, false,
         VideoExporter::Finished},
        {"no swaps, no links: a new file", NoSwapsNoLinks, false, Nothing, DuringExport, false,
         VideoExporter::Finished},
        {"no swaps, no links: another program's file takes the free name", NoSwapsNoLinks, false, OtherFile,
         DuringExport, false, VideoExporter::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("clip.mp4"));
        const QByteArray native = QFile::encodeName(out);
        if (c.existing) {
            QFile old(out);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("earlier export");
            old.close();
            ASSERT_EQ(chmod(native.constData(), 0640), 0);
        }
        // Where the kernel may give the removed file's inode number to what comes next.
        bool madeOnce = false;
        const auto make = [&] {
            if (c.made == Nothing || std::exchange(madeOnce, true))
                return;
            ::unlink(native.constData());
            if (c.made == Fifo) {
                ASSERT_EQ(mkfifo(native.constData(), 0644), 0);
                return;
            }
            QFile other(out);
            ASSERT_TRUE(other.open(QIODevice::NewOnly));
            other.write("another program's file");
        };
        fenra::test::FileSystemLacks lacks;
        lacks.renameFlags = c.fileSystem != Swaps;
        lacks.hardLinks = c.fileSystem == NoSwapsNoLinks;
        // The first swap is the one that puts the video in place; the second
        // one swaps back.
        int swaps = 0;
        lacks.beforeRename = [&](unsigned flags) {
            if (!(flags & RENAME_EXCHANGE))
                return 0;
            if (++swaps == 1 && c.when == BeforeTheSwap)
                make();
            return swaps == 2 && c.swapBackFails ? EIO : 0;
        };
        VideoExporter exporter(timeline->profile, timeline->xml(), timeline->duration(), out);
        exporter.setProgress([&](int done, int) {
            if (c.when == DuringExport && done == 5)
                make();
        });
        const VideoExporter::Result result = exporter.run();
        lacks.beforeRename = nullptr;
        EXPECT_EQ(result, c.result) << exporter.error().toStdString();
        if (result != c.result)
            continue;
        if (c.result == VideoExporter::Finished) {
            EXPECT_EQ(FixtureVideo::probe(out).frames, spec.frames);
            EXPECT_EQ(entriesIn(dir.path()), QStringList{QStringLiteral("clip.mp4")});
            struct stat after {};
            ASSERT_EQ(stat(native.constData(), &after), 0);
            EXPECT_EQ(after.st_mode & 07777, c.existing ? mode_t(0640) : usualFileMode());
            continue;
        }
        const QString taken = QStringLiteral("导出期间另一个文件占用了这个文件名：") + out;
        EXPECT_TRUE(exporter.error().startsWith(taken)) << exporter.error().toStdString();
        const QString what = c.made == Fifo ? QStringLiteral("FIFO") : QStringLiteral("file");
        if (c.swapBackFails) {
            // The other file takes its name back from the video: never left
            // under a working name, which a look for leftovers would remove.
            EXPECT_EQ(entriesIn(dir.path()), QStringList{QStringLiteral("clip.mp4")});
            EXPECT_EQ(fenra::test::bytesOf(out), QByteArray("another program's file"));
            continue;
        }
        EXPECT_EQ(exporter.error(), taken);
        EXPECT_EQ(entriesIn(dir.path()), QStringList{QStringLiteral("clip.mp4")}) << what.toStdString();
        if (c.made == Fifo)
            EXPECT_TRUE(isFifo(out));
        else
            EXPECT_EQ(fenra::test::bytesOf(out), QByteArray("another program's file"));
    }
}

// The export holds its folder from its start to its end: the folder renamed
// and a link to another folder put in its place during the export, the
// video still goes into the folder it began in, under that folder's new
// name, replacing the file it was to replace there, and the other folder
// gets nothing.
TEST_F(Export, StaysInTheFolderItBeganIn)
{
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "replacing a file" : "a new file");
        QTemporaryDir dir;
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("out")));
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("elsewhere")));
        const QString out = dir.filePath(QStringLiteral("out/clip.mp4"));
        const QString decoy = dir.filePath(QStringLiteral("elsewhere/clip.mp4"));
        for (const QString& file : existing ? QStringList{out, decoy} : QStringList{}) {
            QFile old(file);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("earlier export");
        }
        VideoExporter exporter(timeline->profile, timeline->xml(), timeline->duration(), out);
        exporter.setProgress([&](int done, int) {
            if (done != 5)
                return;
            ASSERT_TRUE(QDir(dir.path()).rename(QStringLiteral("out"), QStringLiteral("moved")));
            ASSERT_TRUE(QFile::link(QStringLiteral("elsewhere"), dir.filePath(QStringLiteral("out"))));
        });
        ASSERT_EQ(exporter.run(), VideoExporter::Finished) << exporter.error().toStdString();
        const QString moved = dir.filePath(QStringLiteral("moved/clip.mp4"));
        EXPECT_EQ(FixtureVideo::probe(moved).frames, spec.frames);
        EXPECT_EQ(entriesIn(dir.filePath(QStringLiteral("moved"))), QStringList{QStringLiteral("clip.mp4")});
        EXPECT_EQ(entriesIn(dir.filePath(QStringLiteral("elsewhere"))),
                  existing ? QStringList{QStringLiteral("clip.mp4")} : QStringList{});
        if (existing)
            EXPECT_EQ(fenra::test::bytesOf(decoy), QByteArray("earlier export"));
    }
}

// The video takes the target's access as it is when it takes its place: an
// owner who narrowed the file's mode or its ACL, or gave it to another user,
// during the export keeps it so.
TEST_F(Export, TakesTheAccessTheTargetHasWhenItTakesItsPlace)
{
    const bool root = geteuid() == 0;
    const struct
    {
        const char* name;
        mode_t mode;
        const char* acl;                    // setfacl -m at the start, none when empty
        std::function<bool(const QString&)> change; // during the export
        bool needsRoot;
    } cases[] = {
        {"mode narrowed", 0644, "", [](const QString& file) { return chmod(QFile::encodeName(file).constData(), 0600) == 0; },
         false},
        {"ACL entry removed", 0640, "u:4321:rw-",
         [](const QString& file) { return fenra::test::setAcl(file, {"-x", "u:4321"}); }, false},
        {"given to another user", 0640, "",
         [](const QString& file) { return chown(QFile::encodeName(file).constData(), 65534, 65534) == 0; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root)
            continue;
        QTemporaryDir dir;
        if (const QString why = fenra::test::noAcls(dir.path()); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        const QString out = dir.filePath(QStringLiteral("clip.mp4"));
        const QByteArray native = QFile::encodeName(out);
        {
            QFile old(out);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("earlier export");
        }
        ASSERT_EQ(chmod(native.constData(), c.mode), 0);
        if (*c.acl)
            ASSERT_TRUE(fenra::test::setAcl(out, {"-m", c.acl}));
        struct stat changed {};
        QString changedAcl;
        VideoExporter exporter(timeline->profile, timeline->xml(), timeline->duration(), out);
        exporter.setProgress([&](int done, int) {
            if (done != 5)
                return;
            ASSERT_TRUE(c.change(out));
            ASSERT_EQ(stat(native.constData(), &changed), 0);
            changedAcl = fenra::test::aclOf(out);
        });
        ASSERT_EQ(exporter.run(), VideoExporter::Finished) << exporter.error().toStdString();
        EXPECT_EQ(FixtureVideo::probe(out).frames, spec.frames);
        struct stat after {};
        ASSERT_EQ(stat(native.constData(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, changed.st_mode & 07777);
        EXPECT_EQ(after.st_uid, changed.st_uid);
        EXPECT_EQ(after.st_gid, changed.st_gid);
        EXPECT_EQ(fenra::test::aclOf(out), changedAcl);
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

    // What the system says to a file made in /proc.
    const int procFd = ::open("/proc/fenra-probe", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const int unwritableProc = errno;
    ASSERT_LT(procFd, 0);

    struct Case
    {
        const char* name;
        const Mlt::Profile* profile;
        QString xml;
        QString path;
        QString reason; // in Chinese, naming the path and what the system said
    };
    // The task's clip gone, or no longer a video, since the task was loaded.
    QString missingClip = timeline->xml();
    missingClip.replace(source, dir.filePath(QStringLiteral("gone.mp4")));
    QTemporaryDir elsewhere;
    QFile text(elsewhere.filePath(QStringLiteral("text.mp4")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a video");
    text.close();
    QString textClip = timeline->xml();
    textClip.replace(source, text.fileName());
    const Case cases[] = {
        {"missing clip", &timeline->profile, missingClip, dir.filePath(QStringLiteral("c.mp4")),
         QStringLiteral("视频片段无法读取：%1（%2）").arg(dir.filePath(QStringLiteral("gone.mp4")),
                                                        probeClipMedia(dir.filePath(QStringLiteral("gone.mp4"))).error)},
        {"clip not a video", &timeline->profile, textClip, dir.filePath(QStringLiteral("d.mp4")),
         QStringLiteral("视频片段无法读取：%1（%2）").arg(text.fileName(), probeClipMedia(text.fileName()).error)},
        {"missing folder", &timeline->profile, timeline->xml(), dir.filePath(QStringLiteral("no/such/out.mp4")),
         QStringLiteral("输出目录不存在：") + dir.filePath(QStringLiteral("no/such"))},
        {"unwritable folder", &timeline->profile, timeline->xml(), QStringLiteral("/proc/out.mp4"),
         QStringLiteral("输出目录无法写入：/proc（%1）").arg(writeErrorText(unwritableProc))},
        {"path is a folder", &timeline->profile, timeline->xml(), dir.filePath(QStringLiteral("taken.mp4")),
         QStringLiteral("输出路径是一个文件夹：") + dir.filePath(QStringLiteral("taken.mp4"))},
        {"no timeline", &timeline->profile, QStringLiteral("<mlt/>"), dir.filePath(QStringLiteral("a.mp4")),
         QStringLiteral("任务的时间线无法读取")},
        {"odd frame size", &oddProfile, timeline->xml(), dir.filePath(QStringLiteral("b.mp4")),
         QStringLiteral("画面尺寸 321x180 无法编码：宽和高必须是偶数")},
    };
    for (const Case& c : cases) {
        VideoExporter exporter(*c.profile, c.xml, timeline->duration(), c.path);
        EXPECT_EQ(exporter.run(), VideoExporter::Failed) << c.name;
        EXPECT_EQ(exporter.error(), c.reason) << c.name;
        EXPECT_FALSE(QFileInfo(c.path).isFile()) << c.name;
    }
    EXPECT_EQ(filesIn(dir.path()), QStringList{});
}

// An export goes where the kernel's own open of its name writes, or fails
// where the kernel refuses the name, for a table of link layouts (a missing
// folder before "..", a file used as a folder, links to nothing, climbing
// out, in a circle, planted in a sticky folder). A device, a FIFO or a
// socket, named or behind a link, is never replaced: the export fails naming
// the user's file, and what had the name stays. Nothing is left beside it.
TEST_F(Export, GoesWhereTheKernelOpensItsNameAndReplacesOnlyARegularFile)
{
    // The planted link in the sticky folder is refused as Debian's kernel
    // refuses it, where the machine lets its protection be on.
    const fenra::test::ProtectedLinks protection;
    const struct
    {
        QStringList lines;
        QString name;
    } cases[] = {
        {{"f v.mp4", "l p.mp4 gone/../v.mp4"}, "p.mp4"},
        {{"f victim.mp4", "d sub"}, "sub/nofolder/../../victim.mp4"},
        {{"f file", "l link file"}, "link/x.mp4"},
        {{"f file.mp4", "l link file.mp4"}, "link/"},
        {{"d other", "l out.mp4 other/new.mp4"}, "out.mp4"},
        {{"l out.mp4 gone/new.mp4"}, "out.mp4"},
        {{"d other", "d other/deep", "f other/kept.mp4", "l via other/deep", "l other/deep/out.mp4 ../kept.mp4"},
         "via/out.mp4"},
        {{"l out.mp4 loop.mp4", "l loop.mp4 out.mp4"}, "out.mp4"},
        {{"f secret.mp4", "s shared", "u shared/out.mp4 ../secret.mp4"}, "shared/out.mp4"},
        {{"p fifo.mp4"}, "fifo.mp4"},
        {{"k socket.mp4"}, "socket.mp4"},
        {{"c null.mp4"}, "null.mp4"},
        {{"p fifo", "l out.mp4 fifo"}, "out.mp4"},
        {{"c null", "l out.mp4 null"}, "out.mp4"},
    };
    const auto text = [](const QStringList& list) { return list.join(", ").toStdString(); };
    // The regular files under `top` that hold neither "old" nor what the kernel wrote.
    const auto newVideos = [](const QString& top) {
        QStringList found;
        for (const QString& entry : fenra::test::tree(top)) {
            struct stat st {};
            const QString path = top + QLatin1Char('/') + entry;
            if (lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 100)
                found << entry;
        }
        return found;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.lines.join(" | ") + " :: " + c.name).toStdString());
        QTemporaryDir kernelTop;
        QTemporaryDir exportTop;
        const QString kernelRoot = kernelTop.filePath(QStringLiteral("n1/root"));
        const QString exportRoot = exportTop.filePath(QStringLiteral("n1/root"));
        ASSERT_TRUE(QDir().mkpath(kernelRoot) && QDir().mkpath(exportRoot));
        QString why;
        if (!fenra::test::makeLayout(kernelRoot, c.lines, &why)) {
            if (why.startsWith(QLatin1Char('c')) && why.contains(QStringLiteral("Operation not permitted")))
                continue; // no devices may be made here
            FAIL() << why.toStdString();
        }
        ASSERT_TRUE(fenra::test::makeLayout(exportRoot, c.lines, &why)) << why.toStdString();
        const QStringList before = fenra::test::tree(exportTop.path());
        const fenra::test::KernelWrite kernel = fenra::test::kernelWrites(kernelRoot, c.name, "new");
        const QString path = exportRoot + QLatin1Char('/') + c.name;
        // Two frames: where the file goes is what is looked at.
        VideoExporter exporter(timeline->profile, timeline->xml(), 2, path);
        const VideoExporter::Result result = exporter.run();
        if (kernel.error || !kernel.regular) {
            EXPECT_EQ(result, VideoExporter::Failed);
            EXPECT_EQ(text(fenra::test::tree(exportTop.path())), text(before));
            if (!kernel.regular)
                EXPECT_EQ(exporter.error(), QStringLiteral("无法替换输出文件：%1（不是普通文件）").arg(path));
            continue;
        }
        EXPECT_EQ(result, VideoExporter::Finished) << exporter.error().toStdString();
        EXPECT_EQ(text(newVideos(exportTop.path())), text(fenra::test::filesHolding(kernelTop.path(), "new")));
        EXPECT_EQ(text(fenra::test::tree(exportTop.path())), text(fenra::test::tree(kernelTop.path())));
    }
}

// An export never takes the place of a file its timeline reads, under
// whatever name: it fails saying so, and the file stays as it was.
TEST_F(Export, NeverReplacesAFileItReads)
{
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(QFile::copy(source, video));
    const QString hardLink = dir.filePath(QStringLiteral("hard.mp4"));
    ASSERT_EQ(::link(QFile::encodeName(video).constData(), QFile::encodeName(hardLink).constData()), 0);
    const QString link = dir.filePath(QStringLiteral("link.mp4"));
    ASSERT_TRUE(QFile::link(video, link));
    QFile file(video);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    VideoTimeline own(video);
    for (const QString& path : {video, hardLink, link}) {
        VideoExporter exporter(own.profile, own.xml(), own.duration(), path);
        EXPECT_EQ(exporter.run(), VideoExporter::Failed) << path.toStdString();
        EXPECT_EQ(exporter.error(), path + QStringLiteral(" 是导出读取的文件,不能被替换。请另选文件名。"));
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(filesIn(dir.path()), QStringList({"clip.mp4", "hard.mp4", "link.mp4"}));
}

// A write error part-way (a full disk) is a failure, not a short file, and
// is named in the words every writer of the program uses.
TEST_F(Export, ReportsAFullDisk)
{
    fenra::test::SmallDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "no small disk to fill: " << disk.whyNotMounted().toStdString();
    VideoExporter exporter(timeline->profile, timeline->xml(), timeline->duration(),
                           disk.filePath(QStringLiteral("clip.mp4")));
    EXPECT_EQ(exporter.run(), VideoExporter::Failed);
    EXPECT_TRUE(exporter.error().contains(writeErrorText(ENOSPC))) << exporter.error().toStdString();
    EXPECT_EQ(filesIn(disk.path()), QStringList{});
}

// The finished file is read back before it takes its name: a picture stream
// with frames, in a container that counts them (MP4) or not (Matroska).
TEST_F(Export, TheWrittenFileMustHoldAPicture)
{
    QTemporaryDir dir;
    const QString mkv = dir.filePath(QStringLiteral("clip.mkv"));
    VideoExporter exporter(timeline->profile, timeline->xml(), timeline->duration(), mkv);
    ASSERT_EQ(exporter.run(), VideoExporter::Finished) << exporter.error().toStdString();
    const FixtureProbe probe = FixtureVideo::probe(mkv);
    EXPECT_EQ(probe.frames, spec.frames);
    EXPECT_EQ(probe.videoCodec, QStringLiteral("h264"));

    const QString sound = dir.filePath(QStringLiteral("sound.m4a"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                                            source, QStringLiteral("-vn"), QStringLiteral("-c:a"),
                                            QStringLiteral("copy"), sound});
    ASSERT_TRUE(ffmpeg.waitForFinished(30000) && ffmpeg.exitCode() == 0);
    const QString text = dir.filePath(QStringLiteral("text.mp4"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a video");
    file.close();

    const struct
    {
        QString path;
        bool picture;
    } cases[] = {{source, true},
                 {mkv, true},
                 {sound, false},
                 {text, false},
                 {dir.filePath(QStringLiteral("none.mp4")), false}};
    for (const auto& c : cases) {
        const Descriptor fd(::open(QFile::encodeName(c.path).constData(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(ExportEncoder::holdsPicture(fd.get()), c.picture) << c.path.toStdString();
    }
}

namespace {

// Every picture of a producer (a file or a timeline) rendered in order as yuv420p.
QList<QByteArray> yuvFrames(Mlt::Producer& producer, int count, int width, int height)
{
    QList<QByteArray> frames;
    for (int i = 0; i < count; ++i)
        frames << fenra::test::renderYuv420(producer, i, width, height);
    return frames;
}

// Samples of two yuv420p pictures that differ: outside the rectangles (luma
// outside them, chroma outside the 2 x 2 blocks lying wholly inside one), or
// inside them.
struct Differences
{
    int outside = 0;
    int inside = 0;
};

Differences compare(const QByteArray& a, const QByteArray& b, int width, int height, const QList<cv::Rect>& rects)
{
    Differences d;
    if (a.size() != b.size() || a.size() != width * height * 3 / 2) {
        d.outside = d.inside = -1;
        return d;
    }
    const auto inAny = [&](int x, int y, bool chroma) {
        for (const cv::Rect& r : rects) {
            const cv::Rect c = chroma ? Yuv420Region::innerChroma(r) : r;
            if (c.contains(cv::Point(x, y)))
                return true;
        }
        return false;
    };
    const auto* pa = reinterpret_cast<const uint8_t*>(a.constData());
    const auto* pb = reinterpret_cast<const uint8_t*>(b.constData());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (pa[y * width + x] != pb[y * width + x])
                ++(inAny(x, y, false) ? d.inside : d.outside);
    const int cw = width / 2, ch = height / 2;
    for (int plane = 0; plane < 2; ++plane) {
        const int offset = width * height + plane * cw * ch;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
                if (pa[offset + y * cw + x] != pb[offset + y * cw + x])
                    ++(inAny(x, y, true) ? d.inside : d.outside);
    }
    return d;
}

// A clip with a moving square and audio, with two removal regions whose
// edges fall on odd rows and columns: a median blur (the export's aperture)
// and a colour box. Exported losslessly, so that the file holds exactly what
// reached the encoder.
class ExportFidelity : public ::testing::Test
{
protected:
    void SetUp() override
    {
        spec.frames = 40;
        spec.square = true;
        source = FixtureVideo::make(spec);
        ASSERT_FALSE(source.isEmpty());
        timeline = std::make_unique<VideoTimeline>(source);
        DraftContentObj& task = *timeline->task;
        std::unique_ptr<Mlt::Filter> median(task.create_Filter(0, spec.frames - 1));
        setRegionRect(*median, 0.1, 0.55, 0.5, 0.25);
        task.model->playlistAddFilter(task.model->rowCount() - 1, *median, false, false);
        std::unique_ptr<Mlt::Filter> box(task.create_Filter(0, spec.frames - 1));
        setRegionRect(*box, 0.71, 0.1, 0.2, 0.2);
        box->set("pixtype", 1);
        box->set("color", "#20c040");
        task.model->playlistAddFilter(task.model->rowCount() - 1, *box, false, false);
        // The same rectangles in pixels, as the filter cuts them.
        rects = {RemovalParameters::region(spec.width, spec.height, 0.1, 0.55, 0.5, 0.25),
                 RemovalParameters::region(spec.width, spec.height, 0.71, 0.1, 0.2, 0.2)};
        ASSERT_EQ(rects[0], cv::Rect(32, 99, 160, 45));
    }

    QString exportWith(int threads, const QString& name)
    {
        ExportEncoding encoding = kExportEncoding;
        encoding.qp = 0;
        encoding.renderThreads = threads;
        const QString out = dir.filePath(name);
        VideoExporter exporter(timeline->profile, timeline->xml(), timeline->duration(), out, encoding);
        EXPECT_EQ(exporter.run(), VideoExporter::Finished) << exporter.error().toStdString();
        return out;
    }

    QList<QByteArray> framesOf(const QString& path)
    {
        Mlt::Producer file(timeline->profile, "avformat", QFile::encodeName(path).constData());
        return yuvFrames(file, spec.frames, spec.width, spec.height);
    }

    FixtureVideoSpec spec;
    QString source;
    std::unique_ptr<VideoTimeline> timeline;
    QList<cv::Rect> rects;
    QTemporaryDir dir;
};

} // namespace

// Outside the regions every sample reaches the encoder as decoded; inside, the
// pixels are those the filters give when the timeline is rendered serially.
TEST_F(ExportFidelity, OutsideTheRegionsAsDecodedInsideAsTheFiltersTreatThem)
{
    const QString out = exportWith(4, QStringLiteral("lossless.mp4"));
    const QList<QByteArray> exported = framesOf(out);
    const QList<QByteArray> decoded = framesOf(source);
    const QByteArray xml = timeline->xml().toUtf8();
    Mlt::Producer serial(timeline->profile, "xml-string", xml.constData());
    ASSERT_TRUE(serial.is_valid());
    const QList<QByteArray> rendered = yuvFrames(serial, spec.frames, spec.width, spec.height);

    ASSERT_EQ(exported.size(), spec.frames);
    for (int n = 0; n < spec.frames; ++n) {
        const Differences fromSource = compare(exported[n], decoded[n], spec.width, spec.height, rects);
        EXPECT_EQ(fromSource.outside, 0) << "frame " << n;
        EXPECT_GT(fromSource.inside, 1000) << "frame " << n << ": the regions were not treated";
        const Differences fromRender = compare(exported[n], rendered[n], spec.width, spec.height, rects);
        EXPECT_EQ(fromRender.outside, 0) << "frame " << n;
        EXPECT_EQ(fromRender.inside, 0) << "frame " << n;
    }
    // The colour box holds the colour in the frame's own matrix (BT.601 here, limited range).
    const YuvColour colour = YuvColour::of(601, false);
    const auto* y = reinterpret_cast<const uint8_t*>(exported[0].constData());
    const cv::Rect box = rects[1];
    const double expected = 16 + 219.0 / 255 * (colour.kr * 0x20 + (1 - colour.kr - colour.kb) * 0xc0 + colour.kb * 0x40);
    EXPECT_NEAR(y[(box.y + 3) * spec.width + box.x + 3], expected, 1.0);
}

// Rendering on several threads gives the file a serial render gives: the
// same pictures, every frame, and the same length of audio, in step with them.
TEST_F(ExportFidelity, SeveralRenderingThreadsEqualOne)
{
    const QString serial = exportWith(1, QStringLiteral("serial.mp4"));
    const QString parallel = exportWith(6, QStringLiteral("parallel.mp4"));
    const QList<QByteArray> a = framesOf(serial);
    const QList<QByteArray> b = framesOf(parallel);
    ASSERT_EQ(a.size(), spec.frames);
    ASSERT_EQ(b.size(), spec.frames);
    for (int n = 0; n < spec.frames; ++n) {
        ASSERT_FALSE(a[n].isEmpty()) << "frame " << n;
        EXPECT_TRUE(a[n] == b[n]) << "frame " << n;
    }
    EXPECT_EQ(FixtureVideo::probe(parallel).frames, spec.frames);
    const double seconds = audioSeconds(parallel);
    EXPECT_DOUBLE_EQ(seconds, audioSeconds(serial));
    // One AAC frame of slack at the end.
    EXPECT_NEAR(seconds, spec.frames / 25.0, 1024.0 / 48000 + 1e-6);
}
