#pragma once

// Another program holding a settings file's lock, as a test makes one: a
// child of the test program (forked, making only the calls safe after a
// fork) taking the lock file as a writer of the settings file does or as
// the flock command does; and what such holders make of a program's
// changes of their files.

#include "settings/SettingsFile.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fenra::test {

// Another program holding the lock file `lock`: a child of this one that
// takes it at once and lets it go when told, saying when (the monotonic
// clock is one for every process); `removesIt`: removing the lock file just
// before, as a writer of the settings file does.
class LockHolder
{
public:
    LockHolder(const QByteArray& lock, bool removesIt)
    {
        if (::pipe2(m_go, O_CLOEXEC) != 0 || ::pipe2(m_said, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only calls safe after a fork of a program with threads.
            ::close(m_go[1]);
            ::close(m_said[0]);
            const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                ::_exit(1);
            char c = 'h';
            if (::write(m_said[1], &c, 1) != 1)
                ::_exit(1);
            // Told, or its parent gone.
            (void)::read(m_go[0], &c, 1);
            if (removesIt)
                ::unlink(lock.constData());
            timespec now {};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            ::flock(fd, LOCK_UN);
            (void)::write(m_said[1], &now, sizeof now);
            ::_exit(0);
        }
        ::close(m_go[0]);
        ::close(m_said[1]);
        m_go[0] = m_said[1] = -1;
        char c = 0;
        m_holds = m_pid > 0 && ::read(m_said[0], &c, 1) == 1 && c == 'h';
    }
    ~LockHolder()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_go[0], m_go[1], m_said[0], m_said[1]})
            if (fd >= 0)
                ::close(fd);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool holds() const { return m_holds; }
    pid_t pid() const { return m_pid; }

    // Lets the lock go; when it did (nothing when it did not say).
    std::optional<std::chrono::steady_clock::time_point> letGo()
    {
        timespec when {};
        if (::write(m_go[1], "g", 1) != 1 || ::read(m_said[0], &when, sizeof when) != sizeof when)
            return std::nullopt;
        return std::chrono::steady_clock::time_point(std::chrono::seconds(when.tv_sec)
                                                     + std::chrono::nanoseconds(when.tv_nsec));
    }

private:
    pid_t m_pid = -1;
    int m_go[2] = {-1, -1};
    int m_said[2] = {-1, -1};
    bool m_holds = false;
};

// A change its holder made give up, then the next change of the same store,
// made a second later while the holder keeps the lock another second before
// it lets go.
struct ChangeAfterARefusal
{
    QString path;
    pid_t holder = -1;
    bool firstSaved = true;
    bool nextSaved = false;
    // How long after the holder let go the next change was saved (negative:
    // before); nothing when the holder did not say when it let go.
    std::optional<std::chrono::duration<double, std::milli>> late;
};

// Such changes of the settings files `paths` (each with the key "kept"), all
// at once, each file's lock held by a holder of its own; every other holder
// removes its lock file before it lets go. Empty when a holder could not
// take its lock.
inline std::vector<ChangeAfterARefusal> changesAfterARefusal(const QStringList& paths)
{
    using Clock = std::chrono::steady_clock;
    std::vector<std::unique_ptr<LockHolder>> holders;
    std::vector<ChangeAfterARefusal> changes(size_t(paths.size()));
    for (qsizetype i = 0; i < paths.size(); ++i) {
        holders.push_back(std::make_unique<LockHolder>(QFile::encodeName(paths[i] + ".lock"), i % 2 == 0));
        if (!holders.back()->holds())
            return {};
        changes[size_t(i)].path = paths[i];
        changes[size_t(i)].holder = holders.back()->pid();
    }
    std::vector<std::thread> threads;
    for (size_t i = 0; i < changes.size(); ++i)
        threads.emplace_back([&change = changes[i], &holder = *holders[i]] {
            SettingsFile store(change.path);
            change.firstSaved = store.setValue("first", "refused");
            std::this_thread::sleep_for(std::chrono::seconds(1));
            Clock::time_point savedAt;
            std::thread next([&] {
                change.nextSaved = store.setValue("next", "saved");
                savedAt = Clock::now();
            });
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const std::optional<Clock::time_point> released = holder.letGo();
            next.join();
            if (released)
                change.late = savedAt - *released;
        });
    for (std::thread& thread : threads)
        thread.join();
    return changes;
}

} // namespace fenra::test
