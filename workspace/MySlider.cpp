/*
 * Draws an in and an out marker over a groove and turns mouse drags into ratio signals. Painting
 * recomputes the rectangles that the mouse handlers hit-test and measure against. A press picks
 * the marker through mode, moves change its ratio, repaint and emit, and the release emits the
 * ratio once more.
 */
#include "workspace/MySlider.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

MySlider::MySlider(QWidget* parent) : QSlider(parent) {}

void MySlider::setInTime_r(double in)
{
    // The other marker is the limit: with outTime 0.6, an in of 0.9 is stored as 0.6. No signal is
    // emitted.
    inTime = std::min(in, outTime);
}

void MySlider::setOutTime_r(double out)
{
    outTime = std::max(out, inTime);
}

QRect MySlider::grooveRect(int w, int h)
{
    return QRect(10, h - 10, w - 20, 6);
}

int MySlider::positionOf(const QRect& g, double r)
{
    return g.left() + int(g.width() * r);
}

void MySlider::layoutMarkers()
{
    const int h = height();
    groove = grooveRect(width(), h);
    inRect = QRect(positionOf(groove, inTime), 6, 10, h);
    // The out marker ends at its position while the in marker starts at its own. In a 200 pixel
    // wide widget, ratio 1 gives 190, so the marker covers 180 to 189, flush with the groove's
    // end.
    outRect = QRect(positionOf(groove, outTime) - 10, 6, 10, h);
    const int now = positionOf(groove, nowTime);
    nowRect = QRect(now - 4, 0, 10, h);
}

void MySlider::paintEvent(QPaintEvent*)
{
    layoutMarkers();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(150, 150, 150));
    painter.drawRoundedRect(groove, 2, 2);
    painter.setBrush(QColor(52, 123, 226));
    painter.drawRoundedRect(inRect, 3, 3);
    painter.drawRoundedRect(outRect, 3, 3);
    const int centre = (groove.top() + groove.bottom()) / 2;
    painter.drawRoundedRect(QRect(inRect.left(), centre - 3, outRect.right() - inRect.left() + 1, 8), 3, 3);
}

void MySlider::mousePressEvent(QMouseEvent* event)
{
    // The mode outlives the release, so it is cleared here before a new hit test. Where markers
    // overlap, in wins over out, and out over now.
    mode = 0;
    // Before the first paint the markers have no place yet.
    if (groove.isNull())
        layoutMarkers();
    const QPoint p = event->position().toPoint();
    if (inRect.contains(p))
        mode = 10;
    else if (outRect.contains(p))
        mode = 20;
    else if (nowRect.contains(p))
        mode = 30;
    QSlider::mousePressEvent(event);
}

void MySlider::mouseMoveEvent(QMouseEvent* event)
{
    // A groove without width has no ratios to give.
    if (mode != 0 && groove.width() > 0) {
        const int x = qRound(event->position().x());
        // With the groove at 10 and 180 wide, x = 55 gives 45 / 180 = 0.25.
        const double r = double(x - groove.left()) / groove.width();
        if (mode == 10)
            inTime = std::clamp(std::min(r, outTime), 0.0, 1.0);
        else if (mode == 20)
            outTime = std::clamp(std::max(r, inTime), 0.0, 1.0);
        else if (mode == 30)
            nowTime = std::clamp(r, 0.0, 1.0);
        repaint();
        emitForMode();
    }
    QSlider::mouseMoveEvent(event);
}

void MySlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (groove.width() > 0)
        emitForMode();
    QSlider::mouseReleaseEvent(event);
}

void MySlider::emitForMode()
{
    if (mode == 10)
        emit inTimeUpdate(inTime);
    else if (mode == 20)
        emit outTimeUpdate(outTime);
    else if (mode == 30)
        emit nowTimeUpdate(nowTime);
}
