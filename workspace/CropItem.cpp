/*
 * Moves or resizes a rectangle with the mouse. A press records the rectangle, the point and the
 * mode from modeAt; each move edits dragRect by that mode and copies it to the item; the release
 * emits cropUpdate. The press is taken in item coordinates and the moves in scene coordinates, so
 * the arithmetic holds only while both agree: the item stays at the scene's origin, untransformed,
 * and its rect carries the position.
 */
#include "workspace/CropItem.h"

#include <QCursor>
#include <QDebug>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QPen>

namespace {
// Side of a handle. The 5 in handles() is half of it and must change with it.
constexpr int kHandle = 10;

QPoint rounded(QPointF p)
{
    return p.toPoint();
}

Qt::CursorShape cursorFor(int mode)
{
    switch (mode) {
    case 10:
    case 50:
        return Qt::SizeBDiagCursor;
    case 20:
    case 60:
        return Qt::SizeHorCursor;
    case 30:
    case 70:
        return Qt::SizeFDiagCursor;
    case 40:
    case 80:
        return Qt::SizeVerCursor;
    default:
        return Qt::OpenHandCursor;
    }
}
} // namespace

CropItem::CropItem()
{
    QPen p = pen();
    p.setWidth(2);
    p.setColor(color);
    setPen(p);
    setFlags(QGraphicsItem::ItemIsSelectable);
    setAcceptHoverEvents(true);
}

std::array<QRect, 8> CropItem::handles() const
{
    // From the rectangle as it is now: handles kept from the last paint go
    // stale when the owner moves the item, and a press would resize where
    // the user meant to move.
    const QRectF b = boundingRect();
    // QRect's corner points are inclusive, hence the -1: x 99 gives columns 99 to 108, ten wide.
    const auto square = [](double x, double y) {
        return QRect(QPoint(int(x), int(y)), QPoint(int(x) + kHandle - 1, int(y) + kHandle - 1));
    };
    // boundingRect includes half the pen width, so with a pen of 2 a rect starting at 100 has its
    // left handles start at 99.
    const QRect topLeft = square(b.x(), b.y());
    const QRect topRight = square(b.x() + b.width() - kHandle, b.y());
    const QRect bottomLeft = square(b.x(), b.y() + b.height() - kHandle);
    const QRect bottomRight = square(b.x() + b.width() - kHandle, b.y() + b.height() - kHandle);
    const QRect left = square(topLeft.x(), b.height() / 2 + topLeft.y() - 5);
    const QRect top = square(b.width() / 2 + topLeft.x() - 5, topLeft.y());
    const QRect right = square(topRight.x(), b.height() / 2 + topRight.y() - 5);
    const QRect bottom = square(b.width() / 2 + bottomLeft.x() - 5, bottomLeft.y());
    // The order defines the modes: modeAt turns index i into (i + 1) * 10, and cursorFor and
    // mouseMoveEvent switch on those numbers.
    return {bottomLeft, left, topLeft, top, topRight, right, bottomRight, bottom};
}

int CropItem::modeAt(QPoint p) const
{
    const auto squares = handles();
    // The first match wins where the squares of a small rectangle overlap. A hit on the right
    // handle, index 5, gives 60.
    for (int i = 0; i < 8; ++i)
        if (squares[size_t(i)].contains(p))
            return (i + 1) * 10;
    return 0;
}

void CropItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    // color is a public field without a setter, so the pen is refreshed here and a new colour
    // shows at the next paint.
    QPen p = pen();
    p.setWidth(2);
    p.setColor(color);
    setPen(p);
    if (isSelected()) {
        painter->save();
        painter->setPen(Qt::NoPen);
        painter->setBrush(Qt::red);
        for (const QRect& square : handles())
            painter->drawRect(square);
        painter->restore();
    }
    QGraphicsRectItem::paint(painter, option, widget);
}

void CropItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    qDebug() << "是否选中" << (isSelected() ? "true" : "false");
    pressPoint = rounded(event->pos());
    dragRect = rect().toRect();
    pressTopLeft = dragRect.topLeft();
    dragMode = modeAt(pressPoint);
    dragging = true;
    event->accept();
}

void CropItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    const QPoint m = rounded(event->scenePos());
    switch (dragMode) {
    case 0: {
        // Computed from the press each time, so rounding does not add up. Pressed at (120,130)
        // with the corner at (100,100), a mouse at (150,140) puts the corner at (130,110).
        const QPoint topLeft = m - pressPoint + pressTopLeft;
        dragRect.moveTopLeft(topLeft);
        break;
    }
    case 10:
        dragRect.setLeft(m.x());
        dragRect.setBottom(m.y());
        break;
    case 20:
        dragRect.setLeft(m.x());
        break;
    case 30:
        dragRect.setLeft(m.x());
        dragRect.setTop(m.y());
        break;
    case 40:
        dragRect.setTop(m.y());
        break;
    case 50:
        dragRect.setTop(m.y());
        dragRect.setRight(m.x());
        break;
    case 60:
        dragRect.setRight(m.x());
        break;
    case 70:
        dragRect.setRight(m.x());
        dragRect.setBottom(m.y());
        break;
    case 80:
        dragRect.setBottom(m.y());
        break;
    default:
        return;
    }
    // QRect's right and bottom are the last pixels inside, hence the +1: left 10 and right 19 are
    // 10 wide.
    setRect(QRectF(dragRect.left(), dragRect.top(), dragRect.right() - dragRect.left() + 1,
                   dragRect.bottom() - dragRect.top() + 1));
}

void CropItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    // Cleared before the signal, so a directly connected slot already sees isDragging() as false.
    dragging = false;
    emit cropUpdate(rect().toRect());
    // Matches no case in mouseMoveEvent, so moves change nothing until the next press sets a mode.
    dragMode = -1;
    QGraphicsRectItem::mouseReleaseEvent(event);
}

bool CropItem::sceneEvent(QEvent* event)
{
    // Hidden or removed while pressed: no release will come.
    if (event->type() == QEvent::UngrabMouse)
        dragging = false;
    return QGraphicsRectItem::sceneEvent(event);
}

void CropItem::hoverMoveEvent(QGraphicsSceneHoverEvent* event)
{
    setCursor(cursorFor(modeAt(rounded(event->pos()))));
}
