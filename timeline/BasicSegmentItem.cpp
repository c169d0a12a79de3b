/*
 * Draws one timeline segment, lets the mouse drag its ends and carries the result into the model.
 * Setting a producer or filter goes through setService, which takes the kind, the disabled state
 * and the uuid from the MLT service. That uuid is the lasting link to the model, since track and
 * clip indices change with edits and are looked up again. A press records the starting geometry,
 * each move computes from that record and changes only the item, and the release turns the
 * geometry into frames and writes the trim. Model edits made by a trim or a removal run between
 * editStarting and editFinished.
 */
#include "timeline/BasicSegmentItem.h"

#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "timeline/FilterCopy.h"

#include <QCursor>
#include <QDebug>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionGraphicsItem>
#include <algorithm>
#include <cmath>
#include <mlt++/Mlt.h>

namespace {

bool isTextService(const char* name)
{
    return name && (qstrcmp(name, "Fenra.FenraText") == 0 || qstrcmp(name, "text") == 0);
}

} // namespace

// The rectangle has no width until setRectFromTime. itemModel is a QObject child and is deleted
// with the item.
BasicSegmentItem::BasicSegmentItem(QGraphicsItem* parent)
    : QGraphicsRectItem(parent)
    , itemModel(new QStandardItemModel(this))
{
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setAcceptHoverEvents(true);
    setRect(0, 0, 0, itemHeight);
    // A removal is requested by emitting the item's own signal. onRemove compares the argument
    // with this before it acts.
    connect(this, &BasicSegmentItem::removeItem_sig, this, &BasicSegmentItem::onRemove);
}

// Defined here because the unique_ptr members need the complete Mlt types, which the header only
// declares.
BasicSegmentItem::~BasicSegmentItem() = default;

// The rectangle stays at the item's origin and the position carries the start. At 10 units a
// frame, start 20 and duration 50 give x 200 and width 500. With in and length both 0, a drag has
// no source limits.
void BasicSegmentItem::setRectFromTime(qint64 start_, qint64 duration_, qint64 in_, qint64 length)
{
    start = start_;
    duration = duration_;
    in = in_;
    sourceLength = length;
    setRect(0, 0, duration * pixelsPerFrame, itemHeight);
    setX(start * pixelsPerFrame);
    updateLRRect();
}

void BasicSegmentItem::setClipType(int type)
{
    clipType = type;
    itemHeight = type == FilterSegment ? 30 : 40;
    if (type == TrackHead) {
        // setFlags replaces the whole set, so a head is no longer movable or selectable.
        setFlags(ItemIsPanel);
        setAcceptedMouseButtons(Qt::NoButton);
        setAcceptHoverEvents(false);
    }
    QRectF r = rect();
    r.setHeight(itemHeight);
    setRect(r);
    updateLRRect();
}

void BasicSegmentItem::setProducer(Mlt::Producer* clip)
{
    if (!clip || !clip->is_valid())
        return;
    // The copy is a second wrapper holding its own reference to the same MLT producer, so the
    // caller may delete its wrapper. The new Service below passes to setService.
    producer = std::make_unique<Mlt::Producer>(*clip);
    setService(new Mlt::Service(*clip));
}

void BasicSegmentItem::setFilter(Mlt::Filter* f)
{
    if (!f || !f->is_valid())
        return;
    filter = std::make_unique<Mlt::Filter>(*f);
    setService(new Mlt::Service(*f));
}

void BasicSegmentItem::setService(Mlt::Service* s)
{
    // The wrapper is handed over before the check, so a null or invalid service also replaces the
    // old one. The rest of the item then stays as it was.
    setMltService(s);
    if (!s || !s->is_valid())
        return;
    // A service without a uuid gets a fresh one written to it, so later searches of the model can
    // find the same object.
    if (model) {
        if (model->uuid(*s).isNull()) {
            qDebug() << "片段的uuid 是空的" << s;
            model->setUuid(*s, QUuid::createUuid());
        }
        uuid = model->ensureHasUuid(*s);
    }
    // Runs after the uuid is set, because the index lookup inside it searches by uuid.
    setMltService_to_QGraphics();
    const QByteArray type = s->get("mlt_type");
    if (type == "producer" || type == "mlt_producer") {
        clipType = ClipSegment;
        itemHeight = 40;
    } else if (type == "filter") {
        clipType = FilterSegment;
        itemHeight = 30;
    }
    if (type == "producer" || type == "mlt_producer" || type == "filter") {
        QRectF r = rect();
        r.setHeight(itemHeight);
        setRect(r);
        updateLRRect();
    }
    if (type == "mlt_producer") {
        Mlt::Producer clip(*s);
        for (int i = 0; i < clip.filter_count(); ++i) {
            // MLT returns a new wrapper for each filter, and the caller must delete it. One text
            // filter is enough to mark the clip as a subtitle.
            std::unique_ptr<Mlt::Filter> f(clip.filter(i));
            if (f && isTextService(f->get("mlt_service")))
                isSubtitle = 1;
        }
        isBlank = clip.is_blank();
    }
}

