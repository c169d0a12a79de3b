#pragma once

// Reading a file that comes from outside (a project, a document, a draft, a
// subtitle file, a material) whole: only a regular file is read, never a FIFO,
// a socket or a device, which could block the reader or never end, and never
// more than a stated number of bytes.

#include <QByteArray>
#include <QString>

// Whether a link at the path itself is followed or refused as not regular.
enum class FileLinks { Follow, Refuse };

struct RegularFileRead
{
    enum class Status { Read, CannotOpen, NotRegular, TooLarge, ReadFailed };
    Status status = Status::Read;
    QByteArray data;
    QString error;     // why nothing was read (the system's words when opening or reading failed); empty on success
    qint64 size = -1;  // the size the file announced, when it is a regular file
    int systemError = 0;  // the errno when opening or reading failed
};

// Why nothing was read, for the user, in Chinese; empty when it was read.
QString readRefusalText(const RegularFileRead& read);

// The whole of `path` when it is a regular file of at most `maxBytes` bytes.
// A FIFO, a device or a folder, and a file announcing more than `maxBytes`,
// are refused without being opened; the check is made again on the open file.
RegularFileRead readRegularFile(const QString& path, qint64 maxBytes, FileLinks links = FileLinks::Follow);

// The same, for a path given as the kernel's bytes (a name that is no text).
RegularFileRead readNativeRegularFile(const QByteArray& path, qint64 maxBytes, FileLinks links = FileLinks::Follow);

// The first `bytes` bytes of the regular file at `path` (all of a shorter
// one), whatever its size; refused as readRegularFile refuses.
RegularFileRead readRegularFileHead(const QString& path, qint64 bytes, FileLinks links = FileLinks::Follow);

// Why a write failed, for the user: a full disk (or a full quota), a
// read-only file (kReadOnlyFile) and what is no regular file
// (kNotRegularFile) said as such, any other errno as systemErrorText says
// it, as every writer of the program says it.
QString writeErrorText(int error);

// An errno for the user: what it means in Chinese, the system's own words
// after it in brackets.
QString systemErrorText(int error);
