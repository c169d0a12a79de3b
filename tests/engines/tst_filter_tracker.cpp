/*
 * Runs the "Fenra.tracker" MLT filter over a generated clip of a moving square and compares the
 * track with the square's known place. Most tests share one path: the fixture opens the clip and
 * attaches a filter, render() pulls the frames in order, and the filter's "results" property is
 * parsed into keys that are checked against FixtureVideo::squareAt. The range test drives a
 * playlist through a consumer instead, and the failure test also reads the MLT log. Clip positions
 * and file frames differ by kIn, so each comparison has to use the right one.
 */
#include "engines/filter_tracker.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdarg>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <mlt++/Mlt.h>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

// The moving square, faster (4 px right and 2 px down per frame), on the given texture.
FixtureVideoSpec squareSpec(const QString& texture)
{
    FixtureVideoSpec spec = FixtureVideo::movingSquare(16);
    spec.squareSpec.dx = 4;
    spec.squareSpec.dy = 2;
    spec.squareSpec.texture = texture;
    return spec;
}

const QString kMandelbrot = QStringLiteral("mandelbrot=start_scale=1.5");

// Collects the MLT log lines while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        // The pointer is set before the callback is registered, so the first line logged already
        // finds its collector. There is one static pointer, so only one LogCapture may live at a
        // time.
        current() = this;
        mlt_log_set_callback(&LogCapture::callback);
    }
    ~LogCapture()
    {
        // Reverse order of the constructor: the callback is unregistered before the pointer is
        // cleared.
        mlt_log_set_callback(nullptr);
        current() = nullptr;
    }
    bool contains(const std::string& text) const
    {
        // The lock is needed because MLT may log from other threads while the lines are read. The
        // text must lie within one logged line; a match across two lines is not found.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& line : m_lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    static LogCapture*& current()
    {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void callback(void*, int, const char* format, va_list args)
    {
        // Longer messages are cut to 1023 characters plus the terminator, so a searched text has
        // to come before that point.
        char line[1024];
        vsnprintf(line, sizeof line, format, args);
        if (LogCapture* c = current()) {
            std::lock_guard<std::mutex> lock(c->m_mutex);
            c->m_lines.emplace_back(line);
        }
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

struct Key
{
    int frame;
    mlt_rect rect;
};

// Turns a serialized MLT animation into its keys, in order. Null, empty or unparsable text gives
// an empty list, so a caller can't tell these cases apart.
std::vector<Key> parseResults(const char* text)
{
    std::vector<Key> keys;
    if (!text || !*text)
        return keys;
    Mlt::Properties p;
    p.set("r", text);
    // The value is not used: an animated read makes MLT parse the string, and get_animation has
    // nothing to return until that has happened.
    p.anim_get_rect("r", 0, -1);
    Mlt::Animation animation(p.get_animation("r"));
    if (!animation.is_valid())
        return keys;
    for (int i = 0; i < animation.key_count(); ++i) {
        const int frame = animation.key_get_frame(i);
        keys.push_back({frame, p.anim_get_rect("r", frame, -1)});
    }
    return keys;
}

// Gives each test a fresh clip with a default tracker attached. Tests that need another tracker
// detach this one first, so that a single tracker sees the frames.
class TrackerFilter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        openClip(kMandelbrot);
        filter = std::make_unique<Mlt::Filter>(profile, "Fenra.tracker");
        ASSERT_TRUE(filter->is_valid());
        filter->set("rect", startRect());
        producer->attach(*filter);
    }

    // The clip of the square on the given texture: file frames kIn .. kIn + kFrames - 1.
    void openClip(const QString& texture)
    {
        spec = squareSpec(texture);
        path = FixtureVideo::make(spec);
        ASSERT_FALSE(path.isEmpty());
        // The profile must match the clip before the producer is created with it, so that the
        // rectangles and rendered pixels share the clip's coordinates.
        FixtureVideo::setProfile(profile, spec);
        producer = std::make_unique<Mlt::Producer>(profile, "avformat", path.toUtf8().constData());
        ASSERT_TRUE(producer->is_valid());
        // Both ends are inclusive: 2 to 13 gives 12 frames, and position 0 shows file frame 2.
        producer->set_in_and_out(kIn, kIn + kFrames - 1);
    }

    // The square's true box at a file frame, used as the start rectangle. It reads spec, so it has
    // to be called after openClip.
    mlt_rect startRect(int fileFrame = kIn) const
    {
        const QRect r = FixtureVideo::squareAt(spec, fileFrame);
        return {double(r.x()), double(r.y()), double(r.width()), double(r.height()), 0};
    }

    // Renders positions [from, to] in order; returns the last frame's RGB image.
    QImage render(int from, int to)
    {
        QImage last;
        for (int i = from; i <= to; ++i) {
            producer->seek(i);
            std::unique_ptr<Mlt::Frame> frame(producer->get_frame());
            // Set anew for each frame because get_image writes the actual format and size back
            // into its arguments.
            mlt_image_format format = mlt_image_rgb;
            int w = spec.width, h = spec.height;
            const uint8_t* image = frame->get_image(format, w, h);
            // The QImage only wraps memory owned by the frame, which is released at the end of
            // this iteration, hence the deep copy. If a frame gives no image, the previous one is
            // kept; if none does, the result is null.
            if (image && format == mlt_image_rgb)
                last = QImage(image, w, h, w * 3, QImage::Format_RGB888).copy();
        }
        return last;
    }

    // Not zero, so keys counted from the clip's start instead of the file's would fail the frame
    // checks: 0, 5, 10, 11 against 2, 7, 12, 13.
    static constexpr int kIn = 2;
    static constexpr int kFrames = 12;
    FixtureVideoSpec spec;
    QString path;
    Mlt::Profile profile;
    std::unique_ptr<Mlt::Producer> producer;
    std::unique_ptr<Mlt::Filter> filter;
};

// Keys as (frame, rectangle) in file frames: the clip starts at kIn, and the
// filter stores keys at the producer's own positions.
void expectOnTheSquare(const FixtureVideoSpec& spec, const std::vector<Key>& keys, int tolerance = 3)
{
    // An empty list passes without a check. The square moves 4 px right per frame, so an exact box
    // stored one frame off already misses the default tolerance of 3.
    for (const Key& key : keys) {
        const QRect truth = FixtureVideo::squareAt(spec, key.frame);
        const QPointF centre(key.rect.x + key.rect.w / 2, key.rect.y + key.rect.h / 2);
        EXPECT_NEAR(centre.x(), truth.x() + truth.width() / 2.0, tolerance) << "frame " << key.frame;
        EXPECT_NEAR(centre.y(), truth.y() + truth.height() / 2.0, tolerance) << "frame " << key.frame;
        EXPECT_NEAR(key.rect.w, truth.width(), 5) << "frame " << key.frame;
        EXPECT_NEAR(key.rect.h, truth.height(), 5) << "frame " << key.frame;
    }
}

std::vector<int> framesOf(const std::vector<Key>& keys)
{
    std::vector<int> frames;
    for (const Key& key : keys)
        frames.push_back(key.frame);
    return frames;
}

TEST_F(TrackerFilter, EveryTrackerFollowsTheSquare)
{
    struct Case {
        const char* algo;
        QString texture;
        int tolerance; // pixels, centre of the box to centre of the square
    };
    const Case cases[] = {
        {"KCF", kMandelbrot, 3},
        {"CSRT", kMandelbrot, 3},
        {"MOSSE", kMandelbrot, 3},
        {"MEDIANFLOW", kMandelbrot, 3},
        {"MIL", kMandelbrot, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.algo);
        // The fixture's filter comes off before openClip replaces the producer, and the start
        // rectangle is set afterwards, from the new spec.
        producer->detach(*filter);
        openClip(c.texture);
        Mlt::Filter tracker(profile, "Fenra.tracker");
        tracker.set("algo", c.algo);
        tracker.set("rect", startRect());
        producer->attach(tracker);
        render(0, kFrames - 1);
        const std::vector<Key> keys = parseResults(tracker.get("results"));
        // "steps" 5 over 12 frames: the first, the multiples of 5 and the last.
        EXPECT_EQ(framesOf(keys), (std::vector<int>{kIn, kIn + 5, kIn + 10, kIn + 11}));
        expectOnTheSquare(spec, keys, c.tolerance);
    }
}

// MIL's draws come from process-wide generators; what the process drew before
// must not move its track.
TEST_F(TrackerFilter, MilGivesOneTrackWhateverWasDrawnBefore)
{
    std::string first;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        // Each run starts from another random state: seed 17 and no extra draws, then seed 7936
        // and 13 draws, then seed 15855 and 26 draws. The result strings must still be identical,
        // not merely close.
        std::srand(unsigned(run * 7919 + 17));
        for (int i = 0; i < run * 13; ++i)
            (void)cv::theRNG().next();
        producer->detach(*filter);
        openClip(QStringLiteral("testsrc"));
        Mlt::Filter tracker(profile, "Fenra.tracker");
        tracker.set("algo", "MIL");
        tracker.set("rect", startRect());
        producer->attach(tracker);
        render(0, kFrames - 1);
        const char* results = tracker.get("results");
        ASSERT_TRUE(results && *results);
        if (run == 0)
            first = results;
        else
            EXPECT_EQ(results, first);
        expectOnTheSquare(spec, parseResults(results), 3);
    }
}