void BasicSegmentItem::setMltService_to_QGraphics()
{
    Mlt::Service* s = getMltService();
    if (!s || !s->is_valid())
        return;
    disabled = s->get_int("disable");
    update();
    set_rackIndex();
}

// Looks the clip up by uuid and stores where it is now. When it is not found, the previous indices
// stay.
void BasicSegmentItem::set_rackIndex()
{
    if (!model || uuid.isNull())
        return;
    int track = -1;
    int clip = -1;
    if (model->findClipByUuid(uuid, track, clip)) {
        trackIndex = track;
        clipIndex = clip;
    }
}

// Returns the index of the first head whose vertical span contains y, or -1. Both edges count, so
// a y on a border shared by two heads gives the earlier one in the list.
int BasicSegmentItem::isOnTrack(double y) const
{
    if (!trackHeads)
        return -1;
    for (int i = 0; i < trackHeads->size(); ++i) {
        const BasicSegmentItem* head = trackHeads->at(i);
        if (y >= head->y() && y <= head->y() + head->rect().height())
            return i;
    }
    return -1;
}

int BasicSegmentItem::updataTrackIndex_fromBoxs() const
{
    return isOnTrack(y());
}

// Gives scene units per screen pixel along x, from the first view. A zoom of 0.5 gives 2. Without
// a usable view the value of the last paint is used.
double BasicSegmentItem::currentScale() const
{
    double s = viewScale;
    if (scene() && !scene()->views().isEmpty()) {
        const double m11 = scene()->views().first()->transform().m11();
        if (m11 > 0)
            s = 1.0 / m11;
    }
    return s;
}

// Sizes the grips so that they keep their width on screen. With handleWidth 10 and a scale of 2 a
// grip is 20 units wide. A segment no wider than minWidth at that scale gets a quarter of it, so
// the middle stays free; 2.5 is cut to 2.
void BasicSegmentItem::updateLRRect()
{
    const double s = currentScale();
    const QRectF r = rect();
    double g = handleWidth * s;
    if (r.width() <= minWidth * s)
        g = handleWidth * s * 0.25;
    g = std::trunc(g);
    leftHandleRect = QRectF(r.x(), r.y(), g, r.height());
    rightHandleRect = QRectF(r.x() + r.width() - g, r.y(), g, r.height());
}

// The reverse of setRectFromTime. Fractions are cut off, so x 437 at 10 units a frame is frame 43.
void BasicSegmentItem::updataPosToTime()
{
    start = qint64(x() / pixelsPerFrame);
    duration = qint64(rect().width() / pixelsPerFrame);
}

void BasicSegmentItem::updateCursor(QPointF pos)
{
    if (leftHandleRect.contains(pos) || pos.x() <= 0 || rightHandleRect.contains(pos))
        setCursor(Qt::SizeHorCursor);
    else
        setCursor(Qt::PointingHandCursor);
}

void BasicSegmentItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (clipType == TrackHead) {
        // An ignored press is offered to whatever lies beneath the head.
        event->ignore();
        return;
    }
    // Saved and raised for any button, since the release restores it for any button as well.
    savedZ = zValue();
    setZValue(99);
    if (event->button() != Qt::LeftButton)
        return;
    pressed = true;
    // Moves are computed from these values, not from the previous move, so rounding does not add
    // up. The base class handler is not called, so Qt's own dragging never starts and a press in
    // the middle moves nothing here.
    pressPos = event->pos();
    pressRect = rect();
    pressItemPos = pos();
    pressScenePos = event->scenePos();
    pressInPoint = in;
    pressStart = start;
    pressEndLimit = endLimit();
    setSelected(true);
    // The left grip is tested first and wins where the two overlap.
    if (leftHandleRect.contains(pressPos))
        dragMode = 1;
    else if (rightHandleRect.contains(pressPos))
        dragMode = 2;
    else if (rect().contains(pressPos))
        dragMode = 0;
    updateCursor(pressPos);
    update();
    emit clicked_sig(this);
}

void BasicSegmentItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (!pressed || clipType == TrackHead)
        return;
    const int ppf = pixelsPerFrame;
    const bool sourceLimits = in != 0 || sourceLength != 0;
    double newX = pressItemPos.x();
    double width = pressRect.width();
    if (dragMode == 2) {
        // The left end stays put, so item coordinates give the width directly, rounded to whole
        // frames. A width of 500 dragged by 37 is 53.7 frames, hence 54 and a width of 540.
        width = qRound((event->pos().x() - pressPos.x() + pressRect.width()) / ppf) * ppf;
        width = std::max<double>(width, minWidth);
        if (sourceLimits) {
            // Frames past the end of the source are taken off again. With in 20, 54 frames and a
            // source of 60, the excess is 14 and the width falls from 540 to 400.
            const qint64 excess = in + qRound(width / ppf) - sourceLength;
            if (excess > 0)
                width -= excess * ppf;
        }
        if (pressEndLimit >= 0)
            width = std::min<double>(width, (pressEndLimit - pressStart) * ppf);
    } else if (dragMode == 1) {
        // Scene coordinates are needed here, because the item moves with its left end and its own
        // coordinates would shift under the mouse.
        const double d = qRound((event->scenePos().x() - pressScenePos.x()) / ppf) * ppf;
        newX = pressItemPos.x() + d;
        width = pressRect.width() - d;
        // Both corrections keep the right end where it was at the press: the left end stops at
        // frame 0, and at least one frame remains.
        auto clampEnds = [&] {
            if (newX <= 0) {
                newX = 0;
                width = pressRect.width() + pressItemPos.x();
            }
            if (width < ppf) {
                width = ppf;
                newX = pressItemPos.x() + pressRect.width() - ppf;
            }
        };
        clampEnds();
        if (sourceLimits) {
            // Counted from the in point at the press, because in is rewritten on each move. With
            // an in point of 5 and a drag 8 frames left the result is -3, so the item stops 5
            // frames left of its old start and in becomes 0.
            const qint64 newIn = qRound((newX - pressItemPos.x()) / ppf) + pressInPoint;
            if (newIn < 0) {
                newX = pressItemPos.x() - pressInPoint * ppf;
                width = pressRect.width() + pressInPoint * ppf;
                in = 0;
            } else {
                in = std::min(newIn, sourceLength);
            }
            clampEnds();
        }
    }
    if (dragMode == 1 || dragMode == 2) {
        if (newX < 0)
            newX = 0;
        setPos(newX, y());
        QRectF r = pressRect;
        r.setWidth(width);
        setRect(r);
    }
    updateLRRect();
    update();
}

void BasicSegmentItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (clipType == TrackHead)
        return;
    setZValue(savedZ);
    if (event->button() != Qt::LeftButton) {
        dragMode = -1;
        return;
    }
    pressed = false;
    // Until here start and duration still held the values from before the drag.
    updataPosToTime();
    if (dragMode != 1 && dragMode != 2) {
        dragMode = -1;
        return;
    }
    // Sent only for a trim. A click or a press in the middle has already returned without touching
    // the model.
    emit editStarting();
    if (clipType == FilterSegment) {
        if (filter && model) {
            // Keys count from the filter's in point: keep them on their frames.
            const int shift = int(pressStart - start);
            // If the start moves from 20 to 25, the shift is -5. A key at 10 becomes 5 and stays
            // on timeline frame 30.
            if (dragMode == 1 && shift != 0)
                shiftFilterKeys(*filter, shift);
            // The out point is inclusive: start 20 and duration 50 give 20 to 69.
            model->setFilterIn_Out(filter.get(), int(start), int(start + duration - 1));
        }
    } else {
        writeClipTrim();
    }
    emit editFinished();
    emit update_showFrame_sig();
    dragMode = -1;
}

