/*
 * Checks subtitle and logo removal at two levels: the region, name and median helpers are called
 * directly and compared with tables or OpenCV, and the whole filter is run by rendering frames
 * through MLT. The render tests make a short video, open it once plain and once with the filter
 * attached, and compare the pixels inside and outside the filtered rectangle. Further tests render
 * one filter from several threads, or close it while frames are being rendered. A filter's working
 * object lives until the "closeObj" event, so the tests fire that event once they are done,
 * normally after detaching the filter.
 */
#include "engines/CustomFilter.h"
#include "engines/ExactMedianBlur.h"
#include "engines/RemovalParameters.h"
#include "engines/Yuv420Region.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mlt++/Mlt.h>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

using fenra::test::FixtureBackground;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;
using fenra::test::setRegionRect;
using fenra::test::renderRgba;

namespace {

// A source clip on a profile of its own size, opened through MLT's loader as
// the program opens videos (with the normalising filters that convert images).
struct Clip
{
    explicit Clip(const QString& path)
        : producer(profile, path.toUtf8().constData())
    {
        // The producer is opened on a default profile, which then takes over the clip's own size
        // and rate. Since frame() asks for the profile's size, a 320 x 180 clip comes back as 320
        // x 180 pixels and can be compared without scaling.
        profile.from_producer(producer);
    }
    QImage frame(int position) { return renderRgba(producer, position, profile.width(), profile.height()); }

    // Must stay declared before the producer: members are built in this order and destroyed in
    // reverse, so the producer has a live profile from its construction to its end.
    Mlt::Profile profile;
    Mlt::Producer producer;
};

// A clip with one removal filter over (x, y, w, h); the filter's object is
// closed with it, as the timeline model closes a removed filter.
struct FilteredClip : Clip
{
    // The rectangle is given in fractions of the frame. For example 0.25, 0.5, 0.5, 0.3 on a 320 x
    // 180 clip covers x 80, y 90, 160 wide and 54 high.
    FilteredClip(const QString& path, int pixtype, double x, double y, double w, double h)
        : Clip(path)
        , filter(profile, "Fenra.fullPixType")
    {
        filter.set("pixtype", pixtype);
        setRegionRect(filter, x, y, w, h);
        producer.attach(filter);
    }
    // The filter leaves the producer before its object is closed, so no later frame request
    // reaches a closed filter. The base class's producer and profile are still alive here, because
    // they are destroyed after this body.
    ~FilteredClip()
    {
        producer.detach(filter);
        filter.fire_event("closeObj");
    }

    Mlt::Filter filter;
};

// The twelve frames, 0 to 11, cover every position asked of this clip; the highest is 9. The test
// with several patch threads raises the count to 40.
FixtureVideoSpec texturedSpec()
{
    FixtureVideoSpec spec;
    spec.background = FixtureBackground::Still;
    spec.frames = 12;
    spec.audio = false;
    return spec;
}

// A moving picture: the edges change from frame to frame.
FixtureVideoSpec movingSpec()
{
    // The background stays at the spec's default. Tests use the first and last frames, 0 and 11,
    // to get two different edge masks.
    FixtureVideoSpec spec;
    spec.frames = 12;
    spec.audio = false;
    return spec;
}

// Subtitle ink on a plain background: the clean reference is the background alone.
FixtureVideoSpec subtitleSpec()
{
    FixtureVideoSpec spec;
    spec.background = FixtureBackground::Flat;
    spec.frames = 6;
    spec.audio = false;
    spec.subtitles = {{QStringLiteral("字幕去除 Subtitle"), 0, 5, 70, 120, 26}};
    return spec;
}

// Wraps the image's pixels without copying them, using the image's own row stride. The image must
// outlive the view, so a view of a temporary has to be cloned at once. Writing through the view
// also bypasses QImage's copy-on-write, so callers that write take a deep copy() first.
cv::Mat view(const QImage& image)
{
    return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                   image.bytesPerLine());
}

// Largest channel difference of two frames outside `rect` (grown by `ring`).
int maxDifferenceOutside(const QImage& a, const QImage& b, cv::Rect rect, int ring = 0)
{
    cv::Mat diff;
    cv::absdiff(view(a), view(b), diff);
    // The grown rectangle is cut to the frame, because taking a region that reaches past the
    // picture makes OpenCV throw.
    rect = cv::Rect(rect.x - ring, rect.y - ring, rect.width + 2 * ring, rect.height + 2 * ring)
        & cv::Rect(0, 0, a.width(), a.height());
    // Blanking the rectangle leaves the surroundings as the sole source of a non-zero difference.
    diff(rect).setTo(cv::Scalar::all(0));
    double high = 0;
    // minMaxLoc finds the extremes of single-channel data, so the four channels are laid out as
    // one. Alpha therefore counts here as much as the colours.
    cv::minMaxLoc(diff.reshape(1), nullptr, &high);
    return static_cast<int>(high);
}

// Averages the red, green and blue means and leaves alpha out, as an unchanged alpha would pull
// the result down. Channel means of 12, 6 and 0 give 6.
double meanDifference(const QImage& a, const QImage& b, const cv::Rect& rect)
{
    cv::Mat diff;
    cv::absdiff(view(a)(rect), view(b)(rect), diff);
    const cv::Scalar m = cv::mean(diff);
    return (m[0] + m[1] + m[2]) / 3;
}

// Mean absolute step between neighbouring pixels: lower when blurred.
double roughness(const QImage& image, const cv::Rect& rect)
{
    cv::Mat grey;
    cv::cvtColor(view(image)(rect), grey, cv::COLOR_RGBA2GRAY);
    cv::Mat dx;
    // Subtracts each pixel from its right neighbour by shifting the picture one column: a row of
    // 10, 14, 11 gives the steps 4 and 3, mean 3.5. Vertical steps are not measured, and the
    // rectangle needs at least two columns.
    cv::absdiff(grey.colRange(1, grey.cols), grey.colRange(0, grey.cols - 1), dx);
    return cv::mean(dx)[0];
}

// The tests hand the filter its id in this form, with braces and a trailing newline, while the
// patch folder is named without either. Matching a folder to its filter therefore has to bridge
// the two spellings.
QString uuidText(const QUuid& uuid)
{
    return uuid.toString() + QLatin1Char('\n');
}

// Searches a square window for pure cyan, an exact match. A radius of 8 looks at 17 x 17 pixels,
// and positions outside the image are skipped.
bool hasCyanNear(const QImage& image, QPoint at, int radius)
{
    for (int y = at.y() - radius; y <= at.y() + radius; ++y)
        for (int x = at.x() - radius; x <= at.x() + radius; ++x)
            if (image.rect().contains(x, y) && image.pixelColor(x, y) == QColor(0, 255, 255))
                return true;
    return false;
}

} // namespace

