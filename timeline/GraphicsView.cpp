/*
 * Passes mouse events to QGraphicsView as they come, which sends them to the scene, while keys go
 * to QWidget's handler, which ignores them so that they travel on to the parent widget.
 */
#include "timeline/GraphicsView.h"

#include <QPainter>

GraphicsView::GraphicsView(QGraphicsScene* scene, QWidget* parent)
    : QGraphicsView(scene, parent)
{
}

void GraphicsView::mousePressEvent(QMouseEvent* event)
{
    QGraphicsView::mousePressEvent(event);
}

void GraphicsView::mouseReleaseEvent(QMouseEvent* event)
{
    QGraphicsView::mouseReleaseEvent(event);
}

void GraphicsView::mouseMoveEvent(QMouseEvent* event)
{
    QGraphicsView::mouseMoveEvent(event);
}

void GraphicsView::keyPressEvent(QKeyEvent* event)
{
    // Neither scroll nor hand keys to items: the panel takes them.
    QWidget::keyPressEvent(event);
}

void GraphicsView::drawBackground(QPainter* painter, const QRectF& rect)
{
    // Without the base call, a brush set on the scene is not drawn.
    painter->fillRect(rect, Qt::darkGray);
}
