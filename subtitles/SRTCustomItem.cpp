/*
 * Fills a caption row's form from its block once, then lets each field's signal write the edit
 * back. The handlers look the block up by uuid through block() at that moment, so they follow it
 * to a new position when rows are inserted or removed. Inserting and deleting are not done here:
 * they go out as signals to the list, which changes the document and calls updataIndexUi on
 * editors whose position may have moved.
 */
#include "subtitles/SRTCustomItem.h"

#include "resources/FenraResources.h"
#include "subtitles/My_video_subORC.h"
#include "subtitles/SRTQTime.h"
#include "subtitles/SubtitleDialogs.h"
#include "ui_SRTCustomItem.h"

#include <QDebug>
#include <QMenu>
#include <QRegularExpressionValidator>
#include <QToolTip>

namespace {

// The #name selector keeps the border on the one field, away from its child widgets, so name must
// be that field's object name.
QString border(const QString& name, const char* colour)
{
    return QStringLiteral("#%1{\nborder: 1px solid %2;\nborder-radius:3px;\n}").arg(name, QLatin1String(colour));
}

const char* const kGreen = "rgb(0, 85, 0)";
const char* const kRed = "red";

} // namespace

SRTCustomItem::SRTCustomItem(My_video_subORC* obj, QString uuid)
    : ui(new Ui_SRTCustomItemClass)
    , m_uuid(std::move(uuid))
    , m_obj(obj)
{
    initFenraResources();
    ui->setupUi(this);
    // Without a block, as with the null document the list passes to measure a row, the form still
    // has its size but no field is connected.
    const My_sub_ok* b = block();
    if (!b)
        return;

    // Fields first, handlers after: building an editor never writes.
    ui->lineEdit->setText(SRTQTime::toSRTString(b->start_ms));
    ui->lineEdit_2->setText(SRTQTime::toSRTString(b->end_ms));
    // Caption texts are plain text: "<i>" typed or read stays as it is.
    ui->textEdit->setPlainText(b->text);
    // Limits the characters only: "1:2" passes here and is refused by timeEdited.
    auto* validator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9:,]+$")), this);
    ui->lineEdit->setValidator(validator);
    ui->lineEdit_2->setValidator(validator);
    updataIndexUi();

    // Fixed for this editor's life: a later change of target language shows only once the list
    // makes a new editor.
    const QString language = m_obj->currentTargetLanguage();
    if (!language.isEmpty()) {
        ui->textEdit_2->setPlainText(b->translations.value(language));
        // What the field shows is what is exported, an empty field included.
        connect(ui->textEdit_2, &QTextEdit::textChanged, this, [this, language] {
            if (My_sub_ok* target = block())
                target->translations.insert(language, ui->textEdit_2->toPlainText());
        });
    }
    connect(ui->textEdit, &QTextEdit::textChanged, this, [this] {
        const QString text = ui->textEdit->toPlainText();
        My_sub_ok* target = block();
        // Empty source text is marked red and not stored: clearing "Hi" in one step leaves "Hi" in
        // the block, backspacing leaves "H".
        if (text.isEmpty()) {
            ui->textEdit->setStyleSheet(border(QStringLiteral("textEdit"), kRed));
            return;
        }
        ui->textEdit->setStyleSheet(border(QStringLiteral("textEdit"), kGreen));
        if (target)
            target->text = text;
    });
    connect(ui->lineEdit, &QLineEdit::editingFinished, this, [this] { timeEdited(ui->lineEdit, true); });
    connect(ui->lineEdit_2, &QLineEdit::editingFinished, this, [this] { timeEdited(ui->lineEdit_2, false); });
    connect(ui->seektoolButton, &QPushButton::clicked, this, [this] {
        if (const My_sub_ok* target = block())
            emit setVideoPosition(target->start_ms);
    });
    connect(ui->addpushButton, &QPushButton::clicked, this, [this] { emit add_obj(m_uuid); });
    connect(ui->delpushButton, &QPushButton::clicked, this, [this] { emit del_obj(m_uuid); });

    for (QLineEdit* field : {ui->lineEdit, ui->lineEdit_2}) {
        field->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(field, &QWidget::customContextMenuRequested, this,
                [this, field](const QPoint& pos) { timeFieldMenu(field, pos); });
    }
    ui->textEdit->setRecognitionEntry(true);
}

SRTCustomItem::~SRTCustomItem()
{
    delete ui;
}

// The pointer goes into sub_list and holds only until that list changes: use it at once, don't
// keep it.
My_sub_ok* SRTCustomItem::block() const
{
    const int i = m_obj ? m_obj->indexOf(m_uuid) : -1;
    return i < 0 ? nullptr : &m_obj->sub_list[i];
}

void SRTCustomItem::updataIndexUi()
{
    ui->index_label->setText(QString::number(m_obj ? m_obj->indexOf(m_uuid) : -1));
    // The form's 20 pixels hold three digits: wider for long documents, the
    // same width in every row.
    const qsizetype rows = m_obj ? m_obj->sub_list.size() : 0;
    // Measured for the highest index, not this row's own: 1001 rows end at 1000, so the width is
    // that of "8888".
    const QString widest(QString::number(qMax<qsizetype>(rows - 1, 0)).size(), QLatin1Char('8'));
    const int width = qMax(20, ui->index_label->fontMetrics().horizontalAdvance(widest) + 4);
    ui->index_label->setMinimumWidth(width > 20 ? width : 0);
    ui->index_label->setMaximumWidth(width);
}

void SRTCustomItem::timeEdited(QLineEdit* field, bool start)
{
    My_sub_ok* target = block();
    if (!target)
        return;
    qint64 ms = 0;
    // A refused time leaves the block's old value and the typed text in place; "00:00:05,250"
    // stores 5250. Start and end are not compared.
    if (!SRTQTime::parseSRTString(field->text(), &ms)) {
        QToolTip::showText(field->mapToGlobal(QPoint(100, 0)), QStringLiteral("error format '00:00:00,000'"));
        field->setStyleSheet(border(field->objectName(), kRed));
        return;
    }
    field->setStyleSheet(border(field->objectName(), kGreen));
    (start ? target->start_ms : target->end_ms) = ms;
}

void SRTCustomItem::timeFieldMenu(QLineEdit* field, const QPoint& pos)
{
    QMenu* menu = field->createStandardContextMenu();
    menu->addAction(tr("插入当前时间点"), field, [this, field] {
        // The subtitle pages play no video: 00:00:00,000 would be no time.
        if (!m_nowTime) {
            SubtitleDialogs::instance().message(window(), QMessageBox::Information, tr("插入当前时间点"),
                                                tr("本页没有播放视频，没有当前时间可以插入。"));
            return;
        }
        // setText emits no editingFinished, so the block takes this time only once the field
        // finishes editing.
        field->setText(SRTQTime::toSRTString(*m_nowTime));
    });
    menu->exec(field->mapToGlobal(pos));
    delete menu;
}