// These helpers turn stored properties into usable values, so the tables concentrate on ends of
// ranges, rounding and unusable input. No video is needed.
TEST(RemovalParameters, EdgeCases)
{
    struct RegionCase {
        int width, height;
        double x, y, w, h;
        cv::Rect expected;
    };
    // Edges are clipped to the frame and not shifted: x 0.95 of 1920 is 1824, and of the 384
    // pixels of width 96 remain. A left edge at -10 with width 30 becomes 0 with width 20. A NaN
    // position counts as 0, a negative width gives an empty region, and 1e300 is cut at the border
    // without overflowing.
    const RegionCase regions[] = {
        {1920, 1080, 0.95, 0.0, 0.2, 0.2, {1824, 0, 96, 216}},
        {1920, 1080, 1.2, 0.0, 0.2, 0.2, {1920, 0, 0, 0}},
        {1920, 1080, 0.4, 0.4, 0.0, 0.2, {768, 432, 0, 0}},
        {100, 100, -0.1, 0.5, 0.3, 0.2, {0, 50, 20, 20}},
        {100, 100, 0.5, 0.5, -0.2, 0.2, {50, 50, 0, 0}},
        {320, 180, 0.25, 0.5, 0.5, 0.3, {80, 90, 160, 54}},
        {320, 180, std::nan(""), 0.5, 0.5, 0.3, {0, 90, 160, 54}},
        {320, 180, 0.5, 0.5, 1e300, 0.3, {160, 90, 160, 54}},
        // 376 / 480 and 86 / 480 as a project stores them (six digits).
        {640, 480, 0.0, 0.783333, 1.0, 0.179167, {0, 376, 640, 86}},
    };
    for (const RegionCase& c : regions) {
        const cv::Rect r = RemovalParameters::region(c.width, c.height, c.x, c.y, c.w, c.h);
        // An empty region is reduced to 0 x 0 before the comparison, so its position still has to
        // match but a leftover height does not matter.
        EXPECT_EQ(r.width > 0 ? r : cv::Rect(r.x, r.y, 0, 0), c.expected)
            << c.x << " " << c.y << " " << c.w << " " << c.h;
    }

    // The median needs an odd aperture: even values go up by one, so 60 becomes 61, and zero or
    // negative values become 3. An odd value, even 1, is kept.
    const std::pair<int, int> apertures[] = {{0, 3}, {-5, 3}, {60, 61}, {80, 81}, {7, 7}, {1, 1}, {2, 3}};
    for (auto [in, out] : apertures)
        EXPECT_EQ(RemovalParameters::medianAperture(in), out) << in;

    // The radius is held between 1 and 20, both ends included.
    const std::pair<double, double> radii[] = {{0, 1.0}, {-3, 1.0}, {25, 20.0}, {3.0, 3.0}, {20, 20.0}};
    for (auto [in, out] : radii)
        EXPECT_DOUBLE_EQ(RemovalParameters::inpaintRadius(in), out) << in;

    struct DelogoCase {
        cv::Rect region;
        cv::Rect expected;
    };
    // The result keeps one pixel free at the frame's borders and is at least 10 wide. A region
    // from x 0 to 200 starts at 1 and so loses one column. The 4 wide region at 1916 grows to 10
    // and moves left to 1909, since 1909 + 10 = 1919. The bottom one ends at 1000 + 79 = 1079.
    const DelogoCase delogos[] = {
        {{0, 100, 200, 50}, {1, 100, 199, 50}},      // left edge: x 1
        {{300, 100, 4, 50}, {300, 100, 10, 50}},     // 4 wide: 10
        {{1916, 100, 4, 30}, {1909, 100, 10, 30}},   // 10 wide would cross the right border
        {{100, 1000, 300, 80}, {100, 1000, 300, 79}}, // bottom edge: one pixel inside
    };
    for (const DelogoCase& c : delogos)
        EXPECT_EQ(RemovalParameters::delogoRegion(c.region, 1920, 1080), c.expected) << c.region;

    // The search area is ten times the region in each direction around the same centre: 20 x 10 at
    // (100, 100) has its centre at (110, 105), and 200 x 100 around it starts at (10, 55). The
    // second case is cut to the whole frame.
    EXPECT_EQ(RemovalParameters::patchMatchArea({100, 100, 20, 10}, 320, 180), cv::Rect(10, 55, 200, 100));
    EXPECT_EQ(RemovalParameters::patchMatchArea({0, 864, 1920, 216}, 1920, 1080), cv::Rect(0, 0, 1920, 1080));

    // A name needs at least six digits and a lower-case ".png", and nothing else. This also rules
    // out path separators and "..", so an accepted name joined to the patch folder stays in that
    // folder.
    for (const char* ok : {"000000.png", "000120.png", "1234567.png"})
        EXPECT_TRUE(RemovalParameters::isPatchFileName(QString::fromLatin1(ok))) << ok;
    for (const char* bad : {"../000001.png", "/etc/000001.png", "a/000001.png", "00001.png", "000001.png.jpg",
                            "000001.PNG", "..", "", "000001.png/", "000001\\.png"})
        EXPECT_FALSE(RemovalParameters::isPatchFileName(QString::fromLatin1(bad))) << bad;

    // The answer depends on the last part of the path being the filter's id; a trailing slash is
    // tolerated. A path that goes on with "/.." is refused although it contains the id, and an
    // empty id matches nothing. The closeObj tests further down rely on this rule when a folder is
    // deleted.
    const QUuid uuid = QUuid::createUuid();
    const QString bare = uuid.toString(QUuid::WithoutBraces);
    EXPECT_TRUE(RemovalParameters::isOwnPatchFolder(QStringLiteral("/p/Resources/AIpatching/") + bare, uuidText(uuid)));
    EXPECT_TRUE(RemovalParameters::isOwnPatchFolder(QStringLiteral("/p/x/") + bare + QLatin1Char('/'), uuidText(uuid)));
    EXPECT_FALSE(RemovalParameters::isOwnPatchFolder(QStringLiteral("/home/user"), uuidText(uuid)));
    EXPECT_FALSE(RemovalParameters::isOwnPatchFolder(QStringLiteral("/p/") + bare + QStringLiteral("/.."),
                                                     uuidText(uuid)));
    EXPECT_FALSE(RemovalParameters::isOwnPatchFolder(QStringLiteral("/p/") + bare, QString()));
}

