#pragma once

// The editor window of one task: the preview with its player bar in the
// centre, the attribute panel on the right, the segment timeline along the
// bottom. It binds one task document to its views for its whole life and
// holds no editing logic of its own.

#include <QWidget>

class DraftContentObj;
class TaskBasis;
class Ui_SmartRemovalMain;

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

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Ui_SmartRemovalMain* ui = nullptr;
    DraftContentObj* draft = nullptr;  // not owned
};
