#include "engines/ProducerRgba.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <gtest/gtest.h>
#include <mlt++/Mlt.h>

using fenra::test::FixtureBackground;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

// A clip as a task opens it: the profile from the file, an audio resampler on it.
struct Clip
{
    Mlt::Profile profile;
    std::unique_ptr<Mlt::Producer> producer;
    std::unique_ptr<Mlt::Filter> resample;

    explicit Clip(const QString& video)
    {
        {
            Mlt::Producer probe(profile, "avformat", video.toUtf8().constData());
            profile.from_producer(probe);
        }
        producer = std::make_unique<Mlt::Producer>(profile, "avformat", video.toUtf8().constData());
        resample = std::make_unique<Mlt::Filter>(profile, "swresample");
        producer->attach(*resample);
    }

    void decodeFirst()
    {
        std::unique_ptr<Mlt::Frame> first = frame(0);
        mlt_image_format format = mlt_image_yuv420p;
        int width = 0, height = 0;
        first->get_image(format, width, height);
    }

    std::unique_ptr<Mlt::Frame> frame(int position)
    {
        producer->seek(position);
        return std::unique_ptr<Mlt::Frame>(producer->get_frame());
    }
};

} // namespace

// The clip's yuv420p pictures converted here are, byte for byte, the RGBA
// that the producer makes of them; clips this cannot promise are refused.
TEST(ProducerRgba, GivesTheProducersOwnRgbaOrRefusesTheClip)
{
    struct Case
    {
        int width, height;
        const char* matrix; // the file's tag, empty: untagged
        const char* range;
        int expected;       // the matrix found, 0: refused
    };
    const Case cases[] = {
        {1920, 1080, "", "", 601}, // untagged HD is read as FFmpeg reads it, BT.601
        {640, 360, "", "", 601},
        {640, 360, "bt709", "tv", 709},
        {1280, 720, "smpte170m", "tv", 601},
        {640, 360, "bt709", "pc", 0}, // full range: converted here at limited range only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.matrix << " " << c.range);
        FixtureVideoSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.frames = 6;
        spec.audio = false;
        spec.background = FixtureBackground::Pan;
        spec.subtitles = {{QStringLiteral("字幕 Subtitle"), 0, 5, c.width / 4, c.height * 4 / 5, c.height / 12}};
        if (*c.matrix) {
            spec.colourTags.matrix = QString::fromLatin1(c.matrix);
            spec.colourTags.primaries = spec.colourTags.transfer = QString::fromLatin1(c.matrix);
            spec.colourTags.range = QString::fromLatin1(c.range);
        }
        const QString video = FixtureVideo::make(spec);
        ASSERT_FALSE(video.isEmpty());
        Clip ours(video), theirs(video);
        // The producer learns the picture's colours from its first frame.
        EXPECT_EQ(ProducerRgba::matrixOf(*ours.producer, ours.profile.colorspace()), 0);
        ours.decodeFirst();
        const int matrix = ProducerRgba::matrixOf(*ours.producer, ours.profile.colorspace());
        EXPECT_EQ(matrix, c.expected);
        if (!matrix)
            continue;
        ProducerRgba converter;
        for (int position : {0, 4}) {
            std::unique_ptr<Mlt::Frame> a = ours.frame(position);
            mlt_image_format format = mlt_image_yuv420p;
            int width = 0, height = 0;
            const uint8_t* yuv = a->get_image(format, width, height);
            ASSERT_EQ(format, mlt_image_yuv420p);
            ASSERT_TRUE(ProducerRgba::isOwnPicture(*a, matrix, width, height));
            cv::Mat converted;
            converter.convert(yuv, width, height, matrix, converted);

            std::unique_ptr<Mlt::Frame> b = theirs.frame(position);
            format = mlt_image_rgba;
            uint8_t* rgba = b->get_image(format, width, height);
            ASSERT_EQ(format, mlt_image_rgba);
            const cv::Mat expected(height, width, CV_8UC4, rgba);
            ASSERT_EQ(converted.size(), expected.size());
            EXPECT_EQ(cv::norm(converted, expected, cv::NORM_INF), 0.0) << "position " << position;
        }
    }

    // A filter that may change pictures: the producer's RGBA is not the clip's own.
    FixtureVideoSpec spec;
    spec.frames = 2;
    spec.audio = false;
    Clip filtered(FixtureVideo::make(spec));
    filtered.decodeFirst();
    EXPECT_NE(ProducerRgba::matrixOf(*filtered.producer, filtered.profile.colorspace()), 0);
    Mlt::Filter brightness(filtered.profile, "brightness");
    filtered.producer->attach(brightness);
    EXPECT_EQ(ProducerRgba::matrixOf(*filtered.producer, filtered.profile.colorspace()), 0);
}
