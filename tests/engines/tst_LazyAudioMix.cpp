// The stand-in for MLT's "mix": the same sound as MLT's own mix, for a mix that
// sums its tracks and for cross-fades with a level, their points moved while
// they play.

#include "engines/LazyAudioMix.h"
#include "support/MltTestEnv.h"

#include <cmath>
#include <gtest/gtest.h>
#include <mlt++/Mlt.h>

namespace {

struct Case
{
    const char* name;
    const char* level; // the mix's argument ("start"), or none
    bool sum;
    int in, out;
    int movedIn, movedOut; // set after frame 10 has played; -1: not moved
};

double rms(const std::vector<float>& sound)
{
    double sum = 0;
    for (float s : sound)
        sum += double(s) * s;
    return sound.empty() ? 0 : std::sqrt(sum / sound.size());
}

// Two tones on two tracks, mixed; 25 frames of their sound.
std::vector<float> mixedTones(const Case& c, bool lazy, bool* made)
{
    setLazyAudioMixEnabled(lazy);
    Mlt::Profile profile;
    profile.set_frame_rate(25, 1);
    Mlt::Tractor tractor(profile);
    Mlt::Producer low(profile, "tone");
    Mlt::Producer high(profile, "tone");
    low.set("frequency", 440);
    high.set("frequency", 660);
    high.set("level", -6);
    for (Mlt::Producer* tone : {&low, &high}) {
        tone->set("length", 25);
        tone->set_in_and_out(0, 24);
    }
    tractor.set_track(low, 0);
    tractor.set_track(high, 1);
    Mlt::Transition mix(profile, "mix", c.level);
    EXPECT_TRUE(mix.is_valid());
    if (c.sum) {
        mix.set("always_active", 1);
        mix.set("sum", 1);
    } else {
        mix.set_in_and_out(c.in, c.out);
    }
    tractor.plant_transition(mix, 0, 1);
    setLazyAudioMixEnabled(true);

    std::vector<float> sound = fenra::test::renderSound(tractor, 0, 10);
    if (c.movedIn >= 0)
        mix.set_in_and_out(c.movedIn, c.movedOut);
    const std::vector<float> rest = fenra::test::renderSound(tractor, 10, 15);
    sound.insert(sound.end(), rest.begin(), rest.end());
    *made = audioMixMade(mix.get_transition());
    return sound;
}

} // namespace

TEST(LazyAudioMix, SoundsAsMltsOwnMix)
{
    const Case cases[] = {
        {"sum, always active", nullptr, true, 0, 0, -1, -1},
        {"cross-fade", "-1", false, 5, 14, -1, -1},
        {"cross-fade moved while playing", "-1", false, 5, 14, 12, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool made = false;
        const std::vector<float> own = mixedTones(c, false, &made);
        EXPECT_FALSE(made);
        const std::vector<float> standIn = mixedTones(c, true, &made);
        EXPECT_TRUE(made);
        ASSERT_EQ(own.size(), 25u * 1920 * 2);
        EXPECT_GT(rms(own), 0.1);
        EXPECT_EQ(standIn, own);
    }
}
