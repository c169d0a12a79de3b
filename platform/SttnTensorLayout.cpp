/*
 * Converts single images between OpenCV's 8-bit matrices and the model's flat float vectors. Each
 * direction wraps a vector's memory in matrix headers, so OpenCV reads or writes the floats in
 * place. Vectors being filled are therefore resized before any header points at them.
 */
#include "platform/SttnTensorLayout.h"

#include <opencv2/imgproc.hpp>

void sttnFrameTensorFromBgr(const cv::Mat& bgr, std::vector<float>& out)
{
    CV_Assert(bgr.type() == CV_8UC3 && bgr.cols == kSttnWidth && bgr.rows == kSttnHeight);
    out.resize(kSttnFrameFloats);
    cv::Mat planes[3];
    for (int c = 0; c < 3; ++c)
        planes[c] = cv::Mat(kSttnHeight, kSttnWidth, CV_32F, out.data() + c * kSttnPlaneFloats);
    cv::Mat scaled;
    // Maps 0 to -1 and 255 to 1.
    bgr.convertTo(scaled, CV_32FC3, 1.0 / 127.5, -1.0);
    // The split lands in out only because each plane already has the size and type it produces;
    // otherwise OpenCV would allocate new planes and leave out unfilled.
    cv::split(scaled, planes);
}

cv::Mat sttnBgrFromFrameTensor(const std::vector<float>& tensor)
{
    CV_Assert(tensor.size() == kSttnFrameFloats);
    std::vector<cv::Mat> planes(3);
    for (int c = 0; c < 3; ++c)
        planes[c] = cv::Mat(kSttnHeight, kSttnWidth, CV_32F,
                            const_cast<float*>(tensor.data()) + c * kSttnPlaneFloats);
    cv::Mat merged, bgr;
    cv::merge(planes, merged);
    merged.convertTo(bgr, CV_8UC3, 127.5, 127.5);
    return bgr;
}

void sttnMaskTensorFromMask(const cv::Mat& mask, std::vector<float>& out)
{
    // Size is not checked here, but sttnMaskFromMaskTensor accepts only kSttnMaskFloats values.
    CV_Assert(mask.type() == CV_8UC1);
    out.resize(std::size_t(mask.rows) * mask.cols);
    float* dst = out.data();
    for (int r = 0; r < mask.rows; ++r) {
        // Fetched per row, since a mask that is a view into a larger image has gaps between rows.
        const uchar* src = mask.ptr<uchar>(r);
        for (int c = 0; c < mask.cols; ++c)
            *dst++ = src[c] > 128 ? 1.0f : 0.0f;
    }
}

cv::Mat sttnMaskFromMaskTensor(const std::vector<float>& tensor)
{
    CV_Assert(tensor.size() == kSttnMaskFloats);
    const cv::Mat plane(kSttnHeight, kSttnWidth, CV_32F, const_cast<float*>(tensor.data()));
    cv::Mat mask;
    cv::compare(plane, 0.5, mask, cv::CMP_GT);
    return mask;
}

void sttnOutputTensorFromBgr(const cv::Mat& bgr, std::vector<float>& out)
{
    CV_Assert(bgr.type() == CV_8UC3 && bgr.cols == kSttnWidth && bgr.rows == kSttnHeight);
    out.resize(kSttnOutputFloats);
    cv::Mat view(kSttnHeight, kSttnWidth, CV_32FC3, out.data());
    // Keeps view's memory, as size and type already match.
    bgr.convertTo(view, CV_32FC3);
}

cv::Mat sttnBgrFromOutputTensor(const std::vector<float>& tensor)
{
    CV_Assert(tensor.size() == kSttnOutputFloats);
    const cv::Mat view(kSttnHeight, kSttnWidth, CV_32FC3, const_cast<float*>(tensor.data()));
    cv::Mat bgr;
    view.convertTo(bgr, CV_8UC3);
    return bgr;
}