// exactMedianBlur works in place on a region of a larger picture, so two things are compared: the
// region with OpenCV's result, and everything around it with the original.
TEST(ExactMedianBlur, EqualsOpenCvOnTheRegion)
{
    // Small regions are blurred on the calling thread, large ones in stripes.
    for (const cv::Size size : {cv::Size(400, 120), cv::Size(1300, 300)}) {
        cv::Mat frame(size, CV_8UC4);
        cv::randu(frame, 0, 256);
        // Smoothing ties neighbouring pixels together, so the local medians vary across the
        // picture as they do in real images.
        cv::GaussianBlur(frame, frame, cv::Size(0, 0), 2);
        for (bool opaque : {true, false}) {
            if (opaque)
                cv::mixChannels(std::vector<cv::Mat>{cv::Mat(frame.size(), CV_8UC1, cv::Scalar(255))},
                    std::vector<cv::Mat>{frame}, {0, 3});
            for (int k : {3, 7, 61, 81, 301}) {
                // Leaves a margin on all four sides: a 400 x 120 frame gives a 330 x 70 region
                // with 33 columns to its right and 30 rows below. The 301 aperture is taller than
                // both regions, 70 and 250 rows, so the border handling has to agree with OpenCV
                // too.
                const cv::Rect rect(37, 20, size.width - 70, size.height - 50);
                cv::Mat expected;
                cv::medianBlur(frame(rect), expected, k);
                cv::Mat ours = frame.clone();
                // Shares memory with the full picture, so the blur writes straight into it and a
                // stray write past the region would show up there.
                cv::Mat region = ours(rect);
                exactMedianBlur(region, k);
                EXPECT_EQ(cv::norm(region, expected, cv::NORM_INF), 0) << "k " << k << " opaque " << opaque;
                // Putting the original region back over the result must restore the whole frame; a
                // difference left over can come from outside the region alone.
                cv::Mat outside = ours.clone();
                frame(rect).copyTo(outside(rect));
                EXPECT_EQ(cv::norm(outside, frame, cv::NORM_INF), 0);
            }
        }
    }
}

TEST(ExactMedianBlur, SlidingMedianEqualsOpenCv)
{
    // Heights that leave 0 to 3 rows for the last sweep of four, planes
    // narrower or lower than the aperture; apertures at and beyond both ends
    // of the sliding histogram's range.
    for (const cv::Size size : {cv::Size(480, 54), cv::Size(241, 27), cv::Size(9, 40), cv::Size(60, 3), cv::Size(1, 1)}) {
        // The heights 40, 1, 54 and 27 leave 0, 1, 2 and 3 rows after sweeps of four. The 9 x 40
        // plane is narrower than an aperture of 15, and the 60 x 3 one is lower than 5.
        cv::Mat plane(size, CV_8UC1);
        cv::randu(plane, 0, 256);
        cv::Mat smooth;
        cv::GaussianBlur(plane, smooth, cv::Size(0, 0), 1.5);
        // Raw noise and its smoothed copy are both tried: the first jumps across the full value
        // range from pixel to pixel, the second moves in small steps.
        for (const cv::Mat& picture : {plane, smooth})
            for (int k : {1, 3, 5, 7, 15, 29, 31}) {
                // Both outputs start empty for every aperture, so slidingMedianBlur has to size
                // its own result and cannot pass on an earlier one.
                cv::Mat expected, ours;
                cv::medianBlur(picture, expected, k);
                slidingMedianBlur(picture, ours, k);
                EXPECT_EQ(cv::norm(ours, expected, cv::NORM_INF), 0) << size << " k " << k;
            }
    }
}

// Computes each expected picture from the same decoded frame the filter receives, then asks for
// byte equality. The comparison therefore covers the choice of treatment, its parameters and the
// exact rectangle.
TEST(RemovalFilter, OpenCvTreatmentsMatchTheirOperationInsideOnly)
{
    const QString path = FixtureVideo::make(texturedSpec());
    ASSERT_FALSE(path.isEmpty());
    Clip plain(path);
    const QImage before = plain.frame(4);
    ASSERT_FALSE(before.isNull());
    const cv::Rect rect(80, 90, 160, 54);

    auto medianOf = [&](int k) {
        // A deep copy is needed because the view below writes into it; a shared image would change
        // the untouched frame as well.
        QImage expected = before.copy();
        cv::Mat region = view(expected)(rect);
        // The source is a clone, so the median sees the rectangle alone, while the output already
        // has the right size and type and is written in place into the expected image.
        cv::medianBlur(region.clone(), region, k);
        return expected;
    };
    auto gaussianOf = [&](int sigma) {
        QImage expected = before.copy();
        cv::Mat region = view(expected)(rect);
        // Unlike the median, this source is still a view into the full frame and the border mode
        // is not isolated. OpenCV then blurs the edge pixels with the real pixels just outside the
        // rectangle and mirrors at the frame's own border. A cloned source would give other values
        // along the edges.
        cv::GaussianBlur(region, region, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT_101);
        return expected;
    };

    struct Case {
        int pixtype;
        const char* name;
        const char* value;
        QImage expected;
    };
    // The aperture values go through the same correction as in medianAperture: 60 gives 61 and 0
    // gives 3. Types without a treatment of their own, such as -1, 6, 19, 21, 98 and 100, are
    // expected to fall back to the median. A Gaussian size of 0 leaves the frame as it was.
    const Case cases[] = {
        { 0, "medianBlur_ksize", "7", medianOf(7) },
        { 0, "medianBlur_ksize", "60", medianOf(61) },
        { 0, "medianBlur_ksize", "0", medianOf(3) },
        { -1, "medianBlur_ksize", "7", medianOf(7) },
        { 6, "medianBlur_ksize", "7", medianOf(7) },
        { 19, "medianBlur_ksize", "7", medianOf(7) },
        { 21, "medianBlur_ksize", "7", medianOf(7) },
        { 98, "medianBlur_ksize", "7", medianOf(7) },
        { 100, "medianBlur_ksize", "7", medianOf(7) },
        { 2, "av.sizeX", "5", gaussianOf(5) },
        { 2, "av.sizeX", "0", before },
    };
    for (const Case& c : cases) {
        // A fresh filter for each case keeps properties and object state from one case out of the
        // next.
        FilteredClip clip(path, c.pixtype, 0.25, 0.5, 0.5, 0.3);
        ASSERT_TRUE(clip.filter.is_valid());
        clip.filter.set(c.name, c.value);
        const QImage after = clip.frame(4);
        ASSERT_EQ(after.size(), before.size());
        EXPECT_TRUE(after == c.expected) << "pixtype " << c.pixtype << " " << c.name << "=" << c.value;
        EXPECT_EQ(maxDifferenceOutside(after, before, rect), 0) << "pixtype " << c.pixtype;
        // Guards against an expected picture that hardly differs from the source: the blur has to
        // lower the roughness by at least a fifth. The Gaussian of size 0 is exempt because it
        // changes nothing.
        if (c.expected != before)
            EXPECT_LT(roughness(after, rect), roughness(before, rect) * 0.8) << "pixtype " << c.pixtype;
    }
}

