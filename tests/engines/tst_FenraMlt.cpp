/*
 * Checks the helpers that turn MLT colours, images and properties into Qt values, then the
 * process-wide MLT set-up, then the generated fixture videos. The helper tests feed small
 * hand-made inputs and compare with fixed results, including null and missing input. The start-up
 * test creates no state of its own: it reads what the test environment left in the process, such
 * as an environment variable and the loaded modules. The fixture tests make a video, probe it and
 * open it again through MLT, because a wrong length or a stray pixel there would mislead the tests
 * that build on these files.
 */
#include "engines/FenraMlt.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <mlt++/Mlt.h>

using fenra::test::FixtureProbe;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

TEST(MltHelpers, ColourText)
{
    struct Case {
        mlt_color color;
        const char* hex;
    };
    // The alpha byte never reaches the text: 255 and 0 both leave six digits. The last case also
    // shows the zero padding, 1 becoming 01, and lower-case digits, 171 becoming ab.
    const Case cases[] = {
        {{255, 0, 0, 255}, "0xff0000"},
        {{0, 0, 0, 255}, "0x000000"},
        {{1, 2, 171, 0}, "0x0102ab"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mltColorToHex(c.color), QLatin1String(c.hex));
    // The alpha comes from the second argument, not from the colour's own 0: 128 / 255 is 0.502,
    // written with two decimals.
    EXPECT_EQ(mltColorWithAlphaToHex({1, 2, 171, 0}, 128), QStringLiteral("0x0102ab@0.50"));
}

TEST(MltHelpers, QImageSharesTheBuffer)
{
    uint8_t buffer[4 * 3 * 2] = {};
    QImage image;
    convert_mlt_to_qimage_rgba(buffer, &image, 4, 2);
    ASSERT_EQ(image.format(), QImage::Format_RGBA8888);
    image.setPixelColor(1, 1, QColor(10, 20, 30, 40));
    // Row 1, column 1 of a picture 4 pixels wide with 4 bytes each: (4 + 1) * 4 = 20, so red is
    // byte 20 and alpha byte 23. This holds only while rows follow each other without padding.
    const int at = (1 * 4 + 1) * 4;
    EXPECT_EQ(buffer[at], 10);
    EXPECT_EQ(buffer[at + 3], 40);
    // constBits() never detaches, so it gives the address the image really uses; equality means no
    // copy was made on the way.
    EXPECT_EQ(image.constBits(), buffer);
}

TEST(MltHelpers, TaskPropertyReaders)
{
    Mlt::Profile profile;
    Mlt::Producer producer(profile, "color", "black");
    ASSERT_TRUE(producer.is_valid());

    // Without the private bag: an empty bag, never null; no range.
    std::unique_ptr<Mlt::Properties> empty(DraftContentObj_getFenras_Properties_root(&producer));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->count(), 0);
    std::unique_ptr<Mlt::Properties> none(DraftContentObj_getFenras_Properties_root(nullptr));
    EXPECT_NE(none, nullptr);
    int in = 0, out = 0;
    // Both variables start at 0, so the -1 shows that the reader writes them even when the bag
    // holds no range.
    DraftContentObj_get_OutRegionInOut(in, out, *empty);
    EXPECT_EQ(in, -1);
    EXPECT_EQ(out, -1);

    // The range sits two levels deep: the producer holds the private bag, the bag holds the range,
    // and the range holds In and Out.
    Mlt::Properties bag;
    Mlt::Properties range;
    range.set("In", 10);
    range.set("Out", 250);
    bag.set("Task::OutRegionInOut", range);
    producer.set("DraftContentObj::private_fenras_Properties", bag);
    std::unique_ptr<Mlt::Properties> root(DraftContentObj_getFenras_Properties_root(&producer));
    DraftContentObj_get_OutRegionInOut(in, out, *root);
    EXPECT_EQ(in, 10);
    EXPECT_EQ(out, 250);
}

TEST(MltHelpers, BackgroundProducerIsFoundByExactIds)
{
    Mlt::Profile profile;
    for (const char* trackId : {"background", "Background"}) {
        Mlt::Tractor tractor(profile);
        Mlt::Playlist background(profile);
        background.set("id", trackId);
        Mlt::Producer color(profile, "color", "black");
        Mlt::Producer meta(profile, "color", "black");
        // The wanted clip comes second on the playlist, so looking at the first entry alone would
        // not find it.
        meta.set("id", "Metadata:BackgroundMetadataId");
        background.append(color, 0, 9);
        background.append(meta, 0, 0);
        tractor.set_track(background, 0);
        std::unique_ptr<Mlt::Producer> found(MultitrackModel_getBackgroundFromXML(&tractor));
        // The QByteArray makes this a comparison of text; two bare char pointers would compare
        // addresses.
        if (QByteArray(trackId) == "background") {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found->get("id"), "Metadata:BackgroundMetadataId");
        } else {
            EXPECT_EQ(found, nullptr);
        }
    }
    EXPECT_EQ(MultitrackModel_getBackgroundFromXML(nullptr), nullptr);
}

