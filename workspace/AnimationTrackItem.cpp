/*
 * Rebuilds the path of an animated region in extractKeyframes and draws it in paint. Extraction
 * chooses where the coordinates come from by a property on the filter, lists the keyframes,
 * samples between them and derives the bounds from the samples. paint uses only the stored points,
 * so a changed filter or picture area shows after the next extraction.
 */
#include "workspace/AnimationTrackItem.h"

#include "document/DraftContentObj.h"
#include "filters/KeyframeEdits.h"
#include "filters/Property_QT_UI.h"
#include "filters/QmlFilter.h"
#include "filters/catalogue/FilterConfig.h"

#include <QDebug>
#include <QGraphicsVideoItem>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <mlt++/Mlt.h>

namespace {
constexpr int kStep = 5;

// The frames of the keyframes of an animated property; empty when it has no
// valid animation. MLT builds the animation on the first read at a position.
bool keyFramesOf(Mlt::Filter& filter, const char* name, bool rect, QList<int>* frames)
{
    frames->clear();
    if (!filter.get(name))
        return false;
    Mlt::Animation animation = animationOf(filter, name, rect ? QStringLiteral("rect") : QStringLiteral("double"));
    if (!animation.is_valid())
        return false;
    for (int i = 0; i < animation.key_count(); ++i)
        frames->append(animation.key_get_frame(i));
    return true;
}
} // namespace

AnimationTrackItem::AnimationTrackItem(QGraphicsItem* parent) : QGraphicsItem(parent)
{
    setCacheMode(QGraphicsItem::NoCache);
    // With no accepted buttons, presses go on to the items below, so the path does not block them.
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
}

QRectF AnimationTrackItem::boundingRect() const
{
    return bounds;
}

// Works on pairs of keyframes, so fewer than two give no points at all.
template <typename Read>
void AnimationTrackItem::sample(const QList<int>& keyFrames, const QRectF& picture, Read read)
{
    for (int i = 0; i + 1 < keyFrames.size(); ++i) {
        const int f0 = keyFrames.at(i);
        const int f1 = keyFrames.at(i + 1);
        // The upper limit runs past f1 so that the last step reaches it, and min clamps that step.
        // Frames 0 to 12 are read at 0, 5, 10 and 12; frames 0 to 10 at 0, 5 and 10.
        for (int f = f0; f <= f1 + kStep - 1; f += kStep) {
            const int g = std::min(f, f1);
            const QPointF fraction = read(g);
            const QPointF point =
                DraftContentObj::getRect_from_boundingRect(picture, fraction.x(), fraction.y(), 0, 0).topLeft();
            // Both ends of a pair are added, so an inner keyframe appears twice in keyPoints:
            // three keyframes give four points.
            if (g == f0 || f >= f1)
                keyPoints.append(point);
            samples.append(point);
        }
    }
}

void AnimationTrackItem::extractKeyframes(Mlt::Filter* f, QGraphicsVideoItem* videoItem)
{
    filter = f;
    video = videoItem;
    // Cleared first, so that each early return below leaves paint with nothing to draw.
    keyPoints.clear();
    samples.clear();
    if (!filter || !filter->is_valid())
        return;
    const QRectF picture = video ? video->boundingRect() : QRectF();
    const int kind = filter->get_int("fenra::is_rect_type");
    QList<int> frames;
    if (kind == 0) {
        const QByteArray name = QByteArray(filter->get("fenra::is_rect_type_name"));
        Property_QT_UI* editor = FilterConfig::instance().get_Property_QT_UI_from_Properties(*filter);
        QmlFilter* rects = editor ? editor->qmlFilter() : nullptr;
        const mlt_profile profile = filter->get_profile();
        // The profile's size is a divisor below, so zero must be ruled out.
        const bool sized = profile && profile->width > 0 && profile->height > 0;
        if (!name.isEmpty() && filter->is_anim(name.constData()) && keyFramesOf(*filter, name.constData(), true, &frames)
            && rects && sized) {
            const double w = profile->width;
            const double h = profile->height;
            const QString key = QString::fromUtf8(name);
            // getRect's values are divided by the profile's size to get the fractions sample
            // expects: x 480 in a width of 1920 becomes 0.25.
            sample(frames, picture, [&](int g) {
                const QRectF r = rects->getRect(key, g);
                return QPointF(r.x() / w, r.y() / h);
            });
        }
    } else if (kind == 1) {
        // Filled only to check that av.y has a valid animation; the path takes its keyframes from
        // av.x.
        QList<int> yFrames;
        if (!filter->is_anim("av.x") || !filter->is_anim("av.y") || !keyFramesOf(*filter, "av.x", false, &frames)
            || !keyFramesOf(*filter, "av.y", false, &yFrames)) {
            // Asked on every shown frame: a plain region is not worth a line each time.
            const QUuid id = FilterConfig::getFilterUuid(*filter);
            if (!reported.contains(id)) {
                reported.insert(id);
                qDebug() << "Invalid animation tracks.";
            }
            return;
        }
        // These values are passed on as fractions already, so no profile size is needed here.
        sample(frames, picture, [this](int g) {
            return QPointF(filter->anim_get_double("av.x", g, 0), filter->anim_get_double("av.y", g, 0));
        });
    }
    // Must come before bounds changes, because the scene still has to find the item by its old
    // rectangle.
    prepareGeometryChange();
    // The samples include the key points, so they cover the whole path. The margin of 10 leaves
    // room for the squares, which reach 4 from their point plus half the pen of 3. Without samples
    // the result is a 20 by 20 rectangle around the origin.
    bounds = QPolygonF(QVector<QPointF>(samples.begin(), samples.end())).boundingRect().adjusted(-10, -10, 10, 10);
    update();
}

void AnimationTrackItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (keyPoints.isEmpty())
        return;
    QColor colour(Qt::lightGray);
    colour.setAlpha(50);
    QPainterPath path(keyPoints.first());
    for (int i = 1; i < keyPoints.size(); ++i)
        path.lineTo(keyPoints.at(i));
    // A faint dark edge under the light marks: on a bright picture they would vanish.
    QColor shadow(Qt::black);
    shadow.setAlpha(90);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(shadow, 3));
    painter->drawPath(path);
    for (const QPointF& p : keyPoints)
        painter->drawRect(QRectF(p.x() - 4, p.y() - 4, 8, 8));
    painter->setPen(QPen(colour, 1));
    painter->drawPath(path);
    painter->setBrush(QBrush(colour, Qt::SolidPattern));
    for (const QPointF& p : samples)
        painter->drawEllipse(QRectF(p.x() - 1.5, p.y() - 1.5, 3, 3));
    // The dots needed a fill; the squares are outlines, so the brush is taken off again.
    painter->setBrush(Qt::NoBrush);
    for (const QPointF& p : keyPoints)
        painter->drawRect(QRectF(p.x() - 4, p.y() - 4, 8, 8));
}
