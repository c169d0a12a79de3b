#pragma once

// The translation page of one draft: its captions in the caption list, the
// languages and the translation through the account client (the flow the
// SRT page shares), then the translation written into the draft as new
// caption tracks, the draft restored, or the captions exported as SRT.

#include <QWidget>
#include <memory>

class DraftsInfo;
class QAbstractButton;
class SubtitleTranslateFlow;
class Ui_ToTranslationVC;

class ToTranslationVC : public QWidget
{
    Q_OBJECT

public:
    explicit ToTranslationVC(QWidget* parent = nullptr);
    ~ToTranslationVC() override;

    // Binds a read draft entry; the page keeps it alive while it lives.
    void setDraft(std::shared_ptr<DraftsInfo> draft);
    void setLanguageComboBox();
    void setTranslationInfoUI();
    void to_WebTranslation();
    void tool_show_Contextmenu();
    // "确定写入草稿", "恢复写入" and "导出srt字幕".
    void saveDraft();
    void recoverDraft();
    void exportSrt();

    DraftsInfo* draft() const { return m_draft.get(); }
    int outputMode() const { return m_outMode; }
    SubtitleTranslateFlow* translateFlow() const { return m_flow; }
    Ui_ToTranslationVC* form() const { return ui; }

signals:
    void returnToList();

private:
    void outputModeChosen(QAbstractButton* button);
    void reloadCaptions();

    int m_outMode = 0;
    std::shared_ptr<DraftsInfo> m_draft;
    Ui_ToTranslationVC* ui;
    SubtitleTranslateFlow* m_flow = nullptr;
};
