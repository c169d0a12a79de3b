// Segment merging over per-frame boxes: T is the same text box, N no box and
// X a box that overlaps neither.

#include "engines/CaptionRegion.h"
#include "engines/MergeUtil.h"

#include <gtest/gtest.h>

namespace {

const QRect T(100, 300, 400, 40);
const QRect X(700, 100, 200, 30);

// One frame per letter of `pattern`, numbered from `first` in steps of `step`.
QList<Subtitle_QRect> framesOf(const char* pattern, int first = 0, int step = 1)
{
    QList<Subtitle_QRect> frames;
    for (int i = 0; pattern[i]; ++i) {
        Subtitle_QRect f;
        f.frame = first + i * step;
        if (pattern[i] == 'T')
            f.rects = {T};
        else if (pattern[i] == 'X')
            f.rects = {X};
        frames.append(f);
    }
    return frames;
}

struct Expected
{
    int start;
    int end;
    int frames;
    QList<QRect> rects;
};

void expectSegments(const QList<Subtitle_QRect_OK>& got, const QList<Expected>& want, const char* name)
{
    ASSERT_EQ(got.size(), want.size()) << name;
    for (int i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].start, want[i].start) << name << " segment " << i;
        EXPECT_EQ(got[i].end, want[i].end) << name << " segment " << i;
        EXPECT_EQ(got[i].frames.size(), want[i].frames) << name << " segment " << i;
        EXPECT_EQ(got[i].rects, want[i].rects) << name << " segment " << i;
    }
}

} // namespace

TEST(MergeUtil, Overlap)
{
    EXPECT_DOUBLE_EQ(calculateMaxOverlap({}, {}), 1.0);
    EXPECT_DOUBLE_EQ(calculateMaxOverlap({}, {T}), 0.0);
    EXPECT_DOUBLE_EQ(calculateMaxOverlap({T}, {}), 0.0);
    EXPECT_DOUBLE_EQ(calculateMaxOverlap({T}, {T}), 1.0);
    // Inclusive areas: 10x10 and 10x10 sharing a 5x10 strip: 50 / 150.
    EXPECT_DOUBLE_EQ(calculateOverlap(QRect(0, 0, 10, 10), QRect(5, 0, 10, 10)), 50.0 / 150.0);
    // Only the largest box of each list counts; the first of equal ones.
    const QRect small(0, 0, 5, 5);
    EXPECT_DOUBLE_EQ(calculateMaxOverlap({small, T}, {T, QRect(0, 0, 400, 40)}), 1.0);
    EXPECT_DOUBLE_EQ(calculateMaxOverlap({small}, {small, X}), 0.0);
    // Boxes without area are never the largest; two such lists share nothing.
    EXPECT_DOUBLE_EQ(calculateMaxOverlap({QRect()}, {QRect()}), 0.0);
}

TEST(MergeUtil, GrowBox)
{
    EXPECT_EQ(unclip_Tessam(QRect(100, 50, 100, 20), 0.3), QRect(QPoint(98, 48), QPoint(201, 71)));
}

TEST(MergeUtil, Segments)
{
    expectSegments(mergeSubtitles_QRect(framesOf("TTTNNNTTTT"), 0.6, 3),
                   {{0, 2, 3, {T}}, {3, 5, 3, {}}, {6, 9, 4, {T}}}, "TTTNNNTTTT");
    // The first frame has no similar predecessor; the one segment left is the
    // last and needs more than 3 frames.
    expectSegments(mergeSubtitles_QRect(framesOf("NTTT"), 0.6, 3), {}, "NTTT");
    expectSegments(mergeSubtitles_QRect(framesOf("NTTTT"), 0.6, 3), {{1, 4, 4, {T}}}, "NTTTT");
    // The two T frames join X's one-frame segment, which keeps X's box.
    const QList<Subtitle_QRect_OK> joined = mergeSubtitles_QRect(framesOf("TTXTT"), 0.6, 3);
    expectSegments(joined, {{0, 2, 3, {X}}}, "TTXTT");
    ASSERT_EQ(joined.size(), 1);
    // Inserted one by one at the front: in reverse order.
    EXPECT_EQ(joined[0].frames[0].frame, 1);
    EXPECT_EQ(joined[0].frames[1].frame, 0);
    EXPECT_EQ(joined[0].frames[2].frame, 2);
    // Three frames are kept in the middle and dropped at the end.
    expectSegments(mergeSubtitles_QRect(framesOf("TTTXXX"), 0.6, 3), {{0, 2, 3, {T}}}, "TTTXXX");
    // Sampled frames: a short segment before a gap of 2 is dropped, not merged.
    expectSegments(mergeSubtitles_QRect(framesOf("TTXXXX", 0, 2), 0.6, 3), {{4, 10, 4, {X}}}, "TTXXXX/2");
    // Too few frames to pair.
    EXPECT_TRUE(mergeSubtitles_QRect(framesOf("T"), 0.6, 3).isEmpty());
    EXPECT_TRUE(mergeSubtitles_QRect({}, 0.6, 3).isEmpty());
}

