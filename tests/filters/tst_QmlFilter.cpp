// Rectangles of real filters written and read through QmlFilter.

#include "filters/QmlFilter.h"
#include "support/MltTestEnv.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>
#include <mlt++/Mlt.h>

namespace {
// A filter attached to a black clip of 200 frames. The profile is declared first because the
// producer and the filter are built from it, and so it is also destroyed after them.
struct Attached
{
    explicit Attached(int width = 1920, int height = 1080)
        : profile("atsc_1080p_25")
    {
        // The size replaces the preset's before the producer is made; passing 0, 0 gives a profile
        // without a usable size.
        profile.set_width(width);
        profile.set_height(height);
        producer = std::make_unique<Mlt::Producer>(profile, "color:black");
        producer->set("length", 200);
        // Both ends are inclusive, so 0 to 199 is 200 frames.
        producer->set_in_and_out(0, 199);
        filter = std::make_unique<Mlt::Filter>(profile, "Fenra.tracker");
        producer->attach(*filter);
    }
    Mlt::Profile profile;
    std::unique_ptr<Mlt::Producer> producer;
    std::unique_ptr<Mlt::Filter> filter;
};
} // namespace

TEST(QmlFilter, PercentRectanglesReadInPixelsOfTheProfile)
{
    Attached a;
    QmlFilter access(*a.filter);
    a.filter->set("rect", "10% 20% 50% 50%");
    // Percentages are taken of 1920x1080: 10% of the width is 192, 20% of the height 216, and the
    // halves are 960 and 540.
    EXPECT_EQ(access.getRect("rect", -1), QRectF(192, 216, 960, 540));
    EXPECT_EQ(access.getRect("rect", 5), QRectF(192, 216, 960, 540));
    a.filter->set("rect", "10 20 30 40");
    EXPECT_EQ(access.getRect("rect", -1), QRectF(10, 20, 30, 40));
    EXPECT_EQ(access.getRect("missing", -1), QRectF());
}

TEST(QmlFilter, PercentWithoutAProfileSizeIsNotRead)
{
    Attached a(0, 0);
    QmlFilter access(*a.filter);
    a.filter->set("rect", "10% 20% 50% 50%");
    // Starts as true so that the test can see the failed read clear it.
    bool ok = true;
    EXPECT_EQ(access.getRect("rect", -1, &ok), QRectF());
    EXPECT_FALSE(ok);
}

TEST(QmlFilter, WritesOnceAndKeepsKeyframeTypes)
{
    Attached a;
    QmlFilter access(*a.filter);
    QSignalSpy changed(&access, &QmlFilter::changed);
    EXPECT_EQ(access.duration(), 200);
    access.set("rect", QRectF(1, 2, 3, 4), 20);
    // Writing the same rectangle at the same frame again emits no second signal.
    access.set("rect", QRectF(1, 2, 3, 4), 20);
    EXPECT_EQ(changed.count(), 1);
    // In MLT's animation text ~= marks a smooth keyframe and |= a discrete one. Frame 50 lies
    // between smooth keyframes, and frame 150 already holds a discrete one.
    a.filter->set("rect", "0~=0 0 10 10 1;100~=100 100 10 10 1;150|=50 50 10 10 1");
    access.set("rect", QRectF(5, 5, 10, 10), 50);                               // smooth continues
    access.set("rect", QRectF(6, 6, 10, 10), 60, mlt_keyframe_linear);         // caller's type
    access.set("rect", QRectF(7, 7, 10, 10), 150, mlt_keyframe_smooth);        // discrete stays
    // MLT parses the text into an animation when a value is read at a position; get_animation()
    // needs that to have happened first.
    a.filter->anim_get_rect("rect", 0, 200);
    Mlt::Animation animation(a.filter->get_animation("rect"));
    ASSERT_TRUE(animation.is_valid());
    EXPECT_EQ(animation.keyframe_type(50), mlt_keyframe_smooth);
    EXPECT_EQ(animation.keyframe_type(60), mlt_keyframe_linear);
    EXPECT_EQ(animation.keyframe_type(150), mlt_keyframe_discrete);
    // A plain write replaces all keyframes.
    access.set("rect", QRectF(9, 9, 9, 9), -1);
    EXPECT_FALSE(a.filter->is_anim("rect"));
    EXPECT_EQ(access.getRect("rect", -1), QRectF(9, 9, 9, 9));
}

TEST(QmlFilter, DurationFromTheFilterOrTheProducersRange)
{
    Attached a;
    a.producer->set("_vantrel:filter_in", 100);
    a.producer->set("_vantrel:filter_out", 199);
    QmlFilter access(*a.filter);
    // The producer's range counts both ends, 199 - 100 + 1 = 100. Once the filter has its own
    // range, 10 to 19, that wins and gives 10.
    EXPECT_EQ(access.duration(), 100);
    a.filter->set_in_and_out(10, 19);
    EXPECT_EQ(access.duration(), 10);
    Mlt::Service invalid;
    // An invalid service still reports one frame, not zero.
    EXPECT_EQ(QmlFilter(invalid).duration(), 1);
}
