// Behaviours of MLT 7 that the property editors are built around; each test
// fails when MLT changes under them.

#include "support/MltTestEnv.h"

#include <QTemporaryDir>
#include <QFile>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <mlt++/Mlt.h>

namespace {
// The animated read makes MLT parse the text; before it get_animation() has nothing to return. The
// result points into the set and must not outlive it.
Mlt::Animation animationOf(Mlt::Properties& set, const char* name)
{
    set.anim_get_double(name, 0, 0);
    return Mlt::Animation(set.get_animation(name));
}
} // namespace

TEST(MltFacts, IntKeyLookupsAnswerOneWhereTheBoolOverloadsReportNoKey)
{
    Mlt::Properties set;
    set.set("x", "10=0.1;40=0.4");
    Mlt::Animation animation = animationOf(set, "x");
    // No keyframe follows 50, and the 1 returned is the error flag, which looks just like frame 1.
    // Code that must tell the two apart needs the overload with the output argument.
    EXPECT_EQ(animation.next_key(50), 1);
    EXPECT_EQ(animation.previous_key(5), 1);
    // A start value that no keyframe has shows that a failed lookup leaves the variable alone.
    int key = -7;
    EXPECT_TRUE(animation.next_key(50, key));   // true: failed
    EXPECT_EQ(key, -7);
    EXPECT_TRUE(animation.previous_key(5, key));
    EXPECT_FALSE(animation.next_key(20, key));
    EXPECT_EQ(key, 40);
}

TEST(MltFacts, PlainReadsOfAnAnimatedPropertyGiveZero)
{
    Mlt::Properties set;
    set.anim_set("x", 0.3, 10, 0, mlt_keyframe_linear);
    set.anim_set("x", 0.7, 50, 0, mlt_keyframe_linear);
    EXPECT_EQ(set.get_double("x"), 0.0);
    EXPECT_EQ(set.get_int("x"), 0);
    // Frame 30 lies halfway between the keyframes at 10 and 50, so the linear value is midway
    // between 0.3 and 0.7.
    EXPECT_DOUBLE_EQ(set.anim_get_double("x", 30, 0), 0.5);
}

// Why the forms never read an animated property with anim_get(): the render
// threads read the same property at their own frames.
TEST(MltFacts, AnimGetLeavesItsValueAsTheTextAndTheNextReadKeepsOnlyThat)
{
    for (bool plainReadBetween : {false, true}) {
        SCOPED_TRACE(plainReadBetween ? "a plain read between" : "no read between");
        Mlt::Properties set;
        set.set("x", "0=0.1;30=0.5");
        set.anim_get_double("x", 0, 0);
        EXPECT_STREQ(set.get("x"), "0=0.1;30=0.5");
        EXPECT_STREQ(set.anim_get("x", 30, 0), "0.5");
        if (plainReadBetween)
            EXPECT_STREQ(set.get("x"), "0=0.1;30=0.5");
        // After a plain read both keyframes are still there, and frame 10 gives 0.1 + 0.4 * 10 /
        // 30, about 0.233. Without it the text left by anim_get() is parsed again as a single
        // keyframe, and 0.5 holds at every frame.
        const double at10 = set.anim_get_double("x", 10, 0);
        Mlt::Animation animation(set.get_animation("x"));
        EXPECT_EQ(animation.key_count(), plainReadBetween ? 2 : 1);
        EXPECT_DOUBLE_EQ(at10, plainReadBetween ? 0.1 + 0.4 / 3 : 0.5);
    }
}

TEST(MltFacts, YamlOfNestedSetsIsAnEmptyDocument)
{
    Mlt::Properties bag;
    Mlt::Properties entry;
    entry.set("default", "0.5");
    entry.set("title", "X");
    // The entry is stored as a nested set, not as text, and the serialiser leaves it out without
    // reporting an error.
    bag.set("av.x", entry);
    char* text = bag.serialise_yaml();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(QByteArray(text).trimmed(), QByteArray("---\n..."));
    // The text is allocated by MLT and handed to the caller to free.
    std::free(text);
}

TEST(MltFacts, YamlRoundTripLosesSomeValues)
{
    Mlt::Properties set;
    set.set("lead", "  lead");
    set.set("quote", "\"q\" x");
    set.set("empty", "");
    set.set("plain", "plain");
    char* text = set.serialise_yaml();
    QTemporaryDir dir;
    const QString path = dir.filePath("set.yml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    // Writes out the buffered text before parse_yaml() opens the same path.
    file.close();
    std::free(text);
    std::unique_ptr<Mlt::Properties> back(Mlt::Properties::parse_yaml(path.toUtf8().constData()));
    ASSERT_TRUE(back && back->is_valid());
    EXPECT_STREQ(back->get("lead"), "lead");
    EXPECT_STREQ(back->get("quote"), "'\"q\" x'");
    // An empty value comes back as no value, so the two cannot be told apart after a round trip.
    EXPECT_EQ(back->get("empty"), nullptr);
    EXPECT_STREQ(back->get("plain"), "plain");
}

TEST(MltFacts, HdvIsNotAProfileName)
{
    Mlt::Profile profile("hdv");
    // MLT falls back to DV PAL without a word.
    EXPECT_EQ(profile.width(), 720);
    EXPECT_EQ(profile.height(), 576);
    EXPECT_DOUBLE_EQ(profile.fps(), 25.0);
}
