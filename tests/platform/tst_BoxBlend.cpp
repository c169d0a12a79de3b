#include "platform/TemporalInpainter.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <iostream>
#include <opencv2/imgproc.hpp>

namespace {

TemporalInpaintParams shippedParams()
{
    TemporalInpaintParams p;
    std::string error;
    const std::string path =
        (QCoreApplication::applicationDirPath() + QStringLiteral("/models/AIONNX/temporal_inpaint.json")).toStdString();
    EXPECT_TRUE(TemporalInpaintParams::load(path, p, error)) << error;
    return p;
}

// Leaves in the wind before a still camera, tossed about so that no two
// frames show them at the same places; some nearly black, none bright as a
// letter.
cv::Mat leaves(int t)
{
    cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(120, 135, 125));
    cv::RNG rng(1000 + t);
    for (int k = 0; k < 1400; ++k) {
        const cv::Point at(rng.uniform(0, 320), rng.uniform(0, 240));
        const int g = rng.uniform(10, 140);
        cv::ellipse(frame, at, cv::Size(rng.uniform(3, 8), rng.uniform(2, 5)), rng.uniform(0, 180), 0, 360,
                    cv::Scalar(g / 2, g, g / 3), cv::FILLED, cv::LINE_AA);
    }
    return frame;
}

} // namespace

// A caption on a translucent black box (35 %) over leaves that move in every
// frame: no frame lends the picture under the box, which is still there,
// darker. The box is undone: its pixels come back at the clean picture's
// level, and the letters go.
TEST(BoxBlend, ATranslucentBoxOverAMovingPictureComesBackAtItsLevel)
{
    const TemporalInpaintParams params = shippedParams();
    const int count = 60, first = 10, end = 50;
    std::vector<cv::Mat> clean, frames;
    const cv::Rect box(60, 180, 200, 34);
    cv::Mat letters = cv::Mat::zeros(240, 320, CV_8U);
    cv::putText(letters, "Leaves in the wind", cv::Point(70, 204), cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(255), 2,
                cv::LINE_AA);
    for (int t = 0; t < count; ++t) {
        clean.push_back(leaves(t));
        cv::Mat frame = clean.back().clone();
        if (t >= first && t < end) {
            cv::Mat dark;
            frame(box).convertTo(dark, -1, 0.65);
            dark.copyTo(frame(box));
            cv::Mat white(frame.size(), CV_8UC3, cv::Scalar::all(255)), a;
            cv::merge(std::vector<cv::Mat>(3, letters), a);
            frame = frame + (white - frame).mul(a, 1.0 / 255);
        }
        frames.push_back(frame);
    }
    cv::Mat region = cv::Mat::zeros(240, 320, CV_8U);
    region(cv::Rect(box.x - 12, box.y - 12, box.width + 24, box.height + 24)).setTo(255);

    TemporalContext context;
    context.keepPicture = true;
    context.before.assign(frames.begin(), frames.begin() + first);
    context.beforeMasks.assign(first, cv::Mat::zeros(region.size(), CV_8U));
    context.after.assign(frames.begin() + end, frames.end());
    context.afterMasks.assign(count - end, cv::Mat::zeros(region.size(), CV_8U));
    const std::vector<cv::Mat> batch(frames.begin() + first, frames.begin() + end);
    std::vector<cv::Mat> results;
    ASSERT_TRUE(TemporalInpainter(params).run(batch, std::vector<cv::Mat>(batch.size(), region), results, {}, {},
                                              context));
    // The letters' place is filled from around it, where these leaves could
    // be anything: a frame's level over the box wanders by a few levels, the
    // caption's does not.
    double worst = 0, meanBias = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
        const cv::Scalar r = cv::mean(results[i](box)), c = cv::mean(clean[first + i](box));
        const double bias = (r[0] + r[1] + r[2] - c[0] - c[1] - c[2]) / 3;
        meanBias += bias / batch.size();
        worst = std::max(worst, std::abs(bias));
        EXPECT_LT(std::abs(bias), 10.0) << "frame " << first + i;
        cv::Mat toFrame, toClean;
        cv::absdiff(results[i], batch[i], toFrame);
        cv::absdiff(results[i], clean[first + i], toClean);
        cv::transform(toFrame, toFrame, cv::Matx13f(1, 1, 1));
        cv::transform(toClean, toClean, cv::Matx13f(1, 1, 1));
        const cv::Mat ink = letters > 128;
        EXPECT_LT(cv::countNonZero((toFrame < toClean) & ink), 0.02 * cv::countNonZero(ink)) << "frame " << first + i;
    }
    std::cout << "box level against the clean picture: mean " << meanBias << ", worst " << worst << std::endl;
    EXPECT_LT(std::abs(meanBias), 3.0);
}
