// Copying analysis settings between the tasks of the batch list.

#include "document/DraftContentObj.h"
#include "workspace/AnalysisSettingsClip.h"
#include "workspace/SR_TaskCustomItem.h"
#include "workspace/SR_TaskQListWidget.h"
#include "workspace/WorkspaceDesktop.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QGridLayout>
#include <QPushButton>

namespace clip = AnalysisSettingsClip;

// Any kind other than 0 takes the paste path, which only checks here: the settings are written by
// applyClipboard once the dialog's button is clicked.
void SR_TaskQListWidget::copy_paste_property_f(int kind)
{
    if (!m_tasks)
        return;
    WorkspaceDesktop& desktop = WorkspaceDesktop::instance();
    if (kind == 0) {
        const QList<QListWidgetItem*> items = selectedItems();
        if (items.isEmpty())
            return;
        // row() gives -1 for an item the list doesn't hold, and the upper bound keeps at() inside
        // the task list.
        const int first = row(items.first());
        if (first < 0 || first >= m_tasks->size())
            return;
        QApplication::clipboard()->setText(clip::copyText(*m_tasks->at(first)), QClipboard::Clipboard);
        myQMessageBox(clip::copyNote(int(items.size())));
        clearSelection();
        return;
    }
    // Parsed only to refuse unusable text before the dialog opens; applyClipboard reads the
    // clipboard anew and uses its own copy.
    MyClipData data;
    const clip::Read read = clip::read(QApplication::clipboard()->text(QClipboard::Clipboard), data);
    if (read != clip::Read::Ok) {
        desktop.warn(this, QStringLiteral("错误"), clip::refusal(read));
        return;
    }
    // One busy task refuses the whole paste: with rows 0, 2 and 5 selected and 2 busy, the dialog
    // never opens and rows 0 and 5 stay unchanged too.
    for (int r : selectedRows()) {
        DraftContentObj* task = m_tasks->at(r);
        if (task->isBusy()) {
            desktop.warn(this, tr("警告"),
                         tr("任务“%1”正在处理中，不能粘贴属性。").arg(QString::fromStdString(task->getName())));
            return;
        }
    }
    copy_paste_QDialog();
}

// The dialog is built on first use and kept, so a box the user unticks is still unticked next
// time. exec() holds the caller in a nested event loop, and applyClipboard runs inside it.
void SR_TaskQListWidget::copy_paste_QDialog()
{
    if (!m_pasteDialog) {
        m_pasteDialog = new QDialog(this);
        m_pasteDialog->setWindowTitle(QStringLiteral("选择要粘贴设置属性"));
        m_pasteDialog->resize(300, 150);
        auto* grid = new QGridLayout(m_pasteDialog);
        auto* crop = new QCheckBox(QStringLiteral("识别框"), m_pasteDialog);
        // applyClipboard recognises an option by this id and skips ids other than 1, so a new
        // option needs its own branch there.
        crop->setProperty("optionId", 1);
        crop->setChecked(true);
        m_pasteOptions << crop;
        for (int i = 0; i < m_pasteOptions.size(); ++i)
            grid->addWidget(m_pasteOptions[i], i, 0);
        auto* ok = new QPushButton(QStringLiteral("确定"), m_pasteDialog);
        ok->setObjectName(QStringLiteral("pasteOk"));
        grid->addWidget(ok, int(m_pasteOptions.size()), 2);
        connect(ok, &QPushButton::clicked, this, &SR_TaskQListWidget::applyClipboard, Qt::DirectConnection);
    }
    m_pasteDialog->exec();
}

// Unreadable clipboard text returns before close(), leaving the dialog open and the tasks
// untouched.
void SR_TaskQListWidget::applyClipboard()
{
    MyClipData data;
    // The clipboard may have changed while the dialog was open.
    if (clip::read(QApplication::clipboard()->text(QClipboard::Clipboard), data) != clip::Read::Ok)
        return;
    QString lines;
    QString refused;
    const QList<int> rows = selectedRows();
    for (int r : rows) {
        DraftContentObj* task = m_tasks->at(r);
        // A task the batch took meanwhile is left alone.
        if (task->isBusy())
            continue;
        for (QCheckBox* option : m_pasteOptions) {
            if (option->property("optionId").toInt() != 1 || !option->isChecked())
                continue;
            const QString name = QString::fromStdString(task->getName());
            // An empty string means the settings were applied. A refusal is collected for the
            // closing message, and the remaining tasks still get theirs.
            if (const QString refusal = clip::apply(data, *task); !refusal.isEmpty()) {
                refused += clip::refusedLine(r, name, refusal);
                continue;
            }
            // Compared after applying, so a mismatch only warns: settings copied at 1920x1080 stay
            // on a 1280x720 task.
            const QSize size = clip::frameSize(*task);
            if (size != data.videoSize)
                lines += clip::sizeMismatchLine(r, name, data.videoSize, size);
        }
    }
    // Hides the modal dialog before a message appears; its exec() returns only after this slot
    // does.
    m_pasteDialog->close();
    // Refusals and size mismatches share one warning, so the user answers a single box.
    if (!refused.isEmpty())
        WorkspaceDesktop::instance().warn(this, QStringLiteral("粘贴属性"),
                                          QStringLiteral("以下任务没有粘贴属性：\n") + refused
                                              + (lines.isEmpty() ? QString() : clip::pasteWarning(lines)));
    else if (!lines.isEmpty())
        WorkspaceDesktop::instance().warn(this, QStringLiteral("粘贴完成"), clip::pasteWarning(lines));
    else
        myQMessageBox(QStringLiteral("粘贴完成"));
    // The list itself is unchanged: the pasted rows show their new settings
    // at once, and the selection stays where the user made it.
    for (int r : rows) {
        if (SR_TaskCustomItem* widget = rowWidget(r))
            widget->reloadData();
    }
}
