#include "engines/RemovalParameters.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <cmath>

namespace RemovalParameters {

namespace {

// Truncates toward zero into a range that cannot overflow; NaN counts as 0.
// A value within a thousandth of a pixel of a whole one is that one: a
// fraction read back from a project keeps six digits (376 / 480 comes back as
// 0.783333, 375.9998 pixels), and the rectangle must not move by a row.
double truncated(double v)
{
    if (std::isnan(v))
        return 0;
    v = std::clamp(v, -1e9, 1e9);
    const double whole = std::round(v);
    return std::abs(v - whole) < 1e-3 ? whole : std::trunc(v);
}

void clip(double start, double end, int size, int& at, int& length)
{
    at = start < 0 ? 0 : (start > size ? size : static_cast<int>(start));
    const int stop = end < 0 ? 0 : static_cast<int>(std::min(end, static_cast<double>(size)));
    length = stop - at;
}

} // namespace

cv::Rect region(int width, int height, double ax, double ay, double aw, double ah)
{
    const double x0 = truncated(width * ax);
    const double y0 = truncated(height * ay);
    const double x2 = x0 + truncated(width * aw);
    const double y2 = y0 + truncated(height * ah);
    int x, y, w, h;
    clip(x0, x2, width, x, w);
    clip(y0, y2, height, y, h);
    if (w <= 0 || h <= 0)
        return cv::Rect(x, y, 0, 0);
    return cv::Rect(x, y, w, h);
}

int medianAperture(int ksize)
{
    if (ksize <= 0)
        return 3;
    if (ksize % 2 == 0)
        return ksize + 1;
    return ksize;
}

double inpaintRadius(double radius)
{
    if (!(radius > 0))
        return 1.0;
    if (radius > 20)
        return 20.0;
    return radius;
}

cv::Rect delogoRegion(const cv::Rect& region, int profileWidth, int profileHeight)
{
    const cv::Rect2d inner = cv::Rect2d(region) & cv::Rect2d(1, 1, profileWidth - 2, profileHeight - 2);
    int x = std::max(1, static_cast<int>(inner.x));
    int y = std::max(1, static_cast<int>(inner.y));
    const int w = std::max(10, static_cast<int>(inner.width));
    const int h = std::max(10, static_cast<int>(inner.height));
    // Delogo needs a pixel of frame beyond every side of its area.
    x = std::max(1, std::min(x, profileWidth - 1 - w));
    y = std::max(1, std::min(y, profileHeight - 1 - h));
    return cv::Rect(x, y, w, h);
}

cv::Rect patchMatchArea(const cv::Rect& region, int frameWidth, int frameHeight)
{
    const int left = std::max(0, region.x + region.width / 2 - 5 * region.width);
    int width = 10 * region.width;
    if (left + width > frameWidth)
        width = frameWidth - left;
    const int top = std::max(0, region.y + region.height / 2 - 5 * region.height);
    int height = 10 * region.height;
    if (top + height > frameHeight)
        height = frameHeight - top;
    return cv::Rect(left, top, width, height);
}

bool isPatchFileName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{6,10}\\.png$"));
    return pattern.match(name).hasMatch();
}

bool isOwnPatchFolder(const QString& dir, const QString& uuidProperty)
{
    const QUuid uuid = QUuid::fromString(uuidProperty.trimmed());
    if (uuid.isNull() || dir.isEmpty())
        return false;
    const QString name = QFileInfo(QDir::cleanPath(dir)).fileName();
    return name == uuid.toString(QUuid::WithoutBraces);
}

} // namespace RemovalParameters
