#pragma once

// Reading a file that comes from outside (a project, a document) whole: only
// a regular file is read, never a FIFO, a socket or a device, which could block
// the reader or never end, and never more than a stated number of bytes.

#include <QByteArray>
#include <QString>

struct RegularFileRead
{
    QByteArray data;
    QString error;  // why nothing was read; empty on success
};

// The whole of `path` when it is a regular file of at most `maxBytes` bytes.
// Links are followed; the check and the read are made on the same open file.
RegularFileRead readRegularFile(const QString& path, qint64 maxBytes);