qint64 BasicSegmentItem::endLimit() const
{
    if (!model || (clipType != FilterSegment && clipType != ClipSegment))
        return -1;
    if (clipType == ClipSegment) {
        int track = -1;
        int clip = -1;
        // A clip on the video's own track, or one the model does not know, gets no limit.
        if (!model->findClipByUuid(uuid, track, clip) || track == model->clipTrack().row)
            return -1;
    }
    return std::max<qint64>(model->videoLength(), start + duration);
}

// Writes a finished trim by comparing the item's new span with the old one still in the model. An
// end that grows overwrites its neighbours: the clip under the new end is split there, the pieces
// in between are lifted, and then the clip itself is trimmed.
void BasicSegmentItem::writeClipTrim()
{
    if (!model)
        return;
    int track = -1;
    int clip = -1;
    if (!model->findClipByUuid(uuid, track, clip) || track < 0 || clip < 0) {
        qDebug() << "轨道片段获取有问题" << uuid;
        return;
    }
    const QModelIndex index = model->index(clip, 0, model->index(track, 0));
    // The model's old start and length must be read before the first split or lift.
    const qint64 s0 = index.data(MultitrackModel::StartRole).toLongLong();
    const qint64 d0 = index.data(MultitrackModel::DurationRole).toLongLong();
    // Lifts each clip from one frame up to another. The index is looked up by time on every round,
    // and the next position is taken from the clip before it is lifted. The item of a lifted clip
    // leaves the scene as well.
    auto liftUpTo = [&](qint64 from, qint64 until) {
        qint64 p = from;
        for (;;) {
            const int i = model->clipIndex(track, int(p));
            std::unique_ptr<Mlt::ClipInfo> info = model->getClipInfo(track, i);
            if (!info || info->start >= until)
                break;
            p = info->start + info->frame_count;
            if (info->cut && !info->cut->is_blank())
                removeItemFromUuid(model->uuid(*info->cut));
            model->liftClip(track, i);
        }
    };
    if (dragMode == 2) {
        const qint64 e1 = start + duration;
        const qint64 e0 = s0 + d0;
        const qint64 delta = e1 - e0;
        const int i = model->clipIndex(track, int(e1));
        // With an old end of 70 and a new one of 80, the clip at 80 is split there and 70 to 80 is
        // lifted. An index past the last row means that nothing lies behind to overwrite.
        if (delta > 0 && i >= 0 && i < model->rowCount(model->index(track, 0))) {
            model->splitClip(track, i, int(e1));
            liftUpTo(e0, e1);
        }
        // The clip's index still holds because the changes above lie behind it. A negative amount
        // lengthens: growing by 10 passes -10.
        model->trimClipOut(track, clip, int(-delta), false, false);
    } else {
        const qint64 delta = start - s0;
        const int i = model->clipIndex(track, int(start));
        if (delta < 0 && i >= 0) {
            model->splitClip(track, i, int(start));
            std::unique_ptr<Mlt::ClipInfo> a = model->getClipInfo(track, i);
            std::unique_ptr<Mlt::ClipInfo> b = model->getClipInfo(track, i + 1);
            if (a && b && a->cut && b->cut) {
                // The left piece of the split neighbour is the one that stays, so it takes over
                // the uuid and the filters, and the neighbour's item still finds its clip. The
                // right piece gets a null uuid, which removeItemFromUuid refuses, so lifting it
                // does not delete that item.
                model->setUuid(*a->cut, model->uuid(*b->cut));
                model->setUuid(*b->cut, QUuid());
                Mlt::Profile* profile = model->getProfile();
                if (profile)
                    cloneFilters(*model, *profile, *b->cut, *a->cut);
            }
            liftUpTo(start, s0);
        }
        // The split and the lifts may have changed the row numbers, so the clip is found again by
        // its old start. A start moved from 20 to 12 passes -8, which lengthens it.
        model->trimClipIn(track, model->clipIndex(track, int(s0)), int(delta), false, false);
    }
    clipIndex = model->clipIndex(track, int(start));
    emit model->overWritten(track, clipIndex);
}

void BasicSegmentItem::shiftFilterKeys(Mlt::Filter& f, int frames)
{
    DraftContentObj::shiftFilterKeys(f, frames);
}

