#pragma once

// The two counts of overlapping filter segments, apart from any window: the
// panel's overlap count sizes the last track head when the timeline is rebuilt
// (a filter starting on the frame another ends counts as overlapping it), and
// the scene's lane layout stacks filters that share frames (touching ones do
// not overlap there).

#include <QList>
#include <QtGlobal>

class BasicSegmentItem;

struct SegmentEvent
{
    int time = 0;
    int type = 0;  // +1 a filter starts, -1 a filter ends
};

struct SegmentInfo
{
    BasicSegmentItem* item = nullptr;
    qint64 start = 0;
    qint64 end = 0;  // first frame after the segment
    int overlap = 0;
    int lane = -1;
};

// Largest number of filters running together; 0 without events.
int maxOverlap(QList<SegmentEvent> events);

// Sorts the entries (start, end, address), gives each the lowest free lane and
// returns the largest number of entries active together.
int assignLanes(QList<SegmentInfo>& entries);

// Head height for m lanes, and the height of one lane in a head of height h.
inline double laneHeadHeight(int m) { return 10.0 * m + 60.0; }
inline double laneHeight(double headHeight, int m) { return (headHeight - 40.0) / m; }
