#pragma once

// The caption editor's text field: Ctrl+Up and Tab go on to the parent
// widgets (the caption list moves up a row; focus moves on) instead of the
// text.

#include <QTextEdit>

class SRT_QTextEdit : public QTextEdit
{
    Q_OBJECT

public:
    explicit SRT_QTextEdit(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
