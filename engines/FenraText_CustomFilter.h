#pragma once

// Text overlay filter: writes the text of its "argument" into the rectangle
// "av.x", "av.y", "av.w", "av.h" (fractions of the frame, animatable) of every
// frame by driving MLT's own "text" filter, which it creates on the first
// frame. Firing "closeObj" on the filter deletes the object; whoever fires it
// holds a reference to the MLT filter meanwhile.

#include <mlt++/Mlt.h>
#include <mutex>

class FenraText_CustomFilter : public Mlt::Filter
{
public:
    FenraText_CustomFilter(mlt_profile profile, const char* id, const char* arg);
    ~FenraText_CustomFilter() override;

    static mlt_frame filter_process(mlt_filter filter, mlt_frame frame);
    static int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                                int writable);
    // Creates the child "text" filter once, also when frames race to it.
    void initFilter();
    static void closeObj(mlt_properties owner, FenraText_CustomFilter* self, mlt_event_data data);

    int filter_version = 1;

private:
    Mlt::Filter* m_child = nullptr;
    mlt_profile m_profile = nullptr;
    mlt_event m_closeListener = nullptr;
    std::once_flag m_childCreated;
};

// MLT factory form; the returned filter carries a reference for the caller.
mlt_filter filter_FenraText_CustomFilter_init(mlt_profile profile, mlt_service_type type, const char* id, char* arg);
