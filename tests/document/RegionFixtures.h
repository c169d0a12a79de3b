#pragma once

// Subtitled fixture videos for the region tests and the analysis benchmark,
// and reading back the removal filters on a task's clip track.

#include "TaskFixture.h"
#include "support/FixtureVideo.h"

#include <QList>
#include <QRect>
#include <QString>
#include <memory>
#include <mlt++/Mlt.h>

namespace fenra::test {

// 640 x 360, 4 s on a panning picture: three subtitles with gaps between
// them; the second is two lines high.
inline FixtureVideoSpec threeSubtitlesVideo()
{
    FixtureVideoSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.frames = 100;
    spec.audio = false;
    spec.background = FixtureBackground::Pan;
    spec.panPixelsPerFrame = 2;
    spec.subtitles = {
        {QStringLiteral("第一句字幕 First subtitle"), 5, 29, 150, 292, 28},
        {QStringLiteral("第二句的上面一行"), 40, 64, 200, 250, 28},
        {QStringLiteral("下面一行 second line"), 40, 64, 180, 292, 28},
        {QStringLiteral("第三句字幕 Third"), 75, 92, 230, 292, 28},
    };
    return spec;
}

// 640 x 360, 4 s: three subtitles of one size at one height.
inline FixtureVideoSpec sameHeightSubtitlesVideo()
{
    FixtureVideoSpec spec = threeSubtitlesVideo();
    spec.subtitles = {
        {QStringLiteral("第一句中文字幕"), 5, 29, 220, 280, 28},
        {QStringLiteral("第二句中文字幕"), 40, 64, 220, 280, 28},
        {QStringLiteral("第三句中文字幕"), 75, 92, 220, 280, 28},
    };
    return spec;
}

// The clip track's removal filters, in the order they were attached.
inline QList<std::shared_ptr<Mlt::Filter>> removalFilters(DraftContentObj& task)
{
    QList<std::shared_ptr<Mlt::Filter>> filters;
    Mlt::Playlist track = clipTrack(task);
    for (int i = 0; i < track.filter_count(); ++i) {
        std::shared_ptr<Mlt::Filter> filter(track.filter(i));
        if (filter && qstrcmp(filter->get("mlt_service"), "Fenra.fullPixType") == 0)
            filters << filter;
    }
    return filters;
}

// A removal filter's rectangle in the pixels of a width x height frame.
inline QRectF regionOf(Mlt::Filter& filter, int width, int height)
{
    return QRectF(filter.get_double("av.x") * width, filter.get_double("av.y") * height,
                  filter.get_double("av.w") * width, filter.get_double("av.h") * height);
}

// A removal filter as "in..out at x,y wxh", its rectangle in the pixels of a
// width x height frame: regions of two runs compare as text.
inline QString describeRegion(Mlt::Filter& filter, int width, int height)
{
    const QRectF r = regionOf(filter, width, height);
    return QStringLiteral("%1..%2 at %3,%4 %5x%6")
        .arg(filter.get_in())
        .arg(filter.get_out())
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height());
}

} // namespace fenra::test
