/*
 * Runs the motion tracker over a generated video of a moving square and compares the keys it
 * writes with the square's known place on each frame. The fixture imports the video as a task. The
 * region tests then add a filter to the clip track, give it a start rectangle, set the playhead
 * and call runMotionTrackers with a stop callback and a progress callback. Region keys count from
 * the filter's in point while the square is looked up by timeline frame, so the tests convert
 * between the two.
 */
#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "document/TaskFixture.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mlt++/Mlt.h>
#include <vector>

using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

// Returns the key frames in the animation's own order, or an empty vector if the property has no
// valid animation.
std::vector<int> keysOf(Mlt::Filter& filter, const char* name)
{
    std::vector<int> keys;
    // MLT parses the property's text into an animation on an anim_get call. Without this read,
    // get_animation would have nothing to return for a property set as text.
    filter.anim_get_double(name, 0);
    Mlt::Animation animation(filter.get_animation(name));
    for (int i = 0; animation.is_valid() && i < animation.key_count(); ++i)
        keys.push_back(animation.key_get_frame(i));
    return keys;
}

class MotionTracking : public ::testing::Test
{
protected:
    void SetUp() override
    {
        spec = FixtureVideo::movingSquare(40);
        const QString path = FixtureVideo::make(spec);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use task
        // and its model without checking them.
        ASSERT_FALSE(path.isEmpty());
        task = fenra::test::importTask(path);
        ASSERT_TRUE(task->model && task->model->tractor());
        // fx, fy and setSize divide by the spec's size, so their fractions hold only if the task's
        // profile has the same dimensions.
        ASSERT_EQ(task->profile.width(), spec.width);
        ASSERT_EQ(task->profile.height(), spec.height);
    }

    // A removal filter on the clip track over timeline frames in .. out.
    std::unique_ptr<Mlt::Filter> addRegion(int in, int out)
    {
        auto region = std::make_unique<Mlt::Filter>(task->profile, "Fenra.fullPixType");
        EXPECT_GE(task->model->playlistAddFilter(task->model->rowCount() - 1, *region), 0);
        task->model->setFilterIn_Out(region.get(), in, out);
        return region;
    }

    // The square's top left on frame n, as fractions of the frame.
    double fx(int n) const { return double(FixtureVideo::squareAt(spec, n).x()) / spec.width; }
    double fy(int n) const { return double(FixtureVideo::squareAt(spec, n).y()) / spec.height; }
    void setSize(Mlt::Filter& region)
    {
        // Each side is divided by its own frame dimension, so av.w and av.h differ on a frame that
        // is not square.
        region.set("av.w", double(spec.squareSpec.size) / spec.width);
        region.set("av.h", double(spec.squareSpec.size) / spec.height);
    }

    // Tracking starts at the tractor's position, so this has to come before runMotionTrackers.
    void setPlayhead(int frame) { task->model->tractor()->seek(frame); }

    // Expects the region's rectangle on the square at relative positions first .. last.
    void expectOnTheSquare(Mlt::Filter& region, int in, int first, int last)
    {
        for (int q = first; q <= last; ++q) {
            const QRect truth = FixtureVideo::squareAt(spec, in + q);
            // The fractions are turned back into pixels, so the tolerance is 3 pixels on both axes
            // whatever the frame size.
            EXPECT_NEAR(region.anim_get_double("av.x", q) * spec.width, truth.x(), 3) << "position " << q;
            EXPECT_NEAR(region.anim_get_double("av.y", q) * spec.height, truth.y(), 3) << "position " << q;
        }
    }

    FixtureVideoSpec spec;
    std::unique_ptr<DraftContentObj> task;
};

