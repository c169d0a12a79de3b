#pragma once

// A horizontal range slider: an in and an out marker, each a ratio of the
// whole from 0 to 1, with a bar between them. It knows nothing of frames.

#include <QRect>
#include <QSlider>
#include <cstdint>

class MySlider : public QSlider
{
    Q_OBJECT

public:
    explicit MySlider(QWidget* parent = nullptr);

    void setInTime_r(double in);
    void setOutTime_r(double out);
    double inRatio() const { return inTime; }
    double outRatio() const { return outTime; }

    // Where the markers and the groove are for a widget of this size.
    static QRect grooveRect(int w, int h);
    static int positionOf(const QRect& groove, double r);

signals:
    void inTimeUpdate(double in_time_bl);
    void outTimeUpdate(double out_time_bl);
    void nowTimeUpdate(double now_time_bl);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutMarkers();
    void emitForMode();

    double inTime = 0.0;
    double outTime = 1.0;
    double nowTime = 0.0;
    QRect inRect;
    QRect outRect;
    QRect nowRect;
    QRect groove;
    std::uint8_t mode = 0;  // 0 none, 10 in, 20 out, 30 now
};
