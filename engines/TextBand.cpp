/*
 * Cuts a band out of a YUV 4:2:0 frame and turns it into RGBA, either whole or at chosen places.
 * The constructor copies the needed planes, so the frame is not read again afterwards. sampling()
 * works from the band's size and a scaling function alone, so one result serves every band of that
 * size, and sampledRgba() takes it to convert just those pixels. An empty buffer means that
 * nothing of the frame was copied, and both conversions then give zeros.
 */
#include "engines/TextBand.h"

#include <algorithm>
#include <cstring>

TextBand::Sampling TextBand::sampling(QSize band, const std::function<QImage(const QImage&)>& scale)
{
    Sampling s;
    if (band.isEmpty())
        return s;
    // Pictures whose pixels name their own column, then their own row: the
    // scaled pictures tell which ones each place took.
    QImage columns(band, QImage::Format_RGB32);
    QImage rows(band, QImage::Format_RGB32);
    for (int y = 0; y < band.height(); ++y) {
        QRgb* c = reinterpret_cast<QRgb*>(columns.scanLine(y));
        QRgb* r = reinterpret_cast<QRgb*>(rows.scanLine(y));
        // The index fills the 24 colour bits: column 300 is 0x00012C, green 1 and blue 44. A
        // scaling that blends neighbours would give back numbers that name no real column.
        for (int x = 0; x < band.width(); ++x) {
            c[x] = 0xff000000u | QRgb(x);
            r[x] = 0xff000000u | QRgb(y);
        }
    }
    const QImage scaledColumns = scale(columns).convertToFormat(QImage::Format_RGB32);
    const QImage scaledRows = scale(rows).convertToFormat(QImage::Format_RGB32);
    // A scaling that fails, or that sizes the two pictures differently, leaves the sampling
    // without places.
    if (scaledColumns.isNull() || scaledColumns.size() != scaledRows.size())
        return s;
    s.size = scaledColumns.size();
    s.xs.resize(size_t(s.size.width()));
    s.ys.resize(size_t(s.size.height()));
    // One row is enough, as all rows of the column picture are alike; for the same reason the rows
    // are read from column 0 alone.
    const QRgb* top = reinterpret_cast<const QRgb*>(scaledColumns.constScanLine(0));
    for (int x = 0; x < s.size.width(); ++x)
        s.xs[size_t(x)] = std::clamp(int(top[x] & 0xffffffu), 0, band.width() - 1);
    for (int y = 0; y < s.size.height(); ++y)
        s.ys[size_t(y)] = std::clamp(int(scaledRows.pixel(0, y) & 0xffffffu), 0, band.height() - 1);
    return s;
}

TextBand::TextBand(const Yuv420Image& frame, const QRect& area, const YuvColour& colour)
    : m_area(area)
    , m_colour(colour)
{
    const int w = frame.width;
    const int h = frame.height;
    m_inside = area & QRect(0, 0, w, h);
    // A frame under 2 pixels either way has no chroma sample to copy or repeat.
    if (m_inside.isEmpty() || w < 2 || h < 2)
        return;
    // Whole 2 x 2 blocks around the inside part, so that each pixel of the
    // copy has its own chroma; an odd frame's last column or row repeats.
    m_origin = QPoint(m_inside.x() & ~1, m_inside.y() & ~1);
    // Rounded up to whole blocks: inside columns 5 to 9 start from origin 4, (9 + 2 - 4) / 2 = 3
    // blocks, columns 4 to 9.
    const int cw = (m_inside.right() + 2 - m_origin.x()) / 2;
    const int ch = (m_inside.bottom() + 2 - m_origin.y()) / 2;
    // Six bytes a block: four of luma and one for each chroma plane. The size is set before the
    // planes are laid over the buffer, since resizing could move it.
    m_buffer.resize(size_t(cw) * ch * 6);
    m_copy = Yuv420Image::over(m_buffer.data(), 2 * cw, 2 * ch);
    for (int y = 0; y < 2 * ch; ++y) {
        const uint8_t* from = frame.planes[0] + std::min(m_origin.y() + y, h - 1) * frame.strides[0];
        uint8_t* to = m_copy.planes[0] + y * m_copy.strides[0];
        const int direct = std::min(2 * cw, w - m_origin.x());
        std::memcpy(to, from + m_origin.x(), size_t(direct));
        for (int x = direct; x < 2 * cw; ++x)
            to[x] = from[w - 1];
    }
    // Rounded down, so the last column of an odd frame has no chroma of its own. With a width of 7
    // and an origin of 6, `direct` below is 0 and the block takes chroma column 2.
    const int chromaWidth = w / 2;
    const int chromaHeight = h / 2;
    for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < ch; ++y) {
            const uint8_t* from = frame.planes[p] + std::min(m_origin.y() / 2 + y, chromaHeight - 1) * frame.strides[p];
            uint8_t* to = m_copy.planes[p] + y * m_copy.strides[p];
            const int direct = std::min(cw, chromaWidth - m_origin.x() / 2);
            std::memcpy(to, from + m_origin.x() / 2, size_t(direct));
            for (int x = direct; x < cw; ++x)
                to[x] = from[chromaWidth - 1];
        }
    }
}

int TextBand::column(int x) const
{
    const int f = m_area.x() + x;
    // With the band at 5 and the origin at 4, band column 0 is column 1 of the copy; with the band
    // at -3, columns 0 to 2 give -1.
    return f >= m_inside.left() && f <= m_inside.right() ? f - m_origin.x() : -1;
}

int TextBand::row(int y) const
{
    const int f = m_area.y() + y;
    return f >= m_inside.top() && f <= m_inside.bottom() ? f - m_origin.y() : -1;
}

QImage TextBand::rgba() const
{
    QImage out(m_area.size(), QImage::Format_RGBA8888);
    out.fill(0);
    if (m_buffer.empty())
        return out;
    const cv::Rect inCopy(m_inside.x() - m_origin.x(), m_inside.y() - m_origin.y(), m_inside.width(),
                          m_inside.height());
    const cv::Mat rgba = Yuv420Region::toRgba(m_copy, inCopy, m_colour);
    // Never negative, as the inside part lies within the band: a band starting at -10 is filled
    // from its column 10, byte 40 of each row.
    const QPoint at = m_inside.topLeft() - m_area.topLeft();
    for (int y = 0; y < rgba.rows; ++y)
        std::memcpy(out.scanLine(at.y() + y) + 4 * at.x(), rgba.ptr(y), size_t(rgba.cols) * 4);
    return out;
}

QImage TextBand::sampledRgba(const Sampling& sampling) const
{
    QImage out(sampling.size, QImage::Format_RGBA8888);
    if (m_buffer.empty()) {
        out.fill(0);
        return out;
    }
    // The places must come from a sampling of a band of this size; they are turned from band to
    // copy coordinates once for each column and row, not for each pixel.
    std::vector<int> xs(sampling.xs.size());
    std::vector<int> ys(sampling.ys.size());
    std::transform(sampling.xs.begin(), sampling.xs.end(), xs.begin(), [this](int x) { return column(x); });
    std::transform(sampling.ys.begin(), sampling.ys.end(), ys.begin(), [this](int y) { return row(y); });
    const cv::Mat rgba = Yuv420Region::sampleRgba(m_copy, xs, ys, m_colour);
    for (int y = 0; y < rgba.rows; ++y)
        std::memcpy(out.scanLine(y), rgba.ptr(y), size_t(rgba.cols) * 4);
    return out;
}
