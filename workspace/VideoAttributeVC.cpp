/*
 * Shows the editing forms of the filters on a selected timeline segment, with a check box to
 * switch each filter on or off. Forms come from the catalogue and are cached in a map from form to
 * tree entry: selecting another segment hides entries, and selecting the first again shows them.
 * After an edit of the model, entries whose filter has left the timeline are dropped. When a frame
 * is displayed, the visible forms are loaded again from their filters. Requests from an editor,
 * such as seeking or starting an analysis, pass through this panel to the task.
 */
#include "workspace/VideoAttributeVC.h"

#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "filters/catalogue/FilterConfig.h"
#include "filters/catalogue/Property_yml.h"
#include "timeline/BasicSegmentItem.h"
#include "ui_VideoAttributeVC.h"
#include "workspace/ValueDelegate.h"
#include "workspace/VideoAnalyseVC.h"

#include <QCheckBox>
#include <QDebug>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStandardItemModel>
#include <QTreeWidgetItem>
#include <algorithm>
#include <memory>
#include <mlt++/Mlt.h>

namespace {

Property_QT_UI* editorOfForm(QWidget* form)
{
    // The form carries its editor in a dynamic property. A form without that property gives null,
    // so callers must test for it.
    return form ? form->property("this").value<Property_QT_UI*>() : nullptr;
}

// The form held by a child entry's scroll area, or null.
QWidget* formOfChild(QTreeWidget* tree, QTreeWidgetItem* child)
{
    auto* area = qobject_cast<QScrollArea*>(tree->itemWidget(child, 0));
    return area ? area->widget() : nullptr;
}

// Calls visit(entry, child, form) for each form under an entry that is shown.
template <typename Visit>
void forEachVisibleForm(QTreeWidget* tree, Visit visit)
{
    // Hidden entries are cached forms of other segments and are passed over, as is a child whose
    // scroll area or form is gone.
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* entry = tree->topLevelItem(i);
        if (entry->isHidden())
            continue;
        for (int c = 0; c < entry->childCount(); ++c) {
            QTreeWidgetItem* child = entry->child(c);
            if (QWidget* form = formOfChild(tree, child))
                visit(entry, child, form);
        }
    }
}

// The uuids of the filters the timeline holds: its own, its tracks' (the
// removal regions) and those of every clip (a caption's text).
QSet<QUuid> filtersOf(Mlt::Tractor& tractor)
{
    QSet<QUuid> found;
    const auto add = [&found](Mlt::Service& service) {
        for (int i = 0; i < service.filter_count(); ++i) {
            // filter(i) returns a new handle the caller must delete; the filter itself stays with
            // its service.
            std::unique_ptr<Mlt::Filter> filter(service.filter(i));
            if (filter && filter->is_valid())
                found.insert(FilterConfig::getFilterUuid(*filter));
        }
    };
    add(tractor);
    for (int t = 0; t < tractor.count(); ++t) {
        std::unique_ptr<Mlt::Producer> track(tractor.track(t));
        if (!track || !track->is_valid())
            continue;
        add(*track);
        // The track's own filters are added before this test, so a track that is no playlist still
        // contributes them.
        Mlt::Playlist playlist(*track);
        if (!playlist.is_valid())
            continue;
        for (int c = 0; c < playlist.count(); ++c) {
            std::unique_ptr<Mlt::ClipInfo> clip(playlist.clip_info(c));
            if (clip && clip->cut)
                add(*clip->cut);
        }
    }
    return found;
}

} // namespace

VideoAttributeVC::VideoAttributeVC(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_VideoAttributeVC)
    , catalogue(&FilterConfig::instance())
{
    ui->setupUi(this);
    ui->treeWidget->setAlternatingRowColors(true);
    ui->treeWidget->setFocusPolicy(Qt::NoFocus);
    // A form is one tall entry: scrolling item by item would jump past it.
    ui->treeWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    ui->treeWidget->setItemDelegateForColumn(1, new ValueDelegate(ui->treeWidget));
    analyse = new VideoAnalyseVC(this);
    ui->tabWidget->addTab(analyse, QStringLiteral("分析"));
    // Blocks the editor's window only: the main window's close still
    // reaches the program while it is up.
    tell = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
        box.setWindowModality(Qt::WindowModal);
        box.exec();
    };
}

