#include "platform/MovingThings.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <opencv2/imgproc.hpp>

namespace {

// A thing has at least this many outline pixels beside the letters...
constexpr int kFewest = 20;
// ...and a part of like colour this large is a thing of its own where it
// meets another thing.
constexpr int kLargePart = 40;
// A pace is measured to a fraction of a pixel against a frame up to this
// many frames away; further frames put the thing's place right by its outline.
constexpr int kPaceFrames = 8;
// A pace along a way a frame's outline cannot tell: the median of this many
// of the nearest frames' that tell it.
constexpr int kToldFrames = 9;

constexpr int kStep = 8;
constexpr int kLevels = 256 / kStep;

const cv::Point kSides[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};

int colourIndex(const cv::Vec3b& c)
{
    return (c[0] / kStep * kLevels + c[1] / kStep) * kLevels + c[2] / kStep;
}

// The colours of a set, and those within `grow` steps of them.
FrameThings::Colours grown(const FrameThings::Colours& own, int grow)
{
    FrameThings::Colours out;
    for (int b = 0; b < kLevels; ++b)
        for (int g = 0; g < kLevels; ++g)
            for (int r = 0; r < kLevels; ++r) {
                if (!own[(b * kLevels + g) * kLevels + r])
                    continue;
                for (int db = std::max(0, b - grow); db <= std::min(kLevels - 1, b + grow); ++db)
                    for (int dg = std::max(0, g - grow); dg <= std::min(kLevels - 1, g + grow); ++dg)
                        for (int dr = std::max(0, r - grow); dr <= std::min(kLevels - 1, r + grow); ++dr)
                            out.set((db * kLevels + dg) * kLevels + dr);
            }
    return out;
}

double median(std::vector<double> v)
{
    auto mid = v.begin() + long(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

} // namespace

// A thing's outline, with the edges across rows and those across columns
// told apart: an edge tells only the shift across it.
struct MovingThings::Edges
{
    std::vector<cv::Point> points;
    std::vector<char> acrossColumns, acrossRows;
    int columnEdges = 0, rowEdges = 0;
};

MovingThings::Edges MovingThings::edgesOf(int t, const std::vector<cv::Point>& outline) const
{
    Edges edges;
    edges.points = outline;
    for (const cv::Point& q : outline) {
        edges.acrossColumns.push_back(bare(t, q - cv::Point(1, 0)) || bare(t, q + cv::Point(1, 0)));
        edges.acrossRows.push_back(bare(t, q - cv::Point(0, 1)) || bare(t, q + cv::Point(0, 1)));
        edges.columnEdges += edges.acrossColumns.back();
        edges.rowEdges += edges.acrossRows.back();
    }
    return edges;
}

MovingThings::MovingThings(const std::vector<cv::Mat>& frames, const StillPicture& still, int tolerance)
    : m_frames(frames)
    , m_still(still)
    , m_tolerance(tolerance)
{
}

bool MovingThings::shown(int i, cv::Point p) const
{
    return m_still.area.contains(p) && m_still.clearAt(i, p) && m_still.seen.at<uchar>(p - m_still.area.tl());
}

bool MovingThings::thing(int i, cv::Point p) const
{
    return shown(i, p)
        && !nearColour(m_frames[i].at<cv::Vec3b>(p), m_still.median.at<cv::Vec3b>(p - m_still.area.tl()), m_tolerance);
}

bool MovingThings::bare(int i, cv::Point p) const
{
    return shown(i, p) && !thing(i, p);
}

// Whether frame t's outline pixel q lands, shifted by d, on the thing in
// frame s: a thing's pixel there or beside it, of a colour within the range
// of those around it (a soft edge moved by a fraction of a pixel takes a
// colour between its neighbours'), and no pixel of the still picture beside
// q lands on a thing (a flat thing's edge matches inside it too), nor the one
// two pixels out (a soft edge's far side may still tint the first).
bool MovingThings::lands(int t, int s, cv::Point q, cv::Point d) const
{
    const cv::Rect& area = m_still.area;
    const cv::Point r = q + d;
    if (!area.contains(r) || !(thing(s, r) || std::any_of(std::begin(kSides), std::end(kSides), [&](const cv::Point& e) {
                                   return thing(s, r + e);
                               })))
        return false;
    const cv::Vec3b& v = m_frames[t].at<cv::Vec3b>(q);
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const cv::Point a(std::clamp(r.x + dx, area.x, area.br().x - 1), std::clamp(r.y + dy, area.y, area.br().y - 1));
            const cv::Vec3b& c = m_frames[s].at<cv::Vec3b>(a);
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], int(c[k]));
                hi[k] = std::max(hi[k], int(c[k]));
            }
        }
    for (int k = 0; k < 3; ++k)
        if (v[k] + m_tolerance < lo[k] || v[k] > hi[k] + m_tolerance)
            return false;
    return std::none_of(std::begin(kSides), std::end(kSides), [&](const cv::Point& e) {
        return bare(t, q + e) && thing(s, r + e) && (!bare(t, q + 2 * e) || thing(s, r + 2 * e));
    });
}

