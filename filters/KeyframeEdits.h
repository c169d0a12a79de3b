#pragma once

// What the keyframe strip's buttons do to one animation, decided without a
// window: where previous and next lead, and which keyframes a delete removes.

#include <QByteArray>
#include <QString>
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

// MLT's anim_get() leaves the value at its position as the property's own text,
// and the next read at a position (a render thread's as well) builds the
// animation again from that one value: every keyframe is gone. These two read
// an animated property without it.

// The property's animation, built by a read at a position of its type (`type`
// as the filter's metadata names it); not valid when it is not animated.
Mlt::Animation animationOf(Mlt::Properties& properties, const char* name, const QString& type);

// The property's text at `position`: of an animation the value there, read on
// a copy with the same frame rate and number format.
QByteArray textAt(Mlt::Properties& properties, const char* name, int position);
