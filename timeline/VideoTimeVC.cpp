/*
 * Shows a task's track model as an editable timeline and keeps the two matched.
 * setDraftContentObj() builds the segments and then listens: an inserted filter gets its segment
 * at once, removed or altered rows queue a sync, and overwritten clips pass through a short timer
 * before their segments are resized. refresh() deletes the segments and builds them again,
 * carrying the selection over by uuid. Seeks go from scene or playhead to the task, whose signals
 * then move the playhead. Edits are bracketed by beginEdit() and endEdit(), which hold the preview
 * still meanwhile.
 */
#include "timeline/VideoTimeVC.h"

#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "document/OutputFile.h"
#include "document/SourceFiles.h"
#include "filters/catalogue/FilterConfig.h"
#include "timeline/BasicSegmentItem.h"
#include "timeline/GraphicsScene.h"
#include "timeline/GraphicsView.h"
#include "timeline/Indicator.h"
#include "timeline/LaneLayout.h"
#include "timeline/TimeLine.h"
#include "timeline/TimeScaleItem.h"
#include "ui_VideoTimeVC.h"

#include <QDebug>
#include <QHash>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QStandardItemModel>
#include <mlt++/Mlt.h>

VideoTimeVC::VideoTimeVC(QWidget* parent)
    : QWidget(parent)
{
    catalogue = &FilterConfig::instance();
    ui = new Ui_VideoTimeVC;
    ui->setupUi(this);
    ui->toolButton_saveProject->hide();

    scene = new GraphicsScene(this);
    view = new GraphicsView(scene);
    scene->setSceneRect(360, 0, 360, 180);
    // Queued: the menu runs after the scene's event handling has returned.
    connect(scene, &GraphicsScene::contextMenuRequested, this, &VideoTimeVC::onContextMenuRequested);
    connect(scene, &GraphicsScene::editStarting, this, &VideoTimeVC::beginEdit);
    connect(scene, &GraphicsScene::editFinished, this, &VideoTimeVC::endEdit);

    // Takes its scene from the view, so the view must already have one; the ruler, playhead and
    // region marker are added to it here.
    timeline = new TimeLine(view);

    view->setInteractive(true);
    view->setAttribute(Qt::WA_MouseTracking);
    view->setFocus(Qt::OtherFocusReason);
    view->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    timeline->indicator->SetFrame(10);
    ui->verticalLayout->addWidget(view);

    connect(ui->m_zoomButton_add, &QToolButton::clicked, this, &VideoTimeVC::zoomIn);
    connect(ui->m_zoomButton_less, &QToolButton::clicked, this, &VideoTimeVC::zoomOut);
    connect(ui->toolButton_addFilter, &QToolButton::clicked, this, &VideoTimeVC::addRemovalFilter);
    connect(ui->toolButton_Refresh_timelin, &QToolButton::clicked, this, &VideoTimeVC::refresh);
    connect(ui->toolButton_AddVideoTrack_timelin, &QToolButton::clicked, this, &VideoTimeVC::addVideoTrack);
    connect(ui->toolButton_saveProject, &QToolButton::clicked, this, &VideoTimeVC::saveRequested);
    connect(ui->toolButton_export, &QToolButton::clicked, this, &VideoTimeVC::exportVideo);
    connect(ui->add_subtitles_toolButton, &QToolButton::clicked, this, &VideoTimeVC::addSubtitle);

    // setSelection() restarts this timer, so a burst of model changes leads to one update, 100 ms
    // after the last of them.
    selectionTimer.setSingleShot(true);
    selectionTimer.setInterval(100);
    connect(&selectionTimer, &QTimer::timeout, this, &VideoTimeVC::emitSelectedFromSelection);

    // The prompts are function members: assigning another callable replaces a dialog without
    // touching the code that asks.
    runMenu = [](QMenu* menu, const QPoint& pos) { return menu->exec(pos); };
    // The editor's dialogs block its own window only: the main window's
    // close still reaches the program while one is up.
    // The dialog asks nothing about a file that exists: the export asks,
    // after it has refused the files a task reads.
    askExportPath = [this](QWidget* parentWidget) {
        QFileDialog dialog(parentWidget, QStringLiteral("导出视频"), suggestedExportPath(),
                           QStringLiteral("MP4 视频 (*.mp4)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setWindowModality(Qt::WindowModal);
        // Cancelling and choosing nothing both come back as an empty string, so the caller has one
        // case to test.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().constFirst();
    };
    showMessage = [](QWidget* parentWidget, const QString& text) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("警告"), text, QMessageBox::Ok, parentWidget);
        box.setWindowModality(Qt::WindowModal);
        box.exec();
    };
    askReplace = [](QWidget* parentWidget, const QString& path) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("导出视频"), OutputFile::replaceQuestion(path),
                        QMessageBox::NoButton, parentWidget);
        QPushButton* replace = box.addButton(QStringLiteral("替换"), QMessageBox::AcceptRole);
        // Cancel is the default button, so pressing Enter leaves the existing file alone; only a
        // click on the replace button returns true.
        box.setDefaultButton(box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole));
        box.setWindowModality(Qt::WindowModal);
        box.exec();
        return box.clickedButton() == replace;
    };
    choosePaste = [this](const QList<CopiedFilter>& filters, QList<PasteChoice>* choices) {
        return runPasteDialog(filters, choices, this);
    };
}

