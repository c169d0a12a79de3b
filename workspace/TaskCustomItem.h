#pragma once

// The base of one row of a task list: the row form, the task and the row's
// index, and the two buttons wired to virtual operations that a derived row
// fills in.

#include <QWidget>

class TaskBasis;
class MyImage;
class Ui_TaskCustomItem;

// The rows' state dots, made by the first row that needs them and kept for
// the life of the program.
extern MyImage* MYIMAGE_ICON;

class TaskCustomItem : public QWidget
{
    Q_OBJECT

public:
    explicit TaskCustomItem(QWidget* parent = nullptr);
    // A row without parent: the list that shows it takes it over.
    TaskCustomItem(TaskBasis* task, int index);
    ~TaskCustomItem() override;

    int index = -1;
    TaskBasis* task = nullptr;  // not owned
    Ui_TaskCustomItem* ui = nullptr;

public slots:
    virtual void relink_file();
    virtual void reloadData();
    virtual void openEditWin();

signals:
    void editpushButt(int tag);
};
