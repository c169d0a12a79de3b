/*
 * Runs the mouse gestures and the stacking of the timeline. A left press picks one of two
 * gestures: on blank space it starts the rubber band, on a segment's body it fills movingItems
 * with the selection as it stood at the press. Moves reposition the items from those records, and
 * the release sends each item to the model between editStarting and editFinished. Adding, removing
 * or moving items restarts layoutTimer, whose timeout runs advanceFilterClipSegment once things
 * are quiet.
 */
#include "timeline/GraphicsScene.h"

#include "timeline/BasicSegmentItem.h"
#include "timeline/Indicator.h"
#include "timeline/LaneLayout.h"

#include <QDebug>
#include <QGraphicsSceneMouseEvent>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace {

BasicSegmentItem* segmentOf(QGraphicsItem* item)
{
    return item ? dynamic_cast<BasicSegmentItem*>(item) : nullptr;
}

// Both edges count, so where two heads touch the first in the list wins. y is the top of the item
// being placed, not its middle.
const BasicSegmentItem* headContaining(const QList<BasicSegmentItem*>& heads, double y)
{
    for (const BasicSegmentItem* head : heads)
        if (y >= head->y() && y <= head->y() + head->rect().height())
            return head;
    return nullptr;
}

} // namespace

GraphicsScene::GraphicsScene(QObject* parent)
    : QGraphicsScene(parent)
{
    // Above the 99 given to segments being dragged.
    selectItem.setZValue(100);
    QGraphicsScene::addItem(&selectItem);
    QGraphicsScene::advance();
    layoutTimer.start();
    layoutTimer.setInterval(50);
    // Single shot, and restarted by each advance(), so a burst of changes gives one layout 50 ms
    // after the last of them.
    layoutTimer.setSingleShot(true);
    connect(&layoutTimer, &QTimer::timeout, this, &GraphicsScene::advanceFilterClipSegment);
}

GraphicsScene::~GraphicsScene()
{
    // The band is a member: take it out before the base scene deletes its items.
    QGraphicsScene::removeItem(&selectItem);
    movingItems.clear();
}

// QGraphicsScene::addItem is not virtual: a call through a base pointer skips this version and
// starts no layout.
void GraphicsScene::addItem(QGraphicsItem* item)
{
    QGraphicsScene::addItem(item);
    advance();
}

void GraphicsScene::removeItem(QGraphicsItem* item)
{
    QGraphicsScene::removeItem(item);
    advance();
}

void GraphicsScene::advance()
{
    QGraphicsScene::advance();
    layoutTimer.start();
}

// Heads are resized first because clips and filters take their place from the head's itemHeight.
// Within a head the bottom 40 units hold the clip, and filter lanes stack upward from there.
void GraphicsScene::advanceFilterClipSegment()
{
    QList<SegmentInfo> filters;
    QList<BasicSegmentItem*> heads;
    QList<BasicSegmentItem*> clips;
    for (QGraphicsItem* item : items()) {
        BasicSegmentItem* segment = segmentOf(item);
        if (!segment)
            continue;
        switch (segment->clipType) {
        case BasicSegmentItem::FilterSegment:
            filters.append(SegmentInfo{segment, segment->start, segment->start + segment->duration, 0, -1});
            break;
        case BasicSegmentItem::TrackHead:
            heads.append(segment);
            break;
        case BasicSegmentItem::ClipSegment:
            clips.append(segment);
            break;
        default:
            break;
        }
    }
    // Lanes are shared out over the filters of all tracks together, so filters of different tracks
    // count against each other. With one lane or none, sizes and positions stay as they are.
    const int m = assignLanes(filters);
    if (m <= 1)
        return;
    const double H = laneHeadHeight(m);
    for (const SegmentInfo& info : filters) {
        BasicSegmentItem* head = const_cast<BasicSegmentItem*>(headContaining(heads, info.item->y()));
        if (!head || head->itemHeight == H)
            continue;
        head->itemHeight = H;
        QRectF r = head->rect();
        r.setHeight(H);
        head->setRect(r);
        head->updateLRRect();
    }
    for (BasicSegmentItem* clip : clips) {
        if (const BasicSegmentItem* head = headContaining(heads, clip->y()))
            clip->setY(head->y() + head->itemHeight - 40);
    }
    for (const SegmentInfo& info : filters) {
        const BasicSegmentItem* head = headContaining(heads, info.item->y());
        if (!head)
            continue;
        const double h = head->itemHeight;
        const double l = laneHeight(h, m);
        BasicSegmentItem* item = info.item;
        // Lane 0 sits right above the clip row: with h 100 and l 30, lane 0 starts 30 below the
        // head's top and lane 1 at 0.
        item->setY(head->y() + h - 40 - (info.lane + 1) * l);
        item->itemHeight = l;
        QRectF r = item->rect();
        r.setHeight(l);
        item->setRect(r);
        item->updateLRRect();
    }
}

void GraphicsScene::contextMenuEvent(QGraphicsSceneContextMenuEvent* event)
{
    emit contextMenuRequested(event);
}

