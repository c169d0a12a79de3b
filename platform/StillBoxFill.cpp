#include "platform/StillBoxFill.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

namespace {

// The picture around the box, this wide, must match between a lender and
// the frame it lends to.
constexpr int kRingWidth = 4;
// A box's edge is soft and its colour runs past it (colour kept at half
// resolution, then scaled to the model's size): a few pixels beyond the box
// and its edge the caption's frames are still tinted by it. The lenders show
// that band untinted; taken from them with the box, it also keeps the tint
// out of the ring, whose exposure shift would carry it into the whole fill.
constexpr int kTintWidth = 4;
// How far under letters and the box's edge a thing seen next to them may go
// on (a figure's width at the model's size).
constexpr int kThingReach = 24;
// The share of the lenders that must show one thing at a pixel that nothing
// of the frame compares with.
constexpr double kMostLenders = 0.75;
// How much further than the tolerance a thing on the box's edge stands from
// the picture where that edge is no plain blend of it.
constexpr float kStandingTolerance = 4;

// Per pixel of `where`: the largest channel difference of a and b (floats).
// Returns the share of those above `tolerance`, and the mean difference a - b
// per channel in `bias`.
double disagreement(const cv::Mat& a, const cv::Mat& b, const cv::Mat& where, float tolerance, cv::Vec3f& bias)
{
    int count = 0, above = 0;
    cv::Vec3d sum(0, 0, 0);
    for (int y = 0; y < a.rows; ++y) {
        const cv::Vec3f* pa = a.ptr<cv::Vec3f>(y);
        const cv::Vec3f* pb = b.ptr<cv::Vec3f>(y);
        const uchar* w = where.ptr<uchar>(y);
        for (int x = 0; x < a.cols; ++x) {
            if (!w[x])
                continue;
            const cv::Vec3f d = pa[x] - pb[x];
            ++count;
            above += std::max({std::abs(d[0]), std::abs(d[1]), std::abs(d[2])}) > tolerance;
            sum += cv::Vec3d(d[0], d[1], d[2]);
        }
    }
    bias = count > 0 ? cv::Vec3f(float(sum[0] / count), float(sum[1] / count), float(sum[2] / count))
                     : cv::Vec3f(0, 0, 0);
    return count > 0 ? double(above) / count : 1.0;
}

// Whether `frame` shows the bright strokes that `run` (a frame of the
// caption) shows on its footprint `ink` within `area`, at the same places:
// most of them within `tolerance`.
bool showsTheLetters(const cv::Mat& frame, const cv::Mat& run, const cv::Mat& ink, const cv::Rect& area,
                     float tolerance)
{
    constexpr int kBright = 180;
    int strokes = 0, same = 0;
    for (int y = area.y; y < area.br().y; ++y) {
        const cv::Vec3b* pf = frame.ptr<cv::Vec3b>(y);
        const cv::Vec3b* pr = run.ptr<cv::Vec3b>(y);
        const uchar* m = ink.ptr<uchar>(y);
        for (int x = area.x; x < area.br().x; ++x) {
            if (!m[x] || std::min({pr[x][0], pr[x][1], pr[x][2]}) < kBright)
                continue;
            ++strokes;
            int most = 0;
            for (int c = 0; c < 3; ++c)
                most = std::max(most, std::abs(int(pf[x][c]) - int(pr[x][c])));
            same += most <= tolerance;
        }
    }
    return strokes > 0 && same * 2 > strokes;
}


// Per pixel: the largest channel difference of a and b (floats).
cv::Mat largestDifference(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat d = cv::abs(a - b), c[3];
    cv::split(d, c);
    cv::max(c[0], c[1], c[0]);
    cv::max(c[0], c[2], c[0]);
    return c[0];
}

float median(std::vector<float>& v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The median of the pictures (floats, one size), pixel by pixel and channel by channel.
cv::Mat pixelMedian(const std::vector<cv::Mat>& pictures)
{
    cv::Mat out(pictures.front().size(), CV_32FC3);
    std::vector<float> v(pictures.size());
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x)
            for (int c = 0; c < 3; ++c) {
                for (size_t i = 0; i < pictures.size(); ++i)
                    v[i] = pictures[i].at<cv::Vec3f>(y, x)[c];
                out.at<cv::Vec3f>(y, x)[c] = median(v);
            }
    return out;
}

// The median of a - b over `where`, per channel.
cv::Vec3f medianDifference(const cv::Mat& a, const cv::Mat& b, const cv::Mat& where)
{
    std::vector<float> d[3];
    for (int y = 0; y < a.rows; ++y) {
        const cv::Vec3f* pa = a.ptr<cv::Vec3f>(y);
        const cv::Vec3f* pb = b.ptr<cv::Vec3f>(y);
        const uchar* w = where.ptr<uchar>(y);
        for (int x = 0; x < a.cols; ++x)
            if (w[x])
                for (int c = 0; c < 3; ++c)
                    d[c].push_back(pa[x][c] - pb[x][c]);
    }
    return {median(d[0]), median(d[1]), median(d[2])};
}

// Per pixel: how far `boxed` is from any mix of `bare` and `bare` under the
// box's full blend, the largest channel's distance (a box's soft edge and
// its tint beyond it blend the picture by some share).
cv::Mat offEdge(const cv::Mat& boxed, const cv::Mat& bare, const CaptionBox& blend)
{
    cv::Mat out(boxed.size(), CV_32F);
    for (int y = 0; y < boxed.rows; ++y) {
        const cv::Vec3f* pb = boxed.ptr<cv::Vec3f>(y);
        const cv::Vec3f* pf = bare.ptr<cv::Vec3f>(y);
        float* o = out.ptr<float>(y);
        for (int x = 0; x < boxed.cols; ++x) {
            cv::Vec3f d, e;
            for (int c = 0; c < 3; ++c) {
                d[c] = pb[x][c] - pf[x][c];
                e[c] = (blend.gain[c] - 1) * pf[x][c] + blend.offset[c];
            }
            const float ee = e.dot(e);
            const float share = ee > 1e-3f ? std::clamp(d.dot(e) / ee, 0.0f, 1.0f) : 0.0f;
            const cv::Vec3f r = d - share * e;
            o[x] = std::max({std::abs(r[0]), std::abs(r[1]), std::abs(r[2])});
        }
    }
    return out;
}

// A box's blend told from a frame of its caption (`boxed`) and one showing
// the same place without it (`bare`), over `where`: one gain for the three
// channels (the box is one colour at one opacity), an offset for each.
// Letters and things that stand in only one of the two frames are outliers:
// the gain is the median slope of pixel pairs, refined on the pixels that
// fit it. False when the picture there has too little contrast to tell.
bool measureBlend(const cv::Mat& boxed, const cv::Mat& bare, const cv::Mat& where, float tolerance,
                  CaptionBox& blend)
{
    // Letters are near white; under a darkening box the picture never is.
    constexpr float kLetter = 200;
    // Pairs of pixels this far apart in a channel tell the gain.
    constexpr float kSpread = 16;
    std::vector<cv::Vec3f> in, out;
    for (int y = 0; y < boxed.rows; ++y) {
        const cv::Vec3f* pb = boxed.ptr<cv::Vec3f>(y);
        const cv::Vec3f* pf = bare.ptr<cv::Vec3f>(y);
        const uchar* w = where.ptr<uchar>(y);
        for (int x = 0; x < boxed.cols; ++x)
            if (w[x] && std::min({pb[x][0], pb[x][1], pb[x][2]}) < kLetter) {
                in.push_back(pf[x]);
                out.push_back(pb[x]);
            }
    }
    const int n = int(in.size());
    if (n < 200)
        return false;
    cv::RNG rng(0x5b0c);
    std::vector<float> slopes;
    for (int k = 0; k < 40000 && slopes.size() < 8000; ++k) {
        const int i = rng.uniform(0, n), j = rng.uniform(0, n), c = rng.uniform(0, 3);
        const float dx = in[i][c] - in[j][c];
        if (std::abs(dx) >= kSpread)
            slopes.push_back((out[i][c] - out[j][c]) / dx);
    }
    if (slopes.size() < 200)
        return false;
    float gain = median(slopes);
    cv::Vec3f offset;
    auto offsets = [&] {
        for (int c = 0; c < 3; ++c) {
            std::vector<float> o(n);
            for (int i = 0; i < n; ++i)
                o[i] = out[i][c] - gain * in[i][c];
            offset[c] = median(o);
        }
    };
    offsets();
    // Least squares over the pixels that fit: one gain, each channel about its own mean.
    double sx[3] = {0, 0, 0}, sy[3] = {0, 0, 0}, count = 0;
    std::vector<char> fits(n, 0);
    for (int i = 0; i < n; ++i) {
        float most = 0;
        for (int c = 0; c < 3; ++c)
            most = std::max(most, std::abs(out[i][c] - gain * in[i][c] - offset[c]));
        if (most > tolerance)
            continue;
        fits[i] = 1;
        ++count;
        for (int c = 0; c < 3; ++c) {
            sx[c] += in[i][c];
            sy[c] += out[i][c];
        }
    }
    if (count < 0.3 * n)
        return false;
    double xy = 0, xx = 0;
    for (int i = 0; i < n; ++i)
        if (fits[i])
            for (int c = 0; c < 3; ++c) {
                const double dx = in[i][c] - sx[c] / count;
                xy += dx * (out[i][c] - sy[c] / count);
                xx += dx * dx;
            }
    if (xx <= 0)
        return false;
    gain = float(xy / xx);
    for (int c = 0; c < 3; ++c)
        offset[c] = float(sy[c] / count - gain * sx[c] / count);
    blend.gain = cv::Vec3f(gain, gain, gain);
    blend.offset = offset;
    return true;
}

} // namespace

