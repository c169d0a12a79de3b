/*
 * Fills the hole by working up an image pyramid from the coarsest level. At each level two
 * nearest-neighbour fields, source to target and target to source, are refined in turn with a vote
 * in which matched patches cast their colours onto a new target. The last vote of a level above
 * the finest is cast at the next finer size, so its result is the starting target there. Patches
 * too far from the hole to matter are left out of the loops and their votes are added as counts.
 * The two fields and the random generator are members carried from level to level, and run seeds
 * the generator before it builds any field.
 */
#include "platform/Inpainting.h"

#include "platform/PatchDistanceMetric.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <utility>

namespace {

// Vote weight by match distance, interpolated between control points set one
// hundredth of the distance range apart. Built once, on first use, thread-safely.
const std::vector<double>& kDistance2Similarity()
{
    // The position t runs from 0 to just under 100 over the distance range. At t = 3.5 the weight
    // lies halfway between 0.83 and 0.38, which is 0.605. From t = 10 on it is 0, so a match worse
    // than about a tenth of the range has no vote.
    static const std::vector<double> table = [] {
        static const double base[] = {1.0, 0.99, 0.96, 0.83, 0.38, 0.11, 0.02, 0.005, 0.0006, 0.0001, 0};
        const int length = PatchDistanceMetric::kDistanceScale + 1;
        const int base_length = static_cast<int>(sizeof(base) / sizeof(base[0]));
        std::vector<double> values(length);
        for (int i = 0; i < length; ++i) {
            const double t = static_cast<double>(i) / length * 100;
            const int j = static_cast<int>(t);
            const double vj = j < base_length ? base[j] : 0;
            const double vk = j + 1 < base_length ? base[j + 1] : 0;
            values[i] = vj + (t - j) * (vk - vj);
        }
        return values;
    }();
    return table;
}

// Adds one pixel's colour times weight to the first three channels of the vote and the weight to
// the fourth, so that _maximization_step can divide by it. Hole pixels and globally masked pixels
// of the source have no colour to give and cast nothing.
inline void weighted_copy(const MaskedImage& source, int ys, int xs, cv::Mat& target, int yt, int xt, double weight)
{
    if (source.is_masked(ys, xs) || source.is_globally_masked(ys, xs))
        return;
    const unsigned char* colour = source.get_image(ys, xs);
    double* vote = target.ptr<double>(yt) + 4 * xt;
    for (int c = 0; c < 3; ++c)
        vote[c] += colour[c] * weight;
    vote[3] += weight;
}

} // namespace

// Away from the hole every patch is matched to itself in both fields and
// votes its own colours, with weight one: those votes are cast at once, as a
// count per pixel, and only the patches near the hole are visited.
Inpainting::Reach Inpainting::Reach::of(const MaskedImage& level, int patch_size)
{
    // The comparison gives 0 or 255. Pixels under the global mask are taken out of the hole, so
    // they cause no search around them.
    cv::Mat hole = level.mask() != 0;
    if (level.has_global_mask())
        hole &= level.global_mask() == 0;
    const auto square = [](int half) {
        return cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * half + 1, 2 * half + 1));
    };
    const cv::Point centre(-1, -1);
    Reach reach;
    // A patch reaches patch_size pixels each way, so it holds a hole pixel exactly when its centre
    // is that close to one. The constant zero border keeps the outside of the image from counting
    // as hole.
    cv::dilate(hole, reach.searched, square(patch_size), centre, 1, cv::BORDER_CONSTANT, 0);
    // Two patches overlap when their centres are at most 2 * patch_size apart. With patch_size 2
    // and a hole pixel at column 50, searched spans columns 48 to 52 and voters 44 to 56. Any
    // pixel that a searched patch covers thus gets the votes of its other patches one by one as
    // well.
    cv::dilate(reach.searched, reach.voters, square(2 * patch_size), centre, 1, cv::BORDER_CONSTANT, 0);
    cv::Mat self = reach.voters == 0;
    if (level.has_global_mask())
        self &= level.global_mask() == 0;
    // Each such patch votes in both fields.
    self.convertTo(self, CV_32F, 2.0 / 255);
    // The filter is not normalised: it sums the twos of all patches covering a pixel. With
    // patch_size 2, a pixel far from the hole and the image's edge gets 25 * 2 = 50. Centres
    // beyond the edge count as zero, since no patch sits there.
    cv::boxFilter(self, reach.unvoted, CV_32F, cv::Size(2 * patch_size + 1, 2 * patch_size + 1), centre, false,
                  cv::BORDER_CONSTANT);
    if (level.has_global_mask())
        reach.unvoted.setTo(0, level.global_mask());
    return reach;
}

