#pragma once

// The part of a frame that the analysis searches for text (its band), kept as
// the decoder gave it, 8-bit YUV 4:2:0: a copy of the band's planes costs a
// fraction of converting the whole frame to RGBA. The detector's picture is
// sampled from it; the band itself is converted only for the frames where
// text is found (the caption box around the letters is looked for in it).

#include "engines/Yuv420Region.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <functional>
#include <vector>

class TextBand
{
public:
    // Where the detector's picture samples the band: the band's column for
    // each of the picture's columns and its row for each row. The detector
    // scales by nearest neighbour, so the picture made from these is the one
    // it would make of the band in RGBA.
    struct Sampling
    {
        QSize size;           // the detector's picture
        std::vector<int> xs;  // band columns, size.width()
        std::vector<int> ys;  // band rows, size.height()
    };
    // The sampling of `scale` (the detector's scaling) for a band of `band`.
    static Sampling sampling(QSize band, const std::function<QImage(const QImage&)>& scale);

    TextBand() = default;
    // The band `area` (frame coordinates; it may reach outside the frame,
    // whose pixels there count as zero) of a yuv420p frame.
    TextBand(const Yuv420Image& frame, const QRect& area, const YuvColour& colour);

    QSize size() const { return m_area.size(); }
    // The band at full size, RGBA8888, as the frame's RGBA copied at `area`.
    QImage rgba() const;
    // The detector's picture: RGBA8888 of sampling.size.
    QImage sampledRgba(const Sampling& sampling) const;

private:
    // Band column or row -> row or column of the copy, -1 outside the frame.
    int column(int x) const;
    int row(int y) const;

    QRect m_area;             // the band in the frame
    QRect m_inside;           // the part of it inside the frame
    QPoint m_origin;          // the frame point at the copy's (0, 0), both even
    std::vector<uint8_t> m_buffer;
    Yuv420Image m_copy;       // over m_buffer, even sizes
    YuvColour m_colour;
};
