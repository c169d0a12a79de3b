#pragma once

// The playhead: a line one device pixel wide under a pentagon 20 device pixels
// wide, at 10 scene units a frame. Dragging it reports the frame reached once
// the pointer has rested 50 ms on it, and at once on release.

#include <QBrush>
#include <QGraphicsObject>
#include <QPolygonF>
#include <QTimer>

class Indicator : public QGraphicsObject
{
    Q_OBJECT

public:
    explicit Indicator(float lineLength);

    enum { Type = 500 };

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    QPainterPath shape() const override;
    int type() const override { return Type; }

    void SetFrame(int frame);
    void setLineLength(int length);
    void emitMoveSignal();

    QPolygonF head;
    QBrush brush;
    int lineX = 0;
    int lineY = 0;
    int lineLength = 0;
    bool dragging = false;
    int pixelsPerFrame = 10;
    int frame = 0;
    double scaleCompensation = 1.0;
    QTimer moveTimer;
    int pendingFrame = 0;

signals:
    void move_position_sig(int position);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    QPainterPath pathFor(double s) const;
};
