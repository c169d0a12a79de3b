// The region jobs of the attribute panel: motion tracking and AI inpainting
// on the global thread pool behind a progress dialog that can cancel them,
// the store of tracking runs, and the dialog that applies a stored run.

#include "document/DraftContentObj.h"
#include "engines/STTN_onnx_strategy.h"
#include "filters/MotionTrackerDialog.h"
#include "filters/catalogue/FilterConfig.h"
#include "filters/QmlFilter.h"
#include "workspace/TrackingRuns.h"
#include "workspace/VideoAttributeVC.h"

#include <QDateTime>
#include <QDir>
#include <QSet>
#include <QDebug>
#include <QFutureWatcher>
#include <QProgressDialog>
#include <QThreadPool>
#include <QtConcurrent>
#include <atomic>
#include <mlt++/Mlt.h>

struct VideoAttributeVC::Job
{
    JobKind kind = JobKind::Tracking;
    std::atomic<bool> stop{false};
    DraftContentObj* task = nullptr;          // busy while the job runs: never deleted under it
    std::shared_ptr<Mlt::Filter> filter;      // the job's own handle
    QPointer<QProgressDialog> dialog;
    QFutureWatcher<void>* watcher = nullptr;  // a child of the panel
    // AI jobs: the driver, held for the whole run, and why regions of the
    // run got no patches (read on the pool thread before the hold ends).
    std::unique_ptr<STTN_onnx_strategy::RunHold> hold;
    QStringList reasons;
    bool ended = false;
    // The region's form went (the region with it): what the job wrote goes too.
    bool dropped = false;
    // AI jobs: the region's patch folder and the files it held before.
    QString patchFolder;
    QSet<QString> patchesBefore;
};

namespace {

// Removes what the job wrote into its region's folder: the files that were
// not there before it ran, and the folder when it leaves it empty.
void removeWritten(const QString& folder, const QSet<QString>& before)
{
    if (folder.isEmpty())
        return;
    QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (!before.contains(name))
            dir.remove(name);
    if (before.isEmpty())
        QDir().rmdir(folder);
}

} // namespace

void VideoAttributeVC::runAnalyze_v2(Mlt::Filter* filter, Property_QT_UI::RunAnalyzeV2TYPE type)
{
    if (!draft) {
        qDebug() << "错误！runAnalyze_v2：draft_obj为空";
        return;
    }
    switch (type) {
    case Property_QT_UI::MotionTracking:
        runMotionTrackersUI(filter);
        break;
    case Property_QT_UI::AIInpaintThis:
        runAISTTN_Local(filter);
        break;
    case Property_QT_UI::AIInpaintAll:
        runAISTTN_AllLocal(filter);
        break;
    }
}

void VideoAttributeVC::runMotionTrackersUI(Mlt::Filter* filter)
{
    if (!draft)
        return;
    startJob(JobKind::Tracking, filter);
}

void VideoAttributeVC::runAISTTN_Local(Mlt::Filter* filter)
{
    qDebug() << "开始运行AI STTN。。。";
    startJob(JobKind::AIThis, filter);
}

void VideoAttributeVC::runAISTTN_AllLocal(Mlt::Filter* filter)
{
    qDebug() << "开始运行AI STTN。。。";
    startJob(JobKind::AIAll, filter);
}

void VideoAttributeVC::startJob(JobKind kind, Mlt::Filter* filter)
{
    DraftContentObj* task = draft;
    if (!task || !filter || !filter->is_valid())
        return;
    const bool ai = kind != JobKind::Tracking;
    std::unique_ptr<STTN_onnx_strategy::RunHold> hold;
    if (ai) {
        // Another run (the batch, another editor) would interleave its
        // regions with ours or swap the text detector under them.
        hold = STTN_onnx_strategy::instance()->tryReserveRun();
        if (!hold) {
            tell(this, QStringLiteral("提示"), QStringLiteral("AI消除正在被其他任务使用，请稍后再试。"));
            return;
        }
    }
    if (!task->tryBeginJob()) {
        tell(this, QStringLiteral("提示"), QStringLiteral("批量处理正在运行此任务，请稍后再试。"));
        return;
    }

    auto job = std::make_shared<Job>();
    job->kind = kind;
    job->task = task;
    job->filter = std::make_shared<Mlt::Filter>(*filter);
    job->hold = std::move(hold);
    if (ai) {
        job->patchFolder = task->Project_getAIpatching_PATH(job->filter.get());
        if (!job->patchFolder.isEmpty()) {
            const QStringList names = QDir(job->patchFolder).entryList(QDir::Files | QDir::Hidden | QDir::System);
            job->patchesBefore = QSet<QString>(names.cbegin(), names.cend());
        }
    }
    jobs.append(job);

    const QString label = ai ? QStringLiteral("正在AI消除... 请等待") : QStringLiteral("正在跟踪目标... 请等待");
    auto* dialog = new QProgressDialog(label, ai ? QStringLiteral("取消") : QStringLiteral("取消跟踪"), 0, 100,
                                       parentWidget());
    job->dialog = dialog;
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setValue(5);
    dialog->show();
    connect(dialog, &QProgressDialog::canceled, this, [job] {
        job->stop = true;
        qDebug() << "取消" << job->stop.load();
    });

    // The callbacks run on the job's threads; the dialog lives until the
    // work has returned, and queued calls die with it.
    const std::function<bool()> stop = [job] { return job->stop.load(); };
    const auto setValue = [dialog](int value) {
        QMetaObject::invokeMethod(dialog, [dialog, value] { dialog->setValue(value); }, Qt::QueuedConnection);
    };
    std::function<void()> work;
    switch (kind) {
    case JobKind::Tracking:
        work = [job, stop, setValue] {
            job->task->runMotionTrackers(job->filter.get(), stop, [job, setValue](int done, int total) {
                const int value = trackingPercent(done, total);
                if (value >= 0 && !job->stop)
                    setValue(value);
            });
        };
        break;
    case JobKind::AIThis:
        work = [job, stop, setValue] {
            job->task->runAISTTN_Local(job->filter.get(), stop, [job, setValue](int percent, int) {
                if (percent >= 0 && percent <= 99 && !job->stop)
                    setValue(percent);
            });
        };
        break;
    case JobKind::AIAll:
        work = [job, stop, setValue, dialog] {
            job->task->runAISTTN_AllLocal(
                job->filter.get(), stop, [job, setValue, dialog](int percent, int, const QString& text) {
                    if (percent < 0 || percent > 99 || job->stop)
                        return;
                    const QString label = QStringLiteral("正在AI消除... 请等待") + text;
                    QMetaObject::invokeMethod(
                        dialog, [dialog, label] { dialog->setLabelText(label); }, Qt::QueuedConnection);
                    setValue(percent);
                });
        };
        break;
    }

    job->watcher = new QFutureWatcher<void>(this);
    connect(job->watcher, &QFutureWatcher<void>::finished, this, [this, job] { finishJob(job, false); });
    job->watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [job, work] {
        if (job->hold)
            job->hold->adopt();
        work();
        if (job->hold) {
            job->reasons = job->hold->reasons();
            job->hold.reset();
        }
    }));
}