QString VideoTimeVC::suggestedExportPath() const
{
    const QString name = OutputFile::baseName(task ? task->getName() : std::string());
    // Downloaded videos live in Downloads: the task's own, or an earlier
    // export, may have that name.
    return SourceFiles::proposal(QDir(OutputFile::dialogFolder()).filePath(name + QStringLiteral(".mp4")));
}

VideoTimeVC::~VideoTimeVC()
{
    // An edit may still be open when the widget goes; its hold on the preview ends before the
    // segments do.
    editHold.reset();
    // Segments hold handles on the task's services: let them go first.
    sentSegment = nullptr;
    for (BasicSegmentItem* segment : segments()) {
        // Cut off first, so that the destroyed signal of a deleted segment finds no slot in a
        // widget that is itself being torn down.
        disconnect(segment, nullptr, this, nullptr);
        scene->QGraphicsScene::removeItem(segment);
        delete segment;
    }
    for (BasicSegmentItem* head : heads) {
        scene->QGraphicsScene::removeItem(head);
        delete head;
    }
    heads.clear();
    // The scene is a child of this widget and outlives this body, so TimeLine can still take its
    // own items out of it.
    delete timeline;
    delete ui;
}

// Call it once per widget: the connections made here are not undone by a later call, so a second
// task would come on top of the first. Null is ignored and leaves the widget as it was.
void VideoTimeVC::setDraftContentObj(DraftContentObj* t)
{
    if (!t)
        return;
    task = t;
    // Rows that already exist become segments here, before the model is connected; from then on
    // changes arrive through its signals.
    obj_to_BasicSegmentItem();
    qDebug() << "遍历模型数据 创建所有片段为图元";
    MultitrackModel* model = task->model.get();
    if (model) {
        connect(model, &QAbstractItemModel::rowsInserted, this, &VideoTimeVC::onRowsInserted);
        // A region removed or given other frames without a rebuild (an
        // analysis replacing its own): its segment follows once the change
        // is done, queued, since a segment removes its own filter.
        auto queueSync = [this] {
            if (syncQueued)
                return;
            // One edit can send many signals. The first queues the sync and the others find the
            // flag set, until syncFilterSegments() clears it.
            syncQueued = true;
            QMetaObject::invokeMethod(this, &VideoTimeVC::syncFilterSegments, Qt::QueuedConnection);
        };
        connect(model, &QAbstractItemModel::rowsRemoved, this, [queueSync] {
            qDebug() << "有数据删除";
            queueSync();
        });
        connect(model, &QAbstractItemModel::dataChanged, this, queueSync);
        connect(model, &MultitrackModel::overWritten, this, &VideoTimeVC::selectClip);
        if (Mlt::Tractor* tractor = model->tractor())
            timeline->setMaxFrame_number(tractor->get_length(), model->rowCount());
    }
    connect(scene, &GraphicsScene::mouseDoubleClickEventSignal, this, [this](QPointF point) {
        // Ten scene units are one frame: x 255 seeks to frame 25. Points left of the origin, where
        // the track heads stand, count as frame 0.
        if (task)
            moveIndicator_position(point.x() > 0 ? int(point.x() / 10) : 0);
    });
    connect(scene, &GraphicsScene::mouseClickedBlank, this, [this] {
        // Receivers first learn that no segment is chosen, then get the model as a whole, where a
        // double click on a segment would send that segment's itemModel.
        sendClicked(nullptr);
        if (task)
            emit doubleClicked_FilterClit_sig(task->model.get());
    });
    // Queued: a group move asks for the rebuild from inside the scene's
    // release handler, and the rebuild deletes the segment holding the grab.
    connect(scene, &GraphicsScene::refresh_timelin_Signal, ui->toolButton_Refresh_timelin,
            &QToolButton::click, Qt::QueuedConnection);
    connect(task, &DraftContentObj::frameDisplayed, this, &VideoTimeVC::onFrameDisplayed);
    connect(task, &DraftContentObj::playheadSet, this, [this](int position) { timeline->indicator->SetFrame(position); });
    connect(timeline, &TimeLine::moveIndicator_position_sig, this, &VideoTimeVC::moveIndicator_position);
    view->setFocus();
}

