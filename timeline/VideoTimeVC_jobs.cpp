// Copy and paste of filter properties, and the two long jobs of the timeline
// panel: shot split and export.

#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "document/OutputFile.h"
#include "document/SourceFiles.h"
#include "engines/Analyse_Mlt_TransNetV2.h"
#include "engines/MltXmlPieces.h"
#include "engines/TaskServices.h"
#include "filters/catalogue/FilterConfig.h"
#include "settings/RegularFile.h"
#include "timeline/BasicSegmentItem.h"
#include "timeline/FilterCopy.h"
#include "timeline/VideoTimeVC.h"
#include "ui_VideoTimeVC.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QProgressDialog>
#include <QStandardItem>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mlt++/Mlt.h>
#include <vector>

namespace {

// Looks a service up in two steps, first the "filter" kind and then the service within it. A miss
// at either step gives a default-built record, which runPasteDialog() skips by its is_valid() and
// tree() checks.
Property_yml recordOf(const QString& service)
{
    const FilterConfig::RecordMap& records = FilterConfig::instance().repositoryRecords();
    const auto kind = records.constFind(QStringLiteral("filter"));
    if (kind == records.constEnd())
        return Property_yml();
    const auto it = kind->constFind(service);
    return it == kind->constEnd() ? Property_yml() : *it;
}

QString recordTitle(Property_yml* record, QStandardItem* item)
{
    return record->get_QString(item, QStringLiteral("title"));
}

// The window-modal progress of a long job, with the flag its cancel button sets.
struct JobDialog
{
    QProgressDialog* dialog;
    // Shared, as the dialog's connection, the job's callbacks and the finished handler hold it for
    // different lengths of time; atomic, as the GUI thread sets it while a worker reads it.
    std::shared_ptr<std::atomic<bool>> cancel;
};

JobDialog openJobDialog(const QString& label, const QString& cancelText, QWidget* parent)
{
    auto* dialog = new QProgressDialog(label, cancelText, 0, 100, parent);
    dialog->setWindowModality(Qt::WindowModal);
    // Without these two, reaching 100 would reset and hide the dialog by itself; here the job's
    // finished handler decides when it closes.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(5);
    dialog->show();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // Cancelling just raises the flag. The job is over when its worker has returned and the
    // finished handler has run, so jobRunning stays set until then.
    QObject::connect(dialog, &QProgressDialog::canceled, dialog, [cancel] {
        cancel->store(true);
        qDebug() << "取消" << cancel->load();
    });
    return {dialog, cancel};
}

// Closes a job's dialog before any message about the job. Hidden only, its
// own timed show would bring it back over the message; deleted later, as this
// may run inside its setValue.
void closeJobDialog(QProgressDialog* dialog)
{
    // With auto close off, reset() does not hide the dialog, so hide() is called for that; reset()
    // is what stops the timer of the delayed show.
    dialog->hide();
    dialog->reset();
    dialog->deleteLater();
}

const QString busyText = QStringLiteral("批量处理正在运行此任务，请稍后再试。");

} // namespace

// ---------------------------------------------------------------------------
// Filter property copy and paste

