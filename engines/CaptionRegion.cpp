#include "engines/CaptionRegion.h"

#include "platform/CaptionFootprint.h"

#include <algorithm>
#include <cmath>

QRect growToCaptionBox(const QImage& frame, const QRect& text, const QRect& region)
{
    if (frame.isNull() || !text.isValid())
        return region;
    const QImage rgb = frame.convertToFormat(QImage::Format_RGB888);
    const cv::Mat image(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                        size_t(rgb.bytesPerLine()));
    const TemporalInpaintParams params;
    const CaptionFootprint footprint(params);
    // A box's border is seldom wider than the letters are tall.
    const int reach = std::max(text.height(), 16);
    // The box's edges are looked for outside the letters. A text rectangle
    // grown for the removal may reach past a box with a narrow border, its
    // edge lying on the box's edge or beyond it: then it is looked for
    // around the rectangle shrunk back towards the letters.
    cv::Rect box;
    for (const double back : {0.0, 0.12, 0.2}) {
        const int by = int(std::lround(back * text.height()));
        const QRect letters = text.adjusted(by, by, -by, -by);
        if (!letters.isValid())
            break;
        box = footprint.findBox(image, cv::Rect(letters.x(), letters.y(), letters.width(), letters.height()),
                                reach);
        if (!box.empty())
            break;
    }
    if (box.empty())
        return region;
    const int edge = params.boxEdge;
    const QRect grown(box.x - edge, box.y - edge, box.width + 2 * edge, box.height + 2 * edge);
    return (region | grown) & rgb.rect();
}
