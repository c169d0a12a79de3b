#include "workspace/VideoImportJob.h"

#include "document/DraftContentObj.h"

#include <QDir>
#include <QFileInfo>

VideoImportJob::VideoImportJob(QObject* parent)
    : QObject(parent)
    , probe([](const QString& path, QString* reason) {
        std::string why;
        const bool loadable = DraftContentObj::isLoadOK(path.toStdString(), &why) == 0;
        if (reason)
            *reason = QString::fromStdString(why);
        return loadable;
    })
    , make([](const QString& path, QThread* target) {
        auto* task = new DraftContentObj;
        task->initMultitrackModel();
        task->setUrl(path.toUtf8().toStdString());
        task->moveWholeToThread(target);
        return task;
    })
    , m_target(thread())
{
    // The made tasks cross to the receiver's thread in queued signals.
    qRegisterMetaType<DraftContentObj*>();
}

VideoImportJob::~VideoImportJob()
{
    cancel();
    wait();
    // Results still queued for a receiver that is gone.
    qDeleteAll(m_inTransit);
}

void VideoImportJob::delivered(DraftContentObj* task)
{
    QMutexLocker locker(&m_transitLock);
    m_inTransit.removeOne(task);
}

void VideoImportJob::getFileList(const QString& folder, QStringList* files, QSet<QString>* visited,
                                 const std::atomic<bool>* cancel)
{
    const QFileInfo info(folder);
    if (!info.isDir())
        return;
    const QString real = info.canonicalFilePath();
    if (real.isEmpty() || visited->contains(real))
        return;
    visited->insert(real);
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot,
                                                             QDir::Name | QDir::DirsFirst);
    for (const QFileInfo& entry : entries) {
        if (cancel && cancel->load())
            return;
        if (entry.isDir())
            getFileList(entry.filePath(), files, visited, cancel);
        else
            files->append(entry.filePath());
    }
}

QStringList VideoImportJob::gather(const QStringList& paths, const std::atomic<bool>* cancel)
{
    QStringList files;
    QSet<QString> visited;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        const QFileInfo info(path);
        if (info.isDir())
            getFileList(path, &files, &visited, cancel);
        else if (info.isFile())
            files.append(path);
    }
    return files;
}

bool VideoImportJob::start(const QStringList& paths)
{
    // The caller starts a run only after the last one reported its end, so
    // its thread is at most returning.
    if (m_thread)
        m_thread->wait();
    m_cancel = false;
    m_thread.reset(QThread::create([this, paths] {
        const QStringList files = gather(paths, &m_cancel);
        const int total = int(files.size());
        emit gathered(total);
        int done = 0;
        for (const QString& file : files) {
            if (m_cancel.load())
                break;
            QString reason;
            const bool loadable = probe(file, &reason);
            DraftContentObj* task = loadable && make ? make(file, m_target) : nullptr;
            if (task) {
                QMutexLocker locker(&m_transitLock);
                m_inTransit << task;
            }
            emit probed(file, loadable, task, ++done, total, reason);
        }
        emit finished(m_cancel.load());
    }));
    m_thread->start();
    return true;
}

void VideoImportJob::cancel()
{
    m_cancel = true;
}

bool VideoImportJob::isRunning() const
{
    return m_thread && m_thread->isRunning();
}

void VideoImportJob::wait()
{
    if (m_thread)
        m_thread->wait();
}
