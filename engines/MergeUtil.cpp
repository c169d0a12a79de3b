/*
 * Groups analysed frames into time segments by how well their largest boxes overlap, and finds the
 * box that recurs most among such segments. Merging runs in three passes: neighbouring frames are
 * compared and grouped, each group becomes a segment with one representative frame, and short
 * segments are then folded forward or dropped.
 */
#include "engines/MergeUtil.h"

#include "engines/TextDetector.h"

#include <QDebug>
#include <cstdlib>

namespace {

qint64 inclusiveArea(const QRect& r)
{
    return r.isEmpty() ? 0 : qint64(r.width()) * r.height();
}

// The first box with the greatest positive area, or the empty rectangle.
QRect largestBox(const QList<QRect>& rects)
{
    QRect best;
    qint64 bestArea = 0;
    for (const QRect& r : rects) {
        const qint64 area = inclusiveArea(r);
        if (area > bestArea) {
            best = r;
            bestArea = area;
        }
    }
    return best;
}

// Area of a frame's largest box; a later box wins a tie (same area either way).
qint64 largestArea(const Subtitle_QRect& frame)
{
    qint64 best = 0;
    for (const QRect& r : frame.rects)
        best = std::max(best, inclusiveArea(r));
    return best;
}

// The group must not be empty, since its first and last frames give the bounds;
// mergeSubtitles_QRect skips empty groups. The best area starts at -1 so that a group whose frames
// have no boxes still picks a frame.
Subtitle_QRect_OK segmentOf(const QList<Subtitle_QRect>& group)
{
    Subtitle_QRect_OK segment;
    segment.start = group.first().frame;
    segment.end = group.last().frame;
    segment.frames = group;
    // The frame with the largest box represents the segment; a later one wins a tie.
    qint64 bestArea = -1;
    for (const Subtitle_QRect& f : group) {
        const qint64 area = largestArea(f);
        if (area >= bestArea) {
            bestArea = area;
            segment.rects = f.rects;
        }
    }
    return segment;
}

} // namespace

// Two 10x10 boxes shifted sideways by 5 share 50 pixels out of 100 + 100 - 50 = 150, which gives
// about 0.33.
double calculateOverlap(const QRect& a, const QRect& b)
{
    const qint64 inter = inclusiveArea(a & b);
    const qint64 uni = inclusiveArea(a) + inclusiveArea(b) - inter;
    // Two boxes without area have nothing in common.
    return uni > 0 ? double(inter) / double(uni) : 0.0;
}

double calculateMaxOverlap(const QList<QRect>& a, const QList<QRect>& b)
{
    if (a.isEmpty() && b.isEmpty())
        return 1.0;
    return calculateOverlap(largestBox(a), largestBox(b));
}

QRect unclip_Tessam(const QRect& rect, double ratio)
{
    return unclip(rect, ratio);
}

QList<Subtitle_QRect_OK> mergeSubtitles_QRect(const QList<Subtitle_QRect>& frames, double threshold, int minFrames)
{
    const int n = frames.size();
    // Frames before the first similar pair belong to no group.
    QList<QList<Subtitle_QRect>> groups;
    // Each pass places frame i, and frame j only when it is the last one. A dissimilar pair closes
    // the group with i and opens an empty one for j. With five frames where only the pair 2-3
    // differs, the groups are 0,1,2 and 3,4. A single frame makes no pair and so no segment.
    for (int i = 0; i + 1 < n; ++i) {
        const int j = i + 1;
        const double s = calculateMaxOverlap(frames[i].rects, frames[j].rects);
        if (s >= threshold) {
            if (groups.isEmpty())
                groups.append(QList<Subtitle_QRect>{frames[i]});
            else
                groups.last().append(frames[i]);
            if (j == n - 1)
                groups.last().append(frames[j]);
        } else if (!groups.isEmpty()) {
            groups.last().append(frames[i]);
            groups.append(QList<Subtitle_QRect>());
            if (j == n - 1)
                groups.last().append(frames[j]);
        }
    }

    QList<Subtitle_QRect_OK> segments;
    for (const QList<Subtitle_QRect>& group : groups)
        if (!group.isEmpty())
            segments.append(segmentOf(group));

    QList<Subtitle_QRect_OK> result;
    // Folding changes the next segment in place, so a chain of short runs keeps growing until it
    // is long enough or meets a gap. With minFrames 3, a run over frames 10-11 followed by a
    // segment over 12-20 becomes 10-20, with the later segment's boxes.
    for (int k = 0; k + 1 < segments.size(); ++k) {
        const Subtitle_QRect_OK& cur = segments[k];
        Subtitle_QRect_OK& next = segments[k + 1];
        qDebug() << "数量:" << cur.frames.size() << cur.rects.size() << "下一个数量:" << next.frames.size();
        if (cur.frames.size() < minFrames && !cur.rects.isEmpty()) {
            // A short run of text right before the next segment joins it.
            if (next.start - cur.end <= 1) {
                next.start = cur.start;
                for (const Subtitle_QRect& f : cur.frames)
                    next.frames.prepend(f);
            }
        } else {
            // Short segments without boxes also come here and are kept.
            result.append(cur);
        }
    }
    if (!segments.isEmpty() && segments.last().frames.size() > minFrames)
        result.append(segments.last());
    return result;
}

// Boxes are compared with the first one seen of each candidate, which never moves. With tolerance
// 5 and boxes differing only in their left edges, 100, 104 and 108, the second joins the first but
// the third, 8 away, starts its own candidate.
QRect findMostFrequentRect(const QList<Subtitle_QRect_OK>& segments, int tolerance)
{
    struct Candidate
    {
        QRect rect;
        int count;
    };
    QList<Candidate> candidates;
    for (const Subtitle_QRect_OK& segment : segments) {
        for (const QRect& r : segment.rects) {
            bool found = false;
            for (Candidate& c : candidates) {
                const QRect& q = c.rect;
                if (std::abs(q.left() - r.left()) <= tolerance && std::abs(q.top() - r.top()) <= tolerance
                    && std::abs((q.right() - q.left()) - (r.right() - r.left())) <= tolerance
                    && std::abs((q.bottom() - q.top()) - (r.bottom() - r.top())) <= tolerance) {
                    ++c.count;
                    found = true;
                    break;
                }
            }
            if (!found)
                candidates.append({r, 1});
        }
    }
    QRect best;
    int bestCount = 0;
    for (const Candidate& c : candidates) {
        // On equal counts the candidate met first stays.
        if (c.count > bestCount) {
            best = c.rect;
            bestCount = c.count;
        }
    }
    return best;
}
