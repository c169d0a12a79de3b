/*
 * Drives a page that imports an SRT file into a subtitle document, lists it, has it translated and
 * exports it. The list widget, the translation flow and the export all work on the document behind
 * m_shown: at first the page's own, later whatever setOBJ hands in. Import refills that document
 * in place, and the flow's signals bring its results back to the list and the info label. The
 * chosen output mode and the imported source are kept until an export needs them.
 */
#include "subtitles/CaptionEditVC.h"

#include "document/OutputFile.h"
#include "subtitles/My_video_subORC.h"
#include "subtitles/SrtExport.h"
#include "subtitles/SrtParser.h"
#include "subtitles/SubtitleDialogs.h"
#include "subtitles/SubtitleTranslateFlow.h"
#include "ui_CaptionEditVC.h"

#include <QCursor>
#include <QDebug>
#include <QFileInfo>
#include <QMenu>

namespace {

const char* const kFilter = "Files (*.srt)";

} // namespace

// m_shown takes its pointer from m_document, so the class must declare m_document first: members
// are initialised in order of declaration.
CaptionEditVC::CaptionEditVC(QWidget* parent)
    : QWidget(parent)
    , m_document(std::make_unique<My_video_subORC>())
    , m_shown(m_document.get())
    , ui(new Ui_CaptionEditVC)
{
    ui->setupUi(this);
    m_flow = new SubtitleTranslateFlow(QStringLiteral("srt"), QStringLiteral("CaptionEditVC"), this);
    connect(ui->Import_pushButton, &QPushButton::clicked, this, &CaptionEditVC::add_srtFile_toObj);
    connect(ui->to_WebTranslation_pushButton, &QPushButton::clicked, this, &CaptionEditVC::to_WebTranslation);
    connect(m_flow, &SubtitleTranslateFlow::captionsChanged, this, &CaptionEditVC::srtListReloadData);
    connect(m_flow, &SubtitleTranslateFlow::languagesChanged, this, &CaptionEditVC::setTranslationInfoUI);
    connect(ui->saveDraft_pushButton, &QPushButton::clicked, this, &CaptionEditVC::saveSRTFile);
    // buttonClicked answers clicks, not setChecked, so a button checked from code leaves m_outMode
    // unchanged.
    connect(ui->outSrtTyoeButtonGroup, &QButtonGroup::buttonClicked, this, &CaptionEditVC::outputModeChosen);
    ui->more_toolButton->hide();
    connect(ui->more_toolButton, &QToolButton::clicked, this, &CaptionEditVC::tool_show_Contextmenu);
    m_flow->setDocument(m_shown);
    setLanguageComboBox();
    ui->srt_widget->addData(m_shown, nullptr);
    ui->srt_widget->reloadData(true);
    // The lambda reads m_imported each time it is called, so it reports the latest import, and an
    // empty list while there are no ids.
    SourceFiles::add(this, [this] {
        return m_imported.ids.isEmpty() ? QList<SourceFiles::Source>() : QList<SourceFiles::Source>{m_imported};
    });
}

CaptionEditVC::~CaptionEditVC()
{
    delete ui;
}

// The pointer is kept and the destructor does not delete it, so obj must live as long as it is
// shown. Import and export dereference it untested and need it non-null.
void CaptionEditVC::setOBJ(My_video_subORC* obj)
{
    m_shown = obj;
    m_flow->setDocument(obj);
    setLanguageComboBox();
    ui->srt_widget->addData(obj, nullptr);
    ui->srt_widget->reloadData(true);
}

void CaptionEditVC::setLanguageComboBox()
{
    m_flow->fillLanguageLists(ui->raw_tr_comboBox, ui->target_comboBox);
}

void CaptionEditVC::setTranslationInfoUI()
{
    ui->translation_info_label->setText(m_shown ? m_shown->getTranslateShowInfo() : QString());
}

void CaptionEditVC::srtListReloadData()
{
    ui->srt_widget->reloadData(true);
}

void CaptionEditVC::to_WebTranslation()
{
    // The label is input as well as display: the text last put there is what the flow receives.
    m_flow->translate(ui->translation_info_label->text());
}

