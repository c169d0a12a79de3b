/*
 * Builds and refines a map from each source pixel to a target position whose surrounding patch
 * looks alike, stored as row, column and distance, lower being better. Construction first marks
 * patches with nothing to compare and fixes pixels excluded from the search, then fills the rest
 * with random draws or with a scaled field of another size. minimize() then sweeps back and forth,
 * letting good matches spread between neighbours and trying random positions around them. A
 * distance of kDistanceScale or more counts as no match, and globally masked source pixels are
 * left out of the filling and the sweeps.
 */
#include "platform/NearestNeighborField.h"

#include "platform/PatchDistanceMetric.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

// Shared by the other two constructors, which must fill the field afterwards: it starts as zeros,
// and a zero distance reads as a perfect match that minimize() would never improve. The generator
// is held by address, so it must outlive the field.
NearestNeighborField::NearestNeighborField(const MaskedImage& source, const MaskedImage& target,
                                           const PatchDistanceMetric* metric, PatchMatchRandom& random,
                                           const cv::Mat& searched)
    : m_source(source)
    , m_target(target)
    , m_field(cv::Mat::zeros(source.size(), CV_32SC3))
    , m_distance_metric(metric)
    , m_random(&random)
{
    _find_unmatchable();
    _match_unsearched(searched);
}

NearestNeighborField::NearestNeighborField(const MaskedImage& source, const MaskedImage& target,
                                           const PatchDistanceMetric* metric, PatchMatchRandom& random,
                                           int max_retry, const cv::Mat& searched)
    : NearestNeighborField(source, target, metric, random, searched)
{
    _randomize_field(max_retry, true);
}

// Starts from a field of another size, so that matches found there need only refining here.
NearestNeighborField::NearestNeighborField(const MaskedImage& source, const MaskedImage& target,
                                           const PatchDistanceMetric* metric, const NearestNeighborField& other,
                                           PatchMatchRandom& random, int max_retry, const cv::Mat& searched)
    : NearestNeighborField(source, target, metric, random, searched)
{
    _initialize_field_from(other, max_retry);
}

// With a metric that finds no match for a patch without comparable pixels
// (the hole's inside, in the field from the holed image), such patches are
// left at kDistanceScale rather than searched in vain.
void NearestNeighborField::_find_unmatchable()
{
    m_unmatchable.release();
    if (!m_distance_metric->unmatched_without_pixels())
        return;
    // A pixel is comparable when it lies off the border, outside the hole and outside the global
    // mask.
    const cv::Size size = source_size();
    // Border rows and columns are never compared.
    cv::Mat comparable = cv::Mat::zeros(size, CV_8U);
    if (size.width > 2 && size.height > 2)
        comparable(cv::Rect(1, 1, size.width - 2, size.height - 2)).setTo(255);
    comparable.setTo(0, m_source.mask());
    if (m_source.has_global_mask())
        comparable.setTo(0, m_source.global_mask());
    const int side = 2 * m_distance_metric->patch_size() + 1;
    // The dilation spreads each comparable pixel over every patch centre that reaches it. With a
    // patch size of 2 the kernel is 5 x 5, so a centre 3 pixels from the nearest comparable one
    // stays 0 and is unmatchable. The zero border adds nothing from outside the image.
    cv::dilate(comparable, comparable, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side)),
               cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, 0);
    m_unmatchable = comparable == 0;
    // An empty mask stands for no unmatchable patches, just as after the early return above.
    if (cv::countNonZero(m_unmatchable) == 0)
        m_unmatchable.release();
}

void NearestNeighborField::_match_unsearched(const cv::Mat& searched)
{
    m_searched = searched;
    // An empty mask means that every pixel is searched; otherwise a zero marks a pixel that is
    // not.
    if (searched.empty())
        return;
    for (int i = 0; i < searched.rows; ++i) {
        const unsigned char* s = searched.ptr<unsigned char>(i);
        for (int j = 0; j < searched.cols; ++j)
            if (!s[j])
                set_identity(i, j);
    }
}

int NearestNeighborField::_distance(int source_y, int source_x, int target_y, int target_x) const
{
    return (*m_distance_metric)(m_source, source_y, source_x, m_target, target_y, target_x);
}

// Callers pass the distance they already hold and take only a smaller result, so the value needs
// to be exact only when it is below the bound.
int NearestNeighborField::_distance(int source_y, int source_x, int target_y, int target_x, int bound) const
{
    return m_distance_metric->bounded(m_source, source_y, source_x, m_target, target_y, target_x, bound);
}

// With reset, stored distances are ignored except at settled pixels; without it, only entries that
// have no match yet are drawn again.
void NearestNeighborField::_randomize_field(int max_retry, bool reset)
{
    const cv::Size this_size = source_size();
    const cv::Size other_size = target_size();
    for (int i = 0; i < this_size.height; ++i) {
        for (int j = 0; j < this_size.width; ++j) {
            if (m_source.is_globally_masked(i, j))
                continue;
            int* entry = mutable_ptr(i, j);
            if (_unmatchable(i, j)) {
                entry[2] = PatchDistanceMetric::kDistanceScale;
                continue;
            }
            int distance = reset && !_settled(i, j) ? PatchDistanceMetric::kDistanceScale : entry[2];
            if (distance < PatchDistanceMetric::kDistanceScale)
                continue;

            int i_target = 0, j_target = 0;
            for (int t = 0; t < max_retry; ++t) {
                i_target = _random(other_size.height);
                j_target = _random(other_size.width);
                if (m_target.is_globally_masked(i_target, j_target))
                    continue;
                distance = _distance(i, j, i_target, j_target);
                if (distance < PatchDistanceMetric::kDistanceScale)
                    break;
            }
            // When every try fails, the last position drawn is stored with a distance still at or
            // above kDistanceScale, so minimize() will go on looking for a match there.
            entry[0] = i_target;
            entry[1] = j_target;
            entry[2] = distance;
        }
    }
}

