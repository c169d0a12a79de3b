// The text scan against detecting every frame: drawn frames whose text the
// stand-in detector knows, over a still or a moving background. Letters in a
// pattern name what each frame shows: '.' nothing, A and B two subtitles at
// the same place, C one elsewhere.

#include "engines/TextScan.h"
#include "engines/StillShots.h"
#include "support/FixtureVideo.h"

#include <QHash>
#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <gtest/gtest.h>

namespace {

const QSize kSize(160, 48);

QRect boxOf(char letter)
{
    return letter == 'C' ? QRect(90, 4, 60, 16) : QRect(20, 26, 100, 16);
}

// A subtitle's letters: the same white and black pixels in every frame it is
// on, with the background showing between them.
void drawText(QImage& image, char letter)
{
    const QRect box = boxOf(letter);
    QRandomGenerator letters{quint32(letter)};
    for (int y = box.top(); y <= box.bottom(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = box.left(); x <= box.right(); ++x) {
            const int v = int(letters.bounded(10));
            if (v < 3)
                row[x] = qRgb(255, 255, 255);
            else if (v < 5)
                row[x] = qRgb(0, 0, 0);
        }
    }
}

struct Video
{
    QList<QImage> frames;
    QHash<qint64, QList<QRect>> truth;  // by the image's cache key
};

// `twinkling`: an eighth of the background's pixels change on every other
// frame, as a moving picture's pixels now and then take the same colour
// again; the letters are drawn over them.
Video draw(const char* pattern, bool moving, bool twinkling = false)
{
    Video v;
    QRandomGenerator noise(7);
    QImage still;
    for (int i = 0; pattern[i]; ++i) {
        if (still.isNull() || moving) {
            still = QImage(kSize, QImage::Format_RGB32);
            for (int y = 0; y < kSize.height(); ++y)
                for (int x = 0; x < kSize.width(); ++x)
                    still.setPixel(x, y, noise.generate() | 0xff000000u);
        }
        QImage frame = still.copy();
        if (twinkling && i % 2 == 1)
            for (int y = 0; y < kSize.height(); ++y)
                for (int x = (y * 5) % 8; x < kSize.width(); x += 8)
                    frame.setPixel(x, y, ~frame.pixel(x, y) | 0xff000000u);
        QList<QRect> rects;
        if (pattern[i] != '.') {
            drawText(frame, pattern[i]);
            rects = {boxOf(pattern[i])};
        }
        v.truth.insert(frame.cacheKey(), rects);
        v.frames << frame;
    }
    return v;
}

struct Outcome
{
    QList<Subtitle_QRect> frames;
    int detections = 0;
};

// Scans the video as the analysis does: frames in while the scan takes them,
// settled frames out.
Outcome scan(const Video& v, int stride, int detectors = 3)
{
    std::atomic<int> calls{0};
    TextScan::Params params;
    params.stride = stride;
    TextScan scan(
        int(v.frames.size()), params, detectors,
        [&](int, const QImage& image, const std::any&) {
            ++calls;
            return v.truth.value(image.cacheKey());
        },
        [](const QRect& r) { return r; });
    Outcome out;
    int next = 0;
    while (!scan.done()) {
        if (scan.wantsFrame()) {
            scan.addFrame(1000 + next, v.frames[next]);
            ++next;
        }
        scan.takeSettled(out.frames, scan.wantsFrame() ? 0 : 20);
    }
    out.detections = calls;
    EXPECT_EQ(out.detections, scan.detections());
    return out;
}

// Scans a fixture video with stride 8 as the analysis does, a detector
// finding the box of the letters' ink (`grown`: with the margins that the
// detector and the analysis add) on every caption frame but `missed`, and
// returns the caption frames left without text and the frames without a
// caption given text. `inkShare`: the most that the letters cover of their
// box.
struct SpecScan
{
    QStringList lost, carried;
    int detections = 0;
    double inkShare = 0;
};

SpecScan scanSpec(fenra::test::FixtureVideoSpec spec, const QList<int>& missed, bool grown = false)
{
    using fenra::test::FixtureVideo;
    SpecScan result;
    // The same pixels as the clip without captions wherever no letter is.
    spec.lossless = true;
    const QList<QImage> frames = FixtureVideo::frames(FixtureVideo::make(spec), 0, spec.frames);
    const QList<QImage> clean = FixtureVideo::frames(FixtureVideo::clean(spec), 0, spec.frames);
    EXPECT_EQ(frames.size(), spec.frames);
    EXPECT_EQ(clean.size(), spec.frames);
    if (frames.size() != spec.frames || clean.size() != spec.frames)
        return result;
    QList<bool> caption(spec.frames, false);
    for (const auto& t : spec.subtitles)
        for (int n = t.firstFrame; n <= t.lastFrame; ++n)
            caption[n] = true;
    QList<QList<QRect>> found(spec.frames);
    for (int n = 0; n < spec.frames; ++n) {
        const QRect ink = FixtureVideo::differenceBox(frames[n], clean[n]);
        EXPECT_EQ(!ink.isNull(), caption[n]) << n;
        if (ink.isNull())
            continue;
        const QRect box = grown ? unclip_Tessam(unclip_Tessam(ink, 2.0), 0.3) & frames[n].rect() : ink;
        int inkPixels = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                const QRgb p = frames[n].pixel(x, y), q = clean[n].pixel(x, y);
                inkPixels += std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                       std::abs(qBlue(p) - qBlue(q))})
                    > 24;
            }
        result.inkShare = std::max(result.inkShare, double(inkPixels) / (box.width() * box.height()));
        if (caption[n] && !missed.contains(n))
            found[n] = {box};
    }
    const fenra::test::ScanRun run = fenra::test::scanWithStride8(frames, [&](int n) { return found[n]; });
    const QList<Subtitle_QRect>& out = run.frames;
    EXPECT_EQ(out.size(), spec.frames);
    for (int n = 0; n < std::min<int>(spec.frames, out.size()); ++n) {
        if (caption[n] && out[n].rects.isEmpty())
            result.lost << QString::number(n);
        if (!caption[n] && !out[n].rects.isEmpty())
            result.carried << QString::number(n);
    }
    result.detections = run.detections;
    return result;
}

} // namespace