// The export hands the filter yuv420p pictures: a wide median is taken on the
// frame's own planes, shrunk. It must look like the exact median of the
// colour pixels (what the preview shows), change nothing outside the
// rectangle, and blur as much.
TEST(RemovalFilter, WideMedianOfAYuvFrameLooksLikeTheExactOne)
{
    FixtureVideoSpec spec;
    spec.width = 1280;
    spec.height = 720;
    spec.frames = 3;
    spec.audio = false;
    spec.background = FixtureBackground::Pan;
    spec.subtitles = {{QStringLiteral("字幕去除 Subtitle removal"), 0, 2, 420, 600, 48}};
    const QString path = FixtureVideo::make(spec);
    ASSERT_FALSE(path.isEmpty());
    Clip plain(path);
    const int w = plain.profile.width();
    const int h = plain.profile.height();
    // The buffer holds the luma plane followed by two quarter-size chroma planes: 1280 x 720 gives
    // 921600 + 2 x 230400 = 1382400 bytes, which is w * h * 3 / 2.
    const QByteArray source = fenra::test::renderYuv420(plain.producer, 1, w, h);
    ASSERT_EQ(source.size(), w * h * 3 / 2);
    const cv::Rect rect = RemovalParameters::region(w, h, 0.0, 0.8, 1.0, 0.2); // the bottom fifth
    // Every colour space other than 709, including an absent value, is read as 601. The matrix has
    // to suit the decoded video, or the converted pixels would differ from MLT's RGBA frame by
    // more than rounding.
    const YuvColour colour = YuvColour::of(plain.producer.get_int("meta.media.colorspace") == 709 ? 709 : 601, false);
    // Converts the rectangle of a packed frame for comparison with RGBA pixels. The image laid
    // over the byte array does not own it, so the array must live through the call; the cast is
    // there for the pointer type.
    auto rgbaOf = [&](const QByteArray& yuv) {
        return Yuv420Region::toRgba(Yuv420Image::over(reinterpret_cast<uint8_t*>(const_cast<char*>(yuv.constData())), w, h),
                                    rect, colour);
    };
    auto mean = [](const cv::Mat& a, const cv::Mat& b) {
        cv::Mat diff;
        cv::absdiff(a, b, diff);
        const cv::Scalar m = cv::mean(diff);
        return (m[0] + m[1] + m[2]) / 3;
    };

    // Narrower apertures keep the exact median: only the conversion's rounding differs.
    const struct
    {
        // These even sizes become the apertures 31, 61 and 81. The second number is the largest
        // mean difference accepted, in levels of 0 to 255 per channel.
        const char* ksize;
        double closeTo;
    } cases[] = {{"30", 0.75}, {"60", 2.0}, {"80", 1.5}};
    for (const auto& [ksize, closeTo] : cases) {
        SCOPED_TRACE(ksize);
        FilteredClip clip(path, 0, 0.0, 0.8, 1.0, 0.2);
        clip.filter.set("medianBlur_ksize", ksize);
        // The same filter is rendered twice, and the requested format decides the path: this
        // request works on the frame's planes, while the RGBA request below gives the exact median
        // as a yardstick.
        const QByteArray yuv = fenra::test::renderYuv420(clip.producer, 1, w, h);
        ASSERT_EQ(yuv.size(), source.size());
        const QImage rgba = clip.frame(1); // the exact median, on RGBA pixels
        ASSERT_FALSE(rgba.isNull());

        // Outside: every luma sample, and the chroma of blocks not wholly inside, as decoded.
        const cv::Rect chroma = Yuv420Region::innerChroma(rect);
        int changedOutside = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                changedOutside += !rect.contains(cv::Point(x, y)) && yuv[y * w + x] != source[y * w + x];
        for (int plane = 1; plane <= 2; ++plane)
            for (int y = 0; y < h / 2; ++y)
                for (int x = 0; x < w / 2; ++x) {
                    // Start of the chroma plane plus the row and column within it. For 1280 x 720
                    // plane 1 starts at 921600 and plane 2 at 1152000, with 640 samples to a row.
                    const int at = w * h + (plane - 1) * (w * h / 4) + y * (w / 2) + x;
                    changedOutside += !chroma.contains(cv::Point(x, y)) && yuv[at] != source[at];
                }
        EXPECT_EQ(changedOutside, 0);

        // Inside: as blurred as the exact median, and close to it.
        const cv::Mat ours = rgbaOf(yuv);
        const cv::Mat exact = view(rgba)(rect);
        const cv::Mat before = rgbaOf(source);
        const double fromExact = mean(ours, exact);
        const double changed = mean(exact, before);
        std::printf("median %s: mean difference to the exact median %.2f, the exact median's change %.2f\n", ksize,
                    fromExact, changed);
        // The exact median must itself change the picture clearly; otherwise an untouched frame
        // would also count as close to it.
        EXPECT_GT(changed, 4.0);
        EXPECT_LT(fromExact, closeTo);
        // Ties the tolerance to the size of the effect: if the exact median changes the picture by
        // 12 levels, the shrunk one may be less than 3 away from it.
        EXPECT_LT(fromExact, changed / 4);
        // Wraps the matrix without a copy, so the matrix has to outlive the image. Its step is
        // passed because rows need not be packed.
        QImage oursImage(ours.data, ours.cols, ours.rows, int(ours.step), QImage::Format_RGBA8888);
        // Cut out so that both pictures start at (0, 0) and one rectangle fits both in the
        // roughness comparison.
        QImage exactImage = rgba.copy(rect.x, rect.y, rect.width, rect.height);
        const cv::Rect all(0, 0, rect.width, rect.height);
        EXPECT_LT(roughness(oursImage, all), roughness(exactImage, all) * 1.25);
    }
}

TEST(RemovalFilter, UntouchedFrames)
{
    const QString path = FixtureVideo::make(texturedSpec());
    Clip plain(path);
    const QImage before = plain.frame(3);
    struct Case {
        int pixtype;
        double x, y, w, h;
    };
    // The four cases with an odd type or position have to come back byte for byte. The last but
    // one starts at -0.5 and is 0.3 high, so it ends at -0.2, still above the frame.
    const Case cases[] = {
        {99, 0.25, 0.5, 0.5, 0.3}, // the AI driver reading frames
        {0, 0.4, 0.4, 0.0, 0.2},   // no width
        {0, 1.2, 0.4, 0.2, 0.2},   // right of the frame
        {0, 0.2, -0.5, 0.2, 0.3},  // above the frame
        {5, 0.25, 0.5, 0.5, 0.3},  // AI without patch properties
    };
    for (const Case& c : cases) {
        FilteredClip clip(path, c.pixtype, c.x, c.y, c.w, c.h);
        EXPECT_TRUE(clip.frame(3) == before) << "pixtype " << c.pixtype << " x " << c.x << " y " << c.y;
    }
}

