#include "workspace/TaskEditorWindows.h"

#include "document/TaskBasis.h"
#include "timeline/VideoTimeVC.h"
#include "workspace/SmartRemovalMain.h"
#include "workspace/VideoAnalyseVC.h"
#include "workspace/VideoAttributeVC.h"

#include <QApplication>
#include <QDialog>

namespace {

// Whether `widget` is `window` or made on it, also as a window of its own
// (QWidget::isAncestorOf stops at a dialog's window).
bool inside(const QWidget* window, const QWidget* widget)
{
    for (; widget; widget = widget->parentWidget())
        if (widget == window)
            return true;
    return false;
}

// Ends the loops of the open menus and dialogs (all of them, or those
// inside `window`). A window's code may be waiting in one of them further
// down the stack (a termination signal is handled inside their loop), and
// a message box made on that stack must not be freed by its parent: true
// when one was open, and the window then goes only once the loops have
// returned.
bool endDialogs(QWidget* window)
{
    bool open = QApplication::activeModalWidget() || QApplication::activePopupWidget();
    while (QWidget* popup = QApplication::activePopupWidget()) {
        if (!popup->close())
            break;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        // A modal window that is no QDialog (the tracking runs' window) has
        // no loop of its own: it is closed.
        if ((!dialog && !widget->isModal()) || !widget->isVisible() || (window && !inside(window, widget)))
            continue;
        open = true;
        if (dialog)
            dialog->reject();
        else
            widget->close();
    }
    return open;
}

// Destroys a window now, or once the loops below us have returned.
void dispose(QWidget* window, bool loopsOpen)
{
    if (loopsOpen)
        window->deleteLater();
    else
        delete window;
}

} // namespace

QWidget* TaskEditorWindows::makeEditorWindow(TaskBasis* task)
{
    auto* window = new SmartRemovalMain(nullptr);
    window->setWindowTitle(QString::fromStdString(task->getName()));
    window->loadOBJ(task);
    return window;
}

std::function<QWidget*(TaskBasis*)>& TaskEditorWindows::factory()
{
    static std::function<QWidget*(TaskBasis*)> make = &TaskEditorWindows::makeEditorWindow;
    return make;
}

TaskEditorWindows::~TaskEditorWindows()
{
    closeAll();
}

QWidget* TaskEditorWindows::editorFor(TaskBasis* task)
{
    if (!task)
        return nullptr;
    if (QWidget* window = existing(task))
        return window;
    QWidget* window = factory()(task);
    if (!window)
        return nullptr;
    m_windows.insert(task, window);
    // A copy of the handler: a window with a running job may outlive the list.
    if (m_saveProject)
        for (VideoTimeVC* timeline : window->findChildren<VideoTimeVC*>())
            QObject::connect(timeline, &VideoTimeVC::saveRequested, window, [save = m_saveProject] { save(); });
    if (m_windowMade)
        m_windowMade(task);
    return window;
}

QWidget* TaskEditorWindows::existing(TaskBasis* task) const
{
    return m_windows.value(task).data();
}

int TaskEditorWindows::count() const
{
    int n = 0;
    for (const QPointer<QWidget>& w : m_windows)
        n += w ? 1 : 0;
    return n;
}

void TaskEditorWindows::release(TaskBasis* task)
{
    QPointer<QWidget> window = m_windows.take(task);
    if (window)
        dispose(window, endDialogs(window));
}

bool TaskEditorWindows::endOpenDialogs()
{
    bool open = false;
    for (const QPointer<QWidget>& window : std::as_const(m_windows))
        if (window && endDialogs(window))
            open = true;
    m_dialogsEnded = m_dialogsEnded || open;
    return open;
}

void TaskEditorWindows::closeAll()
{
    // The program is closing: no question or dialog outlives it.
    const bool loopsOpen = !m_windows.isEmpty() && (endDialogs(nullptr) || m_dialogsEnded);
    for (auto it = m_windows.begin(); it != m_windows.end(); ++it) {
        QWidget* window = it.value().data();
        if (!window)
            continue;
        window->close();
        // The region jobs end here: their work must not outlive the task.
        // The analysis ends with its tab, which joins it within a frame.
        bool analysing = false;
        for (VideoAttributeVC* panel : window->findChildren<VideoAttributeVC*>()) {
            panel->stopJobs();
            analysing = analysing || panel->analyseTab()->isAnalysing();
        }
        // Another running job reports to objects of its window.
        if (!it.key()->hasJob() || analysing)
            dispose(window, loopsOpen);
    }
    m_windows.clear();
}
