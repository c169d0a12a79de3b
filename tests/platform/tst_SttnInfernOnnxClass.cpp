#include "platform/SttnInfernOnnxClass.h"
#include "platform/SttnTensorLayout.h"
#include "support/FixtureVideo.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>
#include <iostream>
#include <opencv2/photo.hpp>

using fenra::test::FixtureBackground;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

using Tensors = std::vector<std::vector<float>>;

std::string shippedFolder()
{
    return (QCoreApplication::applicationDirPath() + QStringLiteral("/models/AIONNX")).toStdString();
}

struct Model
{
    void* handle = nullptr;
    std::string error;
    bool useGpu = true;

    explicit Model(const std::string& folder)
    {
        const std::wstring wide = QString::fromStdString(folder).toStdWString();
        char buffer[kSttnErrorBufferSize];
        handle = createSttnInfernOnnxClass(wide.c_str(), wide.c_str(), wide.c_str(), &useGpu, buffer, 0);
        error = buffer;
    }
    ~Model() { delete_SttnInfernOnnxClass(handle); }
    bool ready() const { return handle && *static_cast<void* const*>(handle) != nullptr; }
};

// A parameters folder made from the shipped file with some keys changed.
std::string parametersFolder(const QTemporaryDir& dir, const nlohmann::json& changes)
{
    std::ifstream in(shippedFolder() + "/temporal_inpaint.json");
    nlohmann::json params = nlohmann::json::parse(in);
    params.update(changes);
    std::ofstream(dir.path().toStdString() + "/temporal_inpaint.json") << params.dump();
    return dir.path().toStdString();
}

cv::Mat modelSized(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const cv::Mat bgra(rgb.height(), rgb.width(), CV_8UC4, const_cast<uchar*>(rgb.constBits()), rgb.bytesPerLine());
    cv::Mat bgr, sized;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    cv::resize(bgr, sized, cv::Size(kSttnWidth, kSttnHeight), 0, 0, cv::INTER_LINEAR);
    return sized;
}

// Subtitled frames, their clean references and the subtitles' ink as masks,
// all at the model's size.
struct Clip
{
    std::vector<cv::Mat> frames, clean, masks;
};

Clip loadClip(const FixtureVideoSpec& spec)
{
    Clip clip;
    const QList<QImage> subbed = FixtureVideo::frames(FixtureVideo::make(spec), 0, spec.frames);
    const QList<QImage> clean = FixtureVideo::frames(FixtureVideo::clean(spec), 0, spec.frames);
    EXPECT_EQ(subbed.size(), spec.frames);
    EXPECT_EQ(clean.size(), spec.frames);
    for (int i = 0; i < std::min(subbed.size(), clean.size()); ++i) {
        clip.frames.push_back(modelSized(subbed[i]));
        clip.clean.push_back(modelSized(clean[i]));
        cv::Mat diff, channels[3], mask;
        cv::absdiff(clip.frames.back(), clip.clean.back(), diff);
        cv::split(diff, channels);
        cv::max(channels[0], channels[1], mask);
        cv::max(mask, channels[2], mask);
        mask = mask > 40;
        cv::dilate(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
        clip.masks.push_back(mask);
    }
    return clip;
}

struct ModelRun
{
    int result = 0;
    std::vector<cv::Mat> images;
    std::vector<float> progress;
    int stopCalls = 0;
    int stopAt = -1; // the stop call from which stop is requested
    bool allZero = true;
};

ModelRun runModel(const Model& model, const std::vector<cv::Mat>& frames, const std::vector<cv::Mat>& masks, int stopAt = -1,
                  const TemporalContext* context = nullptr)
{
    ModelRun run;
    SttnInfernOnnxClass_set_context_frames(model.handle, context);
    run.stopAt = stopAt;
    Tensors in(frames.size()), maskTensors(frames.size()), out(frames.size(), std::vector<float>(kSttnOutputFloats));
    for (size_t i = 0; i < frames.size(); ++i) {
        sttnFrameTensorFromBgr(frames[i], in[i]);
        sttnMaskTensorFromMask(masks[i], maskTensors[i]);
    }
    SttnInfernOnnxClass_set_stop_callback(
        model.handle,
        [](void* user) {
            auto* r = static_cast<ModelRun*>(user);
            return r->stopAt >= 0 && r->stopCalls++ >= r->stopAt;
        },
        &run);
    SttnInfernOnnxClass_set_progress_callback(
        model.handle, [](float p, void* user) { static_cast<ModelRun*>(user)->progress.push_back(p); }, &run);
    run.result = run_SttnInfernOnnxClassV2(model.handle, &in, &maskTensors, &out);
    for (const auto& o : out) {
        run.images.push_back(sttnBgrFromOutputTensor(o));
        run.allZero = run.allZero && std::all_of(o.begin(), o.end(), [](float v) { return v == 0.0f; });
    }
    return run;
}

cv::Mat channelMax(const cv::Mat& bgr)
{
    cv::Mat c[3], m;
    cv::split(bgr, c);
    cv::max(c[0], c[1], m);
    cv::max(m, c[2], m);
    return m;
}

std::vector<cv::Mat> telea(const std::vector<cv::Mat>& frames, const std::vector<cv::Mat>& masks)
{
    std::vector<cv::Mat> out(frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        cv::inpaint(frames[i], masks[i], out[i], 5.0, cv::INPAINT_TELEA);
    return out;
}

// Mean absolute difference per channel over the masked pixels of all frames.
double maskedError(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b, const std::vector<cv::Mat>& masks)
{
    double sum = 0;
    double count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        cv::Mat diff;
        cv::absdiff(a[i], b[i], diff);
        const cv::Scalar s = cv::sum(diff.setTo(0, masks[i] == 0));
        sum += s[0] + s[1] + s[2];
        count += 3.0 * cv::countNonZero(masks[i]);
    }
    return count > 0 ? sum / count : 0.0;
}

FixtureVideoSpec subtitledSpec(FixtureBackground background)
{
    FixtureVideoSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.frames = 48;
    spec.audio = false;
    spec.background = background;
    // Three lines with pauses between them, across the picture's busy part.
    spec.subtitles = {{QStringLiteral("第一句字幕 First line"), 0, 11, 70, 120, 34},
                      {QStringLiteral("这是第二句 Second one"), 18, 29, 90, 122, 34},
                      {QStringLiteral("最后一句话 The end"), 36, 47, 120, 118, 34}};
    return spec;
}

// A silent, lossless 1280 x 720 clip of a square moving over a background.
FixtureVideoSpec squareSpec(int frames, FixtureBackground background, const fenra::test::FixtureSquare& square)
{
    FixtureVideoSpec spec = fenra::test::measuredClip(1280, 720, frames, background);
    spec.square = true;
    spec.squareSpec = square;
    return spec;
}

// A subtitle drawn as a film burns it in: white letters over a black outline,
// in a band near the bottom of the frame. ink receives the letters with their outline.
void burnSubtitle(cv::Mat& frame, const std::string& text, cv::Point at, cv::Mat* ink = nullptr)
{
    cv::Mat drawn = cv::Mat::zeros(frame.size(), CV_8U);
    cv::putText(drawn, text, at, cv::FONT_HERSHEY_SIMPLEX, 1.6, cv::Scalar(128), 9, cv::LINE_AA);
    cv::putText(drawn, text, at, cv::FONT_HERSHEY_SIMPLEX, 1.6, cv::Scalar(255), 3, cv::LINE_AA);
    frame.setTo(cv::Scalar::all(0), drawn == 128);
    frame.setTo(cv::Scalar::all(255), drawn == 255);
    if (ink)
        *ink = drawn > 0;
}

// A wall with a fixed fine texture, at the model's size.
cv::Mat texturedWall(int level)
{
    cv::Mat noise(kSttnHeight, kSttnWidth, CV_8UC3);
    cv::RNG rng(7);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 24);
    cv::Mat wall(kSttnHeight, kSttnWidth, CV_8UC3, cv::Scalar::all(level - 12));
    wall += noise;
    cv::GaussianBlur(wall, wall, cv::Size(3, 3), 0);
    return wall;
}

const cv::Rect kBand(0, 360, kSttnWidth, 80);

// Rectangle masks over kBand, one a frame.
std::vector<cv::Mat> bandMasks(size_t count)
{
    cv::Mat band = cv::Mat::zeros(kSttnHeight, kSttnWidth, CV_8U);
    band(kBand).setTo(255);
    return std::vector<cv::Mat>(count, band);
}

// The frames before `first` and from `end` on as the batch's neighbours, none
// of them masked, with the picture kept outside the letters.
TemporalContext captionFreeContext(const std::vector<cv::Mat>& frames, int first, int end)
{
    TemporalContext context;
    context.keepPicture = true;
    context.before.assign(frames.begin(), frames.begin() + first);
    context.beforeMasks.assign(first, cv::Mat::zeros(frames[0].size(), CV_8U));
    context.after.assign(frames.begin() + end, frames.end());
    context.afterMasks.assign(frames.size() - end, cv::Mat::zeros(frames[0].size(), CV_8U));
    return context;
}

// The model on frames [first, end) under the band, the frames around them
// as caption-free context.
ModelRun runBandBetween(const Model& model, const std::vector<cv::Mat>& frames, int first, int end)
{
    const TemporalContext context = captionFreeContext(frames, first, end);
    const std::vector<cv::Mat> batch(frames.begin() + first, frames.begin() + end);
    return runModel(model, batch, bandMasks(batch.size()), -1, &context);
}

// The model on frames [first, end) under the band of the letters over those
// frames (the masks' rows, grown by 4 px, across the whole frame), the frames
// around them as caption-free context.
ModelRun runLettersBandBetween(const Model& model, const std::vector<cv::Mat>& frames,
                               const std::vector<cv::Mat>& masks, int first, int end)
{
    cv::Rect letters;
    for (int t = first; t < end; ++t)
        letters |= cv::boundingRect(masks[t]);
    cv::Mat rect = cv::Mat::zeros(kSttnHeight, kSttnWidth, CV_8U);
    rect(cv::Rect(0, letters.y - 4, kSttnWidth, letters.height + 8)).setTo(255);
    const TemporalContext context = captionFreeContext(frames, first, end);
    const std::vector<cv::Mat> batch(frames.begin() + first, frames.begin() + end);
    return runModel(model, batch, std::vector<cv::Mat>(batch.size(), rect), -1, &context);
}

// How much the picture changes across, over the mask's pixels: about as
// much as the stripes do where their texture is kept, little on a smear.
double acrossChange(const cv::Mat& image, const cv::Mat& mask)
{
    cv::Mat gray, dx;
    cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    cv::Sobel(gray, dx, CV_32F, 1, 0);
    return cv::mean(cv::abs(dx), mask)[0];
}

} // namespace

TEST(TemporalInpainting, BeatsSpatialInpaintingOnStillAndPanningCameras)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    struct Case {
        FixtureBackground background;
        double maxRatio; // library error / Telea error
    };
    for (const Case& c : {Case{FixtureBackground::Still, 0.5}, Case{FixtureBackground::Pan, 1.0}}) {
        const Clip clip = loadClip(subtitledSpec(c.background));
        ASSERT_FALSE(clip.frames.empty());
        const ModelRun run = runModel(model, clip.frames, clip.masks);
        ASSERT_EQ(run.result, 0);
        const double ours = maskedError(run.images, clip.clean, clip.masks);
        const double spatial = maskedError(telea(clip.frames, clip.masks), clip.clean, clip.masks);
        std::cout << (c.background == FixtureBackground::Still ? "still" : "pan") << ": error " << ours
                  << " against Telea's " << spatial << std::endl;
        EXPECT_LT(ours, c.maxRatio * spatial);
        // Pixels outside the masks come back as they went in.
        for (size_t i = 0; i < clip.frames.size(); ++i) {
            cv::Mat diff;
            cv::absdiff(run.images[i], clip.frames[i], diff);
            diff.setTo(0, clip.masks[i]);
            EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0) << "frame " << i;
        }
        // Progress runs from 0 to 1 and never back.
        ASSERT_GE(run.progress.size(), 2u);
        EXPECT_EQ(run.progress.front(), 0.0f);
        EXPECT_EQ(run.progress.back(), 1.0f);
        EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
    }
}

