#include "platform/CaptionFootprint.h"

#include "platform/BoxBlend.h"
#include "platform/SingleThreadOpenCv.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace {

cv::Mat squareKernel(int half)
{
    return cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * half + 1, 2 * half + 1));
}

cv::Mat grown(const cv::Mat& m, int by)
{
    if (by <= 0)
        return m.clone();
    cv::Mat out;
    cv::dilate(m, out, squareKernel(by));
    return out;
}

cv::Rect padded(const cv::Rect& r, int by)
{
    return cv::Rect(r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by);
}

cv::Mat frameDifference(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat d;
    cv::absdiff(a, b, d);
    return d;
}

// Clears the pixels of `letters` whose group in `labels` is marked picture.
void clearGroups(cv::Mat letters, const cv::Mat& labels, const std::vector<uchar>& picture)
{
    for (int y = 0; y < letters.rows; ++y) {
        const int* l = labels.ptr<int>(y);
        uchar* m = letters.ptr<uchar>(y);
        for (int x = 0; x < letters.cols; ++x)
            if (picture[l[x]])
                m[x] = 0;
    }
}

// Brightest channel.
cv::Mat channelMax(const cv::Mat& bgr)
{
    cv::Mat c[3];
    cv::split(bgr, c);
    cv::max(c[0], c[1], c[0]);
    cv::max(c[0], c[2], c[0]);
    return c[0];
}

// One edge of a box: where it lies, the share of its length along which the
// inside differs from the outside in the edge's direction, the sharpness of
// the step there.
struct Edge
{
    int at = -1;
    double share = 0;
    int sign = 0;
};

// -1 when the inside is darker than the outside, 1 when lighter, 0 when they
// hardly differ: by less than `contrast` levels of the channel sum, or than
// 15 % of the outside's distance from black or white (a box darkens a dark
// picture by little).
int stepAcross(int in, int out, int contrast)
{
    const int least = std::max(contrast, std::min(out, 765 - out) * 15 / 100);
    return in < out - least ? -1 : in > out + least ? 1 : 0;
}

// The share of an edge at `pos` (see scanEdge) along which the inside differs
// from the outside in the direction `sign`.
double edgeShare(const cv::Mat& level, bool rows, int in, int pos, int spanFrom, int spanTo, int contrast, int sign)
{
    const int limit = rows ? level.rows : level.cols;
    const int inPos = pos + in, outPos = pos - 2 * in;
    if (spanTo <= spanFrom || inPos < 0 || inPos >= limit || outPos < 0 || outPos >= limit)
        return 0;
    int hits = 0;
    for (int s = spanFrom; s < spanTo; ++s) {
        const int inside = rows ? level.at<ushort>(inPos, s) : level.at<ushort>(s, inPos);
        const int outside = rows ? level.at<ushort>(outPos, s) : level.at<ushort>(s, outPos);
        hits += stepAcross(inside, outside, contrast) == sign;
    }
    return double(hits) / (spanTo - spanFrom);
}

// The best edge among positions [from, to] of one side. `level` is the
// channel sum (16-bit); `rows` says the edge is a row (top or bottom), `in`
// is the direction of the box's inside (+1: larger coordinates); `wanted`,
// when not 0, the sign of the step (-1: a darker inside).
Edge scanEdge(const cv::Mat& level, bool rows, int in, int from, int to, int spanFrom, int spanTo, int contrast,
              int wanted = 0)
{
    Edge best;
    double bestSharp = 0;
    const int length = spanTo - spanFrom;
    if (length <= 0)
        return best;
    auto at = [&](int pos, int span) {
        return rows ? int(level.at<ushort>(pos, span)) : int(level.at<ushort>(span, pos));
    };
    const int limit = rows ? level.rows : level.cols;
    struct Found
    {
        int at;
        double share;
        int sign;
        double sharpness;
    };
    std::vector<Found> found;
    for (int pos = from; pos <= to; ++pos) {
        // The inside one step past the edge, the outside two steps before it:
        // the step itself is soft after scaling.
        const int inPos = pos + in, outPos = pos - 2 * in, before = pos - in;
        if (inPos < 0 || inPos >= limit || outPos < 0 || outPos >= limit)
            continue;
        int dark = 0, light = 0;
        double step = 0;
        for (int s = spanFrom; s < spanTo; ++s) {
            const int st = stepAcross(at(inPos, s), at(outPos, s), contrast);
            dark += st < 0;
            light += st > 0;
            step += at(pos, s) - at(before, s);
        }
        const int sign = wanted != 0 ? wanted : dark >= light ? -1 : 1;
        found.push_back({pos, double(sign < 0 ? dark : light) / length, sign, step * sign});
    }
    double top = 0;
    for (const Found& f : found)
        top = std::max(top, f.share);
    // Among the positions nearly as consistent, the sharpest step.
    for (const Found& f : found) {
        if (f.share < top - 0.05)
            continue;
        if (best.at < 0 || f.sharpness > bestSharp) {
            best = {f.at, f.share, f.sign};
            bestSharp = f.sharpness;
        }
    }
    return best;
}

