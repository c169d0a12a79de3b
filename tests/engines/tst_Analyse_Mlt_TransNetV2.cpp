#include "engines/Analyse_Mlt_TransNetV2.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <mlt++/Mlt.h>
#include <memory>
#include <vector>

using fenra::test::FixtureBackground;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;
using Shots = std::vector<std::pair<int, int>>;

namespace {

// Three shots (cuts at 17 and 38) and, inside the still second shot, a
// brightness ramp that is not a cut.
FixtureVideoSpec shotsSpec()
{
    FixtureVideoSpec spec;
    spec.frames = 60;
    spec.background = FixtureBackground::Shots;
    spec.cuts = {17, 38};
    spec.brightnessRamp = {20, 32, 0.3};
    spec.audio = false;
    return spec;
}

class ShotDetector : public ::testing::Test
{
protected:
    void SetUp() override
    {
        spec = shotsSpec();
        path = FixtureVideo::make(spec);
        ASSERT_FALSE(path.isEmpty());
        FixtureVideo::setProfile(profile, spec, QSize(48, 27));
    }
    std::unique_ptr<Mlt::Producer> open()
    {
        auto producer = std::make_unique<Mlt::Producer>(profile, "avformat", path.toUtf8().constData());
        EXPECT_TRUE(producer->is_valid());
        return producer;
    }

    FixtureVideoSpec spec;
    QString path;
    Mlt::Profile profile;
};

// Progress values as reported, and how many.
struct ProgressLog
{
    std::vector<float> values;
    std::function<void(float)> callback()
    {
        return [this](float p) { values.push_back(p); };
    }
    bool rises() const { return std::is_sorted(values.begin(), values.end()); }
};

TEST_F(ShotDetector, FindsTheCutsOfAClip)
{
    Analyse_Mlt_TransNetV2 detector;
    ASSERT_TRUE(detector.isReady()) << detector.errorText();
    ProgressLog progress;
    detector.setProgressCallback(progress.callback());
    auto producer = open();
    EXPECT_EQ(detector.processVideo(profile, *producer, 0.5f), (Shots{{0, 16}, {17, 37}, {38, 59}}));
    EXPECT_TRUE(progress.rises());
    ASSERT_FALSE(progress.values.empty());
    EXPECT_FLOAT_EQ(progress.values.back(), 1.0f);
    // Reading fills the first half, one report per frame; detection the second.
    ASSERT_GT(progress.values.size(), size_t(spec.frames));
    EXPECT_FLOAT_EQ(progress.values[spec.frames - 1], 0.5f);
    EXPECT_GT(progress.values[spec.frames], 0.5f);

    // A higher threshold asks for stronger cuts: none here is strong enough.
    auto again = open();
    EXPECT_EQ(detector.processVideo(profile, *again, 5.0f), (Shots{{0, 59}}));
}

TEST_F(ShotDetector, CountsFromTheInPoint)
{
    Analyse_Mlt_TransNetV2 detector;
    struct Case {
        int in, out;
        Shots shots;
    };
    const Case cases[] = {
        {10, 45, {{0, 6}, {7, 27}, {28, 35}}},
        {30, 30, {{0, 0}}}, // a single frame
    };
    ProgressLog progress;
    detector.setProgressCallback(progress.callback());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        progress.values.clear();
        auto producer = open();
        producer->set_in_and_out(c.in, c.out);
        EXPECT_EQ(detector.processVideo(profile, *producer, 0.5f), c.shots);
        EXPECT_TRUE(progress.rises());
        EXPECT_FLOAT_EQ(progress.values.back(), 1.0f);
    }

    // An empty range (an empty playlist's out point lies before its in point):
    // nothing is read and there is no shot.
    Mlt::Playlist empty(profile);
    EXPECT_LT(empty.get_out(), empty.get_in());
    EXPECT_TRUE(detector.processVideo(profile, empty, 0.5f).empty());
}

TEST_F(ShotDetector, AStopEndsTheRunEarly)
{
    Analyse_Mlt_TransNetV2 detector;
    int asked = 0;
    detector.setStopCallback([&asked] { return ++asked > 10; });
    ProgressLog progress;
    detector.setProgressCallback(progress.callback());
    auto producer = open();
    EXPECT_TRUE(detector.processVideo(profile, *producer, 0.5f).empty());
    // Ten frames read, then the reader and the detector each saw the request once.
    EXPECT_EQ(progress.values.size(), 10u);
    EXPECT_LT(progress.values.back(), 0.1f);
    EXPECT_EQ(asked, 12);
}

TEST_F(ShotDetector, WithoutItsParametersTheDetectorIsNotReady)
{
    Analyse_Mlt_TransNetV2 detector((QCoreApplication::applicationDirPath() + QStringLiteral("/models/none.onnx"))
                                        .toStdString());
    EXPECT_FALSE(detector.isReady());
    EXPECT_NE(detector.errorText().find("none.onnx"), std::string::npos) << detector.errorText();
    ProgressLog progress;
    detector.setProgressCallback(progress.callback());
    auto producer = open();
    EXPECT_TRUE(detector.processVideo(profile, *producer, 0.5f).empty());
    // The frames are still read.
    EXPECT_EQ(progress.values.size(), size_t(spec.frames));
    EXPECT_FLOAT_EQ(progress.values.back(), 0.5f);
}

} // namespace
