// fenra-driven: the program as it ships (runFenra), driven from its
// environment for the end-to-end tests, which start it as a person would
// start the program and then wait for what it writes.

#include "app/MainWindow.h"
#include "app/Program.h"
#include "document/DraftContentObj.h"
#include "engines/PPOCR_onnx_strategy.h"
#include "filters/ServicePresetWidget.h"
#include "timeline/VideoTimeVC.h"
#include "workspace/SR_TaskListUI_main.h"
#include "workspace/SR_TaskQListWidget.h"
#include "workspace/VideoAnalyseVC.h"
#include "workspace/VideoAttributeVC.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTimer>
#include <QToolButton>
#include <memory>
#include <mlt++/Mlt.h>

namespace {

// The analysis, once the task's text detector is ready: its progress shows.
void startAnalysis(VideoAttributeVC* panel)
{
    auto* wait = new QTimer(panel);
    QObject::connect(wait, &QTimer::timeout, panel, [panel, wait] {
        DraftContentObj* task = panel->window()->findChild<VideoTimeVC*>()->task;
        if (!task || !task->textDetector || !task->textDetector->isReady())
            return;
        wait->deleteLater();
        if (auto* start = panel->analyseTab()->findChild<QToolButton*>(QStringLiteral("toolButton")))
            start->click();
    });
    wait->start(100);
}

// With FENRA_AUTOSTART_DIALOG set, the shown editor opens one of its dialogs
// instead of starting the batch (its timeline's warning "message", the
// export's file dialog "export" and its question "replace", the attribute
// panel's warning "panel", the timeline's menu "menu", the analysis and its
// progress "analysis", the tracking runs' window of a region "tracker", the
// preset row's question for a new preset's name "preset"), and says so once
// it is up.
void openEditorDialog(QWidget* editor, const QString& kind)
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll] {
        QWidget* open = QApplication::activeModalWidget();
        if (!open)
            open = QApplication::activePopupWidget();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (!open && (qobject_cast<QDialog*>(widget) || widget->isModal()) && widget->isVisible())
                open = widget;
        if (!open)
            return;
        poll->deleteLater();
        qInfo("Fenra: dialog open %s \"%s\"", open->metaObject()->className(), qPrintable(open->windowTitle()));
    });
    poll->start(100);
    auto* timeline = editor->findChild<VideoTimeVC*>();
    auto* panel = editor->findChild<VideoAttributeVC*>();
    QMetaObject::invokeMethod(
        editor,
        [timeline, panel, kind] {
            if (kind == QLatin1String("message"))
                timeline->showMessage(timeline, QStringLiteral("无法添加字幕：插入后，后面的片段会被推到视频结尾之后"));
            else if (kind == QLatin1String("export"))
                timeline->exportVideo();
            else if (kind == QLatin1String("replace"))
                timeline->askReplace(timeline, timeline->suggestedExportPath());
            else if (kind == QLatin1String("panel"))
                panel->tell(panel, QStringLiteral("提示"), QStringLiteral("AI消除正在被其他任务使用，请稍后再试。"));
            else if (kind == QLatin1String("menu"))
                timeline->onContextMenuRequested(nullptr);
            else if (kind == QLatin1String("analysis"))
                startAnalysis(panel);
            else if (kind == QLatin1String("tracker")) {
                const std::unique_ptr<Mlt::Filter> region(timeline->task->create_Filter(0, 10));
                panel->loadsKeyframesFromMotionTracking(region.get());
            } else if (kind == QLatin1String("preset")) {
                // The row as a region's form holds it, inside the panel.
                auto* presets = new ServicePresetWidget(panel);
                presets->hide();
                presets->savePreset(Mlt::Properties());
            }
        },
        Qt::QueuedConnection);
}

// The videos named in
// FENRA_AUTOSTART_VIDEOS (separated as in PATH) are queued, and the batch
// starts once they are all tasks. With FENRA_AUTOSTART_EDITOR set, the last
// task's editor is shown first, so that its preview holds the audio device.
void autostartBatch(SR_TaskListUI_main* page)
{
    const QStringList videos =
        qEnvironmentVariable("FENRA_AUTOSTART_VIDEOS").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    if (videos.isEmpty())
        return;
    page->add_to_obj(videos);
    auto* poll = new QTimer(page);
    QObject::connect(poll, &QTimer::timeout, page, [page, poll] {
        if (page->isImporting())
            return;
        poll->deleteLater();
        if (qEnvironmentVariableIsSet("FENRA_AUTOSTART_EDITOR") && !page->tasks().isEmpty()) {
            DraftContentObj* task = page->tasks().last();
            QWidget* editor = page->listWidget()->editors().editorFor(task);
            if (editor)
                editor->show();
            qInfo("Fenra: editor shown, preview %s", task->hasPreview() ? "on" : "off");
            if (editor && qEnvironmentVariableIsSet("FENRA_AUTOSTART_DIALOG")) {
                openEditorDialog(editor, qEnvironmentVariable("FENRA_AUTOSTART_DIALOG"));
                return;
            }
        }
        page->run();
        qInfo("Fenra: batch of %d tasks %s", int(page->tasks().size()),
              page->isBatchRunning() ? "started" : "not started");
    });
    poll->start(100);
}

} // namespace

int main(int argc, char** argv)
{
    return runFenra(argc, argv, [](MainWindow& window) { autostartBatch(window.batchPage()); });
}
