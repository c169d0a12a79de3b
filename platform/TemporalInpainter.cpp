#include "platform/TemporalInpainter.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <opencv2/video/tracking.hpp>

struct TemporalInpainter::Analysis
{
    bool hasMask = false;
    double scale = 1.0;                  // analysis size / frame size
    cv::Mat gray;                        // analysis size
    cv::Mat blocked;                     // analysis size: near the mask, not trusted for motion
    cv::Mat histogram;
    std::vector<cv::Point2f> corners;
    cv::Mat borrowable;                  // frame size: 255 where the frame may lend its pixels
    cv::Mat coarseBorrowable;            // kCoarse times smaller: 255 where a block may lend any
};

namespace {

// Block size of the quick test of whether a frame can lend anything at all.
constexpr int kCoarse = 4;

cv::Mat squareKernel(int half)
{
    return cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * half + 1, 2 * half + 1));
}

bool isIdentity(const cv::Matx33d& m)
{
    return cv::norm(m - cv::Matx33d::eye(), cv::NORM_INF) < 1e-9;
}

// Largest channel difference of two BGR images.
cv::Mat channelMaxDifference(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    cv::Mat c[3];
    cv::split(diff, c);
    cv::max(c[0], c[1], c[0]);
    cv::max(c[0], c[2], c[0]);
    return c[0];
}

