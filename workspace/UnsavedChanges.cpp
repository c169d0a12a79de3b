#include "workspace/UnsavedChanges.h"

#include "document/DraftContentObj.h"

#include <QCryptographicHash>

QByteArray UnsavedChanges::fingerprint(DraftContentObj* task)
{
    // The text the project file would hold for the task. Never while a job
    // or the batch works on it.
    if (task->isBusy())
        return {};
    return QCryptographicHash::hash(task->saveXML().toUtf8(), QCryptographicHash::Sha1);
}

void UnsavedChanges::markClean(const QList<DraftContentObj*>& tasks)
{
    m_listChanged = false;
    m_clean.clear();
    m_texts.clear();
    QSet<DraftContentObj*> watched;
    for (DraftContentObj* task : tasks) {
        m_clean.append({task, task->changeCount()});
        if (m_watched.contains(task)) {
            watched.insert(task);
            m_texts.insert(task, fingerprint(task));
        }
    }
    // Tasks that left the list are forgotten: their memory may hold new ones.
    m_watched = watched;
}

void UnsavedChanges::watchEditor(DraftContentObj* task)
{
    if (!task || m_watched.contains(task))
        return;
    m_watched.insert(task);
    // Taken once the window is made: what making it writes into the task is
    // no change of the user's.
    m_texts.insert(task, fingerprint(task));
}

bool UnsavedChanges::changed(const QList<DraftContentObj*>& tasks) const
{
    if (m_listChanged || tasks.size() != m_clean.size())
        return true;
    for (qsizetype i = 0; i < tasks.size(); ++i) {
        DraftContentObj* task = tasks[i];
        if (m_clean[i].first != task || m_clean[i].second != task->changeCount() || task->isBusy())
            return true;
    }
    for (DraftContentObj* task : tasks) {
        if (!m_watched.contains(task))
            continue;
        const QByteArray text = m_texts.value(task);
        if (text.isEmpty() || text != fingerprint(task))
            return true;
    }
    return false;
}
