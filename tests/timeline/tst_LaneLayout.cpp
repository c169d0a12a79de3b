/*
 * Checks the lane arithmetic from tables of plain numbers, without a panel or a task. Filters
 * become start and end events for the overlap count, spans become entries that are given lanes in
 * place, and the lane count then sets the heights.
 */
#include "timeline/LaneLayout.h"

#include <gtest/gtest.h>

namespace {

struct OverlapCase
{
    const char* name;
    QList<QPair<int, int>> filters;  // start, duration
    int overlap;
};

TEST(LaneLayout, OverlapCountOfTheRebuild)
{
    // In the third case one filter ends at 10 just as another starts there; the start is counted
    // first, which gives 3 instead of 2.
    const QList<OverlapCase> cases{
        {"none", {}, 0},
        {"one", {{0, 10}}, 1},
        {"start on another's end counts", {{0, 10}, {5, 10}, {10, 10}}, 3},
        {"apart", {{0, 10}, {20, 10}}, 1},
        {"nested", {{0, 100}, {10, 20}, {15, 5}}, 3},
    };
    for (const OverlapCase& c : cases) {
        QList<SegmentEvent> events;
        for (const auto& f : c.filters) {
            events.append({f.first, 1});
            events.append({f.first + f.second, -1});
        }
        EXPECT_EQ(maxOverlap(events), c.overlap) << c.name;
    }
}

struct LaneCase
{
    const char* name;
    QList<QPair<int, int>> spans;  // start, end (exclusive)
    QList<int> lanes;              // in the order of the spans
    int lanesUsed;
};

TEST(LaneLayout, FirstFitLanes)
{
    // Ends are exclusive here, unlike in the overlap count, so touching spans share a lane. In the
    // third case lane 0 is busy until 100, while lane 1 is free from 50 and takes the span
    // starting at 60.
    const QList<LaneCase> cases{
        {"touching do not overlap", {{0, 100}, {100, 200}}, {0, 0}, 1},
        {"two overlapping", {{0, 100}, {50, 150}}, {0, 1}, 2},
        {"a lane freed is reused", {{0, 100}, {10, 50}, {60, 120}}, {0, 1, 1}, 2},
        {"three at once", {{0, 30}, {5, 30}, {10, 40}}, {0, 1, 2}, 3},
    };
    for (const LaneCase& c : cases) {
        QList<SegmentInfo> entries;
        for (const auto& s : c.spans)
            entries.append(SegmentInfo{nullptr, s.first, s.second, 0, -1});
        EXPECT_EQ(assignLanes(entries), c.lanesUsed) << c.name;
        QList<int> lanes;
        for (const SegmentInfo& e : entries)
            lanes << e.lane;
        EXPECT_EQ(lanes, c.lanes) << c.name;
    }
}

TEST(LaneLayout, HeadAndLaneHeights)
{
    // Columns are lane count, head height and lane height. The rows fit 60 + 10 * m for the head
    // and (head - 40) / m for a lane: for 3 lanes, 90 and 50 / 3.
    const QList<QList<double>> table{{2, 80, 20}, {3, 90, 50.0 / 3}, {4, 100, 15}};
    for (const QList<double>& row : table) {
        const int m = int(row[0]);
        EXPECT_DOUBLE_EQ(laneHeadHeight(m), row[1]);
        EXPECT_DOUBLE_EQ(laneHeight(laneHeadHeight(m), m), row[2]);
    }
}

} // namespace
