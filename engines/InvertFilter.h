#pragma once

// A pass-through test filter: asks for RGBA with an opaque alpha and leaves the
// picture as it is.

#include <mlt++/MltFilter.h>
#include <mlt++/MltProfile.h>

class InvertFilter : public Mlt::Filter
{
public:
    explicit InvertFilter(Mlt::Profile& profile);
    ~InvertFilter() override;

private:
    static mlt_frame filter_process(mlt_filter filter, mlt_frame frame);
    static int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                                int writable);
};
