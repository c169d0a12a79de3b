// Keyframe text, seeks, deletes and keyframe types, decided without a window.

#include "filters/KeyframeEdits.h"
#include "filters/KeyframeText.h"
#include "filters/QmlFilter.h"
#include "support/MltTestEnv.h"

#include <gtest/gtest.h>
#include <mlt++/Mlt.h>
#include <optional>
#include <vector>

namespace {
// MLT parses keyframe text at the first animated read and has no animation to hand out before
// that, hence the read whose result is dropped. The animation belongs to the property, so the set
// has to outlive the returned wrapper.
Mlt::Animation parsed(Mlt::Properties& set, const char* name, const char* text)
{
    set.set(name, text);
    set.anim_get_double(name, 0, 0);
    return Mlt::Animation(set.get_animation(name));
}

// Lists the keyframes in the animation's order, so a comparison checks their order as well as
// their frames.
std::vector<int> framesOf(Mlt::Animation& animation)
{
    std::vector<int> frames;
    for (int i = 0; i < animation.key_count(); ++i)
        frames.push_back(animation.key_get_frame(i));
    return frames;
}
} // namespace

TEST(KeyframeText, AcceptsTrackerRecordsAndSkipsTheRest)
{
    struct Case {
        const char* text;
        std::vector<int> frames;
    };
    // A record needs one "~=" and at least five numbers. A bad record is dropped alone and its
    // neighbours are kept, while a frame that is not a number is read as 0 and its record stays.
    const Case cases[] = {
        {"0~=100 50 200 80 1;25~=120 60 200 80 1", {0, 25}},
        {"0~=100 50 200 80 1;25~=120 60 200 80 1;", {0, 25}},          // trailing separator
        {"0~=100 50 200 80 1; ;  ;25~=120 60 200 80 1", {0, 25}},      // blank records
        {"0=100 50 200 80 1;25=120 60 200 80 1", {}},                   // no "~"
        {"0~=100 50 200 80;25~=120 60 200 80 1", {25}},                 // four numbers
        {"0~=1 2 3 4 5~=6;7~=1 2 3 4 5 6 7", {7}},                      // two "~=", extra numbers
        {"x~=1 2 3 4 1", {0}},                                           // frame not a number
        {"", {}},
    };
    for (const Case& c : cases) {
        const QList<KeyframeRecord> records = parseKeyframeText(QString::fromLatin1(c.text));
        std::vector<int> frames;
        for (const KeyframeRecord& r : records)
            frames.push_back(r.frame);
        EXPECT_EQ(frames, c.frames) << c.text;
    }
    // The sixth number is ignored: x, y, width, height and opacity come from the first five.
    const QList<KeyframeRecord> records = parseKeyframeText("25~=120.5 60 200 80 1 9");
    ASSERT_EQ(records.size(), 1);
    EXPECT_DOUBLE_EQ(records[0].rect.x, 120.5);
    EXPECT_DOUBLE_EQ(records[0].rect.h, 80);
    EXPECT_DOUBLE_EQ(records[0].rect.o, 1);
    // Joining what was parsed tidies the text: the record with two numbers is gone, and so is the
    // trailing separator.
    EXPECT_EQ(joinKeyframeText(parseKeyframeText("0~=1 2 3 4 1;5~=1 2;9~=5 6 7 8 1;")), "0~=1 2 3 4 1;9~=5 6 7 8 1");
}

// The last argument picks the direction, 0 for previous and 1 for next. Having no target is an
// empty optional, not a number, because frame 0 is a valid target.
TEST(KeyframeSeek, PreviousAndNextNeverGoPastTheOuterKeyframes)
{
    Mlt::Properties set;
    Mlt::Animation animation = parsed(set, "x", "10=0.1;40=0.4;70=0.7");
    struct Case {
        int position;
        std::optional<int> previous;
        std::optional<int> next;
    };
    // A keyframe at the position itself is not a target: from 40 the seeks lead to 10 and 70.
    // Outside the range one direction still works, so 90 goes back to 70 and has no next.
    const Case table[] = {
        {0, std::nullopt, 10}, {5, std::nullopt, 10}, {10, std::nullopt, 40}, {25, 10, 40}, {40, 10, 70},
        {50, 40, 70},          {70, 40, std::nullopt}, {90, 70, std::nullopt},
    };
    for (const Case& c : table) {
        EXPECT_EQ(keyframeSeekTarget(animation, c.position, 0), c.previous) << "previous from " << c.position;
        EXPECT_EQ(keyframeSeekTarget(animation, c.position, 1), c.next) << "next from " << c.position;
    }
    // Wraps no animation at all, as for a property that was never animated.
    Mlt::Animation none;
    EXPECT_EQ(keyframeSeekTarget(none, 5, 1), std::nullopt);
    Mlt::Animation atZero = parsed(set, "y", "0=0;30=1");
    EXPECT_EQ(keyframeSeekTarget(atZero, 0, 0), std::nullopt);
}