void CaptionEditVC::outputModeChosen(QAbstractButton* button)
{
    // A plain push button in the group leaves the chosen mode as it is.
    if (!button->isCheckable())
        return;
    const QString name = button->objectName();
    // Matched by object name, so renaming a button in the form silently turns its mode into 0, the
    // value for any other checkable button.
    m_outMode = name == QLatin1String("translation_below_radioButton")   ? 1
                : name == QLatin1String("translation_above_radioButton") ? 2
                : name == QLatin1String("outRawradioButton")             ? -1
                                                                         : 0;
    qDebug() << "Selected option:" << button->text();
}

// Every refusal returns before m_shown or m_imported is touched, so a failed import keeps the
// subtitles already listed.
void CaptionEditVC::add_srtFile_toObj()
{
    SubtitleDialogs& dialogs = SubtitleDialogs::instance();
    const QString path =
        dialogs.openFileName(this, QStringLiteral("添加SRT字幕文件"), OutputFile::dialogFolder(),
                             QString::fromLatin1(kFilter));
    if (path.isEmpty())
        return;
    // Binary: the reader decodes and ends lines itself (UTF-16, lone CR).
    SRT::ReadReport report;
    const std::vector<SRT::SubtitleItem> items = SRT::SrtParser::parsePath(path, &report);
    if (report.openFailed || report.notRegular) {
        qDebug() << "Error opening file.";
        dialogs.message(this, QMessageBox::Warning, QStringLiteral("错误"),
                        QStringLiteral("无法打开文件: ")
                            + (report.notRegular ? QStringLiteral("不是普通文件(管道、设备或文件夹)") : report.error));
        return;
    }
    qInfo() << "SRT file read as" << report.encoding << path;
    // Tested before the empty check, so that a failure is reported by its cause and not as a file
    // without subtitles.
    if (report.tooLarge) {
        dialogs.message(this, QMessageBox::Warning, QStringLiteral("错误"),
                        QStringLiteral("文件超过20MB,不是字幕文件,没有导入"));
        return;
    }
    if (report.readFailed) {
        dialogs.message(this, QMessageBox::Warning, QStringLiteral("错误"),
                        QStringLiteral("读取文件失败: ") + report.error);
        return;
    }
    if (items.empty()) {
        dialogs.message(this, QMessageBox::Warning, QStringLiteral("错误"), QStringLiteral("没有字幕内容"));
        return;
    }
    // Named only once shown: a refused file leaves the shown one's name.
    QString name = QFileInfo(path).baseName();
    // Say which reading was taken when it was not the usual UTF-8.
    if (!report.encoding.isEmpty() && report.encoding != QLatin1String("UTF-8"))
        name += QStringLiteral("  (%1)").arg(report.encoding);
    // baseName stops at the first dot: "film.en.srt" read as UTF-16 shows "film  (UTF-16)".
    ui->name_label->setText(name);
    m_imported = SourceFiles::source(QStringLiteral("SRT翻译页导入的字幕文件"), path);
    // Emptied in place: the widget and the flow were given this same pointer, so a reload is
    // enough.
    m_shown->sub_list.clear();
    ui->srt_widget->clear();
    for (const SRT::SubtitleItem& item : items) {
        My_sub_ok block;
        block.start_ms = item.start;
        block.end_ms = item.end;
        block.text = item.text;
        m_shown->sub_list.append(block);
    }
    ui->srt_widget->reloadData(true);
    setLanguageComboBox();
    // At most one notice appears, undecodable characters taking precedence over a guessed
    // encoding; the subtitles stay imported either way.
    if (report.undecodable)
        dialogs.message(this, QMessageBox::Warning, QStringLiteral("注意"),
                        QStringLiteral("文件中有无法识别的字符(按%1读取),已显示为 \uFFFD,请检查字幕内容")
                            .arg(report.encoding));
    else if (report.guessed)
        dialogs.message(this, QMessageBox::Warning, QStringLiteral("注意"),
                        QStringLiteral("无法确定文件的编码,已按%1读取,请检查字幕内容是否正确").arg(report.encoding));
}

void CaptionEditVC::saveSRTFile()
{
    SrtExport::saveAs(this, *m_shown, m_outMode, m_imported);
}

void CaptionEditVC::tool_show_Contextmenu()
{
    QMenu menu(this);
    QAction* exportAction = menu.addAction(QStringLiteral("导出srt字幕"));
    // exec blocks until the menu closes and returns null when it is dismissed, which never equals
    // exportAction.
    if (menu.exec(QCursor::pos()) == exportAction)
        saveSRTFile();
}
