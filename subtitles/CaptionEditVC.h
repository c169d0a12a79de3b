#pragma once

// The SRT translation page: import an SRT file, edit its captions, have
// them translated through the account client, export the result as SRT in
// one of four output modes. The captions live in the page's own document
// until exported.

#include "document/SourceFiles.h"

#include <QString>
#include <QWidget>
#include <memory>

class My_video_subORC;
class SubtitleTranslateFlow;
class Ui_CaptionEditVC;

class CaptionEditVC : public QWidget
{
    Q_OBJECT

public:
    explicit CaptionEditVC(QWidget* parent = nullptr);
    ~CaptionEditVC() override;

    void add_srtFile_toObj();
    void saveSRTFile();
    void tool_show_Contextmenu();
    void setLanguageComboBox();
    void to_WebTranslation();
    void setTranslationInfoUI();
    void srtListReloadData();
    // Shows another document (not owned) instead of the page's own.
    void setOBJ(My_video_subORC* obj);

    My_video_subORC* document() const { return m_shown; }
    int outputMode() const { return m_outMode; }
    SubtitleTranslateFlow* translateFlow() const { return m_flow; }
    Ui_CaptionEditVC* form() const { return ui; }

private:
    void outputModeChosen(class QAbstractButton* button);

    int m_outMode = 0;
    std::unique_ptr<My_video_subORC> m_document;
    My_video_subORC* m_shown = nullptr;
    // The SRT file whose captions are shown, identified when it was read:
    // the export is proposed beside it, and no other writer replaces it.
    SourceFiles::Source m_imported;
    Ui_CaptionEditVC* ui;
    SubtitleTranslateFlow* m_flow = nullptr;
};
