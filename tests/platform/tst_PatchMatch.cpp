#include "platform/Inpainting.h"
#include "platform/MaskedImage.h"
#include "platform/PatchDistanceMetric.h"
#include "platform/PatchMatchApi.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <thread>

namespace {

// A smooth picture with stripes, so that matches are neither trivial nor unique.
cv::Mat picture(int width, int height)
{
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(2 * x), static_cast<uchar>(3 * y),
                                                 static_cast<uchar>(((x / 6) % 2) * 120 + y));
    return image;
}

cv::Mat holeMask(cv::Size size, cv::Rect hole)
{
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    mask(hole).setTo(255);
    return mask;
}

cv::Mat inpaint(const cv::Mat& image, const cv::Mat& mask, unsigned seed)
{
    const PatchSSDDistanceMetric metric(1);
    Inpainting job(image, mask, &metric);
    return job.run(false, false, seed);
}

// The diagnostic lines of one run: the levels and the EM iterations of each.
std::vector<int> iterationsPerLevel(const cv::Mat& image, const cv::Mat& mask)
{
    const PatchSSDDistanceMetric metric(1);
    Inpainting job(image, mask, &metric);
    testing::internal::CaptureStderr();
    job.run(true, false, 7);
    const std::string log = testing::internal::GetCapturedStderr();
    std::vector<int> counts;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Inpainting level: ", 0) == 0)
            counts.push_back(0);
        else if (line.rfind("EM Iteration: ", 0) == 0 && !counts.empty())
            ++counts.back();
    }
    return counts;
}

} // namespace

TEST(PatchMatch, AllZeroMaskGivesTheInput)
{
    for (cv::Size size : {cv::Size(40, 30), cv::Size(10, 10), cv::Size(3, 2)}) {
        cv::Mat image(size, CV_8UC3);
        cv::randu(image, 0, 256);
        const cv::Mat result = inpaint(image, cv::Mat::zeros(size, CV_8UC1), 1212);
        ASSERT_EQ(result.size(), size);
        EXPECT_EQ(cv::norm(result, image, cv::NORM_INF), 0) << size;
    }
}

