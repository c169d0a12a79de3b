#pragma once

// "Fenra.luma": a plain cross-fade from frame a to frame b by the transition's
// progress, every byte of the RGBA images mixed alike.

#include <framework/mlt.h>

mlt_transition transition_luma_init(mlt_profile profile, mlt_service_type type, const char* id, char* arg);
