#pragma once

// Whether the batch list holds what its project file does not: tasks added
// or removed, or tasks changed since the last save or open. A task counts
// its own changes (states, analysis, the timeline's edits, AI patches); what
// an editor window changes besides (a region's rectangle, a filter's values,
// the analysis settings) is found by comparing the task's text with its text
// at the last save, for the tasks an editor was opened on. No window.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>

class DraftContentObj;

class UnsavedChanges
{
public:
    // The list as it was just saved or opened: nothing changed from here on.
    void markClean(const QList<DraftContentObj*>& tasks);
    // A task joined or left the list.
    void listChanged() { m_listChanged = true; }
    // An editor window now shows the task (called once it is made).
    void watchEditor(DraftContentObj* task);
    // Whether `tasks`, the list now, differs from the list at the last
    // markClean. A task at work (the batch's or an editor job's) counts as
    // changed.
    bool changed(const QList<DraftContentObj*>& tasks) const;

private:
    static QByteArray fingerprint(DraftContentObj* task);

    bool m_listChanged = false;
    // The list at the last markClean, in order, with each task's count.
    QList<QPair<const DraftContentObj*, unsigned long long>> m_clean;
    QSet<DraftContentObj*> m_watched;
    // The watched tasks' texts at the last save or open, or when the editor
    // was made; empty when unknown (the task was at work then).
    QHash<const DraftContentObj*, QByteArray> m_texts;
};
