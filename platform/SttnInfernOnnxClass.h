#pragma once

// The video inpainting library: a handle made from a model folder, two
// callbacks, and one call that fills the masked pixels of a batch of frames
// in the tensor layout of SttnTensorLayout.h.
//
// The handle's first pointer-sized word is non-zero when the model is ready;
// otherwise the creation wrote its reason into the error buffer.

#include "platform/TemporalInpainter.h"

#include <opencv2/core.hpp>
#include <vector>

constexpr int kSttnErrorBufferSize = 4000;

using SttnStopCallback = bool (*)(void* user);
using SttnProgressCallback = void (*)(float progress, void* user);

// The model's parameters are read from the first folder; the other two name
// the same folder. useGpu is cleared: the model runs on the CPU. error must
// hold kSttnErrorBufferSize bytes.
void* createSttnInfernOnnxClass(const wchar_t* modelFolder, const wchar_t* encoderFolder,
                                const wchar_t* decoderFolder, bool* useGpu, char* error, int gpuIndex);
void delete_SttnInfernOnnxClass(void* handle);

// During a run the library asks stop() between groups of frames and ends the
// run early when it returns true, and reports the run's progress from 0 to 1.
// Both are called on the thread that called the run.
void SttnInfernOnnxClass_set_stop_callback(void* handle, SttnStopCallback stop, void* user);
void SttnInfernOnnxClass_set_progress_callback(void* handle, SttnProgressCallback progress, void* user);

// Frames next to the next run's batch, at the model's size, that the run may
// borrow from (see TemporalContext), and whether its masks are rectangles
// whose picture is kept around the subtitle. Only the next run uses them.
void SttnInfernOnnxClass_set_context_frames(void* handle, const TemporalContext* context);

// Fills outputs (one per frame, each already sized to kSttnOutputFloats) from
// the frames and masks of one batch. Returns 0, 1 when stopped, -1 when the
// handle is not ready or the tensors do not have their sizes.
int run_SttnInfernOnnxClassV2(void* handle, std::vector<std::vector<float>>* frames,
                              std::vector<std::vector<float>>* masks, std::vector<std::vector<float>>* outputs);

// The same run on 8-bit images at the model's size: BGR frames, and masks
// whose pixels above 128 are filled (a tensor's 1s); results receives one BGR
// image per frame, the values the tensors would carry. A batch of 90 frames
// thus needs no float copies (about a gigabyte). Returns as above; -1 also
// when an image or mask is not of the model's size and type.
int run_SttnInfernOnnxClassImages(void* handle, const std::vector<cv::Mat>& frames, const std::vector<cv::Mat>& masks,
                                  std::vector<cv::Mat>& results);