void VideoAttributeVC::finishJob(const std::shared_ptr<Job>& job, bool closing)
{
    if (job->ended)
        return;
    job->ended = true;
    jobs.removeOne(job);
    disconnect(job->watcher, nullptr, this, nullptr);
    job->watcher->deleteLater();
    if (QProgressDialog* dialog = job->dialog) {
        dialog->setValue(100);
        dialog->hide();
        // Later: this may run inside the dialog's own setValue.
        dialog->deleteLater();
    }
    DraftContentObj* task = job->task;
    if (job->dropped) {
        // Nothing of a region that is gone stays behind: no run to load, no patches.
        if (job->kind != JobKind::Tracking)
            removeWritten(job->patchFolder, job->patchesBefore);
        task->endJob();
        if (!closing)
            task->showFrame();
        return;
    }
    if (job->kind == JobKind::Tracking) {
        const QString results = QString::fromUtf8(job->filter->get("results"));
        const QString name = storeTrackingRun(task->private_fenras_Properties, results, QDateTime::currentDateTime());
        if (!name.isEmpty())
            qDebug() << "跟踪结果" << name;
        task->endJob();
        return;
    }
    task->endJob();
    emit frameDisplayed(1);
    if (closing)
        return;
    // The preview shows the new patches.
    task->showFrame();
    if (job->stop)
        return;
    const bool complete = job->kind == JobKind::AIThis ? DraftContentObj::hasAllAIPatches(*job->filter, task->timelineLength())
                                                       : task->unfinishedAIRegionCount() == 0;
    if (!complete) {
        const QString reason = job->reasons.isEmpty()
            ? QStringLiteral("AI消除没有写完所有修补。")
            : job->reasons.join(QLatin1Char('\n'));
        tell(this, QStringLiteral("错误"), reason);
    }
}

void VideoAttributeVC::stopJobs()
{
    const QList<std::shared_ptr<Job>> running = jobs;
    for (const std::shared_ptr<Job>& job : running)
        job->stop = true;
    for (const std::shared_ptr<Job>& job : running) {
        job->watcher->waitForFinished();
        finishJob(job, true);
    }
}

void VideoAttributeVC::dropJobsOf(const QSet<QUuid>& filters)
{
    // They end on their own; finishJob then removes what they wrote.
    for (const std::shared_ptr<Job>& job : std::as_const(jobs)) {
        if (job->filter && filters.contains(FilterConfig::getFilterUuid(*job->filter))) {
            job->dropped = true;
            job->stop = true;
        }
    }
}

QProgressDialog* VideoAttributeVC::jobDialog() const
{
    return jobs.isEmpty() ? nullptr : jobs.last()->dialog.data();
}

void VideoAttributeVC::loadsKeyframesFromMotionTracking(Mlt::Filter* filter)
{
    if (!draft || !filter || !filter->is_valid())
        return;
    // A window of the editor that blocks the editor only (the main window's
    // close still reaches the program), and goes with the editor.
    auto* dialog = new MotionTrackerDialog(window());
    dialog->setWindowFlag(Qt::Dialog);
    dialog->setWindowTitle(QString());
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const int position = draft->gerPosition();
    // The dialog holds neither: both handles go with it.
    auto* handle = new Mlt::Filter(*filter);
    Mlt::Properties* store = trackingStore(draft->private_fenras_Properties).release();
    connect(dialog, &QObject::destroyed, [handle, store] {
        delete handle;
        delete store;
    });
    dialog->m_filter = handle;
    dialog->m_motionTrackers = store;
    dialog->loadProperties();
    dialog->m_position = position;
    dialog->m_qmlFilter = new QmlFilter(*handle, dialog);
    // Over the middle of its editor, as a QDialog places itself.
    dialog->adjustSize();
    dialog->move(window()->frameGeometry().center() - dialog->rect().center());
    dialog->show();
}