// Covers the colour box, the delogo and the spot blur. Their exact pixels are not computed with
// OpenCV here, so apart from the box the inside is judged by how much it changes or smooths, and
// the outside by equality.
TEST(RemovalFilter, HelperTreatments)
{
    const QString path = FixtureVideo::make(texturedSpec());
    Clip plain(path);
    const QImage before = plain.frame(5);
    const cv::Rect rect(80, 90, 160, 54);

    {
        FilteredClip clip(path, 1, 0.25, 0.5, 0.5, 0.3);
        clip.filter.set("color", "#ff8000");
        const QImage after = clip.frame(5);
        cv::Mat inside = view(after)(rect);
        cv::Mat diff;
        // With equal lower and upper bounds inRange marks exact matches, alpha included. #ff8000
        // is 255, 128, 0, so all 160 x 54 = 8640 pixels of the box have to be marked.
        cv::inRange(inside, cv::Scalar(255, 128, 0, 255), cv::Scalar(255, 128, 0, 255), diff);
        EXPECT_EQ(cv::countNonZero(diff), rect.area()) << "the box is the colour";
        EXPECT_EQ(maxDifferenceOutside(after, before, rect), 0);
        // A second frame with the same rectangle and one moved: the helper follows.
        setRegionRect(clip.filter, 0.0, 0.0, 0.25, 0.25);
        const QImage moved = clip.frame(6);
        cv::inRange(view(moved)(cv::Rect(0, 0, 80, 45)), cv::Scalar(255, 128, 0, 255), cv::Scalar(255, 128, 0, 255),
                    diff);
        EXPECT_EQ(cv::countNonZero(diff), 80 * 45);
    }
    {
        FilteredClip clip(path, 3, 0.25, 0.5, 0.5, 0.3);
        const QImage after = clip.frame(5);
        EXPECT_GT(meanDifference(after, before, rect), 5.0) << "delogo changes the inside";
        EXPECT_LT(roughness(after, rect), roughness(before, rect) * 0.5);
        EXPECT_EQ(maxDifferenceOutside(after, before, rect), 0);
    }
    // Loading the plugin by itself shows whether it is installed. The skip ends the test, so it
    // stands after the box and delogo checks, which need no frei0r and still run.
    Mlt::Filter frei0r(plain.profile, "frei0r.alphaspot");
    if (!frei0r.is_valid())
        GTEST_SKIP() << "frei0r is not installed";
    {
        FilteredClip clip(path, 20, 0.25, 0.5, 0.5, 0.3);
        clip.filter.set("av.sizeX", 12);
        clip.filter.set("av.sizeY", 12);
        clip.filter.set("av.planes", 15);
        const QImage after = clip.frame(5);
        // Smoothness is measured in the middle half, x 120, y 103, 80 x 27, away from the spot's
        // edges, while the check of the outside uses the full rectangle.
        const cv::Rect core(rect.x + rect.width / 4, rect.y + rect.height / 4, rect.width / 2, rect.height / 2);
        EXPECT_LT(roughness(after, core), roughness(before, core) * 0.6) << "the spot is blurred";
        EXPECT_EQ(maxDifferenceOutside(after, before, rect), 0);
    }
}

// Renders the same video with and without its subtitle, so the clean frame says what ought to be
// behind the ink. Each method is judged by how near it brings the ink's box to that frame.
TEST(RemovalFilter, InpaintingFillsTheSubtitleStroke)
{
    const FixtureVideoSpec spec = subtitleSpec();
    const QString path = FixtureVideo::make(spec);
    const QString cleanPath = FixtureVideo::clean(spec);
    ASSERT_FALSE(path.isEmpty());
    Clip plain(path);
    Clip clean(cleanPath);
    const QImage before = plain.frame(2);
    const QImage reference = clean.frame(2);
    // The box is taken from the two rendered frames, so it fits the text as it was really drawn
    // with the fonts at hand. The width check after it catches a subtitle that came out empty or
    // tiny.
    const QRect ink = FixtureVideo::differenceBox(before, reference, 24);
    ASSERT_GT(ink.width(), 100);
    const cv::Rect inkRect(ink.x(), ink.y(), ink.width(), ink.height());
    const cv::Rect rect(48, 108, 240, 54); // 0.15, 0.6, 0.75, 0.3 of 320 x 180
    // The intersection equals the ink's box just when that box lies wholly inside the rectangle.
    // Ink sticking out would stay and spoil the averages below.
    ASSERT_EQ(rect & inkRect, inkRect);
    const double untreated = meanDifference(before, reference, inkRect);

    struct Case {
        int type;
        const char* name;
    };
    // Type 3 has to meet the same bounds as type 1 and carries the same label in the messages.
    for (const Case& c : {Case{0, "Telea"}, Case{1, "Navier-Stokes"}, Case{3, "Navier-Stokes"}, Case{2, "PatchMatch"}}) {
        FilteredClip clip(path, 4, 0.15, 0.6, 0.75, 0.3);
        clip.filter.set("cv_inpaint_type", c.type);
        clip.filter.set("cv_inpaint_inpaintRadius", 3.0);
        clip.filter.set("dilation_size", 1);
        clip.filter.set("Mask_Blur_size", 4);
        const QImage after = clip.frame(2);
        const double treated = meanDifference(after, reference, inkRect);
        // Both bounds apply. With an untreated difference of 40 this one allows 10 and the next,
        // at 6, decides; below 24 this one is the stricter.
        EXPECT_LT(treated, untreated * 0.25) << c.name << ": " << treated << " of " << untreated;
        EXPECT_LT(treated, 6.0) << c.name;
        EXPECT_EQ(maxDifferenceOutside(after, before, rect), 0) << c.name;
    }

    // A rectangle that cuts through the ink: the mask reaches its edges, and the
    // pixels just outside them still stay as they were.
    for (int type : {0, 2}) {
        FilteredClip clip(path, 4, 0.4, 0.6, 0.2, 0.3);
        clip.filter.set("cv_inpaint_type", type);
        clip.filter.set("Mask_Blur_size", 4);
        const QImage after = clip.frame(2);
        // The same fractions in pixels: 0.4 and 0.2 of 320 are 128 and 64, 0.6 and 0.3 of 180 are
        // 108 and 54.
        const cv::Rect cut(128, 108, 64, 54);
        EXPECT_GT(meanDifference(after, before, cut), 1.0) << type;
        EXPECT_EQ(maxDifferenceOutside(after, before, cut), 0) << "type " << type;
    }
}