int VideoTimeVC::playheadFrame() const
{
    // Moved by every seek, before the preview has shown the frame.
    return timeline->indicator->frame;
}

// Builds from the model in a fixed order: region marker, heads, height of the last head, segments.
// Segments read their vertical place from the heads, so the heads must be final by then. Old
// segments are not removed here; refresh() deletes them beforehand, or each would appear twice.
// Returns -1 without a task or model, otherwise 0.
int VideoTimeVC::obj_to_BasicSegmentItem()
{
    if (!task || !task->model)
        return -1;
    MultitrackModel* model = task->model.get();
    int in = -1;
    int out = -1;
    task->get_OutRegionInOut(in, out);
    timeline->regionInOutItem->setRectFromTime(in, out - in, -1, -1);
    timeline->regionInOutItem_to_regionInOutItemShow();

    for (BasicSegmentItem* head : heads) {
        scene->removeItem(head);
        delete head;
    }
    heads.clear();
    updata_BasicSegmentItemHead_fromModel();

    // Each filter gives a start and an end event. Filters at 0 to 50 and 50 to 80 touch, which
    // counts as an overlap of 2, so the last head becomes 70 + 20 = 90 high. The other heads stay
    // at 70: they stand 75 apart and have no room to grow.
    QList<SegmentEvent> events;
    for (const QModelIndex& row : filterRows()) {
        const int start = row.data(MultitrackModel::StartRole).toInt();
        const int duration = row.data(MultitrackModel::DurationRole).toInt();
        events.append({start, 1});
        events.append({start + duration, -1});
    }
    const int overlap = maxOverlap(events);
    qDebug() << "最大重叠数：" << overlap;
    if (!heads.isEmpty()) {
        BasicSegmentItem* last = heads.last();
        last->itemHeight = 70 + 10 * overlap;
        QRectF r = last->rect();
        r.setHeight(last->itemHeight);
        last->setRect(r);
        last->updateLRRect();
    }
    for (int t = 0; t < model->rowCount(); ++t) {
        const QModelIndex track = model->index(t, 0);
        for (int r = 0; r < model->rowCount(track); ++r)
            add_BasicSegmentItem_fromModel(model->index(r, 0, track));
    }
    return 0;
}

void VideoTimeVC::updata_BasicSegmentItemHead_fromModel()
{
    if (!task || !task->model)
        return;
    MultitrackModel* model = task->model.get();
    // With fewer tracks than heads the old heads stay. obj_to_BasicSegmentItem() empties the list
    // before calling, so its rebuild always gets past this test.
    if (model->rowCount() < heads.size())
        return;
    for (BasicSegmentItem* head : heads) {
        scene->removeItem(head);
        delete head;
    }
    heads.clear();
    for (int i = 0; i < model->rowCount(); ++i) {
        auto* head = new BasicSegmentItem();
        head->setClipType(BasicSegmentItem::TrackHead);
        // One head per track, 70 high with a gap of 5: the tops lie at 30, 105, 180 and so on.
        head->setPos(-30, 30 + 75 * i);
        head->itemHeight = 70;
        head->setRect(0, 0, 20, 70);
        head->updateLRRect();
        scene->addItem(head);
        heads.append(head);
    }
}

