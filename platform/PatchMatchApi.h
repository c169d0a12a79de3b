#pragma once

// Plain C entry points to PatchMatch inpainting for callers outside C++:
// matrices pass as a data pointer with width, height, channels and an element
// type code (OpenCV's depths 0..6). Results are malloc'ed; free them with
// PM_free_pymat.

extern "C" {

struct PM_mat_t
{
    void* data_ptr;
    int width;
    int height;
    int nr_channels;
    int dtype;
};

void PM_set_random_seed(unsigned int seed);
void PM_set_verbose(int value);
void PM_free_pymat(PM_mat_t p);

PM_mat_t PM_inpaint(PM_mat_t source_py, PM_mat_t mask_py, int patch_size);
PM_mat_t PM_inpaint_regularity(PM_mat_t source_py, PM_mat_t mask_py, PM_mat_t ijmap_py, int patch_size,
                               float guide_weight);
PM_mat_t PM_inpaint2(PM_mat_t source_py, PM_mat_t mask_py, PM_mat_t global_mask_py, int patch_size);
PM_mat_t PM_inpaint2_regularity(PM_mat_t source_py, PM_mat_t mask_py, PM_mat_t global_mask_py, PM_mat_t ijmap_py,
                                int patch_size, float guide_weight);
}