// One filter goes through all the steps, because the stored mask belongs to its object and lasts
// from frame to frame. The order of the renders is therefore part of the test: moving one changes
// which mask is stored.
TEST(RemovalFilter, MaskDisplayAndKeyFrameMask)
{
    const QString path = FixtureVideo::make(movingSpec());
    const cv::Rect rect(80, 90, 160, 54);
    // The clone is required: the frame passed in is a temporary, and a bare view would point at
    // freed pixels after the call.
    auto maskOf = [](const QImage& frame) { return view(frame).clone(); };

    // The mask alone: black outside, grey levels (R = G = B) inside.
    FilteredClip clip(path, 4, 0.25, 0.5, 0.5, 0.3);
    Mlt::Filter& filter = clip.filter;
    filter.set("show_Mask_type", 1);
    filter.set("Mask_Blur_size", 2);
    const cv::Mat mask0 = maskOf(clip.frame(0));
    ASSERT_EQ(mask0.size(), cv::Size(320, 180));
    cv::Mat planes[4];
    cv::split(mask0, planes);
    EXPECT_EQ(cv::countNonZero(planes[3] != 255), 0) << "alpha is opaque";
    cv::Mat outsideMask = cv::Mat::ones(mask0.size(), CV_8UC1);
    outsideMask(rect).setTo(0);
    EXPECT_EQ(cv::countNonZero(planes[0] & outsideMask), 0);
    // Equal red, green and blue planes make the picture grey.
    EXPECT_EQ(cv::norm(planes[0], planes[1], cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(planes[0], planes[2], cv::NORM_INF), 0);
    EXPECT_GT(cv::countNonZero(planes[0](rect)), 200) << "edges inside the rectangle";

    // Mode 1: the first rendered frame's mask serves every later frame.
    filter.set("Mask_key_frame", 1);
    const cv::Mat stored = maskOf(clip.frame(0));
    filter.set("Mask_key_frame", 0);
    // Mode 0 computes frame 11's own mask and leaves the stored one alone, as the reuse just below
    // shows.
    const cv::Mat own11 = maskOf(clip.frame(11));
    filter.set("Mask_key_frame", 1);
    // Frame 11 has to show frame 0's mask. This means something because frame 11's own mask is
    // different, which the next assertion makes sure of.
    const cv::Mat reused = maskOf(clip.frame(11));
    EXPECT_EQ(cv::norm(reused, stored, cv::NORM_INF), 0);
    ASSERT_GT(cv::norm(own11, stored, cv::NORM_INF), 0) << "the pictures must differ for this test";

    // A rectangle of another size cannot use the stored mask: the frame keeps its own.
    setRegionRect(filter, 0.25, 0.5, 0.4, 0.3);
    filter.set("Mask_key_frame", 0);
    const cv::Mat ownSmaller = maskOf(clip.frame(11));
    filter.set("Mask_key_frame", 1);
    EXPECT_EQ(cv::norm(maskOf(clip.frame(11)), ownSmaller, cv::NORM_INF), 0);

    // Mode 2 stores the current mask; mode 1 then reuses that one.
    setRegionRect(filter, 0.25, 0.5, 0.5, 0.3);
    filter.set("Mask_key_frame", 2);
    const cv::Mat stored11 = maskOf(clip.frame(11));
    EXPECT_EQ(cv::norm(stored11, own11, cv::NORM_INF), 0);
    // Back in mode 1, frame 0 now shows frame 11's mask, which proves that mode 2 replaced the one
    // stored at the start.
    filter.set("Mask_key_frame", 1);
    EXPECT_EQ(cv::norm(maskOf(clip.frame(0)), stored11, cv::NORM_INF), 0);
}

TEST(RemovalFilter, AiPatchOverlay)
{
    const QString path = FixtureVideo::make(texturedSpec());
    Clip plain(path);
    const cv::Rect rect(80, 90, 160, 54);
    QTemporaryDir root;
    const QUuid uuid = QUuid::createUuid();
    const QString dir = root.filePath(uuid.toString(QUuid::WithoutBraces));
    ASSERT_TRUE(QDir().mkpath(dir));

    // The colours change along both axes, so a patch that is shifted, flipped or scaled would not
    // compare equal.
    QImage patch(rect.width, rect.height, QImage::Format_RGBA8888);
    for (int y = 0; y < patch.height(); ++y)
        for (int x = 0; x < patch.width(); ++x)
            patch.setPixelColor(x, y, QColor(x % 256, (3 * y) % 256, (x + y) % 256, 255));
    ASSERT_TRUE(patch.save(dir + QStringLiteral("/000003.png")));
    // A patch a crafted name would reach outside the folder.
    ASSERT_TRUE(patch.save(root.filePath(QStringLiteral("000004.png"))));

    Clip clip(path);
    Mlt::Filter filter(clip.profile, "Fenra.fullPixType");
    filter.set("pixtype", 5);
    // The id has to be set for closeObj to recognise the folder as the filter's own, which the end
    // of this test depends on.
    filter.set("_vantrel:uuid", uuidText(uuid).toUtf8().constData());
    filter.set("AIpatchingPatchDir", dir.toUtf8().constData());
    // Each key names the patch for one exact position. Position 5 lies between two keys and must
    // not borrow the patch of position 3 or 4.
    filter.anim_set("AIpatchingPatchFile", "000003.png", 3);
    filter.anim_set("AIpatchingPatchFile", "../000004.png", 4);
    filter.anim_set("AIpatchingPatchFile", "000006.png", 6); // a key whose file is missing
    setRegionRect(filter, 0.25, 0.5, 0.5, 0.3);
    clip.producer.attach(filter);

    const QImage atKey = clip.frame(3);
    EXPECT_TRUE(atKey.copy(rect.x, rect.y, rect.width, rect.height) == patch) << "the patch, byte for byte";
    EXPECT_EQ(maxDifferenceOutside(atKey, plain.frame(3), rect), 0);

    // Here (90, 117). The note is looked for around (110, 112), a little to the right and above,
    // which allows for differences in how the text is drawn.
    const QPoint note(rect.x + 10, rect.y + rect.height / 2);
    for (int position : {5, 4, 6, 9}) { // between keys, refused name, missing file, after the last key
        const QImage noted = clip.frame(position);
        EXPECT_TRUE(hasCyanNear(noted, note + QPoint(20, -5), 8)) << "note at " << position;
        // The note's line runs on past the rectangle; the rest stays as it was.
        const cv::Rect line(0, note.y() - 20, 320, 28);
        EXPECT_EQ(maxDifferenceOutside(noted, plain.frame(position), line), 0);
    }
    EXPECT_FALSE(hasCyanNear(atKey, note + QPoint(20, -5), 8));

    // A patch that does not fit right of X is not drawn, and no note either.
    setRegionRect(filter, 0.6, 0.5, 0.5, 0.3);
    EXPECT_TRUE(clip.frame(3) == plain.frame(3));

    // Without patch files the filter leaves the frame alone.
    filter.set("AIpatchingPatchFile", nullptr, 0);
    EXPECT_TRUE(clip.frame(3) == plain.frame(3));
    filter.fire_event("closeObj");
    EXPECT_FALSE(QFileInfo::exists(dir)) << "the filter's own folder goes with it";
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("000004.png"))));
}

