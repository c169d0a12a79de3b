/*
 * Draws an outline handed in from outside as an unfilled dotted path, its pen colour picked by a
 * type number.
 */
#include "timeline/SelectItem.h"

#include <QPainter>
#include <QPen>

SelectItem::SelectItem() = default;

void SelectItem::SetPath(const QPainterPath& p)
{
    // The scene must hear of the change while boundingRect() still returns the bounds of the old
    // path.
    prepareGeometryChange();
    path = p;
    update();
}

void SelectItem::SetSelectedType(int type)
{
    selectedType = type;
}

QRectF SelectItem::boundingRect() const
{
    return path.boundingRect();
}

void SelectItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    QPen pen(Qt::DotLine);
    switch (selectedType) {
    case 0:
        pen.setColor(Qt::darkYellow);
        break;
    case 1:
        pen.setColor(Qt::red);
        break;
    case 2:
        pen.setColor(Qt::green);
        break;
    default:
        break;
    }
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(path);
}