// Makes the segment of one row, a clip (kind 0) or a filter (kind 1). The parent row is the track
// and also the index of its head, so the heads must match the tracks. Blank clips get no segment,
// which leaves a gap in the track.
void VideoTimeVC::add_BasicSegmentItem_fromModel(const QModelIndex& index)
{
    if (!task || !index.isValid())
        return;
    MultitrackModel* model = task->model.get();
    const qint64 start = index.data(MultitrackModel::StartRole).toLongLong();
    const qint64 duration = index.data(MultitrackModel::DurationRole).toLongLong();
    const qint64 inPoint = index.data(MultitrackModel::InPointRole).toLongLong();
    const qint64 length = index.data(MultitrackModel::LengthRole).toLongLong();
    const int kind = index.data(MultitrackModel::RowKindRole).toInt();
    if (kind == 0 && index.data(MultitrackModel::IsBlankRole).toBool())
        return;

    auto* segment = new BasicSegmentItem();
    segment->model = model;
    segment->trackHeads = &heads;
    const int parentRow = index.parent().row();
    double headY = 0;
    double headHeight = 0;
    // A row whose track has no head is placed as if the head stood at 0 with no height.
    if (parentRow >= 0 && parentRow < heads.size()) {
        headY = heads.at(parentRow)->y();
        headHeight = heads.at(parentRow)->itemHeight;
    }
    if (kind == 0) {
        segment->setClipType(BasicSegmentItem::ClipSegment);
        // The role hands out a new wrapper: the segment keeps a handle of its own.
        std::unique_ptr<Mlt::Producer> producer(
            static_cast<Mlt::Producer*>(index.data(MultitrackModel::ProducerRole).value<void*>()));
        if (producer)
            segment->setProducer(producer.get());
    } else if (kind == 1) {
        segment->setClipType(BasicSegmentItem::FilterSegment);
        std::unique_ptr<Mlt::Filter> filter(
            static_cast<Mlt::Filter*>(index.data(MultitrackModel::FilterRole).value<void*>()));
        if (filter)
            segment->setFilter(filter.get());
    }
    segment->setRectFromTime(start, duration, inPoint, length);
    // Clips stand on the bottom edge of their head and filters hang from its top. A clip 40 high
    // in a head at y 30 with height 70 goes to 30 + 70 - 40 = 60. The rectangle has to be set
    // before this, since its height is used.
    if (kind == 0)
        segment->setY(headY + headHeight - segment->rect().height());
    else if (kind == 1)
        segment->setY(headY);
    setBasicSegmentItem_Connect_to_this(segment);
    scene->addItem(segment);
}

void VideoTimeVC::setBasicSegmentItem_Connect_to_this(BasicSegmentItem* segment)
{
    connect(segment, &BasicSegmentItem::doubleClicked_sig, this,
            [this](BasicSegmentItem* s) { emit doubleClicked_FilterClit_sig(s->itemModel); });
    connect(segment, &BasicSegmentItem::clicked_sig, this, &VideoTimeVC::sendClicked);
    connect(segment, &BasicSegmentItem::update_showFrame_sig, this, [this] {
        if (task)
            task->showFrame();
    });
    connect(segment, &BasicSegmentItem::editStarting, this, &VideoTimeVC::beginEdit);
    connect(segment, &BasicSegmentItem::editFinished, this, &VideoTimeVC::endEdit);
    // Segments can be deleted from several places; watching for it here keeps sentSegment from
    // pointing at one that is gone.
    connect(segment, &QObject::destroyed, this, &VideoTimeVC::onSegmentDestroyed);
}

// Null stands for no segment. The pointer is stored before the signal goes out, so if a receiver
// deletes the segment, onSegmentDestroyed() still recognises it.
void VideoTimeVC::sendClicked(BasicSegmentItem* segment)
{
    sentSegment = segment;
    sentUuid = segment ? segment->uuid : QUuid();
    emit clicked_FilterClit_sig(segment);
}

// The cast matters: a segment is also a graphics item, and its QObject part may lie at another
// address than the segment itself. The signal comes from the QObject destructor, when the
// segment's own members no longer exist.
void VideoTimeVC::onSegmentDestroyed(QObject* object)
{
    // Only the address is compared: the segment is gone.
    if (object != static_cast<QObject*>(sentSegment))
        return;
    sentSegment = nullptr;
    // A rebuild sends the new segment of the same uuid once it exists.
    if (!refreshing)
        sendClicked(nullptr);
}

