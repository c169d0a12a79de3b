#pragma once

// Distances between the (2p+1)^2 patch around a source pixel and the one around
// a target pixel of two masked images: 0 for identical patches up to
// kDistanceScale for no usable match.

#include <opencv2/core.hpp>

class MaskedImage;

class PatchDistanceMetric
{
public:
    static constexpr int kDistanceScale = 65535;

    explicit PatchDistanceMetric(int patch_size)
        : m_patch_size(patch_size)
    {
    }
    virtual ~PatchDistanceMetric() = default;

    int patch_size() const { return m_patch_size; }
    // Whether a patch with no pixel it can compare is at kDistanceScale from every other.
    virtual bool unmatched_without_pixels() const { return false; }
    virtual int operator()(const MaskedImage& source, int source_y, int source_x, const MaskedImage& target,
                           int target_y, int target_x) const = 0;
    // The distance when it is below bound, otherwise any value not below it:
    // a metric may stop early once it knows.
    virtual int bounded(const MaskedImage& source, int source_y, int source_x, const MaskedImage& target,
                        int target_y, int target_x, int /*bound*/) const
    {
        return (*this)(source, source_y, source_x, target, target_y, target_x);
    }

protected:
    int m_patch_size;
};

// Sum of squared differences of colours and gradients; the metric in use.
class PatchSSDDistanceMetric : public PatchDistanceMetric
{
public:
    // Cost of one pixel pair that cannot be compared: nine squares of 255.
    static constexpr int kSSDScale = 9 * 255 * 255;

    using PatchDistanceMetric::PatchDistanceMetric;
    bool unmatched_without_pixels() const override { return true; }
    int operator()(const MaskedImage& source, int source_y, int source_x, const MaskedImage& target, int target_y,
                   int target_x) const override;
    int bounded(const MaskedImage& source, int source_y, int source_x, const MaskedImage& target, int target_y,
                int target_x, int bound) const override;
};

// The SSD distance, announcing every call on stderr.
class DebugPatchSSDDistanceMetric : public PatchDistanceMetric
{
public:
    DebugPatchSSDDistanceMetric(int patch_size, int width, int height);
    int operator()(const MaskedImage& source, int source_y, int source_x, const MaskedImage& target, int target_y,
                   int target_x) const override;

private:
    int m_width;
    int m_height;
};

// SSD blended with the distance of the source-to-target offset from a lattice
// (dx1 across, dy2 down, as fractions of the image size).
class RegularityGuidedPatchDistanceMetricV1 : public PatchDistanceMetric
{
public:
    RegularityGuidedPatchDistanceMetricV1(int patch_size, double dx1, double dy1, double dx2, double dy2,
                                          double weight);
    int operator()(const MaskedImage& source, int source_y, int source_x, const MaskedImage& target, int target_y,
                   int target_x) const override;

private:
    double m_dx1;
    double m_dy1;
    double m_dx2;
    double m_dy2;
    double m_scale;
    double m_weight;
};

// SSD blended with the difference of a per-pixel regularity map (two floats).
class RegularityGuidedPatchDistanceMetricV2 : public PatchDistanceMetric
{
public:
    RegularityGuidedPatchDistanceMetricV2(int patch_size, cv::Mat ijmap, double weight);
    int operator()(const MaskedImage& source, int source_y, int source_x, const MaskedImage& target, int target_y,
                   int target_x) const override;

private:
    cv::Mat m_ijmap;
    double m_width;
    double m_height;
    double m_weight;
};
