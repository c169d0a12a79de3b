#pragma once

// "Fenra.fullcolor": replaces every pixel, alpha included, by the animated
// colour "color" (default "#000000").

#include <framework/mlt.h>

mlt_filter filter_fullcolor_init(mlt_profile profile, mlt_service_type type, const char* id, char* arg);
