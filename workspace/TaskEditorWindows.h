#pragma once

// The editor windows of the tasks of one list: made on a task's first "编辑"
// and kept across rebuilds of the list, so that no rebuild ever destroys a
// window (or a job reporting to it). A window goes with its task.

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>

class TaskBasis;

class TaskEditorWindows
{
public:
    TaskEditorWindows() = default;
    ~TaskEditorWindows();
    TaskEditorWindows(const TaskEditorWindows&) = delete;
    TaskEditorWindows& operator=(const TaskEditorWindows&) = delete;

    // The task's window, made and bound to the task on first use.
    QWidget* editorFor(TaskBasis* task);
    QWidget* existing(TaskBasis* task) const;
    int count() const;
    // Destroys the task's window (the caller has made sure no job of it runs).
    void release(TaskBasis* task);
    // Ends the open menus and dialogs of the windows (their questions count
    // as answered "no"), so that what asks next is asked alone; the windows
    // stay. True when one was open.
    bool endOpenDialogs();
    // Closes every window, stopping its region jobs and waiting for them;
    // destroys those whose task runs no other editor job and leaves the
    // others to the end of the process.
    void closeAll();

    // What the Ctrl+S of an editor's segment timeline does: the list's page
    // saves the project. Given to windows made from then on.
    void setSaveProject(std::function<void()> save) { m_saveProject = std::move(save); }
    // Told of each window once it is made for its task.
    void setWindowMade(std::function<void(TaskBasis*)> made) { m_windowMade = std::move(made); }

    // How a window is made for a task; replaceable (tests).
    static std::function<QWidget*(TaskBasis*)>& factory();
    static QWidget* makeEditorWindow(TaskBasis* task);

private:
    QHash<TaskBasis*, QPointer<QWidget>> m_windows;
    std::function<void()> m_saveProject;
    std::function<void(TaskBasis*)> m_windowMade;
    // A dialog ended by endOpenDialogs may still have its loop on the stack: its
    // window then goes only once the loops have returned.
    bool m_dialogsEnded = false;
};
