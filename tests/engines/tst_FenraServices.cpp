/*
 * Renders single small frames through the application's own MLT services and compares the pixels
 * with computed values. The sources are flat colours, so one expected colour describes the whole
 * picture and isFilledWith can check it pixel by pixel. The cross-fade is tested twice: crossFade
 * drives the transition by hand with two frames, which exposes its return code, and a tractor then
 * runs it the usual way. The filters stay attached while their properties change, so those tests
 * also show that new values take effect on the next frame rendered.
 */
#include "engines/InvertFilter.h"
#include "support/MltTestEnv.h"

#include <QColor>
#include <QImage>
#include <future>
#include <gtest/gtest.h>
#include <mlt++/Mlt.h>

using fenra::test::renderRgba;

namespace {

// 64x36 with square pixels is exactly 16:9 and is also the size the tests ask for, so no scaling
// or padding can alter the flat colours.
void useSmallProfile(Mlt::Profile& profile)
{
    profile.set_width(64);
    profile.set_height(36);
    profile.set_frame_rate(25, 1);
    profile.set_sample_aspect(1, 1);
    profile.set_display_aspect(16, 9);
    profile.set_progressive(1);
}

// Every pixel of `image` equals `colour`, alpha included.
bool isFilledWith(const QImage& image, const QColor& colour)
{
    // A null image has no pixels, so the loops would find no mismatch and report success.
    if (image.isNull())
        return false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != colour)
                return false;
    return true;
}

// Frame `position` of `producer` through the cross-fade, called as a tractor would.
QImage crossFade(Mlt::Transition& transition, Mlt::Producer& a, Mlt::Producer* b, int position, int* result)
{
    // A producer delivers the frame at its current position, and the tests reuse the same
    // producers, so each call has to seek first.
    a.seek(position);
    mlt_frame aFrame = nullptr;
    mlt_service_get_frame(a.get_service(), &aFrame, 0);
    mlt_frame bFrame = nullptr;
    if (b) {
        b->seek(position);
        mlt_service_get_frame(b->get_service(), &bFrame, 0);
    }
    // This only puts the transition's callback on the first frame; the mixing happens when the
    // image is requested below. That is why both frames stay open until then.
    mlt_transition_process(transition.get_transition(), aFrame, bFrame);
    mlt_image_format format = mlt_image_rgba;
    int width = 64, height = 36;
    uint8_t* image = nullptr;
    *result = mlt_frame_get_image(aFrame, &image, &format, &width, &height, 0);
    // The pixels belong to the frame and a QImage built on them merely points there, so a deep
    // copy is taken before the frame is closed.
    QImage copy;
    if (*result == 0 && image)
        copy = QImage(image, width, height, width * 4, QImage::Format_RGBA8888).copy();
    mlt_frame_close(aFrame);
    mlt_frame_close(bFrame);
    return copy;
}

} // namespace

TEST(FenraServices, RegisteredAtStartUp)
{
    Mlt::Profile profile;
    // Services are looked up by name in the factory, and an unknown name gives an invalid object,
    // so this fails if registration did not run.
    EXPECT_TRUE(Mlt::Filter(profile, "Fenra.fullcolor").is_valid());
    EXPECT_TRUE(Mlt::Filter(profile, "Fenra.fullPixType").is_valid());
    EXPECT_TRUE(Mlt::Transition(profile, "Fenra.luma").is_valid());
}

TEST(FullColorFilter, ReplacesEveryPixelAlphaIncluded)
{
    Mlt::Profile profile;
    useSmallProfile(profile);
    Mlt::Producer producer(profile, "color", "0x336699ff");
    Mlt::Filter filter(profile, "Fenra.fullcolor");
    ASSERT_TRUE(filter.is_valid());
    EXPECT_STREQ(filter.get("color"), "#000000");
    producer.attach(filter);
    EXPECT_TRUE(isFilledWith(renderRgba(producer, 0, 64, 36), QColor(0, 0, 0, 255))) << "black by default";

    // The digits are red, green, blue, alpha: 0x80 is the 128 expected below.
    filter.set("color", "0x11223380");
    EXPECT_TRUE(isFilledWith(renderRgba(producer, 3, 64, 36), QColor(0x11, 0x22, 0x33, 128)));

    // Black at the first frame to white at the last: mid-grey in the middle.
    filter.set_in_and_out(0, 10);
    // Keyframes in the form frame=colour. Frame 5 is halfway between 0 and 10, so each channel
    // should be 255 / 2 = 127.5; the tolerance of 1 accepts either rounding.
    filter.set("color", "0=0x000000ff;10=0xffffffff");
    EXPECT_TRUE(isFilledWith(renderRgba(producer, 0, 64, 36), QColor(0, 0, 0)));
    EXPECT_TRUE(isFilledWith(renderRgba(producer, 10, 64, 36), QColor(255, 255, 255)));
    const QColor middle = renderRgba(producer, 5, 64, 36).pixelColor(7, 7);
    EXPECT_NEAR(middle.red(), 127.5, 1);
    EXPECT_EQ(middle.red(), middle.green());
    EXPECT_EQ(middle.red(), middle.blue());
}

