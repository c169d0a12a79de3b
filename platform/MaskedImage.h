#pragma once

// An 8-bit three-channel image with its hole mask and an optional global mask,
// as PatchMatch inpainting sees it. Copies share pixel storage; clone() copies.

#include <opencv2/core.hpp>

class MaskedImage
{
public:
    static const int kDownsampleKernelSize;
    static const int kDownsampleKernel[6];

    MaskedImage() = default;
    MaskedImage(cv::Mat image, cv::Mat mask);
    MaskedImage(cv::Mat image, cv::Mat mask, cv::Mat global_mask);
    MaskedImage(int width, int height);

    cv::Size size() const { return m_image.size(); }
    int width() const { return m_image.cols; }
    int height() const { return m_image.rows; }
    const cv::Mat& image() const { return m_image; }
    const cv::Mat& mask() const { return m_mask; }
    const cv::Mat& global_mask() const { return m_global_mask; }
    bool has_global_mask() const { return m_global_mask.data != nullptr; }

    bool is_masked(int y, int x) const { return m_mask.ptr<unsigned char>(y)[x] != 0; }
    bool is_globally_masked(int y, int x) const
    {
        // data, not the out-of-line empty(): this runs for every pixel of every patch.
        return m_global_mask.data && m_global_mask.ptr<unsigned char>(y)[x] != 0;
    }
    const unsigned char* get_image(int y, int x) const { return m_image.ptr<unsigned char>(y) + 3 * x; }
    unsigned char* get_mutable_image(int y, int x) { return m_image.ptr<unsigned char>(y) + 3 * x; }
    void set_image(int y, int x, int c, unsigned char value) { get_mutable_image(y, x)[c] = value; }
    void set_mask(int y, int x, unsigned char value) { m_mask.ptr<unsigned char>(y)[x] = value; }
    void set_global_mask(int y, int x, unsigned char value) { m_global_mask.ptr<unsigned char>(y)[x] = value; }

    MaskedImage clone() const;
    void clear_mask() { m_mask.setTo(cv::Scalar(0)); }
    void set_global_mask_mat(const cv::Mat& global_mask) { m_global_mask = global_mask; }
    void init_global_mask_mat() { m_global_mask = cv::Mat::zeros(m_image.size(), CV_8UC1); }

    MaskedImage downsample() const;
    MaskedImage upsample(int new_w, int new_h) const;
    MaskedImage upsample(int new_w, int new_h, const cv::Mat& new_global_mask) const;

    // Gradient planes, cached on first use; the const form fills the cache of a const copy.
    void compute_image_gradients();
    void compute_image_gradients() const;
    const cv::Mat& grady() const { return m_image_grady; }
    const cv::Mat& gradx() const { return m_image_gradx; }

private:
    cv::Mat m_image;
    cv::Mat m_mask;
    cv::Mat m_global_mask;
    mutable cv::Mat m_image_grady;
    mutable cv::Mat m_image_gradx;
    mutable bool m_image_grad_computed = false;
};