TEST(KeyframeSeek, DeleteModesAndClear)
{
    struct Case {
        int mode;
        std::vector<int> left;
    };
    // With the position at 40, mode 0 removes the keyframe there, mode 1 those before it and mode
    // 2 those after it. Modes 1 and 2 keep the one at 40, and an unknown mode such as 7 removes
    // nothing.
    const Case table[] = {{0, {10, 20, 70}}, {1, {40, 70}}, {2, {10, 20, 40}}, {7, {10, 20, 40, 70}}};
    for (const Case& c : table) {
        // Built anew for each mode, because removal changes the animation in place.
        Mlt::Properties set;
        Mlt::Animation animation = parsed(set, "x", "10=0.1;20=0.2;40=0.4;70=0.7");
        removeKeyframes(animation, 40, c.mode);
        EXPECT_EQ(framesOf(animation), c.left) << "mode " << c.mode;
    }
    Mlt::Properties set;
    Mlt::Animation animation = parsed(set, "x", "10=0.1;20=0.2");
    // There is no keyframe at 15; the neighbours at 10 and 20 are not taken instead.
    EXPECT_EQ(removeKeyframes(animation, 15, 0), 0);
    clearKeyframes(animation);
    EXPECT_EQ(animation.key_count(), 0);
}

TEST(KeyframeType, ChosenFromTheKeyframeThereTheCallerOrTheOneBefore)
{
    Mlt::Properties set;
    // The sign before the value gives the type: "~=" is smooth, "|=" discrete and a plain "="
    // linear.
    Mlt::Animation animation = parsed(set, "x", "10~=0.1;40|=0.4;70~=0.7");
    struct Case {
        int position;
        int given;
        mlt_keyframe_type expected;
    };
    // A given type of -1 means the caller has none. The keyframe at the position comes first, then
    // the caller's type, then the keyframe before: at 40 the stored discrete wins over the given
    // smooth, and at 50 it is carried on.
    const Case table[] = {
        {5, -1, mlt_keyframe_linear},     // before the first keyframe: no earlier type
        {20, -1, mlt_keyframe_smooth},    // continues the keyframe before
        {20, 1, mlt_keyframe_linear},     // the caller's type
        {40, 2, mlt_keyframe_discrete},   // a keyframe there keeps its type
        {50, -1, mlt_keyframe_discrete},
    };
    for (const Case& c : table)
        EXPECT_EQ(QmlFilter::getKeyframeType(animation, c.position, mlt_keyframe_type(c.given)), c.expected)
            << "at " << c.position;
    Mlt::Animation none;
    // Without an animation the answer is linear, even though the caller asks for smooth.
    EXPECT_EQ(QmlFilter::getKeyframeType(none, 5, mlt_keyframe_smooth), mlt_keyframe_linear);
}

TEST(KeyframeText, ReadAtAPositionWithoutTouchingTheProperty)
{
    Mlt::Profile profile;
    // Fixes the conversion of times to frames: at 25 frames a second, 00:00:02.000 is frame 50, so
    // frame 49 still reads "a".
    profile.set_frame_rate(25, 1);
    Mlt::Filter filter(profile, "brightness");
    ASSERT_TRUE(filter.is_valid());
    struct Case {
        const char* stored;
        int position;
        const char* expected;
    };
    // Text values hold until the next keyframe, while numbers are interpolated: halfway from 0 to
    // 1 gives 0.5. A value without keyframes comes back as it is.
    const Case table[] = {
        {"0=a;30=b", 29, "a"},
        {"0=a;30=b", 30, "b"},
        {"00:00:01.000=a;00:00:02.000=b", 49, "a"},  // seconds, at the filter's frame rate
        {"00:00:01.000=a;00:00:02.000=b", 50, "b"},
        {"0=0;30=1", 15, "0.5"},
        {"plain", 15, "plain"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.stored);
        // As a project stores it, before anything has read it at a position.
        filter.set("t", c.stored);
        // Copies the text, since the pointer from get() belongs to the property and may not
        // survive the next read.
        const QByteArray before(filter.get("t"));
        EXPECT_EQ(textAt(filter, "t", c.position), QByteArray(c.expected)) << "at " << c.position;
        // The property keeps its whole text for the next reader.
        EXPECT_EQ(QByteArray(filter.get("t")), before);
    }
}
