#pragma once

// Text producer: renders its "text" with Qt's painter as an RGBA picture with
// alpha, sized to the text. The argument is a file whose content is the text,
// or a literal "+Text~Second line.txt" ("~" breaks lines, the extension is
// dropped; "dir/+Text.txt" works too).

#include <framework/mlt.h>

mlt_producer producer_qtext_init(mlt_profile profile, mlt_service_type type, const char* id, char* arg);
