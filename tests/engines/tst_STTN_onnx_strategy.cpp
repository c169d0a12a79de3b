#include "engines/PPOCR_onnx_strategy.h"
#include "engines/RemovalParameters.h"
#include "engines/STTN_onnx_strategy.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>
#include <gtest/gtest.h>
#include <mlt++/Mlt.h>
#include <opencv2/imgproc.hpp>

using fenra::test::FixtureBackground;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;
using fenra::test::setRegionRect;

namespace {

struct Rect
{
    double x, y, w, h;
};

// A task-like timeline: the clip on a playlist of a tractor, the removal
// filter attached to the playlist, positions counted on the tractor.
struct Region
{
    Mlt::Profile profile;
    std::unique_ptr<Mlt::Producer> clip;
    std::unique_ptr<Mlt::Playlist> playlist;
    std::unique_ptr<Mlt::Tractor> tractor;
    std::unique_ptr<Mlt::Filter> filter;
    QTemporaryDir dir;

    Region(const QString& video, int in, int out, Rect r, int maskType)
    {
        {
            // As a task does: the profile from a first producer, the clip made on it.
            Mlt::Producer probe(profile, "avformat", video.toUtf8().constData());
            profile.from_producer(probe);
        }
        clip = std::make_unique<Mlt::Producer>(profile, "avformat", video.toUtf8().constData());
        playlist = std::make_unique<Mlt::Playlist>(profile);
        playlist->append(*clip);
        tractor = std::make_unique<Mlt::Tractor>(profile);
        tractor->set_track(*playlist, 0);
        filter = std::make_unique<Mlt::Filter>(profile, "Fenra.fullPixType");
        playlist->attach(*filter);
        filter->set_in_and_out(in, out);
        setRegionRect(*filter, r.x, r.y, r.w, r.h);
        filter->set("pixtype", 5);
        filter->set("AIpatchingStatus", 1);
        filter->set("AIPatchingMaskType", maskType);
        filter->set("AIpatchingPatchDir", dir.path().toUtf8().constData());
    }

    ~Region()
    {
        // As the timeline model removes a filter: detached, then its object let go.
        playlist->detach(*filter);
        filter->fire_event("closeObj");
    }

