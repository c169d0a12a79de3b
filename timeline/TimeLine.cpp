/*
 * Creates the fixed items of a timeline scene and sizes that scene to the length and track count
 * it is given. Horizontal positions use ten scene units a frame, so scene, ruler and playhead line
 * are resized together. The region highlight copies its span from the region marker and has to be
 * told whenever the marker moves. Dragging the playhead leaves here as a signal; nothing in this
 * code seeks.
 */
#include "timeline/TimeLine.h"

#include "timeline/BasicSegmentItem.h"
#include "timeline/Indicator.h"
#include "timeline/TimeScaleItem.h"

#include <QBrush>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPen>

TimeLine::TimeLine(QGraphicsView* v, QWidget*)
    : QWidget(nullptr)
    , view(v)
    , scene(v->scene())
{
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    ruler = new TimeScaleItem(8000, 50);
    scene->addItem(ruler);
    ruler->setPos(0, 0);

    indicator = new Indicator(float(highlightHeight()));
    indicator->setPos(ruler->x(), ruler->y() - ruler->labelHeight - 5);
    indicator->setZValue(101);
    scene->addItem(indicator);
    connect(indicator, &Indicator::move_position_sig, this, &TimeLine::moveIndicator_position_sig);

    regionInOutItem = new BasicSegmentItem();
    regionInOutItem->setClipType(BasicSegmentItem::RegionMarker);
    regionInOutItem->itemHeight = 10;
    QRectF r = regionInOutItem->rect();
    r.setHeight(10);
    regionInOutItem->setRect(r);
    regionInOutItem->updateLRRect();
    regionInOutItem->setVisible(false);
    scene->addItem(regionInOutItem);

    regionInOutItemShow = new QGraphicsRectItem(0, 0, 0, highlightHeight());
    regionInOutItemShow->setFlag(QGraphicsItem::ItemIsSelectable, false);
    regionInOutItemShow->setFlag(QGraphicsItem::ItemIsMovable, false);
    regionInOutItemShow->setZValue(1);
    regionInOutItemShow->setBrush(QBrush(QColor(255, 255, 200, 40)));
    regionInOutItemShow->setPen(Qt::NoPen);
    scene->addItem(regionInOutItemShow);

    frameCount = 1000;
    // The width is counted from kSceneLeft: 1000 frames give 10000 + 200 + 40 - 20 = 10220, so the
    // scene ends at x 10180.
    scene->setSceneRect(kSceneLeft, -45, frameCount * 10 + 200 - kSceneLeft - 20, 200);
    indicator->lineX = 0;
    indicator->lineY = 0;
    indicator->setLineLength(200);
    ruler->setRulerWidth(frameCount * 10 + 200);
}

TimeLine::~TimeLine()
{
    // The items may already have gone with their scene.
    if (scene) {
        for (QGraphicsItem* item : {static_cast<QGraphicsItem*>(ruler), static_cast<QGraphicsItem*>(indicator),
                                    static_cast<QGraphicsItem*>(regionInOutItem),
                                    static_cast<QGraphicsItem*>(regionInOutItemShow)}) {
            if (item && item->scene() == scene)
                scene->removeItem(item);
        }
    }
    delete ruler;
    delete indicator;
    delete regionInOutItem;
    delete regionInOutItemShow;
}

int TimeLine::highlightHeight() const
{
    // Three times the height of a never-shown widget: below the lowest track.
    return 3 * height();
}

void TimeLine::setMaxFrame_number(int frames, int tracks)
{
    // The frame count only grows: 600 frames after 1000 keep the scene at 1000, while 1500 widen
    // it to end at x 15180.
    if (frames >= frameCount)
        frameCount = frames;
    scene->setSceneRect(kSceneLeft, -45, frameCount * 10 + 200 - kSceneLeft - 20, tracks * 200);
    indicator->lineX = 0;
    indicator->lineY = 0;
    indicator->setLineLength(tracks * 200);
    ruler->setRulerWidth(frameCount * 10 + 200);
}

void TimeLine::regionInOutItem_to_regionInOutItemShow()
{
    // Only x and width come from the marker, so its rectangle must be set first; top and height
    // span the tracks.
    const QRectF r = regionInOutItem->rect();
    regionInOutItemShow->setPos(regionInOutItem->x(), ruler->y());
    regionInOutItemShow->setRect(r.x(), r.y(), r.width(), highlightHeight());
}