// The samples of a BGR image where mask is set, per channel.
void collect(const cv::Mat& image, const cv::Mat& mask, std::vector<float> (&out)[3])
{
    for (int y = 0; y < image.rows; ++y) {
        const uchar* m = mask.ptr<uchar>(y);
        const cv::Vec3b* p = image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < image.cols; ++x)
            if (m[x])
                for (int c = 0; c < 3; ++c)
                    out[c].push_back(p[x][c]);
    }
}

// The letters' line: the bounding rectangle of the largest group of strokes
// that lie close along a row (picture strokes further off are left out).
cv::Rect textLine(const cv::Mat& letters, int strokeWidth)
{
    const cv::Rect shape = cv::boundingRect(letters);
    if (shape.empty())
        return shape;
    cv::Mat joined, labels, stats, centroids;
    cv::dilate(letters(shape), joined, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(strokeWidth + 1, 5)));
    const int n = cv::connectedComponentsWithStats(joined, labels, stats, centroids, 8, CV_32S);
    std::vector<int> count(n, 0);
    for (int y = 0; y < shape.height; ++y) {
        const uchar* l = letters.ptr<uchar>(shape.y + y) + shape.x;
        const int* k = labels.ptr<int>(y);
        for (int x = 0; x < shape.width; ++x)
            if (l[x])
                ++count[k[x]];
    }
    const int best = int(std::max_element(count.begin() + 1, count.end()) - count.begin());
    const cv::Mat mine = (labels == best) & letters(shape);
    return cv::boundingRect(mine) + shape.tl();
}

// The channel sum over `area`, zero elsewhere.
cv::Mat channelSum(const cv::Mat& frame, const cv::Rect& area)
{
    cv::Mat level = cv::Mat::zeros(frame.size(), CV_16U), wide;
    frame(area).convertTo(wide, CV_16UC3);
    cv::transform(wide, level(area), cv::Matx13f(1, 1, 1));
    return level;
}

cv::Mat rectMask(cv::Size size, const cv::Rect& r)
{
    cv::Mat m = cv::Mat::zeros(size, CV_8U);
    const cv::Rect inFrame = r & cv::Rect(0, 0, size.width, size.height);
    if (!inFrame.empty())
        m(inFrame).setTo(255);
    return m;
}

} // namespace

CaptionFootprint::CaptionFootprint(const TemporalInpaintParams& params)
    : m_params(params)
{
}

// Bright strokes inside the mask, where a subtitle's letters are: narrower
// than the opening, standing out from it, bright themselves; or coloured
// strokes whose weakest channel is darker than around them.
void CaptionFootprint::strokes(const cv::Mat& frame, const cv::Mat& mask, cv::Mat& out) const
{
    const TemporalInpaintParams& p = m_params;
    out = cv::Mat::zeros(frame.size(), CV_8U);
    const cv::Rect box = cv::boundingRect(mask);
    if (box.empty())
        return;
    const cv::Rect area = padded(box, p.strokeWidth) & cv::Rect(0, 0, frame.cols, frame.rows);
    cv::Mat c[3];
    cv::split(frame(area), c);
    cv::Mat v, opened;
    cv::max(c[0], c[1], v);
    cv::max(v, c[2], v);
    cv::morphologyEx(v, opened, cv::MORPH_OPEN, squareKernel(p.strokeWidth / 2));
    cv::Mat top;
    cv::subtract(v, opened, top);
    const cv::Mat inside = mask(area);
    cv::Mat bright = (top > p.inkContrast) & (v > p.inkBrightness) & inside;
    if (p.inkColourContrast > 0) {
        cv::Mat weakest, closed, hat, colour;
        cv::min(c[0], c[1], weakest);
        cv::min(weakest, c[2], weakest);
        cv::morphologyEx(weakest, closed, cv::MORPH_CLOSE, squareKernel(p.strokeWidth / 2));
        cv::subtract(closed, weakest, hat);
        cv::subtract(v, weakest, colour);
        bright |= (hat > p.inkColourContrast) & (colour > p.inkColourContrast) & (v > p.inkBrightness) & inside;
    }
    bright.copyTo(out(area));
}

// The pixels of `maps[i]` that stand at the same place in enough of the
// frames up to inkFrames away (a subtitle stays put while the picture moves).
std::vector<cv::Mat> CaptionFootprint::steady(const std::vector<cv::Mat>& maps) const
{
    const int n = int(maps.size());
    const int reach = m_params.inkFrames;
    std::vector<cv::Mat> out(n);
    // Each map grown once, not once for every frame that looks at it; an
    // empty one votes for nothing.
    std::vector<cv::Mat> near(n);
    std::vector<char> any(n, 0);
    parallelLoop(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            any[i] = cv::countNonZero(maps[i]) > 0;
            if (any[i])
                cv::dilate(maps[i], near[i], squareKernel(1));
        }
    });
    parallelLoop(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            if (!any[i]) {
                out[i] = maps[i];
                continue;
            }
            // Votes count only where the map holds strokes: within its bounds.
            const cv::Rect bounds = cv::boundingRect(maps[i]);
            cv::Mat votes = cv::Mat::zeros(bounds.size(), CV_8U);
            int others = 0;
            for (int d = -reach; d <= reach; ++d) {
                const int j = i + d;
                if (d == 0 || j < 0 || j >= n)
                    continue;
                ++others;
                if (any[j])
                    cv::add(votes, 1, votes, near[j](bounds));
            }
            if (others == 0) {
                out[i] = maps[i].clone();
                continue;
            }
            out[i] = cv::Mat::zeros(maps[i].size(), maps[i].type());
            cv::Mat kept = out[i](bounds);
            cv::bitwise_and(maps[i](bounds), votes >= std::min(others, std::max(1, reach)), kept);
        }
    });
    return out;
}