// The metric must not be null: building the pyramid already asks it for the patch size. The
// similarity table is built here too, ahead of the first run.
Inpainting::Inpainting(cv::Mat image, cv::Mat mask, const PatchDistanceMetric* metric)
    : m_initial(image, mask)
    , m_distance_metric(metric)
{
    kDistance2Similarity();
    _initialize_pyramid();
}

// As above, with a global mask whose pixels neither cast votes nor receive them, and keep the
// colour the target has there.
Inpainting::Inpainting(cv::Mat image, cv::Mat mask, cv::Mat global_mask, const PatchDistanceMetric* metric)
    : m_initial(image, mask, global_mask)
    , m_distance_metric(metric)
{
    kDistance2Similarity();
    _initialize_pyramid();
}

// Level 0 is the full image. Halving goes on until one side is no longer than patch_size, and that
// smaller image is still added as the coarsest level. An image already that small gives a single
// level.
void Inpainting::_initialize_pyramid()
{
    MaskedImage source = m_initial;
    const int patch_size = m_distance_metric->patch_size();
    m_pyramid.push_back(source);
    while (source.size().height > patch_size && source.size().width > patch_size) {
        source = source.downsample();
        m_pyramid.push_back(source);
    }
}

cv::Mat Inpainting::run(bool verbose, bool /*verbose_visualize*/, unsigned int random_seed)
{
    // Seeding on every call makes a repeated run draw the same numbers again; the fields draw from
    // this same generator, so the order in which they are built and minimised is part of the
    // result.
    m_random.seed(random_seed);
    const int nr_levels = static_cast<int>(m_pyramid.size());

    MaskedImage source, target;
    for (int level = nr_levels - 1; level >= 0; --level) {
        if (verbose)
            std::cerr << "Inpainting level: " << level << std::endl;

        source = m_pyramid[level];
        const Reach reach = Reach::of(source, m_distance_metric->patch_size());
        const int retries = 20;
        // The coarsest level has no earlier result, so the target starts as a copy of the source
        // with its hole mark removed, and both fields start without a previous field.
        if (level == nr_levels - 1) {
            target = source.clone();
            target.clear_mask();
            m_source2target =
                NearestNeighborField(source, target, m_distance_metric, m_random, retries, reach.searched);
            m_target2source =
                NearestNeighborField(target, source, m_distance_metric, m_random, retries, reach.searched);
        } else {
            // The coarser field is the starting point of the finer one, so the new field is built
            // apart and moved in only once it is complete. By now target already has this level's
            // size, because the previous level's last vote was cast at it.
            NearestNeighborField s2t(source, target, m_distance_metric, m_source2target, m_random, retries,
                                     reach.searched);
            m_source2target = std::move(s2t);
            NearestNeighborField t2s(target, source, m_distance_metric, m_target2source, m_random, retries,
                                     reach.searched);
            m_target2source = std::move(t2s);
        }

        if (verbose)
            std::cerr << "Initialization done." << std::endl;

        target = _expectation_maximization(target, level, reach, verbose);
    }
    return target.image();
}

