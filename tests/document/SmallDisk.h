#pragma once

// A folder that fills up after a few kilobytes: a small tmpfs mounted over a
// temporary folder, for write errors part-way through a file. Mounting needs
// the rights to; mounted() says whether it worked.

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

namespace fenra::test {

class SmallDisk
{
public:
    explicit SmallDisk(int kilobytes = 48)
    {
        const QByteArray command = "mount -t tmpfs -o size=" + QByteArray::number(kilobytes) + "k fenra-small "
            + QFile::encodeName(m_dir.path()) + " 2>/dev/null";
        m_mounted = m_dir.isValid() && std::system(command.constData()) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            std::system(("umount " + QFile::encodeName(m_dir.path())).constData());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

} // namespace fenra::test