// Grainy strokes that stand where frames without a caption show strokes too
// (a still checkerboard of noisy squares): each group of touching strokes
// whose pixels mostly lie on those frames' strokes, and whose colour changes
// from frame to frame by more than kGrain on average, is picture. A caption
// comes and goes, in a steady colour; its strokes, taken as picture, would
// stay, while grain borrowed from other frames comes out blurred. The
// detection may miss a caption's first or last frames: frames this close to a
// captioned one are not taken as bare (a caption may still go on past them:
// its steady colour keeps it).
void CaptionFootprint::dropStanding(std::vector<cv::Mat>& letters, const std::vector<cv::Mat>& frames,
                                    const std::vector<cv::Mat>& strokes, const std::vector<char>& bare) const
{
    constexpr int kMissed = 5;
    constexpr int kBare = 4;       // bare frames looked at each way
    constexpr double kMost = 0.6;
    constexpr int kGrain = 12;
    const int n = int(letters.size());
    std::vector<char> far(n, 0);
    for (int j = 0; j < n; ++j) {
        far[j] = 1;
        for (int k = std::max(0, j - kMissed); k <= std::min(n - 1, j + kMissed) && far[j]; ++k)
            far[j] = bare[k];
    }
    parallelLoop(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            const cv::Rect shape = cv::boundingRect(letters[i]);
            if (shape.empty())
                continue;
            // Where the bare frames on either side show strokes (grain moves
            // a stroke's edge by a pixel).
            cv::Mat standing = cv::Mat::zeros(shape.size(), CV_8U);
            int seen = 0;
            for (int way : {-1, 1}) {
                int found = 0;
                for (int j = i + way; j >= 0 && j < n && found < kBare; j += way) {
                    if (!far[j])
                        continue;
                    ++found;
                    standing |= grown(strokes[j], 1)(shape);
                }
                seen += found;
            }
            if (seen == 0)
                continue;
            cv::Mat labels;
            const int groups = cv::connectedComponents(letters[i](shape), labels, 8, CV_32S);
            // The change to the nearer in colour of the frames on either side
            // (the caption may begin or end at this one).
            cv::Mat change = channelMax(frameDifference(frames[i](shape), frames[std::max(0, i - 1)](shape)));
            if (i + 1 < n)
                cv::min(change, channelMax(frameDifference(frames[i](shape), frames[i + 1](shape))), change);
            std::vector<int> size(groups, 0), on(groups, 0);
            std::vector<double> grain(groups, 0);
            for (int y = 0; y < shape.height; ++y) {
                const int* l = labels.ptr<int>(y);
                const uchar* s = standing.ptr<uchar>(y);
                const uchar* c = change.ptr<uchar>(y);
                for (int x = 0; x < shape.width; ++x) {
                    ++size[l[x]];
                    on[l[x]] += s[x] != 0;
                    grain[l[x]] += c[x];
                }
            }
            std::vector<uchar> picture(groups, 0);
            for (int k = 1; k < groups; ++k)
                picture[k] = on[k] >= kMost * size[k] && grain[k] > kGrain * double(size[k]);
            clearGroups(letters[i](shape), labels, picture);
        }
    });
}

