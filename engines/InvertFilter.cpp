/*
 * Sets up an MLT filter in code and passes frames through it with their pixels untouched.
 * Processing pushes the filter and an image callback on the frame, and the callback fetches the
 * image from below as RGBA.
 */
#include "engines/InvertFilter.h"

InvertFilter::InvertFilter(Mlt::Profile& profile)
    : Mlt::Filter(mlt_filter_new())
{
    mlt_filter filter = get_filter();
    if (!filter)
        return;
    // The wrapper took its own reference: drop the one that came with the filter.
    mlt_properties_dec_ref(MLT_FILTER_PROPERTIES(filter));
    mlt_service_set_profile(MLT_FILTER_SERVICE(filter), profile.get_profile());
    filter->process = filter_process;
    set("tessam", 3);
    set("mlt_service", "tessam:filter");
}

InvertFilter::~InvertFilter() = default;

mlt_frame InvertFilter::filter_process(mlt_filter filter, mlt_frame frame)
{
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

int InvertFilter::filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width,
                                   int* height, int writable)
{
    // The filter is not needed here, but left on the stack it would be popped by the next callback
    // down.
    mlt_frame_pop_service(frame);
    *format = mlt_image_rgba;
    mlt_properties_set_int(MLT_FRAME_PROPERTIES(frame), "resize_alpha", 255);
    return mlt_frame_get_image(frame, image, format, width, height, writable);
}
