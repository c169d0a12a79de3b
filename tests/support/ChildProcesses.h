#pragma once

// The processes this test program started that are still there (running or
// not yet reaped), by name: a helper's work seen from outside it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <unistd.h>

namespace fenra::test {

// The children of this process whose name (as the kernel keeps it, at most
// 15 bytes) is `name`.
inline QList<qint64> childProcesses(const QByteArray& name)
{
    QList<qint64> found;
    const QDir threads(QStringLiteral("/proc/%1/task").arg(getpid()));
    for (const QString& thread : threads.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(threads.filePath(thread + QStringLiteral("/children")));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& child : children.readAll().split(' ')) {
            const qint64 pid = child.trimmed().toLongLong();
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            if (pid > 0 && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name.left(15))
                found << pid;
        }
    }
    return found;
}

} // namespace fenra::test
