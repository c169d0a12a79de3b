#pragma once

// PatchMatch image completion: fills the hole of an 8-bit three-channel image
// from the rest of it, coarse to fine over a pyramid, by expectation-maximisation
// with two-way patch voting. One object is one job; run() may be repeated.

#include "platform/MaskedImage.h"
#include "platform/NearestNeighborField.h"

#include <opencv2/core.hpp>
#include <vector>

class PatchDistanceMetric;

class Inpainting
{
public:
    // image CV_8UC3, mask CV_8UC1 of its size (non-zero = hole); neither is copied
    // nor written. The metric must outlive the object.
    Inpainting(cv::Mat image, cv::Mat mask, const PatchDistanceMetric* metric);
    Inpainting(cv::Mat image, cv::Mat mask, cv::Mat global_mask, const PatchDistanceMetric* metric);
    // The fields point at this object's generator.
    Inpainting(const Inpainting&) = delete;
    Inpainting& operator=(const Inpainting&) = delete;

    // The whole re-synthesised image, a new matrix. The same input and seed give
    // the same result on any thread. verbose writes progress lines to stderr.
    cv::Mat run(bool verbose = false, bool verbose_visualize = false, unsigned int random_seed = 1212);

private:
    // Of one pyramid level: the pixels whose patch holds a hole pixel (searched,
    // CV_8U), those whose patch covers a pixel that one covers (voters, CV_8U),
    // and per pixel how many of the other patches' votes it gets (unvoted, CV_32F).
    struct Reach
    {
        cv::Mat searched;
        cv::Mat voters;
        cv::Mat unvoted;
        static Reach of(const MaskedImage& level, int patch_size);
    };

    void _initialize_pyramid();
    MaskedImage _expectation_maximization(MaskedImage target, int level, const Reach& reach, bool verbose);
    void _expectation_step(const NearestNeighborField& nnf, bool source2target, cv::Mat& vote,
                           const MaskedImage& source, bool upscaled, const cv::Mat& voters);
    // The votes of the patches _expectation_step leaves out: each pixel's own colour in source.
    static void _vote_unsearched(cv::Mat& vote, const cv::Mat& unvoted, const MaskedImage& source, bool upscaled);
    void _maximization_step(MaskedImage& target, const cv::Mat& vote);

    MaskedImage m_initial;
    std::vector<MaskedImage> m_pyramid;
    NearestNeighborField m_source2target;
    NearestNeighborField m_target2source;
    const PatchDistanceMetric* m_distance_metric;
    PatchMatchRandom m_random;
};