StillBoxFill fillStillBoxes(const std::vector<cv::Mat>& frames, const std::vector<CaptionFrame>& caption,
                            const PictureMotion& motion, int first, int end, const TemporalInpaintParams& p)
{
    const int n = int(frames.size());
    StillBoxFill out;
    out.frames.resize(n);
    out.taken.resize(n);
    if (p.stillBoxFrames <= 0 || n == 0 || int(caption.size()) != n || int(motion.shot.size()) != n
        || int(motion.toShot.size()) != n)
        return out;
    const cv::Rect all(0, 0, frames.front().cols, frames.front().rows);
    const float tolerance = float(p.ringPixelTolerance);
    // A lender that sees something else this close to a pixel that nothing
    // compares (under a letter, on the box's edge) does not lend it: the
    // thing may go on under it.
    const cv::Mat reach = cv::getStructuringElement(
        cv::MORPH_RECT, cv::Size(2 * (p.strokeWidth / 2 + p.inkGrow) + 1, 2 * (p.strokeWidth / 2 + p.inkGrow) + 1));
    const cv::Mat next3 = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    // A pixel's eight neighbours: a lone pixel that differs is noise.
    cv::Mat beside = next3.clone();
    beside.at<uchar>(1, 1) = 0;

    for (int a = 0; a < n;) {
        const cv::Rect box = caption[a].box.rect;
        if (box.empty()) {
            ++a;
            continue;
        }
        int b = a;
        while (b + 1 < n && caption[b + 1].box.rect == box)
            ++b;
        const int runFirst = a, runLast = b;
        a = b + 1;
        if (runLast < first || runFirst >= end)
            continue;

        // The box with its edge and tint, the picture around it, and the
        // box's inside off its edge (where its blend can be undone), all
        // within `roi`.
        const int grow = p.boxEdge + kTintWidth;
        const cv::Rect area = cv::Rect(box.x - grow, box.y - grow, box.width + 2 * grow, box.height + 2 * grow) & all;
        const cv::Rect roi = cv::Rect(area.x - kRingWidth, area.y - kRingWidth, area.width + 2 * kRingWidth,
                                      area.height + 2 * kRingWidth) & all;
        const cv::Rect areaInRoi = area - roi.tl();
        cv::Mat ring(roi.size(), CV_8U, cv::Scalar(255));
        ring(areaInRoi).setTo(0);
        cv::Mat inArea = cv::Mat::zeros(roi.size(), CV_8U);
        inArea(areaInRoi).setTo(255);
        CaptionBox blend = caption[runFirst].box;
        const bool lettersTold = blend.undoable; // the caption's ink then leaves the box's inside out
        const cv::Rect inner = cv::Rect(box.x + p.boxEdge + 1, box.y + p.boxEdge + 1, box.width - 2 * (p.boxEdge + 1),
                                        box.height - 2 * (p.boxEdge + 1)) & all;
        cv::Mat inside = cv::Mat::zeros(roi.size(), CV_8U);
        if (!inner.empty())
            inside(inner - roi.tl()).setTo(255);
        // The box and its edge: what no lender gives there is filled.
        cv::Mat onBox = cv::Mat::zeros(roi.size(), CV_8U);
        onBox((cv::Rect(box.x - p.boxEdge, box.y - p.boxEdge, box.width + 2 * p.boxEdge, box.height + 2 * p.boxEdge)
               & roi) - roi.tl()).setTo(255);

        auto picture = [&](int i) {
            cv::Mat f;
            frames[i](roi).convertTo(f, CV_32FC3);
            return f;
        };
        // The shift of light from ps to pt, told on the picture around the box.
        auto exposure = [&](const cv::Mat& pt, const cv::Mat& ps, int t) {
            cv::Vec3f shift;
            disagreement(pt, ps, ring & ~caption[t].ink(roi), 0, shift);
            return cv::Scalar(shift[0], shift[1], shift[2]);
        };
        // Whether frame s shows the picture around the box as frame t does.
        auto ringAgrees = [&](int s, int t) {
            const cv::Mat ps = picture(s), pt = picture(t);
            cv::Vec3f bias;
            return disagreement(pt, ps + exposure(pt, ps, t), ring & ~caption[t].ink(roi), tolerance, bias)
                <= p.ringMaxDisagreement;
        };
        // The nearest frames on each side that may lend, judged against the
        // run's frame next to them.
        struct Side
        {
            std::vector<int> frames;
            double share = 0, bias = 0; // the worst of its frames
            cv::Mat mean;
        };
        Side sides[2];
        for (int k = 0; k < 2; ++k) {
            const int next = k == 0 ? runFirst : runLast, step = k == 0 ? -1 : 1;
            for (int s = next + step; s >= 0 && s < n && int(sides[k].frames.size()) < p.stillBoxFrames; s += step) {
                if (motion.shot[s] != motion.shot[next])
                    break;
                if (!motion.sameView(s, next) || (caption[s].box.rect & area).area() > 0)
                    continue;
                // A frame of the caption whose box was not found (a thing
                // crossing its edge) shows the letters where this run's
                // frame does: it lends them back.
                if (showsTheLetters(frames[s], frames[next], caption[next].ink, area, tolerance))
                    continue;
                if (ringAgrees(s, next))
                    sides[k].frames.push_back(s);
            }
        }

        // The box's blend: as the caption's frames told it, or else as the
        // nearest lender and the run's frame beside it show it.
        if (!blend.undoable && !inner.empty())
            for (int k = 0; k < 2 && !blend.undoable; ++k) {
                if (sides[k].frames.empty())
                    continue;
                const int next = k == 0 ? runFirst : runLast;
                const cv::Mat pt = picture(next), ps = picture(sides[k].frames.front());
                if (measureBlend(pt, ps + exposure(pt, ps, next), inside, tolerance, blend))
                    blend.undoable = blend.gain[0] >= p.boxMinGain && blend.gain[0] <= 1.25;
            }
        const bool perPixel = blend.undoable && !inner.empty();
        float weakest = 1.0f;
        for (int c = 0; c < 3; ++c)
            weakest = std::min(weakest, blend.gain[c]);
        // The blend's undoing scales the noise by 1 / gain.
        const float insideTolerance = tolerance / std::max(weakest, 0.1f);
        auto undo = [&](const cv::Mat& pt) {
            cv::Mat undone;
            cv::subtract(pt, cv::Scalar(blend.offset[0], blend.offset[1], blend.offset[2]), undone);
            cv::divide(undone, cv::Scalar(blend.gain[0], blend.gain[1], blend.gain[2]), undone);
            return undone;
        };

        // The caption's letters: what differs from the place without the box
        // in nearly every frame of the run (a thing passing differs for a
        // while), a little grown for their soft edge.
        cv::Mat letters = cv::Mat::zeros(roi.size(), CV_8U), standing = letters.clone();
        if (perPixel) {
            std::vector<cv::Mat> shown;
            for (const Side& side : sides)
                for (int s : side.frames)
                    shown.push_back(picture(s));
            if (!shown.empty()) {
                const cv::Mat place = pixelMedian(shown);
                const cv::Mat band = inArea & ~inside;
                cv::Mat differs = cv::Mat::zeros(roi.size(), CV_16U);
                for (int t = runFirst; t <= runLast; ++t) {
                    const cv::Mat pt = picture(t), shifted = place + exposure(pt, place, t);
                    const cv::Mat d = largestDifference(undo(pt), shifted) > insideTolerance;
                    cv::add(differs, 1, differs, d & inside);
                    cv::add(differs, 1, differs, (offEdge(pt, shifted, blend) > tolerance) & band);
                }
                letters = differs >= 0.8 * (runLast - runFirst + 1);
                // The box's edge where it is not a plain blend of the picture
                // (scaled, sharpened) stands like the letters: only a thing
                // there, far from it, is told.
                standing = letters & band;
                cv::dilate(letters & inside, letters, next3, cv::Point(-1, -1), 2);
                letters &= inside;
            }
            // Each lender against the run's frame beside it, off the letters:
            // a box still fading in or out in it shifts the whole inside, a
            // thing passing only a part of it.
            constexpr double kMostElsewhere = 0.3;
            for (int k = 0; k < 2; ++k) {
                const int next = k == 0 ? runFirst : runLast;
                Side& side = sides[k];
                const cv::Mat pt = picture(next), undone = undo(pt);
                // The caption's own letters where its frames told them:
                // what differs from the lenders steadily may be the line
                // before standing in some of them.
                const cv::Mat where = inside & ~(lettersTold ? caption[next].ink(roi) : letters);
                const int count = cv::countNonZero(where);
                std::vector<int> kept;
                for (int s : side.frames) {
                    cv::Mat ps = picture(s);
                    ps += exposure(pt, ps, next);
                    const cv::Vec3f bias = medianDifference(undone, ps, where);
                    const double most = std::max({std::abs(bias[0]), std::abs(bias[1]), std::abs(bias[2])});
                    const double share = count > 0
                        ? double(cv::countNonZero((largestDifference(undone, ps) > insideTolerance) & where)) / count
                        : 1.0;
                    if (most > tolerance / 2 || share > kMostElsewhere)
                        continue;
                    kept.push_back(s);
                    side.share = std::max(side.share, share);
                    side.bias = std::max(side.bias, most);
                }
                side.frames = kept;
            }
        }
        for (Side& side : sides) {
            if (side.frames.empty())
                continue;
            side.mean = cv::Mat::zeros(roi.size(), CV_32FC3);
            for (int s : side.frames)
                side.mean += picture(s);
            side.mean /= double(side.frames.size());
        }
        // On a still camera both sides show one picture under the box. Where
        // they differ (the line before, a passing object, a box fading) the
        // side further from the box's picture undone lends nothing: under the
        // letters nothing tells which of them shows the place. Letters cover
        // a few percent of a box; frame-to-frame noise hardly any of it.
        constexpr double kSidesDiffer = 0.02;
        if (!sides[0].frames.empty() && !sides[1].frames.empty()) {
            cv::Vec3f bias;
            if (disagreement(sides[0].mean, sides[1].mean, inArea, tolerance, bias) > kSidesDiffer) {
                const bool firstWorse = std::abs(sides[0].share - sides[1].share) > 0.005
                    ? sides[0].share > sides[1].share
                    : sides[0].bias > sides[1].bias;
                sides[firstWorse ? 0 : 1].frames.clear();
            }
        }
        std::vector<int> lenders = sides[0].frames;
        lenders.insert(lenders.end(), sides[1].frames.begin(), sides[1].frames.end());
        if (lenders.empty())
            continue;

        // Where nothing of this frame is seen (under a letter), a lender
        // lends only what most of them show: what one shows alone there is
        // a thing passing by then.
        std::map<int, cv::Mat> withMost;
        if (perPixel) {
            std::vector<cv::Mat> shown;
            for (int s : lenders)
                shown.push_back(picture(s));
            const cv::Mat most = pixelMedian(shown);
            cv::Mat agreeing = cv::Mat::zeros(roi.size(), CV_32F);
            for (size_t i = 0; i < shown.size(); ++i) {
                withMost[lenders[i]] = largestDifference(shown[i], most) <= tolerance;
                cv::add(agreeing, 1.0, agreeing, withMost[lenders[i]]);
            }
            const cv::Mat plain = agreeing >= kMostLenders * double(shown.size());
            for (auto& [s, mask] : withMost)
                mask &= plain;
        }

        for (int t = std::max(runFirst, first); t <= std::min(runLast, end - 1); ++t) {
            std::vector<int> set;
            for (int s : lenders)
                if (motion.sameView(s, t))
                    set.push_back(s);
            if (set.empty())
                continue;
            const cv::Mat pt = picture(t);
            cv::Mat result(roi.size(), CV_32FC3, cv::Scalar(0, 0, 0));
            cv::Mat hole = cv::Mat::zeros(roi.size(), CV_8U), kept = cv::Mat::zeros(roi.size(), CV_8U);
            if (!perPixel) {
                // The mean of the lenders, in this frame's exposure.
                for (int s : set)
                    result += picture(s);
                result /= double(set.size());
                result += exposure(pt, result, t);
            } else {
                // Pixel by pixel, the lenders that show there what this
                // frame shows: the same picture inside the box once its
                // blend is undone and around it as it is, at the pixel and
                // next to it; under a letter or on the box's edge, nothing
                // else near it. Where none does, the frame's own pixel
                // undone; a letter or the edge is left to fill, the tint
                // beyond the box kept.
                const cv::Mat undone = undo(pt);
                cv::Mat covered = letters.clone();
                if (lettersTold)
                    covered |= caption[t].ink(roi) & inside;
                const cv::Mat compared = inside & ~covered;
                const cv::Mat around = ring & ~caption[t].ink(roi);
                cv::Mat grownCover;
                cv::dilate(covered, grownCover, next3, cv::Point(-1, -1), 2);
                const cv::Mat edge = inArea & ~inside & ~grownCover;
                const cv::Mat seen = compared | edge;
                cv::Mat count = cv::Mat::zeros(roi.size(), CV_32F);
                for (int s : set) {
                    cv::Mat ps = picture(s);
                    ps += exposure(pt, ps, t);
                    const cv::Mat other = ((largestDifference(undone, ps) > insideTolerance) & compared)
                        | ((offEdge(pt, ps, blend) > tolerance) & edge & ~standing)
                        | ((offEdge(pt, ps, blend) > kStandingTolerance * tolerance) & edge & standing)
                        | ((largestDifference(pt, ps) > tolerance) & around);
                    cv::Mat near, far, spread;
                    cv::dilate(other, near, next3);
                    cv::dilate(other, far, reach);
                    // A thing seen beside the pixels that nothing compares
                    // may go on under them, as far as a thing's size.
                    cv::dilate(other, spread, beside);
                    spread &= other;
                    for (int i = 0; i < kThingReach && cv::countNonZero(spread) > 0; ++i) {
                        cv::dilate(spread, spread, next3);
                        spread &= ~seen;
                    }
                    far |= spread;
                    const cv::Mat lends = ((seen & ~near) | (~seen & ~far & withMost[s])) & inArea;
                    cv::add(result, ps, result, lends);
                    cv::add(count, 1.0, count, lends);
                }
                const cv::Mat lent = count > 0;
                cv::Mat counts3;
                const cv::Mat divisor = cv::max(count, 1.0);
                cv::merge(std::vector<cv::Mat>(3, divisor), counts3);
                cv::divide(result, counts3, result);
                undone.copyTo(result, compared & ~lent);
                hole = onBox & ~compared & ~lent & inArea;
                kept = ~onBox & ~lent & inArea;
                pt.copyTo(result, kept);
            }
            cv::Mat filled;
            result.convertTo(filled, CV_8UC3);
            // What no frame shows, completed from around it.
            if (cv::countNonZero(hole) > 0)
                cv::inpaint(filled, hole, filled, p.inpaintRadius, cv::INPAINT_TELEA);
            out.frames[t] = frames[t].clone();
            filled(areaInRoi).copyTo(out.frames[t](area));
            out.taken[t] = cv::Mat::zeros(frames[t].size(), CV_8U);
            out.taken[t](roi).setTo(255, inArea & ~kept);
        }
    }
    return out;
}
