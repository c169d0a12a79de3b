// Editing commands of the timeline panel: context menu, export range, split,
// enable and disable, delete, and the tool bar's additions.

#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "timeline/BasicSegmentItem.h"
#include "timeline/FilterCopy.h"
#include "timeline/GraphicsScene.h"
#include "timeline/Indicator.h"
#include "timeline/TimeLine.h"
#include "timeline/VideoTimeVC.h"
#include "ui_VideoTimeVC.h"

#include <QDebug>
#include <QGraphicsSceneContextMenuEvent>
#include <QMenu>
#include <mlt++/Mlt.h>

void VideoTimeVC::onContextMenuRequested(QGraphicsSceneContextMenuEvent* event)
{
    const bool hasSegment = !selectedSegments().isEmpty();
    QMenu menu;
    QAction* setIn = menu.addAction(QStringLiteral("设置选区入点"));
    QAction* setOut = menu.addAction(QStringLiteral("设置选区出点"));
    QAction* clear = menu.addAction(QStringLiteral("取消选区"));
    menu.addSeparator();
    QAction* split = menu.addAction(QStringLiteral("分割"));
    menu.addSeparator();
    QAction* enable = menu.addAction(QStringLiteral("启用"));
    QAction* disable = menu.addAction(QStringLiteral("停用"));
    menu.addSeparator();
    QAction* remove = menu.addAction(QStringLiteral("删除"));
    menu.addSeparator();
    QAction* copy = menu.addAction(QStringLiteral("拷贝滤镜属性"));
    QAction* paste = menu.addAction(QStringLiteral("粘贴滤镜属性"));
    menu.addSeparator();
    QAction* shots = menu.addAction(QStringLiteral("智能镜头分割"));
    for (QAction* action : {split, enable, disable, remove, copy, paste, shots})
        action->setEnabled(hasSegment);

    QAction* chosen = runMenu(&menu, event ? event->screenPos() : QCursor::pos());
    if (!chosen || !chosen->isEnabled())
        return;
    if (chosen == setIn)
        setOutRegionInOut(0);
    else if (chosen == setOut)
        setOutRegionInOut(1);
    else if (chosen == clear)
        setOutRegionInOut(3);
    else if (chosen == split)
        splitClip();
    else if (chosen == enable)
        disable_property_f(0);
    else if (chosen == disable)
        disable_property_f(1);
    else if (chosen == remove)
        deleteSelected();
    else if (chosen == copy)
        copy_paste_property_f(0);
    else if (chosen == paste)
        copy_paste_property_f(1);
    else if (chosen == shots)
        ai_splitClip();
}

void VideoTimeVC::deleteSelected()
{
    const QList<BasicSegmentItem*> chosen = selectedSegments();
    if (chosen.isEmpty())
        return;
    beginEdit();
    for (BasicSegmentItem* segment : chosen) {
        emit segment->removeItem_sig(segment);
        scene->removeItem(segment);
        delete segment;
    }
    endEdit();
}

void VideoTimeVC::setOutRegionInOut(int type)
{
    if (!task)
        return;
    auto clearRange = [this] {
        task->set_OutRegionInOut(-1, -1);
        timeline->regionInOutItem->setRectFromTime(0, 0, -1, -1);
        timeline->regionInOutItem_to_regionInOutItemShow();
    };
    if (type == 3) {
        clearRange();
        return;
    }
    int in = -1;
    int out = -1;
    task->get_OutRegionInOut(in, out);
    Mlt::Tractor* tractor = task->model ? task->model->tractor() : nullptr;
    const int frame = playheadFrame();
    if (type == 0) {
        in = frame;
        // The out frame is exclusive: the range runs to the last frame included.
        if (out == -1 && tractor)
            out = tractor->get_out() + 1;
    } else if (type == 1) {
        out = frame + 1;
        if (in == -1 && tractor)
            in = tractor->get_in();
    }
    if (in >= 0 && in < out) {
        task->set_OutRegionInOut(in, out);
        timeline->regionInOutItem->setRectFromTime(in, out - in, -1, -1);
        timeline->regionInOutItem_to_regionInOutItemShow();
    } else {
        clearRange();
    }
}

bool VideoTimeVC::editRefused(const QString& action, const TaskCounts& added)
{
    const QString reason = task ? task->editRefusal(added) : QString();
    if (reason.isEmpty())
        return false;
    showMessage(this, QStringLiteral("无法%1：%2").arg(action, reason));
    return true;
}

bool VideoTimeVC::editRefused(const QString& action, const std::vector<DraftContentObj::ValueChange>& changes)
{
    const QString reason = task ? task->changeRefusal(changes) : QString();
    if (reason.isEmpty())
        return false;
    showMessage(this, QStringLiteral("无法%1：%2").arg(action, reason));
    return true;
}