void VideoTimeVC::onRowsInserted(const QModelIndex& parent, int first, int last)
{
    if (!task || !task->model)
        return;
    MultitrackModel* model = task->model.get();
    const QModelIndex row = model->index(first, 0, parent);
    qDebug() << "有插入" << parent << first << last << row.data(MultitrackModel::StartRole);
    // Only filters below a track get their segment here. An overwritten clip gets its own by way
    // of selectClip(), the timer and updatClipUI().
    if (parent.isValid() && row.data(MultitrackModel::RowKindRole).toInt() == 1)
        add_BasicSegmentItem_fromModel(row);
    // The insertion may have made the task longer or added a track, so the scene and ruler are
    // sized again.
    if (Mlt::Tractor* tractor = model->tractor())
        timeline->setMaxFrame_number(tractor->get_length(), model->rowCount());
    task->showFrame();
}

// Collects the filter rows of all tracks in track order. The indexes hold only until the model
// changes next, so use them at once and do not store them.
QList<QModelIndex> VideoTimeVC::filterRows() const
{
    QList<QModelIndex> rows;
    if (!task || !task->model)
        return rows;
    MultitrackModel* model = task->model.get();
    for (int t = 0; t < model->rowCount(); ++t) {
        const QModelIndex track = model->index(t, 0);
        for (int r = 0; r < model->rowCount(track); ++r) {
            const QModelIndex row = model->index(r, 0, track);
            if (row.data(MultitrackModel::RowKindRole).toInt() == 1)
                rows.append(row);
        }
    }
    return rows;
}

// Compares filter segments with filter rows and repairs the difference without a rebuild. With
// segments A and D and rows A, B and C, A is kept and moved if its frames changed, D is deleted,
// and B and C get new segments.
void VideoTimeVC::syncFilterSegments()
{
    // Cleared before any work, so a change that happens during the sync can queue another one.
    syncQueued = false;
    if (!task || !task->model)
        return;
    QHash<mlt_filter, QModelIndex> rows;
    for (const QModelIndex& row : filterRows()) {
        std::unique_ptr<Mlt::Filter> filter(
            static_cast<Mlt::Filter*>(row.data(MultitrackModel::FilterRole).value<void*>()));
        if (filter && filter->is_valid())
            rows.insert(filter->get_filter(), row);
    }
    bool changed = false;
    for (BasicSegmentItem* segment : segments()) {
        if (segment->clipType != BasicSegmentItem::FilterSegment || !segment->filter)
            continue;
        const auto row = rows.constFind(segment->filter->get_filter());
        if (row == rows.constEnd()) {
            // If this was the sent segment, its deletion reaches onSegmentDestroyed(), which tells
            // the receivers that nothing is chosen any more.
            scene->removeItem(segment);
            delete segment;
            changed = true;
            continue;
        }
        const qint64 start = row->data(MultitrackModel::StartRole).toLongLong();
        const qint64 duration = row->data(MultitrackModel::DurationRole).toLongLong();
        if (segment->start != start || segment->duration != duration) {
            segment->setRectFromTime(start, duration, 0, 0);
            changed = true;
        }
        // A matched row leaves the table, so the rows left after the loop are those without a
        // segment.
        rows.erase(row);
    }
    for (const QModelIndex& row : std::as_const(rows)) {
        add_BasicSegmentItem_fromModel(row);
        changed = true;
    }
    // The lanes are laid out again for the segments as they are now.
    if (changed)
        scene->advance();
}

// Each point holds the clip index in x and the track in y. The list replaces the one before it: of
// several calls within the timer's 100 ms, only the last list is worked on.
void VideoTimeVC::setSelection(QList<QPoint> newSelection, int trackIndex, bool isMultitrack)
{
    qDebug() << "Changing selection to" << newSelection << " trackIndex" << trackIndex << "isMultitrack"
             << isMultitrack;
    selection = newSelection;
    selectionTrackIndex = trackIndex;
    selectionMultitrack = isMultitrack;
    selectionTimer.start();
}

void VideoTimeVC::emitSelectedFromSelection()
{
    if (!task || !task->model)
        return;
    MultitrackModel* model = task->model.get();
    for (const QPoint& point : selection) {
        const int t = point.y();
        const int c = point.x();
        qDebug() << "修改触发：" << t << c;
        std::unique_ptr<Mlt::ClipInfo> info = model->getClipInfo(t, c);
        if (!info)
            continue;
        updatClipUI(info);
        // Changing a clip can also shift or trim the clips beside it, so for clip 3 the segments
        // of 2 and 4 are updated too. At the ends of a track there is no neighbour, and a null
        // info is passed over.
        for (int neighbour : {c - 1, c + 1}) {
            std::unique_ptr<Mlt::ClipInfo> other = model->getClipInfo(t, neighbour);
            if (other)
                updatClipUI(other);
        }
    }
}