TEST_F(TrackerFilter, ResultsArePublishedAtTheLastFrameAndDrawnInPlayback)
{
    filter->set("shape_color", "#00ff00");
    // Stops one frame short, at position 10, to show that nothing can be read from "results" until
    // position 11 has been rendered.
    render(0, kFrames - 2);
    EXPECT_TRUE(parseResults(filter->get("results")).empty()) << "published before the last frame";
    render(kFrames - 1, kFrames - 1);
    const std::vector<Key> keys = parseResults(filter->get("results"));
    ASSERT_EQ(keys.size(), 4u);
    // Each record: position "~=" x y w h and opacity 0.
    const QStringList records = QString::fromUtf8(filter->get("results")).split(QLatin1Char(';'));
    ASSERT_EQ(records.size(), 4);
    EXPECT_TRUE(records[0].startsWith(QStringLiteral("%1~=").arg(kIn))) << records[0].toStdString();
    EXPECT_EQ(records[0].section(QStringLiteral("~="), 1).split(QLatin1Char(' ')).size(), 5);

    // Playback draws the stored box of that frame: its top edge is green, on the
    // square of that file frame.
    const int position = 7;
    const QImage image = render(position, position);
    const QRect truth = FixtureVideo::squareAt(spec, kIn + position);
    int green = 0;
    // Leaves out the corners, where a small tracking error shows first. The loop visits width - 9
    // pixels and at least width - 12 must be pure green, so three may miss.
    for (int x = truth.left() + 4; x < truth.right() - 4; ++x) {
        const QRgb c = image.pixel(x, truth.top());
        if (qGreen(c) == 255 && qRed(c) == 0 && qBlue(c) == 0)
            ++green;
    }
    EXPECT_GE(green, truth.width() - 12);
}

