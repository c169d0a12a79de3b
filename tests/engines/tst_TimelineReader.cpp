// Reading frames from a copy of a timeline made from its MLT XML: the frames
// asked for, in order, as the timeline itself renders them; stopping; and a
// copy that lets its removal filters go without deleting the task's AI patches.

#include "engines/PPOCR_onnx_strategy.h"
#include "engines/TextBand.h"
#include "engines/TimelineReader.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>
#include <mlt++/Mlt.h>

using fenra::test::FixtureVideo;
using fenra::test::FixtureColourTags;
using fenra::test::FixtureVideoSpec;
using fenra::test::renderRgba;
using fenra::test::setRegionRect;

namespace {

// A source clip in a playlist on a profile of the clip's own size.
struct Timeline
{
    explicit Timeline(const QString& path)
        : source(profile, "avformat", path.toUtf8().constData())
    {
        profile.from_producer(source);
        clip = std::make_unique<Mlt::Producer>(profile, "avformat", path.toUtf8().constData());
        playlist.append(*clip);
    }
    QString xml()
    {
        Mlt::Consumer consumer(profile, "xml", "string");
        consumer.set("root", "");
        consumer.connect(playlist);
        consumer.start();
        return QString::fromUtf8(consumer.get("string"));
    }

    Mlt::Profile profile;
    Mlt::Producer source;
    std::unique_ptr<Mlt::Producer> clip;
    Mlt::Playlist playlist{profile};
};

FixtureVideoSpec movingVideo()
{
    FixtureVideoSpec spec;
    spec.frames = 40;
    spec.audio = false;
    return spec;
}

// The largest difference of two pictures' bytes, alpha included.
int largestDifference(const QImage& a, const QImage& b)
{
    EXPECT_EQ(a.size(), b.size());
    EXPECT_EQ(a.format(), b.format());
    if (a.size() != b.size() || a.format() != b.format())
        return 255;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int x = 0; x < a.bytesPerLine(); ++x)
            largest = std::max(largest, std::abs(int(p[x]) - int(q[x])));
    }
    return largest;
}

int closedFilters = 0;

// Counts the removal filter objects that are destroyed.
void countClosedFilters(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message.contains(QStringLiteral("清除自定义滤镜")))
        ++closedFilters;
}

} // namespace

TEST(TimelineReader, ReadsTheAskedFramesAsTheTimelineRendersThem)
{
    const QString path = FixtureVideo::make(movingVideo());
    ASSERT_FALSE(path.isEmpty());
    Timeline timeline(path);
    // A removal filter treats every frame read, the first one included.
    Mlt::Filter filter(timeline.profile, "Fenra.fullPixType");
    ASSERT_TRUE(filter.is_valid());
    filter.set("pixtype", 0);
    filter.set("medianBlur_ksize", 7);
    setRegionRect(filter, 0.2, 0.6, 0.6, 0.3);
    timeline.playlist.attach(filter);
    {
        TimelineReader reader(timeline.profile, timeline.xml());
        ASSERT_TRUE(reader.isValid());
        EXPECT_EQ(reader.length(), 40);

        reader.start(3, 7, 5);
        TimelineReader::Picture picture;
        QList<int> positions;
        while (reader.next(picture)) {
            positions << picture.position;
            const QImage expected = renderRgba(timeline.playlist, picture.position, timeline.profile.width(),
                                               timeline.profile.height());
            ASSERT_EQ(picture.image.size(), expected.size());
            EXPECT_EQ(picture.image.convertToFormat(QImage::Format_RGBA8888), expected) << picture.position;
        }
        EXPECT_EQ(positions, (QList<int>{3, 10, 17, 24, 31}));
    }
    timeline.playlist.detach(filter);
    filter.fire_event("closeObj");
}

// The analysis reads the decoder's YUV and converts only its band: the
// detector's picture made so is the one made of the RGBA frame, the same
// places sampled, the colours within rounding, zero outside the frame.
TEST(TimelineReader, YuvBandGivesTheDetectorTheRgbaPicture)
{
    struct Case
    {
        const char* name;
        int width, height;
        FixtureColourTags tags;
    };
    const Case cases[] = {
        {"HD, BT.709", 1280, 720,
         {QStringLiteral("bt709"), QStringLiteral("bt709"), QStringLiteral("bt709"), QStringLiteral("tv")}},
        {"HD, BT.709 full range", 1280, 720,
         {QStringLiteral("bt709"), QStringLiteral("bt709"), QStringLiteral("bt709"), QStringLiteral("pc")}},
        {"small, untagged (BT.601)", 320, 180, {}},
    };
    PPOCR_onnx_strategy front;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureVideoSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.frames = 15;
        spec.audio = false;
        spec.colourTags = c.tags;
        spec.subtitles << fenra::test::FixtureSubtitle{QStringLiteral("字幕 Subtitle"), 0, 14, c.width / 8,
                                                       c.height * 3 / 4, c.height / 10};
        const QString path = FixtureVideo::make(spec);
        ASSERT_FALSE(path.isEmpty());
        Timeline timeline(path);
        // Reaching out of the frame on the left and at the bottom.
        const QRect area(-6, c.height / 2 + 1, c.width + 3, c.height * 2 / 3);
        const TextBand::Sampling sampling
            = TextBand::sampling(area.size(), [&](const QImage& image) { return front.modelImage(image); });
        TimelineReader rgbaReader(timeline.profile, timeline.xml());
        TimelineReader yuvReader(timeline.profile, timeline.xml());
        rgbaReader.start(0, 7, 3);
        yuvReader.start(0, 7, 3, 2, TimelineReader::Format::Yuv420p);
        TimelineReader::Picture rgba, yuv;
        int frames = 0;
        while (rgbaReader.next(rgba) && yuvReader.next(yuv)) {
            ++frames;
            ASSERT_EQ(yuv.position, rgba.position);
            ASSERT_EQ(QSize(yuv.yuv.width, yuv.yuv.height), rgba.image.size());
            const TextBand band(yuv.yuv, area, yuv.colour);
            const QImage expected = rgba.image.copy(area).convertToFormat(QImage::Format_RGBA8888);
            EXPECT_LE(largestDifference(band.rgba(), expected), 1) << yuv.position;
            EXPECT_LE(largestDifference(band.sampledRgba(sampling), front.modelImage(expected)), 1) << yuv.position;
        }
        EXPECT_EQ(frames, 3);
    }
}