// How well the outline lands shifted by d on frame s: the share of its
// edges across columns that do, plus that of those across rows. The two are
// weighed apart, so that a long edge along the motion (which matches any
// shift along itself) does not outvote the short ones across it; a few edges
// one way tell little and count for nothing.
double MovingThings::scoreOf(int t, const Edges& edges, int s, cv::Point d, int& matched, cv::Point2d* axes) const
{
    const bool rows = edges.rowEdges >= kFewest / 2, columns = edges.columnEdges >= kFewest / 2;
    int columnsMatched = 0, rowsMatched = 0;
    matched = 0;
    for (size_t k = 0; k < edges.points.size(); ++k) {
        const bool on = lands(t, s, edges.points[k], d);
        matched += on;
        columnsMatched += on && edges.acrossColumns[k];
        rowsMatched += on && edges.acrossRows[k];
    }
    const cv::Point2d score(columns ? double(columnsMatched) / edges.columnEdges : 0.0,
                            rows ? double(rowsMatched) / edges.rowEdges : 0.0);
    if (axes)
        *axes = score;
    return score.x + score.y;
}

// The shift to frame s within `shifts` that the outline agrees on best;
// returns how many outline pixels it matches. Along a way with few edges the
// thing is taken not to move, unless `everyWay`. A soft edge matches within a pixel, so
// neighbouring shifts match as well: `best` is, along each axis, the middle
// of those next to the one nearest `centre`. `elsewhere` (if given) receives
// the best score of the shifts some way off it.
int MovingThings::bestShift(int t, const Edges& edges, int s, const cv::Rect& shifts, cv::Point centre,
                            cv::Point2d& best, double& topScore, double* elsewhere, bool everyWay) const
{
    const bool rows = everyWay || edges.rowEdges >= kFewest / 2, columns = everyWay || edges.columnEdges >= kFewest / 2;
    cv::Mat scores(shifts.size(), CV_64F, cv::Scalar(-1));
    cv::Mat matches(shifts.size(), CV_32S, cv::Scalar(0));
    double top = -1;
    for (int dy = shifts.y; dy < shifts.br().y; ++dy)
        for (int dx = shifts.x; dx < shifts.br().x; ++dx) {
            if ((dx == 0 && dy == 0) || (!rows && dy != 0) || (!columns && dx != 0))
                continue;
            int& matched = matches.at<int>(dy - shifts.y, dx - shifts.x);
            const double score = scoreOf(t, edges, s, cv::Point(dx, dy), matched, nullptr);
            scores.at<double>(dy - shifts.y, dx - shifts.x) = score;
            top = std::max(top, score);
        }
    topScore = top;
    if (top < 0)
        return 0;
    // Equal but for the outline pixels that a shift takes past the area.
    const cv::Mat tops = scores >= top - 0.05;
    cv::Point nearest(-1, -1);
    for (int y = 0; y < tops.rows; ++y)
        for (int x = 0; x < tops.cols; ++x) {
            const cv::Point off = cv::Point(x, y) + shifts.tl() - centre, bestOff = nearest + shifts.tl() - centre;
            if (tops.at<uchar>(y, x) && (nearest.x < 0 || off.dot(off) < bestOff.dot(bestOff)))
                nearest = cv::Point(x, y);
        }
    // Along each axis, the middle of the run of equal shifts through it.
    auto middle = [&](cv::Point step) {
        cv::Point a = nearest, b = nearest;
        auto top = [&](cv::Point p) { return p.x >= 0 && p.y >= 0 && p.x < tops.cols && p.y < tops.rows && tops.at<uchar>(p); };
        while (top(a - step) && (a - step - nearest).dot(step) >= -2)
            a -= step;
        while (top(b + step) && (b + step - nearest).dot(step) <= 2)
            b += step;
        return (cv::Point2d(a) + cv::Point2d(b)) * 0.5;
    };
    best = cv::Point2d(middle({1, 0}).x, middle({0, 1}).y) + cv::Point2d(shifts.tl());
    // How well the best shift apart from it matches (a pattern that
    // repeats): apart from the shifts that match nearly as well and join it
    // (along a straight edge, the shifts along it).
    if (elsewhere) {
        cv::Mat ridge = cv::Mat::zeros(scores.size(), CV_8U);
        std::vector<cv::Point> pending{nearest};
        ridge.at<uchar>(nearest) = 255;
        while (!pending.empty()) {
            const cv::Point p = pending.back();
            pending.pop_back();
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const cv::Point q = p + cv::Point(dx, dy);
                    if (q.x < 0 || q.y < 0 || q.x >= scores.cols || q.y >= scores.rows || ridge.at<uchar>(q)
                        || scores.at<double>(q) < 0.8 * top)
                        continue;
                    ridge.at<uchar>(q) = 255;
                    pending.push_back(q);
                }
        }
        *elsewhere = 0;
        for (int y = 0; y < scores.rows; ++y)
            for (int x = 0; x < scores.cols; ++x)
                if (!ridge.at<uchar>(y, x))
                    *elsewhere = std::max(*elsewhere, scores.at<double>(y, x));
    }
    return matches.at<int>(nearest);
}

