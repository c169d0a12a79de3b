#include "workspace/SR_TaskQListWidget.h"

#include "document/DraftContentObj.h"
#include "workspace/SR_TaskCustomItem.h"
#include "workspace/WorkspaceDesktop.h"

#include <QCursor>
#include <QDebug>
#include <QElapsedTimer>
#include <QTimer>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSet>
#include <QStyledItemDelegate>
#include <QUrl>

namespace {

// Hands the row widgets of rows taken out of the list to `retire` instead of
// deleting them at once, as the default delegate does in one go: a project's
// hundreds of rows would block the window while they go.
class RowRetiringDelegate : public QStyledItemDelegate
{
public:
    RowRetiringDelegate(std::function<void(QWidget*)> retire, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_retire(std::move(retire))
    {
    }
    void destroyEditor(QWidget* editor, const QModelIndex&) const override { m_retire(editor); }

private:
    std::function<void(QWidget*)> m_retire;
};

} // namespace

SR_TaskQListWidget::SR_TaskQListWidget(QWidget* parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &SR_TaskQListWidget::show_Contextmenu1);
    setItemDelegate(new RowRetiringDelegate([this](QWidget* row) { retireRow(row); }, this));
    m_retireTimer.setInterval(0);
    connect(&m_retireTimer, &QTimer::timeout, this, &SR_TaskQListWidget::deleteSomeRetiredRows);
}

SR_TaskQListWidget::~SR_TaskQListWidget()
{
    m_editors.closeAll();
    // The rows go while the queue they are handed to is still there.
    clear();
    for (const QPointer<QWidget>& row : std::as_const(m_retiredRows))
        delete row.data();
}

void SR_TaskQListWidget::addData(QList<DraftContentObj*>* tasks)
{
    m_tasks = tasks;
}

void SR_TaskQListWidget::setSelect_row(qint64 row)
{
    m_selectedRow = int(row);
}

SR_TaskCustomItem* SR_TaskQListWidget::rowWidget(int row) const
{
    return qobject_cast<SR_TaskCustomItem*>(itemWidget(item(row)));
}

void SR_TaskQListWidget::removeRow(int row)
{
    // The view hides the row's widget and hands it to the delegate.
    delete takeItem(row);
}

void SR_TaskQListWidget::retireRow(QWidget* row)
{
    row->hide();
    m_retiredRows << row;
    m_retireTimer.start();
}

void SR_TaskQListWidget::deleteSomeRetiredRows()
{
    QElapsedTimer turn;
    turn.start();
    while (!m_retiredRows.isEmpty() && turn.elapsed() < 8)
        delete m_retiredRows.takeLast().data();
    if (m_retiredRows.isEmpty())
        m_retireTimer.stop();
}