TEST(MltStartup, NumbersParseInTheCLocaleAndQtModulesStayOut)
{
    // A property written as text "0.4" must read as 0.4 whatever the user's locale.
    Mlt::Properties p;
    p.set("v", "0.4");
    EXPECT_DOUBLE_EQ(p.get_double("v"), 0.4);
    // MLT reads this list while it loads its modules, so it must be in the environment before the
    // factory starts.
    EXPECT_EQ(qgetenv("MLT_REPOSITORY_DENY"), QByteArray("libmltqt:libmltglaxnimate"));
    Mlt::Profile profile;
    Mlt::Filter qtblend(profile, "qtblend");
    EXPECT_FALSE(qtblend.is_valid()) << "the Qt 5 module must not load into this process";
    // The counterpart to the check above: another plugin service still loads, so the missing
    // qtblend is not just an empty repository.
    Mlt::Transition cairoblend(profile, "frei0r.cairoblend");
    EXPECT_TRUE(cairoblend.is_valid());
}

// The tone lasts as long as the picture, and MLT reads the video frame for frame.
TEST(Fixtures, ToneAsLongAsThePicture)
{
    // The lengths are 1 s, 1.33 s and 4 s. None is a whole number of AAC frames, 1 s being 46.875
    // of them, hence the tolerance below.
    const struct
    {
        int frames;
        int fps;
    } cases[] = {{25, 25}, {40, 30}, {100, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        FixtureVideoSpec spec;
        spec.frames = c.frames;
        spec.fps = c.fps;
        const QString path = FixtureVideo::make(spec);
        const FixtureProbe probe = FixtureVideo::probe(path);
        ASSERT_TRUE(probe.ok);
        EXPECT_EQ(probe.frames, c.frames);
        EXPECT_EQ(probe.audioCodec, QStringLiteral("aac"));
        // To one AAC frame (1024 samples).
        EXPECT_NEAR(probe.audioSeconds, double(c.frames) / c.fps, 1024.0 / 48000);

        Mlt::Profile profile;
        // MLT counts a length in frames of the profile, so the rate must be set before the clip is
        // opened. At 25 fps the 40 frames of the 30 fps clip would count as about 33.
        FixtureVideo::setProfile(profile, spec);
        Mlt::Producer producer(profile, "avformat", path.toUtf8().constData());
        ASSERT_TRUE(producer.is_valid());
        EXPECT_EQ(producer.get_length(), c.frames);
    }
}

TEST(Fixtures, SubtitledVideoAndItsCleanReference)
{
    FixtureVideoSpec spec;
    spec.frames = 25;
    spec.square = true;
    spec.subtitles = {{QStringLiteral("字幕 Subtitle"), 5, 14, 40, 130, 24}};
    const QString subbed = FixtureVideo::make(spec);
    const QString clean = FixtureVideo::clean(spec);
    ASSERT_TRUE(QFileInfo::exists(subbed));
    ASSERT_TRUE(QFileInfo::exists(clean));
    // With one path for both, the comparisons below would set a file against itself and never find
    // ink.
    EXPECT_NE(subbed, clean);

    Mlt::Profile profile;
    Mlt::Producer producer(profile, "avformat", subbed.toUtf8().constData());
    ASSERT_TRUE(producer.is_valid());
    EXPECT_EQ(producer.get_length(), 25);

    // Ink only on the subtitle frames, and where it was drawn.
    const QRect ink = FixtureVideo::differenceBox(FixtureVideo::frame(subbed, 10), FixtureVideo::frame(clean, 10));
    EXPECT_TRUE(QRect(36, 120, 200, 50).contains(ink)) << ink.x() << "," << ink.y() << " " << ink.width() << "x"
                                                       << ink.height();
    // A few stray pixels would also fit the rectangle above; the width shows that a line of text
    // is there.
    EXPECT_GT(ink.width(), 100);
    EXPECT_TRUE(FixtureVideo::differenceBox(FixtureVideo::frame(subbed, 2), FixtureVideo::frame(clean, 2)).isEmpty());
}
