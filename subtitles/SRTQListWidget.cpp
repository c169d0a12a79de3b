#include "subtitles/SRTQListWidget.h"

#include "subtitles/My_video_subORC.h"
#include "subtitles/SRTCustomItem.h"
#include "ui_SRTCustomItem.h"

#include <QDebug>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QMutexLocker>
#include <limits>

SRTQListWidget::SRTQListWidget(QWidget* parent)
    : QListWidget(parent)
{
}

void SRTQListWidget::addData(My_video_subORC* obj, void* uiobj)
{
    m_obj = obj;
    m_uiobj = uiobj;
}

void SRTQListWidget::reloadData(bool rowsEditable)
{
    if (!m_obj)
        return;
    QMutexLocker lock(&m_mutex);
    m_rowsEditable = rowsEditable;
    const QList<My_sub_ok> blocks = m_obj->sub_list;
    clear();
    for (const My_sub_ok& block : blocks) {
        SRTCustomItem* editor = createSRTCustomItem(m_obj, block.uuid);
        editor->form()->addpushButton->setEnabled(rowsEditable);
        editor->form()->delpushButton->setEnabled(rowsEditable);
        appendRow(editor, count());
    }
    update();
    setCurrentRow(m_currentRow);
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

SRTCustomItem* SRTQListWidget::editorAt(int row) const
{
    return qobject_cast<SRTCustomItem*>(itemWidget(item(row)));
}

void SRTQListWidget::appendRow(SRTCustomItem* editor, int row)
{
    auto* listItem = new QListWidgetItem;
    listItem->setSizeHint(editor->size());
    insertItem(row, listItem);
    setItemWidget(listItem, editor);
}

void SRTQListWidget::renumberFrom(int row)
{
    for (int r = row; r < count(); ++r)
        if (SRTCustomItem* editor = editorAt(r))
            editor->updataIndexUi();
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
    appendRow(createSRTCustomItem(m_obj, block.uuid), i + 1);
    renumberFrom(i + 1);
    update();
    setCurrentRow(m_currentRow);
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
