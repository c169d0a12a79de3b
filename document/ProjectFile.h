#pragma once

// The project file: a list of tasks as one JSON file holds them (each task's
// MLT XML in order, and the version of the program that wrote them), written
// whole or not at all, read within bounds, and weighed so that a project
// saved opens again as it was. The tasks themselves are DraftContentObj; the
// reading of a file's tasks runs in ProjectOpening.

#include "engines/TaskServices.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <string>
#include <vector>

class TaskBasis;

class ProjectFile
{
public:
    ProjectFile() = delete;

    // --- Bounds
    // What a project's tasks may take together once opened, estimated from
    // what they hold (taskMemoryKb, taskOpenMs): the memory, and the time of
    // a processor core. A task that would pass either is kept unopened, as
    // read.
    static constexpr int kMaxProjectTasks = 1000;
    static constexpr qint64 kMaxProjectMemoryKb = 720 * 1024;
    static constexpr qint64 kMaxProjectOpenMs = 20 * 1000;
    // What the opening's reading may really take of a processor (its
    // backstop, for what the estimate could not foresee), with a margin
    // over the estimate's bound: a project within it always opens in full.
    static constexpr qint64 kMaxProjectReadingMs = kMaxProjectOpenMs * 5 / 4;
    // What a project's tasks draw is drawn on copies, for their pictures,
    // and let go: the pictures being drawn at once take at most this much
    // (one alone when it takes more), counted beside what the tasks hold.
    static constexpr qint64 kMaxProjectDrawingKb = 192 * 1024;
    // Nor more pictures than the opening's readers draw at once.
    static constexpr int kMostPicturesAtOnce = 8;
    // The largest project file (or task text file) read.
    static constexpr qint64 kMaxProjectBytes = 128LL * 1024 * 1024;

    // --- Weighing
    // What a task's text weighs as the project's reader weighs it, its clips
    // by their files (each probed once), its row's picture left out (a
    // picture past its own bound shows the placeholder, and the task opens
    // all the same); as written when the reader refuses it.
    static TaskCounts weighedCounts(const QString& xml);
    // Why a task of `counts`, or whose text is `xml`, would not open again
    // once saved, in the user's words ("任务的…，工程保存后将无法再打开"):
    // every bound of a task and, alone in its project, what its tasks may
    // take once opened (drawing its texts too). Empty when it would.
    static QString countsRefusal(const TaskCounts& counts);
    static QString textRefusal(const QString& xml);
    // For each task text of a project, in order, why it is not opened: its
    // own reason (a bound of the task, checked before any of its files is
    // opened), or that it passes what the tasks before it left of the
    // project's bounds; empty when it fits, or when a medium of it is
    // refused (the reader keeps it to be pointed at the moved file). A text
    // refused counts for nothing. Each file is probed once; `cancelled` is
    // asked between any two tasks and any two probes, and once it says so
    // every task left is refused as cancelled. `past` is asked as well once
    // the first task is weighed (the first is always read): once it says so
    // (the opening's bound passed while it weighed), every task left is
    // refused with `pastReason`.
    static QStringList projectBoundsRefusals(const QStringList& texts,
                                             const std::function<bool()>& cancelled = {},
                                             const std::function<bool()>& past = {},
                                             const QString& pastReason = QString());

    // --- Saving
    // 0 on success; -1 when the file cannot be written there (the place is
    // refused, projectPlaceRefusal, or the write failed), the previous file
    // then kept; kSaveRefused (writing nothing) when the project would not
    // open again as it is. The reason, in the user's words, goes to `reason`.
    static int saveProject(const std::vector<TaskBasis*>& tasks, std::string path, QString* reason = nullptr);
    static constexpr int kSaveRefused = -2;
    // Why the project of `tasks` may not be written at `file`, in the user's
    // words: the file is one a task reads, or a file holds the name of the
    // project folder; empty when it may.
    static QString projectPlaceRefusal(const std::vector<TaskBasis*>& tasks, const QString& file);
    // A project file in `folder` named after `base` (base_1, base_2, ...
    // when taken) where nothing has the file's name nor its project folder's.
    static QString freeProjectFile(const QString& folder, const QString& base);
    // Why the project of `tasks` would not open again as it is, in the user's
    // words; empty when it would.
    static QString projectSaveRefusal(const std::vector<TaskBasis*>& tasks);
    // The project folder of a project file (its AI patches): its folder and
    // complete base name, beside the file the kernel writes for the name.
    static QString folderOf(const QString& projectFile);

    // --- Reading
    // New documents, owned by the caller; empty when the file is refused. Every
    // refusal and every skipped entry adds a line to `error`.
    static std::vector<TaskBasis*> readProject(std::string path, std::string& error);
    // The bytes of a project file (or a task text file): read only when it is
    // a regular file of at most kMaxProjectBytes; empty, with the reason added
    // to `error`, otherwise.
    static QByteArray projectFileBytes(const QString& path, std::string& error);
    // The same reader over the file's bytes; `path` locates the project folder.
    static std::vector<TaskBasis*> readProjectData(const QByteArray& data, const QString& path, std::string& error);
    // The task texts of a project, in order (empty, with the reason, when
    // the file is refused); ProjectOpening reads the task of each.
    static QStringList projectTaskTexts(const QByteArray& data, std::string& error);

private:
    // The texts of `tasks` as a project holds them, with why one would not
    // open again; empty when all would.
    static QString saveRefusal(const std::vector<TaskBasis*>& tasks, const QStringList& texts, qint64 bytes);
    // The project file's text of `tasks`; `texts` receives each task's.
    static QByteArray projectJson(const std::vector<TaskBasis*>& tasks, QStringList* texts);
};
