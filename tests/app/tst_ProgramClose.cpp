#include "ShellTestKit.h"
#include "app/ShellDialogs.h"
#include "app/MainWindow.h"
#include "document/DraftContentObj.h"
#include "support/FixtureVideo.h"
#include "support/Bounded.h"
#include "support/MltTestEnv.h"
#include "document/MultitrackModel.h"
#include "filters/MotionTrackerDialog.h"
#include "filters/ServicePresetWidget.h"
#include "remix/VideorRemixingVCmain.h"
#include "timeline/VideoTimeVC.h"
#include "workspace/SR_TaskListUI_main.h"
#include "workspace/SR_TaskQListWidget.h"
#include "workspace/SmartRemovalMain.h"
#include "workspace/VideoAnalyseVC.h"
#include "workspace/VideoAttributeVC.h"
#include "workspace/WorkspaceDesktop.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QAction>
#include <QApplication>
#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <qpa/qwindowsysteminterface.h>
#include <gtest/gtest.h>
#include <mlt++/Mlt.h>

using namespace fenra::test;

namespace {

QStringList twoSubtitledVideos()
{
    QStringList videos;
    for (int i = 0; i < 2; ++i) {
        FixtureVideoSpec spec;
        spec.frames = 120 + i;
        spec.audio = false;
        spec.subtitles = {{QStringLiteral("字幕 %1").arg(i), 0, spec.frames - 1, 60, 135, 24}};
        videos << FixtureVideo::make(spec);
    }
    return videos;
}

FixtureVideoSpec subtitledVideo(int frames)
{
    FixtureVideoSpec spec;
    spec.frames = frames;
    spec.audio = false;
    spec.subtitles = {{QStringLiteral("字幕 %1").arg(frames), 0, frames - 1, 60, 135, 24}};
    return spec;
}

// Answers the batch page's project dialogs: the file to save under or to
// open, and records its warnings and notes.
struct ProjectDesktop {
    ProjectDesktop()
        : saved(WorkspaceDesktop::instance())
    {
        WorkspaceDesktop& d = WorkspaceDesktop::instance();
        d.saveFileName = [this](QWidget*, const QString&, const QString& start, const QString&) {
            ++saveDialogs;
            proposals << start;
            return saveName;
        };
        d.openFileName = [this](QWidget*, const QString&, const QString&, const QString&) { return openName; };
        d.askYesNo = [](QWidget*, const QString&, const QString&) { return true; };
        d.warn = [this](QWidget*, const QString&, const QString& text) { warnings << text; };
        d.note = [this](const QString& text) { notes << text; };
    }
    ~ProjectDesktop() { WorkspaceDesktop::instance() = saved; }

    WorkspaceDesktop saved;
    QString saveName, openName;
    int saveDialogs = 0;
    QStringList proposals; // where the save dialogs started
    QStringList warnings, notes;
};

const QString kSaveQuestion = QStringLiteral("任务列表自上次保存或打开工程以来有更改。退出前保存工程吗？");

bool imported(SR_TaskListUI_main* page, int tasks)
{
    return QTest::qWaitFor([&] { return !page->isImporting() && page->tasks().size() == tasks; }, 120000);
}

// Shows the window and runs a batch of a long video and a short one,
// returning once the first of them is under way.
::testing::AssertionResult batchUnderWay(MainWindow& window)
{
    window.show();
    SR_TaskListUI_main* page = window.batchPage();
    page->add_to_obj({FixtureVideo::make(subtitledVideo(600)), FixtureVideo::make(subtitledVideo(30))});
    if (!imported(page, 2))
        return ::testing::AssertionFailure() << "the two videos were not imported";
    page->run();
    if (!QTest::qWaitFor([&] { return page->tasks()[0]->getState() == 2; }, 120000))
        return ::testing::AssertionFailure() << "the first task did not start";
    return ::testing::AssertionSuccess();
}

// One property of every task a project file holds, in order
// ("Task::DraftName", "Task::state", ...).
QStringList projectTaskValues(const QString& file, const QString& name)
{
    QFile project(file);
    if (!project.open(QIODevice::ReadOnly))
        return {};
    QStringList values;
    const QJsonArray entries = QJsonDocument::fromJson(project.readAll()).object().value("project_contents").toArray();
    for (const QJsonValue& entry : entries) {
        const QString xml = entry.toObject().value("xml").toString();
        const QString key = QStringLiteral("<property name=\"%1\">").arg(name);
        const qsizetype at = xml.indexOf(key);
        const qsizetype from = at + key.size();
        values << (at < 0 ? QString() : xml.mid(from, xml.indexOf('<', from) - from));
    }
    return values;
}

QStringList taskNames(SR_TaskListUI_main* page)
{
    QStringList names;
    for (DraftContentObj* task : page->tasks())
        names << QString::fromStdString(task->getName());
    return names;
}

// A project of the two subtitled videos, saved in `dir`.
QString savedProject(const QTemporaryDir& dir, ProjectDesktop& desktop)
{
    const QString file = dir.filePath("two.fenrapro");
    SR_TaskListUI_main page;
    page.add_to_obj(twoSubtitledVideos());
    EXPECT_TRUE(imported(&page, 2));
    desktop.saveName = file;
    EXPECT_TRUE(page.saveProject());
    return file;
}

// The program, driven, in `home`: its editor shown on the `videos` queued at
// launch (and `more` set in its environment); all it writes goes into *output.
// Killed when the returned guard goes, should it still run.
struct ProgramRun
{
    ProgramRun(const QString& home, const QStringList& videos, const QList<QPair<QString, QString>>& more = {})
    {
        QProcessEnvironment env = programEnvironment(home);
        env.insert("FENRA_AUTOSTART_VIDEOS", videos.join(QDir::listSeparator()));
        env.insert("FENRA_AUTOSTART_EDITOR", "1");
        for (const auto& [name, value] : more)
            env.insert(name, value);
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&program, &QProcess::readyRead, [this] { output += program.readAll(); });
        program.start(QCoreApplication::applicationDirPath() + "/fenra-driven", {});
    }
    ~ProgramRun()
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }
    // The waits last while the program writes.
    bool waitFor(const char* text)
    {
        return waitWhileAdvancing([&] { return output.contains(text); }, [this] { return qint64(output.size()); });
    }

    QProcess program;
    QByteArray output;
};

} // namespace

