#pragma once

// The caption editor's text field: Ctrl+Up and Tab go on to the parent
// widgets (the caption list moves up a row; focus moves on) instead of the
// text. The source-text field's context menu also offers "识别当前时间内容".

#include <QTextEdit>

class SRT_QTextEdit : public QTextEdit
{
    Q_OBJECT

public:
    explicit SRT_QTextEdit(QWidget* parent = nullptr);

    void setRecognitionEntry(bool on) { m_recognitionEntry = on; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool m_recognitionEntry = false;
};
