/*
 * Builds and resizes an image together with its hole mask, and caches its gradient planes. Halving
 * averages known pixels only, so holes shrink from level to level, while enlarging copies the
 * nearest source pixel and its mask state. Both return a new object that starts zeroed and gets
 * its own global mask only if the source has one. Gradients are computed once per object, and a
 * flag stops later calls from repeating the work.
 */
#include "platform/MaskedImage.h"

const int MaskedImage::kDownsampleKernelSize = 6;
const int MaskedImage::kDownsampleKernel[6] = {1, 5, 10, 10, 5, 1};

// The cv::Mat parameters copy headers only, so writes through this object reach the caller's
// pixels.
MaskedImage::MaskedImage(cv::Mat image, cv::Mat mask)
    : m_image(image)
    , m_mask(mask)
{
}

MaskedImage::MaskedImage(cv::Mat image, cv::Mat mask, cv::Mat global_mask)
    : m_image(image)
    , m_mask(mask)
    , m_global_mask(global_mask)
{
}

MaskedImage::MaskedImage(int width, int height)
    : m_image(cv::Mat::zeros(cv::Size(width, height), CV_8UC3))
    , m_mask(cv::Mat::zeros(cv::Size(width, height), CV_8UC1))
{
}

MaskedImage MaskedImage::clone() const
{
    // Plain Mat assignment would share pixels, so each plane is cloned; the flag must travel with
    // the gradient planes it describes.
    MaskedImage copy(m_image.clone(), m_mask.clone(), m_global_mask.clone());
    copy.m_image_grady = m_image_grady.clone();
    copy.m_image_gradx = m_image_gradx.clone();
    copy.m_image_grad_computed = m_image_grad_computed;
    return copy;
}

MaskedImage MaskedImage::downsample() const
{
    const int kernel_half = kDownsampleKernelSize / 2 - 1; // the window runs -2 .. +3
    const int w = width();
    const int h = height();
    MaskedImage result(w / 2, h / 2);
    if (has_global_mask())
        result.init_global_mask_mat();

    // Stopping at h - 1 drops the last row of an odd height: h = 5 visits y = 0 and 2, matching
    // the h / 2 = 2 output rows.
    for (int y = 0; y < h - 1; y += 2) {
        for (int x = 0; x < w - 1; x += 2) {
            int r = 0, g = 0, b = 0, ksum = 0;
            bool all_global = true;
            for (int dy = -kernel_half; dy <= kernel_half + 1; ++dy) {
                const int yy = y + dy;
                if (yy < 0 || yy >= h)
                    continue;
                for (int dx = -kernel_half; dx <= kernel_half + 1; ++dx) {
                    const int xx = x + dx;
                    if (xx < 0 || xx >= w)
                        continue;
                    // One pixel in the window outside the global mask is enough to keep the output
                    // pixel out of it.
                    if (!is_globally_masked(yy, xx))
                        all_global = false;
                    if (is_masked(yy, xx))
                        continue;
                    const int k = kDownsampleKernel[dy + kernel_half] * kDownsampleKernel[dx + kernel_half];
                    const unsigned char* p = get_image(yy, xx);
                    r += p[0] * k;
                    g += p[1] * k;
                    b += p[2] * k;
                    // Summing only the weights used renormalises at borders and holes: at x = 0
                    // with no holes, a row keeps 10 + 10 + 5 + 1 = 26 of 32.
                    ksum += k;
                }
            }
            if (has_global_mask() && all_global)
                result.set_global_mask(y / 2, x / 2, 1);
            if (ksum > 0) {
                unsigned char* q = result.get_mutable_image(y / 2, x / 2);
                q[0] = static_cast<unsigned char>(r / ksum);
                q[1] = static_cast<unsigned char>(g / ksum);
                q[2] = static_cast<unsigned char>(b / ksum);
                result.set_mask(y / 2, x / 2, 0);
            } else {
                // Every pixel in the window was a hole, so the colour stays zero and the hole
                // persists.
                result.set_mask(y / 2, x / 2, 1);
            }
        }
    }
    return result;
}

MaskedImage MaskedImage::upsample(int new_w, int new_h) const
{
    const int w = width();
    const int h = height();
    MaskedImage result(new_w, new_h);
    if (has_global_mask())
        result.init_global_mask_mat();
    for (int y = 0; y < new_h; ++y) {
        // Multiplying before dividing keeps the fraction: h = 4, new_h = 8 maps y = 5 to row 2,
        // and the result stays below h.
        const int ys = y * h / new_h;
        for (int x = 0; x < new_w; ++x) {
            const int xs = x * w / new_w;
            if (is_globally_masked(ys, xs)) {
                result.set_global_mask(y, x, 1);
                // Globally masked pixels also become holes, whatever the source's own mask says.
                result.set_mask(y, x, 1);
            } else if (is_masked(ys, xs)) {
                result.set_mask(y, x, 1);
            } else {
                const unsigned char* p = get_image(ys, xs);
                unsigned char* q = result.get_mutable_image(y, x);
                q[0] = p[0];
                q[1] = p[1];
                q[2] = p[2];
                result.set_mask(y, x, 0);
            }
        }
    }
    return result;
}

MaskedImage MaskedImage::upsample(int new_w, int new_h, const cv::Mat& new_global_mask) const
{
    MaskedImage result = upsample(new_w, new_h);
    // Replaces the enlarged global mask, sharing the caller's pixels; holes already derived from
    // the old one remain. It needs new_w by new_h pixels, since lookups use the same coordinates.
    result.set_global_mask_mat(new_global_mask);
    return result;
}

void MaskedImage::compute_image_gradients()
{
    // The cast selects the const overload; without it this would call itself forever.
    static_cast<const MaskedImage*>(this)->compute_image_gradients();
}

void MaskedImage::compute_image_gradients() const
{
    if (m_image_grad_computed)
        return;
    const int w = width();
    const int h = height();
    m_image_grady = cv::Mat::zeros(m_image.size(), CV_8UC3);
    m_image_gradx = cv::Mat::zeros(m_image.size(), CV_8UC3);
    if (h >= 3 && w >= 3) {
        for (int y = 1; y < h - 1; ++y) {
            const unsigned char* up = m_image.ptr<unsigned char>(y - 1);
            const unsigned char* row = m_image.ptr<unsigned char>(y);
            const unsigned char* down = m_image.ptr<unsigned char>(y + 1);
            unsigned char* gy = m_image_grady.ptr<unsigned char>(y);
            unsigned char* gx = m_image_gradx.ptr<unsigned char>(y);
            // k counts bytes, so k - 3 and k + 3 are the same channel of the neighbouring pixels;
            // border pixels stay 0.
            for (int k = 3; k <= 3 * w - 4; ++k) {
                // Halving first keeps the difference within -127 to 127, so the stored value lies
                // in 1 to 255, with 128 meaning no change.
                gy[k] = static_cast<unsigned char>((down[k] >> 1) - (up[k] >> 1) + 128);
                gx[k] = static_cast<unsigned char>((row[k + 3] >> 1) - (row[k - 3] >> 1) + 128);
            }
        }
    }
    m_image_grad_computed = true;
}
