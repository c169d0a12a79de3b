/*
 * Draws text over a plain picture with the text filter and finds it again by the box of its bright
 * pixels. One test builds the filter as a C++ object and checks where the text lands, first by
 * default and then with an animated rectangle. The other creates it through the C entry point and
 * checks that the closeObj event removes the drawing object while the MLT filter lives on.
 */
#include "engines/FenraText_CustomFilter.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QImage>
#include <QRect>
#include <gtest/gtest.h>
#include <memory>
#include <mlt++/Mlt.h>

using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;
using fenra::test::renderRgba;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;

// The box of the pixels brighter than a dark grey.
QRect inkBox(const QImage& image)
{
    // Uniting a null rectangle with a pixel gives just that pixel, so the box stays empty exactly
    // when nothing bright was found.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > 96)
                box |= QRect(x, y, 1, 1);
    return box;
}

class TextOverlay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FixtureVideo::setProfile(profile, FixtureVideoSpec());
        producer = std::make_unique<Mlt::Producer>(profile, "color", "0xff000000");
        ASSERT_TRUE(producer->is_valid());
        // The out point is inclusive: 50 frames are 0 to 49, which is also where the last keyframe
        // of the animation below sits.
        producer->set("length", 50);
        producer->set_in_and_out(0, 49);
    }
    Mlt::Profile profile;
    std::unique_ptr<Mlt::Producer> producer;
};

TEST_F(TextOverlay, DrawsTheTextInTheBottomBandByDefault)
{
    auto* text = new FenraText_CustomFilter(profile.get_profile(), nullptr, nullptr);
    ASSERT_TRUE(text->is_valid());
    EXPECT_EQ(text->ref_count(), 1);
    text->set("argument", "FENRA 字幕");
    producer->attach(*text);

    const QImage image = renderRgba(*producer, 3, kWidth, kHeight);
    ASSERT_FALSE(image.isNull());
    // "av" 0, 0.8, 1, 0.2: the lowest fifth of the frame, text centred at its top.
    const QRect ink = inkBox(image);
    ASSERT_FALSE(ink.isEmpty()) << "no text drawn";
    // The band starts at row 180 * 8 / 10 = 144.
    EXPECT_GE(ink.top(), kHeight * 8 / 10);
    EXPECT_GT(ink.width(), 60);
    EXPECT_NEAR(ink.center().x(), kWidth / 2, 12);

    // The rectangle animates: moved to the top fifth, the text follows.
    text->set("av.y", "0=0;49=0");
    const QRect moved = inkBox(renderRgba(*producer, 4, kWidth, kHeight));
    ASSERT_FALSE(moved.isEmpty());
    // The top fifth ends at row 36; four more rows are allowed, so the limit is 40.
    EXPECT_LT(moved.bottom(), kHeight * 2 / 10 + 4);

    producer->detach(*text);
    delete text;
}

TEST_F(TextOverlay, CloseObjDeletesTheObjectAndFramesPassThrough)
{
    mlt_filter raw = filter_FenraText_CustomFilter_init(profile.get_profile(), mlt_service_filter_type, nullptr,
                                                       const_cast<char*>("gone"));
    ASSERT_NE(raw, nullptr);
    Mlt::Filter filter(raw);
    mlt_filter_close(raw); // the factory's reference: `filter` holds its own
    producer->attach(filter);
    ASSERT_FALSE(inkBox(renderRgba(*producer, 1, kWidth, kHeight)).isEmpty());

    filter.fire_event("closeObj");
    // The filter struct is still valid through `filter`; only the pointer to the C++ object is
    // cleared, and that is what makes a second event harmless.
    EXPECT_EQ(raw->child, nullptr);
    EXPECT_TRUE(inkBox(renderRgba(*producer, 2, kWidth, kHeight)).isEmpty()) << "the overlay outlived its object";
    filter.fire_event("closeObj"); // no second delete
    producer->detach(filter);
}

} // namespace