VideoAttributeVC::~VideoAttributeVC()
{
    // A job's work uses the task and reports to this panel: it ends first.
    stopJobs();
    // The forms die with the tree; their destroyed() reactions must not reach
    // a cache that is going away.
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
        disconnect(it.key(), &QObject::destroyed, this, nullptr);
    entries.clear();
    // Deleted by hand, ahead of the child widgets that QWidget's destructor deletes: this stops
    // its analysis thread and gives its job back while the rest of the panel still stands.
    delete analyse;
    analyse = nullptr;
    delete ui;
}

void VideoAttributeVC::setDraftContentObj(DraftContentObj* task)
{
    draft = task;
    analyse->setDraftContentObj(task);
    if (task)
        connect(task, &DraftContentObj::frameDisplayed, this, [this](int position) {
            updataDataToFilterWidget(position);
            emit frameDisplayed(position);
        });
    // After the edit: the model is mid-change while it tells.
    if (task && task->model)
        connect(task->model.get(), &MultitrackModel::modified, this, &VideoAttributeVC::dropGoneForms,
                Qt::QueuedConnection);
}

void VideoAttributeVC::dropGoneForms()
{
    Mlt::Tractor* tractor = draft && draft->model ? draft->model->tractor() : nullptr;
    if (!tractor)
        return;
    const QSet<QUuid> present = filtersOf(*tractor);
    QSet<QUuid> gone;
    QList<QWidget*> forms;
    // Gathered first and deleted afterwards, because taking entries out of the map would upset
    // this loop.
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        Property_QT_UI* editor = editorOfForm(it.key());
        const QUuid id = editor && editor->m_filter ? FilterConfig::getFilterUuid(*editor->m_filter) : QUuid();
        // An editor without a filter, or with a filter that has no id, cannot be matched against
        // the timeline, so its form is kept.
        if (id.isNull() || present.contains(id))
            continue;
        gone.insert(id);
        forms.append(it.key());
    }
    if (gone.isEmpty())
        return;
    // The order matters: jobs on these filters are dropped while form and editor still exist, then
    // the forms go, and the catalogue releases the editors last.
    dropJobsOf(gone);
    for (QWidget* form : std::as_const(forms)) {
        QTreeWidgetItem* entry = entries.take(form);
        // The entry has just been taken from the map, so the destroyed() reaction has nothing left
        // to do for this form.
        disconnect(form, &QObject::destroyed, this, nullptr);
        delete form;
        delete entry;
    }
    for (const QUuid& id : std::as_const(gone))
        catalogue->releaseEditor(id);
    fitEntries();
}

int VideoAttributeVC::formWidth() const
{
    // Four fifths of the tree's width: 400 pixels give 320.
    return int(ui->treeWidget->width() * 0.8);
}

void VideoAttributeVC::setModelfromFilter_clip(BasicSegmentItem* segment)
{
    qDebug() << "缓冲Item数" << entries.size();
    if (!segment || !draft || !draft->model)
        return;
    QTreeWidget* tree = ui->treeWidget;
    // Hiding and showing entries changes the scroll range and can move the bar, so its place is
    // noted before.
    const int scroll = tree->verticalScrollBar()->value();
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        tree->topLevelItem(i)->setHidden(true);

    // A filter segment carries its filter itself. For other segments the clip is looked up by
    // uuid, and the valid filters on its cut are shown one after another.
    if (segment->clipType == BasicSegmentItem::FilterSegment) {
        if (segment->filter)
            showFilter(*segment->filter, segment->uuid, int(segment->start));
    } else {
        int trackIndex = -1;
        int clipIndex = -1;
        std::unique_ptr<Mlt::ClipInfo> clip = draft->model->findClipByUuid(segment->uuid, trackIndex, clipIndex);
        if (clip && clip->cut) {
            for (int i = 0; i < clip->cut->filter_count(); ++i) {
                std::unique_ptr<Mlt::Filter> filter(clip->cut->filter(i));
                if (filter && filter->is_valid())
                    showFilter(*filter, segment->uuid, int(segment->start));
            }
        }
    }

    tree->expandAll();
    fitEntries();
    // Put back last, after the heights are set, because setValue clamps to the range the bar has
    // at that moment.
    tree->verticalScrollBar()->setValue(scroll);
}