TEST(TemporalInpainting, NothingIsBorrowedAcrossAShotCut)
{
    FixtureVideoSpec spec;
    spec.frames = 40;
    spec.audio = false;
    spec.background = FixtureBackground::Shots;
    spec.cuts = {20};
    const Clip clip = loadClip(spec);
    ASSERT_EQ(clip.frames.size(), 40u);
    // The first shot hides a box that the second shot shows.
    std::vector<cv::Mat> masks;
    for (int i = 0; i < 40; ++i) {
        cv::Mat m = cv::Mat::zeros(kSttnHeight, kSttnWidth, CV_8U);
        if (i < 20)
            m(cv::Rect(250, 330, 360, 90)).setTo(255);
        masks.push_back(m);
    }
    const std::vector<cv::Mat> first(clip.frames.begin(), clip.frames.begin() + 20);
    const std::vector<cv::Mat> firstMasks(masks.begin(), masks.begin() + 20);

    struct Case {
        const char* name;
        nlohmann::json changes;
        bool leaks;
    };
    const nlohmann::json noRing = {{"ringMaxDisagreement", 1.0}, {"ringMinCoverage", 0.0}};
    const nlohmann::json noCut = {{"cutDistance", 2.0}};
    nlohmann::json neither = noRing;
    neither.update(noCut);
    const Case cases[] = {{"cut detection alone", noRing, false},
                          {"ring check alone", noCut, false},
                          {"neither", neither, true}};
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const Model model(parametersFolder(dir, c.changes));
        ASSERT_TRUE(model.ready()) << model.error;
        // The first shot comes out as if the second were not in the batch.
        const ModelRun alone = runModel(model, first, firstMasks);
        const ModelRun run = runModel(model, clip.frames, masks);
        ASSERT_EQ(run.result, 0);
        ASSERT_EQ(alone.result, 0);
        const std::vector<cv::Mat> ours(run.images.begin(), run.images.begin() + 20);
        const double change = maskedError(ours, alone.images, firstMasks);
        std::cout << c.name << ": the second shot changes the first by " << change << std::endl;
        if (c.leaks)
            EXPECT_GT(change, 20.0) << c.name;
        else
            EXPECT_LT(change, 0.5) << c.name;
    }
}

// A subtitle that stands through the whole batch, in a band down to the
// frame's bottom edge: only the frames beside the batch show what it hides,
// never those across a cut, and the band's picture around the letters stays.
TEST(TemporalInpainting, FramesBesideTheBatchLendWhatItHides)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    cv::Mat band = cv::Mat::zeros(kSttnHeight, kSttnWidth, CV_8U);
    band.rowRange(380, kSttnHeight).setTo(255);
    const auto batchOf = [](const std::vector<cv::Mat>& all) {
        return std::vector<cv::Mat>(all.begin() + 10, all.begin() + 30);
    };
    const cv::Mat none = cv::Mat::zeros(band.size(), CV_8U);

    struct Case {
        FixtureBackground background;
        bool sameShot; // the frames after the batch are of its shot (else a cut lies between)
    };
    for (const Case& c : {Case{FixtureBackground::Still, true}, Case{FixtureBackground::Shots, false}}) {
        FixtureVideoSpec spec;
        spec.width = 640;
        spec.height = 360;
        spec.frames = 40;
        spec.audio = false;
        spec.background = c.background;
        spec.cuts = {30};
        spec.subtitles = {{QStringLiteral("一直都在的字幕 Always here"), 10, 29, 90, 300, 34}};
        const Clip clip = loadClip(spec);
        ASSERT_EQ(clip.frames.size(), 40u);
        const std::vector<cv::Mat> frames = batchOf(clip.frames);
        const std::vector<cv::Mat> ink = batchOf(clip.masks);
        const std::vector<cv::Mat> masks(20, band);

        TemporalContext context;
        context.keepPicture = true;
        const ModelRun alone = runModel(model, frames, masks, -1, &context);
        context.after.assign(clip.frames.begin() + 30, clip.frames.end());
        context.afterMasks.assign(10, none);
        const ModelRun helped = runModel(model, frames, masks, -1, &context);
        ASSERT_EQ(alone.result, 0);
        ASSERT_EQ(helped.result, 0);
        const double aloneError = maskedError(alone.images, batchOf(clip.clean), ink);
        const double helpedError = maskedError(helped.images, batchOf(clip.clean), ink);
        std::cout << "alone " << aloneError << ", with the frames after " << helpedError << std::endl;
        if (c.sameShot)
            EXPECT_LT(helpedError, 0.5 * aloneError);
        else
            EXPECT_LT(maskedError(helped.images, alone.images, ink), 0.5) << "borrowed across the cut";

        // Away from the letters the band comes back as it went in (bright
        // thin lines of the picture that stay put may pass for letters).
        for (int i = 0; i < 20; ++i) {
            cv::Mat away;
            cv::dilate(ink[i], away, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(31, 31)));
            cv::bitwise_not(away, away);
            away &= band;
            cv::Mat diff;
            cv::absdiff(helped.images[i], frames[i], diff);
            const cv::Mat changed = channelMax(diff) > 0;
            EXPECT_LT(cv::countNonZero(changed & away), 0.1 * cv::countNonZero(away)) << "frame " << 10 + i;
        }
    }
}

TEST(TemporalInpainting, StopEndsTheRunEarly)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    const Clip clip = loadClip(subtitledSpec(FixtureBackground::Still));
    ASSERT_FALSE(clip.frames.empty());
    for (int stopAt : {0, 1}) {
        const ModelRun run = runModel(model, clip.frames, clip.masks, stopAt);
        EXPECT_EQ(run.result, 1) << "stop at call " << stopAt;
        EXPECT_TRUE(run.allZero) << "a stopped run writes no output";
        EXPECT_EQ(run.stopCalls, stopAt + 1);
        if (!run.progress.empty())
            EXPECT_LT(run.progress.back(), 1.0f);
    }
}

TEST(TemporalInpainting, MissingOrBadParametersLeaveTheModelNotReady)
{
    struct Case {
        const char* name;
        const char* content; // null: no file
        bool folder;
    };
    const Case cases[] = {{"missing folder", nullptr, false},
                          {"no parameters file", nullptr, true},
                          {"not JSON", "{ analysisWidth: ", true},
                          {"value out of range", R"({"inpaintRadius": -1})", true}};
    for (const Case& c : cases) {
        QTemporaryDir dir;
        std::string folder = dir.path().toStdString();
        if (!c.folder)
            folder += "/absent/模型";
        if (c.content)
            std::ofstream(folder + "/temporal_inpaint.json") << c.content;
        const Model model(folder);
        ASSERT_NE(model.handle, nullptr) << c.name;
        EXPECT_FALSE(model.ready()) << c.name;
        EXPECT_FALSE(model.error.empty()) << c.name;
        EXPECT_FALSE(model.useGpu) << "the model runs on the CPU";

        const std::vector<cv::Mat> frames(2, cv::Mat(kSttnHeight, kSttnWidth, CV_8UC3, cv::Scalar(10, 20, 30)));
        const std::vector<cv::Mat> masks(2, cv::Mat(kSttnHeight, kSttnWidth, CV_8U, cv::Scalar(255)));
        const ModelRun run = runModel(model, frames, masks);
        EXPECT_EQ(run.result, -1) << c.name;
        EXPECT_TRUE(run.allZero) << c.name;
        EXPECT_TRUE(run.progress.empty()) << c.name;
    }
    const Model shipped(shippedFolder());
    EXPECT_TRUE(shipped.ready()) << shipped.error;
    EXPECT_TRUE(shipped.error.empty());
}

TEST(TemporalInpainting, TensorsOfTheWrongSizeAreRefused)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    Tensors frames(1, std::vector<float>(kSttnFrameFloats)), masks(1, std::vector<float>(kSttnMaskFloats - 1)),
        out(1, std::vector<float>(kSttnOutputFloats));
    EXPECT_EQ(run_SttnInfernOnnxClassV2(model.handle, &frames, &masks, &out), -1);
    masks[0].resize(kSttnMaskFloats);
    Tensors twoOutputs(2, std::vector<float>(kSttnOutputFloats));
    EXPECT_EQ(run_SttnInfernOnnxClassV2(model.handle, &frames, &masks, &twoOutputs), -1);
    // An empty batch is no error.
    Tensors none;
    EXPECT_EQ(run_SttnInfernOnnxClassV2(model.handle, &none, &none, &none), 0);
}

// The images entry is the tensor entry without the float copies: the same
// pixels out, for letter masks and for rectangles whose picture is kept, with
// frames beside the batch; a mask counts above 128, as a tensor's 1s.
TEST(TemporalInpainting, ImagesGiveWhatTensorsGive)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    FixtureVideoSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.frames = 24;
    spec.audio = false;
    spec.background = FixtureBackground::Pan;
    spec.subtitles = {{QStringLiteral("图像与张量 Images and tensors"), 0, 23, 90, 300, 34}};
    const Clip clip = loadClip(spec);
    ASSERT_EQ(clip.frames.size(), 24u);
    const std::vector<cv::Mat> frames(clip.frames.begin() + 4, clip.frames.end());
    cv::Mat band = cv::Mat::zeros(kSttnHeight, kSttnWidth, CV_8U);
    band.rowRange(380, kSttnHeight).setTo(255);

    for (const bool keepPicture : {false, true}) {
        std::vector<cv::Mat> masks;
        for (size_t i = 4; i < clip.masks.size(); ++i) {
            // Letters at 200, and a faint border at 100 that is not filled.
            cv::Mat mask = keepPicture ? band.clone() : clip.masks[i] / 255 * 200;
            cv::Mat border;
            cv::dilate(mask, border, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
            mask.setTo(100, (border > 0) & (mask == 0));
            masks.push_back(mask);
        }
        TemporalContext context;
        context.keepPicture = keepPicture;
        context.before.assign(clip.frames.begin(), clip.frames.begin() + 4);
        context.beforeMasks.assign(clip.masks.begin(), clip.masks.begin() + 4);
        const ModelRun tensors = runModel(model, frames, masks, -1, &context);
        ASSERT_EQ(tensors.result, 0);

        SttnInfernOnnxClass_set_context_frames(model.handle, &context);
        SttnInfernOnnxClass_set_stop_callback(model.handle, nullptr, nullptr);
        SttnInfernOnnxClass_set_progress_callback(model.handle, nullptr, nullptr);
        std::vector<cv::Mat> results;
        ASSERT_EQ(run_SttnInfernOnnxClassImages(model.handle, frames, masks, results), 0);
        ASSERT_EQ(results.size(), frames.size());
        int changed = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(results[i].type(), CV_8UC3);
            cv::Mat diff;
            cv::absdiff(results[i], tensors.images[i], diff);
            EXPECT_EQ(cv::countNonZero(channelMax(diff)), 0) << "frame " << i << (keepPicture ? " (kept picture)" : "");
            cv::absdiff(results[i], frames[i], diff);
            changed += cv::countNonZero(channelMax(diff));
        }
        EXPECT_GT(changed, 0) << "nothing was filled";
    }

    // Wrong sizes and types are refused, as wrong tensors are.
    std::vector<cv::Mat> results;
    const std::vector<cv::Mat> one(frames.begin(), frames.begin() + 1);
    EXPECT_EQ(run_SttnInfernOnnxClassImages(model.handle, one, {cv::Mat::zeros(10, 10, CV_8U)}, results), -1);
    EXPECT_EQ(run_SttnInfernOnnxClassImages(model.handle, one, {}, results), -1);
    EXPECT_EQ(run_SttnInfernOnnxClassImages(model.handle, {cv::Mat(kSttnHeight, kSttnWidth, CV_8UC4)},
                                            {cv::Mat::zeros(kSttnHeight, kSttnWidth, CV_8U)}, results),
              -1);
}