bool VideoTimeVC::runPasteDialog(const QList<CopiedFilter>& filters, QList<PasteChoice>* choices, QWidget* parent)
{
    // Fills a tree with one checked row a filter and a checked child row a parameter, runs it
    // modally, then reads the ticks back into `choices`. There is no cancel button: closing the
    // window or pressing Escape rejects, which returns false and leaves `choices` as it was.
    QDialog dialog(parent);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setWindowTitle(QStringLiteral("滤镜属性"));
    dialog.resize(600, 400);
    auto* layout = new QVBoxLayout(&dialog);
    auto* tree = new QTreeWidget(&dialog);
    tree->setColumnCount(1);
    tree->setHeaderHidden(true);
    layout->addWidget(tree);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);

    for (int i = 0; i < filters.size(); ++i) {
        const CopiedFilter& source = filters.at(i);
        // The record that the catalogue gives a filter of that service.
        Property_yml found = recordOf(source.service);
        Property_yml* record = &found;
        // A filter without a usable record gets no row, so it cannot be chosen here.
        if (!record->is_valid() || !record->tree())
            continue;
        QStandardItem* root = record->tree()->invisibleRootItem();
        auto* filterItem = new QTreeWidgetItem(tree, {recordTitle(record, root)});
        filterItem->setData(0, Qt::CheckStateRole, Qt::Checked);
        // The row keeps the index into `filters`, because skipped filters shift the rows: if
        // filter 1 of 0, 1, 2 has no record, rows 0 and 1 stand for filters 0 and 2.
        filterItem->setData(0, Qt::UserRole, i);
        Mlt::Properties* bag = record->initParameters();
        for (const QString& name : record->getAllParameters_name()) {
            QString title = name;
            if (bag) {
                // get_props() returns a new wrapper that the caller must delete, hence the
                // unique_ptr. A parameter without a title is shown under its name.
                std::unique_ptr<Mlt::Properties> entry(bag->get_props(name.toUtf8().constData()));
                if (entry && entry->is_valid() && entry->get("title"))
                    title = QString::fromUtf8(entry->get("title"));
            }
            auto* parameterItem = new QTreeWidgetItem(filterItem, {title});
            // The name travels with the row and is what the paste uses; the title is for display.
            parameterItem->setData(0, Qt::UserRole, name);
            parameterItem->setData(0, Qt::CheckStateRole, Qt::Checked);
        }
        filterItem->setExpanded(true);
    }
    if (dialog.exec() != QDialog::Accepted)
        return false;
    choices->clear();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* filterItem = tree->topLevelItem(i);
        // The ticks of a filter and its parameters are not linked. Unticking the filter drops it
        // with its parameters, even ticked ones; a ticked filter with no ticked parameter still
        // yields a choice, with an empty list.
        if (filterItem->checkState(0) != Qt::Checked)
            continue;
        PasteChoice choice;
        choice.filter = filterItem->data(0, Qt::UserRole).toInt();
        for (int k = 0; k < filterItem->childCount(); ++k) {
            QTreeWidgetItem* parameterItem = filterItem->child(k);
            if (parameterItem->checkState(0) == Qt::Checked)
                choice.parameters << parameterItem->data(0, Qt::UserRole).toString();
        }
        choices->append(choice);
    }
    return true;
}

// Type 0 puts the filters of one segment on the clipboard as text; type 1 reads them back, asks
// which to use and writes the values to the selected segments. Other types do nothing.
void VideoTimeVC::copy_paste_property_f(int type)
{
    if (type == 0) {
        const QList<BasicSegmentItem*> chosen = selectedSegments();
        if (chosen.isEmpty())
            return;
        // With several segments selected, just the first one in the list is copied.
        BasicSegmentItem* segment = chosen.first();
        qDebug() << "拷贝判断类型：" << segment->clipType;
        Mlt::Service* service = segment->getMltService();
        if (!service || !service->is_valid())
            return;
        QList<CopiedFilter> copied;
        // filtersOf() hands out raw pointers that this loop owns, so each is wrapped at once and
        // freed at the end of its turn, after copyOf() has read it.
        for (Mlt::Filter* raw : FilterPropertyClipboard::filtersOf(*service)) {
            std::unique_ptr<Mlt::Filter> filter(raw);
            copied.append(FilterPropertyClipboard::copyOf(*filter));
        }
        QGuiApplication::clipboard()->setText(FilterPropertyClipboard::encode(copied));
        qDebug() << "拷贝完成";
        return;
    }
    if (type != 1)
        return;
    QList<CopiedFilter> filters;
    // The clipboard may hold text from elsewhere; what does not decode ends the paste before a
    // dialog opens.
    if (!FilterPropertyClipboard::decode(QGuiApplication::clipboard()->text(), &filters)) {
        qDebug() << "拷贝转换失败处理";
        return;
    }
    QList<PasteChoice> choices;
    if (!choosePaste(filters, &choices))
        return;
    // Read after the dialog: the selection at that moment receives the
    // values, and the task must still open with them (a long caption, its
    // drawing), weighed before any is written.
    std::vector<DraftContentObj::ValueChange> changes;
    for (BasicSegmentItem* segment : selectedSegments()) {
        Mlt::Service* service = segment->getMltService();
        if (!service || !service->is_valid())
            continue;
        // The Properties handle takes its own reference on the filter's properties, so the target
        // stays valid after the list from pastedValues() is gone.
        for (const FilterPropertyClipboard::PastedValue& value : FilterPropertyClipboard::pastedValues(*service, filters, choices))
            changes.push_back({Mlt::Properties(value.filter->get_properties()), value.name, value.value});
    }
    // The changes of all selected segments are weighed together: a refusal leaves every one of
    // them unwritten.
    if (changes.empty() || editRefused(QStringLiteral("粘贴滤镜属性"), changes))
        return;
    // `change` is const and set() is not, so the write goes through a temporary handle that shares
    // the same underlying properties.
    for (const DraftContentObj::ValueChange& change : changes)
        Mlt::Properties(change.target).set(change.name.constData(), change.value.constData());
    if (task)
        task->showFrame();
}

