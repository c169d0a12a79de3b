/*
 * Paints a spinner of twelve fading bars that a timer turns by 30 degrees a tick. m_timerId
 * doubles as the running state, with -1 meaning no timer, so starting, stopping and changing the
 * delay all go through it.
 */
#include "workspace/QProgressIndicator.h"

#include <QPainter>
#include <QTimerEvent>

QProgressIndicator::QProgressIndicator(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

void QProgressIndicator::startAnimation()
{
    // A second start only sets the angle back; the running timer is kept, so ticks never come from
    // two timers.
    m_angle = 0;
    if (m_timerId == -1)
        m_timerId = startTimer(m_delay, Qt::CoarseTimer);
}

void QProgressIndicator::stopAnimation()
{
    if (m_timerId != -1)
        killTimer(m_timerId);
    m_timerId = -1;
    update();
}

void QProgressIndicator::setAnimationDelay(int delay)
{
    m_delay = delay;
    // A started timer keeps its interval, so a new delay needs a new timer. The angle is kept and
    // the turn goes on from where it was.
    if (m_timerId != -1) {
        killTimer(m_timerId);
        m_timerId = startTimer(m_delay, Qt::CoarseTimer);
    }
}

void QProgressIndicator::setDisplayedWhenStopped(bool state)
{
    m_displayedWhenStopped = state;
    update();
}

void QProgressIndicator::setColor(const QColor& color)
{
    m_color = color;
    update();
}

QSize QProgressIndicator::sizeHint() const
{
    return QSize(20, 20);
}

int QProgressIndicator::heightForWidth(int w) const
{
    return w;
}

void QProgressIndicator::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timerId) {
        QWidget::timerEvent(event);
        return;
    }
    m_angle = (m_angle + 30) % 360;
    update();
}

void QProgressIndicator::paintEvent(QPaintEvent*)
{
    if (!m_displayedWhenStopped && !isAnimated())
        return;
    // For a 20 pixel square the radii are 9 and 3, so a bar is 6 long and int(6 * 0.35) = 2 wide.
    const int side = qMin(width(), height());
    const int outerRadius = int((side - 1) * 0.5);
    const int innerRadius = int((side - 1) * 0.5 * 0.38);
    const int barLength = outerRadius - innerRadius;
    const int barWidth = side > 32 ? int(barLength * 0.23) : int(barLength * 0.35);
    const int cornerRadius = barWidth / 2;

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 12; ++i) {
        QColor c = m_color;
        // The bar at m_angle is opaque and those behind it fade, down to 1/12 for the last.
        c.setAlphaF(1.0f - float(i) / 12.0f);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.save();
        p.translate((width() - 1) / 2, (height() - 1) / 2);
        p.rotate(m_angle - 30.0 * i);
        p.drawRoundedRect(int(-barWidth * 0.5), -outerRadius, barWidth, barLength, cornerRadius, cornerRadius);
        p.restore();
    }
}