// Inside a rectangle mask the library replaces the letters and their outline,
// not a dark object of the picture that touches them.
TEST(TemporalInpainting, DarkPictureBesideTheLettersIsKept)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    cv::Mat clean = texturedWall(200);
    // A dark object from above the band down into it, beside the letters.
    const cv::Rect object(300, 250, 140, 150);
    clean(object).setTo(cv::Scalar(30, 32, 35));
    cv::Mat frame = clean.clone(), ink;
    burnSubtitle(frame, "SUBTITLE", cv::Point(80, 420), &ink);
    const std::vector<cv::Mat> frames(12, frame);
    TemporalContext context;
    context.keepPicture = true;
    const std::vector<cv::Mat> masks = bandMasks(frames.size());
    const ModelRun run = runModel(model, frames, masks, -1, &context);
    ASSERT_EQ(run.result, 0);

    // The object's pixels clear of the outline, but within an outline's
    // reach of the letters, stay as they were.
    cv::Mat objectMask = cv::Mat::zeros(frame.size(), CV_8U), nearLetters, clearOfInk;
    objectMask(object).setTo(255);
    cv::dilate(ink, nearLetters, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(21, 21)));
    cv::dilate(ink, clearOfInk, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
    const cv::Mat checked = objectMask & masks.front() & nearLetters & ~clearOfInk;
    ASSERT_GT(cv::countNonZero(checked), 200);
    cv::Mat letters = ink & ~objectMask;
    for (size_t i = 0; i < frames.size(); ++i) {
        cv::Mat diff;
        cv::absdiff(run.images[i], clean, diff);
        const int changed = cv::countNonZero(channelMax(diff) > 4 & checked);
        EXPECT_LT(changed, 0.05 * cv::countNonZero(checked)) << "frame " << i;
        // The letters themselves are gone: their pixels come close to the wall.
        EXPECT_LT(cv::mean(channelMax(diff), letters)[0], 40.0) << "frame " << i;
    }
}

// Light that changes across the picture while the subtitle stands: what the
// frames around it lend takes the brightness that the frame itself has around
// each letter, which one shift for the whole region cannot give.
TEST(TemporalInpainting, BorrowedPixelsTakeTheLocalBrightness)
{
    const cv::Mat wall = texturedWall(150);
    // Brighter on the left and darker on the right as time goes on.
    cv::Mat ramp(1, kSttnWidth, CV_32F);
    for (int x = 0; x < kSttnWidth; ++x)
        ramp.at<float>(x) = 1.0f - 2.0f * x / (kSttnWidth - 1);
    cv::Mat rampRows = cv::repeat(ramp, kSttnHeight, 1), ramp3;
    cv::merge(std::vector<cv::Mat>(3, rampRows), ramp3);
    std::vector<cv::Mat> clean, frames, inks;
    for (int t = 0; t < 40; ++t) {
        cv::Mat lit;
        wall.convertTo(lit, CV_32FC3);
        lit += ramp3 * (0.6 * (t - 20));
        lit.convertTo(lit, CV_8UC3);
        clean.push_back(lit);
        cv::Mat frame = lit.clone(), ink = cv::Mat::zeros(lit.size(), CV_8U);
        if (t >= 10 && t < 30)
            burnSubtitle(frame, "Light drifts here", cv::Point(120, 420), &ink);
        frames.push_back(frame);
        inks.push_back(ink);
    }
    const std::vector<cv::Mat> batch(frames.begin() + 10, frames.begin() + 30);
    const std::vector<cv::Mat> truth(clean.begin() + 10, clean.begin() + 30);
    const std::vector<cv::Mat> ink(inks.begin() + 10, inks.begin() + 30);
    const TemporalContext context = captionFreeContext(frames, 10, 30);

    double error[2] = {0, 0};
    for (int local : {0, 1}) {
        QTemporaryDir dir;
        const Model model(parametersFolder(dir, {{"exposureRadius", local ? 10.0 : 0.0}}));
        ASSERT_TRUE(model.ready()) << model.error;
        const ModelRun run = runModel(model, batch, bandMasks(batch.size()), -1, &context);
        ASSERT_EQ(run.result, 0);
        error[local] = maskedError(run.images, truth, ink);
    }
    std::cout << "error with one shift " << error[0] << ", with the local brightness " << error[1] << std::endl;
    EXPECT_LT(error[1], 0.6 * error[0]);
    EXPECT_LT(error[1], 3.0);
}

// A lossy video's frames differ in their noise: the mean of many borrowed
// samples comes closer to the steady picture than the median of three, and
// frames with an object passing are left out of the mean.
TEST(TemporalInpainting, ManySamplesAverageTheNoiseAway)
{
    const cv::Mat wall = texturedWall(140);
    const cv::Rect passing(200, 395, 60, 30);
    cv::RNG rng(11);
    std::vector<cv::Mat> frames, masks;
    for (int t = 0; t < 50; ++t) {
        cv::Mat noise(wall.size(), CV_16SC3), frame;
        rng.fill(noise, cv::RNG::NORMAL, 0, 2);
        cv::add(wall, noise, frame, cv::noArray(), CV_8UC3);
        cv::Mat mask = cv::Mat::zeros(wall.size(), CV_8U);
        if (t >= 20 && t < 30)
            burnSubtitle(frame, "Noisy frames", cv::Point(150, 420), &mask);
        if (t == 31 || t == 33 || t == 35)
            frame(passing).setTo(cv::Scalar(250, 40, 40));
        frames.push_back(frame);
        masks.push_back(mask);
    }
    TemporalContext context;
    context.keepPicture = true;
    context.before.assign(frames.begin(), frames.begin() + 20);
    context.beforeMasks.assign(masks.begin(), masks.begin() + 20);
    context.after.assign(frames.begin() + 30, frames.end());
    context.afterMasks.assign(masks.begin() + 30, masks.end());
    const std::vector<cv::Mat> batch(frames.begin() + 20, frames.begin() + 30);
    // The letters' inside: their edges mix with the wall.
    std::vector<cv::Mat> inside;
    for (auto t = masks.begin() + 20; t != masks.begin() + 30; ++t) {
        cv::Mat m;
        cv::erode(*t, m, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
        inside.push_back(m);
    }
    const std::vector<cv::Mat> steady(batch.size(), wall);

    double error[2] = {0, 0};
    for (int many : {0, 1}) {
        QTemporaryDir dir;
        const Model model(parametersFolder(dir, {{"samplesPerPixel", many ? 24 : 3}}));
        ASSERT_TRUE(model.ready()) << model.error;
        const ModelRun run = runModel(model, batch, bandMasks(batch.size()), -1, &context);
        ASSERT_EQ(run.result, 0);
        error[many] = maskedError(run.images, steady, inside);
        for (size_t i = 0; i < batch.size(); ++i) {
            cv::Mat diff, underObject = cv::Mat::zeros(wall.size(), CV_8U);
            underObject(passing).setTo(255);
            cv::absdiff(run.images[i], wall, diff);
            EXPECT_LT(cv::mean(channelMax(diff), inside[i] & underObject)[0], 6.0) << "frame " << i;
        }
    }
    std::cout << "error with the median of three " << error[0] << ", with the mean of many " << error[1] << std::endl;
    EXPECT_LT(error[1], 0.8 * error[0]);
}

// Yellow letters with a drop shadow on a light wall: their brightest channels
// hardly stand out from it, their blue one does. They go, with nothing yellow
// left.
TEST(TemporalInpainting, ColouredLettersOnALightPictureAreReplaced)
{
    const cv::Mat wall = texturedWall(225);
    cv::Mat drawn = cv::Mat::zeros(wall.size(), CV_8U), letters, ink;
    cv::putText(drawn, "Yellow words", cv::Point(133, 423), cv::FONT_HERSHEY_SIMPLEX, 1.6, cv::Scalar(128), 5,
                cv::LINE_AA);
    cv::putText(drawn, "Yellow words", cv::Point(130, 420), cv::FONT_HERSHEY_SIMPLEX, 1.6, cv::Scalar(255), 5,
                cv::LINE_AA);
    letters = drawn == 255;
    ink = drawn > 0;
    std::vector<cv::Mat> frames;
    for (int t = 0; t < 24; ++t) {
        cv::Mat frame = wall.clone();
        if (t >= 12) {
            frame.setTo(cv::Scalar::all(0), drawn == 128);
            frame.setTo(cv::Scalar(20, 240, 240), letters);
        }
        frames.push_back(frame);
    }
    const TemporalContext context = captionFreeContext(frames, 12, int(frames.size()));
    const std::vector<cv::Mat> batch(frames.begin() + 12, frames.end());

    // Yellow: red and green well above blue.
    auto yellowPixels = [&](const cv::Mat& image) {
        cv::Mat c[3], rg, yellow;
        cv::split(image, c);
        cv::min(c[1], c[2], rg);
        cv::subtract(rg, c[0], yellow);
        return cv::countNonZero((yellow > 80) & ink);
    };
    const int burnt = yellowPixels(batch.front());
    ASSERT_GT(burnt, 1000);
    for (int colour : {0, 1}) {
        QTemporaryDir dir;
        const Model model(colour ? shippedFolder() : parametersFolder(dir, {{"inkColourContrast", 0}}));
        ASSERT_TRUE(model.ready()) << model.error;
        const ModelRun run = runModel(model, batch, bandMasks(batch.size()), -1, &context);
        ASSERT_EQ(run.result, 0);
        for (size_t i = 0; i < batch.size(); ++i) {
            const int left = yellowPixels(run.images[i]);
            if (colour) {
                EXPECT_EQ(left, 0) << "frame " << i;
                cv::Mat diff;
                cv::absdiff(run.images[i], wall, diff);
                EXPECT_LT(cv::mean(channelMax(diff), ink)[0], 12.0) << "frame " << i;
            } else {
                // Brightness alone misses these letters.
                EXPECT_GT(left, burnt / 2) << "frame " << i;
            }
        }
    }
}

// A still camera under a standing logo: no frame shows what it hides, and
// its inside is filled from the picture around it. A fill from patches
// carries the stripes' texture and edges into it, where Telea smears them
// out; and it comes out the same on one thread as on many.
TEST(TemporalInpainting, WhatNoFrameShowsKeepsTheTextureAround)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    cv::Mat clean(kSttnHeight, kSttnWidth, CV_8UC3);
    for (int x = 0; x < clean.cols; ++x)
        clean.col(x).setTo(x % 10 < 5 ? cv::Scalar(60, 90, 120) : cv::Scalar(150, 170, 190));
    cv::GaussianBlur(clean, clean, cv::Size(3, 3), 0);
    cv::Mat frame = clean.clone(), logo = cv::Mat::zeros(clean.size(), CV_8U);
    cv::ellipse(logo, cv::Point(700, 80), cv::Size(50, 26), 0, 0, 360, cv::Scalar(255), cv::FILLED);
    frame.setTo(cv::Scalar(240, 240, 240), logo);
    const std::vector<cv::Mat> frames(8, frame), masks(8, logo);
    // Away from its edge, which Telea fills either way.
    cv::Mat inside;
    cv::erode(logo, inside, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(15, 15)));

    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    const ModelRun single = runModel(model, frames, masks);
    cv::setNumThreads(threads);
    const ModelRun run = runModel(model, frames, masks);
    ASSERT_EQ(run.result, 0);
    ASSERT_EQ(single.result, 0);
    const double stripes = acrossChange(clean, inside);
    const double smear = acrossChange(telea(frames, masks)[0], inside);
    std::cout << "change across the stripes " << stripes << ", inside Telea's fill " << smear << ", inside ours "
              << acrossChange(run.images[0], inside) << std::endl;
    ASSERT_LT(smear, 0.3 * stripes);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_GT(acrossChange(run.images[i], inside), 0.6 * stripes) << "frame " << i;
        EXPECT_EQ(cv::norm(run.images[i], single.images[i], cv::NORM_INF), 0.0) << "frame " << i;
    }
}

