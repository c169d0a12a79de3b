#pragma once

// Files beside a target that no writer of the program may remove: a user's
// own copies named as people and other programs name them ("." + the
// target's name + "." + six letters or digits: ".subs.srt.backup",
// ".p.fenrapro.2024v1", rsync's file in transfer), a second name of a file
// kept elsewhere, another program's file in transfer that it holds open and
// locked, another user's file (made as root only), a FIFO; those but the
// user's copies also under the program's own working name. All of them an hour old, so that no age
// makes them look abandoned.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fenra::test {

class OthersFiles
{
public:
    // Plants them beside `name` in `folder`; the file the second names lead
    // to is kept in `elsewhere`.
    OthersFiles(const QString& folder, const QString& name, const QString& elsewhere)
        : m_folder(QFile::encodeName(folder))
    {
        const QByteArray base = '.' + QFile::encodeName(name);
        const QByteArray working = base + ".fenra-part-";
        for (const QByteArray& prefix : {base + '.', working}) {
            const bool own = prefix == working;
            // Under the program's own name a plain file of this user that
            // no write holds is what a killed write left.
            if (!own) {
                plain(prefix + "backup", "a user's copy");
                plain(prefix + "2024v1", "a user's version");
            }
            // A second name of a file kept elsewhere.
            const QByteArray kept = QFile::encodeName(elsewhere) + "/kept" + (own ? "-own" : "");
            writeFile(kept, "kept elsewhere");
            m_ok = m_ok && ::link(kept.constData(), at(prefix + (own ? "000002" : "Link01")).constData()) == 0;
            m_names << prefix + (own ? "000002" : "Link01");
            // Another program's file in transfer, held open and locked by it.
            const QByteArray held = prefix + (own ? "000003" : "Rsync1");
            plain(held, "in transfer");
            holdLocked(at(held));
            // Another user's file, where this test may make one.
            if (::geteuid() == 0) {
                const QByteArray other = prefix + (own ? "000004" : "Other1");
                plain(other, "another user's");
                m_ok = m_ok && ::chown(at(other).constData(), 65534, 65534) == 0;
            }
            const QByteArray fifo = prefix + (own ? "000005" : "Fifo01");
            m_ok = m_ok && ::mkfifo(at(fifo).constData(), 0600) == 0;
            m_names << fifo;
        }
        for (const QByteArray& file : m_names) {
            const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            m_ok = m_ok && ::utimensat(AT_FDCWD, at(file).constData(), old, AT_SYMLINK_NOFOLLOW) == 0;
            struct stat st {};
            m_ok = m_ok && ::lstat(at(file).constData(), &st) == 0;
            m_seen.push_back(st);
        }
    }
    ~OthersFiles()
    {
        for (const pid_t holder : m_holders) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
    }
    OthersFiles(const OthersFiles&) = delete;
    OthersFiles& operator=(const OthersFiles&) = delete;

    // Whether every one was made.
    bool planted() const { return m_ok; }
    // Those no longer there as they were made (gone, or another file now).
    QStringList missing() const
    {
        QStringList gone;
        for (size_t i = 0; i < m_names.size(); ++i) {
            struct stat st {};
            if (::lstat(at(m_names[i]).constData(), &st) != 0 || st.st_ino != m_seen[i].st_ino
                || st.st_mode != m_seen[i].st_mode)
                gone << QFile::decodeName(m_names[i]);
        }
        return gone;
    }

private:
    QByteArray at(const QByteArray& name) const { return m_folder + '/' + name; }
    void writeFile(const QByteArray& path, const QByteArray& bytes)
    {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        m_ok = m_ok && fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        if (fd >= 0)
            ::close(fd);
    }
    void plain(const QByteArray& name, const QByteArray& bytes)
    {
        writeFile(at(name), bytes);
        m_names << name;
    }
    // A child process, another program, holds `path` open and locked until
    // this object goes.
    void holdLocked(const QByteArray& path)
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            m_ok = false;
            return;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
            const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &held, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char held = 'n';
        m_ok = m_ok && child > 0 && ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
        if (child > 0)
            m_holders.push_back(child);
    }

    QByteArray m_folder;
    QList<QByteArray> m_names;
    std::vector<struct stat> m_seen;
    std::vector<pid_t> m_holders;
    bool m_ok = true;
};

} // namespace fenra::test
