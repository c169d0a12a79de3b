#pragma once

// A folder that fills up after a few kilobytes (and, when asked, a few
// files): a small tmpfs mounted over a temporary folder, for write errors
// part-way through a file. Mounting needs the rights to; mounted() says
// whether it worked, whyNotMounted() why not, for a test that then reports
// itself skipped.

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace fenra::test {

class SmallDisk
{
public:
    explicit SmallDisk(int kilobytes = 48, int files = 0)
        : m_files(files)
    {
        if (!m_dir.isValid()) {
            m_why = QStringLiteral("no temporary folder");
            return;
        }
        const QByteArray inodes = files > 0 ? ",nr_inodes=" + QByteArray::number(files) : QByteArray();
        const QByteArray command = "mount -t tmpfs -o size=" + QByteArray::number(kilobytes) + "k" + inodes
            + " fenra-small " + QFile::encodeName(m_dir.path()) + " 2>&1";
        QByteArray said;
        if (FILE* mount = ::popen(command.constData(), "r")) {
            char buffer[256];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, mount)) > 0;)
                said.append(buffer, qsizetype(n));
            m_mounted = ::pclose(mount) == 0;
        }
        if (!m_mounted)
            m_why = said.isEmpty() ? QStringLiteral("mount cannot be run") : QString::fromLocal8Bit(said).trimmed();
    }
    ~SmallDisk()
    {
        if (m_mounted)
            std::system(("umount " + QFile::encodeName(m_dir.path())).constData());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    // What mount said when it failed.
    const QString& whyNotMounted() const { return m_why; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    // Takes the rest of the disk: its bytes with a filler file and, on a disk
    // of few files, the files left with empty ones. False when it could not.
    bool fill() const
    {
        QFile filler(filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(1024, 'x');
        while (filler.write(block) == block.size()) {
        }
        for (int n = 0; m_files > 0 && n < m_files; ++n) {
            QFile empty(filePath(QStringLiteral("filler-%1").arg(n)));
            if (!empty.open(QIODevice::WriteOnly))
                break;
        }
        return true;
    }

    // Makes the disk read-only (a medium locked, a file system the kernel
    // turned read-only): nobody, root included, may write there.
    bool makeReadOnly() const
    {
        return m_mounted
            && std::system(("mount -o remount,ro " + QFile::encodeName(m_dir.path()) + " 2>&1").constData()) == 0;
    }

private:
    QTemporaryDir m_dir;
    int m_files = 0;
    bool m_mounted = false;
    QString m_why;
};

// What a file holds, to compare before and after a write that failed.
inline QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace fenra::test
