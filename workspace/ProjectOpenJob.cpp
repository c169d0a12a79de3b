#include "workspace/ProjectOpenJob.h"

#include "document/DraftContentObj.h"

#include <QFile>
#include <string>
#include <utility>
#include <vector>

ProjectOpenJob::ProjectOpenJob(QObject* parent)
    : QObject(parent)
    , m_target(thread())
{
    qRegisterMetaType<DraftContentObj*>();
}

ProjectOpenJob::~ProjectOpenJob()
{
    cancel();
    wait();
    // Tasks still queued for a receiver that is gone.
    qDeleteAll(m_inTransit);
}

void ProjectOpenJob::delivered(DraftContentObj* task)
{
    QMutexLocker locker(&m_transitLock);
    m_inTransit.removeOne(task);
}

void ProjectOpenJob::start(const QString& path)
{
    cancel();
    wait();
    m_cancel = false;
    m_thread.reset(QThread::create([this, path] {
        std::string error;
        QStringList texts;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            texts = DraftContentObj::projectTaskTexts(file.readAll(), error);
        else
            error = ("Failed to open the file for reading: " + file.errorString()).toStdString();
        const int total = int(texts.size());
        emit counted(total);
        // The pictures come after every task: the list is whole first.
        std::vector<std::pair<DraftContentObj*, QString>> opened;
        int done = 0;
        for (const QString& text : std::as_const(texts)) {
            if (m_cancel.load())
                break;
            DraftContentObj* task = DraftContentObj::readProjectTask(text, path, error, false);
            if (task) {
                task->moveWholeToThread(m_target);
                QMutexLocker locker(&m_transitLock);
                m_inTransit << task;
                if (!task->waitsForMedia())
                    opened.emplace_back(task, text);
            }
            emit read(task, ++done, total);
        }
        const bool cancelled = m_cancel.load();
        emit finished(cancelled, QString::fromStdString(error));
        if (cancelled)
            return;
        for (const auto& [task, text] : opened) {
            if (m_cancel.load())
                return;
            const QImage image = DraftContentObj::thumbnailOf(text);
            if (!image.isNull())
                emit thumbnail(task, image);
        }
    }));
    m_thread->start();
}

void ProjectOpenJob::cancel()
{
    m_cancel = true;
}

void ProjectOpenJob::wait()
{
    if (m_thread)
        m_thread->wait();
}