// A panning camera, or a still one, over a busy picture with squares
// crossing under the letters: a detector that finds the letters' box on
// every caption frame but one near a caption's end or start (as the network
// does when a square passes under them) must cost no frame of the caption;
// a caption ending right before a detected frame, or starting right after
// one, must not be carried past its edge.
TEST(TextScan, ADetectorMissingTheLettersOnAFrameCostsNoFrameOfTheCaption)
{
    using fenra::test::FixtureBackground;
    struct Case
    {
        const char* name;
        FixtureBackground background;
        int pan;
        int firstEnds;     // the first caption's last frame
        int secondStarts;  // the second caption's first frame
        QList<int> missed; // frames the detector finds nothing in
    };
    // With a stride of 8 the frames 8, 16, ... 96, 104, 112, 120 ... are
    // detected first: 16 and 120 lie near a start, 96 near an end.
    const Case cases[] = {
        {"fine texture, pan to the right, missed near the end", FixtureBackground::TexturePan, 3, 100, 115, {96}},
        {"fine texture, pan to the left, missed near the starts", FixtureBackground::TexturePan, -3, 100, 115, {16, 120}},
        {"fractal, pan to the right, missed near an end and a start", FixtureBackground::Pan, 2, 100, 115, {96, 120}},
        {"fractal, pan to the left, missed near a start and an end", FixtureBackground::Pan, -2, 100, 115, {16, 96}},
        {"still, missed near an end and a start", FixtureBackground::Still, 0, 100, 115, {96, 120}},
        {"fine texture, pan, captions ending and starting beside detected frames", FixtureBackground::TexturePan, 3,
         103, 113, {}},
        {"fractal, pan to the left, the same", FixtureBackground::Pan, -2, 103, 113, {}},
        {"still, the same", FixtureBackground::Still, 0, 103, 113, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fenra::test::FixtureVideoSpec spec = fenra::test::panUnderCaptionsVideo(c.pan, c.background);
        spec.subtitles[0].lastFrame = c.firstEnds;
        spec.subtitles[1].firstFrame = c.secondStarts;
        const SpecScan s = scanSpec(spec, c.missed);
        EXPECT_TRUE(s.lost.isEmpty()) << s.lost.size() << " caption frames without text: " << s.lost.join(' ').toStdString();
        EXPECT_TRUE(s.carried.isEmpty()) << s.carried.size() << " frames without a caption given text: "
                                         << s.carried.join(' ').toStdString();
        EXPECT_LT(s.detections, spec.frames / 3);
    }
}

// Letters that cover little of their box (thin letters, small ones, a
// caption in a black letterbox band) leave most of the box as it was when
// they go: their region ends with them all the same, on a still picture
// and under a band that stays while the film above it moves, and a
// detector missing them near their end still costs no frame.
TEST(TextScan, LettersCoveringLittleOfTheirBoxEndTheirRegion)
{
    using fenra::test::FixtureBackground;
    using fenra::test::FixtureSquare;
    using fenra::test::FixtureSubtitle;
    struct Case
    {
        const char* name;
        FixtureBackground background;
        FixtureSubtitle first, second;
        bool band = false; // a black band along the bottom, the letters in it
    };
    auto thin = [](const char* text, int first, int last, int x, int y, int size, int outline) {
        FixtureSubtitle t{QString::fromUtf8(text), first, last, x, y, size};
        t.borderWidth = outline;
        return t;
    };
    const Case cases[] = {
        {"thin letters, still picture", FixtureBackground::Still,
         thin("it is quietly tipping", 10, 100, 250, 300, 15, 0), thin("as it lifts, quietly", 115, 130, 250, 300, 15, 0)},
        {"small captions, still picture", FixtureBackground::Still,
         thin("十一二 小字 little", 10, 100, 260, 310, 13, 0), thin("一下 it is", 115, 130, 270, 310, 13, 0)},
        {"letterbox band, the film above panning", FixtureBackground::Pan,
         thin("Words in the band", 10, 100, 240, 305, 18, 0), thin("more words below", 115, 130, 240, 305, 18, 0),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fenra::test::FixtureVideoSpec spec;
        spec.width = 640;
        spec.height = 360;
        spec.frames = 150;
        spec.audio = false;
        spec.background = c.background;
        spec.panPixelsPerFrame = 2;
        spec.subtitles = {c.first, c.second};
        if (c.band) {
            spec.square = true;
            spec.squareSpec = FixtureSquare{640, 70, 0, 290, 0, 0, QStringLiteral("black"), QString()};
        }
        const SpecScan s = scanSpec(spec, {96}, true);
        // Nine tenths of the box and more stay when the letters go.
        EXPECT_LT(s.inkShare, 0.10);
        EXPECT_TRUE(s.lost.isEmpty()) << s.lost.size() << " caption frames without text: " << s.lost.join(' ').toStdString();
        EXPECT_TRUE(s.carried.isEmpty()) << s.carried.size() << " frames without a caption given text: "
                                         << s.carried.join(' ').toStdString();
    }
}

// A still picture and a detector that never errs: where a caption goes, the
// frames after it keep no region, whatever the box holds besides its letters
// (a thing of a colour found nowhere around it, two things crossing in it)
// and however common the letters' colour is around them; the caption's own
// frames keep theirs.
TEST(TextScan, ACaptionThatWentOverAStillPictureLeavesNoRegion)
{
    using namespace fenra::test;
    for (const StillShot& c : wentOverAStillPicture()) {
        SCOPED_TRACE(c.name);
        const QList<QImage> frames = drawStillShot(c);
        Video v;
        for (int i = 0; i < frames.size(); ++i)
            v.truth.insert(frames[i].cacheKey(), c.truth(i));
        v.frames = frames;
        const Outcome o = scan(v, 8);
        ASSERT_EQ(o.frames.size(), v.frames.size());
        QStringList wrong;
        for (int i = 0; i < v.frames.size(); ++i)
            if (o.frames[i].rects != v.truth.value(v.frames[i].cacheKey()))
                wrong << QString::number(i);
        EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " frames with the wrong region: " << wrong.join(' ').toStdString();
    }
}

// A still shot through a lossy encoder: a caption that stays while one or
// two things move, or a patch flickers, behind it, only inside its box, and
// the detector misses it for a while, keeps its region on every frame, from
// a good encoder quality to a poor one; the captions that went over a still
// picture leave none, at a good and at a poor quality.
TEST(TextScan, ACaptionStandingWhileSomethingMovesInItsBoxKeepsItsRegion)
{
    using namespace fenra::test;
    for (const int crf : {18, 23, 26, 30}) {
        QList<StillShot> cases = standingWhileSomethingMoves();
        if (crf == 18 || crf == 30)
            cases += wentOverAStillPicture();
        for (const StillShot& c : cases) {
            SCOPED_TRACE(QStringLiteral("%1, CRF %2").arg(QLatin1String(c.name)).arg(crf).toStdString());
            const QList<QImage> frames = encoded(drawStillShot(c), crf);
            ASSERT_EQ(frames.size(), c.frames);
            const StillShotScan s = scanStillShot(c, frames);
            ASSERT_EQ(s.settled, c.frames);
            EXPECT_TRUE(s.lost.isEmpty()) << s.lost.size() << " caption frames without their region: "
                                          << s.lost.join(' ').toStdString();
            EXPECT_TRUE(s.carried.isEmpty()) << s.carried.size() << " frames without a caption given a region: "
                                             << s.carried.join(' ').toStdString();
        }
    }
}

TEST(TextScan, SettlesEveryFrameAsDetectingEachWouldWithFewerDetections)
{
    struct Case
    {
        const char* name;
        const char* pattern;
        bool moving;
        bool twinkling = false;
    };
    const Case cases[] = {
        {"subtitles with gaps, moving", "....AAAAAAAAAAAAAAAAAAAAAA......CCCCCCCCCCCCCCCCCCCCCC..........BBBBBBBBBBBBBBBBBB", true},
        {"a change at the same place", "AAAAAAAAAAAAAAAAAAABBBBBBBBBBBBBBBBBBBBBBBBBBB.....", true},
        {"two frames without text between two of the same", "AAAAAAAAAAAAAAAAAAAAA..AAAAAAAAAAAAAAAAAAAAAAA", true},
        {"the same, the picture still", "AAAAAAAAAAAAAAAAAAAAA..AAAAAAAAAAAAAAAAAAAAAAA", false},
        {"a short subtitle elsewhere in between", "AAAAAAAAAACCCAAAAAAAAAAAAAAAAAA", true},
        {"one that stays", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", true},
        {"one that stays, some pixels around the letters changing",
         "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false, true},
        {"the same with a gap", "AAAAAAAAAAAAAAAAAAAAAAAAAAA..AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false, true},
        {"shorter than a stride", "AAA", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Video v = draw(c.pattern, c.moving, c.twinkling);
        const Outcome o = scan(v, 8);
        ASSERT_EQ(o.frames.size(), v.frames.size());
        for (int i = 0; i < v.frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(o.frames[i].frame, 1000 + i);
            EXPECT_EQ(o.frames[i].rects, v.truth.value(v.frames[i].cacheKey()));
        }
        if (v.frames.size() > 30)
            EXPECT_LT(o.detections, v.frames.size() / 2);
    }
}

// Where a subtitle comes or goes between two detected frames, its letters'
// pixels tell where: the two frames around that place are detected, not
// three halving the stride.
TEST(TextScan, EachEdgeOfASubtitleCostsTwoDetections)
{
    for (const bool moving : {true, false}) {
        SCOPED_TRACE(moving ? "moving" : "still");
        const Video v = draw(".....AAAAAAAAAAAAAAAAAAAAAAA.....", moving);
        const Outcome o = scan(v, 8);
        ASSERT_EQ(o.frames.size(), v.frames.size());
        for (int i = 0; i < v.frames.size(); ++i)
            EXPECT_EQ(o.frames[i].rects, v.truth.value(v.frames[i].cacheKey())) << i;
        // Frames 0, 8, 16, 24 and 32, then 4 and 5, 27 and 28.
        EXPECT_EQ(o.detections, 9);
    }
}

// Many detectors on a short run: its frames are settled in several steps,
// so that its progress moves, not all at the end.
TEST(TextScan, ShortRunSettlesInSeveralSteps)
{
    const Video v = draw(std::string(75, 'A').c_str(), true);
    TextScan::Params params;
    TextScan scan(
        int(v.frames.size()), params, 8,
        [&](int, const QImage& image, const std::any&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return v.truth.value(image.cacheKey());
        },
        [](const QRect& r) { return r; });
    QList<Subtitle_QRect> out;
    int largestStep = 0;
    int next = 0;
    while (!scan.done()) {
        if (scan.wantsFrame()) {
            scan.addFrame(next, v.frames[next]);
            ++next;
        }
        QList<Subtitle_QRect> settled;
        scan.takeSettled(settled, scan.wantsFrame() ? 0 : 20);
        largestStep = std::max(largestStep, int(settled.size()));
        out += settled;
    }
    ASSERT_EQ(out.size(), v.frames.size());
    EXPECT_LE(largestStep, v.frames.size() / 3);
}

TEST(TextScan, StrideOneDetectsEveryFrame)
{
    const Video v = draw("..AAAA....", true);
    const Outcome o = scan(v, 1);
    EXPECT_EQ(o.detections, 10);
    ASSERT_EQ(o.frames.size(), 10);
    EXPECT_EQ(o.frames[3].rects, QList<QRect>{boxOf('A')});
    EXPECT_TRUE(o.frames[7].rects.isEmpty());
}

TEST(TextScan, RunEndingEarlyEndsOnADetectedFrame)
{
    const Video v = draw("AAAAAAAAAA....", true);
    TextScan::Params params;
    TextScan scan(
        40, params, 2, [&](int, const QImage& image, const std::any&) { return v.truth.value(image.cacheKey()); },
        [](const QRect& r) { return r; });
    QList<Subtitle_QRect> out;
    for (const QImage& frame : v.frames)
        scan.addFrame(0, frame);
    scan.finish();
    while (!scan.done())
        scan.takeSettled(out, 20);
    ASSERT_EQ(out.size(), v.frames.size());
    EXPECT_EQ(out[9].rects, QList<QRect>{boxOf('A')});
    EXPECT_TRUE(out[10].rects.isEmpty());
    EXPECT_TRUE(out.last().rects.isEmpty());
}

TEST(TextScan, StrideFollowsTheFrameRate)
{
    EXPECT_EQ(TextScan::strideFor(25), 8);
    EXPECT_EQ(TextScan::strideFor(60), 8);
    EXPECT_EQ(TextScan::strideFor(12), 4);
    EXPECT_EQ(TextScan::strideFor(2), 1);
    EXPECT_EQ(TextScan::strideFor(0), 8);
}
