#pragma once

// Growing the analysis' text rectangles to the whole footprint of a caption:
// the box behind the letters that the text detector leaves out.

#include <QImage>
#include <QRect>

// `region` (the text rectangle `text` as grown for the removal), taking in a
// caption box found around `text` in `frame` together with its edge.
QRect growToCaptionBox(const QImage& frame, const QRect& text, const QRect& region);
