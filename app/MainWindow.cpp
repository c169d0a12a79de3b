/*
 * Builds the main window with its pages and tool buttons, switches between the pages and decides
 * when the window may close. A page slot picks the widget in the stack and passes a page number to
 * setCurrentButton, which compares it with the number stored on the buttons to move the highlight
 * and set the title. Tasks made on the remixing page reach the batch page by signal, and the batch
 * page also opens and saves the project. The state of closing lies in m_askBeforeClosing and
 * m_closed, which closeEvent reads again after its questions because another close may have come
 * in between.
 */
#include "app/MainWindow.h"

#include "settings/Settings_info.h"
#include "app/FFMPEGTest.h"
#include "app/SettingSpanelQtWidgetsClass.h"
#include "app/ShellDialogs.h"
#include "resources/FenraResources.h"
#include "account/UserMainWindow.h"
#include "document/DraftContentObj.h"
#include "remix/VideorRemixingVCmain.h"
#include "subtitles/SrtCaptionTrMainVC.h"
#include "subtitles/SubtitlesTrQWidget.h"
#include "ui_MainWindow.h"
#include "workspace/SR_TaskListUI_main.h"
#include "workspace/SR_TaskQListWidget.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QUrl>

namespace {

// The look of a button at rest: no background until the mouse is over it. The colour #0099cc is a
// placeholder that accented() replaces.
const QString kStyleSheet01 = QStringLiteral(
    "QToolButton {    border: none;    border-radius: 2px;    text-align: center;    padding-left: 4px;}"
    "QToolButton:hover {    background-color: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #0099cc, stop:0.03 "
    "transparent);}"
    "QToolButton:pressed {    background-color: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #0099cc, stop:0.08 "
    "transparent);}");
// The look of the current page's button: the same, plus an accent stripe at the left edge that
// shows without the mouse.
const QString kStyleSheet02 = QStringLiteral(
    "QToolButton {    border: none;    border-radius: 2px;    text-align: center;    padding-left: 4px;    "
    "background-color: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #0099cc, stop:0.02 transparent);}"
    "QToolButton:hover {    background-color: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #0099cc, stop:0.03 "
    "transparent);}"
    "QToolButton:pressed {    background-color: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #0099cc, stop:0.08 "
    "transparent);}");

// Takes the sheet by value, since replace() changes the string in place and the two constants must
// keep their placeholder.
QString accented(QString sheet)
{
    return sheet.replace(QStringLiteral("#0099cc"), MY_DIY_Color_MAIN);
}

void openAddress(const char* address)
{
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(address)));
}

// Filled in by the first window's constructor and emptied by that window's destructor.
MainWindow* g_window = nullptr;

} // namespace

