#pragma once

// The rubber band of the timeline scene: a dotted path whose colour follows
// its type (0 dark yellow, 1 red, 2 green).

#include <QGraphicsItem>
#include <QPainterPath>

class SelectItem : public QGraphicsItem
{
public:
    SelectItem();

    void SetPath(const QPainterPath& path);
    void SetSelectedType(int type);

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    QPainterPath path;
    int selectedType = 0;
};
