#pragma once

// Tensor layout of the video inpainting model: every frame of a batch is
// scaled to kSttnWidth x kSttnHeight; the frame goes in as three planes
// (blue, green, red) of v / 127.5 - 1, the mask as one plane of 0 or 1, and
// the result comes back as interleaved blue, green, red floats of 0 to 255.

#include <cstddef>
#include <opencv2/core.hpp>
#include <vector>

constexpr int kSttnWidth = 864;
constexpr int kSttnHeight = 480;
constexpr std::size_t kSttnPlaneFloats = std::size_t(kSttnWidth) * kSttnHeight;
constexpr std::size_t kSttnFrameFloats = 3 * kSttnPlaneFloats;
constexpr std::size_t kSttnMaskFloats = kSttnPlaneFloats;
constexpr std::size_t kSttnOutputFloats = 3 * kSttnPlaneFloats;

// 8-bit BGR image of the model's size to the planar frame tensor.
void sttnFrameTensorFromBgr(const cv::Mat& bgr, std::vector<float>& out);
// The planar frame tensor back to an 8-bit BGR image (rounded, saturated).
cv::Mat sttnBgrFromFrameTensor(const std::vector<float>& tensor);

// 8-bit mask to the mask tensor: 1 where the byte is above 128, else 0,
// row by row; out takes the mask's rows x columns.
void sttnMaskTensorFromMask(const cv::Mat& mask, std::vector<float>& out);
// The mask tensor back to an 8-bit mask of the model's size, 255 where above 0.5.
cv::Mat sttnMaskFromMaskTensor(const std::vector<float>& tensor);

// 8-bit BGR image of the model's size to the interleaved output tensor.
void sttnOutputTensorFromBgr(const cv::Mat& bgr, std::vector<float>& out);
// The interleaved output tensor to an 8-bit BGR image (rounded, saturated).
cv::Mat sttnBgrFromOutputTensor(const std::vector<float>& tensor);
