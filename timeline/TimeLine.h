#pragma once

// The fixed items of the timeline view: the ruler, the playhead, the region
// marker of the export range and its pale highlight. Sizes the scene to the
// task. A QWidget only to carry its signal; never shown.

#include <QGraphicsScene>
#include <QPointer>
#include <QWidget>

class BasicSegmentItem;
class Indicator;
class QGraphicsRectItem;
class QGraphicsView;
class TimeScaleItem;

class TimeLine : public QWidget
{
    Q_OBJECT

public:
    explicit TimeLine(QGraphicsView* view, QWidget* parent = nullptr);
    ~TimeLine() override;

    void setMaxFrame_number(int frames, int tracks);
    void regionInOutItem_to_regionInOutItemShow();

    QGraphicsView* view = nullptr;
    QPointer<QGraphicsScene> scene;
    Indicator* indicator = nullptr;
    TimeScaleItem* ruler = nullptr;
    BasicSegmentItem* regionInOutItem = nullptr;
    QGraphicsRectItem* regionInOutItemShow = nullptr;
    int frameCount = 1000;
    // The track heads stand at x -30 to -10: the scene starts left of them.
    static constexpr int kSceneLeft = -40;

signals:
    void moveIndicator_position_sig(int position);

private:
    int highlightHeight() const;
};