    QStringList patchFiles() const
    {
        return QDir(dir.path()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    }
    QImage patch(int position) const
    {
        return QImage(dir.filePath(QString::asprintf("%06d.png", position)));
    }
    std::vector<int> keys()
    {
        std::vector<int> k;
        Mlt::Animation animation(filter->get_animation("AIpatchingPatchFile"));
        if (animation.is_valid())
            for (int i = 0; i < animation.key_count(); ++i)
                k.push_back(animation.key_get_frame(i));
        return k;
    }
};

struct Progress
{
    std::vector<int> values;
    int stopWhen = -2;   // stop once this value has been reported
    QString stopOnFile;  // or once this file exists
    bool stopping = false;
};

void run(STTN_onnx_strategy& driver, Region& region, Progress& progress, QString patchDir = {})
{
    driver.processVideo(
        region.profile, *region.tractor, region.filter.get(),
        [&] {
            if (!progress.stopOnFile.isEmpty() && QFileInfo::exists(region.dir.filePath(progress.stopOnFile)))
                progress.stopping = true;
            return progress.stopping;
        },
        [&](int percent, int second) {
            EXPECT_EQ(second, 0);
            progress.values.push_back(percent);
            if (percent == progress.stopWhen)
                progress.stopping = true;
        },
        patchDir.isEmpty() ? region.dir.path() : patchDir);
}

cv::Mat bgrOf(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    cv::Mat bgr;
    cv::cvtColor(cv::Mat(rgb.height(), rgb.width(), CV_8UC4, const_cast<uchar*>(rgb.constBits()), rgb.bytesPerLine()),
                 bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

double meanDifference(const QImage& a, const QImage& b)
{
    cv::Mat diff;
    cv::absdiff(bgrOf(a), bgrOf(b), diff);
    const cv::Scalar s = cv::mean(diff);
    return (s[0] + s[1] + s[2]) / 3.0;
}

bool alphaOpaque(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) != 255)
                return false;
    return true;
}

// A fixture clip and its frames, with the subtitles and without.
struct MadeClip
{
    explicit MadeClip(const FixtureVideoSpec& spec)
        : video(FixtureVideo::make(spec))
        , clean(FixtureVideo::frames(FixtureVideo::clean(spec), 0, spec.frames))
        , subbed(FixtureVideo::frames(video, 0, spec.frames))
    {
    }
    bool complete(const FixtureVideoSpec& spec) const
    {
        return clean.size() == spec.frames && subbed.size() == spec.frames;
    }
    QString video;
    QList<QImage> clean, subbed;
};

// A patch against the frame it was made from and the clean picture: the
// caption's pixels (frame and clean differ by more than 24 levels in a
// channel) and each pixel's largest channel difference to either.
struct PatchComparison
{
    cv::Mat letters;
    cv::Mat toClean, toFrame;   // per channel
    cv::Mat offClean, offFrame; // largest channel
};

PatchComparison compare(const cv::Mat& patch, const cv::Mat& frame, const cv::Mat& clean)
{
    auto largest = [](const cv::Mat& diff) {
        cv::Mat c[3];
        cv::split(diff, c);
        return cv::Mat(cv::max(cv::max(c[0], c[1]), c[2]));
    };
    PatchComparison r;
    cv::Mat diff;
    cv::absdiff(frame, clean, diff);
    r.letters = largest(diff) > 24;
    cv::absdiff(patch, clean, r.toClean);
    cv::absdiff(patch, frame, r.toFrame);
    r.offClean = largest(r.toClean);
    r.offFrame = largest(r.toFrame);
    return r;
}

// The squared differences of `diff` summed over `where`, and its samples.
void addSquared(const cv::Mat& diff, const cv::Mat& where, double& squared, double& samples)
{
    cv::Mat error;
    diff.convertTo(error, CV_32F);
    error = error.mul(error);
    error.setTo(0, where == 0);
    const cv::Scalar sum = cv::sum(error);
    squared += sum[0] + sum[1] + sum[2];
    samples += 3.0 * cv::countNonZero(where);
}

FixtureVideoSpec subtitledStill(int frames)
{
    FixtureVideoSpec spec;
    spec.frames = frames;
    spec.audio = false;
    spec.background = FixtureBackground::Still;
    spec.subtitles = {{QStringLiteral("字幕 Subtitle"), 0, frames - 1, 60, 135, 24}};
    return spec;
}

} // namespace

TEST(AiInpaintingDriver, WritesOneKeyedPatchPerFrameOfTheRange)
{
    const FixtureVideoSpec spec = subtitledStill(30);
    const QString video = FixtureVideo::make(spec);
    const QList<QImage> clean = FixtureVideo::frames(FixtureVideo::clean(spec), 0, spec.frames);
    const QList<QImage> subbed = FixtureVideo::frames(video, 0, spec.frames);
    ASSERT_EQ(clean.size(), spec.frames);

    struct Case {
        int in, out;
        Rect rect;
        QRect pixels;  // the region in the 320x180 frame, clipped
        bool subtitle; // the region holds the subtitle
    };
    const Case cases[] = {{5, 24, {0.1, 0.6, 0.8, 0.3}, QRect(32, 108, 256, 54), true},
                          {0, 2, {0.9, 0.75, 0.2, 0.5}, QRect(288, 135, 32, 45), false}};
    for (const Case& c : cases) {
        Region region(video, c.in, c.out, c.rect, 0);
        Progress progress;
        run(*STTN_onnx_strategy::instance(), region, progress);

        QStringList expected;
        std::vector<int> expectedKeys;
        for (int p = c.in; p <= c.out; ++p) {
            expected << QString::asprintf("%06d.png", p);
            expectedKeys.push_back(p - c.in);
        }
        EXPECT_EQ(region.patchFiles(), expected);
        EXPECT_EQ(region.keys(), expectedKeys);
        for (int p = c.in; p <= c.out; ++p) {
            EXPECT_STREQ(region.filter->anim_get("AIpatchingPatchFile", p - c.in), qPrintable(expected[p - c.in]));
            const QImage patch = region.patch(p);
            ASSERT_EQ(patch.size(), c.pixels.size()) << p;
            EXPECT_TRUE(patch.hasAlphaChannel());
            EXPECT_TRUE(alphaOpaque(patch)) << p;
        }
        EXPECT_EQ(region.filter->get_int("pixtype"), 5);
        EXPECT_EQ(region.filter->get_int("AIpatchingStatus"), 0);
        ASSERT_FALSE(progress.values.empty());
        EXPECT_EQ(progress.values.back(), 100);
        for (int v : progress.values)
            EXPECT_TRUE(v >= -1 && v <= 100) << v;

        // The removal filter overlays each patch where it belongs.
        for (int p : {c.in, c.out}) {
            const QImage shown = fenra::test::renderRgba(*region.tractor, p, 320, 180);
            ASSERT_FALSE(shown.isNull());
            EXPECT_EQ(meanDifference(shown.copy(c.pixels), region.patch(p)), 0.0) << p;
        }
        if (!c.subtitle)
            continue;
        // The subtitle is gone: the patch lies much nearer the clean picture.
        const int p = c.in + 1;
        const double inpainted = meanDifference(region.patch(p), clean[p].copy(c.pixels));
        const double untouched = meanDifference(subbed[p].copy(c.pixels), clean[p].copy(c.pixels));
        EXPECT_LT(inpainted, 0.5 * untouched) << inpainted << " vs " << untouched;
    }
}

TEST(AiInpaintingDriver, BatchesOfNinetyAndStops)
{
    const FixtureVideoSpec spec = subtitledStill(91);
    const QString video = FixtureVideo::make(spec);
    const QImage frame40 = FixtureVideo::frame(video, 40);
    const Rect rect{0.0, 0.5, 1.0, 0.5};

    struct Case {
        const char* name;
        int stopWhen;       // progress value after which stop is requested
        const char* stopOn; // or the patch after which stop is requested
        int patches;
    };
    // 91 frames: batches of 90 and 1; the first reports up to 49, the second
    // starts again at -1.
    const Case cases[] = {{"whole run", -2, "", 91},
                          {"stop in the second batch", -2, "000089.png", 90},
                          {"stop inside the first", -1, "", 0}};
    for (const Case& c : cases) {
        // Mask type 2 masks nothing: every patch is the frame's region as read.
        Region region(video, 0, 90, rect, 2);
        Progress progress;
        progress.stopWhen = c.stopWhen;
        progress.stopOnFile = QLatin1String(c.stopOn);
        run(*STTN_onnx_strategy::instance(), region, progress);

        EXPECT_EQ(region.patchFiles().size(), c.patches) << c.name;
        EXPECT_EQ(int(region.keys().size()), c.patches) << c.name;
        EXPECT_EQ(region.filter->get_int("pixtype"), 5) << c.name;
        EXPECT_EQ(region.filter->get_int("AIpatchingStatus"), c.patches == 91 ? 0 : 1) << c.name;
        ASSERT_FALSE(progress.values.empty());
        EXPECT_EQ(progress.values.back(), 100) << c.name;
        if (c.patches == 91) {
            int falls = 0;
            for (size_t i = 1; i < progress.values.size(); ++i)
                if (progress.values[i] < progress.values[i - 1])
                    ++falls;
            EXPECT_EQ(falls, 1) << "one new batch";
            EXPECT_NE(std::find(progress.values.begin(), progress.values.end(), 49), progress.values.end());
            EXPECT_NE(std::find(progress.values.begin(), progress.values.end(), 99), progress.values.end());
        }
        if (c.patches > 40)
            EXPECT_LT(meanDifference(region.patch(40), frame40.copy(0, 90, 320, 90)), 2.0) << c.name;
    }
}

TEST(AiInpaintingDriver, MissingModelLeavesTheRegionAlone)
{
    STTN_onnx_strategy driver(QDir::tempPath() + QStringLiteral("/absent-model-folder/AIONNX"));
    EXPECT_FALSE(driver.isReady());
    QString error;
    EXPECT_EQ(driver.verifyModel(error), -1);
    EXPECT_FALSE(error.isEmpty());

    Region region(FixtureVideo::make(subtitledStill(10)), 0, 9, {0.0, 0.5, 1.0, 0.5}, 0);
    Progress progress;
    run(driver, region, progress);
    EXPECT_TRUE(region.patchFiles().isEmpty());
    EXPECT_TRUE(region.keys().empty());
    EXPECT_EQ(region.filter->get_int("pixtype"), 5);
    EXPECT_EQ(region.filter->get_int("AIpatchingStatus"), 1);
    EXPECT_TRUE(progress.values.empty());

    // The shipped model is ready, and stays so when rebuilt.
    QString none;
    EXPECT_EQ(STTN_onnx_strategy::instance()->verifyModel(none), 0);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(STTN_onnx_strategy::instance()->isReady());
}

TEST(AiInpaintingDriver, UnwritablePatchesGetNoKeysAndStayPending)
{
    Region region(FixtureVideo::make(subtitledStill(10)), 2, 6, {0.0, 0.5, 1.0, 0.5}, 0);
    Progress progress;
    run(*STTN_onnx_strategy::instance(), region, progress, region.dir.filePath(QStringLiteral("missing/folder")));
    EXPECT_TRUE(region.keys().empty());
    EXPECT_EQ(region.filter->get_int("pixtype"), 5);
    EXPECT_EQ(region.filter->get_int("AIpatchingStatus"), 1);
    EXPECT_EQ(progress.values.back(), 100);
}

// A run again over a region's patches (the region grown, so that its new
// patches take more room) on a full disk writes none, and every earlier patch
// stays as it was, with its key: none is cut short or lost.
TEST(AiInpaintingDriver, ARunOnAFullDiskKeepsTheEarlierPatches)
{
    fenra::test::SmallDisk disk(256);
    if (!disk.mounted())
        GTEST_SKIP() << "no small disk to fill: " << disk.whyNotMounted().toStdString();
    Region region(FixtureVideo::make(subtitledStill(10)), 2, 6, {0.1, 0.6, 0.3, 0.2}, 0);
    Progress progress;
    run(*STTN_onnx_strategy::instance(), region, progress, disk.path());
    const QStringList names = QDir(disk.path()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    ASSERT_EQ(names.size(), 5);
    const auto contents = [&] {
        QList<QByteArray> all;
        for (const QString& name : names) {
            QFile file(disk.filePath(name));
            all << (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        }
        return all;
    };
    const QList<QByteArray> earlier = contents();
    const std::vector<int> keys = region.keys();
    ASSERT_EQ(keys, (std::vector<int>{0, 1, 2, 3, 4}));

    setRegionRect(*region.filter, 0.0, 0.5, 1.0, 0.5);
    region.filter->set("AIpatchingStatus", 1);
    ASSERT_TRUE(disk.fill());
    const QStringList before = QDir(disk.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    run(*STTN_onnx_strategy::instance(), region, progress, disk.path());
    EXPECT_EQ(region.filter->get_int("AIpatchingStatus"), 1);
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    EXPECT_EQ(contents(), earlier);
    EXPECT_EQ(region.keys(), keys);
}

TEST(AiInpaintingDriver, VerifyWaitsForTheRunningCall)
{
    Region region(FixtureVideo::make(subtitledStill(30)), 0, 29, {0.0, 0.5, 1.0, 0.5}, 0);
    STTN_onnx_strategy& driver = *STTN_onnx_strategy::instance();
    std::atomic<bool> verified{false};
    std::thread verifier;
    std::vector<bool> seenVerified;
    driver.processVideo(
        region.profile, *region.tractor, region.filter.get(), {},
        [&](int, int) {
            if (!verifier.joinable()) {
                verifier = std::thread([&] {
                    QString error;
                    driver.verifyModel(error);
                    verified = true;
                });
            } else {
                seenVerified.push_back(verified);
            }
        },
        region.dir.path());
    ASSERT_TRUE(verifier.joinable());
    verifier.join();
    EXPECT_TRUE(verified);
    EXPECT_FALSE(seenVerified.empty());
    EXPECT_EQ(std::count(seenVerified.begin(), seenVerified.end(), true), 0) << "the model was rebuilt mid-run";
    EXPECT_EQ(region.patchFiles().size(), 30);
    EXPECT_TRUE(driver.isReady());
}

TEST(AiInpaintingDriver, EmptyRangeEndsDone)
{
    Region region(FixtureVideo::make(subtitledStill(10)), 0, 9, {0.0, 0.5, 1.0, 0.5}, 0);
    region.filter->set_in_and_out(6, 5);
    Progress progress;
    run(*STTN_onnx_strategy::instance(), region, progress);
    EXPECT_TRUE(region.patchFiles().isEmpty());
    EXPECT_EQ(region.filter->get_int("pixtype"), 5);
    EXPECT_EQ(region.filter->get_int("AIpatchingStatus"), 0);
    EXPECT_EQ(progress.values, std::vector<int>{100});
}

// Ranges no project reader checked (a hand-made task, an edit): only the
// frames the timeline has are read, nothing is allocated for the others, and
// the region keeps the part it can cover.
TEST(AiInpaintingDriver, RangesBeyondTheTimelineAreClamped)
{
    const QString video = FixtureVideo::make(subtitledStill(10));
    struct Case {
        int in, out;
        int firstPatch, lastPatch; // lastPatch < firstPatch: none
        int keptIn, keptOut;
    };
    const Case cases[] = {{5, 2147483646, 5, 9, 5, 9},
                          {0, 2147483647, 0, 9, 0, 9},
                          {-4, 3, 0, 3, 0, 3},
                          {-2147483647, 2147483646, 0, 9, 0, 9},
                          {2147483000, 2147483646, 0, -1, 2147483000, 2147483646}};
    for (const Case& c : cases) {
        Region region(video, c.in, c.out, {0.0, 0.5, 1.0, 0.5}, 2);
        const std::string name = std::to_string(c.in) + ".." + std::to_string(c.out);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<int> values;
        STTN_onnx_strategy::instance()->processVideo(
            region.profile, *region.tractor, region.filter.get(),
            [&] { return std::chrono::steady_clock::now() > deadline; },
            [&](int percent, int) { values.push_back(percent); }, region.dir.path());
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << name;

        QStringList expected;
        for (int p = c.firstPatch; p <= c.lastPatch; ++p)
            expected << QString::asprintf("%06d.png", p);
        EXPECT_EQ(region.patchFiles(), expected) << name;
        EXPECT_EQ(region.filter->get_in(), c.keptIn) << name;
        EXPECT_EQ(region.filter->get_out(), c.keptOut) << name;
        EXPECT_EQ(region.filter->get_int("pixtype"), 5) << name;
        EXPECT_EQ(region.filter->get_int("AIpatchingStatus"), 0) << name;
        ASSERT_FALSE(values.empty()) << name;
        EXPECT_EQ(values.back(), 100) << name;
    }
}

TEST(AiInpaintingDriver, TextMaskCoversTheSubtitleInsideTheRegion)
{
    FixtureVideoSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.frames = 3;
    spec.audio = false;
    spec.background = FixtureBackground::Still;
    spec.subtitles = {{QStringLiteral("这是一句字幕 Subtitle"), 0, 2, 120, 290, 32}};
    const QImage subbed = FixtureVideo::frame(FixtureVideo::make(spec), 1);
    const QImage clean = FixtureVideo::frame(FixtureVideo::clean(spec), 1);

    QImage rgbaImage = subbed.convertToFormat(QImage::Format_RGBA8888);
    cv::Mat rgba(rgbaImage.height(), rgbaImage.width(), CV_8UC4, rgbaImage.bits(), rgbaImage.bytesPerLine());
    const cv::Rect region(0, 250, 640, 110);
    STTN_onnx_strategy driver;

    // Without a detector the mask is left as it was.
    cv::Mat mask(rgba.size(), CV_8U, cv::Scalar(7));
    driver.getTextMask(rgba, region, mask, 0);
    EXPECT_EQ(cv::countNonZero(mask != 7), 0);

    PPOCR_onnx_strategy detector;
    ASSERT_TRUE(detector.isReady()) << detector.errorText().toStdString();
    driver.setTextDetector(&detector);
    // The subtitle's ink: where the frames differ.
    cv::Mat inkMask;
    {
        cv::Mat a, b, diff, channels[3];
        cv::cvtColor(cv::Mat(subbed.height(), subbed.width(), CV_8UC4, const_cast<uchar*>(subbed.constBits()),
                             subbed.bytesPerLine()), a, cv::COLOR_BGRA2BGR);
        cv::cvtColor(cv::Mat(clean.height(), clean.width(), CV_8UC4, const_cast<uchar*>(clean.constBits()),
                             clean.bytesPerLine()), b, cv::COLOR_BGRA2BGR);
        cv::absdiff(a, b, diff);
        cv::split(diff, channels);
        inkMask = cv::max(cv::max(channels[0], channels[1]), channels[2]) > 48;
    }
    const int inkPixels = cv::countNonZero(inkMask);
    ASSERT_GT(inkPixels, 500);
    // The detector's map is tighter than the ink; the filter's default
    // dilation of 40 covers all of it.
    struct Case {
        int dilation;
        double minCovered; // share of the ink under the mask
    };
    int previousArea = 0;
    for (const Case& c : {Case{0, 0.3}, Case{40, 0.97}}) {
        driver.getTextMask(rgba, region, mask, c.dilation);
        ASSERT_EQ(mask.size(), rgba.size());
        const int area = cv::countNonZero(mask);
        cv::Mat outside = mask.clone();
        outside(region).setTo(0);
        EXPECT_EQ(cv::countNonZero(outside), 0) << "nothing outside the region";
        const double covered = double(cv::countNonZero(inkMask & mask)) / inkPixels;
        EXPECT_GT(covered, c.minCovered) << "dilation " << c.dilation;
        EXPECT_LT(area, 0.7 * region.area()) << "the mask follows the text, not the region";
        EXPECT_GT(area, previousArea);
        previousArea = area;
    }
    // A region with no area inside the frame masks nothing.
    driver.getTextMask(rgba, cv::Rect(700, 0, 50, 50), mask, 5);
    EXPECT_EQ(cv::countNonZero(mask), 0);

    // Mask type 1 in a run: the text is erased, the rest of the region kept.
    Region region2(FixtureVideo::make(spec), 0, 2, {0.0, 250.0 / 360, 1.0, 110.0 / 360}, 1);
    region2.filter->set("AIPatchingMaskdilation_size", 40);
    STTN_onnx_strategy::instance()->setTextDetector(&detector);
    Progress progress;
    run(*STTN_onnx_strategy::instance(), region2, progress);
    STTN_onnx_strategy::instance()->setTextDetector(nullptr);
    ASSERT_EQ(region2.patchFiles().size(), 3);
    const QImage patch = region2.patch(1);
    const QRect box(0, 250, 640, 110);
    ASSERT_EQ(patch.size(), box.size());
    const double inpainted = meanDifference(patch, clean.copy(box));
    const double untouched = meanDifference(subbed.copy(box), clean.copy(box));
    EXPECT_LT(inpainted, 0.5 * untouched) << inpainted << " vs " << untouched;
    // Away from the text (its left part) the patch is the frame as it was.
    EXPECT_LT(meanDifference(patch.copy(0, 0, 60, 110), subbed.copy(0, 250, 60, 110)), 1.0);
}

// A translucent box with small letters over a small still picture, a region
// around it over the caption's frames: the frames before and after the
// caption lend the picture under the box, and the patches, made at the
// frame's size from the model's larger one, keep its fine detail.
TEST(AiInpaintingDriver, ABoxOnASmallStillPictureGoesAtTheFramesSharpness)
{
    FixtureVideoSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.frames = 40;
    spec.audio = false;
    spec.background = FixtureBackground::Still;
    fenra::test::FixtureSubtitle caption{QStringLiteral("静止的画面上方的字幕"), 10, 29, 80, 14, 16};
    caption.borderWidth = 0;
    caption.boxColor = QStringLiteral("black@0.55");
    caption.boxBorder = 5;
    spec.subtitles << caption;
    const MadeClip clip(spec);
    ASSERT_TRUE(clip.complete(spec));
    const QString& video = clip.video;
    const QList<QImage>&clean = clip.clean, &subbed = clip.subbed;

    const QRect pixels(32, 0, 256, 60);
    Region region(video, 10, 29, {0.1, 0.0, 0.8, 0.25}, 0);
    Progress progress;
    run(*STTN_onnx_strategy::instance(), region, progress);
    ASSERT_EQ(region.patchFiles().size(), 20);
    double squared = 0, samples = 0;
    for (int p = 10; p <= 29; ++p) {
        const cv::Mat patch = bgrOf(region.patch(p)), was = bgrOf(subbed[p].copy(pixels)),
                      truth = bgrOf(clean[p].copy(pixels));
        ASSERT_EQ(patch.size(), truth.size());
        const PatchComparison c = compare(patch, was, truth);
        const cv::Mat& footprint = c.letters;
        addSquared(c.toClean, footprint, squared, samples);
        // Every pixel of the caption nearer the clean picture than the frame.
        EXPECT_LT(cv::countNonZero((c.offFrame < c.offClean) & footprint), 0.01 * cv::countNonZero(footprint)) << p;
        // The busy picture beside the box stays as it was.
        cv::Mat near;
        cv::dilate(footprint, near, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
        EXPECT_LT(cv::countNonZero((c.offFrame > 8) & (near == 0)), 0.01 * cv::countNonZero(near == 0)) << p;
    }
    const double psnr = 10 * std::log10(255.0 * 255.0 * samples / std::max(squared, 1.0));
    std::cout << psnr << " dB over the caption" << std::endl;
    EXPECT_GT(psnr, 36.0);
}

// A still 1280 x 720 clip of `frames` frames whose caption, in a half-black
// box, lasts from frame 12 to `last`.
static FixtureVideoSpec boxedStillCaption(int frames, int last)
{
    FixtureVideoSpec spec = fenra::test::measuredClip(1280, 720, frames, FixtureBackground::Still);
    fenra::test::FixtureSubtitle caption{QStringLiteral("静止画面上的字幕"), 12, last, 448, 600, 48};
    caption.borderWidth = 0;
    caption.boxColor = QStringLiteral("black@0.5");
    caption.boxBorder = 8;
    spec.subtitles << caption;
    return spec;
}

// The AI fill of the box's region over the caption's frames, scored in dB
// against the clean picture over what the caption changed.
static double boxFillPsnr(const FixtureVideoSpec& spec, int last, bool boxCoversTheRegion)
{
    const MadeClip clip(spec);
    EXPECT_TRUE(clip.complete(spec));
    const Rect r{0.3, 0.8, 0.4, 0.12};
    const cv::Rect placed = RemovalParameters::region(spec.width, spec.height, r.x, r.y, r.w, r.h);
    const QRect pixels(placed.x, placed.y, placed.width, placed.height);
    Region region(clip.video, 12, last, r, 0);
    Progress progress;
    run(*STTN_onnx_strategy::instance(), region, progress);
    EXPECT_EQ(region.patchFiles().size(), last - 11);
    double squared = 0, samples = 0;
    for (int p = 12; p <= last; ++p) {
        const cv::Mat patch = bgrOf(region.patch(p)), was = bgrOf(clip.subbed[p].copy(pixels)),
                      truth = bgrOf(clip.clean[p].copy(pixels));
        EXPECT_EQ(patch.size(), truth.size());
        if (patch.size() != truth.size())
            return 0;
        const PatchComparison c = compare(patch, was, truth);
        if (boxCoversTheRegion)
            EXPECT_GT(cv::countNonZero(c.letters), 0.5 * c.letters.total()) << "the box covers most of the region";
        addSquared(c.toClean, c.letters, squared, samples);
    }
    const double psnr = 10 * std::log10(255.0 * 255.0 * samples / std::max(squared, 1.0));
    std::cout << psnr << " dB over the caption" << std::endl;
    return psnr;
}

// A boxed caption on a still picture larger than the model's: the frames
// before and after it show the place without the box, at the frame's own
// sharpness. The box goes with its letters and edges, and the fine detail
// under it comes back as those frames show it, not as the model's size
// keeps it.
TEST(AiInpaintingDriver, ABoxOnALargeStillPictureGoesAtTheFramesSharpness)
{
    EXPECT_GT(boxFillPsnr(boxedStillCaption(44, 31), 31, true), 42.0);
}

// The same box with a red square crossing it and its edge: on the frames
// where the square breaks the box's outline no box is found, and those
// frames of the caption show its letters. They lend nothing to the box's
// frames beside them.
TEST(AiInpaintingDriver, ASquareCrossingABoxsEdgeLendsNoLetters)
{
    FixtureVideoSpec spec = boxedStillCaption(60, 47);
    spec.square = true;
    spec.squareSpec = fenra::test::FixtureSquare{36, 0, 720, 612, 4, 0, QStringLiteral("red"), QString()};
    EXPECT_GT(boxFillPsnr(spec, 47, false), 15.0);
}

// A frame larger than the model's picture is filled at the model's size and
// scaled up: every replaced pixel loses the frame's sharpness, so the
// replaced area must stay at the letters' soft edge, counted in the frame's
// pixels. The caption lasts the whole clip: no frame shows what it hides,
// and the fill is spatial, as inside a long caption.
TEST(AiInpaintingDriver, ALargeFrameKeepsItsPictureAwayFromTheLetters)
{
    struct Case
    {
        const char* name;
        FixtureBackground background;
        double restFloor; // dB, the picture farther than 4 px from the letters against the frame
    };
    const Case cases[] = {{"colour bars", FixtureBackground::Bars, 28.5},
                          {"test pattern", FixtureBackground::TestSrc2, 34.5}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FixtureVideoSpec spec;
        spec.width = 1920;
        spec.height = 1080;
        spec.frames = 24;
        spec.audio = false;
        spec.lossless = true;
        spec.background = k.background;
        fenra::test::FixtureSubtitle caption{QStringLiteral("第一句：这是一条测试字幕"), 0, 23, 620, 950, 56};
        caption.borderWidth = 3;
        spec.subtitles << caption;
        const MadeClip clip(spec);
        ASSERT_TRUE(clip.complete(spec));
        const QString& video = clip.video;
        const QList<QImage>&clean = clip.clean, &subbed = clip.subbed;

        const Rect r{0.30, 0.865, 0.40, 0.11};
        const cv::Rect placed = RemovalParameters::region(spec.width, spec.height, r.x, r.y, r.w, r.h);
        const QRect pixels(placed.x, placed.y, placed.width, placed.height);
        Region region(video, 0, 23, r, 0);
        Progress progress;
        run(*STTN_onnx_strategy::instance(), region, progress);
        ASSERT_EQ(region.patchFiles().size(), 24);
        double squared = 0, samples = 0;
        int ink = 0, left = 0;
        for (int p = 0; p < spec.frames; ++p) {
            const cv::Mat patch = bgrOf(region.patch(p)), was = bgrOf(subbed[p].copy(pixels)),
                          truth = bgrOf(clean[p].copy(pixels));
            ASSERT_EQ(patch.size(), truth.size());
            const PatchComparison c = compare(patch, was, truth);
            // The picture farther than 4 px from the letters and their
            // outline, against the frame's own.
            cv::Mat near;
            cv::dilate(c.letters, near, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
            addSquared(c.toFrame, near == 0, squared, samples);
            // The letters go: nearer the clean picture than the frame.
            ink += cv::countNonZero(c.letters);
            left += cv::countNonZero((c.offFrame < c.offClean) & c.letters);
        }
        const double rest = 10 * std::log10(255.0 * 255.0 * samples / std::max(squared, 1.0));
        std::cout << k.name << ": " << rest << " dB away from the letters, " << 100.0 * left / std::max(ink, 1)
                  << " % of the letters left" << std::endl;
        ASSERT_GT(ink, 0);
        EXPECT_GT(rest, k.restFloor);
        EXPECT_LT(left, 0.01 * ink);
    }
}

TEST(AiInpaintingDriver, TrampolinesAndMaskTensor)
{
    EXPECT_FALSE(STTN_my_stop_callback(nullptr));
    STTN_my_progress_callback(0.5f, nullptr); // no driver: nothing to call

    cv::Mat mask = (cv::Mat_<uchar>(2, 3) << 0, 128, 129, 255, 1, 200);
    std::vector<float> out{9.0f};
    mat_to_chw_mask(mask, out);
    EXPECT_EQ(out, (std::vector<float>{0, 0, 1, 1, 0, 1}));
}