BasicSegmentItem* VideoTimeVC::segmentByUuid(const QUuid& id) const
{
    // Segments may have a null uuid; without this test a null id would match the first of them.
    if (id.isNull())
        return nullptr;
    for (BasicSegmentItem* segment : segments())
        if (segment->uuid == id)
            return segment;
    return nullptr;
}

// Brings one clip's segment up to date. A clip whose uuid belongs to a segment gets its frames set
// there and 1 is returned. A clip with a uuid but no segment is left alone. A clip without a uuid
// is taken as new: it is given one and a segment is made. Blank clips are skipped, and every case
// but the first returns 0.
int VideoTimeVC::updatClipUI(std::unique_ptr<Mlt::ClipInfo>& info)
{
    if (!info || !info->cut || info->cut->is_blank() || !task)
        return 0;
    MultitrackModel* model = task->model.get();
    const QUuid id = model->uuid(*info->cut);
    if (!id.isNull()) {
        if (BasicSegmentItem* segment = segmentByUuid(id)) {
            segment->setRectFromTime(info->start, info->frame_count, info->frame_in, info->length);
            return 1;
        }
        return 0;
    }
    qDebug() << "准备创建一个片段UI";
    const QUuid made = model->ensureHasUuid(*info->cut);
    int track = -1;
    int clip = -1;
    // The clip info has no model index, so the fresh uuid is used to find the track and clip for
    // one.
    if (model->findClipByUuid(made, track, clip))
        add_BasicSegmentItem_fromModel(model->makeIndex(track, clip));
    return 0;
}

void VideoTimeVC::selectClip(int trackIndex, int clipIndex)
{
    qDebug() << "修改完触发：" << trackIndex << clipIndex;
    setSelection({QPoint(clipIndex, trackIndex)}, -1, false);
}

void VideoTimeVC::moveIndicator_position(int position)
{
    qDebug() << "指针拖动时间" << position;
    if (!task || !task->model || !task->model->tractor())
        return;
    Mlt::Tractor* tractor = task->model->tractor();
    // Both ends are included: a tractor from 0 to 499 accepts 499 and ignores 500. Such positions
    // do occur, since the ruler spans at least 1000 frames however short the task is.
    if (position >= tractor->get_in() && position <= tractor->get_out())
        task->seek(position);
}

void VideoTimeVC::onFrameDisplayed(int position)
{
    if (!task) {
        timeline->indicator->SetFrame(position);
        return;
    }
    const double speed = task->get_speed();
    // A still timeline shows where it was put: a frame reported from
    // before that (one on its way when the seek came) is no playhead.
    timeline->indicator->SetFrame(speed == 0 ? task->playhead() : position);
    if (speed > 0)
        updataViewCenterOn(0);
    else if (speed < 0)
        updataViewCenterOn(1);
}

// Keeps the playhead in view. With 0, for forward play, a viewport 1000 wide stays put until the
// playhead passes x 500 or lies off the left edge, and is then centred on it. With 1, for reverse
// play, it is centred on every call.
void VideoTimeVC::updataViewCenterOn(int reverse)
{
    Indicator* indicator = timeline->indicator;
    const QPointF centre = indicator->mapToScene(indicator->boundingRect().center());
    const int x = view->mapFromScene(centre).x();
    const int w = view->viewport()->width();
    if (x < 0 || (x > w * 0.5 && reverse == 0)) {
        // centerOn() moves both directions, so the vertical position is put back to keep the same
        // tracks in sight.
        const int v = view->verticalScrollBar()->value();
        view->centerOn(indicator->scenePos());
        view->verticalScrollBar()->setValue(v);
    }
    if (reverse == 1)
        view->centerOn(indicator->scenePos());
}

void VideoTimeVC::zoomIn()
{
    // Zooms in only from a scale below 1, by 1.8 a step and horizontally alone, so track heights
    // never change: 0.31 becomes about 0.56, then 1.
    if (view->transform().m11() < 1.0) {
        const int v = view->verticalScrollBar()->value();
        view->scale(1.8, 1.0);
        view->centerOn(timeline->indicator->mapToScene(timeline->indicator->boundingRect().center()));
        view->verticalScrollBar()->setValue(v);
    }
    scene->update();
}