namespace {

// A caption's footprint drawn over a picture: white (or coloured) letters,
// optionally with a black outline, a drop shadow and a translucent box.
struct CaptionStyle
{
    const char* name;
    int outline = 0;                 // pixels
    cv::Point shadow{0, 0};          // offset; (0, 0): none
    double shadowOpacity = 0.7;
    double boxOpacity = 0;           // black box behind the letters; 0: none
    cv::Scalar colour{255, 255, 255};
};

// The caption's pixels over `frame`; footprint receives all that it changes.
void burnCaption(cv::Mat& frame, const CaptionStyle& style, cv::Mat& footprint,
                 const std::string& text = "Caption on top")
{
    const cv::Point at(230, 418);
    cv::Mat letters = cv::Mat::zeros(frame.size(), CV_8U);
    cv::putText(letters, text, at, cv::FONT_HERSHEY_SIMPLEX, 1.4, cv::Scalar(255), 3, cv::LINE_8);
    footprint = letters.clone();
    auto darken = [&](const cv::Mat& where, double opacity) {
        cv::Mat dark;
        frame.convertTo(dark, -1, 1.0 - opacity);
        dark.copyTo(frame, where);
        footprint |= where;
    };
    if (style.boxOpacity > 0) {
        const cv::Rect box = cv::boundingRect(letters);
        cv::Mat where = cv::Mat::zeros(frame.size(), CV_8U);
        where(cv::Rect(box.x - 12, box.y - 12, box.width + 24, box.height + 24)).setTo(255);
        darken(where, style.boxOpacity);
    }
    if (style.shadow != cv::Point(0, 0)) {
        cv::Mat shifted, shape;
        cv::dilate(letters, shape, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * style.outline + 1,
                                                                                     2 * style.outline + 1)));
        const cv::Matx23d move(1, 0, style.shadow.x, 0, 1, style.shadow.y);
        cv::warpAffine(shape, shifted, move, frame.size(), cv::INTER_NEAREST);
        darken(shifted & ~shape, style.shadowOpacity);
    }
    if (style.outline > 0) {
        cv::Mat outline;
        cv::dilate(letters, outline, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * style.outline + 1,
                                                                                          2 * style.outline + 1)));
        frame.setTo(cv::Scalar::all(0), outline);
        footprint |= outline;
    }
    frame.setTo(style.colour, letters);
}

// count pictures, picture(t) for t = 0 .. count - 1, with the caption burned
// into those from first to end - 1: the clean pictures, the frames and what
// the caption changed in each (nothing outside first .. end - 1).
struct Captioned
{
    std::vector<cv::Mat> clean, frames, footprints;
};
Captioned withCaption(int count, const std::function<cv::Mat(int)>& picture, const CaptionStyle& style, int first,
                      int end)
{
    Captioned c;
    for (int t = 0; t < count; ++t) {
        c.clean.push_back(picture(t));
        cv::Mat frame = c.clean.back().clone(), footprint = cv::Mat::zeros(frame.size(), CV_8U);
        if (t >= first && t < end)
            burnCaption(frame, style, footprint);
        c.frames.push_back(frame);
        c.footprints.push_back(footprint);
    }
    return c;
}

// A textured picture that pans by `speed` pixels a frame, at the model's size.
cv::Mat pannedPicture(int t, int speed, int level)
{
    static cv::Mat wide;
    if (wide.empty()) {
        wide.create(kSttnHeight, kSttnWidth + 400, CV_8UC3);
        cv::RNG rng(21);
        rng.fill(wide, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(wide, wide, cv::Size(0, 0), 3.0);
        // Stretch the blurred noise back to a visible texture.
        cv::normalize(wide, wide, 0, 255, cv::NORM_MINMAX);
    }
    cv::Mat frame;
    wide(cv::Rect(t * speed, 0, kSttnWidth, kSttnHeight)).convertTo(frame, -1, 0.5, level - 64);
    return frame;
}

// Mean of the largest channel difference over a mask, and the share of the
// mask's pixels that stay closer to the captioned frame than to the clean one.
std::pair<double, double> footprintLeft(const cv::Mat& result, const cv::Mat& clean, const cv::Mat& burnt,
                                        const cv::Mat& footprint)
{
    cv::Mat toClean, toBurnt;
    cv::absdiff(result, clean, toClean);
    cv::absdiff(result, burnt, toBurnt);
    const cv::Mat c = channelMax(toClean), b = channelMax(toBurnt);
    const int n = cv::countNonZero(footprint);
    return {cv::mean(c, footprint)[0], n > 0 ? double(cv::countNonZero((b < c) & footprint)) / n : 0.0};
}

} // namespace

// Each kind of footprint over a panning camera: the letters, their outline,
// their drop shadow and the translucent box behind them all go, and what the
// box only darkened comes back. With no box looked for, the box stays.
TEST(TemporalInpainting, TheWholeFootprintOfACaptionIsReplaced)
{
    const CaptionStyle styles[] = {
        {"translucent box", 0, {0, 0}, 0.7, 0.55},
        {"drop shadow without outline", 0, {4, 4}},
        {"outline with shadow", 2, {3, 3}, 1.0},
    };
    for (const CaptionStyle& style : styles) {
        SCOPED_TRACE(style.name);
        const auto [clean, frames, footprints] = withCaption(
            40, [](int t) { return pannedPicture(t, 3, 150); }, style, 10, 30);
        const TemporalContext context = captionFreeContext(frames, 10, 30);
        const std::vector<cv::Mat> batch(frames.begin() + 10, frames.begin() + 30);

        for (int footprint : {0, 1}) {
            if (!footprint && style.boxOpacity == 0)
                continue;
            QTemporaryDir dir;
            const Model model(footprint ? shippedFolder() : parametersFolder(dir, {{"boxContrast", 0}}));
            ASSERT_TRUE(model.ready()) << model.error;
            const ModelRun run = runModel(model, batch, bandMasks(batch.size()), -1, &context);
            ASSERT_EQ(run.result, 0);
            double error = 0, left = 0;
            for (size_t i = 0; i < batch.size(); ++i) {
                const auto [e, l] = footprintLeft(run.images[i], clean[10 + i], batch[i], footprints[10 + i]);
                error += e / batch.size();
                left = std::max(left, l);
            }
            std::cout << style.name << (footprint ? ": " : ", no box looked for: ") << "error " << error
                      << ", left at most " << 100 * left << " %" << std::endl;
            if (footprint) {
                EXPECT_LT(error, 8.0);
                EXPECT_LT(left, 0.05);
            } else {
                EXPECT_GT(left, 0.5);
            }
        }
    }
}

// Yellow letters with a shadow beside a dark object on a light wall: the
// letters and their shadow go, the object's pixels beside them stay.
TEST(TemporalInpainting, ADarkObjectTouchingColouredLettersStays)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    const CaptionStyle style{"yellow", 0, {3, 3}, 1.0, 0, cv::Scalar(20, 240, 240)};
    // Part of the picture, down to the letters' top.
    auto object = [](int t) { return cv::Rect(360 - 3 * t, 330, 160, 66); };
    const auto [clean, frames, footprints] = withCaption(
        30,
        [&](int t) {
            cv::Mat picture = pannedPicture(t, 3, 215);
            picture(object(t)).setTo(cv::Scalar(25, 28, 30));
            return picture;
        },
        style, 10, 30);
    const TemporalContext context = captionFreeContext(frames, 10, int(frames.size()));
    const std::vector<cv::Mat> batch(frames.begin() + 10, frames.end());
    const ModelRun run = runModel(model, batch, bandMasks(batch.size()), -1, &context);
    ASSERT_EQ(run.result, 0);

    // The object's pixels up to 12 pixels from the letters, clear of the
    // footprint grown by the soft edge.
    cv::Mat nearLetters, clear;
    cv::dilate(footprints[10], nearLetters, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(25, 25)));
    cv::dilate(footprints[10], clear, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
    for (size_t i = 0; i < batch.size(); ++i) {
        cv::Mat objectMask = cv::Mat::zeros(frames[0].size(), CV_8U);
        objectMask(object(int(10 + i))).setTo(255);
        const cv::Mat checked = objectMask & bandMasks(1)[0] & nearLetters & ~clear;
        ASSERT_GT(cv::countNonZero(checked), 300);
        cv::Mat diff;
        cv::absdiff(run.images[i], clean[10 + i], diff);
        EXPECT_LT(cv::countNonZero((channelMax(diff) > 6) & checked), 0.05 * cv::countNonZero(checked))
            << "frame " << i;
        const auto [error, left] = footprintLeft(run.images[i], clean[10 + i], batch[i], footprints[10 + i]);
        EXPECT_LT(left, 0.02) << "frame " << i;
        EXPECT_LT(error, 12.0) << "frame " << i;
    }
}

// A slow pan (half a pixel a frame) over a picture with thin bright strokes in
// the band: such strokes stand nearly still from one frame to the next, as
// letters do, but move with the picture, so they stay; the caption goes.
TEST(TemporalInpainting, BrightStrokesMovingSlowlyWithThePictureStay)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    cv::Mat wide;
    pannedPicture(0, 0, 110).copyTo(wide);
    cv::copyMakeBorder(wide, wide, 0, 0, 0, 60, cv::BORDER_REFLECT);
    cv::Mat strokes = cv::Mat::zeros(wide.size(), CV_8U);
    for (int x = 70; x < wide.cols - 20; x += 11)
        if (x < 200 || x > 680)
            cv::rectangle(strokes, cv::Rect(x, 395 + (x % 3) * 3, 3, 18), cv::Scalar(255), cv::FILLED);
    wide.setTo(cv::Scalar(235, 235, 235), strokes);
    const CaptionStyle style{"white"};
    const auto [clean, frames, footprints] = withCaption(
        40,
        [&](int t) {
            cv::Mat picture;
            cv::warpAffine(wide, picture, cv::Matx23d(1, 0, -0.5 * t, 0, 1, 0), cv::Size(kSttnWidth, kSttnHeight),
                           cv::INTER_LINEAR);
            return picture;
        },
        style, 0, 40);
    const std::vector<cv::Mat> batch(frames.begin() + 10, frames.begin() + 30);
    const ModelRun run = runBandBetween(model, frames, 10, 30);
    ASSERT_EQ(run.result, 0);
    for (size_t i = 0; i < batch.size(); ++i) {
        // The picture's strokes and the pixels beside them, clear of the caption.
        cv::Mat moved, checked, clear;
        cv::warpAffine(strokes, moved, cv::Matx23d(1, 0, -0.5 * double(10 + i), 0, 1, 0),
                       cv::Size(kSttnWidth, kSttnHeight), cv::INTER_NEAREST);
        cv::dilate(moved, checked, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
        cv::dilate(footprints[10 + i], clear, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(41, 41)));
        checked &= bandMasks(1)[0] & ~clear;
        ASSERT_GT(cv::countNonZero(checked), 1000);
        cv::Mat diff;
        cv::absdiff(run.images[i], clean[10 + i], diff);
        EXPECT_LT(cv::countNonZero((channelMax(diff) > 12) & checked), 0.05 * cv::countNonZero(checked))
            << "frame " << i;
        const auto [error, left] = footprintLeft(run.images[i], clean[10 + i], batch[i], footprints[10 + i]);
        EXPECT_LT(left, 0.05) << "frame " << i;
    }
}

