#pragma once

// The shot-boundary library: finds the hard cuts in a list of tiny frames
// (48 x 27, RGB) and returns the shots between them. It compares neighbouring
// frames by their colour histograms and their pixels, and takes a cut where
// that difference stands out from the differences around it. The program
// reaches it only through these calls, so another implementation (a
// shot-boundary network) can take its place.

#include <string>
#include <utility>
#include <vector>

using TransNetV2StopCallback = bool (*)(void* user);
using TransNetV2ProgressCallback = void (*)(float progress, void* user);

// Reads the detector's parameters from the text file *modelPath (UTF-8).
// *flag and `reserved` are accepted as the program passes them (true, 0) and
// change nothing. Returns a handle whose first pointer-sized word is not null,
// or null with a UTF-8 message in *error when the file is missing or wrong.
void* createTransNetV2_onnx_strategy(std::string* modelPath, bool* flag, std::string* error, int reserved);

// A run calls `stop` between frames and ends early when it returns true;
// `progress` receives 0 to 1. Either may be null.
void TransNetV2_onnx_strategy_set_stop_callback(void* handle, TransNetV2StopCallback stop, void* user);
void TransNetV2_onnx_strategy_set_progress_callback(void* handle, TransNetV2ProgressCallback progress, void* user);

// `frames` holds one 48 x 27 RGB frame each (row by row, 3,888 bytes); `shots`
// receives the shots as first and last frame index, both inclusive, in order,
// together covering every frame. `threshold` above 0: higher finds fewer cuts,
// 0.5 is the detector's own balance. Returns 0; -1 for bad arguments or a
// frame of the wrong size (reported on the standard error stream), -2 when
// stopped. On failure `shots` is left empty.
int run_TransNetV2_onnx_strategy(void* handle, const std::vector<std::vector<unsigned char>>* frames,
                                 float threshold, std::vector<std::pair<int, int>>* shots);

// Frees a handle from createTransNetV2_onnx_strategy; null is ignored.
void delete_TransNetV2_onnx_strategy(void* handle);
