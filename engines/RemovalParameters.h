#pragma once

// How the removal filter turns its properties into the numbers and names it
// works with: the rectangle in pixels, the apertures and radii it accepts, the
// delogo and PatchMatch areas, and which patch files and folders it may touch.

#include <QString>
#include <opencv2/core.hpp>

namespace RemovalParameters {

// The rectangle of fractions (left, top, width, height) on a width x height
// frame, truncated to pixels (a value within a thousandth of a whole pixel
// counts as that pixel) and clipped to the frame; empty when nothing is left.
cv::Rect region(int width, int height, double ax, double ay, double aw, double ah);

// Median aperture: 0 or less becomes 3, an even value the next odd one.
int medianAperture(int ksize);

// OpenCV inpainting radius: 0 or less becomes 1, above 20 becomes 20.
double inpaintRadius(double radius);

// The delogo area: the region kept one pixel inside a profileWidth x
// profileHeight frame, at least 10 x 10, and shifted left or up when that
// minimum would cross the far border.
cv::Rect delogoRegion(const cv::Rect& region, int profileWidth, int profileHeight);

// The area PatchMatch works on: ten times the region, centred on it, cut to the frame.
cv::Rect patchMatchArea(const cv::Rect& region, int frameWidth, int frameHeight);

// A patch file name the filter may load: digits of a frame position ("%06d")
// and ".png", nothing else (no folders, no "..").
bool isPatchFileName(const QString& name);

// Whether `dir` is the filter's own patch folder: its last component is the
// uuid (braced text, newline allowed) without braces.
bool isOwnPatchFolder(const QString& dir, const QString& uuidProperty);

} // namespace RemovalParameters
