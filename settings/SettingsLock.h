#pragma once

// The lock every writer of a settings file takes, in every process: a file
// beside the real file (the name Qt's settings object locks with), held
// (flock) while the file is read again, changed and written, and removed
// before it is let go. Only its holder ever removes it, and only while it
// holds it: a lock file whose holder died is taken as any other, by the
// kernel's lock on it. It is opened for writing where it may be (where
// flock is carried out as a write lock, over NFS, a descriptor open only
// for reading cannot take it), else for reading (another user's lock), never
// blocks on what stands at its name, and another program's hold is waited
// for at most a few seconds, in the order the kernel wakes its waiters.
// Where the kernel cannot be asked (another user's lock we may not open, or
// may not lock), the change is refused, naming the lock and its owner.
// Anything at the name but a regular file of that one name is refused and
// never touched.
//
// A process waits in the kernel's queue once per lock: one thread blocks in
// flock for every change of the process that waits, and hands the lock to
// the first of them when the kernel gives it; a change that gave up before
// leaves nothing behind but that one wait, which the next change joins.
// Changes of the process take their turns among themselves, however long a
// turn lasts: only another program's hold is a reason to give up.

#include "settings/Descriptor.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <time.h>

class SettingsLock
{
public:
    // How long a change waits for another program's lock before it gives up and
    // says so: a change holds the lock only to read and write one small file, so
    // a lock held longer is a program stopped or hung, and waiting on it would
    // only freeze the window that asked.
    static constexpr int kWaitSeconds = 5;

    // Takes the lock of the settings file `file` (its name as the kernel's
    // bytes), waiting at most `wait` for another program's hold.
    explicit SettingsLock(const QByteArray& file,
                          std::chrono::milliseconds wait = std::chrono::seconds(kWaitSeconds));
    ~SettingsLock();
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

    // Empty when held, else why not, as the user is told.
    const QString& refusal() const { return m_refusal; }
    // When it was taken, as the file system dates files; nothing when the
    // lock file could not be marked (another user's, open for reading).
    const std::optional<timespec>& taken() const { return m_taken; }

    // The turns of one lock's changes in this process.
    struct Queue;
    // What one look at the lock came to.
    struct Step;

private:

    QString take(const QDeadlineTimer& deadline);
    Step attempt(const QDeadlineTimer& deadline, bool& vanished);
    Step held(Descriptor fd, bool writable);
    Step afterWait(Descriptor fd, int error);
    QString path() const;
    QString cannotMake(int error) const;
    QString notRegular() const;
    QString otherNames() const;
    QString heldTooLong(dev_t device, ino_t inode) const;
    QString notKnown(uid_t owner) const;

    QByteArray m_path;
    std::chrono::milliseconds m_wait;
    std::shared_ptr<Queue> m_queue;
    // Whether this change has the process's turn at the lock.
    bool m_turn = false;
    Descriptor m_fd;
    std::optional<timespec> m_taken;
    QString m_refusal;
};
