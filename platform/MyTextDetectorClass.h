#pragma once

// The text-detection library: a DB text-detection network (PP-OCR's detection
// model, ONNX) run by OpenCV's DNN module. The program reaches it only through
// these three calls, so another implementation can take its place.

#include <string>

// Loads the network at *modelPath (UTF-8) once; the handle is reused for every
// run. *binaryMap true: runs write 1.0 where the text probability exceeds 0.3,
// else 0.0; false: they write the probability itself. `reserved` must be 0.
// Returns a handle whose first pointer-sized word is not null, or null with a
// UTF-8 message in *error when the model is missing or unreadable.
void* createTextDetectorClass(std::string* modelPath, bool* binaryMap, std::string* error, int reserved);

// Runs the network on `input`, a std::vector<float> of 3 planes (red, green,
// blue; height x width each, row order), and writes the text map into the first
// height x width floats of `output`, a std::vector<float> the caller has sized.
// Returns 0, or a negative code when nothing was written: -1 bad arguments, -2
// the network failed.
int run_MyTextDetectorClass(void* handle, void* input, int height, int width, void* output);

// Frees a handle from createTextDetectorClass; null is ignored.
void delete_MyTextDetectorClass(void* handle);

// Lets go of the networks built for the sizes run so far (the next run builds
// the one it needs again): a finished task keeps none.
void release_MyTextDetectorClass_networks(void* handle);
