#include "engines/PatchHandOver.h"

#include <gtest/gtest.h>

namespace {

cv::Mat patchOf(int width, int height, uchar value)
{
    return cv::Mat(height, width, CV_8UC4, cv::Scalar::all(value));
}

} // namespace

// Patches are kept only while a scope is open, taken once, replaced or
// dropped by the next put of their path, and let go when the last scope closes.
TEST(PatchHandOver, KeepsPatchesOnlyForAnOpenScopeAndHandsEachOverOnce)
{
    const QString a = QStringLiteral("/p/000001.png");
    const QString b = QStringLiteral("/p/000002.png");
    PatchHandOver::put(a, patchOf(4, 2, 1));
    EXPECT_FALSE(PatchHandOver::isOpen());
    EXPECT_TRUE(PatchHandOver::take(a).empty());
    {
        const PatchHandOver::Scope outer;
        {
            const PatchHandOver::Scope inner;
            PatchHandOver::put(a, patchOf(4, 2, 1));
            PatchHandOver::put(a, patchOf(4, 2, 2)); // written again: the newer pixels
            PatchHandOver::put(b, patchOf(4, 2, 3));
            PatchHandOver::put(b, cv::Mat());        // its file failed: nothing kept
            PatchHandOver::put(b, cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(5))); // not RGBA
        }
        EXPECT_EQ(PatchHandOver::keptBytes(), 4u * 2 * 4);
        const cv::Mat got = PatchHandOver::take(a);
        ASSERT_EQ(got.size(), cv::Size(4, 2));
        EXPECT_EQ(got.at<cv::Vec4b>(1, 3), cv::Vec4b(2, 2, 2, 2));
        EXPECT_TRUE(PatchHandOver::take(a).empty());
        EXPECT_TRUE(PatchHandOver::take(b).empty());
        PatchHandOver::put(b, patchOf(4, 2, 3));
    }
    EXPECT_EQ(PatchHandOver::keptBytes(), 0u);
    EXPECT_TRUE(PatchHandOver::take(b).empty());
}

// What does not fit under the bound is not kept: the export reads its file.
TEST(PatchHandOver, KeepsNoMoreThanItsBound)
{
    const PatchHandOver::Scope scope;
    const int side = 1024; // 4 MiB a patch
    const size_t each = size_t(side) * side * 4;
    const int fitting = int(PatchHandOver::kCapacityBytes / each);
    for (int i = 0; i <= fitting; ++i)
        PatchHandOver::put(QString::number(i), patchOf(side, side, 0));
    EXPECT_EQ(PatchHandOver::keptBytes(), size_t(fitting) * each);
    EXPECT_TRUE(PatchHandOver::take(QString::number(fitting)).empty());
    EXPECT_FALSE(PatchHandOver::take(QString::number(0)).empty());
    PatchHandOver::put(QString::number(fitting), patchOf(side, side, 0));
    EXPECT_FALSE(PatchHandOver::take(QString::number(fitting)).empty());
}