// Telea inpainting of `rest`. A thick hole is filled inside from a half-size
// copy, where the same radius reaches twice as far (smoother, and a quarter of
// the work), and only its edge is inpainted at full size, against the kept
// pixels and that fill.
cv::Mat spatialFill(const cv::Mat& image, const cv::Mat& rest, double radius)
{
    const int edge = int(std::ceil(radius)) + 1;
    cv::Mat inside;
    cv::erode(rest, inside, squareKernel(edge), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, 0);
    cv::Mat filled;
    if (cv::countNonZero(inside) == 0) {
        cv::inpaint(image, rest, filled, radius, cv::INPAINT_TELEA);
        return filled;
    }
    const cv::Size half((image.cols + 1) / 2, (image.rows + 1) / 2);
    cv::Mat small, smallRest, smallFilled, base;
    cv::resize(image, small, half, 0, 0, cv::INTER_AREA);
    cv::resize(rest, smallRest, half, 0, 0, cv::INTER_AREA);
    cv::inpaint(small, smallRest > 0, smallFilled, radius, cv::INPAINT_TELEA);
    cv::resize(smallFilled, base, image.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat withInside = image.clone();
    base.copyTo(withInside, rest);
    cv::inpaint(withInside, rest & ~inside, filled, radius, cv::INPAINT_TELEA);
    return filled;
}

// What is left of the brightness difference between `target` and `source`
// on the ring's pixels, spread over the region by a normalised Gaussian of
// `radius` and added to `source`. Light changes slowly across the picture,
// so it is measured on a quarter-size copy.
void matchLocalExposure(cv::Mat& source, const cv::Mat& target, const cv::Mat& ring, double radius)
{
    constexpr int kShrink = 4;
    cv::Mat s, t, weight;
    source.convertTo(s, CV_32FC3);
    target.convertTo(t, CV_32FC3);
    ring.convertTo(weight, CV_32F, 1.0 / 255);
    cv::Mat diff = t - s;
    diff.setTo(cv::Scalar::all(0), ring == 0);
    const cv::Size small(std::max(1, source.cols / kShrink), std::max(1, source.rows / kShrink));
    cv::Mat smallDiff, smallWeight;
    cv::resize(diff, smallDiff, small, 0, 0, cv::INTER_AREA);
    cv::resize(weight, smallWeight, small, 0, 0, cv::INTER_AREA);
    const double sigma = std::max(0.5, radius / kShrink);
    cv::GaussianBlur(smallDiff, smallDiff, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
    cv::GaussianBlur(smallWeight, smallWeight, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
    // Far from any ring pixel the weight, and with it the correction, fades out.
    smallWeight += 1e-3f;
    cv::Mat weight3, field;
    cv::merge(std::vector<cv::Mat>(3, smallWeight), weight3);
    cv::divide(smallDiff, weight3, smallDiff);
    cv::resize(smallDiff, field, source.size(), 0, 0, cv::INTER_LINEAR);
    s += field;
    s.convertTo(source, CV_8UC3);
}

// The blocks of kCoarse x kCoarse frame pixels that hold a pixel of mask,
// where mask covers the frame's rectangle roi and the blocks coarseRoi.
cv::Mat coarseBlocks(const cv::Mat& mask, cv::Rect roi, cv::Rect coarseRoi)
{
    cv::Mat padded = cv::Mat::zeros(coarseRoi.height * kCoarse, coarseRoi.width * kCoarse, CV_8U);
    mask.copyTo(padded(cv::Rect(roi.x - coarseRoi.x * kCoarse, roi.y - coarseRoi.y * kCoarse, roi.width, roi.height)));
    cv::Mat blocks;
    cv::resize(padded, blocks, coarseRoi.size(), 0, 0, cv::INTER_AREA);
    return blocks > 0;
}

cv::Mat medianOfThree(const std::vector<cv::Mat>& s)
{
    cv::Mat lo, hi, median;
    cv::min(s[0], s[1], lo);
    cv::max(s[0], s[1], hi);
    cv::min(hi, s[2], hi);
    cv::max(lo, hi, median);
    return median;
}

template <typename T>
void readKey(const nlohmann::json& j, const char* key, T& value)
{
    if (j.contains(key))
        value = j.at(key).get<T>();
}

} // namespace

bool TemporalInpaintParams::load(const std::string& path, TemporalInpaintParams& out, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot open the parameters file " + path;
        return false;
    }
    TemporalInpaintParams p;
    try {
        const nlohmann::json j = nlohmann::json::parse(in);
        if (!j.is_object()) {
            error = "the parameters file " + path + " does not hold a JSON object";
            return false;
        }
        readKey(j, "analysisWidth", p.analysisWidth);
        readKey(j, "maxFeatures", p.maxFeatures);
        readKey(j, "featureQuality", p.featureQuality);
        readKey(j, "featureMinDistance", p.featureMinDistance);
        readKey(j, "minInliers", p.minInliers);
        readKey(j, "ransacThreshold", p.ransacThreshold);
        readKey(j, "stillMotion", p.stillMotion);
        readKey(j, "cutDistance", p.cutDistance);
        readKey(j, "maskGrow", p.maskGrow);
        readKey(j, "ringGap", p.ringGap);
        readKey(j, "ringWidth", p.ringWidth);
        readKey(j, "ringPixelTolerance", p.ringPixelTolerance);
        readKey(j, "ringMaxDisagreement", p.ringMaxDisagreement);
        readKey(j, "ringMinCoverage", p.ringMinCoverage);
        readKey(j, "maxSources", p.maxSources);
        readKey(j, "samplesPerPixel", p.samplesPerPixel);
        readKey(j, "exposureRadius", p.exposureRadius);
        readKey(j, "inpaintRadius", p.inpaintRadius);
        readKey(j, "strokeWidth", p.strokeWidth);
        readKey(j, "inkContrast", p.inkContrast);
        readKey(j, "inkBrightness", p.inkBrightness);
        readKey(j, "inkFrames", p.inkFrames);
        readKey(j, "inkGrow", p.inkGrow);
        readKey(j, "outlineDarkness", p.outlineDarkness);
        readKey(j, "outlineWidth", p.outlineWidth);
        readKey(j, "seamWidth", p.seamWidth);
    } catch (const std::exception& e) {
        error = "the parameters file " + path + " cannot be read: " + e.what();
        return false;
    }
    if (p.analysisWidth < 32 || p.maxFeatures < 1 || p.minInliers < 3 || p.maskGrow < 0 || p.ringGap < 0
        || p.ringWidth < 1 || p.maxSources < 0 || p.samplesPerPixel < 1 || p.inpaintRadius <= 0 || !(p.exposureRadius >= 0)
        || p.strokeWidth < 1 || p.inkFrames < 0 || p.inkGrow < 0 || p.seamWidth < 0 || p.outlineWidth < 0) {
        error = "the parameters file " + path + " holds a value out of range";
        return false;
    }
    out = p;
    return true;
}

TemporalInpainter::TemporalInpainter(const TemporalInpaintParams& params)
    : m_params(params)
{
    // Sums of samples are held in 16 bits.
    m_params.samplesPerPixel = std::min(m_params.samplesPerPixel, 200);
}

void TemporalInpainter::analyseFrame(const cv::Mat& frame, const cv::Mat& mask, Analysis& a) const
{
    const TemporalInpaintParams& p = m_params;
    cv::Mat need = mask != 0;
    a.hasMask = cv::countNonZero(need) > 0;
    cv::Mat grown;
    if (a.hasMask && p.maskGrow > 0)
        cv::dilate(need, grown, squareKernel(p.maskGrow));
    else
        grown = need;
    cv::bitwise_not(grown, a.borrowable);
    cv::resize(a.borrowable, a.coarseBorrowable,
               cv::Size((frame.cols + kCoarse - 1) / kCoarse, (frame.rows + kCoarse - 1) / kCoarse), 0, 0,
               cv::INTER_AREA);
    a.coarseBorrowable = a.coarseBorrowable > 0;

    a.scale = std::min(1.0, double(p.analysisWidth) / frame.cols);
    const cv::Size small(std::max(1, int(std::lround(frame.cols * a.scale))),
                         std::max(1, int(std::lround(frame.rows * a.scale))));
    cv::Mat smallFrame;
    cv::resize(frame, smallFrame, small, 0, 0, cv::INTER_AREA);
    cv::cvtColor(smallFrame, a.gray, cv::COLOR_BGR2GRAY);
    cv::resize(grown, a.blocked, small, 0, 0, cv::INTER_AREA);
    cv::compare(a.blocked, 0, a.blocked, cv::CMP_GT);
    cv::dilate(a.blocked, a.blocked, squareKernel(3));
    cv::Mat open;
    cv::bitwise_not(a.blocked, open);

    const int channels[] = {0, 1, 2};
    const int bins[] = {8, 8, 8};
    const float range[] = {0, 256};
    const float* ranges[] = {range, range, range};
    cv::calcHist(&smallFrame, 1, channels, open, a.histogram, 3, bins, ranges);
    const double total = cv::sum(a.histogram)[0];
    if (total > 0)
        a.histogram /= total;

    cv::goodFeaturesToTrack(a.gray, a.corners, p.maxFeatures, p.featureQuality, p.featureMinDistance, open);
}

void TemporalInpainter::measureStep(const Analysis& previous, const Analysis& current, bool& cut,
                                    cv::Matx33d& motion) const
{
    const TemporalInpaintParams& p = m_params;
    motion = cv::Matx33d::eye();
    cut = cv::compareHist(previous.histogram, current.histogram, cv::HISTCMP_BHATTACHARYYA) > p.cutDistance;
    if (cut || int(previous.corners.size()) < p.minInliers)
        return;

    std::vector<cv::Point2f> next;
    std::vector<uchar> status;
    std::vector<float> err;
    cv::calcOpticalFlowPyrLK(previous.gray, current.gray, previous.corners, next, status, err, cv::Size(21, 21), 3);
    std::vector<cv::Point2f> from, to;
    const cv::Rect inside(0, 0, current.gray.cols, current.gray.rows);
    for (size_t i = 0; i < next.size(); ++i) {
        const cv::Point pt(cvRound(next[i].x), cvRound(next[i].y));
        if (status[i] && inside.contains(pt) && !current.blocked.at<uchar>(pt)) {
            from.push_back(previous.corners[i]);
            to.push_back(next[i]);
        }
    }
    if (int(from.size()) < p.minInliers)
        return;
    std::vector<uchar> inliers;
    const cv::Mat a = cv::estimateAffinePartial2D(from, to, inliers, cv::RANSAC, p.ransacThreshold, 2000, 0.995, 10);
    if (a.empty() || cv::countNonZero(inliers) < p.minInliers)
        return;

    // A still camera keeps the exact identity, so borrowed pixels are not resampled.
    std::vector<double> shifts;
    for (size_t i = 0; i < inliers.size(); ++i)
        if (inliers[i])
            shifts.push_back(cv::norm(to[i] - from[i]));
    std::nth_element(shifts.begin(), shifts.begin() + shifts.size() / 2, shifts.end());
    if (shifts[shifts.size() / 2] / current.scale < p.stillMotion)
        return;

    // The analysis copies are scaled: the linear part stays, the shift grows.
    motion = cv::Matx33d(a.at<double>(0, 0), a.at<double>(0, 1), a.at<double>(0, 2) / current.scale,
                         a.at<double>(1, 0), a.at<double>(1, 1), a.at<double>(1, 2) / current.scale, 0, 0, 1);
}

cv::Mat TemporalInpainter::fillFrame(int t, const std::vector<cv::Mat>& frames, const std::vector<cv::Mat>& masks,
                                     const std::vector<Analysis>& analyses, const std::vector<int>& shot,
                                     const std::vector<cv::Matx33d>& toShot, bool keep) const
{
    const TemporalInpaintParams& p = m_params;
    const cv::Mat& frame = frames[t];
    if (!analyses[t].hasMask)
        return frame;

    const cv::Mat need = masks[t] != 0;
    const int margin = p.ringGap + p.ringWidth + int(std::ceil(p.inpaintRadius)) + 2;
    cv::Rect roi = cv::boundingRect(need);
    roi = cv::Rect(roi.x - margin, roi.y - margin, roi.width + 2 * margin, roi.height + 2 * margin)
        & cv::Rect(0, 0, frame.cols, frame.rows);
    const cv::Mat needRoi = need(roi);

    cv::Mat inner, ring;
    cv::dilate(needRoi, inner, squareKernel(p.ringGap));
    cv::dilate(needRoi, ring, squareKernel(p.ringGap + p.ringWidth));
    ring.setTo(0, inner);
    const int ringCount = cv::countNonZero(ring);

    cv::Mat target = frame(roi).clone();
    const int wanted = p.samplesPerPixel;
    const int kept = std::min(wanted, 3);
    std::vector<cv::Mat> samples(kept);
    for (cv::Mat& s : samples)
        s.create(roi.size(), CV_8UC3);
    // Past the three nearest, samples that agree with their median are summed.
    cv::Mat median, sum, sumCount;
    if (wanted > 3) {
        median.create(roi.size(), CV_8UC3);
        sum = cv::Mat::zeros(roi.size(), CV_16UC3);
        sumCount = cv::Mat::zeros(roi.size(), CV_8U);
    }
    cv::Mat count = cv::Mat::zeros(roi.size(), CV_8U);
    cv::Mat open = needRoi.clone();
    int openCount = cv::countNonZero(open);

    const cv::Rect coarseRoi(roi.x / kCoarse, roi.y / kCoarse,
                             (roi.x + roi.width + kCoarse - 1) / kCoarse - roi.x / kCoarse,
                             (roi.y + roi.height + kCoarse - 1) / kCoarse - roi.y / kCoarse);
    cv::Mat coarseOpen = coarseBlocks(open, roi, coarseRoi);
    // Block centres to frame pixels.
    const cv::Matx33d blockToPixel(kCoarse, 0, (kCoarse - 1) / 2.0, 0, kCoarse, (kCoarse - 1) / 2.0, 0, 0, 1);
    const cv::Matx33d pixelToBlock = blockToPixel.inv();

    const cv::Matx33d fromShot = toShot[t].inv();
    int tried = 0;
    const int n = int(frames.size());
    for (int d = 1; d < n && tried < p.maxSources && openCount > 0 && ringCount > 0; ++d) {
        for (int s : {t - d, t + d}) {
            if (s < 0 || s >= n || shot[s] != shot[t] || tried >= p.maxSources || openCount == 0)
                continue;
            ++tried;
            // Source pixel coordinates to this frame's region.
            const cv::Matx33d w = fromShot * toShot[s];
            cv::Mat valid, source;
            const bool still = isIdentity(w);
            // Quick test on blocks (grown by one for the rounding) before the pixels.
            if (!still) {
                const cv::Matx33d b = pixelToBlock * w * blockToPixel;
                const cv::Matx23d toCoarse(b(0, 0), b(0, 1), b(0, 2) - coarseRoi.x, b(1, 0), b(1, 1),
                                           b(1, 2) - coarseRoi.y);
                cv::Mat reach;
                cv::warpAffine(analyses[s].coarseBorrowable, reach, toCoarse, coarseRoi.size(), cv::INTER_NEAREST,
                               cv::BORDER_CONSTANT, 0);
                cv::dilate(reach, reach, squareKernel(1));
                if (cv::countNonZero(reach & coarseOpen) == 0)
                    continue;
            }
            cv::Matx23d toRoi(w(0, 0), w(0, 1), w(0, 2) - roi.x, w(1, 0), w(1, 1), w(1, 2) - roi.y);
            if (still)
                valid = analyses[s].borrowable(roi);
            else
                cv::warpAffine(analyses[s].borrowable, valid, toRoi, roi.size(), cv::INTER_NEAREST,
                               cv::BORDER_CONSTANT, 0);
            cv::Mat use = open & valid;
            if (cv::countNonZero(use) == 0)
                continue;
            if (still)
                source = frames[s](roi).clone();
            else
                cv::warpAffine(frames[s], source, toRoi, roi.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);

            // The borrowed frame must agree with the kept pixels around the region.
            const cv::Mat ringSeen = ring & valid;
            const int seen = cv::countNonZero(ringSeen);
            if (seen == 0 || seen < p.ringMinCoverage * ringCount)
                continue;
            // Exposure drifts while the camera moves: the borrowed pixels take
            // the brightness of the frame's own around them.
            const cv::Scalar shift = cv::mean(target, ringSeen) - cv::mean(source, ringSeen);
            cv::add(source, shift, source);
            cv::Mat disagree = channelMaxDifference(source, target) > p.ringPixelTolerance;
            disagree &= ringSeen;
            if (cv::countNonZero(disagree) > p.ringMaxDisagreement * seen)
                continue;

            if (p.exposureRadius > 0)
                matchLocalExposure(source, target, ringSeen, p.exposureRadius);
            for (int k = 0; k < kept; ++k)
                source.copyTo(samples[k], use & (count == k));
            if (wanted > 3) {
                const cv::Mat more = use & (count >= 3);
                if (cv::countNonZero(more) > 0) {
                    const cv::Mat agree = more & (channelMaxDifference(source, median) <= p.ringPixelTolerance);
                    cv::add(sum, source, sum, agree, CV_16UC3);
                    cv::add(sumCount, 1, sumCount, agree);
                }
                const cv::Mat third = use & (count == 2);
                if (cv::countNonZero(third) > 0)
                    medianOfThree(samples).copyTo(median, third);
            }
            cv::add(count, 1, count, use);
            open = needRoi & (count < wanted);
            openCount = cv::countNonZero(open);
            coarseOpen = coarseBlocks(open, roi, coarseRoi);
        }
    }

    const cv::Mat borrowed = needRoi & (count > 0);
    samples[0].copyTo(target, borrowed);
    if (kept == 3) {
        // Median of the three nearest: one frame with a passing object is outvoted.
        const cv::Mat three = needRoi & (count >= 3);
        if (wanted == 3) {
            medianOfThree(samples).copyTo(target, three);
        } else {
            // The mean of the nearest three that agree with their median and
            // of the further samples: lossy frames differ in their noise.
            for (const cv::Mat& sample : samples) {
                const cv::Mat agree = three & (channelMaxDifference(sample, median) <= p.ringPixelTolerance);
                cv::add(sum, sample, sum, agree, CV_16UC3);
                cv::add(sumCount, 1, sumCount, agree);
            }
            cv::Mat total, n, n3, mean;
            sum.convertTo(total, CV_32FC3);
            sumCount.convertTo(n, CV_32F);
            cv::max(n, 1.0f, n);
            cv::merge(std::vector<cv::Mat>(3, n), n3);
            cv::divide(total, n3, total);
            total.convertTo(mean, CV_8UC3);
            mean.copyTo(target, three);
        }
    }
    const cv::Mat rest = needRoi & (count == 0);
    if (cv::countNonZero(rest) > 0)
        target = spatialFill(target, rest, p.inpaintRadius);
    if (keep)
        target = blendSeam(frame(roi), needRoi, target);
    cv::Mat result = frame.clone();
    target.copyTo(result(roi));
    return result;
}

// Replaced pixels fade into the kept picture over the mask's edge.
cv::Mat TemporalInpainter::blendSeam(const cv::Mat& frame, const cv::Mat& need, const cv::Mat& filled) const
{
    const int w = m_params.seamWidth;
    if (w <= 0)
        return filled;
    cv::Mat alpha;
    need.convertTo(alpha, CV_32F, 1.0 / 255);
    cv::GaussianBlur(alpha, alpha, cv::Size(2 * w + 1, 2 * w + 1), 0);
    alpha.setTo(0, need == 0);
    cv::Mat alpha3, a, b;
    cv::merge(std::vector<cv::Mat>{alpha, alpha, alpha}, alpha3);
    frame.convertTo(a, CV_32FC3);
    filled.convertTo(b, CV_32FC3);
    a += (b - a).mul(alpha3);
    cv::Mat out;
    a.convertTo(out, CV_8UC3);
    return out;
}

// Bright strokes inside the mask, where a subtitle's letters are: narrower
// than the opening, standing out from it, bright themselves; and the dark
// pixels there, where their outline and shadow may be.
void TemporalInpainter::strokesAndDark(const cv::Mat& frame, const cv::Mat& mask, cv::Mat& strokes,
                                       cv::Mat& dark) const
{
    const TemporalInpaintParams& p = m_params;
    strokes = cv::Mat::zeros(frame.size(), CV_8U);
    dark = cv::Mat::zeros(frame.size(), CV_8U);
    const cv::Rect box = cv::boundingRect(mask);
    if (box.empty())
        return;
    const int pad = p.strokeWidth;
    const cv::Rect area = cv::Rect(box.x - pad, box.y - pad, box.width + 2 * pad, box.height + 2 * pad)
        & cv::Rect(0, 0, frame.cols, frame.rows);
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
    bright.copyTo(strokes(area));
    // Dark pixels around the mask too: a dark part of the picture that goes
    // on past the mask's edge is picture, not outline.
    cv::Mat low = v < p.outlineDarkness;
    low.copyTo(dark(area));
}

// The pixels of `maps[i]` that stand at the same place in enough of the
// frames up to inkFrames away (a subtitle stays put while the picture moves).
std::vector<cv::Mat> TemporalInpainter::steady(const std::vector<cv::Mat>& maps) const
{
    const int n = int(maps.size());
    const int reach = m_params.inkFrames;
    std::vector<cv::Mat> out(n);
    cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            if (cv::countNonZero(maps[i]) == 0) {
                out[i] = maps[i];
                continue;
            }
            cv::Mat votes = cv::Mat::zeros(maps[i].size(), CV_8U);
            int others = 0;
            for (int d = -reach; d <= reach; ++d) {
                const int j = i + d;
                if (d == 0 || j < 0 || j >= n)
                    continue;
                ++others;
                cv::Mat near;
                cv::dilate(maps[j], near, squareKernel(1));
                cv::add(votes, 1, votes, near);
            }
            out[i] = others > 0 ? maps[i] & (votes >= std::min(others, std::max(1, reach))) : maps[i].clone();
        }
    });
    return out;
}

