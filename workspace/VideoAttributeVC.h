#pragma once

// The attribute panel on the right of the editor: the filter property tree
// ("滤镜属性") and the analysis tab ("分析").

#include <QWidget>

class DraftContentObj;
class Ui_VideoAttributeVC;
class VideoAnalyseVC;

class VideoAttributeVC : public QWidget
{
    Q_OBJECT

public:
    explicit VideoAttributeVC(QWidget* parent = nullptr);
    ~VideoAttributeVC() override;

    void setDraftContentObj(DraftContentObj* task);
    VideoAnalyseVC* analyseTab() const { return analyse; }
    Ui_VideoAttributeVC* form() const { return ui; }

private:
    Ui_VideoAttributeVC* ui = nullptr;
    VideoAnalyseVC* analyse = nullptr;
    DraftContentObj* draft = nullptr;  // not owned
};
