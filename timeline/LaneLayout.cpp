/*
 * Works out how deep timeline intervals overlap and gives each a lane, by sweeping them in order
 * of time.
 */
#include "timeline/LaneLayout.h"

#include <algorithm>
#include <functional>

int maxOverlap(QList<SegmentEvent> events)
{
    // A start sorts before an end on the same frame.
    std::sort(events.begin(), events.end(), [](const SegmentEvent& a, const SegmentEvent& b) {
        return a.time != b.time ? a.time < b.time : a.type > b.type;
    });
    int sum = 0;
    int best = 0;
    for (const SegmentEvent& e : events) {
        sum += e.type;
        best = std::max(best, sum);
    }
    return best;
}

// `entries` is sorted in place. An entry takes the lowest lane free among those still active, and
// an end equal to a start counts as finished. For 0-10, 5-15 and 10-20 the lanes are 0, 1 and 0,
// and the result is 2.
int assignLanes(QList<SegmentInfo>& entries)
{
    std::sort(entries.begin(), entries.end(), [](const SegmentInfo& a, const SegmentInfo& b) {
        if (a.start != b.start)
            return a.start < b.start;
        if (a.end != b.end)
            return a.end < b.end;
        return std::less<BasicSegmentItem*>()(a.item, b.item);
    });
    QList<int> active;  // indexes into entries
    int m = 0;
    for (int k = 0; k < entries.size(); ++k) {
        SegmentInfo& s = entries[k];
        active.erase(std::remove_if(active.begin(), active.end(),
                                    [&](int j) { return entries[j].end <= s.start; }),
                     active.end());
        active.append(k);
        const int n = int(active.size());
        for (int j : active)
            entries[j].overlap = n;
        m = std::max(m, n);
        // The other n - 1 active entries hold at most n - 1 lanes, so one of the n is free.
        for (int lane = 0; lane < n; ++lane) {
            bool taken = false;
            for (int j : active)
                if (j != k && entries[j].lane == lane)
                    taken = true;
            if (!taken) {
                s.lane = lane;
                break;
            }
        }
    }
    return m;
}
