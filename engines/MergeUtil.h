#pragma once

// Box helpers that turn the per-frame text boxes of an analysis into time
// segments. Pure functions; boxes have inclusive corners and areas.

#include <QList>
#include <QRect>

// One analysed frame.
struct Subtitle_QRect
{
    int frame = 0;       // position on the timeline
    QList<QRect> rects;  // boxes found in it
};

// One time segment of similar frames.
struct Subtitle_QRect_OK
{
    int start = 0;                  // first frame
    int end = 0;                    // last frame, inclusive
    QList<QRect> rects;             // boxes of its representative frame
    QList<Subtitle_QRect> frames;   // the analysed frames that make it up
};

// Intersection over union, areas counted inclusively.
double calculateOverlap(const QRect& a, const QRect& b);
// Overlap of the largest box of a and the largest box of b; 1.0 when both
// lists are empty, 0 when only one is.
double calculateMaxOverlap(const QList<QRect>& a, const QList<QRect>& b);
// The box grown on every side by trunc(w*h*ratio / (2*(w+h))).
QRect unclip_Tessam(const QRect& rect, double ratio);
// Consecutive frames whose largest boxes overlap by at least `threshold` form
// a segment; short segments with boxes fold into a directly following one or
// go, and the last segment needs more than minFrames frames.
QList<Subtitle_QRect_OK> mergeSubtitles_QRect(const QList<Subtitle_QRect>& frames, double threshold, int minFrames);
// The box that recurs most often over the segments, boxes within `tolerance`
// pixels (left, top, width, height) counting as the same; the empty rectangle
// when there is none.
QRect findMostFrequentRect(const QList<Subtitle_QRect_OK>& segments, int tolerance);