// The real program: a short and a long task queued at launch, the long one's
// editor shown (its preview holds the audio device), the batch started. Once
// the short task's MP4 is finished, SIGTERM or SIGINT closes the window as its
// close button does (without the question): the program ends with code 0
// without running the long task to its end, the finished MP4 is whole, the
// stopped task leaves no file behind.
TEST(ProgramClose, TerminationDuringABatchStopsItAndExitsCleanly)
{
    const FixtureVideoSpec shortSpec = subtitledVideo(25);
    const QString shortVideo = FixtureVideo::make(shortSpec);
    const QString longVideo = FixtureVideo::make(subtitledVideo(600));
    ASSERT_FALSE(shortVideo.isEmpty());
    ASSERT_FALSE(longVideo.isEmpty());
    const QString shortName = QFileInfo(shortVideo).completeBaseName() + QStringLiteral(".mp4");

    for (const int signal : {SIGTERM, SIGINT}) {
        const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
        QTemporaryDir home;
        ProgramRun run(home.path(), {shortVideo, longVideo});
        QProcess& program = run.program;
        QByteArray& output = run.output;
        ASSERT_TRUE(program.waitForStarted(120000)) << name;

        // The program writes as it goes: the waits last while it does.
        const auto writing = [&] { return qint64(output.size()); };
        ASSERT_TRUE(run.waitFor("Fenra: batch of")) << name << output.right(2000).constData();
        ASSERT_TRUE(output.contains("Fenra: editor shown, preview on")) << name << output.right(2000).constData();
        ASSERT_TRUE(output.contains("Fenra: batch of 2 tasks started")) << name << output.right(2000).constData();
        const QDir exportDir(home.path() + "/Videos/Fenra/export");
        // The name is reserved (an empty file) when the export starts; the
        // finished file takes its place.
        ASSERT_TRUE(waitWhileAdvancing([&] { return QFileInfo(exportDir.filePath(shortName)).size() > 0; }, writing))
            << name;
        // The long task is at work now.
        QTest::qWait(300);
        ::kill(pid_t(program.processId()), signal);
        // The long task is stopped, not run to its end: it leaves no file
        // (below), however long a loaded machine takes to end the program.
        ASSERT_TRUE(program.waitForFinished(300000)) << name << ": the program did not end";
        output += program.readAll();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << name << output.right(3000).constData();
        EXPECT_EQ(program.exitCode(), 0) << name;
        EXPECT_FALSE(output.contains("QThread: Destroyed while thread is still running")) << name;

        // The finished MP4 is whole; the stopped task left nothing, not even
        // a hidden part file.
        EXPECT_EQ(exportDir.entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{shortName}) << name;
        const FixtureProbe probe = FixtureVideo::probe(exportDir.filePath(shortName));
        EXPECT_TRUE(probe.ok) << name;
        EXPECT_EQ(probe.frames, shortSpec.frames) << name;
    }
}