// The export renders several frames of one filter at once: each must get its
// own frame's patch (MLT's string getter frees the string it handed out last).
TEST(RemovalFilter, AiPatchesOnSeveralThreadsAtOnce)
{
    FixtureVideoSpec spec = texturedSpec();
    spec.frames = 40;
    const QString path = FixtureVideo::make(spec);
    const cv::Rect rect(80, 90, 160, 54);
    QTemporaryDir root;
    const QUuid uuid = QUuid::createUuid();
    const QString dir = root.filePath(uuid.toString(QUuid::WithoutBraces));
    ASSERT_TRUE(QDir().mkpath(dir));

    // Four clips, each rendered on a thread of its own (MLT's video producers
    // share a cache of four: more at once crash inside MLT).
    std::vector<std::unique_ptr<Clip>> clips;
    // Each clip has its own producer and profile. They are held by pointer, so their addresses
    // stay fixed while the vector grows; the producer keeps using the profile beside it.
    for (int t = 0; t < 4; ++t)
        clips.push_back(std::make_unique<Clip>(path));
    Mlt::Filter filter(clips[0]->profile, "Fenra.fullPixType");
    filter.set("pixtype", 5);
    filter.set("_vantrel:uuid", uuidText(uuid).toUtf8().constData());
    filter.set("AIpatchingPatchDir", dir.toUtf8().constData());
    setRegionRect(filter, 0.25, 0.5, 0.5, 0.3);
    std::vector<QColor> colours;
    for (int i = 0; i < spec.frames; ++i) {
        // Red rises by 6 per frame up to 6 x 39 = 234, so no two frames share a colour and a patch
        // from the wrong frame is noticed. Green falls to 21 and stays in range; more than 43
        // frames would overflow both.
        colours.emplace_back(6 * i, 255 - 6 * i, (37 * i) % 256);
        QImage patch(rect.width, rect.height, QImage::Format_RGBA8888);
        patch.fill(colours.back());
        // Pads to six digits, so frame 7 is 000007.png, the form that isPatchFileName accepts.
        const QString name = QStringLiteral("%1.png").arg(i, 6, 10, QLatin1Char('0'));
        ASSERT_TRUE(patch.save(dir + QLatin1Char('/') + name));
        filter.anim_set("AIpatchingPatchFile", name.toUtf8().constData(), i);
    }
    // As the export reads them from the project: text, parsed on first use.
    const QByteArray keys = filter.get("AIpatchingPatchFile");
    // Writing the keys back as plain text drops the parsed animation, which the assertion
    // confirms. The first lookups then come from several threads while the text is still unparsed.
    // The byte array keeps its own copy, since the string from get() does not outlive the
    // property's next change.
    filter.set("AIpatchingPatchFile", keys.constData());
    ASSERT_EQ(filter.get_animation("AIpatchingPatchFile"), nullptr);
    for (auto& clip : clips)
        clip->producer.attach(filter);

    std::atomic<int> wrong{0};
    // Threads just count mistakes in an atomic, and the main thread does the checking after the
    // joins. The colours are read by all four and no longer written. Eight rounds of 40 frames on
    // four clips make 1280 comparisons.
    auto consumer = [&](Clip* clip) {
        for (int round = 0; round < 8; ++round)
            for (int i = 0; i < spec.frames; ++i)
                if (clip->frame(i).pixelColor(rect.x + rect.width / 2, rect.y + rect.height / 2) != colours[i])
                    ++wrong;
    };
    std::vector<std::thread> workers;
    for (auto& clip : clips)
        workers.emplace_back(consumer, clip.get());
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(wrong.load(), 0) << "frames that got another frame's patch, or none";

    // All clips let go of the filter, with the threads joined, before its object is closed.
    for (auto& clip : clips)
        clip->producer.detach(filter);
    filter.fire_event("closeObj");
}

// Follows the status through its life: setting properties alone does not change it, the first
// rendered frame sets it to 1 and the mask dilation to 40, and later frames leave it alone, so a
// finished status of 0 lasts.
TEST(RemovalFilter, FirstRenderedFrameMarksAiPending)
{
    const QString path = FixtureVideo::make(texturedSpec());
    FilteredClip clip(path, 0, 0.25, 0.5, 0.5, 0.3);
    Mlt::Filter& filter = clip.filter;
    EXPECT_EQ(filter.get_int("filter_version"), 1);
    filter.set("AIpatchingStatus", 0); // as read back from a project
    filter.set("AIPatchingMaskdilation_size", 7);
    EXPECT_EQ(filter.get_int("AIpatchingStatus"), 0);
    clip.frame(0);
    EXPECT_EQ(filter.get_int("AIpatchingStatus"), 1);
    EXPECT_EQ(filter.get_int("AIPatchingMaskdilation_size"), 40);
    filter.set("AIpatchingStatus", 0); // the AI driver's patches are written
    clip.frame(1);
    EXPECT_EQ(filter.get_int("AIpatchingStatus"), 0) << "only the first frame marks it";
}

