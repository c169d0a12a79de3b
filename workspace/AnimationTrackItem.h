#pragma once

// The path of an animated filter region over the preview picture: a square at
// the region's top-left corner on every keyframe, a line through them, and a
// dot every 5 frames in between. Points are in the video item's coordinates,
// taken from its picture area at the last extraction.

#include <QGraphicsItem>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QUuid>

class QGraphicsVideoItem;
namespace Mlt {
class Filter;
}

class AnimationTrackItem : public QGraphicsItem
{
public:
    explicit AnimationTrackItem(QGraphicsItem* parent = nullptr);

    // Recomputes both point lists from the filter's region keyframes; the
    // region's kind and name are those the preview wrote on the filter.
    void extractKeyframes(Mlt::Filter* filter, QGraphicsVideoItem* videoItem);

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    const QList<QPointF>& keyframePoints() const { return keyPoints; }
    const QList<QPointF>& samplePoints() const { return samples; }

private:
    // Samples each pair of neighbouring keyframes; read(g) gives the region's
    // top-left at frame g as fractions of the picture.
    template <typename Read>
    void sample(const QList<int>& keyFrames, const QRectF& picture, Read read);

    Mlt::Filter* filter = nullptr;  // not owned; only read while extracting
    QList<QPointF> keyPoints;
    QList<QPointF> samples;
    QRectF bounds{0, 0, 0, 0};
    QGraphicsVideoItem* video = nullptr;  // not owned
    // Filters already reported as having no region animation: once each.
    QSet<QUuid> reported;
};
