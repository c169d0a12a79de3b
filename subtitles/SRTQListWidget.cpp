#include "subtitles/SRTQListWidget.h"

#include "subtitles/My_video_subORC.h"
#include "subtitles/SRTCustomItem.h"
#include "ui_SRTCustomItem.h"

#include <QApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QScrollBar>
#include <limits>

SRTQListWidget::SRTQListWidget(QWidget* parent)
    : QListWidget(parent)
{
    // Every row has the editor's size: the view lays out any number of rows
    // without asking each.
    setUniformItemSizes(true);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &SRTQListWidget::showVisibleEditors);
}

void SRTQListWidget::addData(My_video_subORC* obj, void* uiobj)
{
    m_obj = obj;
    m_uiobj = uiobj;
}

QSize SRTQListWidget::rowSize()
{
    // The form's size, taken once from an editor of no block.
    if (!m_rowSize.isValid())
        m_rowSize = SRTCustomItem(nullptr, QString()).size();
    return m_rowSize;
}

void SRTQListWidget::reloadData(bool rowsEditable)
{
    if (!m_obj)
        return;
    QMutexLocker lock(&m_mutex);
    m_rowsEditable = rowsEditable;
    const qsizetype rows = m_obj->sub_list.size();
    clear();
    // One insertion for all rows; the size hints follow before the view
    // lays them out.
    addItems(QStringList(rows, QString()));
    const QSize size = rowSize();
    for (int r = 0; r < rows; ++r)
        item(r)->setSizeHint(size);
    showVisibleEditors();
    update();
    setCurrentRow(m_currentRow);
    showVisibleEditors();
}

SRTCustomItem* SRTQListWidget::createSRTCustomItem(My_video_subORC* obj, QString uuid)
{
    auto* editor = new SRTCustomItem(obj, std::move(uuid));
    editor->setUiobjPtr(m_uiobj);
    connect(editor, &SRTCustomItem::setVideoPosition, this, [this](qint64 ms) { emit setVideoPosition(ms); });
    connect(editor, &SRTCustomItem::add_obj, this, &SRTQListWidget::add_obj);
    connect(editor, &SRTCustomItem::del_obj, this, &SRTQListWidget::del_obj);
    return editor;
}

SRTCustomItem* SRTQListWidget::editorAt(int row)
{
    QListWidgetItem* listItem = item(row);
    if (!listItem)
        return nullptr;
    if (auto* editor = qobject_cast<SRTCustomItem*>(itemWidget(listItem)))
        return editor;
    return attachEditor(row, m_rowsEditable);
}

SRTCustomItem* SRTQListWidget::attachEditor(int row, bool buttonsEnabled)
{
    if (!m_obj || row < 0 || row >= m_obj->sub_list.size() || row >= count())
        return nullptr;
    SRTCustomItem* editor = createSRTCustomItem(m_obj, m_obj->sub_list[row].uuid);
    editor->form()->addpushButton->setEnabled(buttonsEnabled);
    editor->form()->delpushButton->setEnabled(buttonsEnabled);
    QListWidgetItem* listItem = item(row);
    setItemWidget(listItem, editor);
    m_edited.append(indexFromItem(listItem));
    return editor;
}

void SRTQListWidget::showVisibleEditors()
{
    // Making an editor may move the scroll bar, which asks again.
    if (m_showing) {
        m_showAgain = true;
        return;
    }
    m_showing = true;
    do {
        m_showAgain = false;
        executeDelayedItemsLayout();
        const int last = count() - 1;
        const QModelIndex top = indexAt(QPoint(0, 0));
        const QModelIndex bottom = indexAt(QPoint(0, viewport()->height() - 1));
        // One row more on each side, so that a step of the wheel finds it made.
        const int first = qMax(0, (top.isValid() ? top.row() : 0) - 1);
        const int end = qMin(last, (bottom.isValid() ? bottom.row() : last) + 1);
        const QWidget* focus = QApplication::focusWidget();
        QList<QPersistentModelIndex> kept;
        for (const QPersistentModelIndex& index : std::as_const(m_edited)) {
            QWidget* editor = index.isValid() ? indexWidget(index) : nullptr;
            if (!editor)
                continue;
            // The row being typed in keeps its editor out of sight too.
            if ((index.row() >= first && index.row() <= end) || (focus && editor->isAncestorOf(focus)))
                kept.append(index);
            else
                setIndexWidget(index, nullptr); // released later, as the view does
        }
        m_edited = kept;
        for (int r = first; r <= end; ++r)
            if (!itemWidget(item(r)))
                attachEditor(r, m_rowsEditable);
    } while (m_showAgain);
    m_showing = false;
}

