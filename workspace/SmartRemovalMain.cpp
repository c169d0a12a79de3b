#include "workspace/SmartRemovalMain.h"

#include "document/DraftContentObj.h"
#include "ui_SmartRemovalMain.h"

#include <QCloseEvent>
#include <QDebug>
#include <QKeyEvent>

SmartRemovalMain::SmartRemovalMain(QWidget* parent) : QWidget(parent), ui(new Ui_SmartRemovalMain)
{
    ui->setupUi(this);
    ui->label->hide();
    ui->label_2->hide();
    ui->label_3->hide();
    ui->label_4->hide();
}

SmartRemovalMain::~SmartRemovalMain()
{
    delete ui;
}

int SmartRemovalMain::loadOBJ(TaskBasis* task)
{
    if (draft)
        return -1;
    auto* document = dynamic_cast<DraftContentObj*>(task);
    if (!document)
        return -1;
    document->XmlToObj();
    draft = document;
    setWindowTitle(QString::fromStdString(draft->getName()));
    qDebug() << "编辑页面对象加载完成。。。" << QString::fromStdString(draft->getName());
    return 0;
}

void SmartRemovalMain::keyPressEvent(QKeyEvent* event)
{
    QWidget::keyPressEvent(event);
}

void SmartRemovalMain::closeEvent(QCloseEvent* event)
{
    qDebug() << "Window is closing, performing cleanup tasks...";
    if (draft)
        draft->pause();
    QWidget::closeEvent(event);
}