void VideoTimeVC::splitClip()
{
    if (!scene || !task || !task->model)
        return;
    MultitrackModel* model = task->model.get();
    const int p = playheadFrame();
    // Every split or none: the pieces together must stay within the task's bounds.
    TaskCounts added;
    for (BasicSegmentItem* segment : selectedSegments()) {
        if (p < segment->start || p > segment->start + segment->duration || segment->uuid.isNull()
            || segment->clipType == BasicSegmentItem::FilterSegment)
            continue;
        int track = -1;
        int clip = -1;
        model->findClipByUuid(segment->uuid, track, clip);
        if (track >= 0 && clip >= 0)
            added += model->splitCounts(track, clip);
    }
    if (added.entries > 0 && editRefused(QStringLiteral("分割"), added))
        return;
    bool changed = false;
    beginEdit();
    for (BasicSegmentItem* segment : selectedSegments()) {
        if (p < segment->start || p > segment->start + segment->duration || segment->uuid.isNull())
            continue;
        changed = true;
        int track = -1;
        int clip = -1;
        model->findClipByUuid(segment->uuid, track, clip);
        if (track < 0 || clip < 0 || segment->clipType == BasicSegmentItem::FilterSegment)
            continue;
        model->splitClip(track, clip, p);
        std::unique_ptr<Mlt::ClipInfo> left = model->getClipInfo(track, clip);
        std::unique_ptr<Mlt::ClipInfo> right = model->getClipInfo(track, clip + 1);
        // The left part is a new copy of the source; the right keeps the cut and its filters.
        if (left && right && left->cut && right->cut && left->cut->get_producer() != right->cut->get_producer())
            cloneFilters(*model, task->profile, *right->cut, *left->cut);
    }
    endEdit();
    if (changed)
        ui->toolButton_Refresh_timelin->click();
}

void VideoTimeVC::disable_property_f(int type)
{
    for (BasicSegmentItem* segment : selectedSegments()) {
        Mlt::Service* service = segment->getMltService();
        if (!service || !service->is_valid())
            continue;
        service->set("disable", type == 1 ? 1 : 0);
        segment->setMltService_to_QGraphics();
        emit segment->update_showFrame_sig();
    }
}

void VideoTimeVC::addRemovalFilter()
{
    if (!task || !task->model)
        return;
    if (task->previewConsumer && !task->previewConsumer->is_stopped())
        task->pause();
    Mlt::Tractor* tractor = task->model->tractor();
    if (tractor && tractor->is_valid()) {
        qDebug() << "有效" << tractor->count();
        // One filter more on the clip track, which may act with all the others.
        TaskCounts added;
        added.services = 1;
        added.filtersAtOnce = 1;
        if (editRefused(QStringLiteral("添加遮罩滤镜"), added))
            return;
        beginEdit();
        task->add_Filter_clicked(playheadFrame());
        endEdit();
    }
}

void VideoTimeVC::addSubtitle()
{
    if (!task || !task->model)
        return;
    if (task->previewConsumer && !task->previewConsumer->is_stopped())
        task->pause();
    MultitrackModel* model = task->model.get();
    // 61 frames from the playhead, within the video: a caption after its
    // end would lengthen the task with black.
    const MultitrackModel::Span span = model->spanWithinVideo(playheadFrame(), 61);
    if (span.last < span.first)
        return;
    const int frame = span.first;
    const int frames = span.last - span.first + 1;
    // The insert pushes what follows on its track back by the caption's length.
    if (model->contentEnd(0) > frame && model->contentEnd(0) + frames > model->videoLength()) {
        showMessage(this, QStringLiteral("无法添加字幕：插入后，后面的片段会被推到视频结尾之后"));
        return;
    }
    const auto caption = [&](Mlt::Producer& producer, Mlt::Filter& text) {
        producer.set("mlt_image_format", "rgba");
        producer.set_in_and_out(0, frames - 1);
        text.set("argument", "默认字幕内容");
        text.set("geometry", "20%/80%:60%x20%:100");
        text.set("halign", "centre");
        text.set("fgcolour", "0xFFFFFFFF");
        text.set("bgcolour", "0x00000000");
    };
    Mlt::Producer producer(task->profile, "color", "#00000000");
    Mlt::Filter text(task->profile, "text");
    caption(producer, text);
    // The clip and its text, weighed as the project reader weighs them (the
    // text acts with the other filters and draws on each frame, on the
    // task's frame), in two entries after a split of what stands at the
    // frame (or a gap before it).
    TaskCounts added;
    {
        Mlt::Producer weighed(task->profile, "color", "#00000000");
        Mlt::Filter weighedText(task->profile, "text");
        caption(weighed, weighedText);
        weighed.attach(weighedText);
        added = scanTaskXml(model->XML(&weighed, true, false)).counts;
    }
    added.entries = 2;
    added.playlistEntries = 2;
    // It stands beside the clips of its track, not inside them.
    added.depth = 0;
    if (const int at = model->clipIndex(0, frame); at >= 0) {
        std::unique_ptr<Mlt::ClipInfo> there = model->getClipInfo(0, at);
        if (there && frame > there->start)
            added += model->splitCounts(0, at);
    }
    if (editRefused(QStringLiteral("添加字幕"), added))
        return;
    // Row 0 is the overlay track above the video: the clip track and its
    // removal filters stay where they are.
    beginEdit();
    const int index = model->insertClip(0, producer, frame, false, true, true);
    std::unique_ptr<Mlt::ClipInfo> info = model->getClipInfo(0, model->clipIndex(0, frame));
    if (info && info->cut && !info->cut->is_blank())
        info->cut->attach(text);
    endEdit();
    qDebug() << "添加片段" << index;
    ui->toolButton_Refresh_timelin->click();
    qDebug() << "添加字幕刷新完成";
}

void VideoTimeVC::addVideoTrack()
{
    if (!task || !task->model)
        return;
    if (task->previewConsumer && !task->previewConsumer->is_stopped())
        task->pause();
    // A track, its gap, its playlist and its two transitions.
    TaskCounts added;
    added.entries = 2;
    added.playlistEntries = 1;
    added.services = 3;
    added.transitions = 2;
    if (editRefused(QStringLiteral("添加视频轨道"), added))
        return;
    beginEdit();
    task->model->addVideoTrack();
    endEdit();
    ui->toolButton_Refresh_timelin->click();
}
