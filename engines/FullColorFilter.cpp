/*
 * Paints each frame's image in a single colour that may change over the filter's length.
 * Processing a frame only pushes the filter and an image callback on it; the painting waits until
 * the image is asked for, when the callback pops the filter and reads the colour for that
 * position.
 */
#include "engines/FullColorFilter.h"

#include "engines/FenraMlt.h"

#include <QColor>
#include <QImage>

namespace {

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable)
{
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const mlt_position position = mlt_filter_get_position(filter, frame);
    const mlt_position length = mlt_filter_get_length2(filter, frame);

    *format = mlt_image_rgba;
    mlt_properties_set_int(MLT_FRAME_PROPERTIES(frame), "resize_alpha", 255);
    // The picture is overwritten anyway, but this call supplies the buffer to paint in and settles
    // the width and height used below.
    const int error = mlt_frame_get_image(frame, image, format, width, height, writable);
    if (error || *format != mlt_image_rgba || !*image)
        return error;

    QImage picture;
    convert_mlt_to_qimage_rgba(*image, &picture, *width, *height);
    const mlt_color c = mlt_properties_anim_get_color(MLT_FILTER_PROPERTIES(filter), "color", position, length);
    picture.fill(QColor(c.r, c.g, c.b, c.a));
    convert_qimage_to_mlt_rgba(&picture, *image, *width, *height);
    return 0;
}

mlt_frame filter_process(mlt_filter filter, mlt_frame frame)
{
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

} // namespace

mlt_filter filter_fullcolor_init(mlt_profile, mlt_service_type, const char*, char*)
{
    mlt_filter filter = mlt_filter_new();
    if (filter) {
        filter->process = filter_process;
        mlt_properties_set(MLT_FILTER_PROPERTIES(filter), "color", "#000000");
    }
    return filter;
}