TEST(LumaTransition, CrossFadesByProgress)
{
    Mlt::Profile profile;
    useSmallProfile(profile);
    Mlt::Producer a(profile, "color", "0x646464ff");  // every byte 100
    Mlt::Producer b(profile, "color", "0xc9c9c9ff");  // every byte 201
    Mlt::Transition transition(profile, "Fenra.luma", "luma.pgm");
    ASSERT_TRUE(transition.is_valid());
    EXPECT_STREQ(transition.get("resource"), "luma.pgm");
    // 1 is MLT's mark for a transition that works on video only.
    EXPECT_EQ(transition.get_int("_transition_type"), 1);
    transition.set_in_and_out(0, 9);

    // Halfway the mix is (100 + 201) / 2 = 150.5, and the expected 150 drops the fraction.
    // Position 10 lies one past the out point: the last position inside, 9, reaches only 9 / 10,
    // so the second picture is not yet pure there.
    struct Case {
        int position;
        int value;
    };
    // Progress (position - in) / (out - in + 1): 0, 0.5 and 1.
    for (const Case& c : {Case{0, 100}, Case{5, 150}, Case{10, 201}}) {
        // Starts at a value that is not success, so a result that was never written cannot pass as
        // 0.
        int result = -1;
        const QImage mixed = crossFade(transition, a, &b, c.position, &result);
        ASSERT_EQ(result, 0);
        EXPECT_TRUE(isFilledWith(mixed, QColor(c.value, c.value, c.value, 255))) << "position " << c.position;
    }

    // No second frame: the callback gives 1 and no image (MLT itself would then
    // draw its test card), and the service lock is free for the next frame.
    {
        mlt_frame aFrame = nullptr;
        mlt_service_get_frame(a.get_service(), &aFrame, 0);
        mlt_transition_process(transition.get_transition(), aFrame, nullptr);
        // Taking the callback off the frame's stack allows a direct call, so its own return value
        // is seen.
        const mlt_get_image callback = mlt_frame_pop_get_image(aFrame);
        ASSERT_NE(callback, nullptr);
        uint8_t* image = nullptr;
        mlt_image_format format = mlt_image_rgba;
        int width = 64, height = 36;
        EXPECT_EQ(callback(aFrame, &image, &format, &width, &height, 0), 1);
        EXPECT_EQ(image, nullptr);
        mlt_frame_close(aFrame);
    }
    // The render runs on a second thread so that this one can wait with a limit. The lambda
    // borrows the transition and producers by reference, and this thread leaves them alone until
    // get() has returned.
    auto other = std::async(std::launch::async, [&] {
        int r = -1;
        crossFade(transition, a, &b, 5, &r);
        return r;
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "lock left held";
    EXPECT_EQ(other.get(), 0);
}

TEST(LumaTransition, MixesTwoTracksOfATractor)
{
    Mlt::Profile profile;
    useSmallProfile(profile);
    Mlt::Tractor tractor(profile);
    Mlt::Producer a(profile, "color", "0x646464ff");
    Mlt::Producer b(profile, "color", "0xc9c9c9ff");
    a.set_in_and_out(0, 19);
    b.set_in_and_out(0, 19);
    tractor.set_track(a, 0);
    tractor.set_track(b, 1);
    Mlt::Transition transition(profile, "Fenra.luma");
    transition.set_in_and_out(0, 9);
    // Track 0 is the first picture and track 1 the second. Frame 5 is again 5 / 10 of the way, so
    // the tractor must give the same 150 as the call by hand.
    tractor.plant_transition(transition, 0, 1);
    EXPECT_TRUE(isFilledWith(renderRgba(tractor, 5, 64, 36), QColor(150, 150, 150)));
}

TEST(InvertFilter, PassesTheFrameThroughAsOpaqueRgba)
{
    Mlt::Profile profile;
    useSmallProfile(profile);
    Mlt::Producer producer(profile, "color", "0x336699ff");
    // Built directly as a C++ object, not by name through the factory. It is declared after the
    // producer and so destroyed before it, which is why it is detached at the end.
    InvertFilter filter(profile);
    ASSERT_TRUE(filter.is_valid());
    EXPECT_EQ(filter.get_int("tessam"), 3);
    EXPECT_STREQ(filter.get("mlt_service"), "tessam:filter");
    producer.attach(filter);
    // The colour is the producer's own: the filter inverts nothing here, and QColor without a
    // fourth value means alpha 255.
    EXPECT_TRUE(isFilledWith(renderRgba(producer, 2, 64, 36), QColor(0x33, 0x66, 0x99)));
    producer.detach(filter);
}
