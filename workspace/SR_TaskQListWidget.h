#pragma once

// The batch list: one SR_TaskCustomItem row per task of the page's list.
// A rebuild keeps the rows of the tasks that remain and makes rows for new
// ones; the 500 ms refresh only updates rows in place. Editor windows belong
// to the list's window registry, not to rows, so no rebuild closes one.

#include "workspace/TaskEditorWindows.h"

#include <QList>
#include <QListWidget>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <functional>

class DraftContentObj;
class QCheckBox;
class QDialog;
class QMenu;
class SR_TaskCustomItem;

class SR_TaskQListWidget : public QListWidget
{
    Q_OBJECT

public:
    explicit SR_TaskQListWidget(QWidget* parent = nullptr);
    ~SR_TaskQListWidget() override;

    void addData(QList<DraftContentObj*>* tasks);
    // Whether a batch runs: nothing is deleted meanwhile.
    void setBatchRunning(std::function<bool()> running) { m_batchRunning = std::move(running); }
    void setSelect_row(qint64 row);
    void reloadData();
    void updataUI();
    void del();
    void showRawPath(int kind);
    void showFileFromFinder(QList<QString>& paths);
    void openEdit();
    void resetObj(int kind);
    void myQMessageBox(const QString& text);
    void show_Contextmenu1(const QPoint& pos);
    // The context menu's entries for the current selection.
    void fillContextMenu(QMenu* menu);
    // Analysis settings through the clipboard: 0 copies the first selected
    // task's, 1 pastes them onto the selected tasks after the paste dialog.
    void copy_paste_property_f(int kind);
    void copy_paste_QDialog();
    QDialog* pasteDialog() const { return m_pasteDialog; }

    SR_TaskCustomItem* rowWidget(int row) const;
    TaskEditorWindows& editors() { return m_editors; }

signals:
    void editpushButt(int row);
    void delitemSig(int index);

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QList<int> selectedRows() const;
    // The rows the viewport shows (all of them while the list is hidden).
    void visibleRows(int* first, int* last) const;
    void refreshStaleVisibleRows();
    void removeRow(int row);
    // Row widgets of removed rows, hidden, are deleted a few milliseconds'
    // worth per turn of the event loop.
    void retireRow(QWidget* row);
    void deleteSomeRetiredRows();

    QMutex m_rebuildLock;
    int m_selectedRow = -1;
    bool m_addingInTurns = false;  // a long list's rows still coming
    bool m_turnQueued = false;
    QList<QPointer<QWidget>> m_retiredRows;
    QTimer m_retireTimer;
    QList<DraftContentObj*>* m_tasks = nullptr;
    std::function<bool()> m_batchRunning;
    TaskEditorWindows m_editors;
    void applyClipboard();
    QDialog* m_pasteDialog = nullptr;
    QList<QCheckBox*> m_pasteOptions;
};