// A slow zoom with a noisy picture: each step between neighbours is measured
// a little wrong, and chained over dozens of frames the far frames no longer
// line up with the ring around the region. Anchors measured across several
// frames at once keep them aligned, so the far frames lend what they show.
TEST(TemporalInpainting, AZoomingCameraLendsFromFarFrames)
{
    cv::Mat texture(2 * kSttnHeight, 2 * kSttnWidth, CV_8UC3);
    cv::RNG rng(5);
    rng.fill(texture, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(texture, texture, cv::Size(0, 0), 2.0);
    cv::normalize(texture, texture, 0, 255, cv::NORM_MINMAX);
    const cv::Point2f centre(kSttnWidth / 2.0f, kSttnHeight / 2.0f);
    std::vector<cv::Mat> frames, clean, masks;
    const cv::Rect hidden(0, kSttnHeight - 70, kSttnWidth, 24);
    for (int t = 0; t < 90; ++t) {
        // The big picture seen ever closer, by 0.4 % a frame.
        const double scale = 1.0 - 0.004 * t;
        const cv::Matx23d view(scale, 0, texture.cols / 2.0 - scale * centre.x, 0, scale,
                               texture.rows / 2.0 - scale * centre.y);
        cv::Mat frame;
        cv::warpAffine(texture, frame, view, cv::Size(kSttnWidth, kSttnHeight), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
        clean.push_back(frame);
        cv::Mat noise(frame.size(), CV_16SC3), noisy;
        rng.fill(noise, cv::RNG::NORMAL, 0, 3);
        cv::add(frame, noise, noisy, cv::noArray(), CV_8UC3);
        cv::Mat mask = cv::Mat::zeros(frame.size(), CV_8U);
        if (t >= 30 && t < 60)
            mask(hidden).setTo(255);
        noisy.setTo(cv::Scalar(255, 255, 255), mask);
        frames.push_back(noisy);
        masks.push_back(mask);
    }
    TemporalContext context;
    context.before.assign(frames.begin(), frames.begin() + 30);
    context.beforeMasks.assign(masks.begin(), masks.begin() + 30);
    context.after.assign(frames.begin() + 60, frames.end());
    context.afterMasks.assign(masks.begin() + 60, masks.end());
    const std::vector<cv::Mat> batch(frames.begin() + 30, frames.begin() + 60);
    const std::vector<cv::Mat> truth(clean.begin() + 30, clean.begin() + 60);
    const std::vector<cv::Mat> batchMasks(masks.begin() + 30, masks.begin() + 60);

    double error[2] = {0, 0};
    for (int anchored : {0, 1}) {
        QTemporaryDir dir;
        const Model model(parametersFolder(dir, {{"anchorFrames", anchored ? 15 : 0}}));
        ASSERT_TRUE(model.ready()) << model.error;
        const ModelRun run = runModel(model, batch, batchMasks, -1, &context);
        ASSERT_EQ(run.result, 0);
        error[anchored] = maskedError(run.images, truth, batchMasks);
    }
    std::cout << "error chained " << error[0] << ", anchored " << error[1] << std::endl;
    EXPECT_LT(error[1], 0.8 * error[0]);
}

// A camera that holds still and then pans within one batch: frames of the
// still part lend to each other as they are, those of the pan aligned. What
// a frame may lend never takes on another frame's, and every frame's caption
// goes.
TEST(TemporalInpainting, AStillThenPanningCameraReplacesEveryCaption)
{
    const CaptionStyle style{"outline", 2};
    // Still up to frame 17, then 3 pixels a frame.
    const auto [clean, frames, footprints] = withCaption(
        40, [](int t) { return pannedPicture(std::max(0, t - 17), 3, 150); }, style, 10, 30);
    const TemporalContext context = captionFreeContext(frames, 10, 30);
    const std::vector<cv::Mat> batch(frames.begin() + 10, frames.begin() + 30);
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    const ModelRun run = runModel(model, batch, bandMasks(batch.size()), -1, &context);
    ASSERT_EQ(run.result, 0);
    for (size_t i = 0; i < batch.size(); ++i) {
        const auto [error, left] = footprintLeft(run.images[i], clean[10 + i], batch[i], footprints[10 + i]);
        EXPECT_LT(error, 8.0) << "frame " << 10 + i;
        EXPECT_LT(left, 0.05) << "frame " << 10 + i;
    }
}

// A still camera over flat bars, a textured square moving across the top:
// the square's corners are most of what can be tracked, but its motion is
// not the camera's. The frames before the caption lend the bars under it as
// they stand: no stroke is left, nor a bar's edge shifted into the next.
TEST(TemporalInpainting, ACaptionOnFlatBarsGoesWholeBesideAMovingObject)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    cv::Mat texture(120, 120, CV_8UC3);
    cv::RNG(5).fill(texture, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(texture, texture, cv::Size(0, 0), 2.0);
    const cv::Scalar bars[] = {{0, 0, 255}, {0, 255, 0}, {0, 255, 255}, {255, 0, 0}, {255, 0, 255}, {255, 255, 0}};
    auto picture = [&](int t) {
        cv::Mat frame(kSttnHeight, kSttnWidth, CV_8UC3);
        for (int k = 0; k < 6; ++k)
            frame.colRange(k * kSttnWidth / 6, (k + 1) * kSttnWidth / 6).setTo(bars[k]);
        texture.copyTo(frame(cv::Rect(40 + 6 * t, 60 + 2 * t, texture.cols, texture.rows)));
        return frame;
    };
    const auto [clean, frames, footprints] = withCaption(40, picture, CaptionStyle{"white outlined", 2}, 10, 40);
    const std::vector<cv::Mat> batch(frames.begin() + 10, frames.end());
    const ModelRun run = runBandBetween(model, frames, 10, 40);
    ASSERT_EQ(run.result, 0);
    for (size_t i = 0; i < batch.size(); ++i) {
        cv::Mat diff;
        cv::absdiff(run.images[i], clean[10 + i], diff);
        const cv::Mat off = channelMax(diff);
        EXPECT_EQ(cv::countNonZero((off > 6) & footprints[10 + i]), 0) << "frame " << 10 + i;
        EXPECT_EQ(cv::countNonZero((off > 6) & ~footprints[10 + i]), 0) << "frame " << 10 + i;
    }
}

namespace {

// PSNR of the results against the clean frames over the footprints, and
// the largest share of a footprint left closer to the captioned frame.
std::pair<double, double> footprintScore(const std::vector<cv::Mat>& results, const std::vector<cv::Mat>& clean,
                                         const std::vector<cv::Mat>& burnt, const std::vector<cv::Mat>& footprints)
{
    double squared = 0, samples = 0, left = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        cv::Mat error;
        cv::absdiff(results[i], clean[i], error);
        error.convertTo(error, CV_32F);
        cv::Mat squares = error.mul(error);
        const cv::Scalar s = cv::sum(squares.setTo(0, footprints[i] == 0));
        squared += s[0] + s[1] + s[2];
        samples += 3.0 * cv::countNonZero(footprints[i]);
        left = std::max(left, footprintLeft(results[i], clean[i], burnt[i], footprints[i]).second);
    }
    return {10 * std::log10(255.0 * 255.0 * samples / std::max(squared, 1.0)), left};
}

} // namespace

// A still camera over a light gradient under a white grid, a dark box moving
// right through the band while yellow outlined letters stand over it: the
// box keeps its edge where each frame shows it, the letters over the box
// take the box's colour, and those beside it the gradient and the grid
// lines that the frames without the box show there. The fast box moves by
// the most the fill follows: its edge, shifted by its pace, reaches a pixel
// past the picture around the letters that the fill looks at.
TEST(TemporalInpainting, ADarkBoxMovingUnderTheLettersKeepsItsEdge)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    struct Box
    {
        const char* name;
        int left, pace, width; // left edge at frame 0, pixels a frame, width
    };
    const Box boxes[] = {{"4 px a frame", 60, 4, 100}, {"12 px a frame", -238, 12, 300}};
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.name);
        auto box = [&b](int t) {
            return cv::Rect(b.left + b.pace * t, 250, b.width, 202) & cv::Rect(0, 0, kSttnWidth, kSttnHeight);
        };
        const CaptionStyle style{"yellow outlined", 2, {0, 0}, 0.7, 0, cv::Scalar(20, 240, 240)};
        const auto [clean, frames, footprints] = withCaption(
            70,
            [&](int t) {
                cv::Mat picture(kSttnHeight, kSttnWidth, CV_8UC3);
                for (int x = 0; x < kSttnWidth; ++x)
                    picture.col(x).setTo(cv::Scalar(225 - x / 40, 205 - x / 30, 190 - x / 20));
                for (int k = 0; k < kSttnWidth; k += 43)
                    picture.colRange(k, k + 2).setTo(cv::Scalar::all(255));
                for (int k = 0; k < kSttnHeight; k += 43)
                    picture.rowRange(k, k + 2).setTo(cv::Scalar::all(255));
                picture(box(t)).setTo(cv::Scalar(26, 44, 74));
                return picture;
            },
            style, 20, 50);
        const std::vector<cv::Mat> batch(frames.begin() + 20, frames.begin() + 50);
        const ModelRun run = runBandBetween(model, frames, 20, 50);
        ASSERT_EQ(run.result, 0);
        double worst = 1e9;
        for (size_t i = 0; i < batch.size(); ++i) {
            const int t = int(20 + i);
            cv::Mat inBox = cv::Mat::zeros(frames[0].size(), CV_8U);
            inBox(box(t)).setTo(255);
            // The footprint off the box within 16 pixels of its edge, and on it.
            cv::Mat nearBox;
            cv::dilate(inBox, nearBox, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(33, 1)));
            const cv::Mat beside = footprints[t] & nearBox & ~inBox, over = footprints[t] & inBox;
            ASSERT_GT(cv::countNonZero(over), 100) << "frame " << t;
            cv::Mat diff;
            cv::absdiff(run.images[i], clean[t], diff);
            const cv::Mat off = channelMax(diff) > 40;
            const auto [error, left] = footprintLeft(run.images[i], clean[t], batch[i], footprints[t]);
            const std::vector<cv::Mat> one{run.images[i]}, truth{clean[t]}, burnt{batch[i]}, where{footprints[t]};
            worst = std::min(worst, footprintScore(one, truth, burnt, where).first);
            EXPECT_EQ(cv::countNonZero(off & beside), 0) << "frame " << t;
            EXPECT_LT(cv::countNonZero(off & over), 0.02 * cv::countNonZero(over)) << "frame " << t;
            EXPECT_LT(left, 0.02) << "frame " << t;
        }
        std::cout << b.name << ": worst frame " << worst << " dB over the footprint" << std::endl;
        EXPECT_GT(worst, 25.0);
    }
}