// The real program with one of its editor's dialogs open (the timeline's
// warning, the export's file dialog and its question, the attribute panel's
// warning, the timeline's menu, the analysis with its progress, a region's
// tracking runs, the preset row's question): SIGTERM or
// SIGINT ends it cleanly, the dialog's loop first, then its window.
TEST(ProgramClose, TerminationWithAnEditorDialogOpenExitsCleanly)
{
    const QString video = FixtureVideo::make(subtitledVideo(150));
    ASSERT_FALSE(video.isEmpty());
    for (const char* dialog : {"message", "export", "replace", "panel", "menu", "analysis", "tracker", "preset"}) {
        for (const int signal : {SIGTERM, SIGINT}) {
            const std::string name = std::string(dialog) + (signal == SIGTERM ? " SIGTERM" : " SIGINT");
            QTemporaryDir home;
            ProgramRun run(home.path(), {video}, {{"FENRA_AUTOSTART_DIALOG", QString::fromLatin1(dialog)}});
            QProcess& program = run.program;
            QByteArray& output = run.output;
            ASSERT_TRUE(program.waitForStarted(120000)) << name;
            ASSERT_TRUE(run.waitFor("Fenra: dialog open")) << name << output.right(2000).constData();
            ::kill(pid_t(program.processId()), signal);
            ASSERT_TRUE(program.waitForFinished(300000)) << name << ": the program did not end";
            output += program.readAll();
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << name << output.right(3000).constData();
            EXPECT_EQ(program.exitCode(), 0) << name << output.right(3000).constData();
            EXPECT_FALSE(output.contains("double free")) << name;
        }
    }
}

// The editor's dialogs, each opened as the editor opens it.
struct EditorDialog {
    const char* name;
    std::function<void(SmartRemovalMain*)> open;
};

const EditorDialog kEditorDialogs[] = {
    {"message", [](SmartRemovalMain* editor) {
         VideoTimeVC* timeline = editor->findChild<VideoTimeVC*>();
         timeline->showMessage(timeline, QStringLiteral("无法添加字幕：插入后，后面的片段会被推到视频结尾之后"));
     }},
    {"replace", [](SmartRemovalMain* editor) {
         VideoTimeVC* timeline = editor->findChild<VideoTimeVC*>();
         timeline->askReplace(timeline, QDir::temp().filePath(QStringLiteral("导出.mp4")));
     }},
    {"exportPath", [](SmartRemovalMain* editor) {
         VideoTimeVC* timeline = editor->findChild<VideoTimeVC*>();
         timeline->askExportPath(timeline);
     }},
    {"paste", [](SmartRemovalMain* editor) {
         VideoTimeVC* timeline = editor->findChild<VideoTimeVC*>();
         QList<PasteChoice> choices;
         timeline->choosePaste({}, &choices);
     }},
    {"panel", [](SmartRemovalMain* editor) {
         VideoAttributeVC* panel = editor->attributePanel();
         panel->tell(panel, QStringLiteral("提示"), QStringLiteral("批量处理正在运行此任务，请稍后再试。"));
     }},
    {"analysis", [](SmartRemovalMain* editor) {
         VideoAnalyseVC* tab = editor->attributePanel()->analyseTab();
         VideoAnalyseVC::warn(tab, QStringLiteral("提示"), QStringLiteral("批量处理正在运行此任务，请稍后再试。"));
     }},
    // The tracking runs' window a region's form opens, and its question.
    {"tracker", [](SmartRemovalMain* editor) {
         const std::unique_ptr<Mlt::Filter> region(editor->task()->create_Filter(0, 10));
         editor->attributePanel()->loadsKeyframesFromMotionTracking(region.get());
     }},
    {"trackerDelete", [](SmartRemovalMain* editor) {
         const std::unique_ptr<Mlt::Filter> region(editor->task()->create_Filter(0, 10));
         editor->attributePanel()->loadsKeyframesFromMotionTracking(region.get());
         for (QWidget* widget : QApplication::topLevelWidgets())
             if (auto* runs = qobject_cast<MotionTrackerDialog*>(widget); runs && runs->isVisible())
                 runs->on_deletePresetButton_clicked();
     }},
    // The preset row of a region's form: the name of a new preset, the
    // question before one is deleted, the refusal of a name.
    {"presetName", [](SmartRemovalMain* editor) {
         ServicePresetWidget presets(editor->attributePanel());
         presets.savePreset(Mlt::Properties());
     }},
    {"presetDelete", [](SmartRemovalMain* editor) {
         ServicePresetWidget presets(editor->attributePanel());
         presets.findChild<QAbstractButton*>(QStringLiteral("deletePresetButton"))->click();
     }},
    {"presetRefused", [](SmartRemovalMain* editor) {
         ServicePresetWidget presets(editor->attributePanel());
         presets.savePreset(Mlt::Properties(), QStringLiteral("../预设"));
     }},
};

