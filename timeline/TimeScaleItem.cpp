/*
 * Paints a frame ruler whose tick and label spacing follows the horizontal zoom, so that zooming
 * out thins them. Every paint works out the spacing afresh from the painter's transform and then
 * walks just the frames near the exposed part.
 */
#include "timeline/TimeScaleItem.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <algorithm>
#include <cmath>

TimeScaleItem::TimeScaleItem(int w, int h, QGraphicsItem* parent)
    : QGraphicsRectItem(parent)
    , width(w)
    , height(h)
{
    // The exposed rectangle tells which ticks need painting.
    setFlag(ItemUsesExtendedStyleOption, true);
}

void TimeScaleItem::setRulerWidth(int w)
{
    prepareGeometryChange();
    width = w;
    update();
}

QRectF TimeScaleItem::boundingRect() const
{
    return QRectF(0, 0, width, height);
}

void TimeScaleItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*)
{
    const double m11 = painter->transform().m11();
    const double s = m11 > 0 ? 1.0 / m11 : 1.0;
    QPen pen(Qt::black);
    pen.setWidth(int(1 / s));
    painter->setPen(pen);
    // At scale 0.1, s is 10: a label every 100 frames and a short tick every 10. At scale 1 these
    // are 10 and 1; the lower bound of 1 keeps the modulo below from dividing by zero.
    const int labelEvery = std::max(1, int(10 * s));
    const int minorEvery = std::max(1, int(s));

    // Labels are centred on their tick: a label tick just outside the exposed
    // part may still reach into it.
    QRectF exposed = option ? option->exposedRect : boundingRect();
    if (exposed.isEmpty())
        exposed = boundingRect();
    // Widens the range by 80 pixels as seen on screen, whatever the zoom.
    const double margin = 80.0 * s;
    const qint64 first = std::max<qint64>(0, qint64(std::floor((exposed.left() - margin) / tickSpacing)));
    const qint64 last = qint64(std::ceil((exposed.right() + margin) / tickSpacing));

    const QFontMetricsF metrics(painter->font());
    for (qint64 i = first; i <= last; ++i) {
        const double x = double(i) * tickSpacing;
        if (x >= width)
            break;
        if (i % labelEvery == 0) {
            const QString label = QString::number(i) + QLatin1Char('f');
            const double a = metrics.horizontalAdvance(label);
            const double h = metrics.height();
            labelHeight = h;
            painter->save();
            painter->translate(x - a * 0.5, 0);
            // Cancels the horizontal zoom, so that the text is not squeezed with the ruler.
            painter->scale(s, 1);
            painter->drawText(QPointF(0, -int(h) + metrics.ascent()), label);
            painter->restore();
            painter->drawLine(QLineF(x, 0, x, tickLength * 5));
        } else if (i % minorEvery == 0) {
            painter->drawLine(QLineF(x, 0, x, tickLength));
        }
    }
}
