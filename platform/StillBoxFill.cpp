#include "platform/StillBoxFill.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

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
        // box's inside off the letters (where its blend can be undone), all
        // within `roi`.
        const int grow = p.boxEdge + kTintWidth;
        const cv::Rect area = cv::Rect(box.x - grow, box.y - grow, box.width + 2 * grow, box.height + 2 * grow) & all;
        const cv::Rect roi = cv::Rect(area.x - kRingWidth, area.y - kRingWidth, area.width + 2 * kRingWidth,
                                      area.height + 2 * kRingWidth) & all;
        const cv::Rect areaInRoi = area - roi.tl();
        cv::Mat ring(roi.size(), CV_8U, cv::Scalar(255));
        ring(areaInRoi).setTo(0);
        const CaptionBox& blend = caption[runFirst].box;
        const cv::Rect inner = cv::Rect(box.x + p.boxEdge + 1, box.y + p.boxEdge + 1, box.width - 2 * (p.boxEdge + 1),
                                        box.height - 2 * (p.boxEdge + 1)) & all;
        float weakest = 1.0f;
        for (int c = 0; c < 3; ++c)
            weakest = std::min(weakest, blend.gain[c]);

        auto picture = [&](int i) {
            cv::Mat f;
            frames[i](roi).convertTo(f, CV_32FC3);
            return f;
        };
        // How far frame s is from showing the picture that the caption's
        // frame t hides: around the box the two must agree (after one shift
        // of exposure), and inside it s must agree with t's picture undone,
        // without the bias that a box left in s (fading in or out) would
        // give. Off the letters only: a negative value when s lends nothing,
        // otherwise the share of the box's inside that disagrees, then the
        // largest bias.
        auto distance = [&](int s, int t) -> std::pair<double, double> {
            const cv::Mat ps = picture(s), pt = picture(t);
            const cv::Mat around = ring & ~caption[t].ink(roi);
            cv::Vec3f shift;
            disagreement(pt, ps, around, 0, shift);
            const cv::Mat shifted = ps + cv::Scalar(shift[0], shift[1], shift[2]);
            cv::Vec3f bias;
            if (disagreement(pt, shifted, around, tolerance, bias) > p.ringMaxDisagreement)
                return {-1, 0};
            if (!blend.undoable || inner.empty())
                return {0, 0};
            cv::Mat undone;
            cv::subtract(pt, cv::Scalar(blend.offset[0], blend.offset[1], blend.offset[2]), undone);
            cv::divide(undone, cv::Scalar(blend.gain[0], blend.gain[1], blend.gain[2]), undone);
            cv::Mat inside = cv::Mat::zeros(roi.size(), CV_8U);
            inside(inner - roi.tl()).setTo(255);
            inside &= ~caption[t].ink(roi);
            // The blend's undoing scales the noise by 1 / gain.
            const double share = disagreement(undone, shifted, inside, tolerance / std::max(weakest, 0.1f), bias);
            const double most = std::max({std::abs(bias[0]), std::abs(bias[1]), std::abs(bias[2])});
            if (share > p.ringMaxDisagreement || most > tolerance / 2)
                return {-1, 0};
            return {share, most};
        };
        // The nearest lenders on each side, judged against the run's frame
        // next to them.
        struct Side
        {
            std::vector<int> frames;
            double share = 0, bias = 0; // the worst of its frames
            cv::Mat mean;
        };
        Side sides[2];
        for (int k = 0; k < 2; ++k) {
            const int next = k == 0 ? runFirst : runLast, step = k == 0 ? -1 : 1;
            Side& side = sides[k];
            for (int s = next + step; s >= 0 && s < n && int(side.frames.size()) < p.stillBoxFrames; s += step) {
                if (motion.shot[s] != motion.shot[next])
                    break;
                if (!motion.sameView(s, next) || (caption[s].box.rect & area).area() > 0)
                    continue;
                // A frame of the caption whose box was not found (a thing
                // crossing its edge) shows the letters where this run's
                // frame does: it lends them back.
                if (showsTheLetters(frames[s], frames[next], caption[next].ink, area, tolerance))
                    continue;
                const auto [share, bias] = distance(s, next);
                if (share < 0)
                    continue;
                side.frames.push_back(s);
                side.share = std::max(side.share, share);
                side.bias = std::max(side.bias, bias);
            }
            if (side.frames.empty())
                continue;
            side.mean = cv::Mat::zeros(roi.size(), CV_32FC3);
            for (int s : side.frames)
                side.mean += picture(s);
            side.mean /= double(side.frames.size());
        }
        // On a still camera both sides show one picture under the box. Where
        // they differ, something else stood there on one side (the line
        // before, a passing object, a box fading): the side further from the
        // box's picture undone lends nothing. Letters cover a few percent of
        // a box; frame-to-frame noise hardly any of it.
        constexpr double kSidesDiffer = 0.02;
        if (!sides[0].frames.empty() && !sides[1].frames.empty()) {
            cv::Mat whole = cv::Mat::zeros(roi.size(), CV_8U);
            whole(areaInRoi).setTo(255);
            cv::Vec3f bias;
            if (disagreement(sides[0].mean, sides[1].mean, whole, tolerance, bias) > kSidesDiffer) {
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

        // Each frame of the run takes the mean of the lenders that see it the
        // same way, in its own exposure.
        std::vector<int> lastSet;
        cv::Mat mean;
        for (int t = std::max(runFirst, first); t <= std::min(runLast, end - 1); ++t) {
            std::vector<int> set;
            for (int s : lenders)
                if (motion.sameView(s, t))
                    set.push_back(s);
            if (set.empty())
                continue;
            if (set != lastSet) {
                mean = cv::Mat::zeros(roi.size(), CV_32FC3);
                for (int s : set)
                    mean += picture(s);
                mean /= double(set.size());
                lastSet = set;
            }
            cv::Vec3f shift;
            disagreement(picture(t), mean, ring & ~caption[t].ink(roi), 0, shift);
            cv::Mat lent;
            cv::Mat(mean + cv::Scalar(shift[0], shift[1], shift[2])).convertTo(lent, CV_8UC3);
            out.frames[t] = frames[t].clone();
            lent(areaInRoi).copyTo(out.frames[t](area));
            out.taken[t] = cv::Mat::zeros(frames[t].size(), CV_8U);
            out.taken[t](area).setTo(255);
        }
    }
    return out;
}