// The subtitle's own pixels inside each mask: steady bright strokes, their
// steady dark outline and shadow next to them, a margin for soft edges.
std::vector<cv::Mat> TemporalInpainter::subtitleInk(const std::vector<cv::Mat>& frames,
                                                   const std::vector<cv::Mat>& masks) const
{
    const TemporalInpaintParams& p = m_params;
    const int n = int(frames.size());
    std::vector<cv::Mat> strokes(n), dark(n);
    cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i)
            strokesAndDark(frames[i], masks[i] != 0, strokes[i], dark[i]);
    });
    strokes = steady(strokes);
    dark = steady(dark);
    std::vector<cv::Mat> ink(n);
    cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            cv::Mat grown = strokes[i];
            if (cv::countNonZero(grown) > 0) {
                // Dark pixels beyond an outline's reach from every stroke are
                // picture (a dark object beside the letters), and so are the
                // dark pixels next to them.
                cv::Mat nearStrokes, picture;
                cv::dilate(grown, nearStrokes, squareKernel(p.outlineWidth + 1));
                cv::dilate(dark[i] & ~nearStrokes, picture, squareKernel(p.outlineWidth));
                dark[i] &= ~picture;
                for (int k = 0; k < p.outlineWidth; ++k) {
                    cv::Mat next;
                    cv::dilate(grown, next, squareKernel(1));
                    grown = next & (grown | dark[i]);
                }
            }
            cv::dilate(grown, ink[i], squareKernel(p.inkGrow));
            ink[i] &= masks[i] != 0;
        }
    });
    return ink;
}

