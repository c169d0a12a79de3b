/*
 * Models a caption box as observed = gain * reference + offset in each channel and works out both
 * numbers from pixels. estimateEdgeBlend gathers pairs of pixels across the box's edge, and
 * blendFromQuantiles cuts both sample sets to five quantiles through sampleQuantiles, fits the
 * line and writes it into the CaptionBox. meanPicture stands apart: it averages a run of frames so
 * that a box's edges can be looked for there.
 */
#include "platform/BoxBlend.h"

#include <algorithm>

cv::Mat meanPicture(const std::vector<cv::Mat>& frames, int first, int last, const cv::Rect& area)
{
    cv::Mat out = cv::Mat::zeros(frames.front().size(), CV_8UC3);
    if (area.empty() || last < first)
        return out;
    cv::Mat sum = cv::Mat::zeros(area.size(), CV_32FC3), f;
    for (int i = first; i <= last; ++i) {
        frames[i](area).convertTo(f, CV_32FC3);
        sum += f;
    }
    sum.convertTo(out(area), CV_8UC3, 1.0 / (last - first + 1));
    return out;
}

std::vector<float> sampleQuantiles(std::vector<float>& v, std::initializer_list<double> qs)
{
    std::vector<float> out;
    for (double q : qs) {
        // The sample must not be empty, as size() - 1 would wrap around. With 200 values, q = 0.1
        // gives 19.9 + 0.5, so index 20.
        const size_t k = std::min(v.size() - 1, size_t(q * (v.size() - 1) + 0.5));
        std::nth_element(v.begin(), v.begin() + long(k), v.end());
        out.push_back(v[k]);
    }
    return out;
}

bool blendFromQuantiles(std::vector<float> (&observed)[3], std::vector<float> (&reference)[3], CaptionBox& box)
{
    for (int c = 0; c < 3; ++c) {
        const std::vector<float> qo = sampleQuantiles(observed[c], {0.1, 0.25, 0.5, 0.75, 0.9});
        const std::vector<float> qr = sampleQuantiles(reference[c], {0.1, 0.25, 0.5, 0.75, 0.9});
        double mo = 0, mr = 0;
        for (size_t k = 0; k < qo.size(); ++k) {
            mo += qo[k] / qo.size();
            mr += qr[k] / qr.size();
        }
        double sxy = 0, sxx = 0;
        for (size_t k = 0; k < qo.size(); ++k) {
            sxy += (qr[k] - mr) * (qo[k] - mo);
            sxx += (qr[k] - mr) * (qr[k] - mr);
        }
        // A spread of 8 levels also keeps sxx above zero. Reference quantiles 40, 60, 80, 100, 120
        // seen as 30, 40, 50, 60, 70 give gain 2000 / 4000 = 0.5 and offset 50 - 0.5 * 80 = 10.
        if (qr[4] - qr[0] >= 8) {
            box.gain[c] = float(sxy / sxx);
            box.offset[c] = float(mo - box.gain[c] * mr);
        } else if (mr > 20) {
            box.gain[c] = float(mo / mr);
            box.offset[c] = 0;
        } else {
            // Earlier channels of the box are already overwritten here.
            return false;
        }
    }
    return true;
}

bool estimateEdgeBlend(const std::vector<cv::Mat>& frames, const std::vector<CaptionFrame>& caption, int first,
                       int last, const TemporalInpaintParams& p, CaptionBox& box)
{
    box.undoable = false;
    const cv::Rect r = box.rect;
    const cv::Rect all(0, 0, frames.front().cols, frames.front().rows);
    // Clear of the box's soft edge on both sides.
    const int d = p.boxEdge + 2;
    std::vector<std::pair<cv::Point, cv::Point>> places; // inside, outside
    for (int x = r.x + d; x < r.br().x - d; ++x) {
        // Both pixels skip d rows: with d = 4 and the top at 100, rows 104 and 95.
        places.push_back({{x, r.y + d}, {x, r.y - d - 1}});
        places.push_back({{x, r.br().y - 1 - d}, {x, r.br().y + d}});
    }
    for (int y = r.y + d; y < r.br().y - d; ++y) {
        places.push_back({{r.x + d, y}, {r.x - d - 1, y}});
        places.push_back({{r.br().x - 1 - d, y}, {r.br().x + d, y}});
    }
    // Samples of every frame, not their means: a line through pairs of
    // noisy means comes out too flat, while the two sides' spreads match.
    std::vector<float> inside[3], outside[3];
    for (int i = first; i <= last; ++i) {
        const cv::Mat& ink = caption[i].ink;
        for (const auto& [in, out] : places) {
            if (!all.contains(in) || !all.contains(out) || ink.at<uchar>(in) || ink.at<uchar>(out))
                continue;
            const cv::Vec3b a = frames[i].at<cv::Vec3b>(in), b = frames[i].at<cv::Vec3b>(out);
            for (int c = 0; c < 3; ++c) {
                inside[c].push_back(a[c]);
                outside[c].push_back(b[c]);
            }
        }
    }
    // The channels grow together, so one count speaks for all three.
    if (inside[0].size() < 200 || !blendFromQuantiles(inside, outside, box))
        return false;
    box.undoable = true;
    // True can still come with undoable false: undoBlend divides by the gain, so it has to lie
    // within these bounds.
    for (int c = 0; c < 3; ++c)
        box.undoable = box.undoable && box.gain[c] >= p.boxMinGain && box.gain[c] <= 1.25;
    return true;
}
