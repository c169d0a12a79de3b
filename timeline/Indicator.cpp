/*
 * Draws the playhead and turns a horizontal drag into frame numbers. A drag snaps the position to
 * a frame and stores it in pendingFrame; moveTimer reports it when no new frame comes in time, and
 * a release reports the final frame instead. While the item is in a scene, itemChange keeps it
 * from going left of zero or off its row, whoever moves it.
 */
#include "timeline/Indicator.h"

#include <QCursor>
#include <QDebug>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QPainter>
#include <algorithm>

Indicator::Indicator(float length)
    : head(QPolygonF({QPointF(-10, 0), QPointF(-10, 10), QPointF(0, 15), QPointF(10, 10), QPointF(10, 0)}))
    , brush(QColor(QStringLiteral("#50f")), Qt::SolidPattern)
    , lineLength(int(length))
{
    setFlags(ItemIsMovable | ItemIsFocusable | ItemSendsGeometryChanges);
    setAcceptHoverEvents(true);
    setAcceptDrops(true);
    setCursor(Qt::SizeHorCursor);
    moveTimer.setSingleShot(true);
    moveTimer.setInterval(50);
    connect(&moveTimer, &QTimer::timeout, this, &Indicator::emitMoveSignal);
}

// Only widths take s, the inverse of the zoom. At zoom 2, s is 0.5: the line is half a scene unit
// wide and the head spans -5 to 5, which is 1 and 20 pixels on screen.
QPainterPath Indicator::pathFor(double s) const
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(QRectF(lineX - s / 2, lineY, s, lineLength));
    QPolygonF scaled;
    for (const QPointF& p : head)
        scaled << QPointF(p.x() * s, p.y());
    path.addPolygon(scaled);
    path.closeSubpath();
    return path;
}

QPainterPath Indicator::shape() const
{
    double s = 1.0;
    if (scene() && !scene()->views().isEmpty()) {
        const double m11 = scene()->views().first()->transform().m11();
        if (m11 > 0)
            s = 1.0 / m11;
    }
    return pathFor(s);
}

QRectF Indicator::boundingRect() const
{
    return shape().boundingRect();
}

void Indicator::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const double m11 = painter->transform().m11();
    scaleCompensation = m11 > 0 ? 1.0 / m11 : 1.0;
    painter->setPen(Qt::NoPen);
    painter->setBrush(brush);
    painter->drawPath(pathFor(scaleCompensation));
}

// Emits nothing, so a position set from outside is not reported back as a drag.
void Indicator::SetFrame(int f)
{
    frame = f;
    setX(f * pixelsPerFrame);
}

void Indicator::setLineLength(int length)
{
    // Must precede the change, since the scene indexes items by their old bounding rectangle.
    prepareGeometryChange();
    lineLength = length;
    update();
}

void Indicator::emitMoveSignal()
{
    emit move_position_sig(pendingFrame);
}

void Indicator::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        dragging = true;
        qDebug() << "press";
    }
    update();
}

void Indicator::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (!dragging)
        return;
    const double x = event->scenePos().x();
    // At 10 units a frame, x 237 rounds to frame 24 and position 240.
    const double snapped = pixelsPerFrame * qRound(x / pixelsPerFrame);
    const int f = int(snapped / pixelsPerFrame);
    setPos(snapped, y());
    frame = std::max(0, int(pos().x() / pixelsPerFrame));
    // Restarted for a new frame only, so small moves within one frame do not delay the report.
    if (f != pendingFrame) {
        pendingFrame = f;
        moveTimer.start();
    }
}

void Indicator::mouseReleaseEvent(QGraphicsSceneMouseEvent*)
{
    if (dragging) {
        dragging = false;
        // Drops a report still waiting, so the release gives one signal and not two.
        moveTimer.stop();
        frame = int(pos().x() / pixelsPerFrame);
        qDebug() << "完成" << frame;
        emit move_position_sig(frame);
    }
    update();
}

void Indicator::hoverEnterEvent(QGraphicsSceneHoverEvent*) {}
void Indicator::hoverMoveEvent(QGraphicsSceneHoverEvent*) {}
void Indicator::hoverLeaveEvent(QGraphicsSceneHoverEvent*) {}

QVariant Indicator::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change == ItemPositionChange && scene()) {
        const QPointF requested = value.toPointF();
        return QPointF(std::max(0.0, requested.x()), y());
    }
    return QGraphicsItem::itemChange(change, value);
}
