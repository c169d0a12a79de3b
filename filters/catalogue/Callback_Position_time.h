#pragma once

// The answer of a property editor's position callback: where the playhead is
// relative to the frame that the filter's keyframes count from.
struct Callback_Position_time
{
    int position = 0;  // the timeline position minus `start`
    int start = 0;     // the filter's in-point, or the start of its clip
    int nowTime = 0;   // the timeline position
};