MaskedImage Inpainting::_expectation_maximization(MaskedImage target, int level, const Reach& reach, bool verbose)
{
    // Coarse levels get more work, where it is cheap and the overall layout is settled: level 3
    // makes 7 rounds with 4 field passes each, level 0 one round with one pass. The passes stop
    // growing at 7, from level 6 on.
    const int nr_iters_em = 1 + 2 * level;
    const int nr_iters_nnf = std::min(7, 1 + level);

    MaskedImage new_source, new_target;
    for (int iter_em = 0; iter_em < nr_iters_em; ++iter_em) {
        // Both fields must look at the target just voted before they are minimised again, or they
        // would go on matching against the previous one. The first round needs no change, as run
        // built the fields on this target.
        if (iter_em != 0) {
            m_source2target.set_target(new_target);
            m_target2source.set_source(new_target);
            target = new_target;
        }

        if (verbose)
            std::cerr << "EM Iteration: " << iter_em << std::endl;

        if (verbose)
            std::cerr << "  NNF minimization started." << std::endl;
        m_source2target.minimize(nr_iters_nnf);
        m_target2source.minimize(nr_iters_nnf);
        if (verbose)
            std::cerr << "  NNF minimization finished." << std::endl;

        // The last iteration above the finest level votes at the next finer size.
        bool upscaled = false;
        // Only the last round may change size: no later round here hands the larger target to
        // fields that still have this level's size. Level 0 has no finer level and returns its own
        // size.
        if (level >= 1 && iter_em == nr_iters_em - 1) {
            new_source = m_pyramid[level - 1];
            new_target = target.upsample(new_source.width(), new_source.height(), m_pyramid[level - 1].global_mask());
            upscaled = true;
        } else {
            new_source = m_pyramid[level];
            new_target = target.clone();
        }

        // Per pixel, three weighted colour sums and the sum of weights. It has to start from zero
        // in each round, and all three voting calls add to it before _maximization_step divides.
        cv::Mat vote = cv::Mat::zeros(new_target.size(), CV_64FC4);
        _expectation_step(m_source2target, true, vote, new_source, upscaled, reach.voters);
        if (verbose)
            std::cerr << "  Expectation source to target finished." << std::endl;
        _expectation_step(m_target2source, false, vote, new_source, upscaled, reach.voters);
        if (verbose)
            std::cerr << "  Expectation target to source finished." << std::endl;

        _vote_unsearched(vote, reach.unvoted, new_source, upscaled);
        _maximization_step(new_target, vote);
        if (verbose)
            std::cerr << "  Minimization step finished." << std::endl;
    }
    return new_target;
}

// Casts the votes of one field. In the source-to-target field the patch at (i, j) is read and its
// match is voted on; in the other field (i, j) lies in the target, so the match is read and (i, j)
// voted on. Colours are taken from the source argument, which may be the next finer level, while
// positions always come from the field's own level.
void Inpainting::_expectation_step(const NearestNeighborField& nnf, bool source2target, cv::Mat& vote,
                                   const MaskedImage& source, bool upscaled, const cv::Mat& voters)
{
    const std::vector<double>& similarity = kDistance2Similarity();
    const MaskedImage& s = nnf.source();
    const MaskedImage& t = nnf.target();
    const cv::Size source_size = nnf.source_size();
    const cv::Size target_size = nnf.target_size();
    const int patch_size = m_distance_metric->patch_size();
    const bool global = s.has_global_mask() || t.has_global_mask() || source.has_global_mask();
    const int scale = upscaled ? 2 : 1;

    for (int i = 0; i < source_size.height; ++i) {
        const unsigned char* voting = voters.ptr<unsigned char>(i);
        for (int j = 0; j < source_size.width; ++j) {
            // Patches outside voters are not lost: _vote_unsearched adds them. Visiting them here
            // as well would count them twice.
            if (!voting[j] || s.is_globally_masked(i, j))
                continue;
            const int* entry = nnf.ptr(i, j);
            const int yp = entry[0];
            const int xp = entry[1];
            const double w = similarity[entry[2]];
            // A zero weight adds nothing to any sum.
            if (w == 0)
                continue;

            // Without global masks the limits of the patch can be worked out once, which spares
            // the bounds tests per pixel made in the general loop below.
            if (!global) {
                // The patch's part inside both images, read from one side and voted on the other.
                const int diLow = std::max({-patch_size, -i, -yp});
                const int diHigh = std::min({patch_size, source_size.height - 1 - i, target_size.height - 1 - yp});
                const int djLow = std::max({-patch_size, -j, -xp});
                const int djHigh = std::min({patch_size, source_size.width - 1 - j, target_size.width - 1 - xp});
                const int readY = source2target ? i : yp, readX = source2target ? j : xp;
                const int voteY = source2target ? yp : i, voteX = source2target ? xp : j;
                for (int di = diLow; di <= diHigh; ++di) {
                    for (int a = 0; a < scale; ++a) {
                        // When upscaled, one pixel stands for a 2 by 2 block of the finer level:
                        // row 3 becomes rows 6 and 7. The same a and b are used for reading and
                        // voting, so detail inside the block keeps its place.
                        const int ry = scale * (readY + di) + a;
                        const unsigned char* masked = source.mask().ptr<unsigned char>(ry);
                        const unsigned char* colour = source.image().ptr<unsigned char>(ry);
                        double* v = vote.ptr<double>(scale * (voteY + di) + a);
                        for (int dj = djLow; dj <= djHigh; ++dj) {
                            for (int b = 0; b < scale; ++b) {
                                const int rx = scale * (readX + dj) + b;
                                // Hole pixels of the source have no true colour, so they cast
                                // nothing even when the rest of their patch votes.
                                if (masked[rx])
                                    continue;
                                double* cast = v + 4 * (scale * (voteX + dj) + b);
                                cast[0] += colour[3 * rx] * w;
                                cast[1] += colour[3 * rx + 1] * w;
                                cast[2] += colour[3 * rx + 2] * w;
                                cast[3] += w;
                            }
                        }
                    }
                }
                continue;
            }

            for (int di = -patch_size; di <= patch_size; ++di) {
                for (int dj = -patch_size; dj <= patch_size; ++dj) {
                    int ys = i + di, xs = j + dj;
                    int yt = yp + di, xt = xp + dj;
                    if (!(ys >= 0 && ys < source_size.height && xs >= 0 && xs < source_size.width))
                        continue;
                    if (s.is_globally_masked(ys, xs))
                        continue;
                    if (!(yt >= 0 && yt < target_size.height && xt >= 0 && xt < target_size.width))
                        continue;
                    if (t.is_globally_masked(yt, xt))
                        continue;

                    // Swapped only after the tests above, which check each position against the
                    // field's own two images. From here on ys, xs is the place read and yt, xt the
                    // place voted on.
                    if (!source2target) {
                        std::swap(ys, yt);
                        std::swap(xs, xt);
                    }

                    if (upscaled) {
                        for (int a = 0; a < 2; ++a)
                            for (int b = 0; b < 2; ++b)
                                weighted_copy(source, 2 * ys + a, 2 * xs + b, vote, 2 * yt + a, 2 * xt + b, w);
                    } else {
                        weighted_copy(source, ys, xs, vote, yt, xt, w);
                    }
                }
            }
        }
    }
}

