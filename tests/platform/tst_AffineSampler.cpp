#include "platform/AffineSampler.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

struct Warp
{
    const char* name;
    cv::Matx23d m;
};

// Transforms of the kinds the fill aligns frames with (shifts of a panning
// camera, slight zooms and turns, windows far inside a large frame), and
// ones that send most of the output outside the source.
const Warp kWarps[] = {
    {"identity", {1, 0, 0, 0, 1, 0}},
    {"whole shift", {1, 0, -7, 0, 1, 3}},
    {"pan of 2.7 pixels", {1, 0, -2.7, 0, 1, 0.05}},
    {"window far inside the frame", {1, 0, -412.37, 0, 1, -391.02}},
    {"zoom", {1.013, 0, -3.4, 0, 1.013, -1.7}},
    {"turn and zoom", {0.998, -0.021, 4.1, 0.021, 0.998, -2.3}},
    {"shear", {1.1, 0.2, -5, -0.1, 0.9, 7}},
    {"mostly outside", {1, 0, 150.5, 0, 1, -80.25}},
    {"half size", {0.5, 0, 10, 0, 0.5, 5}},
};

cv::Mat randomImage(cv::Size size, int type, cv::RNG& rng)
{
    cv::Mat m(size, type);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// Every pixel of the output, sampled, against warpAffine's output.
void expectWarpAffine(const cv::Matx23d& m, const cv::Mat& picture, cv::Size size, const std::string& what)
{
    cv::Mat linear;
    cv::warpAffine(picture, linear, m, size, cv::INTER_LINEAR, cv::BORDER_REPLICATE);

    // The first half of the columns from the worked-out table, the rest worked out per pixel.
    AffineSampler sampler(m, size.width / 2);
    std::vector<cv::Point> all;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            all.emplace_back(x, y);
    std::vector<cv::Vec3b> values;
    sampler.linear(picture, all, values);
    ASSERT_EQ(values.size(), all.size()) << what;
    int differ = 0;
    for (size_t i = 0; i < all.size(); ++i)
        differ += values[i] != linear.at<cv::Vec3b>(all[i]);
    EXPECT_EQ(differ, 0) << what;
}

} // namespace

TEST(AffineSampler, GivesWhatWarpAffineGivesAtEveryPixel)
{
    cv::RNG rng(34);
    const cv::Mat picture = randomImage(cv::Size(200, 150), CV_8UC3, rng);
    for (const Warp& w : kWarps)
        expectWarpAffine(w.m, picture, cv::Size(130, 90), w.name);
    // And random similarity transforms with fractional shifts.
    for (int i = 0; i < 200; ++i) {
        const double angle = rng.uniform(-0.05, 0.05), scale = rng.uniform(0.95, 1.05);
        const cv::Matx23d m(scale * std::cos(angle), -scale * std::sin(angle), rng.uniform(-60.0, 60.0),
                            scale * std::sin(angle), scale * std::cos(angle), rng.uniform(-40.0, 40.0));
        expectWarpAffine(m, picture, cv::Size(rng.uniform(1, 90), rng.uniform(1, 60)),
                         "random transform " + std::to_string(i));
    }
}

TEST(AffineSampler, ChosenPixelsInAnyOrder)
{
    cv::RNG rng(7);
    const cv::Mat picture = randomImage(cv::Size(64, 48), CV_8UC3, rng);
    const cv::Matx23d m(1.01, 0.01, -3.3, -0.01, 1.01, 2.6);
    cv::Mat whole;
    cv::warpAffine(picture, whole, m, cv::Size(40, 30), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    std::vector<cv::Point> at = {{39, 29}, {0, 0}, {17, 3}, {17, 3}, {5, 28}};
    AffineSampler sampler(m);
    std::vector<cv::Vec3b> values;
    sampler.linear(picture, at, values);
    ASSERT_EQ(values.size(), at.size());
    for (size_t i = 0; i < at.size(); ++i)
        EXPECT_EQ(values[i], whole.at<cv::Vec3b>(at[i])) << at[i];
    sampler.linear(picture, {}, values);
    EXPECT_TRUE(values.empty());
}
