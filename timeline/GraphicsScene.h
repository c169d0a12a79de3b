#pragma once

// The scene of the segment timeline: stacks overlapping filter segments in
// lanes 50 ms after its items change, selects segments with a rubber band,
// moves the selected segments together when one is dragged by its body and
// hands each to its write-back, and reports blank clicks and context menus.

#include "timeline/SelectItem.h"

#include <QGraphicsScene>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QTimer>
#include <QUuid>

class BasicSegmentItem;

struct ls_selected_BasicSegmentItems
{
    QString uuidText;
    qint64 start = 0;
    qint64 duration = 0;
    qint64 inPoint = 0;
    qint64 sourceLength = 0;
    BasicSegmentItem* item = nullptr;
    double y = 0;
    double z = 0;
    QPointF pos;
    QRectF rect;
    qint64 endLimit = -1; // BasicSegmentItem::endLimit at the press
};

class GraphicsScene : public QGraphicsScene
{
    Q_OBJECT

public:
    explicit GraphicsScene(QObject* parent = nullptr);
    ~GraphicsScene() override;

    virtual void addItem(QGraphicsItem* item);
    virtual void removeItem(QGraphicsItem* item);
    virtual void advance();
    void advanceFilterClipSegment();

    SelectItem selectItem;
    QRectF selectRect;
    QPainterPath selectPath;
    bool selecting = false;
    QPointF groupPressPos;
    QList<ls_selected_BasicSegmentItems> movingItems;
    QTimer layoutTimer;

signals:
    void sendSceneMouseEventSignal(QGraphicsSceneMouseEvent* event);
    void mouseDoubleClickEventSignal(QPointF scenePos);
    void mouseClickedBlank();
    void refresh_timelin_Signal();
    void contextMenuRequested(QGraphicsSceneContextMenuEvent* event);
    // A group move is about to be written into the model, or has been.
    void editStarting();
    void editFinished();

protected:
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
};