void SR_TaskQListWidget::reloadData()
{
    QMutexLocker locker(&m_rebuildLock);
    if (!m_tasks)
        return;
    qDebug() << "列表大小：" << m_tasks->size();

    // Rows of tasks that left the list go; the others stay as they are.
    // When none stays (another project opened), they go at once: the view
    // looks through every row's widget for each row taken out.
    const QSet<TaskBasis*> present(m_tasks->cbegin(), m_tasks->cend());
    bool anyStays = false;
    for (int row = 0; !anyStays && row < count(); ++row) {
        SR_TaskCustomItem* widget = rowWidget(row);
        anyStays = widget && present.contains(widget->task);
    }
    if (!anyStays)
        clear();
    for (int row = count() - 1; row >= 0; --row) {
        SR_TaskCustomItem* widget = rowWidget(row);
        if (!widget || !present.contains(widget->task))
            removeRow(row);
    }
    // The remaining rows must show the start of the list in order; if not
    // (the list was reordered), every row is made anew.
    bool inOrder = count() <= m_tasks->size();
    for (int row = 0; inOrder && row < count(); ++row)
        inOrder = rowWidget(row)->task == static_cast<TaskBasis*>(m_tasks->at(row));
    if (!inOrder)
        clear();

    for (int i = 0; i < count(); ++i)
        rowWidget(i)->index = i;
    // Hundreds of rows at once (a project opened) would block the window for
    // a second: beyond a few screenfuls they come a few milliseconds' worth
    // per turn of the event loop, until the list is whole.
    constexpr int kRowsAtOnce = 96;
    constexpr qint64 kTurnMs = 8;
    const int first = count();
    const int total = int(m_tasks->size());
    const bool inTurns = m_addingInTurns || total - first > kRowsAtOnce;
    QElapsedTimer turn;
    turn.start();
    int i = first;
    for (; i < total && !(inTurns && i > first && turn.elapsed() >= kTurnMs); ++i) {
        DraftContentObj* task = m_tasks->at(i);
        auto* row = new SR_TaskCustomItem(task, i, this, &m_editors);
        connect(row, &TaskCustomItem::editpushButt, this, &SR_TaskQListWidget::editpushButt);
        auto* item = new QListWidgetItem;
        item->setSizeHint(row->size());
        insertItem(count(), item);
        setItemWidget(item, row);
    }
    m_addingInTurns = i < total;
    if (m_addingInTurns && !m_turnQueued) {
        m_turnQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_turnQueued = false;
            reloadData();
        });
    }
    // Only that row: extending the selection would let a later delete take more.
    setCurrentRow(m_selectedRow, QItemSelectionModel::ClearAndSelect);
    update();
}

void SR_TaskQListWidget::visibleRows(int* first, int* last) const
{
    *first = 0;
    *last = count() - 1;
    if (!isVisible() || count() == 0)
        return;
    const QRect view = viewport()->rect();
    const QModelIndex top = indexAt(view.topLeft());
    const QModelIndex bottom = indexAt(QPoint(view.left(), view.bottom()));
    *first = top.isValid() ? top.row() : 0;
    *last = bottom.isValid() ? bottom.row() : count() - 1;
}

void SR_TaskQListWidget::updataUI()
{
    // With hundreds of rows a full refresh of each would take the GUI thread
    // for longer than a poll may: rows out of view refresh their state only.
    int first = 0;
    int last = 0;
    visibleRows(&first, &last);
    for (int row = 0; row < count(); ++row) {
        SR_TaskCustomItem* widget = rowWidget(row);
        if (!widget)
            continue;
        if (row >= first && row <= last) {
            widget->reloadData();
        } else {
            widget->reloadState();
            widget->detailsStale = true;
        }
    }
}

void SR_TaskQListWidget::refreshStaleVisibleRows()
{
    int first = 0;
    int last = 0;
    visibleRows(&first, &last);
    for (int row = first; row <= last && row < count(); ++row) {
        SR_TaskCustomItem* widget = rowWidget(row);
        if (widget && widget->detailsStale)
            widget->reloadData();
    }
}

void SR_TaskQListWidget::scrollContentsBy(int dx, int dy)
{
    QListWidget::scrollContentsBy(dx, dy);
    refreshStaleVisibleRows();
}

void SR_TaskQListWidget::resizeEvent(QResizeEvent* event)
{
    QListWidget::resizeEvent(event);
    refreshStaleVisibleRows();
}

void SR_TaskQListWidget::showEvent(QShowEvent* event)
{
    QListWidget::showEvent(event);
    refreshStaleVisibleRows();
}

QList<int> SR_TaskQListWidget::selectedRows() const
{
    QList<int> rows;
    for (QListWidgetItem* it : selectedItems())
        rows << row(it);
    std::sort(rows.begin(), rows.end());
    return rows;
}

