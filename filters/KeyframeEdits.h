#pragma once

// What the keyframe strip's buttons do to one animation, decided without a
// window: where previous and next lead, and which keyframes a delete removes.

#include <QtGlobal>
#include <optional>
#include <mlt++/Mlt.h>

// The filter-relative frame that previous (direction 0) or next (any other)
// leads to from `position`, stepping past a keyframe that lies on it; none when
// there is no keyframe in that direction or the animation is not valid.
std::optional<int> keyframeSeekTarget(Mlt::Animation& animation, int position, int direction);

// Mode 0 removes the keyframe at `position`, 1 every keyframe before it, 2 every
// keyframe after it; others nothing. Returns how many were removed.
int removeKeyframes(Mlt::Animation& animation, int position, int mode);

// Removes every keyframe.
void clearKeyframes(Mlt::Animation& animation);
