#include "engines/TextDetector.h"

#include "platform/MyTextDetectorClass.h"

#include <QDebug>
#include <QPoint>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

// Neighbour offsets of the component walk, in the order they are pushed.
static const QList<QPoint> neighbors = {QPoint(-1, -1), QPoint(0, -1), QPoint(1, -1), QPoint(-1, 0),
                                        QPoint(1, 0),   QPoint(-1, 1), QPoint(0, 1),  QPoint(1, 1)};

TextDetector::TextDetector(QString modelPath, bool flag)
{
    std::string path = modelPath.toUtf8().toStdString();
    std::string error;
    m_handle = createTextDetectorClass(&path, &flag, &error, 0);
    if (m_handle && *static_cast<void**>(m_handle)) {
        m_ready = true;
    } else {
        m_ready = false;
        m_errorText = QString::fromUtf8(error.data(), int(error.size()));
    }
}

void TextDetector::releaseNetworks()
{
    std::vector<float>().swap(m_input);
    if (m_handle)
        release_MyTextDetectorClass_networks(m_handle);
}

TextDetector::~TextDetector()
{
    qDebug() << "~TextDetector";
    std::vector<float>().swap(m_input);
    if (m_handle)
        delete_MyTextDetectorClass(m_handle);
}

QList<QRect> TextDetector::detect(QImage& image)
{
    if (!m_handle || image.isNull())
        return {};
    return detectScaled(preprocessV2(image, m_maxSide), image.width(), image.height());
}

QList<QRect> TextDetector::detectScaled(const QImage& scaled, int imageWidth, int imageHeight)
{
    if (!m_handle || scaled.isNull())
        return {};
    const int w = scaled.width();
    const int h = scaled.height();
    normalize_(scaled);
    qDebug() << "输入尺寸:" << m_input.size();
    qDebug() << "图片大小:" << w << h << w * h;

    std::vector<float> output(size_t(3) * h * w, 0.0f);
    run_MyTextDetectorClass(m_handle, &m_input, h, w, &output);
    qDebug() << "输出尺寸:" << output.size();

    QImage textMap(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        uchar* row = textMap.scanLine(y);
        const float* values = output.data() + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            // 1.0 becomes 255; anything below it (0.999 too) is background.
            const int g = static_cast<int>(values[x] * 255) % 256;
            row[x] = static_cast<uchar>(g < 0 ? g + 256 : g);
        }
    }

    // Objects with edges (a dark cup, a moving shape) light up the map as
    // well: only components whose letters cross them like a line of text
    // stay, before the smaller ones are measured against the largest.
    QList<QRect> boxes;
    for (const QRect& box : components(textMap)) {
        const QRect component = box.adjusted(7, 0, -7, 0);
        if (holdsLetters(component, lineStrokes(scaled, component), mapCover(textMap, component), h))
            boxes.append(box);
    }
    boxes = withoutSmallBoxes(boxes);
    qDebug() << "输出尺寸:" << boxes;
    boxes = unclipRects(boxes, 2.0);
    boxes = transformRects(boxes, w, h, imageWidth, imageHeight);
    if (m_mergeFlag)
        boxes = mergeAllRectangles(boxes);
    return boxes;
}

int TextDetector::detect_Basic(void* input, int height, int width, void* output)
{
    if (!m_handle) {
        qDebug() << "错误！text_det_handle1是空";
        return -1;
    }
    return run_MyTextDetectorClass(m_handle, input, height, width, output);
}