TEST(TimelineReader, StopEndsTheReading)
{
    const QString path = FixtureVideo::make(movingVideo());
    ASSERT_FALSE(path.isEmpty());
    Timeline timeline(path);
    TimelineReader reader(timeline.profile, timeline.xml());
    reader.start(0, 1, 40);
    TimelineReader::Picture picture;
    ASSERT_TRUE(reader.next(picture));
    EXPECT_EQ(picture.position, 0);
    reader.stop();
    EXPECT_FALSE(reader.next(picture));
}

TEST(TimelineReader, TextWithoutTimelineGivesNoReader)
{
    Mlt::Profile profile;
    for (const QString& xml : {QString(), QStringLiteral("<mlt><nothing/></mlt>"), QStringLiteral("not xml")}) {
        TimelineReader reader(profile, xml);
        EXPECT_FALSE(reader.isValid()) << xml.toStdString();
        EXPECT_EQ(reader.length(), 0);
        reader.start(0, 1, 5);
        TimelineReader::Picture picture;
        EXPECT_FALSE(reader.next(picture));
    }
}

TEST(TimelineReader, CopyReleasesItsRemovalFiltersButNotTheAiPatches)
{
    const QString path = FixtureVideo::make(movingVideo());
    ASSERT_FALSE(path.isEmpty());
    QTemporaryDir root;
    const QUuid uuid = QUuid::createUuid();
    const QString patches = root.filePath(uuid.toString(QUuid::WithoutBraces));
    ASSERT_TRUE(QDir().mkpath(patches));
    QFile patch(patches + QStringLiteral("/000000.png"));
    ASSERT_TRUE(patch.open(QIODevice::WriteOnly));
    patch.close();

    Timeline timeline(path);
    auto filter = std::make_unique<Mlt::Filter>(timeline.profile, "Fenra.fullPixType");
    ASSERT_TRUE(filter->is_valid());
    filter->set("_vantrel:uuid", (uuid.toString() + QLatin1Char('\n')).toUtf8().constData());
    filter->set("AIpatchingPatchDir", patches.toUtf8().constData());
    timeline.playlist.attach(*filter);
    // MLT leaves "_" properties out of the XML; the copy gets the uuid anyway,
    // so that its filter would own the folder.
    QString xml = timeline.xml();
    const QString dirProperty = QStringLiteral("<property name=\"AIpatchingPatchDir\">");
    ASSERT_TRUE(xml.contains(dirProperty));
    xml.replace(dirProperty, QStringLiteral("<property name=\"_vantrel:uuid\">%1</property>").arg(uuid.toString())
                                 + dirProperty);

    closedFilters = 0;
    const QtMessageHandler previous = qInstallMessageHandler(countClosedFilters);
    {
        TimelineReader reader(timeline.profile, xml);
        reader.start(0, 1, 2);
        TimelineReader::Picture picture;
        EXPECT_TRUE(reader.next(picture));  // the copy's removal filter renders
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(closedFilters, 1);  // the copy's filter object is gone
    EXPECT_TRUE(QFileInfo::exists(patch.fileName()));

    // The same folder goes with the task's own filter when that is closed.
    timeline.playlist.detach(*filter);
    filter->fire_event("closeObj");
    filter.reset();
    EXPECT_FALSE(QFileInfo::exists(patches));
}

namespace {

// Whether MLT's cache of open clips holds the clip's decoder.
bool hasOpenDecoder(Mlt::Producer& clip)
{
    mlt_cache_item item = mlt_service_cache_get(clip.get_service(), "producer_avformat");
    const bool open = item && mlt_cache_item_data(item, nullptr);
    mlt_cache_item_close(item);
    return open;
}

} // namespace

TEST(TimelineReader, ReleasedDecodersCloseAndTheClipsReadAgain)
{
    const QString path = FixtureVideo::make(movingVideo());
    ASSERT_FALSE(path.isEmpty());
    Timeline timeline(path);
    const int width = timeline.profile.width();
    const int height = timeline.profile.height();
    const QImage before = renderRgba(timeline.playlist, 12, width, height);
    ASSERT_FALSE(before.isNull());
    ASSERT_TRUE(hasOpenDecoder(*timeline.clip));
    ASSERT_TRUE(hasOpenDecoder(timeline.source));

    TimelineReader::releaseDecoders(timeline.playlist);
    EXPECT_FALSE(hasOpenDecoder(*timeline.clip));
    EXPECT_TRUE(hasOpenDecoder(timeline.source));  // not on the timeline

    // The clip opens its file again when it is next read.
    EXPECT_EQ(renderRgba(timeline.playlist, 12, width, height), before);
    EXPECT_TRUE(hasOpenDecoder(*timeline.clip));
}
