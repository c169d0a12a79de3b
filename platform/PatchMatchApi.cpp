/*
 * Copies the caller's matrices into OpenCV ones, runs one inpainting job on them and copies the
 * result into malloc'ed memory that the caller must hand back. The four inpainting entry points
 * differ only in the metric they build and in whether a global mask goes along; all end in the
 * same helper. Seed and verbosity are process-wide and read at each run.
 */
#include "platform/PatchMatchApi.h"

#include "platform/Inpainting.h"
#include "platform/PatchDistanceMetric.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Read but not advanced by a run, so repeated calls pass the same seed until it is set again.
std::atomic<unsigned int> PM_seed{1212};
std::atomic<bool> PM_verbose{false};

int _dtype_py_to_cv(int dtype_py)
{
    switch (dtype_py) {
    case 0: return CV_8U;
    case 1: return CV_8S;
    case 2: return CV_16U;
    case 3: return CV_16S;
    case 4: return CV_32S;
    case 5: return CV_32F;
    case 6: return CV_64F;
    default: return CV_8U;
    }
}

int _dtype_cv_to_py(int dtype_cv)
{
    switch (dtype_cv) {
    case CV_8U: return 0;
    case CV_8S: return 1;
    case CV_16U: return 2;
    case CV_16S: return 3;
    case CV_32S: return 4;
    case CV_32F: return 5;
    case CV_64F: return 6;
    default: return 0;
    }
}

// The clone gives the job its own pixels, so the caller's buffer is only read. No row stride is
// passed: rows must be tightly packed.
cv::Mat _py_to_cv2(PM_mat_t pymat)
{
    const int dtype = CV_MAKETYPE(_dtype_py_to_cv(pymat.dtype), pymat.nr_channels);
    return cv::Mat(cv::Size(pymat.width, pymat.height), dtype, pymat.data_ptr).clone();
}

PM_mat_t _cv2_to_py(const cv::Mat& cvmat)
{
    PM_mat_t pymat;
    const size_t data_size = cvmat.total() * cvmat.elemSize();
    pymat.data_ptr = std::malloc(data_size);
    // The single memcpy needs rows without gaps, which a view into a larger matrix lacks.
    const cv::Mat continuous = cvmat.isContinuous() ? cvmat : cvmat.clone();
    // When malloc fails, data_ptr stays null though the sizes are still filled in.
    if (pymat.data_ptr && data_size)
        std::memcpy(pymat.data_ptr, continuous.data, data_size);
    pymat.width = cvmat.size().width;
    pymat.height = cvmat.size().height;
    pymat.nr_channels = cvmat.channels();
    pymat.dtype = _dtype_cv_to_py(cvmat.depth());
    return pymat;
}

PM_mat_t inpaint(const cv::Mat& source, const cv::Mat& mask, const cv::Mat* global_mask,
                 const PatchDistanceMetric& metric)
{
    if (global_mask) {
        Inpainting job(source, mask, *global_mask, &metric);
        return _cv2_to_py(job.run(PM_verbose, false, PM_seed));
    }
    Inpainting job(source, mask, &metric);
    return _cv2_to_py(job.run(PM_verbose, false, PM_seed));
}

} // namespace

extern "C" {

void PM_set_random_seed(unsigned int seed)
{
    PM_seed = seed;
}

void PM_set_verbose(int value)
{
    PM_verbose = value != 0;
}

void PM_free_pymat(PM_mat_t p)
{
    std::free(p.data_ptr);
}

PM_mat_t PM_inpaint(PM_mat_t source_py, PM_mat_t mask_py, int patch_size)
{
    const PatchSSDDistanceMetric metric(patch_size);
    return inpaint(_py_to_cv2(source_py), _py_to_cv2(mask_py), nullptr, metric);
}

// The metric reads the map as pairs of floats, so ijmap_py needs dtype 5 and two channels. A
// guide_weight of 0.25 gives the map 0.25 / 1.25, a fifth of the distance.
PM_mat_t PM_inpaint_regularity(PM_mat_t source_py, PM_mat_t mask_py, PM_mat_t ijmap_py, int patch_size,
                               float guide_weight)
{
    const RegularityGuidedPatchDistanceMetricV2 metric(patch_size, _py_to_cv2(ijmap_py), guide_weight);
    return inpaint(_py_to_cv2(source_py), _py_to_cv2(mask_py), nullptr, metric);
}

PM_mat_t PM_inpaint2(PM_mat_t source_py, PM_mat_t mask_py, PM_mat_t global_mask_py, int patch_size)
{
    const PatchSSDDistanceMetric metric(patch_size);
    const cv::Mat global_mask = _py_to_cv2(global_mask_py);
    return inpaint(_py_to_cv2(source_py), _py_to_cv2(mask_py), &global_mask, metric);
}

PM_mat_t PM_inpaint2_regularity(PM_mat_t source_py, PM_mat_t mask_py, PM_mat_t global_mask_py, PM_mat_t ijmap_py,
                                int patch_size, float guide_weight)
{
    const RegularityGuidedPatchDistanceMetricV2 metric(patch_size, _py_to_cv2(ijmap_py), guide_weight);
    const cv::Mat global_mask = _py_to_cv2(global_mask_py);
    return inpaint(_py_to_cv2(source_py), _py_to_cv2(mask_py), &global_mask, metric);
}
}