void SRTQListWidget::renumberFrom(int row)
{
    for (const QPersistentModelIndex& index : std::as_const(m_edited))
        if (index.isValid() && index.row() >= row)
            if (auto* editor = qobject_cast<SRTCustomItem*>(indexWidget(index)))
                editor->updataIndexUi();
}

void SRTQListWidget::resizeEvent(QResizeEvent* event)
{
    QListWidget::resizeEvent(event);
    showVisibleEditors();
}

void SRTQListWidget::add_obj(QString uuid)
{
    if (!m_obj)
        return;
    QMutexLocker lock(&m_mutex);
    const int i = m_obj->indexOf(uuid);
    // A request from a block that is gone has no time to start from.
    if (i < 0)
        return;
    My_sub_ok block;
    block.start_ms = m_obj->sub_list[i].end_ms;
    if (i + 1 < m_obj->sub_list.size())
        block.end_ms = m_obj->sub_list[i + 1].start_ms;
    else
        block.end_ms = block.start_ms > std::numeric_limits<qint64>::max() - 3000 ? block.start_ms
                                                                                   : block.start_ms + 3000;
    m_obj->sub_list.insert(i + 1, block);
    m_currentRow = i + 1;
    auto* listItem = new QListWidgetItem;
    listItem->setSizeHint(rowSize());
    insertItem(i + 1, listItem);
    // The new row may go on inserting, whatever the last rebuild said.
    attachEditor(i + 1, true);
    renumberFrom(i + 1);
    update();
    setCurrentRow(m_currentRow);
    showVisibleEditors();
}

void SRTQListWidget::del_obj(QString uuid)
{
    if (!m_obj)
        return;
    const int i = m_obj->indexOf(uuid);
    if (i < 0)
        return;
    QMutexLocker lock(&m_mutex);
    m_obj->sub_list.removeAt(i);
    m_currentRow = i;
    // The row's editor sent this request: the view releases it with
    // deleteLater when its item goes.
    delete takeItem(i);
    renumberFrom(i);
    showVisibleEditors();
    qDebug() << "caption block deleted at" << i;
}

void SRTQListWidget::nowTime(qint64 ms)
{
    if (!m_obj)
        return;
    for (qsizetype i = 0; i < m_obj->sub_list.size(); ++i) {
        const My_sub_ok& block = m_obj->sub_list[i];
        if (block.start_ms <= ms && ms <= block.end_ms) {
            setCurrentRow(int(i));
            scrollToItem(item(int(i)), QAbstractItemView::PositionAtCenter);
            return;
        }
    }
}

void SRTQListWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        if (count() == 0)
            showContextMenu(event->globalPosition().toPoint());
        return;
    }
    QListWidget::mousePressEvent(event);
}

void SRTQListWidget::showContextMenu(const QPoint& globalPos)
{
    QMenu menu(this);
    QAction* create = menu.addAction(tr("新建字幕块"));
    if (menu.exec(globalPos) != create || !m_obj)
        return;
    My_sub_ok block;
    block.start_ms = 0;
    block.end_ms = 3000;
    m_obj->sub_list.append(block);
    // The new row's buttons follow the page's last rebuild, so that the
    // SRT page can go on inserting after it.
    reloadData(m_rowsEditable);
}

void SRTQListWidget::keyPressEvent(QKeyEvent* event)
{
    qDebug() << "caption list key" << event->key();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (SRTCustomItem* editor = editorAt(currentRow()))
            editor->form()->textEdit->setFocus(Qt::OtherFocusReason);
        return;
    case Qt::Key_Up:
        setCurrentRow(currentRow() - 1);
        return;
    case Qt::Key_Down:
        setCurrentRow(currentRow() + 1);
        return;
    default:
        // Not the item view's own navigation: the key goes on to the parent.
        event->ignore();
    }
}