TEST(PatchMatch, FillsAHoleFromItsSurroundings)
{
    const cv::Mat image = picture(64, 48);
    const cv::Rect hole(24, 18, 10, 8);
    cv::Mat damaged = image.clone();
    damaged(hole).setTo(cv::Scalar(255, 255, 255));
    const cv::Mat mask = holeMask(image.size(), hole);
    const cv::Mat result = inpaint(damaged, mask, 1212);

    cv::Mat diff;
    cv::absdiff(result(hole), image(hole), diff);
    const cv::Scalar error = cv::mean(diff);
    cv::absdiff(damaged(hole), image(hole), diff);
    const cv::Scalar before = cv::mean(diff);
    EXPECT_LT(error[0] + error[1] + error[2], (before[0] + before[1] + before[2]) * 0.2);
    // Far from the hole the picture is reproduced exactly.
    cv::Mat away = cv::Mat::ones(image.size(), CV_8UC1);
    away(cv::Rect(hole.x - 3, hole.y - 3, hole.width + 6, hole.height + 6)).setTo(0);
    cv::absdiff(result, image, diff);
    cv::Mat channelMax;
    cv::cvtColor(diff, channelMax, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(cv::countNonZero(channelMax & away), 0);
    // The caller's matrices are left alone.
    EXPECT_EQ(cv::countNonZero(mask), hole.area());
}

TEST(PatchMatch, SameSeedSameResultOnAnyThread)
{
    const cv::Mat image = picture(80, 60);
    const cv::Mat mask = holeMask(image.size(), cv::Rect(30, 20, 16, 12));
    const cv::Mat first = inpaint(image, mask, 1212);
    EXPECT_EQ(cv::norm(first, inpaint(image, mask, 1212), cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(first, inpaint(image, mask, 99), cv::NORM_INF), 0) << "the seed drives the search";

    // Two runs at once each follow their own seed's sequence.
    cv::Mat a, b;
    std::thread one([&] { a = inpaint(image, mask, 1212); });
    std::thread two([&] { b = inpaint(image, mask, 1212); });
    one.join();
    two.join();
    EXPECT_EQ(cv::norm(a, first, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(b, first, cv::NORM_INF), 0);
}

// Without a global mask the vote takes a quicker path; a global mask that
// masks nothing must give the very same fill, at the image's edges too.
TEST(PatchMatch, AGlobalMaskOfNothingChangesNothing)
{
    const cv::Mat image = picture(96, 64);
    cv::Mat mask = holeMask(image.size(), cv::Rect(30, 20, 20, 14));
    mask(cv::Rect(70, 52, 3, 12)).setTo(255);
    mask(cv::Rect(0, 4, 5, 6)).setTo(255);
    const cv::Mat nothing = cv::Mat::zeros(image.size(), CV_8UC1);
    for (int patch = 1; patch <= 3; ++patch) {
        const PatchSSDDistanceMetric metric(patch);
        const cv::Mat quick = Inpainting(image, mask, &metric).run(false, false, 5);
        const cv::Mat full = Inpainting(image, mask, nothing, &metric).run(false, false, 5);
        EXPECT_EQ(cv::norm(quick, full, cv::NORM_INF), 0) << "patch size " << patch;
    }
}

TEST(PatchMatch, PyramidLevelsAndIterations)
{
    // 10 x 10 with patch size 1: 10, 5, 2, 1; levels 3..0 run 7, 5, 3, 1 iterations.
    const cv::Mat image = picture(10, 10);
    EXPECT_EQ(iterationsPerLevel(image, holeMask(image.size(), cv::Rect(4, 4, 2, 2))),
              (std::vector<int>{7, 5, 3, 1}));
    // 40 x 24: 40x24, 20x12, 10x6, 5x3, 2x1.
    const cv::Mat wide = picture(40, 24);
    EXPECT_EQ(iterationsPerLevel(wide, holeMask(wide.size(), cv::Rect(10, 10, 4, 4))),
              (std::vector<int>{9, 7, 5, 3, 1}));
    // A side no larger than the patch size: one level, one iteration.
    const cv::Mat thin = picture(7, 1);
    EXPECT_EQ(iterationsPerLevel(thin, holeMask(thin.size(), cv::Rect(3, 0, 1, 1))), (std::vector<int>{1}));
}

TEST(PatchMatch, MaskedImageResampling)
{
    struct Case {
        cv::Size from;
        cv::Size to;
    };
    for (const Case& c : {Case{{5, 3}, {2, 1}}, Case{{6, 6}, {3, 3}}, Case{{10, 10}, {5, 5}}, Case{{1920, 1080}, {960, 540}}}) {
        const MaskedImage image(c.from.width, c.from.height);
        EXPECT_EQ(image.downsample().size(), c.to) << c.from;
    }

    // Downsampling: a window lying wholly in the hole stays black and masked.
    cv::Mat colours(6, 6, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Mat mask = cv::Mat::zeros(6, 6, CV_8UC1);
    const MaskedImage plain(colours, mask);
    const MaskedImage small = plain.downsample();
    EXPECT_EQ(small.image().at<cv::Vec3b>(1, 1), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(cv::countNonZero(small.mask()), 0);
    const MaskedImage holed(colours, cv::Mat(6, 6, CV_8UC1, cv::Scalar(1)));
    EXPECT_EQ(cv::countNonZero(holed.downsample().mask()), 9);
    EXPECT_EQ(holed.downsample().image().at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));

    // Upsampling is nearest neighbour: 2 x 1 to 5 x 3 maps column 4 to 1 and row 2 to 0.
    cv::Mat two(1, 2, CV_8UC3);
    two.at<cv::Vec3b>(0, 0) = cv::Vec3b(1, 1, 1);
    two.at<cv::Vec3b>(0, 1) = cv::Vec3b(9, 9, 9);
    cv::Mat twoMask = cv::Mat::zeros(1, 2, CV_8UC1);
    const MaskedImage up = MaskedImage(two, twoMask).upsample(5, 3);
    ASSERT_EQ(up.size(), cv::Size(5, 3));
    EXPECT_EQ(up.image().at<cv::Vec3b>(2, 4), cv::Vec3b(9, 9, 9));
    EXPECT_EQ(up.image().at<cv::Vec3b>(2, 2), cv::Vec3b(1, 1, 1));

    // Gradients of an image with fewer than three rows are all zero.
    MaskedImage flat(cv::Mat(2, 8, CV_8UC3, cv::Scalar(200, 100, 50)), cv::Mat::zeros(2, 8, CV_8UC1));
    flat.compute_image_gradients();
    EXPECT_EQ(cv::countNonZero(flat.gradx().reshape(1)), 0);
    EXPECT_EQ(cv::countNonZero(flat.grady().reshape(1)), 0);
}

TEST(PatchMatch, SsdDistance)
{
    const cv::Mat image = picture(20, 20);
    const MaskedImage source(image, cv::Mat::zeros(image.size(), CV_8UC1));
    const PatchSSDDistanceMetric metric(1);
    EXPECT_EQ(metric(source, 5, 5, source, 5, 5), 0) << "identical patches away from the borders";
    // Centred on row 1, the row-0 pairs cannot be compared: 65535 * 3 / 9.
    EXPECT_EQ(metric(source, 1, 5, source, 1, 5), 21845);
    // A target row outside the image is unusable altogether.
    EXPECT_EQ(metric(source, 5, 5, source, -1, 5), PatchDistanceMetric::kDistanceScale);
    EXPECT_EQ(metric(source, 5, 5, source, 20, 5), PatchDistanceMetric::kDistanceScale);
    // One masked pixel among the nine costs at least 65535 / 9.
    cv::Mat mask = cv::Mat::zeros(image.size(), CV_8UC1);
    mask.at<uchar>(5, 6) = 1;
    const MaskedImage holed(image, mask);
    EXPECT_GE(metric(holed, 5, 5, source, 5, 5), 7281);
}

TEST(PatchMatch, FlatEntryPoints)
{
    cv::Mat image = picture(24, 16);
    cv::Mat mask = cv::Mat::zeros(image.size(), CV_8UC1);
    const PM_mat_t source{image.data, image.cols, image.rows, 3, 0};
    const PM_mat_t zero{mask.data, mask.cols, mask.rows, 1, 0};
    PM_set_random_seed(1212);
    PM_mat_t result = PM_inpaint(source, zero, 1);
    ASSERT_NE(result.data_ptr, nullptr);
    EXPECT_EQ(result.width, 24);
    EXPECT_EQ(result.height, 16);
    EXPECT_EQ(result.nr_channels, 3);
    EXPECT_EQ(result.dtype, 0);
    EXPECT_EQ(cv::norm(cv::Mat(16, 24, CV_8UC3, result.data_ptr), image, cv::NORM_INF), 0);
    PM_free_pymat(result);

    mask(cv::Rect(8, 6, 5, 4)).setTo(1);
    const PM_mat_t hole{mask.data, mask.cols, mask.rows, 1, 0};
    PM_mat_t first = PM_inpaint(source, hole, 1);
    PM_mat_t second = PM_inpaint2(source, hole, zero, 1);
    EXPECT_EQ(cv::norm(cv::Mat(16, 24, CV_8UC3, first.data_ptr), inpaint(image, mask, 1212), cv::NORM_INF), 0);
    EXPECT_EQ(second.width, 24);
    PM_free_pymat(first);
    PM_free_pymat(second);
}