QImage TextDetector::preprocessV2(const QImage& image, int maxSide) const
{
    double w = image.width();
    double h = image.height();
    if (std::max(w, h) > maxSide) {
        double s = 1.0;
        if (w > std::max(h, double(maxSide)))
            s = maxSide / w;
        else if (h > maxSide)
            s = maxSide / h;
        w *= s;
        h *= s;
    }
    auto toModelSide = [](double side) {
        const int n = static_cast<int>(std::round(static_cast<int>(side) / 32.0) * 32);
        return n < 96 ? 96 : n;
    };
    return image.scaled(toModelSide(w), toModelSide(h), Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void TextDetector::normalize_(const QImage& image)
{
    const int w = image.width();
    const int h = image.height();
    m_input.resize(size_t(m_channels) * h * w);

    // The same values QImage::pixel would give, read a row at a time.
    const QImage argb = (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32)
        ? image
        : image.convertToFormat(QImage::Format_ARGB32);
    // One entry per component value, computed in doubles as the model expects.
    float table[3][256];
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
            table[c][v] = static_cast<float>((v / 255.0 - double(m_mean[c])) / double(m_std[c]));

    const size_t plane = size_t(h) * w;
    float* red = m_input.data();
    float* green = red + plane;
    float* blue = green + plane;
    for (int y = 0; y < h; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        const size_t at = size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            red[at + x] = table[0][qRed(row[x])];
            green[at + x] = table[1][qGreen(row[x])];
            blue[at + x] = table[2][qBlue(row[x])];
        }
    }
}

QList<QRect> TextDetector::findContours(const QImage& map)
{
    return withoutSmallBoxes(components(map));
}

QList<QRect> TextDetector::components(const QImage& map)
{
    const QImage grey = map.format() == QImage::Format_Grayscale8 ? map
                                                                   : map.convertToFormat(QImage::Format_Grayscale8);
    const int w = grey.width();
    const int h = grey.height();
    auto white = [&grey](int x, int y) { return grey.constScanLine(y)[x] == 255; };

    // A point is marked when it is pushed, so each is walked once; the
    // components and their bounds are those of a walk that marks on visit.
    std::vector<bool> visited(size_t(w) * h, false);
    QList<QRect> boxes;
    QList<QPoint> stack;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (visited[size_t(y) * w + x] || !white(x, y))
                continue;
            int minX = x, maxX = x, minY = y, maxY = y;
            visited[size_t(y) * w + x] = true;
            stack.append(QPoint(x, y));
            while (!stack.isEmpty()) {
                const QPoint p = stack.takeLast();
                minX = std::min(minX, p.x());
                maxX = std::max(maxX, p.x());
                minY = std::min(minY, p.y());
                maxY = std::max(maxY, p.y());
                for (const QPoint& n : neighbors) {
                    const int nx = p.x() + n.x();
                    const int ny = p.y() + n.y();
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h || visited[size_t(ny) * w + nx] || !white(nx, ny))
                        continue;
                    visited[size_t(ny) * w + nx] = true;
                    stack.append(QPoint(nx, ny));
                }
            }
            if (maxX - minX > 2 || maxY - minY > 2) {
                boxes.append(QRect(QPoint(minX - 7, minY), QPoint(maxX + 7, maxY)));
            }
        }
    }
    return boxes;
}

QList<QRect> TextDetector::withoutSmallBoxes(const QList<QRect>& boxes)
{
    if (boxes.size() < 2)
        return boxes;
    qint64 largest = 0;
    for (const QRect& box : boxes)
        largest = std::max(largest, qint64(box.width()) * box.height());
    QList<QRect> kept;
    for (const QRect& box : boxes)
        if (double(qint64(box.width()) * box.height()) / double(largest) > 0.1)
            kept.append(box);
    return kept;
}

QRect unclip(const QRect& rect, double ratio)
{
    const int w = rect.width();
    const int h = rect.height();
    const int perimeter = 2 * (w + h);
    if (perimeter <= 0)
        return rect;
    const int d = static_cast<int>(w * h * ratio / perimeter);
    return QRect(QPoint(rect.left() - d, rect.top() - d), QPoint(rect.right() + d, rect.bottom() + d));
}

QList<QRect> unclipRects(const QList<QRect>& rects, double ratio)
{
    QList<QRect> grown;
    grown.reserve(rects.size());
    for (const QRect& r : rects)
        grown.append(unclip(r, ratio));
    return grown;
}

QList<QRect> transformRects(const QList<QRect>& rects, int fromWidth, int fromHeight, int toWidth, int toHeight)
{
    if (fromWidth <= 0 || fromHeight <= 0)
        return {};
    const double sx = double(toWidth) / fromWidth;
    const double sy = double(toHeight) / fromHeight;
    QList<QRect> scaled;
    scaled.reserve(rects.size());
    for (const QRect& r : rects)
        scaled.append(QRect(static_cast<int>(r.left() * sx), static_cast<int>(r.top() * sy),
                            static_cast<int>(r.width() * sx), static_cast<int>(r.height() * sy)));
    return scaled;
}