void PrintTo(const EditorDialog& dialog, std::ostream* out)
{
    *out << dialog.name;
}

// Opens one of a task's editor's dialogs and closes the main window once by
// `close` while it is up: the one close ends the dialog, asks the save
// question once with nothing else up, and closes the editor with the
// program.
void closeOnceWithAnEditorDialogUp(const EditorDialog& editorDialog, const std::function<bool(MainWindow&)>& close)
{
    useTemporarySettingsHome();
    RecordedDialogs dialogs;
    QStringList upWhenAsked;
    ShellDialogs::instance().askSave = [&](QWidget*, const QString&, const QString& text) {
        dialogs.saveQuestions.append({QMessageBox::Warning, QString(), text});
        for (QWidget* widget : QApplication::topLevelWidgets())
            if ((qobject_cast<QDialog*>(widget) || widget->isModal()) && widget->isVisible())
                upWhenAsked << widget->metaObject()->className() + QStringLiteral(" ") + widget->windowTitle();
        return ShellDialogs::SaveChoice::Discard;
    };
    MainWindow window;
    // As at the program's end: editor windows closed while one of their
    // dialogs waited go before the tasks they show.
    const auto editorsGo = qScopeGuard([] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    SR_TaskListUI_main* page = window.batchPage();
    page->add_to_obj({twoSubtitledVideos()[0]});
    ASSERT_TRUE(imported(page, 1));
    QPointer<QWidget> editor = page->listWidget()->editors().editorFor(page->tasks()[0]);
    ASSERT_TRUE(editor);
    editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));

    // The close comes once the dialog is up, from its loop. A dialog still up
    // after the close was dropped is ended, so that the test ends.
    bool sent = false;
    bool closed = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (sent) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
            return;
        }
        sent = true;
        closed = close(window);
    });
    watch.start(20);
    editorDialog.open(qobject_cast<SmartRemovalMain*>(editor.data()));
    // A window without a loop of its own is closed after the opening returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sent; }, 60000));
    watch.stop();

    EXPECT_TRUE(sent);
    EXPECT_TRUE(closed);
    ASSERT_EQ(dialogs.saveQuestions.size(), 1);
    EXPECT_EQ(dialogs.saveQuestions[0].text, kSaveQuestion);
    EXPECT_EQ(upWhenAsked.join(" | ").toStdString(), "");
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(!editor || !editor->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The program's own close (a termination signal ends in it).
TEST(ProgramClose, OneCloseWithAnEditorsMessageUpEndsItAndAsksOnce)
{
    closeOnceWithAnEditorDialogUp(kEditorDialogs[0], [](MainWindow& window) { return window.close(); });
}

class WindowSystemClose : public ::testing::TestWithParam<EditorDialog> {};

// The window system's close (the title bar's button, a logout), which Qt
// drops for a window that a modal dialog blocks: an editor's dialog blocks
// the editor only.
TEST_P(WindowSystemClose, OneCloseWithAnEditorsDialogUpEndsItAndAsksOnce)
{
    closeOnceWithAnEditorDialogUp(GetParam(), [](MainWindow& window) {
        return QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
            window.windowHandle());
    });
}

INSTANTIATE_TEST_SUITE_P(EditorDialogs, WindowSystemClose, ::testing::ValuesIn(kEditorDialogs),
                         [](const ::testing::TestParamInfo<EditorDialog>& info) { return info.param.name; });

// In the process: closing during a batch asks; "No" leaves everything as it
// was, "Yes" stops the batch and keeps every task.
TEST(ProgramClose, ClosingDuringABatchAsksThenStopsItKeepingTheTasks)
{
    useTemporarySettingsHome();
    RecordedDialogs dialogs;
    auto window = std::make_unique<MainWindow>();
    window->show();
    SR_TaskListUI_main* page = window->batchPage();
    page->add_to_obj(twoSubtitledVideos());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isImporting() && page->tasks().size() == 2; }, 120000));
    page->run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->tasks()[0]->getState() == 2; }, 120000));

    dialogs.answerYes = false;
    EXPECT_FALSE(window->close());
    EXPECT_EQ(dialogs.questions.size(), 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(page->isBatchRunning());

    dialogs.answerYes = true;
    EXPECT_TRUE(window->close());
    EXPECT_EQ(dialogs.questions.size(), 2);
    EXPECT_FALSE(page->isBatchRunning());
    ASSERT_EQ(page->tasks().size(), 2); // closing deletes no task
    EXPECT_NE(page->tasks()[0]->getState(), 2);
    EXPECT_NE(page->tasks()[1]->getState(), 2);
    window.reset(); // the page's own shutdown runs again, harmlessly
}

