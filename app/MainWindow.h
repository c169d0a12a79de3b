#pragma once

// The program's one top-level window: a column of navigation buttons on the
// left chooses the page of the stack on the right (home, batch list,
// settings, account); two buttons open the maker's pages; the File menu opens and
// saves the batch page's project.

#include <QMainWindow>
#include <QList>
#include <memory>

class FFMPEGTest;
class QToolButton;
class SettingSpanelQtWidgetsClass;
class SR_TaskListUI_main;
class SrtCaptionTrMainVC;
class SubtitlesTrQWidget;
class VideorRemixingVCmain;
class Ui_MainWindow;
class UserMainWindow;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The one window, made without parent on the first call. main() owns it
    // and destroys it before the application object.
    static MainWindow* singleton();

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void setCurrentButton(int index);
    // Closes as the window's close button does, but asks nothing (a
    // termination signal): a running batch is stopped.
    void closeWithoutAsking();
    int currentPage() const { return m_currentPage; }

    SR_TaskListUI_main* batchPage() const { return m_batchPage; }
    // The SRT translation page, built but reached by no control.
    SrtCaptionTrMainVC* srtPage() const { return m_testPage4.get(); }
    SubtitlesTrQWidget* draftPage() const { return m_testPage3.get(); }
    SettingSpanelQtWidgetsClass* settingsPage() const { return m_settingsPage; }
    UserMainWindow* userPage() const { return m_userPage; }
    VideorRemixingVCmain* remixPage() const { return m_remixPage.get(); }

    void toHome_Wnd();
    void toAvs_Wnd();
    void toSettingWnd();
    void toUserWnd();
    void toffmpeg_Wnd();
    void toSR_Wnd();
    void toSubtitlestr_Wnd();
    void toSrtCaptionTrMainVC_Wnd();
    void toSR_TaskListUI_main_Wnd();
    void toVideorRemixingVCmain_main_Wnd();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_action_triggered();
    void on_action_2_triggered();
    void on_toMoreTool_toolButton_clicked();
    void on_action_3_triggered();
    void on_action_4_triggered();

private:
    // What Ctrl+S does: the batch page shown, its project saved (the output
    // folder is stored only when its user picks one). True when the project
    // file was written.
    bool saveBatchProject();

    Ui_MainWindow* ui;
    int m_currentPage = 8;
    QList<QToolButton*> m_highlight;
    UserMainWindow* m_userPage = nullptr;
    SettingSpanelQtWidgetsClass* m_settingsPage = nullptr;
    // Test pages behind hidden buttons: the second sits in the stack, the
    // others are never shown; the fourth is the SRT translation page.
    std::unique_ptr<FFMPEGTest> m_testPage1;
    FFMPEGTest* m_testPage2 = nullptr;
    std::unique_ptr<SubtitlesTrQWidget> m_testPage3;
    std::unique_ptr<SrtCaptionTrMainVC> m_testPage4;
    SR_TaskListUI_main* m_batchPage = nullptr;
    // Built and kept hidden: no control leads to it yet. Its tasks join the
    // batch list.
    std::unique_ptr<VideorRemixingVCmain> m_remixPage;
    bool m_askBeforeClosing = true;
    bool m_closed = false;
};

// Gives a navigation button its icon: the SVG rendered at 8 times size and,
// when tint is set, every drawn pixel painted in colour with its alpha kept.
void setSvgIcon(QToolButton* button, const QString& svgPath, const QColor& colour, const QSize& size, bool tint);