// A thing's pace: the shift to the next (or the previous) frame that its
// outline agrees on best, then the shift to a frame further away near that
// pace times the distance, which gives it to a fraction of a pixel (and must
// be found).
bool MovingThings::paceOf(int t, const Edges& edges, cv::Point2d& pace, bool& still) const
{
    bool stood = false;
    const int n = int(m_frames.size());
    const double enough = std::max<double>(kFewest, 0.6 * edges.points.size());
    bool found = false;
    int bestMatched = 0;
    for (int way : {1, -1}) {
        const int s = t + way;
        if (s < 0 || s >= n || !m_still.holds(s))
            continue;
        cv::Point2d shift;
        double score = 0, elsewhere = 0;
        const int matched = bestShift(t, edges, s, cv::Rect(-kSearch, -kSearch, 2 * kSearch + 1, 2 * kSearch + 1),
                                      cv::Point(0, 0), shift, score, &elsewhere);
        // A shift some way off that matches nearly as well leaves the pace
        // unknown (a pattern that repeats).
        if (elsewhere >= 0.8 * score)
            continue;
        // A thing that stands still (grainy picture off a still picture made
        // from a few frames, a pattern that repeats) matches where it stands
        // as well: a moving one, across the way it moves, does not. Seen
        // along one way only, it may be moving along it.
        int unused = 0;
        cv::Point2d moved, stays;
        scoreOf(t, edges, s, cv::Point(int(std::lround(shift.x)), int(std::lround(shift.y))), unused, &moved);
        scoreOf(t, edges, s, cv::Point(0, 0), unused, &stays);
        if (std::max(moved.x - stays.x, moved.y - stays.y) < 0.5) {
            stood = stood || (edges.columnEdges >= kFewest / 2 && edges.rowEdges >= kFewest / 2 && stays.x + stays.y >= 0.8);
            continue;
        }
        if (matched >= enough && matched > bestMatched) {
            pace = shift * way;
            bestMatched = matched;
            found = true;
        }
    }
    still = !found && stood;
    if (!found)
        return false;
    // Further on, a pace along a way with few edges shows as a shift too.
    for (int far = kPaceFrames; far >= 2; --far)
        for (int way : {1, -1}) {
            const int s = t + way * far;
            if (s < 0 || s >= n || !m_still.holds(s))
                continue;
            const cv::Point centre(int(std::lround(pace.x * far * way)), int(std::lround(pace.y * far * way)));
            cv::Point2d shift;
            double score = 0;
            if (bestShift(t, edges, s, cv::Rect(centre.x - far, centre.y - far, 2 * far + 1, 2 * far + 1), centre, shift,
                          score, nullptr, true)
                >= enough) {
                pace = shift * (double(way) / far);
                return true;
            }
        }
    // Not found again further on: what matched was a pattern that repeats.
    return false;
}

