#pragma once

// The position field of the player bar: its value is a frame number, its
// text the frame's SMPTE drop-frame time code at the task's frame rate.

#include <QLineEdit>
#include <QSpinBox>

class DraftContentObj;
class QRegularExpressionValidator;

class TimeSpinBox : public QSpinBox
{
    Q_OBJECT

public:
    explicit TimeSpinBox(QWidget* parent = nullptr);

    void setDraftContentObj(DraftContentObj* task);

    QValidator::State validate(QString& input, int& pos) const override;
    int valueFromText(const QString& text) const override;
    QString textFromValue(int value) const override;

signals:
    void accepted();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRegularExpressionValidator* validator = nullptr;
    DraftContentObj* draft = nullptr;  // not owned
};

// Selects its whole text when it receives the focus.
class TimeSpinBoxLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit TimeSpinBoxLineEdit(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool selectOnMousePress = false;
};