// Timeline frames 15 to 35 are relative positions 10 to 30 here, as the region starts at frame 5.
TEST_F(MotionTracking, KeysFollowTheSquareOverTheTrackedRangeOnly)
{
    const int in = 5, out = 35, playhead = 15;
    std::unique_ptr<Mlt::Filter> region = addRegion(in, out);
    // Keys before the playhead stay; those after it are the old track.
    const int first = playhead - in;
    // The key at the playhead puts the rectangle on the square, which is where tracking starts.
    // The keys at 22 and 27 lie in the tracked range and must be gone afterwards.
    region->set("av.x", QStringLiteral("3=0.05;%1=%2;22=0.9;27=0.8").arg(first).arg(fx(playhead)).toUtf8().constData());
    region->set("av.y", QStringLiteral("3=0.06;%1=%2;22=0.9;27=0.8").arg(first).arg(fy(playhead)).toUtf8().constData());
    setSize(*region);
    const std::string width = region->get("av.w");
    setPlayhead(playhead);
    // An editor that shows the task receives the tracked frames. The task has
    // no preview of its own, so only the run shows frames and moves currentFrame.
    ASSERT_FALSE(task->hasPreview());
    task->previewEnabled = true;
    // The direct connection runs the lambda in whichever thread emits the signal, so the counter
    // is atomic.
    std::atomic<int> shown{0};
    QObject::connect(
        task.get(), &DraftContentObj::onShowFrame, task.get(),
        [&](void* frame) {
            // The signal passes the frame as a bare pointer and the receiver owns it; without the
            // delete each shown frame would leak.
            delete static_cast<Mlt::Frame*>(frame);
            ++shown;
        },
        Qt::DirectConnection);

    std::vector<int> positions;
    int frames = -1;
    task->runMotionTrackers(
        region.get(), [] { return false; },
        [&](int position, int n) {
            positions.push_back(position);
            frames = n;
        });

    // 35 - 15 = 20, so progress runs from 0 to 20 inclusive and at least 21 frames are shown.
    const int n = out - playhead;
    EXPECT_EQ(frames, n);
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.front(), 0);
    EXPECT_EQ(positions.back(), n);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_GE(shown, n + 1);

    // The tracker keeps every 5th frame and the last one it analyses (n - 1).
    const std::vector<int> expected{3, first, first + 5, first + 10, first + 15, first + n - 1};
    // With first = 10 and n = 20 the keys are 3, 10, 15, 20, 25 and 29.
    EXPECT_EQ(keysOf(*region, "av.x"), expected);
    EXPECT_EQ(keysOf(*region, "av.y"), expected);
    EXPECT_DOUBLE_EQ(region->anim_get_double("av.x", 3), 0.05);
    EXPECT_DOUBLE_EQ(region->anim_get_double("av.y", 3), 0.06);
    expectOnTheSquare(*region, in, first, first + n - 1);
    EXPECT_EQ(region->get("av.w"), width);
    EXPECT_EQ(region->get_int("disable"), 0);
    EXPECT_EQ(task->currentFrame, playhead);
    // The run renders a copy: the preview's timeline stays where it was.
    EXPECT_EQ(task->model->tractor()->position(), playhead);
}

// The stop callback reads the position that the progress callback stored last, so it asks for a
// stop once progress reaches stopAt. The keys are compared as text with copies taken before the
// run.
TEST_F(MotionTracking, AStoppedRunKeepsTheOldKeys)
{
    const int in = 0, out = 20;
    // Early, and at the last frame, when the tracker, rendering ahead, may be done.
    for (const int stopAt : {3, out - 1}) {
        SCOPED_TRACE(stopAt);
        std::unique_ptr<Mlt::Filter> region = addRegion(in, out);
        region->set("av.x", QStringLiteral("0=%1;10=0.5;20=0.6").arg(fx(0)).toUtf8().constData());
        region->set("av.y", QStringLiteral("0=%1;10=0.5;20=0.6").arg(fy(0)).toUtf8().constData());
        setSize(*region);
        const std::string x = region->get("av.x");
        const std::string y = region->get("av.y");
        setPlayhead(in);

        int last = -1;
        task->runMotionTrackers(
            region.get(), [&] { return last >= stopAt; }, [&](int position, int) { last = position; });

        // Progress may go past stopAt before the stop callback is asked again, hence no exact
        // match.
        EXPECT_GE(last, stopAt);
        EXPECT_EQ(region->get("av.x"), x);
        EXPECT_EQ(region->get("av.y"), y);
        EXPECT_EQ(region->get_int("disable"), 0);
        // release() gives up the wrapper so that the unique_ptr does not delete it. The next pass
        // starts without this region on the track.
        task->model->removeFilterClip(region.release());
    }
}

