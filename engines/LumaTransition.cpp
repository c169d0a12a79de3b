/*
 * Blends two frames byte by byte, weighted by how far the transition has progressed. Processing
 * only stacks the transition, the second frame and a callback on the first frame; the blend runs
 * when that frame's image is asked for, and its result becomes the first frame's image.
 */
#include "engines/LumaTransition.h"

#include <cstring>

namespace {

int transition_get_image(mlt_frame a_frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                         int writable)
{
    // Popped in the reverse of the order transition_process pushes them: frame b went on last, so
    // it comes off first.
    mlt_frame b_frame = mlt_frame_pop_frame(a_frame);
    auto transition = static_cast<mlt_transition>(mlt_frame_pop_service(a_frame));
    *format = mlt_image_rgba;
    mlt_properties_set_int(MLT_FRAME_PROPERTIES(a_frame), "resize_alpha", 255);
    if (b_frame)
        mlt_properties_set_int(MLT_FRAME_PROPERTIES(b_frame), "resize_alpha", 255);

    // Frames through one transition are mixed one after the other.
    mlt_service service = MLT_TRANSITION_SERVICE(transition);
    // Each return from here on has to unlock first.
    mlt_service_lock(service);
    if (!b_frame) {
        mlt_service_unlock(service);
        return 1;
    }
    const float progress = static_cast<float>(mlt_transition_get_progress(transition, a_frame));

    uint8_t* a_image = nullptr;
    uint8_t* b_image = nullptr;
    int error = mlt_frame_get_image(a_frame, &a_image, format, width, height, writable);
    if (!error) {
        mlt_image_format b_format = mlt_image_rgba;
        // Frame b is asked for at the width and height frame a came back with, so that one byte
        // index fits both images.
        error = mlt_frame_get_image(b_frame, &b_image, &b_format, width, height, writable);
        if (!error && b_format != mlt_image_rgba)
            error = 1;
    }
    if (error || !a_image || !b_image) {
        mlt_service_unlock(service);
        return error ? error : 1;
    }

    const int size = *width * *height * 4;
    auto* out = static_cast<uint8_t*>(mlt_pool_alloc(size));
    // At progress 0.25, a byte of 200 in a and 100 in b gives 25 + 150 = 175.
    for (int i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(b_image[i] * progress + a_image[i] * (1 - progress));
    // The frame now owns the buffer and gives it back to the pool through mlt_pool_release, so it
    // must not be freed here.
    mlt_frame_set_image(a_frame, out, size, mlt_pool_release);
    *image = out;

    mlt_service_unlock(service);
    return 0;
}

mlt_frame transition_process(mlt_transition transition, mlt_frame a_frame, mlt_frame b_frame)
{
    mlt_frame_push_service(a_frame, transition);
    mlt_frame_push_frame(a_frame, b_frame);
    mlt_frame_push_get_image(a_frame, transition_get_image);
    return a_frame;
}

} // namespace

mlt_transition transition_luma_init(mlt_profile, mlt_service_type, const char*, char* arg)
{
    mlt_transition transition = mlt_transition_new();
    if (transition) {
        transition->process = transition_process;
        mlt_properties properties = MLT_TRANSITION_PROPERTIES(transition);
        mlt_properties_set(properties, "factory", mlt_environment("MLT_PRODUCER"));
        mlt_properties_set(properties, "resource", arg);
        mlt_properties_set_int(properties, "_transition_type", 1);
    }
    return transition;
}