void VideoAttributeVC::fitEntries()
{
    QTreeWidget* tree = ui->treeWidget;
    const int rowHeight = std::max(tree->fontMetrics().height() + 8, 24);
    // With a row height of 24 and a viewport of 500, room is 476. A form wanting 200 gets 202; one
    // wanting 700 gets 476 and scrolls inside its own area. In a very low viewport four rows, here
    // 96, are the least room.
    const int room = std::max(rowHeight * 4, tree->viewport()->height() - rowHeight);
    forEachVisibleForm(tree, [room](QTreeWidgetItem*, QTreeWidgetItem* child, QWidget* form) {
        const int height = std::min(form->sizeHint().height() + 2, room);
        // Setting a size hint makes the tree lay out again, so an unchanged height is left alone.
        if (child->sizeHint(0).height() != height)
            child->setSizeHint(0, QSize(form->width(), height));
    });
}

void VideoAttributeVC::showFilter(Mlt::Filter& filter, const QUuid& root, int segmentStart)
{
    // The id must exist before the form is made: dropGoneForms uses it to tell whether the filter
    // is still on the timeline.
    draft->model->ensureHasUuid(filter);
    // The stored text ends in a newline, so comparing it with a bare uuid text would fail.
    filter.set("_fenraFilter::rootClip", (root.toByteArray() + '\n').constData());
    // Relative to the segment's first frame; negative before it.
    const int position = draft->gerPosition() - segmentStart;
    QWidget* form = catalogue->getFiltersQWidgets(&filter, position);
    if (form)
        setModelfromFilter_clip_bais(form, &filter);
}

void VideoAttributeVC::setModelfromFilter_clip_bais(QWidget* form, Mlt::Filter* filter)
{
    if (!form || !filter)
        return;
    // A form seen before is just shown again. Building a second entry would put the same widget
    // into two scroll areas and wire its editor anew.
    if (QTreeWidgetItem* entry = entries.value(form)) {
        entry->setHidden(false);
        return;
    }
    QTreeWidget* tree = ui->treeWidget;
    auto* entry = new QTreeWidgetItem(tree);
    Property_yml* record = catalogue->getProperty_yml(filter, 0);
    // Without usable metadata the filter's MLT service name serves as the title.
    const QString title = record->is_valid() && record->tree()
                              ? record->get_QString(record->tree()->invisibleRootItem(), QStringLiteral("title"))
                              : QString::fromUtf8(filter->get("mlt_service"));
    auto* box = new QCheckBox(title, tree);
    // The property says "disable", so box and value are opposites: 0 or unset is checked.
    box->setChecked(filter->get_int("disable") == 0);
    // The box keeps its own handle: the filter is written long after this call.
    auto handle = std::make_shared<Mlt::Filter>(*filter);
    // The box is the context object, so the connection, and with it the shared handle, goes when
    // the box is destroyed.
    connect(box, &QCheckBox::stateChanged, box, [this, handle](int state) {
        handle->set("disable", state == Qt::Checked ? 0 : 1);
        if (draft)
            draft->showFrame();
    });
    tree->setItemWidget(entry, 0, box);
    qDebug() << "片段滤镜地址：" << static_cast<void*>(filter) << filter->get("mlt_service")
             << static_cast<void*>(filter->get_filter());
    auto* child = new QTreeWidgetItem(entry);

    Property_QT_UI* editor = editorOfForm(form);
    if (!editor) {
        // The bare widget of a filter without metadata: nothing to show, and
        // nobody else holds it.
        if (!form->parent())
            form->deleteLater();
        return;
    }
    wireEditor(editor);
    entries.insert(form, entry);
    // A form can be destroyed from elsewhere, and a dead pointer left in the map could later match
    // a new form at the same address. By the time of destroyed() the widget part is already gone,
    // so the pointer serves as a key and is not dereferenced.
    connect(form, &QObject::destroyed, this, [this](QObject* gone) {
        entries.remove(static_cast<QWidget*>(gone));
    });
    qDebug() << "widget_root高度" << form->height() << form->width();

    auto* area = new QScrollArea(tree);
    area->setStyleSheet(QStringLiteral("QScrollArea { border: none; }"));
    form->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    form->setFixedWidth(formWidth());
    // The scroll area takes ownership of the form: removing the area from the tree destroys the
    // form as well.
    area->setWidget(form);
    tree->resizeColumnToContents(0);
    tree->setItemWidget(child, 0, area);
}

