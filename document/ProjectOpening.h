#pragma once

// Opens the tasks of a project file (ProjectFile) as the batch list shows
// them: each task is read on one of a few threads at once (each opens its
// media, mostly waiting for FFmpeg's probes), then its row's picture is given
// it (RowPictures: one decoded before, or drawn in a helper process), and the
// task comes back in the file's order.
// What the opening really takes backs the weighing of each task: the
// processor time of the opening's own threads, and the memory its own
// threads made resident and the helpers hold. Past either bound, the tasks
// not yet read are kept as read, with the reason (or their own: a moved
// video, a bound as written). A picture is bounded on its own and never
// sets a task aside: one past its bound shows the placeholder. A cancel,
// and the bounds, reach every wait of the opening within 20 ms: the
// weighing's probes, a task's reading (between two of its files, within an
// element MLT reads) and its picture.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <string>

class DraftContentObj;
class QThread;

struct ProjectOpening
{
    // By default the project's bounds (ProjectFile::kMaxProjectMemoryKb,
    // kMaxProjectReadingMs).
    qint64 memoryKb;
    qint64 processorMs;
    // Where the tasks live once read.
    QThread* target = nullptr;
    // Called on the opening's thread: the tasks the file holds, then each
    // task, owned by the receiver, with its picture.
    std::function<void(int total)> counted;
    std::function<void(DraftContentObj* task, int done, int total)> read;

    ProjectOpening();
    // Opens the project of `data` (the file's bytes, let go once read;
    // `path` locates the project folder). The error text: every refusal and
    // skipped entry, one a line.
    std::string open(QByteArray data, const QString& path, const std::atomic<bool>& cancel) const;

    // How many tasks are read at once, and how many pictures drawn at once.
    static int readers();
    static int drawers();
    static QString pastBoundsReason(qint64 memoryKb, qint64 processorMs);
};
