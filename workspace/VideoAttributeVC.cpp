#include "workspace/VideoAttributeVC.h"

#include "ui_VideoAttributeVC.h"
#include "workspace/ValueDelegate.h"
#include "workspace/VideoAnalyseVC.h"

VideoAttributeVC::VideoAttributeVC(QWidget* parent) : QWidget(parent), ui(new Ui_VideoAttributeVC)
{
    ui->setupUi(this);
    ui->treeWidget->setAlternatingRowColors(true);
    ui->treeWidget->setItemDelegateForColumn(1, new ValueDelegate(ui->treeWidget));
    analyse = new VideoAnalyseVC(this);
    ui->tabWidget->addTab(analyse, QStringLiteral("分析"));
}

VideoAttributeVC::~VideoAttributeVC()
{
    delete ui;
}

void VideoAttributeVC::setDraftContentObj(DraftContentObj* task)
{
    draft = task;
    analyse->setDraftContentObj(task);
}
