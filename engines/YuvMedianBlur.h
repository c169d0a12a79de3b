#pragma once

// Median blur of a rectangle of a yuv420p frame on the frame's own planes:
// luma at full resolution, chroma at half, the aperture scaled to each grid,
// the rectangle's planes taken on their own (edges replicated). A wide
// aperture works on the planes shrunk by yuvMedianScale(), then enlarged back:
// the median of a wide window changes slowly, and the result stays within a
// level or so of the exact median of the colour pixels at a small share of its
// cost. Writes the luma inside `rect` and the chroma of the 2 x 2 blocks wholly
// inside it, as Yuv420Region does; nothing else.

#include "engines/Yuv420Region.h"

void yuvMedianBlur(Yuv420Image& image, const cv::Rect& rect, int ksize);

// Apertures from which the removal filter blurs a yuv420p frame this way (the
// catalogue's 61 and a new filter's 81). Smaller ones stay exact on the colour
// pixels: they cost less, and there the medians of Y'CbCr and of R'G'B' planes
// differ visibly (a mean of 3 levels at 31 where the blur changes 9).
constexpr int kYuvMedianAperture = 61;

// How much the luma plane is shrunk for an odd aperture: 1, 2, 4 or 8.
int yuvMedianScale(int ksize);