// Small letters on a translucent box over a small still picture, at the top
// and at the bottom, at two sizes: no frame of the caption shows what the box
// hides, the frames before and after it do. The box and its letters go, the
// box's pixels coming out close to the clean picture without a trace of its
// tint, and the picture around the rectangle stays as it was.
TEST(TemporalInpainting, ABoxedCaptionOnAStillSmallPictureGoes)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    struct Place
    {
        const char* name;
        int width, height, y, size, border;
        const char* opacity;
    };
    const Place places[] = {{"top of 320x240", 320, 240, 14, 16, 5, "black@0.55"},
                            {"bottom of 320x240", 320, 240, 200, 16, 5, "black@0.55"},
                            {"bottom of 480x270", 480, 270, 215, 24, 4, "black@0.6"}};
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        FixtureVideoSpec spec;
        spec.width = place.width;
        spec.height = place.height;
        spec.frames = 40;
        spec.audio = false;
        spec.background = FixtureBackground::Still;
        fenra::test::FixtureSubtitle caption{QStringLiteral("静止的画面上的字幕"), 10, 29, 40, place.y, place.size};
        caption.borderWidth = 0;
        caption.boxColor = QLatin1String(place.opacity);
        caption.boxBorder = place.border;
        spec.subtitles << caption;
        const Clip clip = loadClip(spec);
        ASSERT_EQ(int(clip.frames.size()), spec.frames);

        // What the caption changes (the box and its letters), and the
        // rectangle a region puts around it.
        std::vector<cv::Mat> footprints;
        cv::Mat band = cv::Mat::zeros(kSttnHeight, kSttnWidth, CV_8U);
        for (int t = 10; t < 30; ++t) {
            cv::Mat diff;
            cv::absdiff(clip.frames[t], clip.clean[t], diff);
            footprints.push_back(channelMax(diff) > 24);
            const cv::Rect r = cv::boundingRect(footprints.back());
            band(cv::Rect(r.x - 12, r.y - 12, r.width + 24, r.height + 24) & cv::Rect(0, 0, kSttnWidth, kSttnHeight))
                .setTo(255);
        }
        const TemporalContext context = captionFreeContext(clip.frames, 10, 30);
        const std::vector<cv::Mat> batch(clip.frames.begin() + 10, clip.frames.begin() + 30);
        const std::vector<cv::Mat> clean(clip.clean.begin() + 10, clip.clean.begin() + 30);
        const ModelRun run = runModel(model, batch, std::vector<cv::Mat>(batch.size(), band), -1, &context);
        ASSERT_EQ(run.result, 0);
        const auto [psnr, left] = footprintScore(run.images, clean, batch, footprints);
        std::cout << place.name << ": " << psnr << " dB over the box, at most " << 100 * left << " % left"
                  << std::endl;
        EXPECT_GT(psnr, 33.0);
        EXPECT_LT(left, 0.01);
        for (size_t i = 0; i < batch.size(); ++i) {
            cv::Mat diff;
            cv::absdiff(run.images[i], batch[i], diff);
            EXPECT_EQ(cv::countNonZero(channelMax(diff) & ~band), 0) << "frame " << 10 + i;
            // No tint of the box left over it or beside it: the mean of
            // each channel there is the clean picture's (a single level
            // over the whole box is plain to see on a flat colour).
            cv::Mat near, signedDiff;
            cv::dilate(footprints[i], near, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
            cv::subtract(run.images[i], clean[i], signedDiff, cv::noArray(), CV_32FC3);
            const cv::Scalar bias = cv::mean(signedDiff, near);
            for (int c = 0; c < 3; ++c)
                EXPECT_LT(std::abs(bias[c]), 0.5) << "frame " << 10 + i << ", channel " << c;
        }
    }
}

// A still camera whose frames before a boxed caption show the line before it,
// without a box, at the same place: they do not show what the box hides and
// lend nothing; the frames after the caption do. No ghost of the earlier
// line comes into the box.
TEST(TemporalInpainting, FramesShowingAnotherLineLendNothingToABox)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    const CaptionStyle style{"translucent box", 0, {0, 0}, 0.7, 0.55};
    auto [clean, frames, footprints] = withCaption(
        40, [](int) { return pannedPicture(0, 0, 150); }, style, 10, 30);
    cv::Mat earlier = cv::Mat::zeros(frames[0].size(), CV_8U);
    cv::putText(earlier, "Earlier words", cv::Point(250, 418), cv::FONT_HERSHEY_SIMPLEX, 1.4, cv::Scalar(255), 3,
                cv::LINE_8);
    for (int t = 0; t < 10; ++t)
        frames[t].setTo(cv::Scalar::all(255), earlier);
    const std::vector<cv::Mat> batch(frames.begin() + 10, frames.begin() + 30);
    const ModelRun run = runBandBetween(model, frames, 10, 30);
    ASSERT_EQ(run.result, 0);
    const std::vector<cv::Mat> cleanBatch(clean.begin() + 10, clean.begin() + 30);
    const std::vector<cv::Mat> footprintBatch(footprints.begin() + 10, footprints.begin() + 30);
    const auto [psnr, left] = footprintScore(run.images, cleanBatch, batch, footprintBatch);
    std::cout << psnr << " dB over the box, at most " << 100 * left << " % left" << std::endl;
    EXPECT_GT(psnr, 33.0);
    EXPECT_LT(left, 0.01);
    for (size_t i = 0; i < batch.size(); ++i) {
        cv::Mat diff;
        cv::absdiff(run.images[i], cleanBatch[i], diff);
        EXPECT_LT(cv::mean(channelMax(diff), earlier & footprintBatch[i])[0], 8.0) << "frame " << 10 + i;
    }
}

// A still camera whose light rises by half a level a frame, a boxed caption
// standing for 20 frames: the frames beside the caption, darker before it and
// brighter after it, lend the picture under the box, and each frame of the
// caption gets it at its own brightness.
TEST(TemporalInpainting, ABoxOnAStillCameraTakesEachFramesBrightness)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    const CaptionStyle style{"translucent box", 0, {0, 0}, 0.7, 0.55};
    const auto [clean, frames, footprints] = withCaption(
        40,
        [](int t) {
            cv::Mat picture;
            pannedPicture(0, 0, 120).convertTo(picture, -1, 1.0, 0.5 * t);
            return picture;
        },
        style, 10, 30);
    const std::vector<cv::Mat> batch(frames.begin() + 10, frames.begin() + 30);
    const ModelRun run = runBandBetween(model, frames, 10, 30);
    ASSERT_EQ(run.result, 0);
    for (size_t i = 0; i < batch.size(); ++i) {
        cv::Mat signedDiff;
        cv::subtract(run.images[i], clean[10 + i], signedDiff, cv::noArray(), CV_32FC3);
        const cv::Scalar bias = cv::mean(signedDiff, footprints[10 + i]);
        for (int c = 0; c < 3; ++c)
            EXPECT_LT(std::abs(bias[c]), 1.0) << "frame " << 10 + i << ", channel " << c;
        EXPECT_LT(footprintLeft(run.images[i], clean[10 + i], batch[i], footprints[10 + i]).second, 0.01)
            << "frame " << 10 + i;
    }
}

// A still picture, a caption on a half-black box and a thing crossing inside
// the box while it stands; the frames before and after the caption show the
// place without the box, the thing elsewhere in them. In every frame of the
// caption the thing comes out whole where it is (not erased there, nor drawn
// where it stood in the frames beside the caption), and the box's place
// close to the clean picture.
TEST(TemporalInpainting, AThingMovingInsideABoxStaysWholeWhereItIs)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    struct Case
    {
        const char* name;
        FixtureBackground background;
        const char* text;
        fenra::test::FixtureSquare thing;
    };
    const Case cases[] = {
        {"a red square going right", FixtureBackground::Still, "静止画面上的字幕",
         {24, 0, 238, 420, 6, 0, QStringLiteral("red"), QString()}},
        {"a dark shape going left", FixtureBackground::Smooth, "另一幅画面的字幕",
         {30, 20, 560, 426, -5, 0, QStringLiteral("0x201a30"), QString()}},
    };
    constexpr int kFirst = 12, kEnd = 32;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureVideoSpec spec = fenra::test::measuredClip(kSttnWidth, kSttnHeight, 44, c.background);
        fenra::test::FixtureSubtitle caption{QString::fromUtf8(c.text), kFirst, kEnd - 1, 304, 400, 32};
        caption.borderWidth = 0;
        caption.boxColor = QStringLiteral("black@0.5");
        caption.boxBorder = 14;
        spec.subtitles << caption;
        spec.square = true;
        spec.squareSpec = c.thing;
        const Clip clip = loadClip(spec);
        ASSERT_EQ(int(clip.frames.size()), spec.frames);

        cv::Rect boxed;
        std::vector<cv::Mat> footprints;
        for (int t = kFirst; t < kEnd; ++t) {
            cv::Mat diff;
            cv::absdiff(clip.frames[t], clip.clean[t], diff);
            footprints.push_back(channelMax(diff) > 24);
            boxed |= cv::boundingRect(footprints.back());
        }
        cv::Mat band = cv::Mat::zeros(kSttnHeight, kSttnWidth, CV_8U);
        band(cv::Rect(boxed.x - 12, boxed.y - 12, boxed.width + 24, boxed.height + 24)).setTo(255);
        const TemporalContext context = captionFreeContext(clip.frames, kFirst, kEnd);
        const std::vector<cv::Mat> batch(clip.frames.begin() + kFirst, clip.frames.begin() + kEnd);
        const ModelRun run = runModel(model, batch, std::vector<cv::Mat>(batch.size(), band), -1, &context);
        ASSERT_EQ(run.result, 0);

        const int height = c.thing.height > 0 ? c.thing.height : c.thing.size;
        double worst = 99;
        for (int t = kFirst; t < kEnd; ++t) {
            const cv::Mat& result = run.images[t - kFirst];
            const cv::Mat& clean = clip.clean[t];
            // The thing's pixels: those of its colour in the clean frame,
            // within the box; in the result, those of that colour there.
            const cv::Rect truth(c.thing.x0 + c.thing.dx * t, c.thing.y0, c.thing.size, height);
            const cv::Vec3b colour = clean.at<cv::Vec3b>((truth.tl() + truth.br()) / 2);
            auto ofThing = [&](const cv::Mat& image) {
                cv::Mat diff;
                cv::absdiff(image(boxed), cv::Scalar(colour[0], colour[1], colour[2]), diff);
                return cv::Mat(channelMax(diff) <= 40);
            };
            const cv::Mat shown = ofThing(result), there = ofThing(clean);
            const cv::Rect found = cv::boundingRect(shown) + boxed.tl();
            const cv::Rect meant = cv::boundingRect(there) + boxed.tl();
            // Where the letters hide a part of it, that part is completed
            // from around it: its edges there may come out a few pixels off.
            EXPECT_LE(std::abs(found.x - meant.x), 6) << "frame " << t;
            EXPECT_LE(std::abs(found.width - meant.width), 6) << "frame " << t;
            EXPECT_LE(std::abs(found.height - meant.height), 5) << "frame " << t;
            // Whole: most of it there, and little of its colour elsewhere.
            EXPECT_GT(cv::countNonZero(shown & there), 0.6 * cv::countNonZero(there)) << "frame " << t;
            EXPECT_LT(cv::countNonZero(shown & ~there), 0.3 * cv::countNonZero(there)) << "frame " << t;
            const std::vector<cv::Mat> one{result}, truthFrame{clean}, burnt{clip.frames[t]},
                where{footprints[t - kFirst]};
            worst = std::min(worst, footprintScore(one, truthFrame, burnt, where).first);
        }
        std::cout << c.name << ": worst frame " << worst << " dB over the box" << std::endl;
        EXPECT_GT(worst, 24.0);
    }
}

