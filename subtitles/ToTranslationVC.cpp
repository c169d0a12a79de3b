/*
 * Shows one draft's captions, has them translated, and carries the result into the draft or an SRT
 * file. Until setDraft() has bound an entry, the save, restore and export handlers return without
 * effect. The flow and the caption list both get the entry's own video_sub, the same object that
 * saveDraft() and exportSrt() read later. Signals from the flow refresh the rows and the language
 * line, and saving and exporting share the chosen output mode.
 */
#include "subtitles/ToTranslationVC.h"

#include "subtitles/DraftFile.h"
#include "subtitles/DraftsInfo.h"
#include "subtitles/SrtExport.h"
#include "subtitles/SubtitleDialogs.h"
#include "subtitles/SubtitleTranslateFlow.h"
#include "ui_ToTranslationVC.h"

#include <QCursor>
#include <QDebug>
#include <QMenu>

ToTranslationVC::ToTranslationVC(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_ToTranslationVC)
{
    ui->setupUi(this);
    // A draft name is free text: the plain format shows angle brackets in it as typed instead of
    // reading them as markup.
    ui->name_label->setTextFormat(Qt::PlainText);
    ui->name_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ui->name_label->setMaximumWidth(150);
    ui->translation_info_label->clear();
    m_flow = new SubtitleTranslateFlow(QStringLiteral("draft"), QStringLiteral("ToTranslationVC"), this);
    connect(ui->Return_list_pushButton, &QPushButton::clicked, this, &ToTranslationVC::returnToList);
    connect(ui->to_WebTranslation_pushButton, &QPushButton::clicked, this, &ToTranslationVC::to_WebTranslation);
    connect(m_flow, &SubtitleTranslateFlow::captionsChanged, this, &ToTranslationVC::reloadCaptions);
    connect(m_flow, &SubtitleTranslateFlow::languagesChanged, this, &ToTranslationVC::setTranslationInfoUI);
    connect(ui->saveDraft_pushButton, &QPushButton::clicked, this, &ToTranslationVC::saveDraft);
    connect(ui->recover_pushButton, &QPushButton::clicked, this, &ToTranslationVC::recoverDraft);
    connect(ui->outSrtTyoeButtonGroup, &QButtonGroup::buttonClicked, this, &ToTranslationVC::outputModeChosen);
    connect(ui->more_toolButton, &QToolButton::clicked, this, &ToTranslationVC::tool_show_Contextmenu);
}

ToTranslationVC::~ToTranslationVC()
{
    // The form is a plain object outside Qt's parent tree; the widgets it points to, and the flow,
    // are children of the page and go with it.
    delete ui;
}

void ToTranslationVC::setDraft(std::shared_ptr<DraftsInfo> draft)
{
    // The flow and the list receive a raw pointer into the entry, so m_draft must share its
    // ownership while they are bound. A null draft unbinds both and empties the name.
    m_draft = std::move(draft);
    m_flow->setDocument(m_draft ? &m_draft->video_sub : nullptr);
    setLanguageComboBox();
    ui->srt_widget->addData(m_draft ? &m_draft->video_sub : nullptr, nullptr);
    reloadCaptions();
    ui->name_label->setText(m_draft ? m_draft->draft_name : QString());
    // The name may be cut at 150 pixels; the tip shows it whole with its file.
    ui->name_label->setToolTip(m_draft ? m_draft->draft_name + QLatin1Char('\n') + m_draft->draft.filePath
                                       : QStringLiteral("草稿名称"));
}

void ToTranslationVC::setLanguageComboBox()
{
    m_flow->fillLanguageLists(ui->raw_tr_comboBox, ui->target_comboBox);
}

void ToTranslationVC::setTranslationInfoUI()
{
    if (m_draft)
        ui->translation_info_label->setText(m_draft->video_sub.getTranslateShowInfo());
}

void ToTranslationVC::reloadCaptions()
{
    // Draft captions belong to segments: no row may be added or deleted.
    ui->srt_widget->reloadData(false);
}

void ToTranslationVC::to_WebTranslation()
{
    m_flow->translate(ui->translation_info_label->text());
}

void ToTranslationVC::outputModeChosen(QAbstractButton* button)
{
    // A plain button in the group would otherwise fall through to mode 0 and undo the choice made
    // before.
    if (!button->isCheckable())
        return;
    const QString name = button->objectName();
    // The mode hangs on the object names in the form: a radio button renamed there would silently
    // select 0, the value for any other name.
    m_outMode = name == QLatin1String("translation_below_radioButton")   ? 1
                : name == QLatin1String("translation_above_radioButton") ? 2
                                                                         : 0;
    qDebug() << "Selected option:" << button->text();
}

void ToTranslationVC::saveDraft()
{
    if (!m_draft)
        return;
    SubtitleDialogs& dialogs = SubtitleDialogs::instance();
    if (m_draft->draft.saveDraft(m_draft->video_sub, m_outMode))
        dialogs.message(nullptr, QMessageBox::NoIcon, QString(),
                        QStringLiteral("写入完成\n") + DraftFile::quoted(m_draft->draft.filePath));
    else
        dialogs.message(this, QMessageBox::Warning, QStringLiteral("失败"),
                        QStringLiteral("写入失败") + m_draft->draft.errorText);
}

void ToTranslationVC::recoverDraft()
{
    if (!m_draft)
        return;
    SubtitleDialogs& dialogs = SubtitleDialogs::instance();
    // Takes neither the captions nor the mode, and nothing is reloaded afterwards, so the list is
    // not refreshed from the restored draft.
    if (m_draft->draft.saveRawDraft())
        dialogs.message(nullptr, QMessageBox::NoIcon, QString(),
                        QStringLiteral("恢复写入完成\n") + DraftFile::quoted(m_draft->draft.filePath));
    else
        dialogs.message(this, QMessageBox::Warning, QStringLiteral("失败"),
                        QStringLiteral("恢复写入失败") + m_draft->draft.errorText);
}

void ToTranslationVC::exportSrt()
{
    if (m_draft)
        SrtExport::saveAs(this, m_draft->video_sub, m_outMode);
}

void ToTranslationVC::tool_show_Contextmenu()
{
    QMenu menu(this);
    QAction* exportAction = menu.addAction(QStringLiteral("导出srt字幕"));
    // exec() blocks until the menu closes and returns null when it is dismissed, which matches no
    // action and so exports nothing.
    if (menu.exec(QCursor::pos()) == exportAction)
        exportSrt();
}