// Strokes that move with the picture: compared with a frame in which the
// picture has moved by more than a stroke's width, most of a letter stands at
// the same place and most of a stroke of the picture where the picture took
// it. Each group of touching strokes goes by the frames that tell the two
// apart; a frame without the caption tells nothing, and strokes that no frame
// tells apart stay letters (a still camera).
void CaptionFootprint::dropMoving(std::vector<cv::Mat>& letters, const std::vector<cv::Mat>& strokes,
                                  const PictureMotion& motion) const
{
    const int n = int(letters.size());
    const int apart = std::max(3, m_params.strokeWidth / 2);
    constexpr int kReach = 45;      // frames looked at each way
    constexpr int kCompared = 3;    // frames compared each way
    constexpr double kMost = 0.6;
    std::vector<cv::Mat> near(n);
    parallelLoop(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i)
            near[i] = grown(strokes[i], 1);
    });
    parallelLoop(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            const cv::Rect shape = cv::boundingRect(letters[i]);
            if (shape.empty())
                continue;
            const cv::Rect area = padded(shape, apart + 2) & cv::Rect(0, 0, letters[i].cols, letters[i].rows);
            cv::Mat labels;
            const int groups = cv::connectedComponents(letters[i](area), labels, 8, CV_32S);
            std::vector<int> size(groups, 0);
            for (int y = 0; y < area.height; ++y) {
                const int* l = labels.ptr<int>(y);
                for (int x = 0; x < area.width; ++x)
                    ++size[l[x]];
            }
            std::vector<int> forLetters(groups, 0), forPicture(groups, 0);
            const cv::Matx33d fromShot = motion.toShot[i].inv();
            const std::vector<cv::Point2d> corners = {shape.tl(), cv::Point2d(shape.br().x, shape.y),
                                                      cv::Point2d(shape.x, shape.br().y), shape.br()};
            for (int way : {-1, 1}) {
                int compared = 0;
                double wanted = apart;
                for (int d = 1; d <= kReach && compared < kCompared; ++d) {
                    const int j = i + way * d;
                    if (j < 0 || j >= n || motion.shot[j] != motion.shot[i])
                        break;
                    // Frame j's coordinates to frame i's.
                    const cv::Matx33d w = fromShot * motion.toShot[j];
                    double moved = 0;
                    for (const cv::Point2d& c : corners) {
                        const cv::Vec3d to = w * cv::Vec3d(c.x, c.y, 1);
                        moved = std::max(moved, std::hypot(to[0] - c.x, to[1] - c.y));
                    }
                    if (moved < wanted)
                        continue;
                    wanted = moved + apart;
                    ++compared;
                    const cv::Matx23d toArea(w(0, 0), w(0, 1), w(0, 2) - area.x, w(1, 0), w(1, 1), w(1, 2) - area.y);
                    cv::Mat carried;
                    cv::warpAffine(near[j], carried, toArea, area.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT, 0);
                    const cv::Mat stayed = near[j](area);
                    std::vector<int> stays(groups, 0), moves(groups, 0);
                    for (int y = 0; y < area.height; ++y) {
                        const int* l = labels.ptr<int>(y);
                        const uchar* a = stayed.ptr<uchar>(y);
                        const uchar* b = carried.ptr<uchar>(y);
                        for (int x = 0; x < area.width; ++x) {
                            stays[l[x]] += a[x] != 0;
                            moves[l[x]] += b[x] != 0;
                        }
                    }
                    for (int k = 1; k < groups; ++k) {
                        if (stays[k] >= kMost * size[k] && stays[k] > moves[k])
                            ++forLetters[k];
                        else if (moves[k] >= kMost * size[k] && moves[k] > stays[k])
                            ++forPicture[k];
                    }
                }
            }
            std::vector<uchar> picture(groups, 0);
            for (int k = 1; k < groups; ++k)
                picture[k] = forPicture[k] > forLetters[k];
            clearGroups(letters[i](area), labels, picture);
        }
    });
}

// On a still camera a caption's letters come and go with it while the
// picture's strokes stay. Against the frame furthest before and the one
// furthest after that show the same place and no caption (`bare`; the first
// and the last frame when none is told): where a good part of a frame's
// letters is missing there (the caption is not shown), its strokes that
// stand there all the same are picture. Pixel by pixel: a letter may touch
// the picture's strokes. Another caption's letters are no picture: where
// they stand as this one's do (a stroke both lines have at one place) they
// would keep that stroke. A caption shown in every frame tells nothing and
// keeps all its strokes.
void CaptionFootprint::dropStaying(std::vector<cv::Mat>& letters, const std::vector<cv::Mat>& strokes,
                                   const PictureMotion& motion, const std::vector<char>& bare) const
{
    const int n = int(letters.size());
    if (n < 2)
        return;
    constexpr double kCaption = 0.2; // the share of a frame's strokes that come and go with a caption
    const bool told = int(bare.size()) == n && std::count(bare.begin(), bare.end(), 1) > 0;
    auto captionFree = [&](int j) { return !told || bare[j]; };
    // Per frame, the frames it is compared with (-1: none).
    std::vector<std::array<int, 2>> against(n, {-1, -1});
    std::vector<char> used(n, 0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i && against[i][0] < 0; ++j)
            if (captionFree(j) && motion.sameView(i, j))
                against[i][0] = j;
        for (int j = n - 1; j > i && against[i][1] < 0; --j)
            if (captionFree(j) && motion.sameView(i, j))
                against[i][1] = j;
        if (!told) {
            // The ends themselves or nothing, as when no frame is told bare.
            against[i][0] = against[i][0] == 0 ? 0 : -1;
            against[i][1] = against[i][1] == n - 1 ? n - 1 : -1;
        }
        for (int j : against[i])
            if (j >= 0)
                used[j] = 1;
    }
    std::vector<cv::Mat> near(n);
    parallelLoop(cv::Range(0, n), [&](const cv::Range& r) {
        for (int j = r.start; j < r.end; ++j)
            if (used[j])
                near[j] = grown(strokes[j], 1);
    });
    parallelLoop(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            const cv::Rect shape = cv::boundingRect(letters[i]);
            if (shape.empty())
                continue;
            cv::Mat mine = letters[i](shape);
            const int total = cv::countNonZero(mine);
            cv::Mat picture = cv::Mat::zeros(shape.size(), CV_8U);
            for (int j : against[i]) {
                if (j < 0)
                    continue;
                if (cv::countNonZero(mine & ~near[j](shape)) >= kCaption * total)
                    picture |= strokes[j](shape);
            }
            mine.setTo(0, picture);
        }
    });
}

