#pragma once

// One row of the batch list: thumbnail, name, duration, information line,
// progress while running, the state as a word and a dot, and the edit button
// that opens the task's editor window; "重新链接" while the task's video
// cannot be found.

#include "workspace/TaskCustomItem.h"
#include "workspace/TaskRowLook.h"

#include <QString>

class TaskEditorWindows;

class SR_TaskCustomItem : public TaskCustomItem
{
    Q_OBJECT

public:
    // parent is not used: the list reparents the row when it shows it.
    SR_TaskCustomItem(TaskBasis* task, int index, QWidget* parent = nullptr,
                      TaskEditorWindows* editors = nullptr);

    void reloadData() override;
    void openEditWin() override;
    // Asks for the moved video of a task whose video is missing and opens the task on it.
    void relink_file() override;
    // Only the state word, dot, progress and error tooltip, from the task's
    // atomics: what a poll refreshes on rows out of view. Their other texts
    // wait until the row is seen (detailsStale).
    void reloadState();
    bool detailsStale = false;

private:
    TaskEditorWindows* m_editors;
    // What the row shows, so that a refresh touches only what changed.
    qint64 m_thumbnailKey = 0;
    int m_shownState = -1;
    int m_shownProgress = -1;
    std::string m_shownInfo;
    std::string m_shownDuration;
    std::string m_shownName;
    std::string m_shownOutInfo;
};
