#pragma once

// One rectangle of the segment timeline: a clip of a track, a filter on a
// track, the head of a track or the region marker of the ruler. Time maps to
// x at pixelsPerFrame scene units a frame. The item trims its ends with the
// mouse and writes finished trims and group moves into the task's model.
//
// The time fields, the uuid and the service handle are the SegmentData record
// part; where a void* reaches the model it must point at that part
// (record()), never at the item itself.

#include "document/SegmentData.h"

#include <QGraphicsRectItem>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QUuid>
#include <memory>

class MultitrackModel;
class QStandardItemModel;
namespace Mlt {
class Filter;
class Producer;
class Service;
} // namespace Mlt

class BasicSegmentItem : public QObject, public QGraphicsRectItem, public SegmentData
{
    Q_OBJECT

public:
    enum ClipType {
        RegionMarker = 0,
        RedMarker = 1,
        ClipSegment = 2,
        FilterSegment = 3,
        TrackHead = 6,
    };

    explicit BasicSegmentItem(QGraphicsItem* parent = nullptr);
    ~BasicSegmentItem() override;

    SegmentData* record() { return this; }

    void setRectFromTime(qint64 start, qint64 duration, qint64 in, qint64 length);
    void setClipType(int type);
    // Keep handles of their own on the producer or filter (the caller keeps its wrapper).
    void setProducer(Mlt::Producer* producer);
    void setFilter(Mlt::Filter* filter);
    // Takes the service wrapper.
    void setService(Mlt::Service* service);
    void setMltService_to_QGraphics();
    void set_rackIndex();
    int updataTrackIndex_fromBoxs() const;
    int isOnTrack(double y) const;
    void updateCursor(QPointF pos);
    void updateLRRect();
    void updataPosToTime();
    void moveClipToModel();
    int removeItemFromUuid(QUuid uuid);

    // The filter's current in and out written into the model; for a left
    // trim its keyframes move with the in point.
    static void shiftFilterKeys(Mlt::Filter& filter, int frames);
    // The frame that a drag may not take the segment's end past: the video's
    // end for a region or a clip above the video (a caption), or where the
    // segment ends already when that is later; -1 for the video's own clips.
    qint64 endLimit() const;

    qint64 sourceLength = 0;
    int trackIndex = 0;
    int clipIndex = -1;
    int dragMode = -1;  // -1 none, 0 move, 1 left end, 2 right end
    bool pressed = false;
    QPointF pressPos;
    QRectF pressRect;
    QPointF pressItemPos;
    QPointF pressScenePos;
    double savedZ = 0;
    QRectF leftHandleRect;
    QRectF rightHandleRect;
    int minWidth = 10;
    int handleWidth = 10;
    int pixelsPerFrame = 10;
    double itemHeight = 40.0;
    double viewScale = 1.0;
    int disabled = 0;
    qint64 pressInPoint = 0;
    qint64 pressStart = 0;
    qint64 pressEndLimit = -1;
    // Handles of the item's own on the clip's cut or the filter; the MLT
    // objects themselves belong to the task.
    std::unique_ptr<Mlt::Producer> producer;
    std::unique_ptr<Mlt::Filter> filter;
    int clipType = RegionMarker;
    QStandardItemModel* itemModel = nullptr;
    MultitrackModel* model = nullptr;
    QList<BasicSegmentItem*>* trackHeads = nullptr;
    int isSubtitle = 0;
    bool isBlank = false;

signals:
    void doubleClicked_sig(BasicSegmentItem* self);
    void clicked_sig(BasicSegmentItem* self);
    void update_showFrame_sig();
    void removeItem_sig(BasicSegmentItem* segment);
    // A structural edit of the model is about to start or has ended: the
    // panel stops the preview around it.
    void editStarting();
    void editFinished();

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    void onRemove(BasicSegmentItem* segment);
    void writeClipTrim();
    double currentScale() const;
};