TEST_F(TrackerFilter, StepsThinTheKeys)
{
    struct Case {
        int steps;
        std::vector<int> positions;
    };
    // Position 0 and the last position are keys whatever the step: 10 gives 0, 10 and 11. A step
    // of 0 acts like 1 and keeps each frame.
    const Case cases[] = {
        {5, {0, 5, 10, 11}},
        {10, {0, 10, 11}},
        {1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        filter->set("steps", c.steps);
        filter->set("results", "");
        render(0, kFrames - 1);
        std::vector<int> expected;
        for (int p : c.positions)
            expected.push_back(kIn + p);
        EXPECT_EQ(framesOf(parseResults(filter->get("results"))), expected);
    }
}

TEST_F(TrackerFilter, ResetStartsANewAnalysis)
{
    render(0, kFrames - 1);
    ASSERT_EQ(parseResults(filter->get("results")).size(), 4u);

    filter->set("steps", 1);
    filter->set("_reset", 1);
    // Checked before any rendering: the reset itself must drop the old keys. The next pass then
    // stores 12 keys with the new step instead of 4.
    EXPECT_TRUE(parseResults(filter->get("results")).empty());
    render(0, kFrames - 1);
    const std::vector<Key> keys = parseResults(filter->get("results"));
    EXPECT_EQ(keys.size(), size_t(kFrames));
    expectOnTheSquare(spec, keys);
}

// The motion tracking run's set-up: a playlist over part of a timeline, the
// tracker's in and out points 0 and n, CSRT, rendered by a "null" consumer.
TEST_F(TrackerFilter, TracksARangeRenderedByAConsumer)
{
    const int start = 3;
    const int n = 10;
    Mlt::Producer clip(profile, "avformat", path.toUtf8().constData());
    Mlt::Playlist playlist(profile);
    // The out point is inclusive, so the playlist holds n + 1 = 11 frames, and its position 0
    // shows file frame 3. That is why the start rectangle is taken at that frame.
    playlist.append(clip, start, start + n);
    Mlt::Filter tracker(profile, "Fenra.tracker");
    tracker.set("rect", startRect(start));
    tracker.set("algo", "CSRT");
    tracker.set("shape_color", "#00ff00");
    tracker.set("results", "");
    tracker.set_in_and_out(0, n);
    playlist.attach(tracker);

    Mlt::Consumer consumer(profile, "null");
    // A negative value makes MLT process the frames without dropping any; a tracker needs them all
    // in sequence. With terminate_on_pause the consumer stops at the end of the playlist, which
    // lets run() return.
    consumer.set("real_time", -1);
    consumer.set("terminate_on_pause", 1);
    consumer.connect(playlist);
    consumer.run();
    consumer.stop();

    const std::vector<Key> keys = parseResults(tracker.get("results"));
    // Positions count from the tracker's in point; the last key is at n - 1.
    EXPECT_EQ(framesOf(keys), (std::vector<int>{0, 5, n - 1}));
    // Shifts the playlist positions to file frames before comparing with the square: 0, 5 and 9
    // become 3, 8 and 12.
    std::vector<Key> inFileFrames = keys;
    for (Key& key : inFileFrames)
        key.frame += start;
    expectOnTheSquare(spec, inFileFrames);
}

TEST_F(TrackerFilter, TrackersThatCannotBeBuiltFailCleanly)
{
    QTemporaryDir emptyFolder;
    struct Case {
        const char* algo;
        QString modelsFolder;
        const char* message;
    };
    const Case cases[] = {
        {"DaSIAM", QString(), "DaSIAM models not found, please provide a modelsfolder parameter"},
        {"DaSIAM", emptyFolder.path(), "DaSIAM models not found, please provide a modelsfolder parameter"},
        {"Nano", QString(), "Nano models not found, please provide a modelsfolder parameter"},
        {"GOTURN", QString(), "Tracker initialized FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.algo);
        std::unique_ptr<Mlt::Filter> tracker = std::make_unique<Mlt::Filter>(profile, "Fenra.tracker");
        tracker->set("algo", c.algo);
        if (!c.modelsFolder.isEmpty())
            tracker->set("modelsfolder", c.modelsFolder.toUtf8().constData());
        tracker->set("rect", startRect());
        producer->detach(*filter);
        producer->attach(*tracker);
        // Created after the filter is set up and just before rendering, so the expected messages
        // must come from the rendering itself.
        LogCapture log;
        const QImage last = render(0, kFrames - 1);
        EXPECT_FALSE(last.isNull()) << "frames must still be rendered";
        EXPECT_TRUE(log.contains(c.message));
        EXPECT_TRUE(log.contains("Tracker initialized FAILED"));
        // A failed tracker must leave the property unset, which differs from an empty result.
        EXPECT_EQ(tracker->get("results"), nullptr);
        producer->detach(*tracker);
        // Keeps the detached tracker as the fixture's filter, so the detach at the top of the next
        // round has a live object to work on.
        filter = std::move(tracker);
    }
}

} // namespace
