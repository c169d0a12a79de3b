#pragma once

// Places a removal filter's rectangle, for tests and benchmarks alike.

#include <mlt++/Mlt.h>

namespace fenra::test {

// x, y, w, h as fractions of the frame: numbers, or keyframe strings such as
// "0=0.1;30=0.5" for a moving rectangle.
template <class X, class Y, class W, class H>
void setRegionRect(Mlt::Properties& filter, X x, Y y, W w, H h)
{
    filter.set("av.x", x);
    filter.set("av.y", y);
    filter.set("av.w", w);
    filter.set("av.h", h);
}

} // namespace fenra::test
