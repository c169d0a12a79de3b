// The shot-boundary library on frames drawn here: parameters, cuts, the
// minimum shot length, the threshold, stops and bad input.

#include "platform/TransNetV2_onnx_strategy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Frame = std::vector<unsigned char>;
using Shots = std::vector<std::pair<int, int>>;

// At three bytes a pixel, a full frame is 48 * 27 * 3 = 3888 bytes.
constexpr int kWidth = 48;
constexpr int kHeight = 27;

// A wavy picture in one of four colours, shifted right by `motion` pixels
// and brightened by `lift` levels.
Frame picture(int look, int motion, int lift = 0)
{
    static const int colours[4][3] = {{200, 40, 40}, {30, 160, 60}, {40, 60, 200}, {220, 200, 40}};
    Frame f(size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The sine lies in -1..1, so the wave runs from 0.2 to 1.0 and a channel of 200 from
            // 40 to 200. Subtracting `motion` from x moves the pattern right.
            const double wave = 0.6 + 0.4 * std::sin((x - motion) * 0.3 + y * 0.2 + look);
            for (int c = 0; c < 3; ++c)
                f[(size_t(y) * kWidth + x) * 3 + c] =
                    (unsigned char)std::clamp(int(colours[look][c] * wave) + lift, 0, 255);
        }
    return f;
}

// Shots of the given lengths, each a different look panning 1 px a frame.
std::vector<Frame> shotsOf(std::initializer_list<int> lengths)
{
    std::vector<Frame> frames;
    int look = 0;
    for (int length : lengths) {
        for (int i = 0; i < length; ++i)
            frames.push_back(picture(look, i));
        // Neighbouring shots get different looks; a fifth shot would repeat the first one's.
        look = (look + 1) % 4;
    }
    return frames;
}

std::string shippedParameters()
{
    return FENRA_SOURCE_DIR "/platform/models/SBDetection/SBDetection.onnx";
}

// Owns one detector handle. When creation fails the handle is null and `error` holds the reason.
struct Detector
{
    void* handle = nullptr;
    std::string error;
    explicit Detector(std::string path = shippedParameters())
    {
        bool flag = true;
        handle = createTransNetV2_onnx_strategy(&path, &flag, &error, 0);
    }
    // The refused-file test arrives here with a null handle, so the delete call has to accept one.
    ~Detector() { delete_TransNetV2_onnx_strategy(handle); }
    int run(const std::vector<Frame>& frames, Shots* shots, float threshold = 0.5f)
    {
        return run_TransNetV2_onnx_strategy(handle, &frames, threshold, shots);
    }
};

TEST(ShotBoundaries, ShippedParametersLoad)
{
    Detector d;
    ASSERT_NE(d.handle, nullptr) << d.error;
    // Reads the first pointer-sized field behind the handle, so the handle must point at an object
    // that begins with a pointer.
    EXPECT_NE(*static_cast<void**>(d.handle), nullptr);
    EXPECT_TRUE(d.error.empty());
}