void VideoTimeVC::zoomOut()
{
    // A hidden horizontal scroll bar means the whole scene already fits the width, so there is
    // nothing more to zoom out to.
    if (view->horizontalScrollBar()->isVisible()) {
        const int v = view->verticalScrollBar()->value();
        view->scale(1 / 1.8, 1.0);
        view->centerOn(timeline->indicator->mapToScene(timeline->indicator->boundingRect().center()));
        view->verticalScrollBar()->setValue(v);
    }
    scene->update();
}

void VideoTimeVC::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_S && event->modifiers() == Qt::ControlModifier) {
        emit saveRequested();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Minus:
        // The zoom keys press the buttons rather than call the zoom methods, so a disabled button
        // also disables its key.
        ui->m_zoomButton_less->click();
        return;
    case Qt::Key_Equal:
        ui->m_zoomButton_add->click();
        return;
    case Qt::Key_H:
        splitClip();
        return;
    case Qt::Key_I:
        setOutRegionInOut(0);
        return;
    case Qt::Key_O:
        setOutRegionInOut(1);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// Picks clips and filters out of the scene by clip type, which leaves out the track heads and the
// region marker. The list is a copy, so callers may delete segments while looping over it.
QList<BasicSegmentItem*> VideoTimeVC::segments() const
{
    QList<BasicSegmentItem*> result;
    for (QGraphicsItem* item : scene->items()) {
        auto* segment = dynamic_cast<BasicSegmentItem*>(item);
        if (segment && (segment->clipType == BasicSegmentItem::ClipSegment
                        || segment->clipType == BasicSegmentItem::FilterSegment))
            result.append(segment);
    }
    return result;
}

QList<BasicSegmentItem*> VideoTimeVC::selectedSegments() const
{
    QList<BasicSegmentItem*> result;
    for (QGraphicsItem* item : scene->selectedItems())
        if (auto* segment = dynamic_cast<BasicSegmentItem*>(item))
            result.append(segment);
    return result;
}

// Rebuilds all segments from the model. Their pointers die on the way, so the selected segments
// and the sent one are remembered by uuid and looked up again among the new ones. A running
// preview is paused first.
void VideoTimeVC::refresh()
{
    if (!task)
        return;
    if (task->previewConsumer && !task->previewConsumer->is_stopped())
        task->pause();
    QSet<QUuid> selected;
    for (BasicSegmentItem* segment : selectedSegments())
        if (!segment->uuid.isNull())
            selected.insert(segment->uuid);
    const QUuid sent = sentSegment ? sentUuid : QUuid();
    // While this is set, deleting the sent segment clears the pointer silently; receivers hear
    // once, after the rebuild, rather than getting a null in between.
    refreshing = true;
    for (BasicSegmentItem* segment : segments()) {
        // Out of the scene before it goes: it may hold the mouse grab.
        scene->removeItem(segment);
        delete segment;
    }
    refreshing = false;
    obj_to_BasicSegmentItem();
    for (BasicSegmentItem* segment : segments())
        if (selected.contains(segment->uuid))
            segment->setSelected(true);
    // Receivers of the old segment get its successor, or nothing.
    if (!sent.isNull())
        sendClicked(segmentByUuid(sent));
    if (timeline && scene && view && timeline->ruler)
        updataViewCenterOn(0);
}

void VideoTimeVC::beginEdit()
{
    // Edits can nest, as when the scene and a segment both report one. Two begins and two ends
    // take the depth through 1, 2, 1, 0, and only the outermost pair takes and releases the hold.
    // The depth also counts without a task, so that the matching end still balances.
    if (editDepth++ > 0 || !task)
        return;
    // Holds the preview's thread still (joined) while the tractor changes.
    if (Mlt::Tractor* tractor = task->model ? task->model->tractor() : nullptr)
        tractor->set_speed(0);
    editHold = std::make_unique<DraftContentObj::PreviewHold>(*task);
}

void VideoTimeVC::endEdit()
{
    // An end without a begin is ignored; a negative depth would upset the count for the next edit.
    if (editDepth == 0 || --editDepth > 0)
        return;
    editHold.reset();
}
