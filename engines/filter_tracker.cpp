/*
 * Follows an object through a clip with an OpenCV tracker and blurs it or draws a shape on it.
 * filter_process only queues filter_get_image, which does the work under the service lock. While
 * analysing, every frame's box comes from the previous one and goes as a key into "_results"; at
 * the last frame the keys become the text of "results", and from then on the box is read from
 * there. TrackerState, held in filter->child, carries the mode between frames, and
 * property_changed switches it when properties are set. Analysis relies on frames arriving in
 * order up to the last one.
 */
#include "engines/filter_tracker.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/core/version.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <opencv2/tracking/tracking_legacy.hpp>
#include <opencv2/video/tracking.hpp>
#include <string>

namespace {

// One per filter, made in filter_tracker_init and deleted in filter_close. `initialized` false
// makes the next analysed frame build and start a tracker; true without `playback` continues the
// running one; `playback` reads the box from "results" and leaves the trackers alone.
struct TrackerState
{
    // At most one of the two pointers is set. They are separate because the legacy classes share
    // no base with cv::Tracker and take their box as Rect2d.
    cv::Ptr<cv::Tracker> tracker;                // KCF, MIL, DaSIAM, Nano
    cv::Ptr<cv::legacy::Tracker> legacyTracker;  // MOSSE, MEDIANFLOW, CSRT
    cv::Rect boundingBox;
    std::string algorithm;
    mlt_rect startRect{};
    bool initialized = false;
    bool playback = false;
    bool analyze = false;
    int lastPosition = 0;
    // Size of the frames under analysis, -1 before the first one. A tracker cannot go on at
    // another size, so a change starts it again.
    int analysedWidth = -1;
    int analysedHeight = -1;
    int producerIn = 0;
    int producerLength = 0;  // 0: not known yet
    bool legacy = false;
};

TrackerState* stateOf(mlt_filter filter)
{
    return static_cast<TrackerState*>(filter->child);
}

bool filled(const char* text)
{
    return text && *text;
}

// Keys of the "results" animation; 0 when it is unset, empty or not animated.
int resultsKeyCount(mlt_properties properties)
{
    if (!filled(mlt_properties_get(properties, "results")))
        return 0;
    // Called for its side effect, the value being dropped: it makes MLT parse the text into an
    // animation, which the next line can then fetch.
    mlt_properties_anim_get_rect(properties, "results", 0, -1);
    mlt_animation animation = mlt_properties_get_animation(properties, "results");
    return animation ? mlt_animation_key_count(animation) : 0;
}

// Unsets a property. MLT keeps a parsed or built animation when a property
// without text is set to null, so the text is emptied first.
void clearProperty(mlt_properties properties, const char* name)
{
    mlt_properties_set(properties, name, "");
    mlt_properties_set(properties, name, nullptr);
}

bool filesExist(const std::string& folder, std::initializer_list<const char*> names)
{
    // With an error code the file test returns false for a missing or unreadable path instead of
    // throwing.
    std::error_code error;
    for (const char* name : names) {
        if (!std::filesystem::is_regular_file(folder + "/" + name, error))
            return false;
    }
    return true;
}

// Builds the tracker that "algo" names into the state; logs why when none can be made.
void buildTracker(mlt_filter filter, TrackerState* state)
{
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    // Both are emptied first, so that every way of failing below leaves two null pointers, which
    // is how filter_get_image recognises that no tracker was made.
    state->tracker.release();
    state->legacyTracker.release();
    state->legacy = false;
    const char* algo = mlt_properties_get(properties, "algo");
    state->algorithm = algo ? algo : "";
    const std::string& name = state->algorithm;
    const char* folderText = mlt_properties_get(properties, "modelsfolder");
    const std::string folder = folderText ? folderText : "";

    try {
        // No name means KCF. A name that matches no branch makes nothing and logs nothing here;
        // the caller reports it and, as `initialized` stays false, tries again on the next frame.
        if (name.empty() || name == "KCF") {
            state->tracker = cv::TrackerKCF::create();
        } else if (name == "MIL") {
            state->tracker = cv::TrackerMIL::create();
        } else if (name == "DaSIAM") {
            if (folderText
                && filesExist(folder, {"dasiamrpn_model.onnx", "dasiamrpn_kernel_cls1.onnx",
                                       "dasiamrpn_kernel_r1.onnx"})) {
                cv::TrackerDaSiamRPN::Params params;
                params.model = folder + "/dasiamrpn_model.onnx";
                params.kernel_cls1 = folder + "/dasiamrpn_kernel_cls1.onnx";
                params.kernel_r1 = folder + "/dasiamrpn_kernel_r1.onnx";
                state->tracker = cv::TrackerDaSiamRPN::create(params);
            } else {
                mlt_log_error(MLT_FILTER_SERVICE(filter),
                              "DaSIAM models not found, please provide a modelsfolder parameter\n");
            }
        } else if (name == "Nano") {
            if (folderText && filesExist(folder, {"nanotrack_backbone_sim.onnx", "nanotrack_head_sim.onnx"})) {
#if CV_VERSION_MAJOR > 4 || (CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR >= 7)
                cv::TrackerNano::Params params;
                params.backbone = folder + "/nanotrack_backbone_sim.onnx";
                params.neckhead = folder + "/nanotrack_head_sim.onnx";
                state->tracker = cv::TrackerNano::create(params);
#else
                mlt_log_error(MLT_FILTER_SERVICE(filter), "Nano tracker needs OpenCV 4.7 or newer\n");
#endif
            } else {
                mlt_log_error(MLT_FILTER_SERVICE(filter),
                              "Nano models not found, please provide a modelsfolder parameter\n");
            }
        } else if (name == "MOSSE") {
            state->legacyTracker = cv::legacy::TrackerMOSSE::create();
        } else if (name == "MEDIANFLOW") {
            state->legacyTracker = cv::legacy::TrackerMedianFlow::create();
        } else if (name == "CSRT") {
            state->legacyTracker = cv::legacy::TrackerCSRT::create();
        }
    } catch (const cv::Exception& e) {
        // A model file that the network loader rejects.
        mlt_log_error(MLT_FILTER_SERVICE(filter), "%s tracker cannot be created: %s\n", name.c_str(), e.what());
        state->tracker.release();
        state->legacyTracker.release();
    }
    // Taken from the pointer that was really set rather than from the name, so it also holds after
    // an exception.
    state->legacy = !state->legacyTracker.empty();
}

// Starts the new tracker on "rect", scaled to the image and kept inside it.
void startTracker(mlt_filter filter, TrackerState* state, const cv::Mat& image, double sx, double sy, int position)
{
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const int width = image.cols;
    const int height = image.rows;
    mlt_rect r = mlt_properties_get_rect(properties, "rect");
    // "rect" is in profile pixels. With a profile 1920 wide and an image 960 wide, sx is 0.5, and
    // x = 400, w = 200 become 200 and 100.
    r.x *= sx;
    r.w *= sx;
    r.y *= sy;
    r.h *= sy;
    // A corner beyond the right edge is brought back to 10 pixels inside it, and the width is then
    // cut to fit: at width 960, x = 1000 becomes 950 with at most 10 left. A negative corner moves
    // to 0 and keeps its size, so the box shifts instead of being trimmed.
    if (r.x > width)
        r.x = width - 10;
    else if (r.x < 0)
        r.x = 0;
    if (r.y > height)
        r.y = height - 10;
    else if (r.y < 0)
        r.y = 0;
    if (r.x + r.w > width)
        r.w = width - r.x;
    if (r.y + r.h > height)
        r.h = height - r.y;
    state->startRect = r;
    const int w = int(r.w);
    const int h = int(r.h);
    // A side that truncates to 0, as with an unset rectangle, becomes 50 pixels, so that the
    // tracker gets a region with some content.
    state->boundingBox = cv::Rect(int(r.x), int(r.y), w <= 0 ? 50 : w, h <= 0 ? 50 : h);

    try {
        if (state->legacy) {
            // The legacy init reports refusal by its return value. Returning here leaves
            // `initialized` false, so the next frame builds a new tracker and tries there.
            if (!state->legacyTracker->init(image, cv::Rect2d(state->boundingBox))) {
                mlt_log_warning(MLT_FILTER_SERVICE(filter), "failed to initialize tracker: %s\n",
                                "the tracker refused the first frame");
                return;
            }
        } else if (state->algorithm == "MIL") {
            // MIL draws its Haar features from the C library's rand() and its samples from
            // the thread's cv::theRNG(): both carry whatever the process drew before, so
            // one region tracked twice could follow two paths. A fixed start makes the
            // track depend on the pictures only.
            static std::mutex seedLock;
            // The mutex is static because rand() has one state for the whole process, while the
            // service lock covers a single filter: two filters starting MIL at once would
            // otherwise mix their draws.
            std::lock_guard<std::mutex> lock(seedLock);
            std::srand(1u);
            // The destructor puts the thread's generator back even when init throws, so other
            // OpenCV code on this thread continues its own sequence.
            struct SeededRng
            {
                cv::RNG saved = cv::theRNG();
                SeededRng() { cv::theRNG() = cv::RNG(0x4d494cu); }
                ~SeededRng() { cv::theRNG() = saved; }
            } seeded;
            state->tracker->init(image, state->boundingBox);
        } else {
            state->tracker->init(image, state->boundingBox);
            // OpenCV's KCF learns its model in the first update, not in init: without
            // this update on the start frame it would learn the next frame at the old
            // place and trail the object by one frame of motion for the whole track.
            if (state->algorithm.empty() || state->algorithm == "KCF") {
                // A copy, so that whatever this extra update returns is dropped and the first key
                // holds the start box.
                cv::Rect box = state->boundingBox;
                state->tracker->update(image, box);
            }
        }
        // Reached only when init has succeeded. `analyze` lets filter_get_image store this very
        // frame's box as a key in the same call.
        state->initialized = true;
        state->analyze = true;
        state->lastPosition = position - 1;
    } catch (const cv::Exception& e) {
        mlt_log_warning(MLT_FILTER_SERVICE(filter), "failed to initialize tracker: %s\n", e.what());
    }
}

void updateTracker(mlt_filter filter, TrackerState* state, const cv::Mat& image)
{
    try {
        if (state->legacy) {
            // The legacy API works in doubles while the state keeps whole pixels; rounding instead
            // of truncating avoids a constant pull to the top left (10.7 becomes 11, not 10).
            cv::Rect2d box(state->boundingBox);
            state->legacyTracker->update(image, box);
            state->boundingBox = cv::Rect(cvRound(box.x), cvRound(box.y), cvRound(box.width), cvRound(box.height));
        } else if (state->tracker) {
            state->tracker->update(image, state->boundingBox);
        }
    } catch (const cv::Exception& e) {
        // The object keeps its last place; an exception must not unwind into MLT.
        mlt_log_error(MLT_FILTER_SERVICE(filter), "tracker update failed: %s\n", e.what());
    }
}

void storeKeyframe(mlt_filter filter, TrackerState* state, int position, int in0, int len0)
{
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const int steps = mlt_properties_get_int(properties, "steps");
    // A key is written every `steps` frames and also on the first and last one, so that the curve
    // covers the whole range. With steps 5 and a length of 12 the keys fall on 0, 5, 10 and 11,
    // and MLT interpolates smoothly between them.
    if (steps <= 1 || position <= 0 || position >= len0 - 1 || position % steps == 0) {
        const cv::Rect& b = state->boundingBox;
        const mlt_rect key = {double(b.x), double(b.y), double(b.width), double(b.height), 0.0};
        mlt_properties_anim_set_rect(properties, "_results", key, position + in0, in0 + len0, mlt_keyframe_smooth);
    }
    // Only the last frame publishes the track; an analysis that ends earlier leaves "results" as
    // it was.
    if (position + 1 == len0) {
        mlt_animation animation = mlt_properties_get_animation(properties, "_results");
        char* text = animation ? mlt_animation_serialize(animation) : nullptr;
        // Setting this fires property-changed, so property_changed runs before the call returns,
        // finds the keys and already switches to playback.
        mlt_properties_set(properties, "results", text ? text : "");
        // The serialised text belongs to the caller and was allocated with malloc; the property
        // keeps its own copy.
        std::free(text);
        // Empties the working animation, so that a later analysis does not mix its keys with
        // these.
        clearProperty(properties, "_results");
        state->playback = true;
    }
}

void blurBox(cv::Mat& image, const cv::Rect& box, int blur, int blurType, int& shapeWidth)
{
    const cv::Rect roiRect = box & cv::Rect(0, 0, image.cols, image.rows);
    // Type 3 blurs nothing: it sets the caller's shapeWidth to -1, the thickness with which OpenCV
    // fills a shape, and drawShape then covers the object.
    if (blurType == 3) {
        shapeWidth = -1;
        return;
    }
    if (roiRect.empty())
        return;
    // A view into the image, so whatever is written to `roi` changes the frame itself.
    cv::Mat roi = image(roiRect);
    switch (blurType) {
    case 0: {
        cv::Mat blurred;
        // medianBlur accepts odd apertures only: 4 becomes 5 and 5 becomes 7. The smallest blur,
        // 1, gives 3.
        cv::medianBlur(roi, blurred, blur % 2 == 0 ? blur + 1 : blur + 2);
        blurred.copyTo(roi);
        break;
    }
    case 1:
        // A zero kernel size makes OpenCV derive it from the sigma, which is `blur` in both
        // directions.
        cv::GaussianBlur(roi, roi, cv::Size(0, 0), blur, blur, cv::BORDER_REFLECT_101);
        break;
    case 2: {
        // Shrinking and then enlarging without interpolation gives a mosaic of tiles about `blur`
        // pixels wide: 200 x 100 at blur 10 passes through 20 x 10. At least 2 x 2 tiles remain
        // for a small box or a large blur.
        cv::Mat small;
        cv::resize(roi, small, cv::Size(std::max(2, roi.cols / blur), std::max(2, roi.rows / blur)), 0, 0,
                   cv::INTER_LINEAR);
        // `roi` already has the requested size and type, so resize writes into the view and does
        // not allocate a new matrix, which would leave the frame unchanged.
        cv::resize(small, roi, roi.size(), 0, 0, cv::INTER_NEAREST);
        break;
    }
    default:
        break;
    }
}

void drawShape(cv::Mat& image, const cv::Rect& box, int shape, int shapeWidth, const mlt_color& color)
{
    // In R, G, B order because the image drawn on is MLT's RGB, not OpenCV's usual BGR.
    const cv::Scalar colour(color.r, color.g, color.b);
    const int x = box.x, y = box.y, w = box.width, h = box.height;
    switch (shape) {
    case 1:
        cv::ellipse(image, cv::RotatedRect(cv::Point2f(x + w / 2, y + h / 2), cv::Size2f(w, h), 0), colour,
                    shapeWidth, 1);
        break;
    case 2:
        // The arrow points down at the middle of the top edge from half a box height above: for y
        // = 100 and h = 40 it runs from 80 to 100. It cannot be filled, so the -1 of blur type 3
        // becomes a thickness of 1.
        cv::arrowedLine(image, cv::Point(x + w / 2, y - h / 2), cv::Point(x + w / 2, y), colour,
                        std::max(1, shapeWidth), 4, 0, 0.2);
        break;
    default:
        cv::rectangle(image, box, colour, shapeWidth, 1);
        break;
    }
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int)
{
    // Takes off what filter_process pushed; this must happen once per call, before the image of
    // the service below is requested.
    mlt_filter filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    TrackerState* state = stateOf(filter);
    const int position = mlt_filter_get_position(filter, frame);

    // One frame at a time: the tracker and the state are not thread-safe.
    mlt_service_lock(MLT_FILTER_SERVICE(filter));

    int shapeWidth = mlt_properties_get_int(properties, "shape_width");
    const int blur = mlt_properties_get_int(properties, "blur");
    // With nothing to draw and no stored track, the frame passes through in the format the caller
    // asked for. No tracking happens on this path either: an analysis needs a shape width or a
    // blur other than 0.
    if (shapeWidth == 0 && blur == 0 && !state->playback) {
        const int error = mlt_frame_get_image(frame, image, format, width, height, 1);
        mlt_service_unlock(MLT_FILTER_SERVICE(filter));
        return error;
    }

    *format = mlt_image_rgb;
    // The last argument asks for a writable buffer, since the drawing is done in place.
    const int error = mlt_frame_get_image(frame, image, format, width, height, 1);
    // A frame that did not arrive as RGB is handed on untouched. Every early return has to unlock
    // first, or the next frame would wait for ever.
    if (error || !*image || *format != mlt_image_rgb) {
        mlt_service_unlock(MLT_FILTER_SERVICE(filter));
        return error;
    }
    // Wraps the frame's own buffer without copying; rows are taken as packed, 3 * width bytes
    // each.
    cv::Mat mat(*height, *width, CV_8UC3, *image);

    // Worked out on the first frame and kept; property_changed sets it back to 0 when "results" is
    // emptied, so that it is found anew.
    if (state->producerLength == 0) {
        mlt_producer producer = mlt_frame_get_original_producer(frame);
        if (producer) {
            // On a chain the length is the filter's own, and producerIn is left as it stands. On
            // another producer, a filter with in and out both 0 covers all of it: in 100 and
            // playtime 250 give keys from 100 and a length of 250.
            if (mlt_service_identify(MLT_PRODUCER_SERVICE(producer)) == mlt_service_chain_type) {
                state->producerLength = mlt_filter_get_length(filter);
            } else {
                const int filterIn = mlt_filter_get_in(filter);
                const int filterOut = mlt_filter_get_out(filter);
                state->producerIn = mlt_producer_get_in(producer) + filterIn;
                state->producerLength = mlt_producer_get_playtime(producer) - filterIn;
                if (filterIn != 0 || filterOut != 0) {
                    state->producerIn = filterIn;
                    state->producerLength = filterOut;
                }
            }
        }
    }

    // A track that was already stored, for example with a saved project, is played back without
    // analysing again.
    if (!state->initialized && resultsKeyCount(properties) > 0) {
        state->initialized = true;
        state->playback = true;
    }

    const int W = *width;
    const int H = *height;
    mlt_profile profile = mlt_service_profile(MLT_FILTER_SERVICE(filter));
    const double sx = mlt_profile_scale_width(profile, W);
    const double sy = mlt_profile_scale_height(profile, H);

    if (state->playback) {
        // Keys are stored at the producer's positions (see storeKeyframe).
        const mlt_rect r = mlt_properties_anim_get_rect(properties, "results", position + state->producerIn, -1);
        state->boundingBox = cv::Rect(int(r.x * sx), int(r.y * sy), int(r.w * sx), int(r.h * sy));
    } else {
        const int in0 = state->producerIn;
        const int len0 = state->producerLength;
        // The first analysed frame sets the size. A later frame of another size clears
        // `initialized`, so the code below builds a new tracker and starts it from "rect" at the
        // current position.
        if (state->analysedWidth == -1) {
            state->analysedWidth = W;
            state->analysedHeight = H;
        } else if (state->analysedWidth != W || state->analysedHeight != H) {
            state->initialized = false;
            state->analysedWidth = W;
            state->analysedHeight = H;
        }
        // OpenCV's trackers take their colour features from BGR images.
        cv::Mat bgr;
        // The tracker gets a copy made before anything is drawn, so it never sees this filter's
        // own blur or shape on the current frame.
        cv::cvtColor(mat, bgr, cv::COLOR_RGB2BGR);
        if (state->initialized) {
            updateTracker(filter, state, bgr);
        } else {
            buildTracker(filter, state);
            if (!state->tracker && !state->legacyTracker)
                mlt_log_error(MLT_FILTER_SERVICE(filter), "Tracker initialized FAILED\n");
            else
                startTracker(filter, state, bgr, sx, sy, position);
        }
        // Stays false until a tracker has started for the first time, which keeps a failed start
        // from storing keys.
        if (state->analyze) {
            storeKeyframe(filter, state, position, in0, len0);
            state->lastPosition = position;
        }
    }

    // A reference, so the limits below also change the box that the next update receives. They
    // come after storeKeyframe, so the key of this frame holds the box as tracked.
    cv::Rect& box = state->boundingBox;
    if (box.x < 0)
        box.x = 0;
    else if (box.x > W)
        box.x = W - 10;
    if (box.y < 0)
        box.y = 0;
    else if (box.y > H)
        box.y = H - 10;
    if (box.x + box.width > W)
        box.width = W - box.x;
    if (box.y + box.height > H)
        box.height = H - box.y;

    try {
        // The blur comes first: it would otherwise smear the outline, and blur type 3 has to set
        // shapeWidth before it is tested.
        if (blur > 0)
            blurBox(mat, box, blur, mlt_properties_get_int(properties, "blur_type"), shapeWidth);
        if (shapeWidth != 0) {
            drawShape(mat, box, mlt_properties_get_int(properties, "shape"), shapeWidth,
                      mlt_properties_get_color(properties, "shape_color"));
        }
    } catch (const cv::Exception& e) {
        // An out-of-range thickness or box must not unwind into MLT.
        mlt_log_error(MLT_FILTER_SERVICE(filter), "cannot draw the tracked box: %s\n", e.what());
    }

    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    return error;
}

mlt_frame filter_process(mlt_filter filter, mlt_frame frame)
{
    // MLT takes these off in reverse order: filter_get_image comes off first and finds its filter
    // next on the stack, so the two pushes must keep this order.
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

void filter_close(mlt_filter filter)
{
    delete stateOf(filter);
    // With `child` null, property_changed returns at once if a property still changes during the
    // teardown. Clearing both close pointers keeps mlt_service_close from calling back into this
    // function.
    filter->child = nullptr;
    filter->close = nullptr;
    filter->parent.close = nullptr;
    mlt_service_close(&filter->parent);
}

// Fires for each property set on the filter, including the ones this code sets itself. Clearing
// "_results" in here calls it again, which ends at once because that name matches no branch.
void property_changed(mlt_service owner, mlt_filter filter, mlt_event_data data)
{
    (void)owner;
    const char* name = mlt_event_data_to_string(data);
    TrackerState* state = stateOf(filter);
    if (!name || !state)
        return;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);

    if (!std::strcmp(name, "results")) {
        // Keys that arrive from outside replace any running analysis. An emptied "results" goes
        // back to the state before the first frame and also drops the keys gathered so far.
        if (resultsKeyCount(properties) > 0) {
            state->initialized = true;
            state->playback = true;
            return;
        }
        state->initialized = false;
        state->playback = false;
        state->producerLength = 0;
        clearProperty(properties, "_results");
        return;
    }
    // Without a started tracker or a loaded track there is nothing to drop: the next start reads
    // "rect" and "algo" anyway.
    if (!state->initialized)
        return;
    if (!std::strcmp(name, "rect")) {
        const mlt_rect r = mlt_properties_get_rect(properties, "rect");
        const mlt_rect& s = state->startRect;
        if (r.x == s.x && r.y == s.y && r.w == s.w && r.h == s.h)
            return;
        state->initialized = false;
        state->playback = false;
    } else if (!std::strcmp(name, "algo")) {
        const char* algo = mlt_properties_get(properties, "algo");
        // `algorithm` is empty while no named tracker has been built, as when "results" came
        // ready-made, so naming a tracker then does not disturb the playback.
        if (state->algorithm.empty() || state->algorithm == (algo ? algo : ""))
            return;
        state->initialized = false;
        state->playback = false;
    } else if (!std::strcmp(name, "_reset")) {
        // Unlike the two branches above, this one removes the stored keys too, so the next frame
        // finds none and analyses afresh. Clearing "results" also runs its own branch from within,
        // which resets producerLength.
        clearProperty(properties, "results");
        clearProperty(properties, "_results");
        state->initialized = false;
        state->playback = false;
    }
}

} // namespace

mlt_filter filter_tracker_init(mlt_profile, mlt_service_type, const char*, char*)
{
    mlt_filter filter = mlt_filter_new();
    // The nothrow form gives null instead of an exception, which must not pass through MLT's C
    // code; both allocations are then checked together.
    TrackerState* state = new (std::nothrow) TrackerState;
    if (!filter || !state) {
        mlt_log_error(filter ? MLT_FILTER_SERVICE(filter) : nullptr, "Filter tracker failed\n");
        delete state;
        if (filter)
            mlt_filter_close(filter);
        return nullptr;
    }
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    // The defaults are set before the listener is attached, so they do not trigger
    // property_changed. A width of 1 also lets the analysis run without further settings, since 0
    // without a blur skips it.
    mlt_properties_set_int(properties, "shape_width", 1);
    mlt_properties_set_int(properties, "steps", 5);
    mlt_properties_set(properties, "algo", "KCF");
    filter->child = state;
    filter->close = filter_close;
    filter->process = filter_process;
    // Attached last, when filter->child already holds the state that the listener reads.
    mlt_events_listen(properties, filter, "property-changed", reinterpret_cast<mlt_listener>(property_changed));
    return filter;
}
