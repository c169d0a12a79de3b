#include "subtitles/SubtitlesTrQWidget.h"

#include "subtitles/DraftIndex.h"
#include "subtitles/DraftsInfo.h"
#include "subtitles/JianyingDraftListCell.h"
#include "subtitles/SubtitleDialogs.h"
#include "subtitles/ToTranslationVC.h"
#include "ui_SubtitlesTrQWidget.h"

#include <QDebug>
#include <QTimer>

SubtitlesTrQWidget::SubtitlesTrQWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_SubtitlesTrQWidget)
{
    ui->setupUi(this);
    connect(ui->listWidget, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { toTranslationVC(ui->listWidget->row(item)); });
    connect(ui->reload_pushButton, &QPushButton::clicked, this, &SubtitlesTrQWidget::reload);
    connect(ui->to_translation_pushButton, &QPushButton::clicked, this, &SubtitlesTrQWidget::next);
    connect(ui->source_buttonGroup, &QButtonGroup::buttonClicked, this, &SubtitlesTrQWidget::sourceChosen);
}

SubtitlesTrQWidget::~SubtitlesTrQWidget()
{
    delete ui;
}

void SubtitlesTrQWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_listed) {
        m_listed = true;
        getDraftList();
    }
}

void SubtitlesTrQWidget::getDraftList()
{
    m_listed = true;
    const QString path = DraftIndex::indexPath(m_source);
    qDebug() << "草稿索引" << path;
    QList<DraftsInfo> read;
    SubtitleDialogs& dialogs = SubtitleDialogs::instance();
    switch (DraftIndex::readFile(path, &read)) {
    case DraftIndex::Status::CannotOpen:
        dialogs.message(this, QMessageBox::Warning, QStringLiteral("文件不存在"),
                        QStringLiteral("不能正常加载草稿文件!请联系作者\n无法打开文件:") + path);
        return;
    case DraftIndex::Status::NotAnObject:
        dialogs.message(this, QMessageBox::Warning, QStringLiteral("无法解析 JSON 数据"),
                        QStringLiteral("不能正常加载草稿文件!请联系作者\n无法解析数据:") + path);
        return;
    case DraftIndex::Status::Read:
        break;
    }
    // Rows and entries go together: row i always shows entry i.
    ui->listWidget->clear();
    m_drafts.clear();
    for (const DraftsInfo& entry : read) {
        m_drafts.append(std::make_shared<DraftsInfo>(entry));
        auto* item = new QListWidgetItem;
        auto* cell = new JianyingDraftListCell(m_drafts.last().get());
        item->setSizeHint(cell->size());
        ui->listWidget->addItem(item);
        ui->listWidget->setItemWidget(item, cell);
    }
    if (!read.isEmpty())
        ui->listWidget->setCurrentRow(0);
}

void SubtitlesTrQWidget::reload()
{
    ui->listWidget->clear();
    m_drafts.clear();
    QTimer::singleShot(300, this, &SubtitlesTrQWidget::getDraftList);
}

void SubtitlesTrQWidget::next()
{
    const int row = ui->listWidget->currentRow();
    if (row >= 0) {
        toTranslationVC(row);
        return;
    }
    SubtitleDialogs::instance().message(this, QMessageBox::Warning, QStringLiteral("提示"),
                                        QStringLiteral("请先选中需要翻译的草稿!\n或者双击需要翻译的草稿"));
}

void SubtitlesTrQWidget::sourceChosen(QAbstractButton* button)
{
    if (!button->isCheckable())
        return;
    if (button->objectName() == QLatin1String("JianyingPro_radioButton"))
        m_source = DraftIndex::JianyingPro;
    else if (button->objectName() == QLatin1String("CapCut_radioButton"))
        m_source = DraftIndex::CapCut;
    qDebug() << "Selected option:" << button->text();
}

void SubtitlesTrQWidget::toTranslationVC(int row)
{
    if (row < 0 || row >= m_drafts.size())
        return;
    const std::shared_ptr<DraftsInfo> entry = m_drafts[row];
    // An empty page would hide why: the reason is shown and the list stays.
    if (!entry->readDraft()) {
        SubtitleDialogs::instance().message(this, QMessageBox::Warning, QStringLiteral("无法打开草稿"),
                                            entry->draft_name + QLatin1Char('\n') + entry->errorText);
        return;
    }
    auto* page = new ToTranslationVC(nullptr);
    page->setDraft(entry);
    connect(page, &ToTranslationVC::returnToList, this, &SubtitlesTrQWidget::returnToList);
    ui->stackedWidget->addWidget(page);
    ui->stackedWidget->setCurrentWidget(page);
}

void SubtitlesTrQWidget::returnToList()
{
    QWidget* page = ui->stackedWidget->currentWidget();
    if (page == ui->page)
        return;
    ui->stackedWidget->removeWidget(page);
    // The signal comes from inside that page.
    page->deleteLater();
}

ToTranslationVC* SubtitlesTrQWidget::translationPage() const
{
    return qobject_cast<ToTranslationVC*>(ui->stackedWidget->currentWidget());
}
