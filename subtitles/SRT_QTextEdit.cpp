#include "subtitles/SRT_QTextEdit.h"

#include "subtitles/SubtitleDialogs.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>

SRT_QTextEdit::SRT_QTextEdit(QWidget* parent)
    : QTextEdit(parent)
{
}

void SRT_QTextEdit::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Up && event->modifiers() == Qt::ControlModifier) || event->key() == Qt::Key_Tab) {
        event->ignore();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void SRT_QTextEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // The standard menu wants the point in the document, scrolled.
    QMenu* menu = createStandardContextMenu(
        event->pos() + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value()));
    if (m_recognitionEntry) {
        // The subtitle pages play no video, so there is no picture at a
        // current time to read a caption from: say so rather than do nothing.
        menu->addAction(tr("识别当前时间内容"), this, [this] {
            SubtitleDialogs::instance().message(window(), QMessageBox::Information, tr("识别当前时间内容"),
                                                tr("本页没有播放视频，没有当前时间的画面可以识别。"));
        });
    }
    menu->exec(event->globalPos());
    delete menu;
}