// Draws the SVG at eight times the icon size, so that the icon is scaled down and stays sharp on
// dense screens: 25 x 25 becomes an image of 200 x 200 pixels. The tooltip is a copy of the
// button's text at this moment, so the text has to be set before.
void setSvgIcon(QToolButton* button, const QString& svgPath, const QColor& colour, const QSize& size, bool tint)
{
    button->setToolTip(button->text());
    button->setIconSize(size);
    button->setFixedSize(45, 30);
    button->setStyleSheet(accented(kStyleSheet01));
    QImage image(qRound(size.width() * 8.0), qRound(size.height() * 8.0), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels; the tint below also relies on everything outside the
    // drawing being transparent.
    image.fill(Qt::transparent);
    QSvgRenderer svg(svgPath);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    svg.render(&painter, image.rect());
    if (tint) {
        // SourceIn keeps the alpha already in the image and takes the colour from the fill, so the
        // drawing keeps its shape and soft edges but becomes one colour throughout.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    // The painter has to let go of the image before it is converted.
    painter.end();
    button->setIcon(QIcon(QPixmap::fromImage(image)));
}

// Returns the registered window, whoever built it, and makes one if there is none. The constructor
// does the registering, so the result of new is not needed here.
MainWindow* MainWindow::singleton()
{
    // GUI thread only, as every window.
    if (!g_window)
        new MainWindow(nullptr);
    return g_window;
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui_MainWindow)
{
    if (!g_window)
        g_window = this;
    initFenraResources();

    // Pages first, as the form's stack takes them afterwards.
    m_userPage = new UserMainWindow(nullptr);
    // The pages kept as plain pointers are adopted by the stack through addWidget further down and
    // die with it. Those in a unique_ptr are not added to the stack and stay owned by this
    // window's members.
    m_settingsPage = new SettingSpanelQtWidgetsClass(nullptr);
    m_testPage1 = std::make_unique<FFMPEGTest>(nullptr);
    m_testPage2 = new FFMPEGTest(nullptr);
    m_testPage3 = std::make_unique<SubtitlesTrQWidget>(nullptr);
    m_testPage4 = std::make_unique<SrtCaptionTrMainVC>(nullptr);
    m_batchPage = new SR_TaskListUI_main(nullptr);
    m_remixPage = std::make_unique<VideorRemixingVCmain>(nullptr);

    ui->setupUi(this);
    setWindowTitle(QString());

    const QColor accent(MY_DIY_Color_MAIN);
    const QSize iconSize(25, 25);
    setSvgIcon(ui->home_toolButton, QStringLiteral(":/new/1_1image/Resource/image/Quarix/house.svg"), accent,
               iconSize, true);
    setSvgIcon(ui->setting_toolButton, QStringLiteral(":/new/1_1image/Resource/image/Quarix/gearshape.svg"), accent,
               iconSize, true);
    setSvgIcon(ui->user_toolButton,
               QStringLiteral(":/new/1_1image/Resource/image/Quarix/person.crop.circle.fill.svg"), accent, iconSize,
               true);
    setSvgIcon(ui->toolButton_toHelp, QStringLiteral(":/new/prefix1/Resource/image/Dunmarsh/questionmark.circle.svg"),
               accent, iconSize, true);
    setSvgIcon(ui->SR_toolButton,
               QStringLiteral(":/new/1_1image/Resource/image/Dunmarsh/1.1/icloud.and.arrow.down.fill.svg"), accent,
               iconSize, true);
    // A smaller icon than the others: 25 * 0.7 = 17.5, rounded to 18 x 18.
    setSvgIcon(ui->toMoreTool_toolButton, QStringLiteral(":/new/prefix1/Resource/image/Dunmarsh/link.svg"), accent,
               QSize(qRound(25 * 0.7), qRound(25 * 0.7)), true);
    // Without tint the drawing keeps its own colours and the accent passed here is not used.
    setSvgIcon(ui->to_subtitlestr_Button, QStringLiteral(":/new/1_1image/Resource/image/Dunmarsh/1.1/icloud.and.arrow.down.fill.svg"),
               accent, iconSize, false);
    setSvgIcon(ui->to_srtcaptiontrmainvc_toolButton,
               QStringLiteral(":/new/1_1image/Resource/image/Dunmarsh/1.1/icloud.and.arrow.down.fill.svg"), accent,
               iconSize, false);
    setSvgIcon(ui->to_Fenra_toolButton, QStringLiteral(":/new/1_1image/Resource/image/fenra.svg"), accent, iconSize,
               false);

    // The page numbers must match those the slots pass to setCurrentButton. They are not positions
    // in the stack: the settings page is 2 and the batch page 8, whatever order they are added in.
    // 100 belongs to a button that opens a web address and has no page.
    const struct {
        QToolButton* button;
        int page;
    } pages[] = {{ui->home_toolButton, 0},
                 {ui->avs_toolButton, 1},
                 {ui->SR_toolButton, 5},
                 {ui->to_subtitlestr_Button, 6},
                 {ui->to_srtcaptiontrmainvc_toolButton, 7},
                 {ui->to_Fenra_toolButton, 8},
                 {ui->ffmpeg_toolButton, 4},
                 {ui->to_videoremixingvc_toolButton, 9},
                 {ui->toMoreTool_toolButton, 100},
                 {ui->setting_toolButton, 2},
                 {ui->user_toolButton, 3}};
    for (const auto& entry : pages)
        entry.button->setProperty("current", entry.page);
    // Hidden only: these buttons still get their page number, style and connections.
    for (QToolButton* hidden : {ui->avs_toolButton, ui->ffmpeg_toolButton, ui->SR_toolButton,
                                ui->to_subtitlestr_Button, ui->to_srtcaptiontrmainvc_toolButton,
                                ui->to_videoremixingvc_toolButton})
        hidden->setVisible(false);
    ui->setting_toolButton->setVisible(true);

    // The buttons setCurrentButton restyles. Every one needs an entry in the table above, because
    // a missing property reads as 0 and would light up together with the home button.
    m_highlight = {ui->home_toolButton,
                   ui->setting_toolButton,
                   ui->user_toolButton,
                   ui->to_subtitlestr_Button,
                   ui->to_srtcaptiontrmainvc_toolButton,
                   ui->to_Fenra_toolButton,
                   ui->to_videoremixingvc_toolButton};

    // addWidget makes the stack the page's parent and so its owner.
    ui->stackedWidget->addWidget(m_testPage2);
    ui->stackedWidget->addWidget(m_settingsPage);
    ui->stackedWidget->addWidget(m_userPage);
    ui->stackedWidget->addWidget(m_batchPage);
    m_remixPage->hide();

    connect(ui->home_toolButton, &QToolButton::clicked, this, &MainWindow::toHome_Wnd);
    connect(ui->avs_toolButton, &QToolButton::clicked, this, &MainWindow::toAvs_Wnd);
    connect(ui->SR_toolButton, &QToolButton::clicked, this, &MainWindow::toSR_Wnd);
    connect(ui->to_subtitlestr_Button, &QToolButton::clicked, this, &MainWindow::toSubtitlestr_Wnd);
    connect(ui->to_srtcaptiontrmainvc_toolButton, &QToolButton::clicked, this, &MainWindow::toSrtCaptionTrMainVC_Wnd);
    connect(ui->to_Fenra_toolButton, &QToolButton::clicked, this, &MainWindow::toSR_TaskListUI_main_Wnd);
    connect(ui->ffmpeg_toolButton, &QToolButton::clicked, this, &MainWindow::toffmpeg_Wnd);
    connect(ui->to_videoremixingvc_toolButton, &QToolButton::clicked, this,
            &MainWindow::toVideorRemixingVCmain_main_Wnd);
    connect(ui->setting_toolButton, &QToolButton::clicked, this, &MainWindow::toSettingWnd);
    connect(ui->user_toolButton, &QToolButton::clicked, this, &MainWindow::toUserWnd);
    connect(ui->toolButton_toHelp, &QToolButton::clicked, this, [] { openAddress(TO_URL_APP_HELP); });

    // Ctrl+I and Ctrl+S answer wherever the focus is in the window, on
    // every page.
    for (QAction* action : {ui->action_3, ui->action_4})
        action->setShortcutContext(Qt::WindowShortcut);

    ui->version_label->setText(QCoreApplication::applicationVersion());
    // Drawn large and then scaled down smoothly, which gives cleaner edges at 72 pixels than
    // drawing at that size.
    QSvgRenderer logo(QStringLiteral(":/new/1_1image/Resource/image/fenra.svg"));
    QImage logoImage(512, 512, QImage::Format_ARGB32_Premultiplied);
    logoImage.fill(Qt::transparent);
    QPainter painter(&logoImage);
    logo.render(&painter);
    painter.end();
    ui->logo_label->setPixmap(QPixmap::fromImage(logoImage).scaled(72, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    // The window starts on the batch page, with its button highlighted and its title set.
    toSR_TaskListUI_main_Wnd();
    connect(m_remixPage.get(), &VideorRemixingVCmain::task_to_list, m_batchPage, &SR_TaskListUI_main::add_task);
}

MainWindow::~MainWindow()
{
    // A remix still being built stops; its task never reaches the batch list.
    m_remixPage.reset();
    // Frees only the form's table of pointers. The widgets are children of the window and are
    // deleted later, by the base class destructor.
    delete ui;
    // A second window that was never registered must not clear the entry of the first.
    if (g_window == this)
        g_window = nullptr;
}

// Highlights the button whose number equals index and gives the window its text as title; the
// others go back to the resting look. An index that no listed button carries, such as 1 or 4,
// clears the highlight and leaves the title as it was.
void MainWindow::setCurrentButton(int index)
{
    m_currentPage = index;
    for (QToolButton* button : std::as_const(m_highlight)) {
        if (button->property("current").toInt() == index) {
            button->setStyleSheet(accented(kStyleSheet02));
            setWindowTitle(button->text());
        } else {
            button->setStyleSheet(accented(kStyleSheet01));
        }
    }
}

void MainWindow::toHome_Wnd()
{
    // The home page comes with the form itself; the constructor does not add it.
    ui->stackedWidget->setCurrentWidget(ui->home_Whm);
    setCurrentButton(0);
}

void MainWindow::toAvs_Wnd()
{
    ui->stackedWidget->setCurrentWidget(m_testPage1.get());
    setCurrentButton(1);
}

void MainWindow::toSettingWnd()
{
    ui->stackedWidget->setCurrentWidget(m_settingsPage);
    setCurrentButton(2);
}

void MainWindow::toUserWnd()
{
    ui->stackedWidget->setCurrentWidget(m_userPage);
    setCurrentButton(3);
}

void MainWindow::toffmpeg_Wnd()
{
    ui->stackedWidget->setCurrentWidget(m_testPage2);
    setCurrentButton(4);
}

void MainWindow::toSR_Wnd() {}

void MainWindow::toSubtitlestr_Wnd()
{
    ui->stackedWidget->setCurrentWidget(m_testPage3.get());
    setCurrentButton(6);
}

void MainWindow::toSrtCaptionTrMainVC_Wnd()
{
    ui->stackedWidget->setCurrentWidget(m_testPage4.get());
    setCurrentButton(7);
}

void MainWindow::toSR_TaskListUI_main_Wnd()
{
    ui->stackedWidget->setCurrentWidget(m_batchPage);
    setCurrentButton(8);
}

// The remixing page is in no stack: only the highlight changes.
void MainWindow::toVideorRemixingVCmain_main_Wnd()
{
    setCurrentButton(9);
}

void MainWindow::on_action_triggered()
{
    qDebug() << "点击";
    openAddress(TO_URL_ABOUTUS);
}

void MainWindow::on_action_2_triggered()
{
    qDebug() << "点击";
    openAddress(TO_URL_license);
}

void MainWindow::on_toMoreTool_toolButton_clicked()
{
    openAddress(TO_URL_MoreAPP);
}

void MainWindow::on_action_3_triggered()
{
    // Switches first, so that the opened list is what the window shows.
    toSR_TaskListUI_main_Wnd();
    m_batchPage->readProject();
}

void MainWindow::on_action_4_triggered()
{
    saveBatchProject();
}

// The result matters to closeEvent, which keeps the window open on false; the menu action ignores
// it.
bool MainWindow::saveBatchProject()
{
    toSR_TaskListUI_main_Wnd();
    return m_batchPage->saveProject();
}

// Closes without any question, even over a running batch or unsaved changes. It may arrive while
// closeEvent is waiting for an answer: the inner close then finishes the work and sets m_closed,
// and the outer one finds that out when its question returns.
void MainWindow::closeWithoutAsking()
{
    m_askBeforeClosing = false;
    close();
}

// Closing never deletes tasks. The editors' open messages, questions and
// menus end first: one close asks what it asks once, with nothing else up.
// During a batch it asks first; "是" stops the batch and waits for it before
// anything else is asked. With changes of the list since the last save or
// open it then asks whether to save them. Then it closes the editor windows
// and ends the program.
void MainWindow::closeEvent(QCloseEvent* event)
{
    // A second close while the questions are up (a termination signal) has
    // ended everything already.
    if (m_closed) {
        event->accept();
        return;
    }
    if (m_askBeforeClosing)
        m_batchPage->listWidget()->editors().endOpenDialogs();
    if (m_batchPage->isBatchRunning() && m_askBeforeClosing) {
        // A batch that ends while the question is up leaves it as it is:
        // its buttons keep their places and their meaning ("是" closes, "否"
        // stays) until the user answers. A new text would resize the box and
        // move the buttons under the cursor.
        const bool yes = ShellDialogs::instance().askYesNo(this, tr("提示"), tr("批量处理正在运行。停止处理并退出吗？"));
        // The question runs its own event loop, so a whole other close may have happened
        // meanwhile. Then shutdown and quit are done, and the answer no longer counts. The same
        // test follows each later step that can wait.
        if (m_closed)
            return;
        if (!yes) {
            event->ignore();
            return;
        }
        // Nothing further starts, and the save question that may follow
        // sees the batch as it ended.
        m_batchPage->stopAndWait();
        if (m_closed)
            return;
    }
    if (m_askBeforeClosing && m_batchPage->hasUnsavedChanges()) {
        const ShellDialogs::SaveChoice choice = ShellDialogs::instance().askSave(
            this, tr("提示"), tr("任务列表自上次保存或打开工程以来有更改。退出前保存工程吗？"));
        if (m_closed)
            return;
        // Cancel keeps the window open, but a batch stopped above is not started again.
        if (choice == ShellDialogs::SaveChoice::Cancel) {
            event->ignore();
            return;
        }
        // The remaining choice skips this block and closes without saving.
        if (choice == ShellDialogs::SaveChoice::Save) {
            const bool saved = saveBatchProject();
            if (m_closed)
                return;
            // No saved project, no exit: the changes exist only in the open list.
            if (!saved) {
                event->ignore();
                return;
            }
        }
    }
    // Set before shutdown() and quit(), so that a close event either of them brings about is
    // accepted at the top and does not run all this a second time.
    m_closed = true;
    m_batchPage->shutdown();
    event->accept();
    QCoreApplication::quit();
}