void VideoAttributeVC::wireEditor(Property_QT_UI* editor)
{
    // An editor whose form was destroyed is wired again with its new form:
    // once only, or a click would start its job twice.
    disconnect(editor, nullptr, this, nullptr);
    // This goes further than the line above: it cuts uiDestroyed from every receiver, not just
    // from this panel.
    disconnect(editor, &Property_QT_UI::uiDestroyed, nullptr, nullptr);
    connect(editor, &Property_QT_UI::uiDestroyed, this, [this](int) {
        if (draft)
            draft->showFrame();
    });
    connect(editor, &Property_QT_UI::seek_previousAndNext_key, this, [this](int position) {
        if (draft)
            draft->seek(position);
    });
    // The editor outlives the panel (the catalogue keeps it): the callback
    // answers zeros once the panel or its task is gone.
    QPointer<VideoAttributeVC> self(this);
    // A plain assignment, so wiring again replaces the earlier callback and needs no disconnect.
    editor->m_callbackPosition = [self](QUuid filterUuid, QUuid rootUuid, Mlt::Filter* filter) {
        if (!self || !self->draft)
            return Callback_Position_time{0, 0, 0};
        return self->draft->get_filter_nowTime(filterUuid, rootUuid, filter);
    };
    // What the form writes must leave a task the project opens again.
    editor->m_refusal = [self](Mlt::Filter& filter, const Property_QT_UI::Values& values) {
        if (!self || !self->draft)
            return QString();
        // The values of one edit are handed over together, each with its own handle on the same
        // filter, so the task can judge them as a whole. Once the panel or task is gone, the
        // answer is an empty text.
        std::vector<DraftContentObj::ValueChange> changes;
        for (const auto& value : values)
            changes.push_back({Mlt::Properties(filter.get_properties()), value.first, value.second});
        return self->draft->changeRefusal(changes);
    };
    connect(editor, &Property_QT_UI::editRefused, this,
            [this](const QString& text) { tell(this, QStringLiteral("提示"), text); });
    connect(editor, &Property_QT_UI::runAnalyze_sig, this, [this](Mlt::Filter* filter) {
        if (draft)
            runMotionTrackersUI(filter);
    });
    connect(editor, &Property_QT_UI::runAnalyze_sig_v2, this, &VideoAttributeVC::runAnalyze_v2);
    connect(editor, &Property_QT_UI::loadsKeyframesFromMotionTracking_sig, this, [this](Mlt::Filter* filter) {
        if (draft)
            loadsKeyframesFromMotionTracking(filter);
    });
}

void VideoAttributeVC::updataDataToFilterWidget(int)
{
    QTreeWidget* tree = ui->treeWidget;
    // The frame number passed in is not used: an editor works with its own position, which
    // get_position supplies below.
    forEachVisibleForm(tree, [tree](QTreeWidgetItem* entry, QTreeWidgetItem* child, QWidget* form) {
        Property_QT_UI* editor = editorOfForm(form);
        if (!editor)
            return;
        if (auto* box = qobject_cast<QCheckBox*>(tree->itemWidget(entry, 0))) {
            const bool enabled = editor->m_filter && editor->m_filter->get_int("disable") == 0;
            // Without the block, setChecked would run the box's handler, which writes "disable"
            // again and asks the task for another frame. A missing filter shows as unchecked.
            const QSignalBlocker quiet(box);
            box->setChecked(enabled);
        }
        if (editor->m_filter && editor->m_filter->is_valid()) {
            editor->init(editor->m_filter, editor->get_position(), true);
        } else {
            // Removing the area destroys the form in it, and the destroyed() handler then takes it
            // out of the map. The entry with its check box stays in the tree.
            tree->removeItemWidget(child, 0);
        }
    });
}

void VideoAttributeVC::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int width = formWidth();
    forEachVisibleForm(ui->treeWidget, [width](QTreeWidgetItem*, QTreeWidgetItem*, QWidget* form) {
        // Widths come before fitEntries, because a form's wanted height can depend on its width
        // and the size hint set there uses the new width.
        form->setFixedWidth(width);
    });
    fitEntries();
}
