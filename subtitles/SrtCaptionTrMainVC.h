#pragma once

// The SRT tool's page as a whole: a frame without margins around one
// CaptionEditVC.

#include <QWidget>

class CaptionEditVC;
class Ui_SrtCaptionTrMainVC;

class SrtCaptionTrMainVC : public QWidget
{
    Q_OBJECT

public:
    explicit SrtCaptionTrMainVC(QWidget* parent = nullptr);
    ~SrtCaptionTrMainVC() override;

    CaptionEditVC* captionPage() const;

private:
    Ui_SrtCaptionTrMainVC* ui;
};