// ---------------------------------------------------------------------------
// Shot split

namespace {

// One clip on its way through the shot split: the GUI thread fills everything but `shots`, the
// worker adds those, and the finished handler finds the clip again by uuid and cuts it.
struct ShotClip
{
    QUuid uuid;
    QString sourceXml;  // the clip's source, analysed as a copy
    int in = 0;
    int out = 0;
    // First and last frame of each shot, both included, counted from `in`. With in = 100 and the
    // clip at timeline frame 500, the shot {30, 59} becomes the source cut 130 to 159, placed at
    // frame 530.
    std::vector<std::pair<int, int>> shots;
};

} // namespace

// Runs in three stages: collect the selected clips here, analyse them on a worker thread, and edit
// the model in the finished handler, back on the GUI thread. `clips` needs no lock, because the
// GUI thread leaves it alone between the start of the worker and its finish.
void VideoTimeVC::ai_splitClip()
{
    if (!task || !task->model || jobRunning)
        return;
    MultitrackModel* model = task->model.get();
    auto clips = std::make_shared<std::vector<ShotClip>>();
    for (BasicSegmentItem* segment : selectedSegments()) {
        if (segment->clipType != BasicSegmentItem::ClipSegment)
            continue;
        int track = -1;
        int clip = -1;
        std::unique_ptr<Mlt::ClipInfo> info = model->findClipByUuid(segment->uuid, track, clip);
        if (!info || !info->producer || !info->cut || info->cut->is_blank())
            continue;
        // A copy of the source, never the producer the preview renders.
        Mlt::Producer parent(info->cut->parent());
        ShotClip entry;
        entry.uuid = segment->uuid;
        entry.sourceXml = model->XML(&parent, false, false);
        entry.in = info->frame_in;
        entry.out = info->frame_out;
        if (!entry.sourceXml.isEmpty())
            clips->push_back(std::move(entry));
    }
    if (clips->empty())
        return;
    // Taken after the last early return for lack of work, since from here on endJob() must follow;
    // the finished handler calls it.
    if (!task->tryBeginJob()) {
        showMessage(this, busyText);
        return;
    }

    const JobDialog job = openJobDialog(QStringLiteral("正在智能镜头分割... 请等待"), QStringLiteral("取消分割"),
                                        QApplication::activeWindow() ? QApplication::activeWindow() : this);
    QProgressDialog* dialog = job.dialog;
    const std::shared_ptr<std::atomic<bool>> cancel = job.cancel;

    // The analysis profile: the task's frame rate at 48 x 27.
    const int fpsNum = task->profile.frame_rate_num();
    const int fpsDen = task->profile.frame_rate_den();
    auto detector = std::make_shared<Analyse_Mlt_TransNetV2>();
    detector->setStopCallback([cancel] { return cancel->load(); });
    QPointer<QProgressDialog> progressTarget(dialog);
    // The dialog belongs to the GUI thread, so the value is posted to it as a queued call, 0.5
    // arriving as 50. The end value is left to the finished handler.
    detector->setProgressCallback([cancel, progressTarget](float p) {
        if (p >= 1.0f || cancel->load() || !progressTarget)
            return;
        QMetaObject::invokeMethod(progressTarget, "setValue", Qt::QueuedConnection, Q_ARG(int, int(p * 100)));
    });

    jobRunning = true;
    auto* watcher = new QFutureWatcher<void>(this);
    // Connected before setFuture(), so that even a worker that ends at once is noticed.
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, dialog, clips, detector] {
        dialog->setValue(100);
        MultitrackModel* m = task->model.get();
        bool changed = false;
        beginEdit();
        // A saved task past what a project opens would not open again: the
        // shots past the room left join the last one kept. Each piece past
        // the first is an entry of the clip's track with copies of the
        // clip's filters.
        TaskCounts used = task->counts();
        size_t joined = 0;
        // Positions are looked up anew by uuid for each clip, as an earlier split moves the later
        // ones: cutting clip 0 into three makes the old clip 1 clip 3.
        for (ShotClip& entry : *clips) {
            int track = -1;
            int clip = -1;
            std::unique_ptr<Mlt::ClipInfo> info = m->findClipByUuid(entry.uuid, track, clip);
            if (!info || !info->cut)
                continue;
            const int filters = info->cut->filter_count();
            TaskCounts piece;
            piece.entries = 1;
            piece.playlistEntries = 1;
            piece.services = filters;
            // `room` counts further pieces, and the first shot reuses the clip's own entry, hence
            // room + 1. With room for 4 more and 8 shots found, 5 are kept and `joined` grows by
            // 3; with no room, one shot is left and the clip stays whole.
            const int room = taskRoom(used, piece);
            const size_t found = entry.shots.size();
            entry.shots = shotsWithin(entry.shots, size_t(std::max(1, room + 1)));
            joined += found - entry.shots.size();
            // Also the way out for a clip whose `shots` stayed empty, because its source did not
            // load or a cancel came before its turn. Clips analysed before the cancel are still
            // split.
            if (entry.shots.size() < 2)
                continue;
            // Charged to `used` at once, so that the next clip is measured against what remains: 3
            // further pieces of a clip with 2 filters add 3 entries and 6 services.
            const int pieces = int(entry.shots.size()) - 1;
            used.entries += pieces;
            used.playlistEntries += pieces;
            used.services += pieces * filters;
            // Read before the lift, which takes the clip that `info` describes off the track.
            const int start = info->start;
            const int in = info->frame_in;
            // Handles that outlive the lift: the cut keeps its filters on it.
            Mlt::Producer original(*info->cut);
            Mlt::Producer parent(info->cut->parent());
            m->liftClip(track, clip);
            for (size_t k = 0; k < entry.shots.size(); ++k) {
                const auto [a, b] = entry.shots[k];
                std::unique_ptr<Mlt::Producer> cut(parent.cut(in + a, in + b));
                if (!cut || m->overwriteClip(track, *cut, start + a, true) < 0)
                    continue;
                // The uuid and the filters must go on the cut that now stands on the track, so it
                // is fetched by its frame instead of using the local `cut`.
                std::unique_ptr<Mlt::ClipInfo> placed = m->getClipInfo(track, m->clipIndex(track, start + a));
                if (!placed || !placed->cut)
                    continue;
                // The first piece is the clip, with its uuid and its own filters;
                // the others carry copies of them under new uuids.
                if (k == 0) {
                    // Keeping the uuid lets whatever refers to the clip by it still find the first
                    // piece.
                    m->setUuid(*placed->cut, entry.uuid);
                    for (int f = 0; f < original.filter_count(); ++f) {
                        std::unique_ptr<Mlt::Filter> filter(original.filter(f));
                        if (filter && filter->is_valid())
                            placed->cut->attach(*filter);
                    }
                } else {
                    m->setUuid(*placed->cut, QUuid::createUuid());
                    cloneFilters(*m, task->profile, original, *placed->cut);
                }
            }
            changed = true;
        }
        // The edit and the job are closed before the refresh, the message and the signal, so code
        // run by those finds the preview hold released and the task free for a new job.
        endEdit();
        task->endJob();
        jobRunning = false;
        closeJobDialog(dialog);
        watcher->deleteLater();
        if (changed)
            ui->toolButton_Refresh_timelin->click();
        if (joined > 0)
            showMessage(this, QStringLiteral("任务已到工程能打开的上限：%1 个镜头并入了前一个镜头").arg(joined));
        emit shotSplitFinished();
    });
    // The worker captures neither the panel nor the task: it works on the XML copies and two plain
    // numbers for the frame rate, and shares just `clips`, the detector and the flag.
    watcher->setFuture(QtConcurrent::run([clips, detector, cancel, fpsNum, fpsDen] {
        for (ShotClip& entry : *clips) {
            if (cancel->load())
                break;
            Mlt::Profile profile;
            // The same rate as the task's, so that `in`, `out` and the shots found count the same
            // frames as the timeline.
            profile.set_frame_rate(fpsNum, fpsDen);
            profile.set_width(48);
            profile.set_height(27);
            profile.set_sample_aspect(1, 1);
            profile.set_display_aspect(48, 27);
            profile.set_progressive(1);
            // Marks the profile as chosen, so that loading the source does not replace it with the
            // source's own.
            profile.set_explicit(1);
            // Declared after the profile and before the cut, so they are released in the reverse
            // order: cut, source, profile.
            const std::unique_ptr<Mlt::Producer> source = ownXmlProducer(profile, entry.sourceXml);
            if (!source->is_valid())
                continue;
            std::unique_ptr<Mlt::Producer> cut(source->cut(entry.in, entry.out));
            if (!cut || !cut->is_valid())
                continue;
            entry.shots = detector->processVideo(profile, *cut, 0.5f);
        }
    }));
}