TEST_F(MotionTracking, TheRegionIsDisabledDuringTheRunOnly)
{
    for (const int before : {0, 1}) {
        SCOPED_TRACE(before);
        // Playhead 12 is relative position 2 and n = 16 - 12 = 4, so the last analysed position is
        // 2 + 4 - 1 = 5. The next 5th frame would be 7, past the end, which leaves keys 0, 2 and
        // 5.
        const int in = 10, out = 16;
        std::unique_ptr<Mlt::Filter> region = addRegion(in, out);
        // A fixed rectangle: its position becomes animated, its size stays.
        region->set("av.x", fx(12));
        region->set("av.y", fy(12));
        setSize(*region);
        region->set("disable", before);
        // The run's copy of the region is let go without the task's AI patches.
        QTemporaryDir project;
        const QString patches = project.filePath(task->model->ensureHasUuid(*region).toString(QUuid::WithoutBraces));
        ASSERT_TRUE(QDir().mkpath(patches));
        region->set("AIpatchingPatchDir", patches.toUtf8().constData());
        setPlayhead(12);

        std::vector<int> disabled;
        task->runMotionTrackers(
            region.get(), [] { return false; }, [&](int, int) { disabled.push_back(region->get_int("disable")); });

        ASSERT_FALSE(disabled.empty());
        // Progress calls arrive during the run, so a vector of ones means that the region was
        // disabled at each of them.
        EXPECT_EQ(disabled, std::vector<int>(disabled.size(), 1));
        EXPECT_EQ(region->get_int("disable"), before);
        // The fixed value becomes the first key.
        EXPECT_EQ(keysOf(*region, "av.x"), (std::vector<int>{0, 2, 5}));
        EXPECT_DOUBLE_EQ(region->anim_get_double("av.x", 0), fx(12));
        expectOnTheSquare(*region, in, 2, 5);
        EXPECT_DOUBLE_EQ(region->get_double("av.w"), double(spec.squareSpec.size) / spec.width);
        EXPECT_TRUE(QDir(patches).exists());
        task->model->removeFilterClip(region.release());
    }
}

TEST_F(MotionTracking, ATrackerOnAClipFillsItsOwnResults)
{
    Mlt::Playlist track = fenra::test::clipTrack(*task);
    const int cin = 4;
    std::unique_ptr<Mlt::ClipInfo> info(track.clip_info(0));
    ASSERT_TRUE(info && info->cut);
    // The clip starts at file frame 4.
    task->model->trimClipIn(task->model->rowCount() - 1, 0, cin, false, false);
    // The clip is fetched again as the last entry, so it is found whether or not the trim leaves a
    // gap before it.
    info.reset(track.clip_info(track.count() - 1));
    ASSERT_EQ(info->frame_in, cin);
    Mlt::Producer cut(info->cut);
    Mlt::Filter tracker(task->profile, "Fenra.tracker");
    const QRect start = FixtureVideo::squareAt(spec, cin);
    // Unlike the region's av.* values, this rectangle is in pixels.
    tracker.set("rect", mlt_rect{double(start.x()), double(start.y()), double(start.width()), double(start.height()), 0});
    const QUuid uuid = task->model->ensureHasUuid(cut);
    tracker.set("_fenraFilter::rootClip", uuid.toString().toUtf8().constData());
    cut.attach(tracker);

    int last = -1;
    task->runMotionTrackers(&tracker, [] { return false; }, [&](int position, int) { last = position; });

    EXPECT_EQ(last, info->frame_out - cin);
    // The results are an animation in text form. They are parsed in a separate Properties object,
    // and anim_get_rect has to run before get_animation.
    Mlt::Properties parsed;
    parsed.set("r", tracker.get("results"));
    parsed.anim_get_rect("r", 0, -1);
    Mlt::Animation results(parsed.get_animation("r"));
    ASSERT_TRUE(results.is_valid());
    EXPECT_GE(results.key_count(), 6);
    for (int i = 0; i < results.key_count(); ++i) {
        // The tracker counts the keys of a cut from its source's positions,
        // to which it adds the cut's in point.
        const int frame = results.key_get_frame(i);
        const mlt_rect r = parsed.anim_get_rect("r", frame, -1);
        // Source frame 4 has key 4 + 4 = 8, so the in point is taken off again to find the square.
        const QRect truth = FixtureVideo::squareAt(spec, frame - cin);
        EXPECT_NEAR(r.x, truth.x(), 3) << "frame " << frame;
        EXPECT_NEAR(r.y, truth.y(), 3) << "frame " << frame;
    }
}

TEST_F(MotionTracking, FiltersThatCannotBeTrackedAreLeftAlone)
{
    // With a null filter the call must return before it uses either of the empty callbacks.
    task->runMotionTrackers(nullptr, {}, {});
    Mlt::Filter other(task->profile, "brightness");
    ASSERT_TRUE(other.is_valid());
    // An unchanged property count shows that the run added nothing to the filter.
    const int count = other.count();
    int frames = 0;
    task->runMotionTrackers(&other, [] { return false; }, [&](int, int) { ++frames; });
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(other.count(), count);
}

} // namespace
