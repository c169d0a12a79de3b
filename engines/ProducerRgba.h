#pragma once

// The RGBA picture that MLT's avformat producer makes of a frame, made here
// from the frame's yuv420p picture, so that a reader can take a clip's frames
// in order on one thread (the decoding) and convert them on others. Only for
// the clips whose conversion is known to give the producer's own bytes: 8-bit
// 4:2:0 of an even size at limited range, progressive, unrotated, BT.601 or
// BT.709 on a profile of the same matrix, with nothing but audio filters and
// the image converter on the clip. The producer learns a file's colours from
// its first picture: until then its clip is refused.

#include <cstdint>
#include <framework/mlt_types.h>
#include <opencv2/core.hpp>

namespace Mlt {
class Frame;
class Producer;
} // namespace Mlt
struct SwsContext;

class ProducerRgba
{
public:
    // How a picture is rounded: as MLT's avformat producer converts it (byte
    // for byte), or as FFmpeg's own conversion does (its default flags).
    enum class Rounding { Producer, FFmpeg };

    explicit ProducerRgba(Rounding rounding = Rounding::Producer) : m_rounding(rounding) {}
    ~ProducerRgba();
    ProducerRgba(const ProducerRgba&) = delete;
    ProducerRgba& operator=(const ProducerRgba&) = delete;

    // The colour matrix (601 or 709) of `clip` (an avformat producer or a cut
    // of one) when its frames, fetched as yuv420p, convert here as the
    // producer would convert them; 0 when they do not.
    static int matrixOf(Mlt::Producer& clip, int profileColorspace);
    // Whether `frame`, fetched as yuv420p from such a clip at width x height,
    // still is the clip's own picture in `matrix` (not one a cache or a
    // colour conversion gave back).
    static bool isOwnPicture(Mlt::Frame& frame, int matrix, int width, int height);

    // MLT's yuv420p buffer of width x height (even) as RGBA into `rgba`.
    void convert(const uint8_t* yuv, int width, int height, int matrix, cv::Mat& rgba);
    // An MLT picture in yuv420p or yuv422 (packed Y0 U Y1 V) of width x
    // height, read in `matrix` (709, 240, 2020; any other value 601) at
    // limited or full range, as RGBA into rows `stride` bytes apart, rounded
    // as asked; false, and nothing written, for another format or an odd size.
    bool convert(const uint8_t* image, mlt_image_format format, int width, int height, int matrix, bool fullRange,
                 uint8_t* rgba, int stride);

private:
    Rounding m_rounding;
    SwsContext* m_context = nullptr;
};