// A box around the letters: four edges, each a straight line along which the
// inside is darker (or lighter) than the outside nearly all the way.
cv::Rect CaptionFootprint::boxAround(const cv::Mat& level, const cv::Rect& letters, const cv::Rect& limit) const
{
    const TemporalInpaintParams& p = m_params;
    const int contrast = p.boxContrast;
    const int border = std::max(letters.height, 8);
    auto rowsOver = [&](int from, int to, Edge& top, Edge& bottom) {
        top = scanEdge(level, true, 1, std::max(limit.y + 2, letters.y - border), letters.y - 2, from, to, contrast);
        bottom = scanEdge(level, true, -1, letters.br().y + 1, std::min(limit.br().y - 3, letters.br().y + border),
                          from, to, contrast);
        return top.at >= 0 && bottom.at >= 0 && top.share >= p.boxShare && bottom.share >= p.boxShare
            && top.sign == bottom.sign && bottom.at - top.at >= 6;
    };
    Edge top, bottom;
    if (!rowsOver(letters.x, letters.br().x, top, bottom))
        return {};
    // The sides, the outermost lines along which the inside differs all the
    // way, the top or bottom edge reaches right up to them and not both go
    // on past them (an edge of the picture beside the box fails the first,
    // a letter's stem inside it the last), then placed on the sharpest step
    // nearby.
    const int middle = letters.x + letters.width / 2;
    auto side = [&](int in) {
        Edge found;
        const int outer = in > 0 ? limit.x + 2 : limit.br().x - 3;
        for (int x = outer; in > 0 ? x < middle : x > middle; x += in) {
            const int reach = 16;
            const int from = in > 0 ? x + 2 : std::max(middle, x - reach);
            const int to = in > 0 ? std::min(middle, x + 2 + reach) : x - 1;
            const int pastFrom = in > 0 ? std::max(limit.x, x - 2 - reach) : x + 3;
            const int pastTo = in > 0 ? x - 2 : std::min(limit.br().x, x + 3 + reach);
            auto reaches = [&](int from, int to) {
                return std::pair(edgeShare(level, true, 1, top.at, from, to, contrast, top.sign) >= p.boxShare,
                                 edgeShare(level, true, -1, bottom.at, from, to, contrast, top.sign) >= p.boxShare);
            };
            const auto [topIn, bottomIn] = reaches(from, to);
            const auto [topPast, bottomPast] = reaches(pastFrom, pastTo);
            if (edgeShare(level, false, in, x, top.at + 2, bottom.at - 1, contrast, top.sign) >= p.boxShare
                && (topIn || bottomIn) && !(topPast && bottomPast)) {
                found = scanEdge(level, false, in, x - 2, x + 2, top.at + 2, bottom.at - 1, contrast, top.sign);
                break;
            }
        }
        return found;
    };
    const Edge left = side(1), right = side(-1);
    if (left.at < 0 || right.at < 0 || right.at - left.at < 6)
        return {};
    // The top and bottom again, over the box's own width.
    if (!rowsOver(left.at + 2, right.at - 1, top, bottom) || top.sign != left.sign)
        return {};
    return cv::Rect(cv::Point(left.at, top.at), cv::Point(right.at + 1, bottom.at + 1));
}

cv::Rect CaptionFootprint::findBox(const cv::Mat& frame, const cv::Rect& text, int reach) const
{
    const cv::Rect all(0, 0, frame.cols, frame.rows);
    const cv::Rect limit = padded(text, reach) & all;
    if (m_params.boxContrast <= 0 || (text & all).empty() || frame.channels() != 3)
        return {};
    return boxAround(channelSum(frame, limit), text & all, limit);
}

// The letters' style in one frame: the offset of their drop shadow, (0, 0)
// for none, found where their shape shifted darkens the picture on that side
// and not on the other (the smallest such offset: a dark object beside the
// letters darkens further ones); and the width of their outline, the
// distances from them at which most pixels off the shadow are dark (the
// letters' own soft edge may come first).
void CaptionFootprint::measureStyle(const cv::Mat& frame, const cv::Mat& letters, const cv::Rect& area,
                                    cv::Point& shadowOffset, int& outline) const
{
    const TemporalInpaintParams& p = m_params;
    const cv::Mat s = letters(area);
    const cv::Mat dark = channelMax(frame(area)) < p.outlineDarkness;
    const cv::Mat nearLetters = grown(s, 1);
    shadowOffset = cv::Point(0, 0);
    outline = 0;
    if (p.shadowReach > 0) {
        const cv::Rect whole(0, 0, s.cols, s.rows);
        const cv::Rect shape = cv::boundingRect(s);
        // The share of dark pixels where the letters' shape lands when
        // shifted by d, less that when shifted the other way: a shadow
        // darkens one side of the letters, an outline both.
        auto darkShare = [&](const cv::Point& d) {
            const cv::Rect to = (shape + d) & whole;
            if (to.empty())
                return 0.0;
            const cv::Mat landed = s(to - d) & ~nearLetters(to);
            const int count = cv::countNonZero(landed);
            return count >= 30 ? double(cv::countNonZero(landed & dark(to))) / count : 0.0;
        };
        auto shadowShare = [&](int dx, int dy) {
            const double ahead = darkShare({dx, dy});
            return ahead >= p.shadowShare ? ahead - darkShare({-dx, -dy}) : 0.0;
        };
        // The strongest offset, or a shorter one nearly as strong.
        std::vector<std::pair<double, cv::Point>> found;
        double best = 0;
        for (int reach = 2; reach <= p.shadowReach; ++reach)
            for (int dy = -reach; dy <= reach; ++dy)
                for (int dx = -reach; dx <= reach; ++dx) {
                    if (std::max(std::abs(dx), std::abs(dy)) != reach)
                        continue;
                    const double share = shadowShare(dx, dy);
                    found.push_back({share, cv::Point(dx, dy)});
                    best = std::max(best, share);
                }
        if (best >= 0.3)
            for (const auto& [share, d] : found)
                if (share >= best - 0.05) {
                    shadowOffset = d;
                    break;
                }
    }
    if (p.outlineWidth > 0) {
        const cv::Mat shadow = shadowRegion(s, shadowOffset);
        cv::Mat inner = s.clone();
        for (int k = 1; k <= p.outlineWidth; ++k) {
            cv::Mat outer = grown(inner, 1);
            const cv::Mat ring = outer & ~inner & ~shadow;
            const int n = cv::countNonZero(ring);
            const bool isDark = n > 0 && cv::countNonZero(ring & dark) >= p.outlineShare * n;
            if (isDark)
                outline = k;
            else if (outline > 0 || k > 2)
                break;
            inner = outer;
        }
    }
}

