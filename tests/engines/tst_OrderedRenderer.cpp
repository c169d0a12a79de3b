/*
 * Compares frames rendered by several threads with those of a single thread, using one digest per
 * picture. FilteredTrack builds the clip, playlist and filters, and render pulls frames from an
 * OrderedRenderer until it reports the end. Since the serial digests are the reference, a swapped,
 * missing or differently filtered frame shows up as a difference between lists. Further tests stop
 * a renderer in mid-run and check that a spot blur on yuv420p frames changes nothing outside its
 * rectangle.
 */
#include "engines/OrderedRenderer.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QCryptographicHash>
#include <opencv2/core.hpp>
#include <chrono>
#include <gtest/gtest.h>
#include <mlt++/Mlt.h>

using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

// A clip on a playlist with removal filters on the playlist, as a task's clip
// track holds them: a median blur, a colour box and a Gaussian blur.
struct FilteredTrack
{
    explicit FilteredTrack(const QString& path)
        : clip(profile, path.toUtf8().constData())
        , playlist(profile)
    {
        // The clip is opened with the default profile, which then takes on the clip's size and
        // rate. This comes before the filters are created and before the renderers read width and
        // height from the profile.
        profile.from_producer(clip);
        playlist.append(clip);
        // The rectangles are fractions of the frame and do not overlap, so each filter works on an
        // area of its own.
        const struct
        {
            int pixtype;
            double x, y, w, h;
            const char* name;
            const char* value;
        } regions[] = {
            {0, 0.0, 0.8, 1.0, 0.2, "medianBlur_ksize", "80"},
            {1, 0.31, 0.13, 0.2, 0.15, "color", "#102030"},
            {2, 0.55, 0.41, 0.3, 0.3, "av.sizeX", "4"},
        };
        for (const auto& r : regions) {
            filters.push_back(std::make_unique<Mlt::Filter>(profile, "Fenra.fullPixType"));
            Mlt::Filter& f = *filters.back();
            f.set("pixtype", r.pixtype);
            fenra::test::setRegionRect(f, r.x, r.y, r.w, r.h);
            f.set(r.name, r.value);
            playlist.attach(f);
        }
        OrderedRenderer::decodeInOrder(playlist);
    }
    // Each filter leaves the playlist before its closeObj event fires, so the playlist cannot run
    // a filter whose object is gone.
    ~FilteredTrack()
    {
        for (auto& f : filters) {
            playlist.detach(*f);
            f->fire_event("closeObj");
        }
    }

    // Members are built in this order and destroyed in reverse: the clip and playlist need the
    // profile, and the filters must go before it.
    Mlt::Profile profile;
    Mlt::Producer clip;
    Mlt::Playlist playlist;
    std::vector<std::unique_ptr<Mlt::Filter>> filters;
};

QByteArray digest(const OrderedRenderer::Frame& frame)
{
    // yuv420p holds a full luma plane and two chroma planes of a quarter the size, 1.5 bytes per
    // pixel: 320x180 gives 86400 bytes.
    const int size = frame.width * frame.height * 3 / 2;
    return QCryptographicHash::hash(QByteArrayView(frame.image, size), QCryptographicHash::Md5);
}

// Digests of frames first .. first + count - 1 rendered with `threads`.
QList<QByteArray> render(FilteredTrack& track, int first, int count, int threads)
{
    QList<QByteArray> digests;
    OrderedRenderer renderer(track.playlist, first, count, threads, mlt_image_yuv420p, track.profile.width(),
                             track.profile.height());
    // next() has three outcomes: a frame, null with `waiting` set when the time ran out, and null
    // without it at the end of the range.
    for (;;) {
        bool waiting = false;
        // Bounded, and generous for sanitizer builds.
        std::unique_ptr<OrderedRenderer::Frame> frame = renderer.next(60000, waiting);
        if (waiting) {
            ADD_FAILURE() << "no frame for 60 s";
            break;
        }
        if (!frame)
            break;
        // The index counts from 0 within the range, not from `first`: a render starting at frame
        // 30 also begins with index 0.
        EXPECT_EQ(frame->index, digests.size());
        EXPECT_EQ(frame->error, 0);
        EXPECT_EQ(frame->format, mlt_image_yuv420p);
        // The digest assumes this format and size, so a bad frame ends the loop before its bytes
        // are read.
        if (frame->error || !frame->image || frame->format != mlt_image_yuv420p)
            break;
        digests << digest(*frame);
    }
    return digests;
}

