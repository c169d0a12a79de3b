/*
 * Reads bounded regular files through readRegularFile(), turning a failure into a message that
 * ends with the path, and replaces a file only where a regular one already is. quoted() shortens
 * the paths in these messages.
 */
#include "subtitles/DraftFile.h"

#include "settings/WholeFile.h"
#include "subtitles/JianyingDraftListCell.h"

#include <QFile>
#include <cerrno>
#include <sys/stat.h>

DraftFile::Status DraftFile::read(const QString& path, qint64 bound, Links links, QByteArray* bytes, QString* reason)
{
    bytes->clear();
    RegularFileRead file = readRegularFile(path, bound, links);
    if (file.status == Status::Read) {
        *bytes = std::move(file.data);
        return Status::Read;
    }
    if (reason) {
        switch (file.status) {
        case Status::NotRegular:
            *reason = QStringLiteral("文件不是普通文件(是链接、管道、设备或文件夹):");
            break;
        case Status::TooLarge:
            *reason = QStringLiteral("文件过大(上限 %1):").arg(formatSize(bound));
            break;
        case Status::ReadFailed:
            *reason = QStringLiteral("读取失败(%1):").arg(file.error);
            break;
        default:
            *reason = QStringLiteral("无法打开文件:");
            break;
        }
        *reason += quoted(path);
    }
    return file.status;
}

int DraftFile::replace(const QString& path, const QByteArray& bytes)
{
    // lstat() looks at the entry itself, so a link gives EINVAL instead of being followed, and a
    // missing file gives ENOENT.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    return writeWholeFile(path, bytes);
}

QString DraftFile::quoted(const QString& field)
{
    if (field.size() <= kQuotedChars)
        return field;
    // The ellipsis takes one place: of 200 characters, 100 go to the head and 99 to the tail.
    qsizetype head = kQuotedChars / 2;
    qsizetype tail = kQuotedChars - head - 1;
    // Never half a surrogate pair on either side of the cut.
    if (field[head - 1].isHighSurrogate())
        --head;
    if (field[field.size() - tail].isLowSurrogate())
        --tail;
    return field.left(head) + QChar(0x2026) + field.right(tail);
}