QList<QRect> mergeAllRectangles(const QList<QRect>& rects)
{
    QList<QRect> merged = rects;
    bool again = true;
    while (again) {
        again = false;
        for (int i = 0; i < merged.size() && !again; ++i) {
            for (int j = i + 1; j < merged.size(); ++j) {
                if (merged[i].intersects(merged[j])) {
                    merged[i] = merged[i] | merged[j];
                    merged.removeAt(j);
                    again = true;
                    break;
                }
            }
        }
    }
    return merged;
}

LineStrokes lineStrokes(const QImage& picture, const QRect& component)
{
    LineStrokes m;
    if (picture.depth() != 32 || component.isEmpty())
        return m;
    // The text map holds a line shrunk inside its letters: the letters reach
    // about a third of its height beyond it.
    const int reach = std::max(1, component.height() / 3);
    const QRect r = component.adjusted(-reach, -reach, reach, reach) & picture.rect();
    if (r.width() < 3 || r.height() < 3)
        return m;
    constexpr int kEdge = 48;
    auto step = [](QRgb a, QRgb b) {
        return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
    };
    long rowStarts = 0, columnStarts = 0, edgePixels = 0;
    double squaredStarts = 0;
    std::vector<char> above(size_t(r.width()), 0);
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        const QRgb* next = y < r.bottom() ? reinterpret_cast<const QRgb*>(picture.constScanLine(y + 1)) : nullptr;
        bool inEdge = false;
        long starts = 0;
        for (int x = r.left(); x < r.right(); ++x) {
            const bool e = step(row[x], row[x + 1]) >= kEdge;
            starts += e && !inEdge;
            edgePixels += e;
            inEdge = e;
        }
        rowStarts += starts;
        squaredStarts += double(starts) * starts;
        if (!next)
            continue;
        for (int x = r.left(); x <= r.right(); ++x) {
            const bool e = step(row[x], next[x]) >= kEdge;
            char& was = above[size_t(x - r.left())];
            columnStarts += e && !was;
            was = e;
        }
    }
    m.rowEdges = double(rowStarts) / r.height();
    m.columnEdges = double(columnStarts) / r.width();
    m.perHeight = m.rowEdges * r.height() / r.width();
    m.perWidth = m.columnEdges * r.width() / r.height();
    if (rowStarts > 0)
        m.rowSpread = std::sqrt(std::max(0.0, squaredStarts / r.height() - m.rowEdges * m.rowEdges)) / m.rowEdges;
    m.fill = double(edgePixels) / (double(r.width()) * r.height());
    return m;
}

double mapCover(const QImage& map, const QRect& component)
{
    const QRect r = component & map.rect();
    if (r.isEmpty() || map.format() != QImage::Format_Grayscale8)
        return 0;
    long white = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const uchar* row = map.constScanLine(y);
        white += std::count(row + r.left(), row + r.right() + 1, uchar(255));
    }
    return double(white) / (double(r.width()) * r.height());
}

bool holdsLetters(const QRect& component, const LineStrokes& strokes, double cover, int mapHeight)
{
    // The network marks a line as one solid band; a component that covers
    // little of its box is an outline or a ragged patch, or lines of unequal
    // length run together (a clock's time over its frame number), no line
    // of a caption.
    if (cover < 0.6 || strokes.fill < 0.06)
        return false;
    // A line runs across: its map holds two letters side by side or more, at
    // least twice as wide as tall. A patch of busy picture steps as often as
    // letters, but its map is a blob about as wide as tall, a little wider on
    // one frame and not on the next. Its letters put a step every few pixels
    // along a row, several per length of its height; an object's box holds
    // its outline and little else (a hundredth of its pixels at a step, under
    // two steps per height).
    if (component.width() >= 2 * component.height())
        return strokes.perHeight >= 1.5;
    // A caption of one letter: its map is about as wide as tall and as tall
    // as a caption's line (a 36th of the picture or more; a speck of texture
    // is smaller). Its strokes run both ways, so rows and columns through it
    // cross several edges, and a row along a stroke meets fewer than one
    // across strokes; a regular texture (a checkerboard) steps alike on
    // every row.
    return 5 * component.width() >= 3 * component.height() && 36 * component.height() >= mapHeight
        && strokes.perHeight + strokes.perWidth >= 5 && strokes.rowSpread >= 0.2;
}
