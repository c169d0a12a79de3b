#pragma once

// "Fenra.tracker": follows an object through the frames of its range with one
// of OpenCV's trackers, stores the tracked rectangle as keyframes, publishes
// them as the text property "results" at the last frame, and from then on
// draws (and optionally blurs) the stored rectangle.

#include <framework/mlt.h>

mlt_filter filter_tracker_init(mlt_profile profile, mlt_service_type type, const char* id, char* arg);
