// The output folder and the project files of the batch page.

#include "workspace/SR_TaskListUI_main.h"

#include "document/DraftContentObj.h"
#include "document/ProjectFile.h"
#include "document/OutputFile.h"
#include "document/SourceFiles.h"
#include "engines/StorableText.h"
#include "settings/Descriptor.h"
#include "settings/RegularFile.h"
#include "ui_SR_TaskListUI_main.h"
#include "workspace/ProjectOpenJob.h"
#include "workspace/SR_TaskCustomItem.h"
#include "workspace/SR_TaskQListWidget.h"
#include "workspace/WorkspaceDesktop.h"

#include <QDir>
#include <QEventLoop>
#include <QProgressDialog>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// Why the batch cannot write its videos into `folder`, in the user's words;
// empty when it can. The system answers, for the folder it opens.
QString outputFolderProblem(const QString& folder)
{
    if (folder.isEmpty())
        return QObject::tr("没有目录");
    // The AI patches of the tasks lie below it, and the tasks keep their paths.
    if (const QString problem = unstorablePathProblem(folder); !problem.isEmpty())
        return problem;
    const Descriptor opened(::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (opened.get() < 0)
        return writeErrorText(errno);
    if (::faccessat(opened.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        return errno == EACCES || errno == EPERM ? QObject::tr("目录为只读") : writeErrorText(errno);
    return QString();
}

} // namespace

bool SR_TaskListUI_main::isUsableOutputFolder(const QString& folder)
{
    return outputFolderProblem(folder).isEmpty();
}

QString SR_TaskListUI_main::defaultOutPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + QStringLiteral("/Fenra/export");
}

QString SR_TaskListUI_main::dialogFolder()
{
    return OutputFile::dialogFolder(QStandardPaths::MoviesLocation);
}

void SR_TaskListUI_main::initOutPath()
{
    const QString stored = m_settings.value(m_settingsKey).toString();
    const QString problem = stored.isEmpty() ? QString() : outputFolderProblem(stored);
    if (!stored.isEmpty() && problem.isEmpty()) {
        m_outPath = stored;
    } else {
        m_outPath = defaultOutPath();
        QDir().mkpath(m_outPath);
    }
    // The choice stays stored (the folder may come back), but the user
    // hears where the videos go instead: once the page is up, not while
    // it is being built.
    if (!problem.isEmpty())
        QMetaObject::invokeMethod(
            this,
            [this, stored, problem, used = m_outPath] {
                WorkspaceDesktop::instance().warn(
                    this, tr("警告"),
                    tr("保存的输出目录无法使用：%1（%2）\n视频将输出到：%3\n请点“选择”另选输出目录。")
                        .arg(stored, problem, used));
            },
            Qt::QueuedConnection);
    const QFontMetrics metrics(ui->outpath_label_pushButton->font());
    ui->outpath_label_pushButton->setText(metrics.elidedText(m_outPath, Qt::ElideMiddle, int(width() * 0.4)));
    ui->outpath_label_pushButton->setToolTip(m_outPath);
}

void SR_TaskListUI_main::setOutPath()
{
    const QString folder = WorkspaceDesktop::instance().chooseFolder(this, tr("选择默认保存目录"), dialogFolder());
    if (folder.isEmpty())
        return;
    if (const QString problem = outputFolderProblem(folder); !problem.isEmpty()) {
        WorkspaceDesktop::instance().warn(this, tr("警告"), tr("无法使用这个输出目录：") + problem);
        return;
    }
    m_settings.setValue(m_settingsKey, folder);
    initOutPath();
}

void SR_TaskListUI_main::openOutPath()
{
    WorkspaceDesktop::instance().openFolder(QUrl::fromLocalFile(m_outPath));
}

bool SR_TaskListUI_main::saveProject()
{
    WorkspaceDesktop& desktop = WorkspaceDesktop::instance();
    if (m_tasks.isEmpty() && !desktop.askYesNo(this, tr("警告"), tr("列表为空,是否继续保存")))
        return false;
    QString proposal;
    if (!m_projectPath.isEmpty()) {
        QString refusal;
        const SaveOutcome outcome = saveProjectAs(m_projectPath, false, &refusal);
        if (outcome != SaveOutcome::PlaceRefused) {
            if (!refusal.isEmpty())
                desktop.warn(this, tr("警告"), refusal);
            return outcome == SaveOutcome::Saved;
        }
        // The file it was saved to no longer takes it (made read-only, its
        // folder gone...): another file is offered before anything is lost.
        desktop.warn(this, tr("警告"), refusal + QLatin1Char('\n') + tr("请另选文件保存工程。"));
        const QFileInfo known(m_projectPath);
        if (QFileInfo(known.absolutePath()).isWritable())
            proposal = ProjectFile::freeProjectFile(known.absolutePath(), known.completeBaseName());
    }
    if (proposal.isEmpty())
        proposal = ProjectFile::freeProjectFile(
            dialogFolder(), m_tasks.isEmpty() ? tr("工程") : OutputFile::baseName(m_tasks.constFirst()->getName()));
    // A name typed with another suffix or none gets the project's: the open
    // dialog lists only project files, and the project folder takes the
    // bare name.
    const QString file = OutputFile::savePath(
        desktop.saveFileName(this, tr("保存工程"), proposal, tr("工程文件 (*.fenrapro)")), QStringLiteral(".fenrapro"));
    if (file.isEmpty())
        return false;
    QString refusal;
    const SaveOutcome outcome = saveProjectAs(file, true, &refusal);
    if (!refusal.isEmpty())
        desktop.warn(this, tr("警告"), refusal);
    return outcome == SaveOutcome::Saved;
}

SR_TaskListUI_main::SaveOutcome SR_TaskListUI_main::saveProjectAs(const QString& file, bool chosen, QString* refusal)
{
    WorkspaceDesktop& desktop = WorkspaceDesktop::instance();
    const auto refused = [&](const QString& text, SaveOutcome outcome) {
        *refusal = text;
        return outcome;
    };
    const auto failed = [&](const QString& reason) {
        return refused(tr("保存失败") + QLatin1Char('\n') + file + QLatin1Char('\n') + reason,
                       SaveOutcome::PlaceRefused);
    };
    // The AI patches of its tasks lie in the project's folder, by path.
    if (const QString problem = unstorablePathProblem(file); !problem.isEmpty())
        return refused(tr("工程未保存：") + problem, SaveOutcome::PlaceRefused);
    // Never in place of a file that a task reads, nor beside a file that
    // holds the project folder's name.
    if (const std::optional<SourceFiles::Source> source = SourceFiles::at(file))
        return refused(tr("保存失败") + QLatin1Char('\n') + SourceFiles::refusal(file, *source),
                       SaveOutcome::PlaceRefused);
    const std::vector<TaskBasis*> records(m_tasks.cbegin(), m_tasks.cend());
    if (const QString place = ProjectFile::projectPlaceRefusal(records, file); !place.isEmpty())
        return refused(tr("保存失败") + QLatin1Char('\n') + place, SaveOutcome::PlaceRefused);
    // Asked about the name written, which the dialog did not ask about.
    const auto askReplace = [&](const QString& path) {
        return desktop.askYesNo(this, tr("保存工程"), OutputFile::replaceQuestion(path));
    };
    if (const int code = chosen ? OutputFile::confirmReplace(file, askReplace) : 0)
        return code == ECANCELED ? SaveOutcome::Cancelled : failed(writeErrorText(code));

    QString reason;
    const std::string target = file.toUtf8().toStdString();
    const int saved = ProjectFile::saveProject(records, target, &reason);
    // A project that would not open again is not written: the page says why,
    // and no other file would take it either.
    if (saved == ProjectFile::kSaveRefused)
        return refused(tr("工程未保存：") + reason, SaveOutcome::Refused);
    if (saved != 0)
        return failed(reason);
    m_projectPath = file;
    // AI patches made before the project had a file lie beside the output;
    // they move into the project's folder, and the file says so, so that the
    // project finds them when it is opened again. A task at work keeps its
    // folders until the next save.
    int moved = 0;
    for (DraftContentObj* task : std::as_const(m_tasks)) {
        if (task->isBusy())
            task->Project_setProject_out_filePATH(m_projectPath);
        else
            moved += task->Project_adoptPatchFolders(m_projectPath);
    }
    if (moved > 0 && ProjectFile::saveProject(records, target, &reason) != 0)
        return refused(tr("保存失败") + QLatin1Char('\n') + file + QLatin1Char('\n') + reason, SaveOutcome::Refused);
    m_changes.markClean(m_tasks);
    desktop.note(tr("保存成功") + QLatin1Char('\n') + file);
    return SaveOutcome::Saved;
}

void SR_TaskListUI_main::readProject()
{
    WorkspaceDesktop& desktop = WorkspaceDesktop::instance();
    // Opening replaces every task: never under a batch or an editor job.
    QString busy;
    if (m_running) {
        desktop.warn(this, tr("警告"), tr("批量处理正在运行，不能打开工程。请先停止处理。"));
        return;
    }
    if (anyTaskBusy(&busy)) {
        desktop.warn(this, tr("警告"), tr("任务“%1”正在处理中，不能打开工程。").arg(busy));
        return;
    }
    // An import's probes would share the opening's processor and its tasks
    // would join the list being replaced.
    if (m_importing) {
        desktop.warn(this, tr("警告"), tr("正在导入视频，不能打开工程。请等导入结束。"));
        return;
    }
    if (!m_tasks.isEmpty()
        && !desktop.askYesNo(this, tr("警告"), tr("打开新项目，会覆盖当前项目。是否打开")))
        return;
    const QString file = desktop.openFileName(this, tr("打开工程"), dialogFolder(), tr("工程文件 (*.fenrapro)"));
    if (file.isEmpty())
        return;
    // The dialogs ran an event loop: a batch, a job or an import may have started meanwhile.
    if (m_running || m_importing || anyTaskBusy(&busy)) {
        desktop.warn(this, tr("警告"), tr("有任务正在处理中，不能打开工程。"));
        return;
    }

    QList<DraftContentObj*> opened;
    // Read on the job's thread; this loop keeps the window painting and the
    // progress dialog's cancel button working meanwhile.
    QString errorText;
    bool cancelled = false;
    bool ended = false;
    auto progress = std::make_unique<QProgressDialog>(tr("正在打开工程…"), tr("取消"), 0, 0, this);
    QProgressDialog* const shown = progress.get();
    shown->setWindowTitle(tr("打开工程"));
    shown->setWindowModality(Qt::WindowModal);
    shown->setMinimumDuration(300);
    shown->setAutoClose(false);
    shown->setAutoReset(false);
    QEventLoop loop;
    const QMetaObject::Connection counted =
        connect(m_projectJob, &ProjectOpenJob::counted, shown, [shown](int total) { shown->setMaximum(total); });
    const QMetaObject::Connection read =
        connect(m_projectJob, &ProjectOpenJob::read, this, [&, shown](DraftContentObj* task, int done, int total) {
            if (task) {
                m_projectJob->delivered(task);
                task->setParent(this);
                opened << task;
            }
            shown->setValue(done);
            shown->setLabelText(tr("正在打开工程… %1/%2").arg(done).arg(total));
        });
    const QMetaObject::Connection finished =
        connect(m_projectJob, &ProjectOpenJob::finished, this, [&](bool wasCancelled, const QString& text) {
            cancelled = wasCancelled;
            errorText = text;
            ended = true;
            loop.quit();
        });
    connect(shown, &QProgressDialog::canceled, m_projectJob, &ProjectOpenJob::cancel);
    m_projectJob->start(file);
    if (!ended)
        loop.exec();
    disconnect(counted);
    disconnect(read);
    disconnect(finished);
    // A cancel pressed while the last tasks came in counts too.
    cancelled = cancelled || progress->wasCanceled();
    // Gone before any message about the opening: hidden only, a quick
    // opening's pending show would bring it back over the message.
    progress.reset();

    const auto discard = [this, &opened] {
        disposeLater(opened);
        opened.clear();
    };
    if (cancelled || m_shutDown) {
        discard();
        return;
    }
    const std::string error = errorText.toStdString();
    // No task and no complaint: a project saved from an empty list.
    if (opened.isEmpty() && !error.empty()) {
        desktop.warn(this, tr("警告"), tr("打开工程失败") + QLatin1Char('\n') + errorText);
        return;
    }
    // Windows other than this one stayed usable while the file was read.
    if (m_running || m_importing || anyTaskBusy(&busy)) {
        discard();
        desktop.warn(this, tr("警告"), tr("有任务正在处理中，不能打开工程。"));
        return;
    }

    const QList<DraftContentObj*> old = m_tasks;
    {
        QMutexLocker locker(&m_tasksLock);
        m_tasks = opened;
    }
    ui->listWidget->setSelect_row(-1);
    ui->listWidget->reloadData();
    for (DraftContentObj* task : old)
        ui->listWidget->editors().release(task);
    disposeLater(old);
    update_Drag_ui();
    QTimer::singleShot(2000, ui->listWidget, &SR_TaskQListWidget::updataUI);

    // Entries that are no task at all cannot be kept: saving over the file
    // would lose them, so the next save asks for a file of its own.
    m_projectPath = error.empty() ? file : QString();
    QStringList waiting;
    QStringList unreadable;
    for (DraftContentObj* task : std::as_const(m_tasks)) {
        task->Project_setProject_out_filePATH(file);
        if (task->waitsForMedia())
            waiting << QString::fromStdString(task->getName()) + QStringLiteral("：") + task->missingMedium();
        else if (task->isUnopened())
            unreadable << QString::fromStdString(task->getName()) + QStringLiteral("：") + task->unreadReason();
    }
    // What the file holds is the list now, less the entries it could not
    // give: the file keeps those.
    m_changes.markClean(m_tasks);
    // Kept tasks and skipped entries are said at once, not found out later.
    // A box of hundreds of lines would not fit the screen.
    constexpr int kShown = 20;
    const auto shortened = [this](QStringList lines) {
        if (lines.size() > kShown) {
            const int total = int(lines.size());
            lines = lines.mid(0, kShown);
            lines << tr("……共 %1 个任务").arg(total);
        }
        return lines.join(QLatin1Char('\n'));
    };
    QStringList parts;
    if (!waiting.isEmpty())
        parts << tr("以下任务找不到视频文件，可在任务行点“重新链接”指定新位置：") + QLatin1Char('\n') + shortened(waiting);
    if (!unreadable.isEmpty())
        parts << tr("以下任务无法读取，已按原样保留，保存工程时照原样写回：") + QLatin1Char('\n') + shortened(unreadable);
    if (!error.empty())
        parts << tr("以下内容无法读取，已跳过：") + QLatin1Char('\n')
                + QString::fromStdString(error).split(QLatin1Char('\n')).mid(0, kShown).join(QLatin1Char('\n'))
                + QLatin1Char('\n') + tr("保存时将另选文件，不会覆盖原工程文件。");
    if (!parts.isEmpty())
        desktop.warn(this, tr("打开工程"), parts.join(QStringLiteral("\n\n")));
}