// From the letters to their copy shifted by `offset`: a soft shadow fills the
// pixels between.
cv::Mat CaptionFootprint::shadowRegion(const cv::Mat& letters, cv::Point offset)
{
    cv::Mat shadow = cv::Mat::zeros(letters.size(), CV_8U);
    const int steps = std::max(std::abs(offset.x), std::abs(offset.y));
    if (steps == 0)
        return shadow;
    const cv::Rect whole(0, 0, letters.cols, letters.rows);
    const cv::Mat source = grown(letters, 1);
    for (int t = 1; t <= steps; ++t) {
        const cv::Point d(int(std::lround(double(offset.x) * t / steps)), int(std::lround(double(offset.y) * t / steps)));
        const cv::Rect to = (whole + d) & whole;
        cv::Mat part = shadow(to);
        part |= source(to - d);
    }
    return shadow;
}

// The blend of a box shown over frames [first, last]: the box's inside
// against the same pixels in the frame before it appears or the frame after
// it goes (a neighbouring frame shows nearly the same picture), a line
// through the quantiles of both giving gain and offset. When no such frame is
// there: a dark box (no offset) whose gain is the median ratio of the pixels
// just inside its edge to those just outside.
void CaptionFootprint::estimateBlend(const std::vector<cv::Mat>& frames, const std::vector<CaptionFrame>& caption,
                                     int first, int last, CaptionBox& box) const
{
    const TemporalInpaintParams& p = m_params;
    const cv::Size size = frames.front().size();
    const int n = int(frames.size());
    const cv::Rect r = box.rect;
    const cv::Rect all(0, 0, size.width, size.height);
    box.undoable = false;
    std::vector<float> obs[3], ref[3];
    const cv::Mat interior = rectMask(size, padded(r, -(p.boxEdge + 1)));
    const cv::Rect around = padded(r, 3) & all;
    // Whether frame j shows no edge where the box's top is, in the direction
    // the box's own frames show it.
    auto topShare = [&](int j, int sign) {
        return edgeShare(channelSum(frames[j], around), true, 1, r.y, r.x + 2, r.br().x - 2, p.boxContrast, sign);
    };
    const int sign = topShare(first, -1) >= topShare(first, 1) ? -1 : 1;
    auto boxless = [&](int j) { return (caption[j].box.rect & r).area() == 0 && topShare(j, sign) <= 0.4; };
    // A box may fade in or out over a few frames that the detection missed.
    constexpr int kSearch = 8;
    for (const auto& [inBox, away] : {std::pair<int, int>{first, -1}, std::pair<int, int>{last, 1}}) {
        for (int outside = inBox + away; outside >= 0 && outside < n && std::abs(outside - inBox) <= kSearch;
             outside += away) {
            if (!boxless(outside))
                continue;
            // Off the letters of both frames.
            const cv::Mat where = interior & ~caption[inBox].ink & ~caption[outside].ink;
            collect(frames[inBox], where, obs);
            collect(frames[outside], where, ref);
            break;
        }
    }
    if (obs[0].size() >= 200) {
        if (!blendFromQuantiles(obs, ref, box))
            return;
    } else {
        std::vector<float> ratio[3];
        const int d = p.boxEdge + 2;
        const int step = std::max(1, (last - first + 1) / 8);
        for (int i = first; i <= last; i += step) {
            const cv::Mat& f = frames[i];
            const cv::Mat& ink = caption[i].ink;
            auto pair = [&](cv::Point in, cv::Point out) {
                if (!all.contains(in) || !all.contains(out) || ink.at<uchar>(in) || ink.at<uchar>(out))
                    return;
                const cv::Vec3b a = f.at<cv::Vec3b>(in), b = f.at<cv::Vec3b>(out);
                for (int c = 0; c < 3; ++c)
                    if (b[c] >= 24)
                        ratio[c].push_back(float(a[c]) / b[c]);
            };
            for (int x = r.x + d; x < r.br().x - d; ++x) {
                pair({x, r.y + d}, {x, r.y - d - 1});
                pair({x, r.br().y - 1 - d}, {x, r.br().y + d});
            }
            for (int y = r.y + d; y < r.br().y - d; ++y) {
                pair({r.x + d, y}, {r.x - d - 1, y});
                pair({r.br().x - 1 - d, y}, {r.br().x + d, y});
            }
        }
        for (int c = 0; c < 3; ++c) {
            if (ratio[c].size() < 50)
                return;
            box.gain[c] = sampleQuantiles(ratio[c], {0.5})[0];
            box.offset[c] = 0;
        }
    }
    box.undoable = true;
    for (int c = 0; c < 3; ++c)
        box.undoable = box.undoable && box.gain[c] >= p.boxMinGain && box.gain[c] <= 1.25;
}

