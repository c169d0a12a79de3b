#include "engines/ProducerRgba.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <mlt++/Mlt.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

// What MLT's avformat producer uses to turn 4:2:0 into RGBA at the same
// size: the nearest chroma sample, full chroma interpolation, accurate rounding.
constexpr int kProducerFlags = SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;

bool equals(const char* value, const char* expected)
{
    return value && std::strcmp(value, expected) == 0;
}

// Whether every filter on the service leaves pictures alone (audio filters,
// such as the resampler a task puts on its clips, and the image converter,
// which acts only on a picture asked for in another format).
bool picturesUntouched(Mlt::Service& service)
{
    for (int i = 0; i < service.filter_count(); ++i) {
        std::unique_ptr<Mlt::Filter> filter(service.filter(i));
        const char* id = filter ? filter->get("mlt_service") : nullptr;
        if (!equals(id, "swresample") && !equals(id, "resample") && !equals(id, "audiochannels")
            && !equals(id, "audioconvert") && !equals(id, "avcolor_space") && !equals(id, "imageconvert"))
            return false;
    }
    return true;
}

} // namespace

ProducerRgba::~ProducerRgba()
{
    sws_freeContext(m_context);
}

int ProducerRgba::matrixOf(Mlt::Producer& clip, int profileColorspace)
{
    if (!clip.is_valid() || !picturesUntouched(clip))
        return 0;
    Mlt::Producer* const parent = &clip.parent();
    if (!parent->is_valid() || parent->type() != mlt_service_producer_type || !picturesUntouched(*parent))
        return 0;
    const char* service = parent->get("mlt_service");
    if (!service || std::strncmp(service, "avformat", 8) != 0)
        return 0;
    // Settings that make the producer treat its pictures otherwise, or keep
    // more of them: a frame read again through the timeline soon after must
    // not come back from the cache in yuv420p, to be converted another way.
    // (A forced matrix is the producer's own: meta.media.colorspace tells it.)
    for (const char* name : {"force_full_range", "set.force_full_luma", "force_progressive",
                             "filtergraph", "cache"})
        if (parent->get(name))
            return 0;
    if (std::getenv("MLT_AVFORMAT_CACHE"))
        return 0;
    const int index = parent->get_int("video_index");
    char key[64];
    std::snprintf(key, sizeof key, "meta.media.%d.codec.pix_fmt", index);
    const char* pixelFormat = parent->get(key);
    std::snprintf(key, sizeof key, "meta.media.%d.codec.rotate", index);
    const int matrix = parent->get_int("meta.media.colorspace");
    if (!equals(pixelFormat, "yuv420p") || parent->get_int(key) != 0
        || !equals(parent->get("meta.media.color_range"), "mpeg") || parent->get_int("meta.media.progressive") != 1
        || (matrix != 601 && matrix != 709) || matrix != profileColorspace)
        return 0;
    const int width = parent->get_int("meta.media.width");
    const int height = parent->get_int("meta.media.height");
    if (width <= 0 || height <= 0 || width % 2 || height % 2)
        return 0;
    return matrix;
}

bool ProducerRgba::isOwnPicture(Mlt::Frame& frame, int matrix, int width, int height)
{
    return width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0 && frame.get_int("colorspace") == matrix
        && frame.get_int("full_range") == 0 && frame.get_int("progressive") == 1;
}

void ProducerRgba::convert(const uint8_t* yuv, int width, int height, int matrix, cv::Mat& rgba)
{
    rgba.create(height, width, CV_8UC4);
    if (!convert(yuv, mlt_image_yuv420p, width, height, matrix, false, rgba.data, int(rgba.step[0])))
        throw std::runtime_error("no conversion to RGBA");
}

bool ProducerRgba::convert(const uint8_t* image, mlt_image_format format, int width, int height, int matrix,
                           bool fullRange, uint8_t* rgba, int stride)
{
    const bool planar = format == mlt_image_yuv420p;
    if ((!planar && format != mlt_image_yuv422) || width <= 0 || height <= 0 || width % 2 || (planar && height % 2))
        return false;
    m_context = sws_getCachedContext(m_context, width, height, planar ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUYV422,
                                     width, height, AV_PIX_FMT_RGBA,
                                     m_rounding == Rounding::Producer ? kProducerFlags : SWS_BICUBIC, nullptr,
                                     nullptr, nullptr);
    if (!m_context)
        return false;
    // The picture's matrix and range in, BT.601 at full range out (swscale's own RGB).
    const int coefficients = matrix == 709 ? SWS_CS_ITU709
        : matrix == 240                   ? SWS_CS_SMPTE240M
        : matrix == 2020                  ? SWS_CS_BT2020
                                          : SWS_CS_ITU601;
    sws_setColorspaceDetails(m_context, sws_getCoefficients(coefficients), fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_ITU601), 1, 0, 1 << 16, 1 << 16);
    const int chroma = (width / 2) * (height / 2);
    const uint8_t* const planes[4] = {image, image + width * height, image + width * height + chroma, nullptr};
    const uint8_t* const packed[4] = {image, nullptr, nullptr, nullptr};
    const int planeStrides[4] = {width, width / 2, width / 2, 0};
    const int packedStrides[4] = {width * 2, 0, 0, 0};
    uint8_t* const target[4] = {rgba, nullptr, nullptr, nullptr};
    const int targetStrides[4] = {stride, 0, 0, 0};
    sws_scale(m_context, planar ? planes : packed, planar ? planeStrides : packedStrides, 0, height, target,
              targetStrides);
    return true;
}