FixtureVideoSpec stressSpec()
{
    FixtureVideoSpec spec;
    spec.frames = 75;
    spec.square = true;
    spec.audio = false;
    return spec;
}

} // namespace

// Many threads at once, again and again, from the start and from the middle:
// every frame in order, each the picture a one-thread render gives.
TEST(OrderedRenderer, ManyThreadsGiveTheSerialFramesInOrder)
{
    const QString path = FixtureVideo::make(stressSpec());
    ASSERT_FALSE(path.isEmpty());
    FilteredTrack track(path);
    const QList<QByteArray> serial = render(track, 0, 75, 1);
    // Without this, renders that all stopped early could give equal short lists and pass.
    ASSERT_EQ(serial.size(), 75);
    for (int threads : {2, 6, 8}) {
        EXPECT_EQ(render(track, 0, 75, threads), serial) << threads << " threads";
        // Frames 30 to 69: starting in the middle must give the same pictures as playing up to
        // them.
        EXPECT_EQ(render(track, 30, 40, threads), serial.mid(30, 40)) << threads << " threads from frame 30";
    }
}

// A stop while workers render ends at once and frees every frame.
TEST(OrderedRenderer, StopsPartWay)
{
    const QString path = FixtureVideo::make(stressSpec());
    ASSERT_FALSE(path.isEmpty());
    FilteredTrack track(path);
    for (int threads : {1, 4}) {
        OrderedRenderer renderer(track.playlist, 0, 75, threads, mlt_image_yuv420p, track.profile.width(),
                                 track.profile.height());
        bool waiting = false;
        // Two frames are taken first so that the stop arrives with most of the 75 still to come.
        ASSERT_TRUE(renderer.next(60000, waiting)) << threads;
        ASSERT_TRUE(renderer.next(60000, waiting)) << threads;
        const auto start = std::chrono::steady_clock::now();
        renderer.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        // After a stop, next() reports the end and not a timeout, so a loop like the one in render
        // would finish normally.
        EXPECT_FALSE(renderer.next(10, waiting));
        EXPECT_FALSE(waiting);
    }
}

// The soft spot blur's helpers (the mask pair, frei0r) on the export's yuv420p
// frames: treated inside the rectangle, every other byte as decoded.
TEST(OrderedRenderer, SpotBlurOnYuvFrames)
{
    const QString path = FixtureVideo::make(stressSpec());
    ASSERT_FALSE(path.isEmpty());
    Mlt::Profile profile;
    Mlt::Producer clip(profile, path.toUtf8().constData());
    profile.from_producer(clip);
    Mlt::Filter probe(profile, "frei0r.alphaspot");
    if (!probe.is_valid())
        GTEST_SKIP() << "frei0r is not installed";
    const int width = profile.width(), height = profile.height();
    // Taken before the filter is attached, from the same clip and frame, so any later difference
    // comes from the blur.
    const QByteArray before = fenra::test::renderYuv420(clip, 3, width, height);

    Mlt::Filter spot(profile, "Fenra.fullPixType");
    spot.set("pixtype", 20);
    fenra::test::setRegionRect(spot, 0.2, 0.2, 0.5, 0.5);
    spot.set("av.sizeX", 20);
    spot.set("av.sizeY", 20);
    spot.set("av.planes", 15);
    clip.attach(spot);
    const QByteArray after = fenra::test::renderYuv420(clip, 3, width, height);
    clip.detach(spot);
    spot.fire_event("closeObj");

    ASSERT_EQ(after.size(), before.size());
    ASSERT_FALSE(after.isEmpty());
    // The fractions above at 320x180: 0.2 and 0.5 of the width are 64 and 160, of the height 36
    // and 90. The right and bottom edges are exclusive, so x runs to 223 and y to 125.
    const cv::Rect rect(64, 36, 160, 90);
    // The index y * width + x walks the luma plane, which comes first in the buffer with one byte
    // per pixel.
    int inside = 0, outside = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (after[y * width + x] != before[y * width + x])
                ++(rect.contains(cv::Point(x, y)) ? inside : outside);
    EXPECT_EQ(outside, 0);
    // Blurring can leave a pixel at its old value, so only a modest share of the 14400 pixels has
    // to change.
    EXPECT_GT(inside, 100);
}