TEST(MergeUtil, RepresentativeFrameHasTheLargestBox)
{
    QList<Subtitle_QRect> frames = framesOf("TTTTT");
    const QRect wider(100, 300, 410, 40); // still overlaps T by more than 0.6
    const QRect same(98, 298, 410, 40);   // as large as `wider`: the later frame wins
    frames[1].rects = {wider};
    frames[3].rects = {same, QRect(0, 0, 2, 2)};
    const QList<Subtitle_QRect_OK> segments = mergeSubtitles_QRect(frames, 0.6, 3);
    ASSERT_EQ(segments.size(), 1);
    EXPECT_EQ(segments[0].rects, frames[3].rects);
}

TEST(MergeUtil, MostFrequentRect)
{
    auto segment = [](const QList<QRect>& rects) {
        Subtitle_QRect_OK s;
        s.rects = rects;
        return s;
    };
    const QRect a(QPoint(0, 100), QPoint(99, 119));
    const QRect near(QPoint(2, 103), QPoint(103, 122));
    const QRect shifted = a.translated(6, 0);
    EXPECT_EQ(findMostFrequentRect({segment({a}), segment({near}), segment({a})}, 5), a);
    // The one counted first wins a tie; a 6-pixel shift is a rectangle of its own.
    EXPECT_EQ(findMostFrequentRect({segment({shifted}), segment({a})}, 5), shifted);
    EXPECT_EQ(findMostFrequentRect({segment({shifted}), segment({a, a})}, 5), a);
    EXPECT_EQ(findMostFrequentRect({}, 5), QRect(QPoint(0, 0), QPoint(-1, -1)));
    EXPECT_EQ(findMostFrequentRect({segment({})}, 5), QRect(QPoint(0, 0), QPoint(-1, -1)));
}

namespace {

// A picture of fine diagonal stripes, busy enough that no box is seen in it.
QImage stripedPicture()
{
    QImage frame(640, 360, QImage::Format_RGB888);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const int v = 90 + (x * 7 + y * 13) % 120;
            frame.setPixel(x, y, qRgb(v, v / 2 + 60, 200 - v / 2));
        }
    return frame;
}

} // namespace

// A caption box reaches past the detected text: the region takes it in, edge
// included; without a box the region stays as grown.
TEST(CaptionRegion, TheRegionTakesInTheCaptionBox)
{
    const QImage frame = stripedPicture();
    const QRect text(200, 300, 240, 24);
    const QRect region = unclip_Tessam(text, 0.3);
    EXPECT_EQ(growToCaptionBox(frame, text, region), region);

    const QRect box(185, 290, 270, 44);
    QImage boxed = frame;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb c = boxed.pixel(x, y);
            boxed.setPixel(x, y, qRgb(qRed(c) * 45 / 100, qGreen(c) * 45 / 100, qBlue(c) * 45 / 100));
        }
    for (int x = text.left(); x <= text.right(); x += 6)
        for (int y = text.top() + 2; y < text.bottom() - 2; ++y)
            boxed.setPixel(x, y, qRgb(255, 255, 255));
    const QRect grown = growToCaptionBox(boxed, text, region);
    EXPECT_TRUE(grown.contains(box)) << grown.x() << " " << grown.y() << " " << grown.width() << " " << grown.height();
    EXPECT_TRUE(grown.contains(region));
    EXPECT_LT(grown.width(), box.width() + 10);
    EXPECT_LT(grown.height(), box.height() + 10);
}

// The analysis hands the text rectangle as grown for the removal: a box
// whose border is narrower than that growth lies on the rectangle's edge,
// inside it or one pixel beyond it. The region still takes the whole box in.
TEST(CaptionRegion, ABoxWithANarrowBorderIsTakenInWhole)
{
    const QImage frame = stripedPicture();
    const QRect text(200, 300, 240, 24);
    const QRect region = unclip_Tessam(text, 0.3);
    for (const int beyond : {-3, 0, 1}) {
        SCOPED_TRACE(beyond);
        const QRect box = region.adjusted(-beyond, -beyond, beyond, beyond);
        QImage boxed = frame;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                const QRgb c = boxed.pixel(x, y);
                boxed.setPixel(x, y, qRgb(qRed(c) / 2, qGreen(c) / 2, qBlue(c) / 2));
            }
        for (int x = text.left(); x <= text.right(); x += 6)
            for (int y = text.top() + 2; y < text.bottom() - 2; ++y)
                boxed.setPixel(x, y, qRgb(255, 255, 255));
        const QRect grown = growToCaptionBox(boxed, region, region);
        EXPECT_TRUE(grown.contains(box.adjusted(-2, -2, 2, 2)))
            << grown.x() << " " << grown.y() << " " << grown.width() << " " << grown.height();
        EXPECT_LT(grown.width(), std::max(box.width(), region.width()) + 10);
        EXPECT_LT(grown.height(), std::max(box.height(), region.height()) + 10);
    }
}