// ---------------------------------------------------------------------------
// Export

void VideoTimeVC::exportVideo()
{
    // Checks and questions come first, while the task is not yet held, so each of the returns up
    // to tryBeginJob() has nothing to undo. After it, the cleanup is in the finished handler.
    if (!task || !task->model || jobRunning)
        return;
    // The batch run shares the task's stop flag: never both at once.
    if (task->isBusy()) {
        showMessage(this, QStringLiteral("任务正在处理中，请稍后再导出"));
        return;
    }
    if (task->previewConsumer && !task->previewConsumer->is_stopped())
        task->pause();
    // A name with a suffix of its own keeps it: the suffix picks the format.
    const QString path = OutputFile::savePath(askExportPath(this), QStringLiteral(".mp4"), true);
    // No path means no export was chosen, so this ends without a message.
    if (path.isEmpty())
        return;
    // The export would take the place of a file that this task, or another
    // of the batch, reads.
    if (const std::optional<SourceFiles::Source> source = SourceFiles::at(path, SourceFiles::ofTask(*task))) {
        showMessage(this, QStringLiteral("导出失败：") + SourceFiles::refusal(path, *source));
        return;
    }
    // Zero means go on. ECANCELED is the user's own refusal to replace the file and needs no
    // message; another error is reported with its text.
    if (const int error = OutputFile::confirmReplace(path, [this](const QString& replaced) {
            return askReplace(this, replaced);
        })) {
        if (error != ECANCELED)
            showMessage(this, QStringLiteral("导出失败：%1\n%2").arg(path, writeErrorText(error)));
        return;
    }
    // The batch may have taken the task while the file dialog was open.
    if (!task->tryBeginJob()) {
        showMessage(this, QStringLiteral("任务正在处理中，请稍后再导出"));
        return;
    }

    const JobDialog job = openJobDialog(QStringLiteral("导出中... 请等待"), QStringLiteral("取消导出"), this);
    QProgressDialog* dialog = job.dialog;
    const std::shared_ptr<std::atomic<bool>> cancel = job.cancel;

    jobRunning = true;
    // A plain pointer into the shared flag. The finished handler captures `cancel` to keep the
    // flag alive until it has set stopFlag back to null.
    task->stopFlag = cancel.get();
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, dialog] { dialog->setValue(int(task->getProgress() * 100)); });
    // Starts as a failure, so a worker that never gets to store its result is not taken for a
    // success. The worker writes it and the GUI thread reads it after the finish.
    auto outcome = std::make_shared<std::pair<int, QString>>(DraftContentObj::ExportFailed, QString());
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, dialog, poll, cancel, outcome, path] {
        dialog->setValue(100);
        // The timer's handler holds a bare pointer to the dialog, so the timer stops before the
        // dialog is closed and deleted.
        poll->stop();
        poll->deleteLater();
        // Cleared while the task is still held: after endJob() a batch run may take the task and
        // set a flag of its own.
        task->stopFlag = nullptr;
        task->endJob();
        jobRunning = false;
        closeJobDialog(dialog);
        watcher->deleteLater();
        if (outcome->first == DraftContentObj::ExportFailed)
            showMessage(this, QStringLiteral("导出失败：%1").arg(outcome->second));
        // Sent for every outcome, and after the failure message; results other than ExportFailed
        // are announced by this signal alone.
        emit exportFinished(outcome->first, path, outcome->second);
    });
    DraftContentObj* t = task;
    watcher->setFuture(QtConcurrent::run([t, path, outcome] {
        QString error;
        // Blocks this worker thread until the export ends. Cancelling reaches it through the
        // task's stopFlag, and progress is read from the task by the timer, once a second.
        const int result = t->ExportVideo(path, nullptr, &error);
        qDebug() << "导出结果" << result << error;
        *outcome = {result, error};
    }));
    poll->start(1000);
}
