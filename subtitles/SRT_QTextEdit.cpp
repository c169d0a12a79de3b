#include "subtitles/SRT_QTextEdit.h"

#include <QKeyEvent>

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