// Pairs the deletion of the patch folder with isOwnPatchFolder: the event removes a folder when
// its name is the filter's id, and leaves it when the name, the id or the path does not fit.
TEST(RemovalFilter, CloseObjDeletesTheObjectAndOnlyItsOwnFolder)
{
    const QString path = FixtureVideo::make(texturedSpec());
    Clip plain(path);
    const QImage before = plain.frame(2);
    const QUuid uuid = QUuid::createUuid();
    QTemporaryDir root;

    struct Case {
        QString folder;   // under root
        bool setUuid;
        bool removed;
    };
    // The first case alone has both the id set and a folder named after it. The third has the
    // right folder but no id, and the fourth starts with the right name but leads to the
    // neighbouring folder "keep".
    const Case cases[] = {
        {uuid.toString(QUuid::WithoutBraces), true, true},
        {QStringLiteral("someone-elses-folder"), true, false},
        {uuid.toString(QUuid::WithoutBraces), false, false},
        {uuid.toString(QUuid::WithoutBraces) + QStringLiteral("/../keep"), true, false},
    };
    for (const Case& c : cases) {
        const QString dir = root.filePath(c.folder);
        ASSERT_TRUE(QDir().mkpath(dir));
        QFile file(dir + QStringLiteral("/000001.png"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();

        // As the timeline model removes a filter: detach, fire, drop the wrapper.
        Clip clip(path);
        Mlt::Playlist playlist(clip.profile);
        playlist.append(clip.producer);
        auto* filter = new Mlt::Filter(clip.profile, "Fenra.fullPixType");
        filter->set("pixtype", 1);
        setRegionRect(*filter, 0.25, 0.5, 0.5, 0.3);
        if (c.setUuid)
            filter->set("_vantrel:uuid", uuidText(uuid).toUtf8().constData());
        filter->set("AIpatchingPatchDir", dir.toUtf8().constData());
        playlist.attach(*filter);
        // Shows that the filter was working before the event; without this the pass-through at the
        // end would prove nothing.
        EXPECT_FALSE(renderRgba(playlist, 2, 320, 180) == before) << "the box is drawn";
        // Copying the wrapper takes another reference to the same MLT filter, so deleting the
        // first wrapper below does not free it.
        Mlt::Filter survivor(*filter); // another holder, as a view might keep
        playlist.detach(*filter);
        filter->fire_event("closeObj");
        filter->fire_event("closeObj"); // a second event finds no object
        delete filter;

        EXPECT_EQ(!QFileInfo::exists(dir), c.removed) << c.folder.toStdString();
        QDir().mkpath(dir);
        // The filter outlives its object for its other holders and passes frames through.
        ASSERT_TRUE(survivor.is_valid());
        // The properties belong to the MLT filter and not to the deleted object, so they can still
        // be read.
        EXPECT_EQ(survivor.get_int("pixtype"), 1);
        clip.producer.attach(survivor);
        EXPECT_TRUE(clip.frame(2) == before);
        clip.producer.detach(survivor);
    }
}

TEST(RemovalFilter, TwoConsumersRenderOneFilterAtOnce)
{
    const QString path = FixtureVideo::make(movingSpec());
    Clip first(path);
    Clip second(path);
    // Equals the length of the moving clip, so the positions run from 0 to 11.
    const int frames = 12;

    struct Case {
        int pixtype;
        const char* name;
        const char* value;
    };
    // The colour box moves every frame, so its helper is set anew each time;
    // mode 2 writes the stored mask on every frame.
    for (const Case& c : {Case{1, "color", "#20c040"}, Case{4, "Mask_key_frame", "2"}, Case{0, "medianBlur_ksize", "9"},
                          Case{3, "color", "#000000"}}) {
        Mlt::Filter filter(first.profile, "Fenra.fullPixType");
        filter.set("pixtype", c.pixtype);
        filter.set(c.name, c.value);
        // The rectangle travels from (0.0, 0.1) to (0.5, 0.6) between frames 0 and 11. With a size
        // of 0.4 x 0.3 its far corner ends at (0.9, 0.9), still inside the picture.
        setRegionRect(filter, "0=0.0;11=0.5", "0=0.1;11=0.6", 0.4, 0.3);
        first.producer.attach(filter);
        second.producer.attach(filter);

        // The reference comes from one clip, rendered in order before any thread starts. A later
        // mismatch then points to two renders disturbing each other.
        std::vector<QImage> reference;
        for (int i = 0; i < frames; ++i)
            reference.push_back(first.frame(i));

        std::atomic<int> mismatches{0};
        auto consumer = [&](Clip& clip, bool backwards) {
            for (int round = 0; round < 2; ++round)
                for (int k = 0; k < frames; ++k) {
                    // One thread counts up and the other down. At the same step they ask for k and
                    // 11 - k, which are never equal, so the filter has to keep two different
                    // frames apart.
                    const int i = backwards ? frames - 1 - k : k;
                    if (!(clip.frame(i) == reference[i]))
                        ++mismatches;
                }
        };
        // std::thread copies its arguments, so std::ref is needed to hand over the clip itself.
        std::thread preview(consumer, std::ref(first), false);
        std::thread exporter(consumer, std::ref(second), true);
        preview.join();
        exporter.join();
        EXPECT_EQ(mismatches.load(), 0) << "pixtype " << c.pixtype;

        first.producer.detach(filter);
        second.producer.detach(filter);
        filter.fire_event("closeObj");
    }
}

// Closes the filter while two threads are rendering with it. Frames begun after the event must
// equal the plain ones, and the object's folder must be gone at the end, which shows that its
// deletion was put off but not forgotten.
TEST(RemovalFilter, CloseObjWhileConsumersRender)
{
    const QString path = FixtureVideo::make(movingSpec());
    Clip first(path);
    Clip second(path);
    Clip plain(path);
    // Taken from a third clip that never gets the filter.
    std::vector<QImage> untouched;
    for (int i = 0; i < 12; ++i)
        untouched.push_back(plain.frame(i));

    QTemporaryDir root;
    const QUuid uuid = QUuid::createUuid();
    const QString dir = root.filePath(uuid.toString(QUuid::WithoutBraces));
    ASSERT_TRUE(QDir().mkpath(dir));

    auto* filter = new Mlt::Filter(first.profile, "Fenra.fullPixType");
    filter->set("pixtype", 4);
    filter->set("cv_inpaint_type", 0);
    filter->set("_vantrel:uuid", uuidText(uuid).toUtf8().constData());
    filter->set("AIpatchingPatchDir", dir.toUtf8().constData());
    setRegionRect(*filter, 0.1, 0.5, 0.8, 0.4);
    first.producer.attach(*filter);
    second.producer.attach(*filter);

    std::atomic<bool> closed{false};
    std::atomic<int> framesAfterClose{0};
    std::atomic<int> treatedAfterClose{0};
    auto consumer = [&](Clip& clip) {
        // Each thread stops after 400 frames at the latest, or once the two together have rendered
        // 40 after the event.
        for (int n = 0; n < 400 && framesAfterClose < 40; ++n) {
            // Read before the frame is requested. A frame that was already under way when the
            // event came may still be treated, so just those begun after it are counted.
            const bool wasClosed = closed;
            const int i = n % 12;
            const QImage image = clip.frame(i);
            if (wasClosed) {
                ++framesAfterClose;
                if (!(image == untouched[i]))
                    ++treatedAfterClose;
            }
        }
    };
    std::thread preview(consumer, std::ref(first));
    std::thread exporter(consumer, std::ref(second));
    std::this_thread::yield();
    first.frame(0); // at least one frame treated before the event
    filter->fire_event("closeObj");
    // Set after fire_event has returned, so a thread that sees true starts its frame with the
    // event fully handled.
    closed = true;
    preview.join();
    exporter.join();
    EXPECT_EQ(treatedAfterClose.load(), 0) << "after closeObj the filter passes frames through";
    // Checked after the joins: a render still in progress could hold the object, and with it the
    // folder, a little longer.
    EXPECT_FALSE(QFileInfo::exists(dir)) << "the object was deleted, once the last frame left it";
    first.producer.detach(*filter);
    second.producer.detach(*filter);
    delete filter;
}

TEST(RemovalFilter, DiagnosticFrameReaders)
{
    const QString path = FixtureVideo::make(texturedSpec());
    FilteredClip clip(path, 0, 0.25, 0.5, 0.5, 0.3);
    // The MLT filter keeps its object in the untyped child pointer, so the cast has to name the
    // type that was stored there. The pointer is good until closeObj, which FilteredClip fires at
    // the end of the test.
    auto* object = static_cast<CustomFilter*>(clip.filter.get_filter()->child);
    ASSERT_NE(object, nullptr);
    mlt_producer producer = clip.producer.get_producer();
    // The caller owns the returned frame, hence the unique_ptr.
    std::unique_ptr<Mlt::Frame> frame(object->getF_data(producer, 7));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->get_position(), 7);
    // Narrows the filter to positions 2 to 4, three frames, before test() is called on the
    // producer.
    clip.filter.set_in_and_out(2, 4);
    EXPECT_EQ(object->test(producer), 0);
}