bool TemporalInpainter::run(const std::vector<cv::Mat>& frames, const std::vector<cv::Mat>& masks,
                            std::vector<cv::Mat>& results, const std::function<bool()>& stop,
                            const std::function<void(float)>& progress, const TemporalContext& context) const
{
    const int count = int(frames.size());
    CV_Assert(masks.size() == frames.size());
    CV_Assert(context.before.size() == context.beforeMasks.size() && context.after.size() == context.afterMasks.size());
    results.assign(count, cv::Mat());
    // The batch between the frames before and after it, all in time order.
    std::vector<cv::Mat> all(context.before), allMasks(context.beforeMasks);
    const int first = int(all.size());
    all.insert(all.end(), frames.begin(), frames.end());
    all.insert(all.end(), context.after.begin(), context.after.end());
    allMasks.insert(allMasks.end(), masks.begin(), masks.end());
    allMasks.insert(allMasks.end(), context.afterMasks.begin(), context.afterMasks.end());
    for (const cv::Mat& f : all)
        CV_Assert(f.type() == CV_8UC3 && (frames.empty() || f.size() == frames.front().size()));
    const int n = int(all.size());
    // The frames beside the batch may show the same subtitle (it began before
    // the region or goes on after it): in them the batch's masked area is
    // suspect too.
    if (first > 0 || n > first + count) {
        cv::Mat masked = cv::Mat::zeros(all.front().size(), CV_8U);
        for (const cv::Mat& m : masks)
            masked |= m != 0;
        for (int i = 0; i < n; ++i)
            if (i < first || i >= first + count)
                allMasks[i] = allMasks[i] | masked;
    }
    // Rectangles shrink to the subtitle's pixels: the rest of each frame is
    // kept, and lends its picture to the others.
    if (context.keepPicture)
        allMasks = subtitleInk(all, allMasks);
    auto stopped = [&] { return stop && stop(); };
    auto report = [&](float value) {
        if (progress)
            progress(value);
    };
    if (stopped())
        return false;
    report(0.0f);

    std::vector<Analysis> analyses(n);
    cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i)
            analyseFrame(all[i], allMasks[i], analyses[i]);
    });
    std::vector<char> cut(n, 0);
    std::vector<cv::Matx33d> step(n, cv::Matx33d::eye());
    cv::parallel_for_(cv::Range(1, std::max(1, n)), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            bool c = false;
            measureStep(analyses[i - 1], analyses[i], c, step[i]);
            cut[i] = c;
        }
    });
    // Each frame's coordinates in those of its shot's first frame.
    std::vector<int> shot(n, 0);
    std::vector<cv::Matx33d> toShot(n, cv::Matx33d::eye());
    for (int i = 1; i < n; ++i) {
        shot[i] = shot[i - 1] + (cut[i] ? 1 : 0);
        if (!cut[i])
            toShot[i] = isIdentity(step[i]) ? toShot[i - 1] : toShot[i - 1] * step[i].inv();
    }

    // Groups of frames, so that stop requests and progress stay on this thread.
    const int group = std::max(1, 2 * cv::getNumThreads());
    for (int start = 0; start < count; start += group) {
        if (stopped())
            return false;
        const int end = std::min(count, start + group);
        cv::parallel_for_(cv::Range(start, end), [&](const cv::Range& r) {
            for (int t = r.start; t < r.end; ++t)
                results[t] = fillFrame(first + t, all, allMasks, analyses, shot, toShot, context.keepPicture);
        });
        report(float(end) / count);
    }
    if (count == 0)
        report(1.0f);
    return true;
}
