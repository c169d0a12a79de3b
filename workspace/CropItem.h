#pragma once

// The rubber rectangle of the preview: moved by a press inside it, resized by
// one of eight square handles, reported in whole scene pixels on release. It
// knows nothing of frames or fractions; its owner maps what it reports.

#include <QColor>
#include <QGraphicsRectItem>
#include <QObject>
#include <QRect>
#include <array>

class CropItem : public QObject, public QGraphicsRectItem
{
    Q_OBJECT

public:
    CropItem();

    int type() const override { return QGraphicsItem::UserType + 1; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // The eight handle squares of the current rectangle, in the order bottom-left,
    // left, top-left, top, top-right, right, bottom-right, bottom.
    std::array<QRect, 8> handles() const;
    // The drag mode a press at p starts: 0 moves, 10..80 resize (handle order).
    int modeAt(QPoint p) const;
    // From a press on the item until its release (or the loss of the mouse grab).
    bool isDragging() const { return dragging; }

    QColor color{0, 160, 230};

signals:
    void cropUpdate(QRect rect);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    bool sceneEvent(QEvent* event) override;

private:
    int dragMode = 0;
    bool dragging = false;
    QRect dragRect;
    QPoint pressPoint;
    QPoint pressTopLeft;
};
