/*
 * Builds the page from its form and hands out the embedded editor, which Qt deletes along with
 * this widget.
 */
#include "subtitles/SrtCaptionTrMainVC.h"

#include "subtitles/CaptionEditVC.h"
#include "ui_SrtCaptionTrMainVC.h"

SrtCaptionTrMainVC::SrtCaptionTrMainVC(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_SrtCaptionTrMainVC)
{
    ui->setupUi(this);
}

SrtCaptionTrMainVC::~SrtCaptionTrMainVC()
{
    delete ui;
}

CaptionEditVC* SrtCaptionTrMainVC::captionPage() const
{
    return ui->widget;
}
