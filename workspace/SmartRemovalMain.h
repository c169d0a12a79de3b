#pragma once

// The editor window of one task: the preview with its player bar in the
// centre, the attribute panel on the right, the segment timeline along the
// bottom. It binds one task document to its views for its whole life and
// holds no editing logic of its own.
//
// While the batch runs the task (state 2) the window is read-only: transport
// and analysis wait, with a note, until the batch leaves the task.

#include <QTimer>
#include <QWidget>

class DraftContentObj;
class QLabel;
class TaskBasis;
class Ui_SmartRemovalMain;
class VideoAttributeVC;
class VideoDisplay;
class VideoPlayToolBar;
class VideoTimeVC;

class SmartRemovalMain : public QWidget
{
    Q_OBJECT

public:
    explicit SmartRemovalMain(QWidget* parent = nullptr);
    ~SmartRemovalMain() override;

    // Binds a task document: 0; -1 when the window already has a task, or
    // when `task` is not a task document.
    int loadOBJ(TaskBasis* task);
    DraftContentObj* task() const { return draft; }

    VideoDisplay* preview() const { return display; }
    VideoPlayToolBar* playerBar() const { return bar; }
    VideoAttributeVC* attributePanel() const { return attributes; }
    VideoTimeVC* segmentTimeline() const { return timeline; }
    bool isReadOnly() const { return readOnly; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void followBatch();
    void startPreview();
    void askForFrame(int attempt);

    Ui_SmartRemovalMain* ui = nullptr;
    VideoDisplay* display = nullptr;
    VideoTimeVC* timeline = nullptr;
    VideoAttributeVC* attributes = nullptr;
    VideoPlayToolBar* bar = nullptr;
    QLabel* busyNote = nullptr;
    DraftContentObj* draft = nullptr;  // not owned
    QTimer batchWatch;
    bool readOnly = false;
};