// Writes the item's present start and row into the model. trackIndex and clipIndex must still name
// the old place, since the move reads its source from them.
void BasicSegmentItem::moveClipToModel()
{
    if (!model)
        return;
    if (clipType == FilterSegment) {
        if (filter)
            filter->set_in_and_out(int(start), int(start + duration - 1));
    } else if (clipType == ClipSegment) {
        const int t = updataTrackIndex_fromBoxs();
        if (t >= 0) {
            // The source and the clip at the target are fetched before the move, because their
            // cuts are needed afterwards to restore filters.
            std::unique_ptr<Mlt::ClipInfo> old = model->getClipInfo(trackIndex, clipIndex);
            const int di = model->clipIndex(t, int(start));
            std::unique_ptr<Mlt::ClipInfo> dest = model->getClipInfo(t, di);
            const bool ok = model->moveClip(trackIndex, t, clipIndex, int(start), false, false);
            Mlt::Profile* profile = model->getProfile();
            const bool oldValid = old && old->cut && old->cut->is_valid();
            // True when the clip moves left into the middle of another clip. With a target of 10
            // to 30 and a drop at 15, the piece 10 to 15 remains at the same index and is given
            // copies of the target's filters.
            if (oldValid && old->start > start && dest && dest->cut && !dest->cut->is_blank()
                && dest->start < start && start < dest->start + dest->frame_count) {
                std::unique_ptr<Mlt::ClipInfo> piece = model->getClipInfo(t, di);
                if (piece && piece->cut && profile)
                    cloneFilters(*model, *profile, *dest->cut, *piece->cut);
            }
            std::unique_ptr<Mlt::ClipInfo> now = model->getClipInfo(t, model->clipIndex(t, int(start)));
            if (now && now->cut) {
                // The cut now at the new place gets the item's uuid back, without which
                // set_rackIndex below could not find it.
                model->setUuid(*now->cut, uuid);
                // A different MLT producer means the move made a new cut, so the filters of the
                // old one are attached to it.
                if (oldValid && old->cut->get_producer() != now->cut->get_producer()) {
                    for (int i = 0; i < old->cut->filter_count(); ++i) {
                        std::unique_ptr<Mlt::Filter> f(old->cut->filter(i));
                        if (f && f->is_valid())
                            now->cut->attach(*f);
                    }
                }
            }
            set_rackIndex();
            qDebug() << "移动片段新位置:" << t << clipIndex << ok;
        }
    }
    emit update_showFrame_sig();
}

// Removes the other items with this uuid and returns their number, or -1 for a null id or no
// scene. A null id must be refused because it would match each segment that has no uuid yet.
int BasicSegmentItem::removeItemFromUuid(QUuid id)
{
    if (id.isNull() || !scene())
        return -1;
    int removed = 0;
    const QList<QGraphicsItem*> items = scene()->items();
    for (QGraphicsItem* item : items) {
        auto* segment = dynamic_cast<BasicSegmentItem*>(item);
        if (!segment || segment == this || segment->uuid != id)
            continue;
        // Releases the MLT reference at once, since the item itself is deleted only later by the
        // event loop.
        segment->filter.reset();
        // Out of the scene first: a segment may hold the mouse grab.
        scene()->removeItem(segment);
        segment->deleteLater();
        ++removed;
    }
    return removed;
}

void BasicSegmentItem::onRemove(BasicSegmentItem* segment)
{
    if (!model || segment != this)
        return;
    emit editStarting();
    if (clipType == FilterSegment && filter) {
        qDebug() << "内存地址：" << filter.get();
        // The model deletes the wrapper it is given when it finds the filter.
        auto* handle = new Mlt::Filter(*filter);
        // The model announces a row removal only if it found the filter, and that tells who owns
        // the handle. The lambda refers to a local, so the connection must be cut before this
        // block ends.
        bool taken = false;
        QMetaObject::Connection c = connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                                            [&taken] { taken = true; });
        model->removeFilterClip(handle);
        disconnect(c);
        if (!taken)
            delete handle;
    } else if (clipType == ClipSegment) {
        qDebug() << "视频轨道片段发生改变";
        int track = -1;
        int clip = -1;
        if (model->findClipByUuid(uuid, track, clip))
            model->liftClip(track, clip);
        else
            qDebug() << "没有找到";
    }
    // Sent even when no clip was found, so that it always pairs with editStarting above.
    emit editFinished();
}

void BasicSegmentItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        qDebug() << "双击";
        emit doubleClicked_sig(this);
    }
}

void BasicSegmentItem::hoverEnterEvent(QGraphicsSceneHoverEvent* event)
{
    updateCursor(event->pos());
}

void BasicSegmentItem::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    unsetCursor();
    update();
}

void BasicSegmentItem::contextMenuEvent(QGraphicsSceneContextMenuEvent* event)
{
    // Leaves the menu to whatever handles the event next.
    event->ignore();
}

void BasicSegmentItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    QColor fill;
    switch (clipType) {
    case FilterSegment:
        fill = QColor(Qt::darkYellow);
        fill.setAlpha(153);
        break;
    case ClipSegment:
        fill = isSubtitle == 1 ? QColor(141, 75, 58) : QColor(Qt::blue);
        if (isBlank)
            fill.setAlpha(10);
        break;
    case TrackHead:
        fill = QColor(Qt::gray);
        break;
    case RedMarker:
        fill = QColor(Qt::red);
        break;
    default:
        fill = QColor(Qt::blue);
        break;
    }
    const QPen outline(isSelected() ? Qt::white : Qt::black);
    // Read again on each paint, so a filter switched on or off elsewhere shows at the next
    // repaint.
    if (filter && filter->is_valid())
        disabled = filter->get_int("disable");
    // A switched-off segment must read as such at a glance: grey, hatched and
    // captioned, not merely a shade darker.
    if (disabled)
        fill = QColor(96, 96, 96, fill.alpha());
    updateLRRect();
    // Kept in the member as well, because currentScale falls back to it when there is no view.
    const double m11 = painter->transform().m11();
    viewScale = m11 > 0 ? 1.0 / m11 : 1.0;

    const QRectF r = rect();
    painter->setPen(outline);
    painter->setBrush(fill);
    painter->drawRect(r);
    if (disabled && !isBlank) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QBrush(QColor(200, 200, 200, 140), Qt::BDiagPattern));
        painter->drawRect(r);
    }

    QString caption = QStringLiteral("片段");
    if (clipType == FilterSegment) {
        Mlt::Service* s = getMltService();
        caption = QStringLiteral("滤镜:%1  -%2 :%3")
                      .arg(start)
                      .arg(duration)
                      .arg(s && s->is_valid() ? QString::fromUtf8(s->get("mlt_service")) : QString());
    }
    if (disabled && clipType != TrackHead && !isBlank)
        caption = QStringLiteral("[已停用] ") + caption;
    // A head is too narrow for a caption.
    if (clipType == TrackHead)
        caption.clear();
    // The caption starts past the left grip, is centred in the height and
    // reads light on a dark fill (black on the clip's blue is hard to read).
    painter->save();
    painter->translate(r.topLeft());
    // Undoes the view's horizontal zoom so that the letters are not stretched. At a zoom of 0.5
    // the scale is 2 and one caption unit is one pixel.
    painter->scale(viewScale, 1.0);
    const int inset = int(leftHandleRect.width() / viewScale) + 3;
    if (qGray(fill.rgb()) < 110 && !isBlank)
        painter->setPen(Qt::white);
    // Widths are converted to caption units: a segment of 500 at scale 2 with a grip of 20 has an
    // inset of 13 and 237 left. The lower bound of 0 covers segments narrower than the inset.
    painter->drawText(QRectF(inset, 0, std::max(0, int(r.width() / viewScale) - inset), int(r.height())),
                      Qt::AlignLeft | Qt::AlignVCenter, caption);
    painter->restore();

    painter->setPen(Qt::NoPen);
    if (isSelected()) {
        painter->fillRect(leftHandleRect, Qt::red);
        painter->fillRect(rightHandleRect, Qt::red);
    }
    // The edge strips are drawn after the red grips, so they stay visible on a selected segment.
    const double sixthL = leftHandleRect.width() / 6.0;
    const double sixthR = rightHandleRect.width() / 6.0;
    painter->fillRect(QRectF(leftHandleRect.x(), leftHandleRect.y(), sixthL, leftHandleRect.height()),
                      QColor(0, 0, 0, 200));
    painter->fillRect(QRectF(rightHandleRect.right() - sixthR, rightHandleRect.y(), sixthR,
                             rightHandleRect.height()),
                      QColor(255, 255, 255, 200));
}
