#pragma once

// The batch task page, the main window's start page: the queue of removal
// tasks with their rows (or a drop zone while it is empty), the output
// folder, the project file, and the batch that runs every waiting task on the
// page's processor thread, refreshing the rows every 500 ms.

#include "settings/SettingsFile.h"
#include "workspace/UnsavedChanges.h"

#include <QList>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <atomic>

class DraftContentObj;
class QProgressDialog;
class QThread;
class SR_TaskProcessor_QT;
class SR_TaskQListWidget;
class ProjectOpenJob;
class QImage;
class VideoImportJob;
class Ui_SR_TaskListUI_main;

class SR_TaskListUI_main : public QWidget
{
    Q_OBJECT

public:
    explicit SR_TaskListUI_main(QWidget* parent = nullptr);
    ~SR_TaskListUI_main() override;

    // Batch
    void run();
    void stop();
    bool isBatchRunning() const { return m_running; }
    // Stops a running batch and returns once it has ended; the page stays
    // usable (a project saved then holds no task at work).
    void stopAndWait();
    // Ends everything that works for the page before it goes: stops the
    // batch and waits for the processor thread, cancels an import and waits
    // for its thread, closes the editor windows. Idempotent; the destructor
    // calls it too.
    void shutdown();

    // Tasks
    void del_obj();
    void add_task(DraftContentObj* task);
    void update_Drag_ui();
    const QList<DraftContentObj*>& tasks() const { return m_tasks; }
    SR_TaskQListWidget* listWidget() const;

    // Adding videos
    void openFile();
    // The one entry that turns paths into tasks: folders are walked, files
    // probed and tasks made off the GUI thread; they join the list one per
    // turn of the event loop.
    void add_to_obj(QList<QString> paths);
    bool isImporting() const { return m_importing; }

    // Output folder and project files
    void initOutPath();
    void setOutPath();
    void openOutPath();
    QString outPath() const { return m_outPath; }
    void readProject();
    // True when the project file was written.
    bool saveProject();
    QString projectPath() const { return m_projectPath; }
    // Whether the list holds changes since the last save or open (always
    // while a batch runs or videos are being added); never for an empty list.
    bool hasUnsavedChanges();

    // The rejected files named in the import warning, one line each with its
    // reason (rejectedLine); the rest are counted.
    static constexpr int kRejectedListed = 15;
    static QString rejectedText(const QStringList& rejected);
    static QString rejectedLine(const QString& path, const QString& reason);
    // A folder the batch can write into: an existing, writable directory.
    static bool isUsableOutputFolder(const QString& folder);
    static QString defaultOutPath();
    // Where the page's file and folder dialogs start: the user's videos
    // folder, or the home folder when there is none (a dialog given a missing
    // folder would propose its name as the file's).
    static QString dialogFolder();

signals:
    void runSig();
    void stopSig();
    // The batch has ended (run through, or stopped).
    void batchEnded();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Saves the project into `file` (chosen in the dialog: a file there is
    // asked about). How it ended: PlaceRefused when that file cannot take the
    // project (another one could); a refusal or failure leaves the text to
    // show in `refusal`.
    enum class SaveOutcome { Saved, Cancelled, Refused, PlaceRefused };
    SaveOutcome saveProjectAs(const QString& file, bool chosen, QString* refusal);
    void batchCompleted();
    void startImport();
    void onProbed(const QString& path, bool loadable, DraftContentObj* task, int done, int total,
                  const QString& reason);
    void onImportFinished(bool cancelled);
    void createNextTask();
    void finishImportIfDone();
    bool anyTaskBusy(QString* name) const;
    // Deletes tasks that left the page a few milliseconds' worth per turn of
    // the event loop: a project's hundreds would block the window.
    void disposeLater(const QList<DraftContentObj*>& tasks);
    void disposeSome();

    QList<DraftContentObj*> m_tasks;
    SR_TaskProcessor_QT* m_processor = nullptr;
    Ui_SR_TaskListUI_main* ui = nullptr;
    QString m_outPath;
    const QString m_settingsKey = QStringLiteral("sr_info/sr_outpath");
    SettingsFile m_settings;
    QThread* m_processorThread = nullptr;
    bool m_running = false;
    std::atomic<bool> m_stop{false};
    QString m_projectPath;
    QTimer m_pollTimer;
    QMutex m_tasksLock;

    ProjectOpenJob* m_projectJob = nullptr;

    // Adding videos
    VideoImportJob* m_import = nullptr;
    bool m_importing = false;
    bool m_probingDone = false;
    QList<QStringList> m_queuedImports;
    QList<DraftContentObj*> m_toAdd;
    QStringList m_rejected;
    QTimer m_createTimer;
    QPointer<QProgressDialog> m_progress;
    bool m_shutDown = false;
    QList<DraftContentObj*> m_disposal;
    QTimer m_disposalTimer;
    UnsavedChanges m_changes;
};
