#pragma once

// The removal filter "Fenra.fullPixType": erases one animated rectangle of each
// frame by the method in "pixtype" (median, colour box, Gaussian, delogo,
// mask-and-inpaint, AI patch overlay, soft spot blur).
//
// A caller asking for yuv420p (the export) gets the decoder's own picture: the
// treatment converts only the rows it reads to RGBA and writes back only the
// rectangle (luma of its pixels, chroma of the 2 x 2 blocks wholly inside it),
// so every other byte stays as decoded. The colour box needs no conversion;
// the inpainting methods read the whole frame and convert it once. Any other
// request is served in RGBA, treated in place, as before.
//
// Lifetime: the factory hands MLT a new filter that this object also holds; the
// object lives until the filter's "closeObj" event. A consumer thread inside the
// image callback keeps it alive until it leaves; the last one out deletes it.

#include <QString>
#include <framework/mlt.h>
#include <mlt++/MltFilter.h>
#include <mlt++/MltFrame.h>
#include <initializer_list>
#include <mutex>
#include <opencv2/core.hpp>

mlt_filter filter_fullPixType_init(mlt_profile profile, mlt_service_type type, const char* id, char* arg);

class CustomFilter : public Mlt::Filter
{
public:
    CustomFilter(mlt_profile profile, const char* id, const char* arg);
    ~CustomFilter() override;
    CustomFilter(const CustomFilter&) = delete;
    CustomFilter& operator=(const CustomFilter&) = delete;

    static mlt_frame filter_process(mlt_filter filter, mlt_frame frame);
    static int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                                int writable);
    // First-frame set-up of the helper filters; later calls return at once.
    int initFilter();
    // The inpainting mask: closed, blurred edges inside `rect`, zero elsewhere.
    void getMaskfromCV(cv::Mat& frame, cv::Mat& mask, cv::Rect& rect);
    static void closeObj(mlt_properties owner, CustomFilter* self, mlt_event_data data);

    // The AI patch file of each frame, keyed by position.
    static constexpr const char* kPatchFile = "AIpatchingPatchFile";
    // The keys of kPatchFile in `properties` (parsed from a project's text on
    // first use); null when it holds a single name or nothing. Safe beside
    // render threads, as long as nothing reads the name with anim_get().
    static mlt_animation patchKeys(mlt_properties properties);

    // Diagnostics: log position and size of every frame of the filter's range.
    int test(mlt_producer& producer);
    // The producer's frame at `position`; the caller deletes it.
    Mlt::Frame* getF_data(mlt_producer& producer, int position);

private:
    struct Request;

    static CustomFilter* acquire(mlt_filter filter);
    static void release(CustomFilter* self);
    void render(Request& request, mlt_position position);
    void colourBox(Request& request, const cv::Rect& rect);
    void delogo(Request& request, const cv::Rect& rect);
    void inpaint(Request& request, const cv::Rect& rect);
    void aiPatch(Request& request, const cv::Rect& rect, mlt_position position);
    // The patch file named at `position` (null when none) and whether
    // `position` is one of its keys.
    QString patchFileAt(mlt_position position, bool& key);
    void spotBlur(Request& request, const cv::Rect& rect, double ax, double ay, double aw, double ah);
    // inRgba: the helpers need an RGBA picture (the mask pair and frei0r).
    void applyHelpersWithin(Request& request, std::initializer_list<Mlt::Filter*> helpers, const cv::Rect& area,
                            bool inRgba = false);
    void removePatchFolder();

    // Helpers, made on the first frame; null when their service is missing.
    Mlt::Filter* m_avgBlur = nullptr;
    Mlt::Filter* m_fullColor = nullptr;
    Mlt::Filter* m_delogo = nullptr;
    Mlt::Filter* m_maskStart = nullptr;
    Mlt::Filter* m_alphaSpot = nullptr;
    Mlt::Filter* m_maskApply = nullptr;
    bool m_initialized = false;

    int m_testIn = -1;
    int m_testOut = -1;

    mlt_profile m_profile;
    mlt_event m_closeListener = nullptr;
    int m_filterVersion = 1;
    cv::Mat m_keyFrameMask; // CV_8UC1, the size of the rectangle it came from

    // Two consumers may render this filter at once (preview and export): the
    // set-up, the helpers with their per-frame properties and the stored mask
    // are used under this lock. Recursive: a fetch may come back through here.
    std::recursive_mutex m_mutex;
    // Guarded by the process-wide lifetime lock in the .cpp.
    int m_users = 0;
    bool m_closing = false;
};
