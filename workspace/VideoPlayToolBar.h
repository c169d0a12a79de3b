#pragma once

// The transport bar below the preview: the position as an editable time
// code, the duration, five buttons and the keys Space, J, L, Left and Right.
// It keeps no playback state: the task's speed decides play or pause.

#include <QWidget>

class DraftContentObj;
class Ui_VideoPlayToolBar;
class TimeSpinBox;
class QLabel;

class VideoPlayToolBar : public QWidget
{
    Q_OBJECT

public:
    explicit VideoPlayToolBar(QWidget* parent = nullptr);
    ~VideoPlayToolBar() override;

    void setDraftContentObj(DraftContentObj* task);
    void playPauses();
    // While read-only the buttons, the position box and the keys do nothing.
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return readOnly; }

    TimeSpinBox* positionSpinner() const;
    QLabel* durationLabel() const;

    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateDuration();
    // The task to act on, or null while none is bound or the bar is read-only.
    DraftContentObj* target() const;

    DraftContentObj* draft = nullptr;  // not owned
    Ui_VideoPlayToolBar* ui = nullptr;
    bool readOnly = false;
};