// The real question, asked during a batch that then runs to its end: the
// box stays as it was, where it was, until it is answered; its buttons keep
// their places and their meaning. "否" keeps the window, and nothing else is
// asked meanwhile.
TEST(ProgramClose, TheQuestionStaysAsItWasWhenTheBatchEndsWhileItIsUp)
{
    useTemporarySettingsHome();
    ShellDialogs::instance() = ShellDialogs::real();
    auto window = std::make_unique<MainWindow>();
    window->show();
    SR_TaskListUI_main* page = window->batchPage();
    page->add_to_obj({FixtureVideo::make(subtitledVideo(120))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isImporting() && page->tasks().size() == 1; }, 120000));
    page->run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->tasks()[0]->getState() == 2; }, 120000));

    const QString question = QStringLiteral("批量处理正在运行。停止处理并退出吗？");
    QStringList asked;
    QPointer<QMessageBox> first;
    QString firstText;
    QList<QPair<QString, QPoint>> firstButtons;
    bool answered = false;
    bool sameAfterTheEnd = false;
    QElapsedTimer since;
    since.start();
    const auto buttonsOf = [](QMessageBox* box) {
        QList<QPair<QString, QPoint>> buttons;
        for (QAbstractButton* button : box->buttons())
            buttons.append({button->text(), button->mapToGlobal(QPoint(0, 0))});
        return buttons;
    };
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || answered)
            return;
        if (asked.isEmpty() || asked.last() != box->text())
            asked << box->text();
        if (!first) {
            first = box;
            firstText = box->text();
            firstButtons = buttonsOf(box);
        }
        // Answered once the batch has ended and its end has reached the
        // window (or, so that the test fails rather than hangs, long after
        // it should have); "否" is clicked where it was when the box came up.
        if ((page->isBatchRunning() || page->tasks()[0]->getState() == 2) && since.elapsed() < 300000)
            return;
        answered = true;
        sameAfterTheEnd = box == first && box->isVisible() && box->text() == firstText && buttonsOf(box) == firstButtons;
        if (QAbstractButton* no = box->button(QMessageBox::No); no && box == first)
            QTest::mouseClick(no, Qt::LeftButton);
        else
            box->reject();
    });
    watch.start(20);
    const bool closed = window->close();
    watch.stop();
    EXPECT_TRUE(answered);
    EXPECT_EQ(asked.join(" | ").toStdString(), question.toStdString());
    EXPECT_EQ(firstText.toStdString(), question.toStdString());
    EXPECT_TRUE(sameAfterTheEnd);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(page->isBatchRunning());
    EXPECT_EQ(page->tasks()[0]->getState(), 3); // the batch ran to its end
    window.reset();
}

// "是" stops the batch and waits for its end before anything else is asked:
// the question about saving sees the batch ended, and the task after the
// stopped one never starts.
TEST(ProgramClose, YesStopsTheBatchBeforeTheSaveQuestion)
{
    useTemporarySettingsHome();
    RecordedDialogs dialogs;
    MainWindow window;
    ASSERT_TRUE(batchUnderWay(window));
    SR_TaskListUI_main* page = window.batchPage();

    QStringList seenAtTheSaveQuestion;
    ShellDialogs::instance().askSave = [&](QWidget*, const QString&, const QString& text) {
        seenAtTheSaveQuestion << QStringLiteral("%1 running=%2 states=%3 %4")
                                     .arg(text)
                                     .arg(int(page->isBatchRunning()))
                                     .arg(int(page->tasks()[0]->getState()))
                                     .arg(int(page->tasks()[1]->getState()));
        return ShellDialogs::SaveChoice::Cancel;
    };
    dialogs.answerYes = true;
    EXPECT_FALSE(window.close()); // "取消" at the save question
    ASSERT_EQ(dialogs.questions.size(), 1);
    EXPECT_EQ(dialogs.questions[0].text, "批量处理正在运行。停止处理并退出吗？");
    EXPECT_EQ(seenAtTheSaveQuestion.join(" | ").toStdString(), (kSaveQuestion + " running=0 states=4 1").toStdString());
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(page->isBatchRunning());
    EXPECT_EQ(page->tasks()[1]->getState(), 1);
}

