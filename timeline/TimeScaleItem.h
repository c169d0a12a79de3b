#pragma once

// The frame ruler of the timeline: a tick every 10 scene units (one frame), a
// longer tick and a label "Nf" every few frames depending on the zoom. Only
// the part of the ruler that is exposed is painted.

#include <QGraphicsRectItem>

class TimeScaleItem : public QGraphicsRectItem
{
public:
    TimeScaleItem(int width, int height, QGraphicsItem* parent = nullptr);

    void setRulerWidth(int width);

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    int width = 8000;
    int height = 50;
    double labelHeight = 10.0;
    int tickSpacing = 10;
    int tickLength = 3;
};