void NearestNeighborField::_initialize_field_from(const NearestNeighborField& other, int max_retry)
{
    const cv::Size this_size = source_size();
    const cv::Size other_size = other.source_size();
    const double fi = static_cast<double>(this_size.height) / other_size.height;
    const double fj = static_cast<double>(this_size.width) / other_size.width;

    for (int i = 0; i < this_size.height; ++i) {
        for (int j = 0; j < this_size.width; ++j) {
            if (m_source.is_globally_masked(i, j) || _settled(i, j))
                continue;
            // Going from 4 rows to 8, fi is 2: row 7 reads row 7 / 2 = 3 of the other field, and a
            // match at row 2 there becomes row 4 here. This takes the target to have grown by the
            // same factors as the source. The distance is measured afresh, since the pixels differ
            // at this size.
            const int ilow = static_cast<int>(std::min(i / fi, static_cast<double>(other_size.height - 1)));
            const int jlow = static_cast<int>(std::min(j / fj, static_cast<double>(other_size.width - 1)));
            int* entry = mutable_ptr(i, j);
            entry[0] = static_cast<int>(other.at(ilow, jlow, 0) * fi);
            entry[1] = static_cast<int>(other.at(ilow, jlow, 1) * fj);
            entry[2] = _unmatchable(i, j) ? PatchDistanceMetric::kDistanceScale : _distance(i, j, entry[0], entry[1]);
        }
    }
    // Scaled matches that turned out useless get random ones; the good ones stay.
    _randomize_field(max_retry, false);
}

// Each pass scans forward and then backward, so a good match can travel down and right, then up
// and left, within one pass. Zero distances are skipped because nothing can beat them.
void NearestNeighborField::minimize(int nr_pass)
{
    const cv::Size this_size = source_size();
    while (nr_pass--) {
        for (int i = 0; i < this_size.height; ++i) {
            for (int j = 0; j < this_size.width; ++j) {
                if (m_source.is_globally_masked(i, j))
                    continue;
                if (at(i, j, 2) > 0 && !_unmatchable(i, j))
                    _minimize_link(i, j, +1);
            }
        }
        for (int i = this_size.height - 1; i >= 0; --i) {
            for (int j = this_size.width - 1; j >= 0; --j) {
                if (m_source.is_globally_masked(i, j))
                    continue;
                if (at(i, j, 2) > 0 && !_unmatchable(i, j))
                    _minimize_link(i, j, -1);
            }
        }
    }
}

void NearestNeighborField::_minimize_link(int y, int x, int direction)
{
    const cv::Size this_size = source_size();
    const cv::Size other_size = target_size();
    int* entry = mutable_ptr(y, x);

    // Propagation from the neighbours already visited in this scan.
    if (0 <= y - direction && y - direction < this_size.height && !m_source.is_globally_masked(y - direction, x)) {
        // Adjacent pixels tend to match adjacent positions, so the neighbour's match is shifted by
        // the same step. Scanning forward, if row 9 matches row 40, row 10 tries row 41; scanning
        // backward, if row 11 matches row 40, row 10 tries row 39.
        const int yp = at(y - direction, x, 0) + direction;
        const int xp = at(y - direction, x, 1);
        const int dp = _distance(y, x, yp, xp, entry[2]);
        // Only a strictly smaller distance replaces the entry, so an entry never gets worse and
        // ties keep the earlier match.
        if (dp < entry[2]) {
            entry[0] = yp;
            entry[1] = xp;
            entry[2] = dp;
        }
    }
    if (0 <= x - direction && x - direction < this_size.width && !m_source.is_globally_masked(y, x - direction)) {
        const int yp = at(y, x - direction, 0);
        const int xp = at(y, x - direction, 1) + direction;
        const int dp = _distance(y, x, yp, xp, entry[2]);
        if (dp < entry[2]) {
            entry[0] = yp;
            entry[1] = xp;
            entry[2] = dp;
        }
    }

    // Random search in a window that halves each step.
    int random_scale = (std::min(other_size.height, other_size.width) - 1) / 2;
    // For a 100 x 80 target the reach starts at (80 - 1) / 2 = 39 and goes 19, 9, 4, 2, 1 while
    // the draws miss the global mask. A target under 3 pixels on its shorter side gets no random
    // search.
    while (random_scale > 0) {
        // The window is centred on the current best match, so it moves along as soon as a draw
        // improves the entry.
        int yp = entry[0] + _random(2 * random_scale + 1) - random_scale;
        int xp = entry[1] + _random(2 * random_scale + 1) - random_scale;
        // Draws beyond the target's edge are moved onto it rather than drawn again.
        yp = std::clamp(yp, 0, other_size.height - 1);
        xp = std::clamp(xp, 0, other_size.width - 1);
        if (m_target.has_global_mask() && m_target.is_globally_masked(yp, xp))
            random_scale /= 2;
        const int dp = _distance(y, x, yp, xp, entry[2]);
        if (dp < entry[2]) {
            entry[0] = yp;
            entry[1] = xp;
            entry[2] = dp;
        }
        random_scale /= 2;
    }
}