void CaptionFootprint::undoBlend(cv::Mat& frame, const cv::Mat& where, const CaptionBox& box)
{
    const cv::Rect r = cv::boundingRect(where);
    for (int y = r.y; y < r.br().y; ++y) {
        const uchar* m = where.ptr<uchar>(y);
        cv::Vec3b* px = frame.ptr<cv::Vec3b>(y);
        for (int x = r.x; x < r.br().x; ++x)
            if (m[x])
                for (int c = 0; c < 3; ++c)
                    px[x][c] = cv::saturate_cast<uchar>((px[x][c] - box.offset[c]) / box.gain[c]);
    }
}

std::vector<CaptionFrame> CaptionFootprint::classify(const std::vector<cv::Mat>& frames,
                                                     const std::vector<cv::Mat>& masks,
                                                     const PictureMotion& motion,
                                                     const std::vector<char>& bare) const
{
    const TemporalInpaintParams& p = m_params;
    const int n = int(frames.size());
    std::vector<cv::Mat> found(n);
    parallelLoop(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i)
            strokes(frames[i], masks[i] != 0, found[i]);
    });
    std::vector<cv::Mat> letters = steady(found);
    if (int(bare.size()) == n)
        dropStanding(letters, frames, found, bare);
    if (int(motion.shot.size()) == n && int(motion.toShot.size()) == n) {
        dropMoving(letters, found, motion);
        dropStaying(letters, found, motion, bare);
    }

    // The letters' line in each frame; for now `ink` keeps the letters'
    // reach, which the blend's estimate stays clear of.
    std::vector<CaptionFrame> out(n);
    std::vector<cv::Rect> lines(n), areas(n);
    parallelLoop(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            out[i].ink = grown(letters[i], p.outlineWidth + p.inkGrow);
            lines[i] = textLine(letters[i], p.strokeWidth);
            areas[i] = padded(cv::boundingRect(masks[i] != 0), p.strokeWidth)
                & cv::Rect(0, 0, frames[i].cols, frames[i].rows);
        }
    });
    // A box stands, unchanged, as long as its caption does: a run of frames
    // showing the same line of letters (gaps of a few frames bridged) takes
    // the median of the boxes found on its frames, when enough of them found
    // one and enough agree with it (a moving picture lines up with the
    // letters now and then, a box nearly always). A run shorter than the
    // frames that strokes must stand in has none.
    auto sameLine = [](const cv::Rect& a, const cv::Rect& b) {
        const int tolerance = std::max(3, std::min(a.height, b.height) / 4);
        return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance
            && std::abs(a.br().x - b.br().x) <= tolerance && std::abs(a.br().y - b.br().y) <= tolerance;
    };
    std::vector<std::pair<int, int>> runs;
    for (int first = 0; first < n && p.boxContrast > 0;) {
        if (lines[first].empty()) {
            ++first;
            continue;
        }
        int last = first;
        for (int j = first + 1; j < n && j - last <= 3; ++j)
            if (!lines[j].empty() && sameLine(lines[j], lines[last]))
                last = j;
        if (last - first + 1 >= 2 * p.inkFrames + 1)
            runs.push_back({first, last});
        first = last + 1;
    }
    std::vector<cv::Rect> boxes(n);
    parallelLoop(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i)
            if (!lines[i].empty() && p.boxContrast > 0)
                boxes[i] = boxAround(channelSum(frames[i], areas[i]), lines[i], areas[i]);
    });
    for (const auto& [first, last] : runs) {
        std::vector<int> edges[4];
        for (int j = first; j <= last; ++j) {
            const cv::Rect& r = boxes[j];
            if (r.empty())
                continue;
            edges[0].push_back(r.x);
            edges[1].push_back(r.y);
            edges[2].push_back(r.br().x);
            edges[3].push_back(r.br().y);
        }
        if (int(edges[0].size()) < std::max(2 * p.inkFrames + 1, (last - first + 1) / 4))
            continue;
        int e[4];
        for (int k = 0; k < 4; ++k) {
            std::nth_element(edges[k].begin(), edges[k].begin() + long(edges[k].size() / 2), edges[k].end());
            e[k] = edges[k][edges[k].size() / 2];
        }
        const cv::Rect box(cv::Point(e[0], e[1]), cv::Point(e[2], e[3]));
        int agree = 0;
        for (int j = first; j <= last; ++j)
            agree += (boxes[j] & box).area() > 0.8 * std::max(boxes[j].area(), box.area());
        if (agree < std::max(2 * p.inkFrames + 1, (last - first + 1) / 4))
            continue;
        for (int j = first; j <= last; ++j)
            out[j].box.rect = box;
    }
    // Over a picture that keeps moving no frame may show the box's edges all
    // round; the run's mean picture does, its edge blend told over the run.
    std::vector<char> standing(n, 0);
    for (const auto& [first, last] : runs) {
        if (!out[first].box.rect.empty())
            continue;
        cv::Rect line, area;
        for (int j = first; j <= last; ++j) {
            line |= lines[j];
            area |= areas[j];
        }
        const cv::Rect box = boxAround(channelSum(meanPicture(frames, first, last, area), area), line, area);
        for (int j = first; j <= last && !box.empty(); ++j) {
            out[j].box.rect = box;
            standing[j] = 1;
        }
    }
    // One blend for each run of frames showing the same box.
    for (int first = 0; first < n;) {
        if (out[first].box.rect.empty()) {
            ++first;
            continue;
        }
        int last = first;
        while (last + 1 < n && out[last + 1].box.rect == out[first].box.rect)
            ++last;
        CaptionBox box;
        box.rect = out[first].box.rect;
        if (!standing[first] || !estimateEdgeBlend(frames, out, first, last, p, box))
            estimateBlend(frames, out, first, last, box);
        for (int i = first; i <= last; ++i)
            out[i].box = box;
        first = last + 1;
    }

    // The letters' style, frame by frame: inside a box it is told on the
    // picture undone, and strokes outside the box are picture.
    std::vector<cv::Point> shadows(n);
    std::vector<int> outlines(n, -1);
    std::vector<cv::Mat> dark(n);
    parallelLoop(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            const CaptionFrame& f = out[i];
            cv::Mat seen = frames[i];
            if (!f.box.rect.empty()) {
                letters[i] &= rectMask(seen.size(), f.box.rect);
                if (f.box.undoable) {
                    seen = frames[i].clone();
                    undoBlend(seen, rectMask(seen.size(), padded(f.box.rect, -p.boxEdge)), f.box);
                }
            }
            // Dark pixels around the mask too: a dark part of the picture that
            // goes on past the mask's edge is picture, not outline.
            dark[i] = cv::Mat::zeros(seen.size(), CV_8U);
            dark[i](areas[i]) = channelMax(seen(areas[i])) < p.outlineDarkness;
            if (cv::countNonZero(letters[i]) > 0)
                measureStyle(seen, letters[i], areas[i], shadows[i], outlines[i]);
            // A box takes the place of a shadow.
            if (!f.box.rect.empty())
                shadows[i] = cv::Point(0, 0);
        }
    });
    dark = steady(dark);
    // A caption keeps its style: the shadow offset that most frames found, or
    // one next to it (when enough do), and the median outline width.
    std::vector<int> widths;
    std::vector<cv::Point> offsets;
    int unboxed = 0;
    for (int i = 0; i < n; ++i) {
        if (outlines[i] < 0)
            continue;
        widths.push_back(outlines[i]);
        unboxed += out[i].box.rect.empty();
        if (shadows[i] != cv::Point(0, 0))
            offsets.push_back(shadows[i]);
    }
    int outline = 0;
    cv::Point shadow(0, 0);
    if (!widths.empty()) {
        std::nth_element(widths.begin(), widths.begin() + long(widths.size() / 2), widths.end());
        outline = widths[widths.size() / 2];
        int bestSupport = 0;
        for (const cv::Point& candidate : offsets) {
            const int support = int(std::count_if(offsets.begin(), offsets.end(), [&](const cv::Point& o) {
                return std::max(std::abs(o.x - candidate.x), std::abs(o.y - candidate.y)) <= 1;
            }));
            if (support > bestSupport) {
                bestSupport = support;
                shadow = candidate;
            }
        }
        if (bestSupport < 0.3 * double(unboxed))
            shadow = cv::Point(0, 0);
    }

    parallelLoop(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            const cv::Mat mask = masks[i] != 0;
            CaptionFrame& f = out[i];
            f.inside = cv::Mat::zeros(mask.size(), CV_8U);
            if (outlines[i] < 0) {
                f.ink = cv::Mat::zeros(mask.size(), CV_8U);
                continue;
            }
            const cv::Rect& area = areas[i];
            cv::Mat footprint = letters[i].clone();
            if (!f.box.rect.empty()) {
                // On a box the outline is as wide as measured on the picture undone.
                if (outline > 0)
                    footprint(area) |= grown(letters[i](area), outline);
            } else {
                // Elsewhere the steady dark pixels up to outlineWidth from the
                // letters, unless they belong to a dark part of the picture
                // that reaches further (a dark object beside the letters),
                // and the drop shadow.
                cv::Mat picture;
                cv::dilate(dark[i] & ~grown(letters[i], p.outlineWidth + 1), picture, squareKernel(p.outlineWidth));
                const cv::Mat outlineDark = dark[i] & ~picture;
                for (int k = 0; k < p.outlineWidth; ++k)
                    footprint = grown(footprint, 1) & (footprint | outlineDark);
                footprint(area) |= shadowRegion(letters[i](area), shadow);
            }
            f.ink = grown(footprint, p.inkGrow);
            if (!f.box.rect.empty()) {
                const cv::Mat boxInner = rectMask(mask.size(), padded(f.box.rect, -p.boxEdge));
                const cv::Mat boxEdge = rectMask(mask.size(), padded(f.box.rect, p.boxEdge)) & ~boxInner;
                if (f.box.undoable) {
                    f.inside = boxInner & ~f.ink & mask;
                    f.ink |= boxEdge;
                } else {
                    f.ink |= boxEdge | boxInner;
                }
            }
            f.ink &= mask;
        }
    });
    return out;
}
