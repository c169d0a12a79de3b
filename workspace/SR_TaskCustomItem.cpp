/*
 * Keeps one row of the batch list in step with its task. reloadData() refreshes texts and picture
 * and then calls reloadState(), which can also run alone for the state, progress and error
 * tooltip. Both compare the task with the m_shown values and touch a widget only on a difference,
 * so a forced refresh has to reset those values first.
 */
#include "workspace/SR_TaskCustomItem.h"

#include "document/DraftContentObj.h"
#include "ui_TaskCustomItem.h"
#include "workspace/MyImage.h"
#include "workspace/SR_TaskListUI_main.h"
#include "workspace/TaskEditorWindows.h"
#include "workspace/WorkspaceDesktop.h"

#include <QDebug>

SR_TaskCustomItem::SR_TaskCustomItem(TaskBasis* task, int index, QWidget*, TaskEditorWindows* editors)
    : TaskCustomItem(task, index)
    , m_editors(editors)
{
    ui->Relink_pushButton->hide();
    ui->Relink_pushButton->setToolTip(tr("指定任务视频文件的新位置"));
    ui->progressBar->hide();
    // An analysis in the editor changes the line while no batch polls the rows.
    if (auto* document = dynamic_cast<DraftContentObj*>(task))
        connect(document, &DraftContentObj::showInfoChanged, this, &SR_TaskCustomItem::reloadData);
    reloadData();
}

void SR_TaskCustomItem::reloadData()
{
    // The icon set is shared through this pointer and made by whichever refresh first finds it
    // null. reloadState() tests it too, because it can be called on its own.
    if (!MYIMAGE_ICON)
        MYIMAGE_ICON = new MyImage;
    if (!task)
        return;

    if (task->name != m_shownName) {
        m_shownName = task->name;
        const QString name = QString::fromStdString(m_shownName);
        // The label is 100 pixels wide; the whole name is in the tooltip.
        ui->name_label->setText(ui->name_label->fontMetrics().elidedText(name, Qt::ElideRight, 100));
        ui->name_label->setToolTip(QString::fromStdString(m_shownName));
    }
    auto* document = dynamic_cast<DraftContentObj*>(task);
    const std::string duration = document ? document->getDurationInfo() : task->getDurationInfo();
    if (duration != m_shownDuration) {
        m_shownDuration = duration;
        ui->durationlabel->setText(QString::fromStdString(duration));
    }
    const std::string info = task->getShowInfo();
    if (info != m_shownInfo) {
        m_shownInfo = info;
        ui->info_label->setText(QString::fromStdString(info).trimmed());
    }

    // Scaled only when the picture changed: the refresh runs every 500 ms on every row.
    const QImage* thumbnail = task->getThumbnail();
    // The cache key changes when the image is altered or replaced. A missing or null thumbnail
    // leaves the last picture in place.
    if (thumbnail && !thumbnail->isNull() && thumbnail->cacheKey() != m_thumbnailKey) {
        m_thumbnailKey = thumbnail->cacheKey();
        ui->thumbnaillabel->setPixmap(QPixmap::fromImage(
            thumbnail->scaled(112, 63, Qt::KeepAspectRatio, Qt::FastTransformation)));
    }

    ui->Relink_pushButton->setVisible(document && document->waitsForMedia());

    // All texts are now current, so the row no longer owes a refresh when it comes into view.
    detailsStale = false;
    reloadState();
}

void SR_TaskCustomItem::relink_file()
{
    // Only a document that waits for its media and is not busy can be relinked; otherwise the
    // click does nothing.
    auto* document = dynamic_cast<DraftContentObj*>(task);
    if (!document || !document->waitsForMedia() || document->isBusy())
        return;
    WorkspaceDesktop& desktop = WorkspaceDesktop::instance();
    const QString file = desktop.openFileName(this, tr("链接文件"), SR_TaskListUI_main::dialogFolder(), tr("Files (*)"));
    if (file.isEmpty())
        return;
    // The editor of the empty task goes; the next one shows the opened timeline.
    if (m_editors)
        m_editors->release(task);
    QString reason;
    if (document->relinkMedia(file, &reason) != 0)
        desktop.warn(this, tr("重新链接"), tr("不能使用这个文件：") + QLatin1Char('\n') + file + QLatin1Char('\n') + reason);
    // Forget what is shown, whether or not the relink succeeded, so that reloadData() compares
    // against blanks and writes the row afresh. -1 marks the state as not yet shown.
    m_shownInfo.clear();
    m_shownDuration.clear();
    m_shownName.clear();
    m_thumbnailKey = 0;
    m_shownState = -1;
    reloadData();
}

void SR_TaskCustomItem::reloadState()
{
    if (!MYIMAGE_ICON)
        MYIMAGE_ICON = new MyImage;
    if (!task)
        return;
    TaskRowLook look;
    const int state = task->getState();
    // A state without a look leaves the row as it was.
    if (!taskRowLook(state, task->getProgress(), &look))
        return;
    if (state != m_shownState) {
        m_shownState = state;
        ui->state_label->setText(look.stateText);
        ui->state_image_label->setPixmap(MYIMAGE_ICON->pixmaps.at(look.dot));
        ui->progressBar->setVisible(look.showProgress);
        // Forces the bar to be set again in the new state: if progress was 40 before and is 40
        // now, the comparison below would otherwise skip it.
        m_shownProgress = -1;
    }
    if (look.showProgress && look.progress != m_shownProgress) {
        m_shownProgress = look.progress;
        ui->progressBar->setValue(look.progress);
    }
    // A state without an error tooltip compares as empty text, which removes the tooltip of an
    // earlier error.
    const std::string outInfo = look.errorTooltip ? task->getOutInfo() : std::string();
    if (outInfo != m_shownOutInfo) {
        m_shownOutInfo = outInfo;
        ui->state_label->setToolTip(QString::fromStdString(outInfo));
    }
}

void SR_TaskCustomItem::openEditWin()
{
    // The signal goes out even when there is no editor store and no window opens.
    emit editpushButt(index);
    qDebug() << "编辑任务" << static_cast<void*>(task);
    if (!m_editors)
        return;
    QWidget* window = m_editors->editorFor(task);
    if (!window)
        return;
    // A window already open behind others has to be raised and activated as well as shown.
    window->show();
    window->raise();
    window->activateWindow();
}