// A still camera over flat bars, thin slanted lines moving sideways across
// the caption while it stands: no frame shows a line where the letters hide
// it (it is elsewhere in all the others), and the frames without the caption
// show the bare bars there. The lines under the letters come back from the
// lines around them, not the bars; the rest of the footprint is the bars.
TEST(TemporalInpainting, AMovingLineUnderTheLettersIsNotLentTheBareBars)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    auto line = [](int t) {
        cv::Mat m = cv::Mat::zeros(kSttnHeight, kSttnWidth, CV_8U);
        for (int x = 180; x < 700; x += 130)
            cv::line(m, cv::Point(x + 2 * t, 370), cv::Point(x + 20 + 2 * t, 460), cv::Scalar(255), 4);
        return m;
    };
    const cv::Scalar bars[] = {{0, 0, 255}, {0, 255, 0}, {0, 255, 255}, {255, 0, 0}, {255, 0, 255}, {255, 255, 0}};
    auto picture = [&](int t) {
        cv::Mat frame(kSttnHeight, kSttnWidth, CV_8UC3);
        for (int k = 0; k < 6; ++k)
            frame.colRange(k * kSttnWidth / 6, (k + 1) * kSttnWidth / 6).setTo(bars[k]);
        frame.setTo(cv::Scalar(128, 128, 128), line(t));
        return frame;
    };
    const auto [clean, frames, footprints] = withCaption(60, picture, CaptionStyle{"white outlined", 2}, 20, 40);
    const std::vector<cv::Mat> batch(frames.begin() + 20, frames.begin() + 40);
    const ModelRun run = runBandBetween(model, frames, 20, 40);
    ASSERT_EQ(run.result, 0);
    for (size_t i = 0; i < batch.size(); ++i) {
        const int t = int(20 + i);
        const cv::Mat under = line(t) & footprints[t];
        const cv::Mat bare = footprints[t] & ~line(t);
        ASSERT_GT(cv::countNonZero(under), 50) << "frame " << t;
        const auto [lineError, lineLeft] = footprintLeft(run.images[i], clean[t], batch[i], under);
        const auto [bareError, bareLeft] = footprintLeft(run.images[i], clean[t], batch[i], bare);
        // Bare bars lent where the line should be are as far from it as the letters.
        cv::Mat diff;
        cv::absdiff(run.images[i], clean[t], diff);
        const double barsLent = double(cv::countNonZero((channelMax(diff) > 120) & under)) / cv::countNonZero(under);
        std::cout << "frame " << t << ": error under the letters on the line " << lineError << ", off it " << bareError
                  << std::endl;
        EXPECT_LT(barsLent, 0.1) << "frame " << t;
        EXPECT_LT(lineError, 8.0) << "frame " << t;
        EXPECT_LT(lineLeft, 0.02) << "frame " << t;
        EXPECT_LT(bareLeft, 0.02) << "frame " << t;
        EXPECT_LT(bareError, 8.0) << "frame " << t;
    }
}

// A still camera on a smooth picture of mid-tone colours, white letters with
// a soft drop shadow and no outline, a light disc taller than the picture
// around the letters creeping right and down beside and under them (beside
// the letters only its upright sides show, which tell its pace across but
// not down) and a dark square crossing it; the frames after the caption show
// the disc where the letters were. Drawn at 1280 x 720 and read at the
// model's size. The disc is drawn under the letters where it is and nowhere
// else: no frame falls far from the clean picture over the letters.
TEST(TemporalInpainting, ADiscCreepingUnderTheLettersIsDrawnOnlyWhereItIs)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    FixtureVideoSpec spec = squareSpec(140, FixtureBackground::Smooth,
                                       {160, 0, 150, 420, 3, 1, QStringLiteral("0xe4dfd2"), QString()});
    spec.squareSpec.round = true;
    spec.moreSquares = {fenra::test::FixtureSquare{100, 0, 1400, 470, -9, 0, QStringLiteral("0x30261e"), QString()}};
    fenra::test::FixtureSubtitle caption{QStringLiteral("圆的东西从字幕旁边慢慢经过"), 25, 110, 354, 600, 44};
    caption.borderWidth = 0;
    caption.shadowX = caption.shadowY = 3;
    caption.shadowBlur = 2.5;
    spec.subtitles = {caption};
    const Clip clip = loadClip(spec);
    ASSERT_EQ(int(clip.frames.size()), spec.frames);
    const std::vector<cv::Mat> batch(clip.frames.begin() + 25, clip.frames.begin() + 111);
    const ModelRun run = runLettersBandBetween(model, clip.frames, clip.masks, 25, 111);
    ASSERT_EQ(run.result, 0);
    double worst = 1e9;
    for (size_t i = 0; i < batch.size(); ++i) {
        const int t = int(25 + i);
        const std::vector<cv::Mat> one{run.images[i]}, truth{clip.clean[t]}, captioned{batch[i]}, where{clip.masks[t]};
        const double psnr = footprintScore(one, truth, captioned, where).first;
        worst = std::min(worst, psnr);
        EXPECT_GT(psnr, 22.0) << "frame " << t;
    }
    std::cout << "worst frame " << worst << " dB over the letters" << std::endl;
}

// A region taller than the caption over a still checkerboard of small bright
// squares, grainy as a video's are: the squares are bright shapes narrower
// than a stroke that stand still like letters, but the frames before and
// after the caption show them at the same place, so they are picture and are
// kept as they are, grain and all; the caption goes.
TEST(TemporalInpainting, AStillCheckerboardInTheRegionIsNotTakenForLetters)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    const cv::Rect board(120, 364, 560, 32);
    cv::Mat squares = cv::Mat::zeros(kSttnHeight, kSttnWidth, CV_8U);
    for (int y = board.y; y < board.br().y; y += 8)
        for (int x = board.x + (y / 8) % 2 * 8; x < board.br().x; x += 16)
            squares(cv::Rect(x, y, 8, 8)).setTo(255);
    cv::RNG rng(3);
    auto picture = [&](int) {
        cv::Mat frame(kSttnHeight, kSttnWidth, CV_8UC3, cv::Scalar(150, 60, 40));
        frame(board).setTo(cv::Scalar(70, 50, 50));
        cv::Mat grain(frame.size(), CV_8UC3);
        rng.fill(grain, cv::RNG::UNIFORM, 0, 50);
        cv::Mat bright(frame.size(), CV_8UC3, cv::Scalar(200, 205, 60));
        cv::add(bright, grain, bright);
        bright.copyTo(frame, squares);
        return frame;
    };
    const auto [clean, frames, footprints] = withCaption(40, picture, CaptionStyle{"white outlined", 2}, 10, 30);
    const std::vector<cv::Mat> batch(frames.begin() + 10, frames.begin() + 30);
    const ModelRun run = runBandBetween(model, frames, 10, 30);
    ASSERT_EQ(run.result, 0);
    for (size_t i = 0; i < batch.size(); ++i) {
        const int t = int(10 + i);
        // The board clear of the caption's footprint and its soft edge.
        cv::Mat clear, kept = cv::Mat::zeros(squares.size(), CV_8U);
        cv::dilate(footprints[t], clear, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(21, 21)));
        kept(board).setTo(255);
        kept &= bandMasks(1)[0] & ~clear;
        ASSERT_GT(cv::countNonZero(kept), 3000);
        cv::Mat diff;
        cv::absdiff(run.images[i], clean[t], diff);
        EXPECT_LT(cv::countNonZero((channelMax(diff) > 4) & kept), 0.02 * cv::countNonZero(kept)) << "frame " << t;
        const auto [error, left] = footprintLeft(run.images[i], clean[t], batch[i], footprints[t]);
        EXPECT_LT(left, 0.05) << "frame " << t;
    }
}

// A still camera on a light gradient under a white grid, a dark box passing
// left to right under yellow outlined letters and on past their place in
// most of the frames after them, which with the frames before them are all
// that show what the letters hide (the clip of a caption's region, read at
// the model's size). No frame gets the box where it is not, and the grid's
// lines under the letters come back.
TEST(TemporalInpainting, ABoxPassingTheLettersAfterThemIsNotLentWhereItIsNot)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    FixtureVideoSpec spec = squareSpec(121, FixtureBackground::Grid,
                                       {240, 300, -240, 420, 6, 0, QStringLiteral("0x462814"), QString()});
    fenra::test::FixtureSubtitle caption{QStringLiteral("盒子从字幕下面经过"), 25, 90, 406, 600, 52};
    caption.color = QStringLiteral("yellow");
    caption.borderWidth = 3;
    spec.subtitles = {caption};
    const Clip clip = loadClip(spec);
    ASSERT_EQ(int(clip.frames.size()), spec.frames);
    // The region: the band of the letters over their frames.
    const std::vector<cv::Mat> batch(clip.frames.begin() + 25, clip.frames.begin() + 91);
    const ModelRun run = runLettersBandBetween(model, clip.frames, clip.masks, 25, 91);
    ASSERT_EQ(run.result, 0);
    // The grid's lines under the letters: white in the clean picture, covered in the frame.
    double worst = 1e9, lineError = 0;
    int lineFrames = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
        const int t = int(25 + i);
        const cv::Mat& clean = clip.clean[t];
        const std::vector<cv::Mat> one{run.images[i]}, truth{clean}, captioned{batch[i]}, where{clip.masks[t]};
        worst = std::min(worst, footprintScore(one, truth, captioned, where).first);
        // Grid pixels under the letters, away from the box.
        const QRect square = FixtureVideo::squareAt(spec, t);
        const int boxLeft = square.left() * kSttnWidth / spec.width - 8, boxRight = (square.right() + 1) * kSttnWidth / spec.width + 8;
        cv::Mat burnt;
        cv::absdiff(batch[i], clean, burnt);
        const cv::Mat dark = cv::Scalar::all(255) - clean;
        cv::Mat lines = (channelMax(dark) < 20) & (channelMax(burnt) > 40);
        lines.colRange(std::clamp(boxLeft, 0, kSttnWidth), std::clamp(boxRight, 0, kSttnWidth)).setTo(0);
        if (cv::countNonZero(lines) > 20) {
            lineError += footprintLeft(run.images[i], clean, batch[i], lines).first;
            ++lineFrames;
        }
    }
    ASSERT_GT(lineFrames, 30);
    std::cout << "worst frame " << worst << " dB over the letters; grid lines under them off by " << lineError / lineFrames
              << std::endl;
    EXPECT_GT(worst, 22.0);
    EXPECT_LT(lineError / lineFrames, 12.0);
}