FrameThings MovingThings::find(int t) const
{
    FrameThings out;
    const cv::Rect& area = m_still.area;
    if (area.empty() || !m_still.holds(t))
        return out;
    // The still picture must show in a good part of the frame around the
    // masks: where it does not (a cut the motion missed), it tells nothing.
    int shownPixels = 0, barePixels = 0;
    for (int y = area.y; y < area.br().y; ++y)
        for (int x = area.x; x < area.br().x; ++x)
            if (shown(t, {x, y})) {
                ++shownPixels;
                barePixels += bare(t, {x, y});
            }
    if (barePixels < 0.3 * shownPixels)
        return out;

    const cv::Mat& picture = m_frames[t];
    auto at = [&](cv::Mat& labels, cv::Point p) -> int& { return labels.at<int>(p - area.tl()); };
    // Labels the pixels off the still picture reached from one of them
    // through the pixels where `open` holds, joined where `joins` holds.
    auto label = [&](cv::Mat& labels, auto open, auto joins) {
        labels.create(area.size(), CV_32S);
        labels.setTo(-1);
        int count = 0;
        std::vector<cv::Point> pending;
        for (int y = area.y; y < area.br().y; ++y)
            for (int x = area.x; x < area.br().x; ++x) {
                if (at(labels, {x, y}) >= 0 || !thing(t, {x, y}))
                    continue;
                at(labels, {x, y}) = count;
                pending.emplace_back(x, y);
                while (!pending.empty()) {
                    const cv::Point q = pending.back();
                    pending.pop_back();
                    for (const cv::Point& d : kSides) {
                        const cv::Point r = q + d;
                        if (!area.contains(r) || at(labels, r) >= 0 || !open(r) || !joins(q, r))
                            continue;
                        at(labels, r) = count;
                        pending.push_back(r);
                    }
                }
                ++count;
            }
        return count;
    };
    // Groups of things that meet, or that the letters cut apart; in each,
    // parts of like colour.
    cv::Mat group, part;
    const int groups = label(
        group, [&](cv::Point p) { return !m_still.clearAt(t, p) || thing(t, p); },
        [](cv::Point, cv::Point) { return true; });
    if (groups == 0)
        return out;
    const int parts = label(
        part, [&](cv::Point p) { return thing(t, p); },
        [&](cv::Point a, cv::Point b) { return nearColour(picture.at<cv::Vec3b>(a), picture.at<cv::Vec3b>(b), m_tolerance); });
    // Each part's pixels, and those inside it (a soft edge between two
    // things is a part of a pixel or two across, however long).
    std::vector<int> partSize(parts, 0), partInside(parts, 0), partGroup(parts, 0);
    std::vector<cv::Vec3d> partColour(parts, cv::Vec3d(0, 0, 0));
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
            const int k = part.at<int>(y, x);
            if (k < 0)
                continue;
            ++partSize[k];
            partInside[k] += y > 0 && x > 0 && y + 1 < area.height && x + 1 < area.width && part.at<int>(y - 1, x) == k
                && part.at<int>(y + 1, x) == k && part.at<int>(y, x - 1) == k && part.at<int>(y, x + 1) == k;
            partGroup[k] = group.at<int>(y, x);
            const cv::Vec3b& c = picture.at<cv::Vec3b>(area.y + y, area.x + x);
            partColour[k] += cv::Vec3d(c[0], c[1], c[2]);
        }
    // The large parts of a group, those of like colour taken as one seed
    // (a thing the letters cut apart).
    std::vector<int> seedOf(parts, -1), seedGroup;
    std::vector<cv::Vec3d> seedColour;
    for (int k = 0; k < parts; ++k) {
        if (partInside[k] < kLargePart)
            continue;
        const cv::Vec3d mean = partColour[k] / partSize[k];
        for (size_t j = 0; j < seedColour.size() && seedOf[k] < 0; ++j)
            if (seedGroup[j] == partGroup[k] && cv::norm(seedColour[j] - mean, cv::NORM_INF) <= m_tolerance)
                seedOf[k] = int(j);
        if (seedOf[k] < 0) {
            seedOf[k] = int(seedColour.size());
            seedColour.push_back(mean);
            seedGroup.push_back(partGroup[k]);
        }
    }
    // A small part of a seed's colour (cut off by the letters, or by a
    // thing in front) is that seed's.
    for (int k = 0; k < parts; ++k) {
        if (seedOf[k] >= 0)
            continue;
        const cv::Vec3d mean = partColour[k] / partSize[k];
        double nearest = m_tolerance + 1e-9;
        for (size_t j = 0; j < seedColour.size(); ++j) {
            const double d = cv::norm(seedColour[j] - mean, cv::NORM_INF);
            if (seedGroup[j] == partGroup[k] && d <= nearest) {
                nearest = d;
                seedOf[k] = int(j);
            }
        }
    }
    // Things: the seeds, which take the pixels joined to them by nearness
    // (the soft edges between and around them); what none reaches is a
    // thing of its own.
    cv::Mat& owner = out.owner;
    owner.create(area.size(), CV_32S);
    owner.setTo(-1);
    int count = int(seedColour.size());
    {
        std::vector<cv::Point> front, next;
        auto spread = [&]() {
            while (!front.empty()) {
                next.clear();
                for (const cv::Point& q : front)
                    for (const cv::Point& d : kSides) {
                        const cv::Point r = q + d;
                        if (r.x < 0 || r.y < 0 || r.x >= area.width || r.y >= area.height || part.at<int>(r) < 0
                            || owner.at<int>(r) >= 0)
                            continue;
                        owner.at<int>(r) = owner.at<int>(q);
                        next.push_back(r);
                    }
                front.swap(next);
            }
        };
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x) {
                const int k = part.at<int>(y, x);
                if (k >= 0 && seedOf[k] >= 0) {
                    owner.at<int>(y, x) = seedOf[k];
                    front.emplace_back(x, y);
                }
            }
        spread();
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x)
                if (part.at<int>(y, x) >= 0 && owner.at<int>(y, x) < 0) {
                    owner.at<int>(y, x) = count++;
                    front.assign(1, cv::Point(x, y));
                    spread();
                }
    }

    // Each thing's pixels, colours and outline against the still picture,
    // clear of the letters: where it meets the letters (or what is left of
    // their soft edge) it stands as still as they do.
    cv::Mat nearLetters;
    cv::dilate((*m_still.clear)[t - m_still.begin] == 0, nearLetters,
               cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
    const cv::Rect inner(area.x + kSearch, area.y + kSearch, area.width - 2 * kSearch, area.height - 2 * kSearch);
    std::vector<FrameThings::Thing>& things = out.things;
    things.resize(count);
    std::vector<int> pixels(count, 0);
    std::vector<FrameThings::Colours> edgeColours(count);
    for (int y = area.y; y < area.br().y; ++y)
        for (int x = area.x; x < area.br().x; ++x) {
            const cv::Point p(x, y);
            const int k = at(owner, p);
            if (k < 0)
                continue;
            FrameThings::Thing& thing = things[k];
            ++pixels[k];
            thing.label = k;
            // Its colours inside its parts: a soft edge between two things
            // takes every colour between theirs.
            const int j = at(part, p);
            const bool inside = std::all_of(std::begin(kSides), std::end(kSides), [&](const cv::Point& d) {
                return area.contains(p + d) && at(part, p + d) == j;
            });
            (inside ? thing.colours : edgeColours[k]).set(colourIndex(picture.at<cv::Vec3b>(p)));
            thing.extent |= cv::Rect(x, y, 1, 1);
            thing.touches = thing.touches || nearLetters.at<uchar>(p - area.tl());
            if (inner.contains(p) && !nearLetters.at<uchar>(p - area.tl())
                && std::any_of(std::begin(kSides), std::end(kSides), [&](const cv::Point& d) { return bare(t, p + d); }))
                thing.outline.push_back(p);
        }
    std::vector<int> largest(count, -1);
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
            const int k = owner.at<int>(y, x), j = part.at<int>(y, x);
            if (k >= 0 && (largest[k] < 0 || partSize[j] > partSize[largest[k]]))
                largest[k] = j;
        }
    const int grow = (m_tolerance + kStep - 1) / kStep;
    for (int k = 0; k < count; ++k) {
        things[k].core = partColour[largest[k]] / partSize[largest[k]];
        FrameThings::Thing& thing = things[k];
        thing.colours = grown(thing.colours.none() ? edgeColours[k] : thing.colours, grow);
        if (int(thing.outline.size()) < kFewest)
            continue;
        const Edges edges = edgesOf(t, thing.outline);
        thing.paced = paceOf(t, edges, thing.pace, thing.stays);
        // Along a way with few edges across it (the upright sides of a disc
        // whose top and bottom lie beyond the area, or under the letters)
        // the outline hardly tells the pace; the frames that tell it do.
        thing.toldAcross = edges.columnEdges >= kFewest;
        thing.toldDown = edges.rowEdges >= kFewest;
    }
    // Small things without a pace tell nothing.
    things.erase(std::remove_if(things.begin(), things.end(),
                                [&](const FrameThings::Thing& thing) {
                                    return !thing.paced && pixels[thing.label] < kLargePart;
                                }),
                 things.end());
    return out;
}