// The batch list changed since it was last saved: closing asks whether to
// save. "取消" keeps the window, and so does a save that is cancelled in its
// file dialog or fails; "保存" saves as Ctrl+S does and closes.
TEST(ProgramClose, UnsavedChangesAreAskedForAndSavedAsCtrlSDoes)
{
    useTemporarySettingsHome();
    QSettings(ORGANIZATION_Name, APPLICATION_Name).remove("sr_info/sr_outpath");
    RecordedDialogs dialogs;
    ProjectDesktop desktop;
    QTemporaryDir dir;
    auto window = std::make_unique<MainWindow>();
    window->show();
    SR_TaskListUI_main* page = window->batchPage();
    page->add_to_obj(twoSubtitledVideos());
    ASSERT_TRUE(imported(page, 2));
    window->toSettingWnd();

    const QString project = dir.filePath("kept.fenrapro");
    const struct {
        const char* name;
        ShellDialogs::SaveChoice choice;
        QString saveName; // the file dialog's answer
        int saveDialogs;
        int warnings;
    } staying[] = {
        {"取消", ShellDialogs::SaveChoice::Cancel, project, 0, 0},
        {"保存, the file dialog cancelled", ShellDialogs::SaveChoice::Save, QString(), 1, 0},
        {"保存, the file cannot be written", ShellDialogs::SaveChoice::Save, dir.filePath("missing/folder/x.fenrapro"), 2, 1},
    };
    for (const auto& c : staying) {
        SCOPED_TRACE(c.name);
        const qsizetype asked = dialogs.saveQuestions.size();
        dialogs.saveChoice = c.choice;
        desktop.saveName = c.saveName;
        EXPECT_FALSE(window->close());
        ASSERT_EQ(dialogs.saveQuestions.size(), asked + 1);
        EXPECT_EQ(dialogs.saveQuestions.last().text, kSaveQuestion);
        EXPECT_EQ(dialogs.saveQuestions.last().title, "提示");
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(desktop.saveDialogs, c.saveDialogs);
        EXPECT_EQ(desktop.warnings.size(), c.warnings);
        EXPECT_EQ(page->tasks().size(), 2);
        EXPECT_TRUE(page->projectPath().isEmpty());
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(dialogs.questions.isEmpty()); // no batch runs

    dialogs.saveChoice = ShellDialogs::SaveChoice::Save;
    desktop.saveName = project;
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(dialogs.saveQuestions.size(), 4);
    // As Ctrl+S: the batch page shown, the project saved (the output folder,
    // never picked, not stored).
    EXPECT_EQ(window->currentPage(), 8);
    EXPECT_EQ(desktop.notes.join(" | ").toStdString(), ("保存成功\n" + project).toStdString());
    EXPECT_EQ(projectTaskValues(project, "Task::DraftName").join(" | ").toStdString(),
              taskNames(page).join(" | ").toStdString());
    EXPECT_EQ(projectTaskValues(project, "Task::DraftName").size(), 2);
    EXPECT_FALSE(QSettings(ORGANIZATION_Name, APPLICATION_Name).contains("sr_info/sr_outpath"));
    window.reset();

    // The project holds the tasks: a new window opens them again.
    MainWindow again;
    desktop.openName = project;
    again.batchPage()->readProject();
    EXPECT_EQ(again.batchPage()->tasks().size(), 2);
}

// "不保存" closes without writing anything and keeps every task.
TEST(ProgramClose, DiscardingTheChangesClosesWithoutWriting)
{
    useTemporarySettingsHome();
    RecordedDialogs dialogs;
    ProjectDesktop desktop;
    QTemporaryDir dir;
    desktop.saveName = dir.filePath("never.fenrapro");
    MainWindow window;
    window.show();
    window.batchPage()->add_to_obj(twoSubtitledVideos());
    ASSERT_TRUE(imported(window.batchPage(), 2));
    dialogs.saveChoice = ShellDialogs::SaveChoice::Discard;
    EXPECT_TRUE(window.close());
    EXPECT_EQ(dialogs.saveQuestions.size(), 1);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(desktop.saveDialogs, 0);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(window.batchPage()->tasks().size(), 2);
}

// Nothing is asked while the list holds what its file holds: an empty list,
// right after a save or an open, or with an editor that was only looked at.
TEST(ProgramClose, NothingIsAskedWithoutChanges)
{
    useTemporarySettingsHome();
    RecordedDialogs dialogs;
    dialogs.saveChoice = ShellDialogs::SaveChoice::Cancel;
    ProjectDesktop desktop;
    QTemporaryDir dir;
    const QString project = savedProject(dir, desktop);
    const auto open = [&](MainWindow& window) {
        desktop.openName = project;
        window.batchPage()->readProject();
        ASSERT_EQ(window.batchPage()->tasks().size(), 2);
    };
    const struct {
        const char* name;
        std::function<void(MainWindow&)> prepare;
    } cases[] = {
        {"an empty list", [](MainWindow&) {}},
        {"an empty list after its tasks were deleted",
         [&](MainWindow& window) {
             SR_TaskListUI_main* page = window.batchPage();
             page->add_to_obj(twoSubtitledVideos());
             ASSERT_TRUE(imported(page, 2));
             page->listWidget()->selectAll();
             QTest::keyClick(page, Qt::Key_Delete);
             ASSERT_TRUE(page->tasks().isEmpty());
         }},
        {"right after a save",
         [&](MainWindow& window) {
             window.batchPage()->add_to_obj(twoSubtitledVideos());
             ASSERT_TRUE(imported(window.batchPage(), 2));
             desktop.saveName = dir.filePath("again.fenrapro");
             // The keys reach the window a person types into, wherever its
             // focus is.
             ASSERT_TRUE(activate(window));
             QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
             ASSERT_TRUE(QFileInfo::exists(desktop.saveName));
         }},
        {"right after an open", open},
        {"an editor opened, played and closed",
         [&](MainWindow& window) {
             open(window);
             DraftContentObj* task = window.batchPage()->tasks()[1];
             QWidget* editor = window.batchPage()->listWidget()->editors().editorFor(task);
             ASSERT_NE(editor, nullptr);
             editor->show();
             ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
             task->play(1.0);
             QTest::qWait(300);
             task->pause();
             task->seek(30);
             editor->close();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        c.prepare(window);
        EXPECT_TRUE(window.close());
        EXPECT_TRUE(dialogs.saveQuestions.isEmpty());
        EXPECT_FALSE(window.isVisible());
    }
}

// Every kind of change since the project was opened is asked for: tasks
// added or deleted, the batch's analysis and export, and what the editor
// changes in the timeline or in the analysis settings.
TEST(ProgramClose, EveryKindOfChangeIsAskedFor)
{
    useTemporarySettingsHome();
    RecordedDialogs dialogs;
    ProjectDesktop desktop;
    QTemporaryDir dir;
    const QString project = savedProject(dir, desktop);
    const auto editorOf = [](MainWindow& window, int row) {
        DraftContentObj* task = window.batchPage()->tasks()[row];
        QWidget* editor = window.batchPage()->listWidget()->editors().editorFor(task);
        editor->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor));
        return editor;
    };
    const struct {
        const char* name;
        std::function<void(MainWindow&)> change;
    } cases[] = {
        {"a video added",
         [](MainWindow& window) {
             window.batchPage()->add_to_obj({twoSubtitledVideos()[0]});
             ASSERT_TRUE(imported(window.batchPage(), 3));
         }},
        {"a task handed over by the remixing page",
         [](MainWindow& window) {
             auto* task = new DraftContentObj;
             task->initMultitrackModel();
             ASSERT_EQ(task->setUrl(twoSubtitledVideos()[1].toStdString()), 0);
             emit window.remixPage()->task_to_list(task);
             ASSERT_EQ(window.batchPage()->tasks().size(), 3);
         }},
        {"a task deleted",
         [](MainWindow& window) {
             SR_TaskListUI_main* page = window.batchPage();
             page->listWidget()->setSelect_row(0);
             page->listWidget()->reloadData();
             QTest::keyClick(page, Qt::Key_Delete);
             ASSERT_EQ(page->tasks().size(), 1);
         }},
        {"the batch run (analysis and export)",
         [](MainWindow& window) {
             SR_TaskListUI_main* page = window.batchPage();
             page->run();
             ASSERT_TRUE(waitWhileAdvancing([&] { return !page->isBatchRunning(); }, [&] {
                                                  qint64 done = 0;
                                                  for (DraftContentObj* task : page->tasks())
                                                      done += qint64(task->getProgress() * 1000) + task->getState();
                                                  return done;
                                              }));
             ASSERT_EQ(page->tasks()[0]->getState(), 3);
         }},
        {"a region added in the timeline",
         [](MainWindow& window) {
             DraftContentObj* task = window.batchPage()->tasks()[0];
             QList<QRect> rects{QRect(60, 120, 120, 30)};
             ASSERT_EQ(task->create_FilterToObj(0, 9, rects, 320, 180), 0);
         }},
        {"the analysis state chosen in the editor",
         [&](MainWindow& window) {
             QWidget* editor = editorOf(window, 1);
             auto* state = editor->findChild<QComboBox*>("comboBox_analyse_State");
             ASSERT_NE(state, nullptr);
             state->setCurrentIndex(3);
             ASSERT_EQ(window.batchPage()->tasks()[1]->analyseState.load(), 3);
         }},
        {"fast mode switched in the editor's analysis tab",
         [&](MainWindow& window) {
             QWidget* editor = editorOf(window, 0);
             auto* fast = editor->findChild<QCheckBox*>("is_SubRecMode_checkBox");
             ASSERT_NE(fast, nullptr);
             fast->click();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.saveQuestions.clear();
        MainWindow window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        desktop.openName = project;
        window.batchPage()->readProject();
        ASSERT_EQ(window.batchPage()->tasks().size(), 2);
        c.change(window);
        dialogs.saveChoice = ShellDialogs::SaveChoice::Cancel;
        EXPECT_FALSE(window.close());
        EXPECT_EQ(dialogs.saveQuestions.size(), 1);
        EXPECT_TRUE(window.isVisible());
        dialogs.saveChoice = ShellDialogs::SaveChoice::Discard;
        EXPECT_TRUE(window.close());
    }
}

// Closing during a batch and choosing "保存": the batch is stopped and has
// ended before the project is written, so the file holds no task at work.
TEST(ProgramClose, SavingOnCloseDuringABatchStopsTheBatchFirst)
{
    useTemporarySettingsHome();
    RecordedDialogs dialogs;
    ProjectDesktop desktop;
    QTemporaryDir dir;
    desktop.saveName = dir.filePath("during.fenrapro");
    MainWindow window;
    ASSERT_TRUE(batchUnderWay(window));
    SR_TaskListUI_main* page = window.batchPage();

    dialogs.answerYes = true;
    dialogs.saveChoice = ShellDialogs::SaveChoice::Save;
    EXPECT_TRUE(window.close());
    EXPECT_EQ(dialogs.questions.size(), 1);
    EXPECT_EQ(dialogs.saveQuestions.size(), 1);
    EXPECT_FALSE(page->isBatchRunning());
    // The first was stopped, the second never began.
    EXPECT_EQ(projectTaskValues(desktop.saveName, "Task::state").join(' ').toStdString(), "4 1");
}

// A project its owner made read-only cannot be saved in place: Ctrl+S and
// "保存" at closing each say so and offer another file before anything is
// lost (a free name beside it). Cancelling that keeps the window and the
// list; the file chosen takes the project and becomes the one saved to, and
// the read-only one stays as it was.
TEST(ProgramClose, ARefusedSaveInPlaceOffersAnotherFileAtBothDoors)
{
    useTemporarySettingsHome();
    RecordedDialogs dialogs;
    ProjectDesktop desktop;
    QTemporaryDir dir;
    MainWindow window;
    window.show();
    SR_TaskListUI_main* page = window.batchPage();
    page->add_to_obj(twoSubtitledVideos());
    ASSERT_TRUE(imported(page, 2));
    const QString locked = dir.filePath("locked.fenrapro");
    desktop.saveName = locked;
    ASSERT_TRUE(page->saveProject());
    QFile lockedFile(locked);
    ASSERT_TRUE(lockedFile.open(QIODevice::ReadOnly));
    const QByteArray before = lockedFile.readAll();
    lockedFile.close();
    ASSERT_TRUE(lockedFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    page->add_to_obj({twoSubtitledVideos()[0]});
    ASSERT_TRUE(imported(page, 3));

    QAction* ctrlS = nullptr;
    for (QAction* action : window.findChildren<QAction*>())
        if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_S))
            ctrlS = action;
    ASSERT_NE(ctrlS, nullptr);
    const QString refusal = "保存失败\n" + locked + "\n文件为只读\n请另选文件保存工程。";
    const QString offered = dir.filePath("locked_1.fenrapro");
    desktop.saveName.clear(); // the offered dialog cancelled
    desktop.saveDialogs = 0;
    desktop.proposals.clear();
    desktop.warnings.clear();
    desktop.notes.clear();

    ctrlS->trigger();
    EXPECT_EQ(desktop.warnings.join(" | ").toStdString(), refusal.toStdString());
    EXPECT_EQ(desktop.proposals.join(" | ").toStdString(), offered.toStdString());
    EXPECT_EQ(page->projectPath(), locked);
    EXPECT_TRUE(page->hasUnsavedChanges());

    dialogs.saveChoice = ShellDialogs::SaveChoice::Save;
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(desktop.warnings.join(" | ").toStdString(), QStringList(2, refusal).join(" | ").toStdString());
    EXPECT_EQ(desktop.proposals.join(" | ").toStdString(), QStringList(2, offered).join(" | ").toStdString());
    EXPECT_EQ(page->tasks().size(), 3);
    EXPECT_TRUE(desktop.notes.isEmpty());

    desktop.saveName = dir.filePath("kept.fenrapro");
    EXPECT_TRUE(window.close());
    EXPECT_EQ(desktop.saveDialogs, 3);
    EXPECT_EQ(desktop.notes.join(" | ").toStdString(), ("保存成功\n" + desktop.saveName).toStdString());
    EXPECT_EQ(page->projectPath().toStdString(), desktop.saveName.toStdString());
    EXPECT_EQ(projectTaskValues(desktop.saveName, "Task::DraftName").size(), 3);
    ASSERT_TRUE(lockedFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(lockedFile.readAll(), before);
}