// A still camera on a light gradient under a white grid, two boxes crossing
// the letters' place the two ways while the caption stands, drawn at 1280 x
// 720 and read at the model's size as the driver reads them, so that they
// move by fractions of its pixels: a slow one (4 px a frame) and a fast one
// (10 px a frame) that passes it under the letters. Dark slow and light fast
// or the reverse; thin white letters with a 2 px outline or thick yellow
// ones. Each box keeps its place under the letters: the slow one is not cut,
// and neither is drawn where it is not.
TEST(TemporalInpainting, TwoBoxesCrossingUnderTheLettersStayWhereTheyAre)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    struct Letters
    {
        double scale;
        int thickness, outline;
        cv::Scalar colour;
    };
    const Letters thin{1.2, 2, 2, cv::Scalar(255, 255, 255)}, thick{1.8, 5, 3, cv::Scalar(20, 240, 240)};
    const cv::Scalar dark(26, 44, 74), light(236, 208, 154);
    struct Case
    {
        const char* name;
        Letters letters;
        int slowStart, slowPace, fastStart, fastPace;
        cv::Scalar slowColour, fastColour;
    };
    const Case cases[] = {{"dark slow right, light fast left, thin letters", thin, 260, 4, 990, -10, dark, light},
                          {"light slow left, dark fast right, thin letters", thin, 580, -4, 190, 10, light, dark},
                          {"dark slow right, light fast left, thick letters", thick, 260, 4, 990, -10, dark, light},
                          {"light slow left, dark fast right, thick letters", thick, 580, -4, 190, 10, light, dark}};
    constexpr int kFrames = 80, kFirst = 20, kEnd = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cv::Mat> clean, frames, footprints;
        for (int t = 0; t < kFrames; ++t) {
            cv::Mat picture(720, 1280, CV_8UC3);
            for (int y = 0; y < picture.rows; ++y)
                for (int x = 0; x < picture.cols; ++x)
                    picture.at<cv::Vec3b>(y, x) = cv::Vec3b(200 + 30 * y / 720, 225 - 25 * (x + y) / 2000, 235 - 40 * x / 1280);
            for (int k = 0; k < picture.cols; k += 64)
                picture.colRange(k, k + 2).setTo(cv::Scalar::all(255));
            for (int k = 0; k < picture.rows; k += 64)
                picture.rowRange(k, k + 2).setTo(cv::Scalar::all(255));
            const cv::Rect all(0, 0, picture.cols, picture.rows);
            picture(cv::Rect(c.slowStart + c.slowPace * t, 450, 120, 270) & all).setTo(c.slowColour);
            picture(cv::Rect(c.fastStart + c.fastPace * t, 540, 100, 120) & all).setTo(c.fastColour);
            cv::Mat captioned = picture.clone();
            if (t >= kFirst && t < kEnd) {
                cv::Mat letters = cv::Mat::zeros(picture.size(), CV_8U), outline;
                const std::string text = "The slow one passes under this line";
                const cv::Size size =
                    cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, c.letters.scale, c.letters.thickness, nullptr);
                cv::putText(letters, text, cv::Point((1280 - size.width) / 2, 624), cv::FONT_HERSHEY_SIMPLEX,
                            c.letters.scale, cv::Scalar(255), c.letters.thickness, cv::LINE_AA);
                cv::dilate(letters > 0, outline,
                           cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * c.letters.outline + 1,
                                                                                 2 * c.letters.outline + 1)));
                captioned.setTo(cv::Scalar::all(0), outline);
                cv::Mat ink(picture.size(), CV_8UC3, c.letters.colour), weight;
                cv::merge(std::vector<cv::Mat>(3, letters), weight);
                weight.convertTo(weight, CV_32FC3, 1.0 / 255);
                cv::Mat blended;
                captioned.convertTo(blended, CV_32FC3);
                ink.convertTo(ink, CV_32FC3);
                blended += (ink - blended).mul(weight);
                blended.convertTo(captioned, CV_8UC3);
            }
            cv::Mat small, smallCaptioned, diff;
            cv::resize(picture, small, cv::Size(kSttnWidth, kSttnHeight), 0, 0, cv::INTER_LINEAR);
            cv::resize(captioned, smallCaptioned, cv::Size(kSttnWidth, kSttnHeight), 0, 0, cv::INTER_LINEAR);
            cv::absdiff(small, smallCaptioned, diff);
            clean.push_back(small);
            frames.push_back(smallCaptioned);
            footprints.push_back(channelMax(diff) > 24);
        }
        // The region: the band of the letters over their frames.
        cv::Rect band;
        for (int t = kFirst; t < kEnd; ++t)
            band |= cv::boundingRect(footprints[t]);
        cv::Mat rect = cv::Mat::zeros(kSttnHeight, kSttnWidth, CV_8U);
        rect(cv::Rect(band.x - 8, band.y - 8, band.width + 16, band.height + 16)).setTo(255);
        TemporalContext context = captionFreeContext(frames, kFirst, kEnd);
        context.frameScale = 1280.0 / kSttnWidth;
        const std::vector<cv::Mat> batch(frames.begin() + kFirst, frames.begin() + kEnd);
        const ModelRun run = runModel(model, batch, std::vector<cv::Mat>(batch.size(), rect), -1, &context);
        ASSERT_EQ(run.result, 0);
        double worst = 1e9, mean = 0;
        for (size_t i = 0; i < batch.size(); ++i) {
            const int t = int(kFirst + i);
            const std::vector<cv::Mat> one{run.images[i]}, truth{clean[t]}, burnt{batch[i]}, where{footprints[t]};
            const double psnr = footprintScore(one, truth, burnt, where).first;
            worst = std::min(worst, psnr);
            mean += psnr / batch.size();
        }
        std::cout << c.name << ": worst frame " << worst << " dB over the footprint, mean " << mean << std::endl;
        EXPECT_GT(worst, 20.0);
        EXPECT_GT(mean, 30.0);
    }
}

namespace {

// A still picture of smooth mid-tone colours at the model's size.
cv::Mat smoothPicture()
{
    cv::Mat cells(8, 14, CV_8UC3);
    cv::RNG rng(5);
    rng.fill(cells, cv::RNG::UNIFORM, 70, 170);
    cv::Mat picture;
    cv::resize(cells, picture, cv::Size(kSttnWidth, kSttnHeight), 0, 0, cv::INTER_CUBIC);
    return picture;
}

// Pixels of the footprint off the clean picture by more than 30 levels in a channel.
int offPixels(const cv::Mat& result, const cv::Mat& clean, const cv::Mat& footprint)
{
    cv::Mat diff;
    cv::absdiff(result, clean, diff);
    return cv::countNonZero((channelMax(diff) > 30) & footprint);
}

} // namespace

// A still camera on a smooth picture of mid-tone colours: white letters with
// a drop shadow, and after a pause another caption that begins with the
// same word at the same place. Each caption's frames are filled between the
// 30 frames around them, those that show the other caption masked as the
// driver masks them. The strokes the two lines share stand in those frames
// too, yet they are letters, not picture: nothing of either caption is left.
TEST(TemporalInpainting, StrokesTwoCaptionsShareAreNotLeftOnAStillCamera)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    const cv::Mat picture = smoothPicture();
    const CaptionStyle style{"drop shadow", 0, {3, 3}};
    const struct
    {
        int first, end;
        const char* text;
    } captions[] = {{10, 40, "Still here, one"}, {50, 70, "Still there, two"}};
    constexpr int kFrames = 80, kAround = 30;
    std::vector<cv::Mat> frames, footprints;
    std::vector<int> shows(kFrames, -1); // the caption each frame shows
    for (int t = 0; t < kFrames; ++t) {
        frames.push_back(picture.clone());
        footprints.push_back(cv::Mat::zeros(picture.size(), CV_8U));
        for (int k = 0; k < 2; ++k)
            if (t >= captions[k].first && t < captions[k].end) {
                burnCaption(frames.back(), style, footprints.back(), captions[k].text);
                shows[t] = k;
            }
    }
    const cv::Mat band = bandMasks(1)[0], none = cv::Mat::zeros(band.size(), CV_8U);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(captions[k].text);
        const int first = captions[k].first, end = captions[k].end;
        TemporalContext context;
        context.keepPicture = true;
        for (int t = std::max(0, first - kAround); t < first; ++t) {
            context.before.push_back(frames[t]);
            context.beforeMasks.push_back(shows[t] >= 0 ? band : none);
        }
        for (int t = end; t < std::min(kFrames, end + kAround); ++t) {
            context.after.push_back(frames[t]);
            context.afterMasks.push_back(shows[t] >= 0 ? band : none);
        }
        const std::vector<cv::Mat> batch(frames.begin() + first, frames.begin() + end);
        const ModelRun run = runModel(model, batch, bandMasks(batch.size()), -1, &context);
        ASSERT_EQ(run.result, 0);
        for (int i = 0; i < end - first; ++i)
            EXPECT_EQ(offPixels(run.images[i], picture, footprints[first + i]), 0) << "frame " << first + i;
    }
}

// A camera panning over a fine texture, a dark figure walking along the
// captions' row: it reaches the first caption's letters as the caption ends,
// crosses their place in the caption-free frames before the second and
// stands under that one's last letters as it begins. The frames beside each
// caption show what its letters hide except where the figure stood then:
// each frame takes their picture away from the figure, and the figure is
// drawn nowhere it is not.
TEST(TemporalInpainting, AFigureCrossingBesideTheCaptionsIsLentOnlyWhereItStands)
{
    const Model model(shippedFolder());
    ASSERT_TRUE(model.ready()) << model.error;
    FixtureVideoSpec spec = fenra::test::measuredClip(640, 360, 200, FixtureBackground::TexturePan);
    spec.panPixelsPerFrame = 1;
    spec.square = true;
    spec.squareSpec = {40, 160, -380, 200, 6, 0, QStringLiteral("0x1c1814"), QString()};
    spec.subtitles = {{QStringLiteral("一个人从字幕这一行走过"), 10, 90, 166, 290, 28},
                      {QStringLiteral("他走过去以后还有一句"), 130, 190, 180, 290, 28}};
    const Clip clip = loadClip(spec);
    ASSERT_EQ(int(clip.frames.size()), spec.frames);
    const cv::Scalar figure(0x14, 0x18, 0x1c);
    constexpr int kAround = 30;
    for (const auto& caption : spec.subtitles) {
        SCOPED_TRACE(caption.text.toStdString());
        const int first = caption.firstFrame, end = caption.lastFrame + 1;
        // The region: the letters' rectangle over their frames, grown by 8 px.
        cv::Rect letters;
        for (int t = first; t < end; ++t)
            letters |= cv::boundingRect(clip.masks[t]);
        cv::Mat region = cv::Mat::zeros(kSttnHeight, kSttnWidth, CV_8U), none = region.clone();
        region(cv::Rect(letters.x - 8, letters.y - 8, letters.width + 16, letters.height + 16)).setTo(255);
        TemporalContext context;
        context.keepPicture = true;
        for (int t = std::max(0, first - kAround); t < first; ++t) {
            context.before.push_back(clip.frames[t]);
            context.beforeMasks.push_back(cv::countNonZero(clip.masks[t]) ? region : none);
        }
        for (int t = end; t < std::min(spec.frames, end + kAround); ++t) {
            context.after.push_back(clip.frames[t]);
            context.afterMasks.push_back(cv::countNonZero(clip.masks[t]) ? region : none);
        }
        const std::vector<cv::Mat> batch(clip.frames.begin() + first, clip.frames.begin() + end);
        const ModelRun run = runModel(model, batch, std::vector<cv::Mat>(batch.size(), region), -1, &context);
        ASSERT_EQ(run.result, 0);
        double worst = 1e9;
        int worstFrame = -1;
        for (int i = 0; i < end - first; ++i) {
            const int t = first + i;
            cv::Mat around;
            cv::dilate(clip.masks[t], around, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
            const std::vector<cv::Mat> one{run.images[i]}, truth{clip.clean[t]}, captioned{batch[i]}, where{around};
            const double score = footprintScore(one, truth, captioned, where).first;
            if (score < worst) {
                worst = score;
                worstFrame = t;
            }
            EXPECT_GT(score, 20.0) << "frame " << t;
            // The figure's colour away from where the figure stands (what no
            // frame shows beside it is filled from around, its edge too).
            cv::Mat stands, off;
            cv::dilate(channelMax(clip.clean[t]) < 50, stands, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(17, 17)));
            cv::absdiff(run.images[i], figure, off);
            const int drawn = cv::countNonZero((channelMax(off) <= 10) & around & ~stands);
            EXPECT_LT(drawn, 20) << "frame " << t;
        }
        std::cout << "worst frame " << worstFrame << ": " << worst << " dB over the letters" << std::endl;
    }
}