void GraphicsScene::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    emit sendSceneMouseEventSignal(event);
    // The base handler updates the selection, so selectedItems() below already reflects this
    // press.
    QGraphicsScene::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    QGraphicsItem* top = nullptr;
    for (QGraphicsItem* item : items(event->scenePos(), Qt::IntersectsItemShape, Qt::DescendingOrder, QTransform())) {
        if (item->isVisible() && item != &selectItem) {
            top = item;
            break;
        }
    }
    BasicSegmentItem* segment = segmentOf(top);
    if (!segment && (!top || top->type() != Indicator::Type)) {
        emit mouseClickedBlank();
        selecting = true;
        selectRect.moveTopLeft(event->scenePos());
        selectRect.setSize(QSizeF(0, 0));
        movingItems.clear();
        return;
    }
    movingItems.clear();
    // With another dragMode movingItems stays empty, and the move handler leaves the drag to the
    // item.
    if (!segment || segment->dragMode != 0)
        return;
    groupPressPos = event->scenePos();
    qDebug() << "选择多个" << selectedItems().size();
    for (QGraphicsItem* item : selectedItems()) {
        BasicSegmentItem* s = segmentOf(item);
        if (!s || s->clipType == BasicSegmentItem::TrackHead)
            continue;
        movingItems.append(ls_selected_BasicSegmentItems{s->uuid.toString(QUuid::WithBraces), s->start,
                                                         s->duration, s->in, s->sourceLength, s, s->y(),
                                                         s->zValue(), s->pos(), s->rect(), s->endLimit()});
        s->setZValue(99);
    }
}

void GraphicsScene::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (selecting) {
        selectItem.SetSelectedType(1);
        selectRect.setWidth(event->scenePos().x() - selectRect.x());
        selectRect.setHeight(event->scenePos().y() - selectRect.y());
        selectPath = QPainterPath();
        selectPath.addRect(selectRect.normalized());
        selectItem.SetPath(selectPath);
    }
    if (movingItems.isEmpty()) {
        emit sendSceneMouseEventSignal(event);
        QGraphicsScene::mouseMoveEvent(event);
        return;
    }
    // Measured from the press, not the last move, so rounding does not add up. With endLimit 100,
    // start 60, duration 30 and 10 units per frame, d.x is held to 100.
    QPointF d = event->scenePos() - groupPressPos;
    // The group stops where its first region or caption meets the video's end.
    for (const ls_selected_BasicSegmentItems& record : movingItems)
        if (record.item && record.endLimit >= 0)
            d.setX(std::min(d.x(), double(record.endLimit - record.start - record.duration) * record.item->pixelsPerFrame));
    for (const ls_selected_BasicSegmentItems& record : movingItems) {
        BasicSegmentItem* item = record.item;
        if (!item)
            continue;
        // Snaps to whole frames: an item at 120 moved by 37 with 10 units per frame gives 15.7, so
        // frame 16 and x 160.
        double x = qRound((record.pos.x() + d.x()) / item->pixelsPerFrame) * item->pixelsPerFrame;
        if (x < 0)
            x = 0;
        double y = record.y;
        // A filter moves sideways only; other segments also drop onto the bottom edge of the track
        // head under them, or keep their y when there is none.
        if (item->clipType != BasicSegmentItem::FilterSegment) {
            const int t = item->isOnTrack(record.y + d.y());
            if (t >= 0 && item->trackHeads) {
                const BasicSegmentItem* head = item->trackHeads->at(t);
                y = head->y() + head->itemHeight - item->rect().height();
            }
        }
        item->setPos(x, y);
    }
}

void GraphicsScene::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    const QPointF d = event->scenePos() - groupPressPos;
    const bool moved = std::abs(d.x()) > 1e-12 || std::abs(d.y()) > 1e-12;
    if (moved && !selecting) {
        // The segment leading the move is written first, so followers enter room it has left. For
        // a shift of 10 to the right, a segment at 20 goes to 30 before the one at 10 goes to 20.
        if (d.x() < 0)
            std::stable_sort(movingItems.begin(), movingItems.end(),
                             [](const auto& a, const auto& b) { return a.start < b.start; });
        else if (d.x() > 0)
            std::stable_sort(movingItems.begin(), movingItems.end(),
                             [](const auto& a, const auto& b) { return a.start > b.start; });
        if (!movingItems.isEmpty())
            emit editStarting();
        for (const ls_selected_BasicSegmentItems& record : movingItems) {
            BasicSegmentItem* item = record.item;
            if (!item)
                continue;
            item->set_rackIndex();
            item->updataPosToTime();
            item->setZValue(record.z);
            item->moveClipToModel();
        }
        if (!movingItems.isEmpty()) {
            // Cleared before the signals, so a handler that deletes segments leaves no record
            // pointing at them.
            movingItems.clear();
            emit editFinished();
            emit refresh_timelin_Signal();
        }
    }
    if (event->button() == Qt::LeftButton && selecting) {
        selecting = false;
        for (QGraphicsItem* item : items()) {
            if (segmentOf(item) && item->shape().translated(0, 0).isEmpty() == false
                && item->mapToScene(item->shape()).intersects(selectPath))
                item->setSelected(true);
        }
        selectPath = QPainterPath();
        selectItem.SetPath(selectPath);
        selectRect = QRectF(0, 0, 0, 0);
        selectPath.addRect(selectRect);
    }
    if (moved)
        advance();
    movingItems.clear();
    emit sendSceneMouseEventSignal(event);
    QGraphicsScene::mouseReleaseEvent(event);
}

void GraphicsScene::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsScene::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // The signal is for empty space: an item whose shape holds the point ends the search, and the
    // band does not count.
    for (QGraphicsItem* item : items(event->scenePos())) {
        if (item != &selectItem && item->contains(item->mapFromScene(event->scenePos())))
            return;
    }
    emit mouseDoubleClickEventSignal(event->scenePos());
}