void SR_TaskQListWidget::del()
{
    if (!m_tasks)
        return;
    WorkspaceDesktop& desktop = WorkspaceDesktop::instance();
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    // Removing entries would shift the list the processor walks by index.
    if (m_batchRunning && m_batchRunning()) {
        desktop.warn(this, tr("警告"), tr("批量处理正在运行，不能删除任务。请先停止处理。"));
        return;
    }
    for (int row : rows) {
        TaskBasis* task = m_tasks->at(row);
        if (task->isBusy()) {
            desktop.warn(this, tr("警告"),
                         tr("任务“%1”正在处理中，不能删除。").arg(QString::fromStdString(task->getName())));
            return;
        }
    }
    QList<int> deleted;
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        const int i = *it;
        removeRow(i);
        DraftContentObj* task = m_tasks->takeAt(i);
        m_editors.release(task);
        delete task;
        deleted << i;
        emit delitemSig(i);
        m_selectedRow = i;
    }
    qDebug() << "删除列表序号：" << deleted << m_tasks->size();
    reloadData();
}

void SR_TaskQListWidget::showRawPath(int kind)
{
    for (int row : selectedRows()) {
        TaskBasis* task = m_tasks->at(row);
        QList<QString> paths;
        if (kind == 0) {
            paths << QString::fromStdString(task->getUrl());
        } else {
            for (const std::string& file : task->outFiles)
                paths << QString::fromStdString(file);
            // Nothing exported yet: the folder it will go to.
            if (paths.isEmpty() && !task->getOutPathDir().empty())
                paths << QString::fromStdString(task->getOutPathDir());
        }
        showFileFromFinder(paths);
    }
}

void SR_TaskQListWidget::showFileFromFinder(QList<QString>& paths)
{
    WorkspaceDesktop& desktop = WorkspaceDesktop::instance();
    QList<QUrl> files;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        qDebug() << "显示" << url;
        if (QFileInfo(url.toLocalFile()).isDir())
            desktop.openFolder(url);
        else
            files << url;
    }
    if (!files.isEmpty())
        desktop.showItems(files);
}

void SR_TaskQListWidget::openEdit()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    if (SR_TaskCustomItem* widget = rowWidget(rows.first())) {
        widget->openEditWin();
        emit editpushButt(rows.first());
    }
}

void SR_TaskQListWidget::resetObj(int kind)
{
    WorkspaceDesktop& desktop = WorkspaceDesktop::instance();
    for (int row : selectedRows()) {
        DraftContentObj* task = m_tasks->at(row);
        if (task->isBusy()) {
            desktop.warn(this, tr("警告"),
                         tr("任务“%1”正在处理中，不能重置。").arg(QString::fromStdString(task->getName())));
            continue;
        }
        if (kind == 0)
            task->setResetObj();
        else
            task->setResetState();
        updataUI();
    }
}

void SR_TaskQListWidget::myQMessageBox(const QString& text)
{
    WorkspaceDesktop::instance().note(text);
}

void SR_TaskQListWidget::fillContextMenu(QMenu* menu)
{
    menu->addAction(tr("显示源文件"), this, [this] { showRawPath(0); });
    menu->addAction(tr("显示输出文件"), this, [this] { showRawPath(1); });
    menu->addSeparator();
    menu->addAction(tr("打开编辑器"), this, [this] { openEdit(); });
    menu->addSeparator();
    menu->addAction(tr("重置分析和导出状态"), this, [this] { resetObj(0); });
    menu->addAction(tr("仅重置导出状态"), this, [this] { resetObj(1); });
    menu->addSeparator();
    menu->addAction(tr("拷贝属性"), this, [this] { copy_paste_property_f(0); });
    menu->addAction(tr("粘贴属性"), this, [this] { copy_paste_property_f(1); });
    menu->addSeparator();
    menu->addAction(tr("删除"), this, [this] { del(); });
}

void SR_TaskQListWidget::show_Contextmenu1(const QPoint&)
{
    if (!selectionModel() || !selectionModel()->hasSelection())
        return;
    QMenu menu(this);
    fillContextMenu(&menu);
    menu.exec(QCursor::pos());
}
