/*
 * Builds a task row's form and routes its two button clicks to virtual slots, whose base versions
 * for reloading and editing only log.
 */
#include "workspace/TaskCustomItem.h"

#include "ui_TaskCustomItem.h"
#include "workspace/SR_TaskListUI_main.h"
#include "workspace/WorkspaceDesktop.h"

#include <QDebug>

MyImage* MYIMAGE_ICON = nullptr;

// Connects no buttons and leaves index at -1 and task null.
TaskCustomItem::TaskCustomItem(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_TaskCustomItem)
{
    ui->setupUi(this);
}

TaskCustomItem::TaskCustomItem(TaskBasis* task, int index)
    : QWidget(nullptr)
    , index(index)
    , task(task)
    , ui(new Ui_TaskCustomItem)
{
    ui->setupUi(this);
    // The lambda makes a virtual call at click time, so a derived override runs although the base
    // constructor connects it.
    connect(ui->editpushButt, &QPushButton::clicked, this, [this] { openEditWin(); });
    connect(ui->Relink_pushButton, &QPushButton::clicked, this, [this] { relink_file(); });
}

TaskCustomItem::~TaskCustomItem()
{
    delete ui;
}

void TaskCustomItem::relink_file()
{
    const QString file = WorkspaceDesktop::instance().openFileName(this, tr("链接文件"), SR_TaskListUI_main::dialogFolder(), tr("Files (*)"));
    if (!file.isEmpty())
        reloadData();
}

void TaskCustomItem::reloadData()
{
    qDebug() << "继承者自己实现";
}

void TaskCustomItem::openEditWin()
{
    qDebug() << "继承者自己实现";
}
