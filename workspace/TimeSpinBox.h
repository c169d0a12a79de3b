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
    // Shows `frame` without valueChanged, unless the user is typing a time:
    // a field being edited is not written. A text selected whole stays so,
    // so that the next key still replaces it.
    void showFrame(int frame);
    // The user has changed the text since the value was last taken from it.
    bool isBeingTyped() const { return typing; }

    QValidator::State validate(QString& input, int& pos) const override;
    int valueFromText(const QString& text) const override;
    QString textFromValue(int value) const override;

signals:
    void accepted();
    // A typed time was taken that the field already held as its value (no
    // valueChanged): the shown frames it skipped may have moved on since.
    void typedValueKept(int value);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRegularExpressionValidator* validator = nullptr;
    DraftContentObj* draft = nullptr;  // not owned
    bool typing = false;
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