TEST(ShotBoundaries, BadParameterFilesAreRefused)
{
    QFile shipped(QString::fromStdString(shippedParameters()));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    const QByteArray good = shipped.readAll();
    struct Case {
        QByteArray text; // null: no file
        const char* message;
    };
    // QByteArray::replace edits in place, hence a fresh copy of the good text for each case. The
    // searched texts must match the shipped file exactly: if its "window 8" became "window 9",
    // nothing would be replaced and the detector would load.
    const Case cases[] = {
        {QByteArray(), "cannot open"},
        {QByteArray("window 8\n"), "not a shot detector parameters file"},
        {QByteArray(good).replace("window 8", ""), "window is missing"},
        {QByteArray(good).replace("window 8", "window eight"), "window has a bad value"},
        {QByteArray(good).replace("floor 0.08", "floor 0"), "floor has a bad value"},
        {QByteArray(good).replace("spread 4", "spread 4\nspreed 3"), "unknown key spreed"},
        {QByteArray(good).replace("histogram_weight 1", "histogram_weight 0").replace("pixel_weight 1", "pixel_weight 0"),
         "both 0"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const QString path = dir.filePath(QStringLiteral("p.txt"));
        // The cases share one path, so a null case placed after another would otherwise find the
        // earlier file.
        QFile::remove(path);
        if (!c.text.isNull()) {
            // Closed at the end of this block, which puts the buffered text on disk before the
            // detector reads it.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.text);
        }
        Detector d(path.toStdString());
        EXPECT_EQ(d.handle, nullptr);
        EXPECT_NE(d.error.find(c.message), std::string::npos) << d.error;
    }
}

TEST(ShotBoundaries, CutsBetweenShotsButNotInsideThem)
{
    Detector d;
    // A brightness ramp inside the second shot (+4 levels a frame) is no cut.
    std::vector<Frame> frames = shotsOf({12, 15, 9});
    // Same look and motion as before, with a lift from 0 to 56. The brightest channel reaches 160
    // + 56 = 216, so the clamp at 255 does not flatten the ramp.
    for (int i = 0; i < 15; ++i)
        frames[12 + i] = picture(1, i, 4 * i);
    Shots shots;
    EXPECT_EQ(d.run(frames, &shots), 0);
    // Both ends of a shot are inclusive: 12 frames give 0..11, the next 15 give 12..26 and the
    // last 9 give 27..35.
    EXPECT_EQ(shots, (Shots{{0, 11}, {12, 26}, {27, 35}}));

    // Raising the threshold tenfold leaves one shot; lowering it keeps the cuts.
    EXPECT_EQ(d.run(frames, &shots, 5.0f), 0);
    EXPECT_EQ(shots, (Shots{{0, 35}}));
    EXPECT_EQ(d.run(frames, &shots, 0.3f), 0);
    EXPECT_EQ(shots.size(), 3u);
}

TEST(ShotBoundaries, ShotsAreNeverShorterThanTheMinimum)
{
    Detector d;
    // A two-frame shot: of its two cuts only the stronger one stays.
    std::vector<Frame> frames = shotsOf({10, 2, 10});
    Shots shots;
    EXPECT_EQ(d.run(frames, &shots), 0);
    ASSERT_EQ(shots.size(), 2u);
    // The cuts lie after frames 9 and 11. Which one is stronger depends on the pictures, so either
    // may end the first shot.
    EXPECT_TRUE(shots[0].second == 9 || shots[0].second == 11) << shots[0].second;
    EXPECT_EQ(shots[1].second, 21);
    // A cut two frames before the end is dropped the same way.
    frames = shotsOf({10, 2});
    EXPECT_EQ(d.run(frames, &shots), 0);
    EXPECT_EQ(shots, (Shots{{0, 11}}));
}

TEST(ShotBoundaries, EmptyAndSingleFrameLists)
{
    Detector d;
    // Filled beforehand, so that an empty result proves the run cleared it.
    Shots shots{{5, 6}};
    EXPECT_EQ(d.run({}, &shots), 0);
    EXPECT_TRUE(shots.empty());
    EXPECT_EQ(d.run({picture(0, 0)}, &shots), 0);
    EXPECT_EQ(shots, (Shots{{0, 0}}));
}

TEST(ShotBoundaries, StopAndProgress)
{
    Detector d;
    struct Calls {
        int stopAfter = 1000;
        int asked = 0;
        std::vector<float> progress;
    } calls;
    // Lambdas without captures convert to plain function pointers; their state travels through the
    // user pointer, so `calls` has to outlive the runs.
    TransNetV2_onnx_strategy_set_stop_callback(
        d.handle, [](void* user) { auto* c = static_cast<Calls*>(user); return ++c->asked > c->stopAfter; }, &calls);
    TransNetV2_onnx_strategy_set_progress_callback(
        d.handle, [](float p, void* user) { static_cast<Calls*>(user)->progress.push_back(p); }, &calls);

    const std::vector<Frame> frames = shotsOf({10, 10});
    Shots shots;
    EXPECT_EQ(d.run(frames, &shots), 0);
    EXPECT_EQ(shots.size(), 2u);
    EXPECT_TRUE(std::is_sorted(calls.progress.begin(), calls.progress.end()));
    EXPECT_FLOAT_EQ(calls.progress.back(), 1.0f);

    // Reset in place, because the callbacks still hold this address.
    calls = Calls{};
    calls.stopAfter = 5;
    EXPECT_EQ(d.run(frames, &shots), -2);
    EXPECT_TRUE(shots.empty());
    // Five questions are answered with no and each is followed by one progress report; the sixth
    // answer, 6 > 5, stops the run before another report.
    EXPECT_EQ(calls.progress.size(), 5u);
}

TEST(ShotBoundaries, BadInputIsRefused)
{
    Detector d;
    std::vector<Frame> frames = shotsOf({4});
    frames[2].resize(100);
    Shots shots{{1, 2}};
    // Capturing has to begin before the run, since the message goes to stderr and not to `error`.
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.run(frames, &shots), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("frame 2 holds 100 bytes"), std::string::npos);
    EXPECT_TRUE(shots.empty());

    // Whole frames again, so that only the argument under test can cause the -1.
    frames = shotsOf({4});
    EXPECT_EQ(d.run(frames, &shots, 0.0f), -1);
    // NaN compares false with every number, so a plain `threshold <= 0` test would let it through.
    EXPECT_EQ(d.run(frames, &shots, std::nanf("")), -1);
    EXPECT_EQ(run_TransNetV2_onnx_strategy(nullptr, &frames, 0.5f, &shots), -1);
    EXPECT_EQ(run_TransNetV2_onnx_strategy(d.handle, nullptr, 0.5f, &shots), -1);
    EXPECT_EQ(run_TransNetV2_onnx_strategy(d.handle, &frames, 0.5f, nullptr), -1);
}

} // namespace
