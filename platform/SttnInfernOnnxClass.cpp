/*
 * Exposes a temporal inpainter through an opaque handle and plain return codes. Creation loads the
 * parameters and hands back a handle even when that fails, with the inpainter pointer at its start
 * left null. Callbacks and neighbouring frames are stored on the handle beforehand, and a run then
 * uses up those frames. Float tensors are converted to images first, while images go in directly
 * with their masks thresholded; both paths meet in one shared step that calls the inpainter. Runs
 * yield 0 on success, 1 when the inpainter reports false, and -1 for refused input or a caught
 * exception.
 */
#include "platform/SttnInfernOnnxClass.h"

#include "platform/SingleThreadOpenCv.h"
#include "platform/SttnTensorLayout.h"
#include "platform/TemporalInpainter.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <type_traits>

namespace {

constexpr const char* kParametersFile = "temporal_inpaint.json";

struct SttnModel
{
    TemporalInpainter* inpainter = nullptr; // first word: callers read it as the ready flag
    SttnStopCallback stop = nullptr;
    void* stopUser = nullptr;
    SttnProgressCallback progress = nullptr;
    void* progressUser = nullptr;
    TemporalContext context; // for the next run only
};
// Standard layout guarantees that the handle's address is also the address of the first member. It
// does not check the order, so inpainter must stay first; a virtual function or a member that is
// not standard layout would fail this assertion.
static_assert(std::is_standard_layout_v<SttnModel>, "the ready flag must be the first word");

// Encodes each wide character as one to four bytes by its value; null gives an empty string. For
// example 0xE9 takes the second branch: 0xC0 | 3 is 0xC3, and 0x80 | 0x29 is 0xA9.
std::string utf8FromWide(const wchar_t* text)
{
    std::string out;
    for (; text && *text; ++text) {
        const auto c = static_cast<char32_t>(*text);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The buffer must hold kSttnErrorBufferSize bytes; a null one means the caller wants no text. A
// longer message is cut, and the result is terminated in either case.
void writeError(char* buffer, const std::string& message)
{
    if (!buffer)
        return;
    // One byte is kept for the terminator. If the first byte left out is a continuation byte, the
    // loop below steps back to its lead byte, so the whole character is dropped.
    std::size_t n = std::min<std::size_t>(message.size(), kSttnErrorBufferSize - 1);
    // Never cut a UTF-8 sequence in two.
    while (n > 0 && n < message.size() && (static_cast<unsigned char>(message[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(buffer, message.data(), n);
    buffer[n] = '\0';
}

} // namespace

// The result is not null even when loading fails, so the caller has to look at the ready flag or
// the error text, and must still release the handle. The two unnamed paths and the last integer
// are ignored, and useGpu is set to false whenever it is given.
void* createSttnInfernOnnxClass(const wchar_t* modelFolder, const wchar_t*, const wchar_t*, bool* useGpu,
                                char* error, int)
{
    // Clears the text first, so an empty string afterwards means success.
    writeError(error, std::string());
    if (useGpu)
        *useGpu = false;
    auto* model = new SttnModel;
    const std::string folder = utf8FromWide(modelFolder);
    // With an error code, is_directory reports a failed lookup as false instead of throwing, so it
    // ends in the "does not exist" message.
    std::error_code ec;
    if (folder.empty()) {
        writeError(error, "no model folder given");
    } else if (!std::filesystem::is_directory(std::filesystem::u8path(folder), ec)) {
        writeError(error, "the model folder " + folder + " does not exist");
    } else {
        TemporalInpaintParams params;
        std::string message;
        if (TemporalInpaintParams::load(folder + "/" + kParametersFile, params, message))
            model->inpainter = new TemporalInpainter(params);
        else
            writeError(error, message);
    }
    return model;
}

// Accepts null, and a handle whose inpainter was never created. The callbacks' user pointers are
// not owned and are left alone.
void delete_SttnInfernOnnxClass(void* handle)
{
    auto* model = static_cast<SttnModel*>(handle);
    if (!model)
        return;
    delete model->inpainter;
    delete model;
}

// The user pointer is only stored, so it must stay valid for the runs that use it. A null callback
// turns stopping off.
void SttnInfernOnnxClass_set_stop_callback(void* handle, SttnStopCallback stop, void* user)
{
    if (auto* model = static_cast<SttnModel*>(handle)) {
        model->stop = stop;
        model->stopUser = user;
    }
}

void SttnInfernOnnxClass_set_progress_callback(void* handle, SttnProgressCallback progress, void* user)
{
    if (auto* model = static_cast<SttnModel*>(handle)) {
        model->progress = progress;
        model->progressUser = user;
    }
}

// Replaces what was stored before; null clears it. Copying a cv::Mat shares its pixels, so the
// caller should not overwrite these images before the run has finished.
void SttnInfernOnnxClass_set_context_frames(void* handle, const TemporalContext* context)
{
    if (auto* model = static_cast<SttnModel*>(handle))
        model->context = context ? *context : TemporalContext();
}

namespace {

// The frames beside the batch serve the next run only, whatever happens to it.
TemporalContext takeContext(SttnModel* model)
{
    TemporalContext context = std::move(model->context);
    // A move may leave plain fields unchanged, so the stored context is reset explicitly.
    model->context = TemporalContext();
    return context;
}

// An empty list passes, which lets a run go without frames before or after the batch.
bool modelSized(const std::vector<cv::Mat>& list, int type)
{
    return std::all_of(list.begin(), list.end(), [type](const cv::Mat& m) {
        return m.type() == type && m.cols == kSttnWidth && m.rows == kSttnHeight;
    });
}

// images: BGR; pixelMasks: non-zero to fill.
int runImages(SttnModel* model, const TemporalContext& context, const std::vector<cv::Mat>& images,
              const std::vector<cv::Mat>& pixelMasks, std::vector<cv::Mat>& results)
{
    // The callbacks are copied once, so setting others on the handle during a run affects only
    // later runs.
    const SttnStopCallback stop = model->stop;
    void* const stopUser = model->stopUser;
    const SttnProgressCallback progress = model->progress;
    void* const progressUser = model->progressUser;
    // Stays empty without a callback, and is passed on like that.
    std::function<bool()> stopTest;
    if (stop)
        stopTest = [stop, stopUser] { return stop(stopUser); };
    std::function<void(float)> report;
    if (progress)
        report = [progress, progressUser](float p) { progress(p, progressUser); };
    if (context.before.size() != context.beforeMasks.size() || context.after.size() != context.afterMasks.size()
        || !modelSized(context.before, CV_8UC3) || !modelSized(context.after, CV_8UC3)
        || !modelSized(context.beforeMasks, CV_8U) || !modelSized(context.afterMasks, CV_8U)) {
        std::cerr << "inpainting: the frames beside the batch or their masks have the wrong size" << std::endl;
        return -1;
    }
    if (!model->inpainter->run(images, pixelMasks, results, stopTest, report, context))
        return 1;
    return 0;
}

int runBatch(SttnModel* model, std::vector<std::vector<float>>* frames, std::vector<std::vector<float>>* masks,
             std::vector<std::vector<float>>* outputs)
{
    // Taken before the checks, so even a refused run uses up the context and cannot leave it to an
    // unrelated batch.
    const TemporalContext context = takeContext(model);
    if (!model->inpainter || !frames || !masks || !outputs)
        return -1;
    const std::size_t n = frames->size();
    if (masks->size() != n || outputs->size() != n) {
        std::cerr << "inpainting: " << n << " frames, " << masks->size() << " masks, " << outputs->size()
                  << " outputs" << std::endl;
        return -1;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if ((*frames)[i].size() != kSttnFrameFloats || (*masks)[i].size() != kSttnMaskFloats) {
            std::cerr << "inpainting: frame " << i << " or its mask has the wrong size" << std::endl;
            return -1;
        }
    }

    // Sized before the loop, so the parallel workers each write their own elements and nothing is
    // reallocated.
    std::vector<cv::Mat> images(n), pixelMasks(n), results;
    parallelLoop(cv::Range(0, int(n)), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            images[i] = sttnBgrFromFrameTensor((*frames)[i]);
            pixelMasks[i] = sttnMaskFromMaskTensor((*masks)[i]);
        }
    });
    const int result = runImages(model, context, images, pixelMasks, results);
    if (result != 0)
        return result;

    // An output of the wrong size is left alone; the caller checks the sizes.
    parallelLoop(cv::Range(0, int(n)), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i)
            if ((*outputs)[i].size() == kSttnOutputFloats)
                sttnOutputTensorFromBgr(results[i], (*outputs)[i]);
    });
    return 0;
}

int runBatchImages(SttnModel* model, const std::vector<cv::Mat>& frames, const std::vector<cv::Mat>& masks,
                   std::vector<cv::Mat>& results)
{
    const TemporalContext context = takeContext(model);
    if (!model->inpainter)
        return -1;
    if (masks.size() != frames.size() || !modelSized(frames, CV_8UC3) || !modelSized(masks, CV_8U)) {
        std::cerr << "inpainting: " << frames.size() << " frames and " << masks.size()
                  << " masks, not all of the model's size and type" << std::endl;
        return -1;
    }
    // As a tensor's mask: filled above 128.
    std::vector<cv::Mat> pixelMasks(masks.size());
    // The comparison writes 255 or 0 into new images, leaving the caller's masks untouched: 128
    // becomes 0 and 129 becomes 255.
    parallelLoop(cv::Range(0, int(masks.size())), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i)
            cv::compare(masks[i], 128, pixelMasks[i], cv::CMP_GT);
    });
    return runImages(model, context, frames, pixelMasks, results);
}

} // namespace

int run_SttnInfernOnnxClassV2(void* handle, std::vector<std::vector<float>>* frames,
                              std::vector<std::vector<float>>* masks, std::vector<std::vector<float>>* outputs)
{
    auto* model = static_cast<SttnModel*>(handle);
    if (!model)
        return -1;
    // Nothing may escape into the caller, which knows only return codes.
    try {
        return runBatch(model, frames, masks, outputs);
    } catch (const std::exception& e) {
        std::cerr << "inpainting failed: " << e.what() << std::endl;
        return -1;
    }
}

int run_SttnInfernOnnxClassImages(void* handle, const std::vector<cv::Mat>& frames, const std::vector<cv::Mat>& masks,
                                  std::vector<cv::Mat>& results)
{
    auto* model = static_cast<SttnModel*>(handle);
    // Cleared before the handle is checked, so a null handle leaves no old images behind. For the
    // same reason results must not be the vector passed as frames or masks.
    results.clear();
    if (!model)
        return -1;
    try {
        return runBatchImages(model, frames, masks, results);
    } catch (const std::exception& e) {
        std::cerr << "inpainting failed: " << e.what() << std::endl;
        return -1;
    }
}
