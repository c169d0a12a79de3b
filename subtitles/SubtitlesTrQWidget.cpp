/*
 * Lists the drafts found in the chosen source's index and opens a double-clicked or selected one
 * in a translation page on the same stack. getDraftList() and toTranslationVC() do their slow
 * reading through runAside(), which keeps the page painting and sets m_busy so that a second read
 * cannot start meanwhile. Row i of the list and m_drafts[i] belong together, so both are cleared
 * and filled as a pair. Only rows near the visible part hold a cell widget; showRowsInView() adds
 * and removes them as the view moves.
 */
#include "subtitles/SubtitlesTrQWidget.h"

#include "subtitles/DraftFile.h"
#include "subtitles/DraftIndex.h"
#include "subtitles/DraftsInfo.h"
#include "subtitles/JianyingDraftListCell.h"
#include "subtitles/SubtitleDialogs.h"
#include "subtitles/ToTranslationVC.h"
#include "ui_SubtitlesTrQWidget.h"

#include <QDebug>
#include <QEventLoop>
#include <QProgressDialog>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

namespace {

constexpr int kRowsAround = 4;

} // namespace

SubtitlesTrQWidget::SubtitlesTrQWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_SubtitlesTrQWidget)
{
    ui->setupUi(this);
    // Every row has the cell's size: the view lays 100,000 of them out at once.
    ui->listWidget->setUniformItemSizes(true);
    // Scrolling changes the value, a resize or a new row count changes the range, and either can
    // bring rows without a cell into view.
    connect(ui->listWidget->verticalScrollBar(), &QScrollBar::valueChanged, this, &SubtitlesTrQWidget::showRowsInView);
    connect(ui->listWidget->verticalScrollBar(), &QScrollBar::rangeChanged, this, &SubtitlesTrQWidget::showRowsInView);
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
        // Set before the read: getDraftList() runs a nested event loop, in which another show
        // event may arrive.
        m_listed = true;
        getDraftList();
    }
}

// Runs `work` on a thread of its own and returns when it has ended, so the work may hold
// references to the caller's locals. It must not touch widgets, which belong to this thread.
void SubtitlesTrQWidget::runAside(const QString& label, const std::function<void()>& work)
{
    // The dialog blocks input only once it is shown, after 300 ms; until then m_busy is what turns
    // clicks away.
    m_busy = true;
    QProgressDialog progress(label, QString(), 0, 0, this);
    progress.setCancelButton(nullptr);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    QEventLoop loop;
    const std::unique_ptr<QThread> thread(QThread::create(work));
    // Queued to this thread: a quick end still finds the loop running.
    connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    // The finished signal is emitted while the thread is still winding down, and a QThread must
    // not be deleted before it has stopped.
    thread->wait();
    m_busy = false;
}