// Stands in for the patches matched to themselves. Their distance is zero and their weight one, so
// all of a pixel's votes carry its own colour and a single copy weighted by their number gives the
// same sums. Must use the same source and upscaled as the two _expectation_step calls of the
// round.
void Inpainting::_vote_unsearched(cv::Mat& vote, const cv::Mat& unvoted, const MaskedImage& source, bool upscaled)
{
    const int scale = upscaled ? 2 : 1;
    for (int i = 0; i < unvoted.rows; ++i) {
        const float* count = unvoted.ptr<float>(i);
        for (int j = 0; j < unvoted.cols; ++j) {
            if (count[j] == 0)
                continue;
            // At the finer size each of the four pixels of the block gets the full count, just as
            // a visited patch would vote on each of them.
            for (int a = 0; a < scale; ++a)
                for (int b = 0; b < scale; ++b)
                    weighted_copy(source, scale * i + a, scale * j + b, vote, scale * i + a, scale * j + b, count[j]);
        }
    }
}

// Turns the votes into colours: each pixel becomes the weighted mean of what was cast on it. A
// vote of 100 with weight 1 and one of 200 with weight 0.38 give 176 / 1.38, about 127.5, stored
// as 128.
void Inpainting::_maximization_step(MaskedImage& target, const cv::Mat& vote)
{
    const cv::Size size = target.size();
    for (int i = 0; i < size.height; ++i) {
        for (int j = 0; j < size.width; ++j) {
            if (target.is_globally_masked(i, j))
                continue;
            const double* v = vote.ptr<double>(i) + 4 * j;
            // Dividing needs a positive weight sum. A pixel nobody voted on keeps the colour it
            // came with from the clone or the upsampling, and only its hole mark is cleared.
            if (v[3] > 0) {
                unsigned char* colour = target.get_mutable_image(i, j);
                for (int c = 0; c < 3; ++c)
                    colour[c] = cv::saturate_cast<unsigned char>(std::nearbyint(v[c] / v[3]));
            } else {
                target.set_mask(i, j, 0);
            }
        }
    }
}