// Where a thing of frame t is in frame s: its pace times the frames between,
// put right by its outline where that is found there (a pace measured over
// a few frames drifts over many).
cv::Point MovingThings::shiftTo(int t, const FrameThings::Thing& thing, const Edges& edges, int s) const
{
    const int d = std::abs(s - t);
    const cv::Point predicted(int(std::lround(thing.pace.x * (s - t))), int(std::lround(thing.pace.y * (s - t))));
    if (d <= kPaceFrames || int(edges.points.size()) < kFewest)
        return predicted;
    const int reach = 1 + d / (2 * kPaceFrames);
    cv::Point2d best;
    double score = 0;
    const int mm = bestShift(t, edges, s, cv::Rect(predicted.x - reach, predicted.y - reach, 2 * reach + 1, 2 * reach + 1),
                  predicted, best, score, nullptr);
    if (mm >= std::max<double>(kFewest, 0.3 * edges.points.size()))
        return cv::Point(int(std::lround(best.x)), int(std::lround(best.y)));
    return predicted;
}

void MovingThings::carry(int t, const cv::Mat& mask, const FrameThings& frameThings,
                         const std::vector<std::pair<int, const FrameThings*>>& others, cv::Mat& result) const
{
    std::vector<const FrameThings*> around;
    for (const auto& [frame, found] : others)
        if (std::abs(frame - t) <= kSteadyFrames)
            around.push_back(found);
    std::vector<FrameThings::Thing> things = frameThings.things;
    const cv::Rect& area = m_still.area;
    const int n = int(m_frames.size());
    if (things.empty() || !m_still.holds(t))
        return;
    // A thing's pace as the frames around agree on it: the paces of the
    // things of its colour there (its own among them) that lie within a pixel
    // a frame of the pace that most of those frames bear out, when that is
    // most of them, their median. One frame may see a thing only along an
    // edge it shares with another, or not see its edge at all; a pace that
    // the frames around do not bear out (a pattern that repeats, matched one
    // repeat on) is dropped.
    for (FrameThings::Thing& thing : things) {
        // The paces by frame.
        std::vector<std::vector<cv::Point2d>> paces;
        for (const FrameThings* other : around) {
            paces.emplace_back();
            for (const FrameThings::Thing& o : other->things)
                if (o.paced && (other != &frameThings || o.label == thing.label)
                    && cv::norm(o.core - thing.core, cv::NORM_INF) <= 2 * m_tolerance)
                    paces.back().push_back(o.pace);
        }
        auto agree = [](const cv::Point2d& a, const cv::Point2d& b) {
            return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1;
        };
        // The frames that bear a pace out.
        auto frames = [&](const cv::Point2d& p) {
            return int(std::count_if(paces.begin(), paces.end(), [&](const std::vector<cv::Point2d>& f) {
                return std::any_of(f.begin(), f.end(), [&](const cv::Point2d& q) { return agree(p, q); });
            }));
        };
        const int telling = int(std::count_if(paces.begin(), paces.end(), [](const auto& f) { return !f.empty(); }));
        int most = 0;
        cv::Point2d centre;
        for (const auto& f : paces)
            for (const cv::Point2d& p : f) {
                const int n = frames(p);
                if (n > most) {
                    most = n;
                    centre = p;
                }
            }
        thing.paced = !thing.stays && most >= 3 && 2 * most > telling;
        if (!thing.paced)
            continue;
        // Each way's part of it: the median of the agreeing paces of the
        // frames around whose outline tells that way (enough edges across
        // it), and of as many of the nearest frames that tell it as make up
        // kToldFrames; where none does, of all agreeing paces around. A disc
        // whose top and bottom are hidden under the letters or beyond the
        // picture around them shows its pace down only some frames on.
        for (const bool down : {false, true}) {
            auto part = [down](const cv::Point2d& p) { return down ? p.y : p.x; };
            std::vector<std::pair<int, double>> told; // distance, pace that way
            for (const auto& [frame, found] : others)
                for (const FrameThings::Thing& o : found->things)
                    if (o.paced && (down ? o.toldDown : o.toldAcross) && (found != &frameThings || o.label == thing.label)
                        && cv::norm(o.core - thing.core, cv::NORM_INF) <= 2 * m_tolerance && agree(o.pace, centre))
                        told.push_back({std::abs(frame - t), part(o.pace)});
            std::sort(told.begin(), told.end());
            std::vector<double> values;
            for (const auto& [distance, value] : told)
                if (distance <= kSteadyFrames || int(values.size()) < kToldFrames)
                    values.push_back(value);
            if (values.empty())
                for (const auto& f : paces)
                    for (const cv::Point2d& p : f)
                        if (agree(p, centre))
                            values.push_back(part(p));
            (down ? thing.pace.y : thing.pace.x) = median(values);
        }
    }
    std::vector<int> moving;
    for (size_t k = 0; k < things.size(); ++k)
        if (things[k].paced)
            moving.push_back(int(k));
    if (moving.empty())
        return;

    // Where each thing is in each frame, once found.
    std::vector<std::map<int, cv::Point>> shifts(things.size());
    std::vector<Edges> edges(things.size());
    for (int k : moving)
        edges[k] = edgesOf(t, things[k].outline);
    auto placeOf = [&](int k, int s) {
        auto it = shifts[k].find(s);
        if (it == shifts[k].end())
            it = shifts[k].emplace(s, shiftTo(t, things[k], edges[k], s)).first;
        return it->second;
    };
    auto member = [&](int k, int s, cv::Point q) {
        return area.contains(q) && thing(s, q) && things[k].colours[colourIndex(m_frames[s].at<cv::Vec3b>(q))];
    };
    // Which of two things that meet in frame t stands in front: the edge
    // between them moves with that one. Told from the pixels on either side
    // of it across the way they move apart, found again in a frame where the
    // two have moved some pixels apart: shifted as the one in front, they
    // keep their colours.
    std::map<std::pair<int, int>, int> fronts;
    auto frontOf = [&](int i, int j) {
        const auto key = std::make_pair(std::min(i, j), std::max(i, j));
        auto it = fronts.find(key);
        if (it != fronts.end())
            return it->second;
        const FrameThings::Thing& a = things[key.first];
        const FrameThings::Thing& b = things[key.second];
        int front = -1;
        for (int d = 1; d <= kPaceFrames && front < 0; ++d)
            for (int way : {1, -1}) {
                const int s = t + way * d;
                if (s < 0 || s >= n || !m_still.holds(s))
                    continue;
                const cv::Point da = placeOf(key.first, s), db = placeOf(key.second, s);
                if (std::max(std::abs(da.x - db.x), std::abs(da.y - db.y)) < 4)
                    continue;
                int withA = 0, withB = 0;
                const cv::Rect both = (a.extent | b.extent) & area;
                for (int y = both.y; y < both.br().y; ++y)
                    for (int x = both.x; x < both.br().x; ++x) {
                        const cv::Point p(x, y);
                        if (frameThings.owner.at<int>(p - area.tl()) != a.label)
                            continue;
                        for (const cv::Point& e : kSides) {
                            // An edge along the way the two move apart keeps to both.
                            const cv::Point r = p + e;
                            if (e.dot(da - db) == 0 || !area.contains(r) || frameThings.owner.at<int>(r - area.tl()) != b.label)
                                continue;
                            // A pixel off the edge each way: the soft edge moved by a
                            // fraction of a pixel is neither's colour.
                            const cv::Point pa = p - e, rb = r + e;
                            withA += member(key.first, s, pa + da) && member(key.second, s, rb + da);
                            withB += member(key.first, s, pa + db) && member(key.second, s, rb + db);
                        }
                    }
                if (std::max(withA, withB) >= kFewest / 2 && std::max(withA, withB) >= 2 * std::min(withA, withB)) {
                    front = withA > withB ? key.first : key.second;
                    break;
                }
            }
        fronts.emplace(key, front);
        return front;
    };

    struct Claim
    {
        int thing, distance;
        cv::Vec3b value;
    };
    std::vector<Claim> claims;
    const cv::Rect frame(0, 0, result.cols, result.rows);
    const cv::Rect need = cv::boundingRect(mask);
    const int farthest = std::max(t - m_still.begin, m_still.end - 1 - t);
    for (int y = need.y; y < need.br().y; ++y) {
        const uchar* m = mask.ptr<uchar>(y);
        for (int x = need.x; x < need.br().x; ++x) {
            if (!m[x])
                continue;
            // Each moving thing followed through the frames of the still
            // picture, both ways, until a frame shows it or the still picture
            // at its place; another thing there (or what is left of the
            // letters' soft edge) tells nothing.
            claims.clear();
            bool absent = false, unknown = false;
            for (int k : moving) {
                bool told = false;
                for (int d = 1; d <= farthest && !told; ++d)
                    for (int way : {-1, 1}) {
                        const int s = t + way * d;
                        if (s < 0 || s >= n || !m_still.holds(s))
                            continue;
                        const cv::Point q = cv::Point(x, y) + placeOf(k, s);
                        if (!frame.contains(q) || !shown(s, q))
                            continue;
                        if (member(k, s, q)) {
                            claims.push_back({k, d, m_frames[s].at<cv::Vec3b>(q)});
                            told = true;
                            break;
                        }
                        if (!thing(s, q)) {
                            absent = true;
                            told = true;
                        }
                    }
                const cv::Rect& e = things[k].extent;
                unknown = unknown || (!told && things[k].touches && x >= e.x - 2 && x < e.br().x + 2);
            }
            // What stands where a thing without a pace reaches is not known.
            for (const FrameThings::Thing& thing : things)
                unknown = unknown
                    || (!thing.paced && thing.touches && x >= thing.extent.x - 2 && x < thing.extent.br().x + 2);
            const cv::Point inArea = cv::Point(x, y) - area.tl();
            if (!claims.empty()) {
                const Claim* best = &claims.front();
                for (const Claim& c : claims) {
                    const int front = &c == best ? -1 : frontOf(best->thing, c.thing);
                    if (front == c.thing || (front < 0 && c.distance < best->distance))
                        best = &c;
                }
                result.at<cv::Vec3b>(y, x) = best->value;
            } else if (absent && !unknown && m_still.seen.at<uchar>(inArea)) {
                result.at<cv::Vec3b>(y, x) = m_still.median.at<cv::Vec3b>(inArea);
            }
        }
    }
}
