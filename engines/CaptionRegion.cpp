#include "engines/CaptionRegion.h"

#include "platform/CaptionFootprint.h"

#include <algorithm>

QRect growToCaptionBox(const QImage& frame, const QRect& text, const QRect& region)
{
    if (frame.isNull() || !text.isValid())
        return region;
    const QImage rgb = frame.convertToFormat(QImage::Format_RGB888);
    const cv::Mat image(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                        size_t(rgb.bytesPerLine()));
    const TemporalInpaintParams params;
    // A box's border is seldom wider than the letters are tall.
    const int reach = std::max(text.height(), 16);
    const cv::Rect box = CaptionFootprint(params).findBox(
        image, cv::Rect(text.x(), text.y(), text.width(), text.height()), reach);
    if (box.empty())
        return region;
    const int edge = params.boxEdge;
    const QRect grown(box.x - edge, box.y - edge, box.width + 2 * edge, box.height + 2 * edge);
    return (region | grown) & rgb.rect();
}
