#include "engines/YuvMedianBlur.h"

#include "engines/ExactMedianBlur.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace {

// `ksize` / `divisor`, made odd.
int scaledAperture(int ksize, int divisor)
{
    return std::max(1, (ksize / divisor) | 1);
}

cv::Mat planeOf(const Yuv420Image& image, int index)
{
    const int shift = index == 0 ? 0 : 1;
    return cv::Mat(image.height >> shift, image.width >> shift, CV_8UC1, image.planes[index], image.strides[index]);
}

} // namespace

int yuvMedianScale(int ksize)
{
    // Measured against the exact median of the colour pixels on textured
    // pictures with subtitles: a window of 81 still spans 11 samples shrunk by
    // 8 (mean difference under 1 level), one of 61 needs the finer grid.
    if (ksize >= 81)
        return 8;
    if (ksize >= 61)
        return 4;
    if (ksize >= 31)
        return 2;
    return 1;
}

void yuvMedianBlur(Yuv420Image& image, const cv::Rect& rect, int ksize)
{
    const cv::Rect luma = rect & image.bounds();
    if (luma.empty() || ksize <= 1)
        return;
    const cv::Rect chroma = Yuv420Region::innerChroma(luma);
    const int scale = yuvMedianScale(ksize);

    // Luma shrunk by `scale`, chroma (half size already) by `scale` / 2: both
    // on one grid, with one aperture.
    struct Work
    {
        cv::Mat target; // the frame's samples
        int shrink;
        int divisor;    // of the aperture: samples of the full-size luma per working sample
    };
    std::vector<Work> work{{planeOf(image, 0)(luma), scale, scale}};
    if (!chroma.empty()) {
        const int shrink = std::max(1, scale / 2);
        work.push_back({planeOf(image, 1)(chroma), shrink, 2 * shrink});
        work.push_back({planeOf(image, 2)(chroma), shrink, 2 * shrink});
    }
    std::vector<MedianPlane> planes;
    for (const Work& w : work) {
        cv::Mat plane;
        if (w.shrink > 1)
            cv::resize(w.target, plane,
                       cv::Size((w.target.cols + w.shrink - 1) / w.shrink, (w.target.rows + w.shrink - 1) / w.shrink),
                       0, 0, cv::INTER_AREA);
        else
            plane = w.target.clone();
        planes.push_back({plane, scaledAperture(ksize, w.divisor)});
    }
    exactMedianBlur(planes);
    for (size_t i = 0; i < work.size(); ++i) {
        if (work[i].shrink > 1)
            cv::resize(planes[i].plane, work[i].target, work[i].target.size(), 0, 0, cv::INTER_LINEAR);
        else
            planes[i].plane.copyTo(work[i].target);
    }
}