void SubtitlesTrQWidget::getDraftList()
{
    // The timer of reload() can fire while a draft is being read.
    if (m_busy)
        return;
    m_listed = true;
    const QString path = DraftIndex::indexPath(m_source);
    qDebug() << "草稿索引" << path;
    QList<DraftsInfo> read;
    QString reason;
    DraftIndex::Status status = DraftIndex::Status::CannotOpen;
    // A large index takes seconds to read: the page keeps painting meanwhile.
    runAside(QStringLiteral("正在读取草稿记录…"), [&] { status = DraftIndex::readFile(path, &read, &reason); });
    SubtitleDialogs& dialogs = SubtitleDialogs::instance();
    switch (status) {
    // A failed read returns before the rows are touched, so an earlier list stays unless reload()
    // has already cleared it.
    case DraftIndex::Status::CannotOpen:
        dialogs.message(this, QMessageBox::Warning, QStringLiteral("文件不存在"),
                        QStringLiteral("不能正常加载草稿文件!请联系作者\n无法打开文件:") + path);
        return;
    case DraftIndex::Status::Refused:
    case DraftIndex::Status::TooManyEntries:
    case DraftIndex::Status::NameTooLong:
    case DraftIndex::Status::PathTooLong:
        dialogs.message(this, QMessageBox::Warning, QStringLiteral("无法读取草稿记录"),
                        QStringLiteral("不能正常加载草稿文件!\n") + reason);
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
    m_rowsWithCells.clear();
    m_drafts.clear();
    m_drafts.reserve(read.size());
    const QSize cellSize = JianyingDraftListCell::formSize();
    for (DraftsInfo& entry : read) {
        // Shared, so that an entry toTranslationVC() holds outlives the clearing of this list.
        m_drafts.append(std::make_shared<DraftsInfo>(std::move(entry)));
        auto* item = new QListWidgetItem;
        item->setSizeHint(cellSize);
        ui->listWidget->addItem(item);
    }
    if (!read.isEmpty())
        ui->listWidget->setCurrentRow(0);
    // Laid out at once, because showRowsInView() finds the visible rows by their position.
    ui->listWidget->doItemsLayout();
    showRowsInView();
}

void SubtitlesTrQWidget::showRowsInView()
{
    QListWidget* list = ui->listWidget;
    if (list->count() == 0)
        return;
    const QRect view = list->viewport()->rect();
    const QListWidgetItem* top = list->itemAt(view.topLeft());
    const QListWidgetItem* bottom = list->itemAt(view.bottomLeft());
    // With rows 10 to 20 visible, rows 6 to 24 get cells. No item at the bottom edge means the
    // rows end above it, and the last row stands in.
    const int first = qMax(0, (top ? list->row(top) : 0) - kRowsAround);
    const int last = qMin(list->count() - 1, (bottom ? list->row(bottom) : list->count() - 1) + kRowsAround);
    QList<int> kept;
    // m_rowsWithCells spares a walk over the whole list: just the rows that had a cell are checked
    // for removal.
    for (const int row : std::as_const(m_rowsWithCells)) {
        if (row >= first && row <= last)
            kept.append(row);
        else
            list->removeItemWidget(list->item(row));
    }
    for (int row = first; row <= last; ++row)
        if (!list->itemWidget(list->item(row))) {
            list->setItemWidget(list->item(row), new JianyingDraftListCell(m_drafts[row].get()));
            kept.append(row);
        }
    m_rowsWithCells = kept;
}

void SubtitlesTrQWidget::reload()
{
    if (m_busy)
        return;
    ui->listWidget->clear();
    m_rowsWithCells.clear();
    m_drafts.clear();
    // The list stays empty during these 300 ms; the timer is dropped if this widget is destroyed
    // first.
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
    // This handler just stores the source; the rows on show change with the next getDraftList().
    if (button->objectName() == QLatin1String("JianyingPro_radioButton"))
        m_source = DraftIndex::JianyingPro;
    else if (button->objectName() == QLatin1String("CapCut_radioButton"))
        m_source = DraftIndex::CapCut;
    qDebug() << "Selected option:" << button->text();
}

void SubtitlesTrQWidget::toTranslationVC(int row)
{
    if (m_busy || row < 0 || row >= m_drafts.size())
        return;
    const std::shared_ptr<DraftsInfo> entry = m_drafts[row];
    // A draft of many captions takes seconds to read: the page keeps
    // painting meanwhile. Nothing else touches the entry until it is read.
    bool read = false;
    runAside(QStringLiteral("正在读取草稿…"), [&read, entry] { read = entry->readDraft(); });
    // An empty page would hide why: the reason is shown and the list stays.
    if (!read) {
        SubtitleDialogs::instance().message(this, QMessageBox::Warning, QStringLiteral("无法打开草稿"),
                                            DraftFile::quoted(entry->draft_name) + QLatin1Char('\n') + entry->errorText);
        return;
    }
    // Created without a parent; addWidget() below makes the stack its owner.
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
    // removeWidget() takes the page off the stack without deleting it.
    ui->stackedWidget->removeWidget(page);
    // The signal comes from inside that page.
    page->deleteLater();
}

ToTranslationVC* SubtitlesTrQWidget::translationPage() const
{
    // Null while the list page is the current one.
    return qobject_cast<ToTranslationVC*>(ui->stackedWidget->currentWidget());
}
