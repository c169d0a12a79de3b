#pragma once

// The PatchMatch field from a source image to a target image of the same size:
// for every source pixel the matched target row, column and their distance.

#include "platform/MaskedImage.h"

#include <opencv2/core.hpp>
#include <cstdint>

class PatchDistanceMetric;

// The random numbers of one inpainting run. Each run owns its generator, so
// runs on different threads reproduce their own seed's sequence. A PCG32
// generator: the search draws several numbers per pixel and a Mersenne
// twister's refills cost more than the draws' use.
class PatchMatchRandom
{
public:
    void seed(unsigned int seed)
    {
        m_state = 0;
        (*this)();
        m_state += seed;
        (*this)();
    }
    std::uint32_t operator()()
    {
        const std::uint64_t old = m_state;
        m_state = old * 6364136223846793005ULL + kIncrement;
        const auto shifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
        const auto rotation = static_cast<std::uint32_t>(old >> 59u);
        return (shifted >> rotation) | (shifted << ((32u - rotation) & 31u));
    }

private:
    static constexpr std::uint64_t kIncrement = 1442695040888963407ULL;
    std::uint64_t m_state = 0;
};

class NearestNeighborField
{
public:
    NearestNeighborField() = default;
    // Random initialisation. Where `searched` (CV_8U of the source's size) is
    // given and zero, a pixel is matched to itself and never searched.
    NearestNeighborField(const MaskedImage& source, const MaskedImage& target, const PatchDistanceMetric* metric,
                         PatchMatchRandom& random, int max_retry = 20, const cv::Mat& searched = cv::Mat());
    // Initialisation from the field of the next coarser level.
    NearestNeighborField(const MaskedImage& source, const MaskedImage& target, const PatchDistanceMetric* metric,
                         const NearestNeighborField& other, PatchMatchRandom& random, int max_retry = 20,
                         const cv::Mat& searched = cv::Mat());

    const MaskedImage& source() const { return m_source; }
    const MaskedImage& target() const { return m_target; }
    cv::Size source_size() const { return m_source.size(); }
    cv::Size target_size() const { return m_target.size(); }
    void set_source(const MaskedImage& source)
    {
        m_source = source;
        _find_unmatchable();
    }
    void set_target(const MaskedImage& target) { m_target = target; }

    int* mutable_ptr(int y, int x) { return m_field.ptr<int>(y) + 3 * x; }
    const int* ptr(int y, int x) const { return m_field.ptr<int>(y) + 3 * x; }
    int at(int y, int x, int c) const { return ptr(y, x)[c]; }
    void set_identity(int y, int x)
    {
        int* p = mutable_ptr(y, x);
        p[0] = y;
        p[1] = x;
        p[2] = 0;
    }

    void minimize(int nr_pass);

private:
    // The members and the pixels matched to themselves; the field is left to initialise.
    NearestNeighborField(const MaskedImage& source, const MaskedImage& target, const PatchDistanceMetric* metric,
                         PatchMatchRandom& random, const cv::Mat& searched);

    int _distance(int source_y, int source_x, int target_y, int target_x) const;
    // Only compared with bound: the metric may stop once it is reached.
    int _distance(int source_y, int source_x, int target_y, int target_x, int bound) const;
    void _randomize_field(int max_retry = 20, bool reset = true);
    void _initialize_field_from(const NearestNeighborField& other, int max_retry);
    void _find_unmatchable();
    void _match_unsearched(const cv::Mat& searched);
    // No target patch can come closer than kDistanceScale to this source patch.
    bool _unmatchable(int y, int x) const { return m_unmatchable.data && m_unmatchable.ptr<unsigned char>(y)[x]; }
    // Matched to itself for good.
    bool _settled(int y, int x) const { return m_searched.data && !m_searched.ptr<unsigned char>(y)[x]; }
    void _minimize_link(int y, int x, int direction);
    int _random(int n) { return static_cast<int>((*m_random)() % static_cast<unsigned>(n)); }

    MaskedImage m_source;
    MaskedImage m_target;
    cv::Mat m_field; // CV_32SC3
    cv::Mat m_unmatchable; // CV_8U, or empty
    cv::Mat m_searched;    // CV_8U, or empty for all
    const PatchDistanceMetric* m_distance_metric = nullptr;
    PatchMatchRandom* m_random = nullptr;
};
