// Two programs changing one settings file at once, driven step by step:
// this program's own open, flock, unlink, rename and fsync stand in for the
// system's and, in a copy running a trial, stop before each step that
// matters (opening the lock, locking it, reading the file, resolving its
// name to write it, putting the new file in place, removing the lock) until
// the parent says go. The parent tries every order of the two programs'
// steps, for programs of one user and of two, with and without a lock left
// by a program that died: no program is ever told "saved" while its key, or
// any key, is lost. The same two users' programs run freely a thousand
// times; a change held inside its disk work keeps no read of the program
// waiting, and no change of another thread of it refused.

#include "settings/SettingsFile.h"
#include "support/Bounded.h"
#include "support/ChildPrograms.h"
#include "support/SettingsSaid.h"
#include "support/SmallDisk.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using fenra::test::bounded;
using fenra::test::inFile;
using fenra::test::Said;
using fenra::test::say;

namespace race {

// A copy running a trial stops at each step (when `stepping`) until its
// parent says "go", or "run" for the rest of the trial.
std::atomic<bool> stepping{false};
std::atomic<bool> running{false};
std::mutex oneStep;
// The settings file's name in its folder: the calls on it and on its lock
// are the steps, and opening its folder to resolve its name.
QByteArray fileName;
QByteArray folder;

// A step held in this program until released (`held` names it).
std::mutex holdMutex;
std::condition_variable holdChanged;
QByteArray held;
bool reached = false;
bool released = false;

void rawWrite(const QByteArray& bytes)
{
    for (qsizetype at = 0; at < bytes.size();) {
        const ssize_t n = ::syscall(SYS_write, 1, bytes.constData() + at, size_t(bytes.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        at += n;
    }
}

// A line of the standard input, read byte by byte: nothing is read ahead.
QByteArray rawLine()
{
    QByteArray line;
    for (char c;;) {
        const ssize_t n = ::syscall(SYS_read, 0, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            return line;
        line += c;
    }
}

// A step, held when it is the one held in this program; `ordered` when the
// other program's steps are ordered around it.
void step(const char* kind, bool ordered = true)
{
    {
        std::unique_lock<std::mutex> lock(holdMutex);
        // The first call to reach it is held; the others go on.
        if (!held.isEmpty() && held == kind && !reached) {
            reached = true;
            holdChanged.notify_all();
            holdChanged.wait(lock, [] { return released; });
        }
    }
    if (!ordered || !stepping || running)
        return;
    const std::lock_guard<std::mutex> lock(oneStep);
    if (running)
        return;
    rawWrite(QByteArray("@step ") + kind + '\n');
    if (rawLine() == "run")
        running = true;
}

// Holds the first call to reach the step `kind` on the file `name` until
// release().
void holdAt(const char* kind, const QByteArray& name)
{
    {
        const std::lock_guard<std::mutex> lock(holdMutex);
        held = kind;
        reached = false;
        released = false;
    }
    fileName = name;
}

void waitUntilHeld()
{
    fenra::test::bounded("a change reaching its disk work", [] {
        std::unique_lock<std::mutex> lock(holdMutex);
        holdChanged.wait(lock, [] { return reached; });
    });
}

void release()
{
    {
        const std::lock_guard<std::mutex> lock(holdMutex);
        released = true;
        held.clear();
    }
    holdChanged.notify_all();
}

QByteArray baseName(const char* path)
{
    const char* slash = path ? std::strrchr(path, '/') : nullptr;
    return slash ? QByteArray(slash + 1) : QByteArray(path);
}

bool isFile(const char* path)
{
    return !fileName.isEmpty() && baseName(path) == fileName;
}

bool isLock(const char* path)
{
    return !fileName.isEmpty() && baseName(path) == fileName + ".lock";
}

QByteArray pathOf(int fd)
{
    char text[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), text, sizeof text - 1);
    return n > 0 ? QByteArray(text, n) : QByteArray();
}

int openFile(int dir, const char* path, int flags, mode_t mode)
{
    if ((flags & O_PATH) && (flags & O_DIRECTORY) && !folder.isEmpty() && path && folder == path)
        step("resolve");
    else if (isLock(path))
        step("open-lock");
    else if (isFile(path) && (flags & O_ACCMODE) == O_RDONLY)
        step("read-file");
    return int(::syscall(SYS_openat, dir, path, flags, mode));
}

mode_t modeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(arguments, int)) : 0;
}

} // namespace race

// The system's calls as this program makes them.
extern "C" {
int fenraOpen(const char* path, int flags, ...) __asm__("open");
int fenraOpen64(const char* path, int flags, ...) __asm__("open64") __attribute__((alias("open")));
int fenraOpenat(int dir, const char* path, int flags, ...) __asm__("openat");
int fenraOpenat64(int dir, const char* path, int flags, ...) __asm__("openat64") __attribute__((alias("openat")));
int fenraFlock(int fd, int operation) __asm__("flock");
int fenraUnlink(const char* path) __asm__("unlink");
int fenraUnlinkat(int dir, const char* path, int flags) __asm__("unlinkat");
int fenraRename(const char* from, const char* to) __asm__("rename");
int fenraRenameat(int fromDir, const char* from, int toDir, const char* to) __asm__("renameat");
int fenraRenameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) __asm__("renameat2");
int fenraFsync(int fd) __asm__("fsync");
}

int fenraOpen(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = race::modeOf(flags, arguments);
    va_end(arguments);
    return race::openFile(AT_FDCWD, path, flags, mode);
}

int fenraOpenat(int dir, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = race::modeOf(flags, arguments);
    va_end(arguments);
    return race::openFile(dir, path, flags, mode);
}

int fenraFlock(int fd, int operation)
{
    if (!(operation & LOCK_UN) && race::isLock(race::pathOf(fd).constData()))
        race::step("flock");
    return int(::syscall(SYS_flock, fd, operation));
}

int fenraUnlink(const char* path)
{
    if (race::isLock(path))
        race::step("unlink-lock");
    return int(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

int fenraUnlinkat(int dir, const char* path, int flags)
{
    if (race::isLock(path))
        race::step("unlink-lock");
    return int(::syscall(SYS_unlinkat, dir, path, flags));
}

int fenraRename(const char* from, const char* to)
{
    if (race::isFile(to))
        race::step("rename");
    return int(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

int fenraRenameat(int fromDir, const char* from, int toDir, const char* to)
{
    if (race::isFile(to))
        race::step("rename");
    return int(::syscall(SYS_renameat2, fromDir, from, toDir, to, 0));
}

int fenraRenameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags)
{
    if (race::isFile(to))
        race::step("rename");
    return int(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}

int fenraFsync(int fd)
{
    // The new file's flush: hidden, named after the file.
    if (!race::fileName.isEmpty() && race::baseName(race::pathOf(fd).constData()).startsWith("." + race::fileName + "."))
        race::step("flush", false);
    return int(::syscall(SYS_fsync, fd));
}

namespace {

const QString kNotSaved = QStringLiteral("\n所做的更改没有保存,已保存的设置保持不变。");

// How a trial is set up: who runs each program (uid 0 is root), the umask it
// creates its lock with, a lock file left beside the file by a program that
// died (its owner and mode; no owner: none).
struct RaceSetup
{
    const char* name;
    uid_t userA;
    uid_t userB;
    mode_t umaskA;
    mode_t umaskB;
    int staleOwner; // -1: no lock left
    mode_t staleMode;
};

// A setup is named by its name in the tests' list.
void PrintTo(const RaceSetup& setup, std::ostream* out)
{
    *out << setup.name;
}

constexpr uid_t kNobody = 65534;

// A choice between the two programs standing at a step: the one let go,
// and the one that made the step before.
struct Choice
{
    char made;
    char before;
};

// One of the two programs of a trial, as its parent sees it.
struct Program
{
    enum class State { Running, Paused, Blocked, Done };
    std::unique_ptr<QProcess> process;
    QByteArray output;
    QByteArray unread;
    State state = State::Running;
    QByteArray step;
    int steps = 0;
    bool saved = false;
    QStringList said;
};

// Whether the program waits in the kernel: every thread asleep, one in
// flock or poll (a lock held by the other program, or the name of one it
// may not open watched until it goes) or in a pause before it looks again.
// A program stopped at a step waits in read and says so first.
bool waitsInTheKernel(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    bool waiting = false;
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + '/' + task + "/stat");
        QFile call(tasks + '/' + task + "/syscall");
        if (!stat.open(QIODevice::ReadOnly) || !call.open(QIODevice::ReadOnly))
            return false;
        const QByteArray status = stat.readAll();
        const qsizetype close = status.lastIndexOf(')');
        if (close < 0 || status.mid(close + 2, 1) != "S")
            return false;
        const int number = call.readAll().split(' ').value(0).trimmed().toInt();
        if (number == SYS_flock || number == SYS_poll || number == SYS_ppoll || number == SYS_nanosleep
            || number == SYS_clock_nanosleep)
            waiting = true;
    }
    return waiting;
}

class Race
{
public:
    explicit Race(const RaceSetup& setup)
        : m_setup(setup)
    {
        // In memory where it may be mounted (the race is the same, the
        // flushes cost nothing); both users write in the folder and the file.
        m_folder = m_memory.mounted() ? m_memory.path() : m_dir.path();
        ::chmod(QFile::encodeName(m_folder).constData(), 0777);
        m_path = QDir(m_folder).filePath("race.ini");
        m_a = start(setup.userA, setup.umaskA);
        m_b = start(setup.userB, setup.umaskB);
    }
    ~Race()
    {
        for (Program* p : {&m_a, &m_b})
            if (p->process) {
                p->process->closeWriteChannel();
                fenra::test::kill(*p->process);
            }
    }

    // Runs one trial, the steps in the order `prefix` chooses wherever both
    // programs stand at a step (beyond it, the program that made the last
    // step goes on); returns the choices made and what went wrong, empty
    // when nothing did.
    QString trial(int number, const std::vector<char>& prefix, std::vector<Choice>& choices, bool stepwise = true)
    {
        reset();
        const QByteArray mode = stepwise ? " step\n" : " run\n";
        const QByteArray keyA = "a" + QByteArray::number(number);
        const QByteArray keyB = "b" + QByteArray::number(number);
        for (auto [p, key] : {std::pair{&m_a, keyA}, std::pair{&m_b, keyB}}) {
            p->state = Program::State::Running;
            p->steps = 0;
            p->said.clear();
            p->output.clear();
            p->process->write("trial " + key + mode);
        }
        QByteArray order;
        char last = 'A';
        for (;;) {
            if (const QString dead = settle(); !dead.isEmpty())
                return dead;
            std::vector<Program*> paused;
            for (Program* p : {&m_a, &m_b})
                if (p->state == Program::State::Paused)
                    paused.push_back(p);
            if (paused.empty()) {
                for (Program* p : {&m_a, &m_b})
                    if (p->steps > kMaxSteps && p->state != Program::State::Done) {
                        p->process->waitForReadyRead(50);
                        take(*p);
                    }
                if (m_a.state == Program::State::Done && m_b.state == Program::State::Done)
                    break;
                // Both wait for a lock nobody may open: its owner removes it.
                if (m_stale && QFile::remove(m_path + ".lock"))
                    order += " [the lock's owner removes it]";
                m_stale = false;
                for (Program* p : {&m_a, &m_b})
                    if (p->state == Program::State::Blocked)
                        p->process->waitForReadyRead(50);
                continue;
            }
            Program* next = paused.front();
            if (paused.size() == 2) {
                const char choice = choices.size() < prefix.size() ? prefix[choices.size()] : last;
                choices.push_back({choice, last});
                next = choice == 'A' ? &m_a : &m_b;
            }
            last = next == &m_a ? 'A' : 'B';
            order += ' ' + QByteArray(next == &m_a ? "A:" : "B:") + next->step;
            next->state = Program::State::Running;
            next->process->write(++next->steps > kMaxSteps ? "run\n" : "go\n");
        }
        const QMap<QString, QVariant> file = inFile(m_path);
        QStringList wrong;
        if (file.value("kept") != "old")
            wrong << "the key that was there is lost";
        for (auto [p, key] : {std::pair{&m_a, keyA}, std::pair{&m_b, keyB}}) {
            const char* who = p == &m_a ? "A" : "B";
            if (p->saved && file.value(QString::fromLatin1(key)) != QString::fromLatin1(key))
                wrong << QStringLiteral("%1 was told \"saved\", its key is lost").arg(who);
            if (!p->saved && p->said.isEmpty())
                wrong << QStringLiteral("%1 was refused without a word").arg(who);
            if (!p->saved && file.contains(QString::fromLatin1(key)))
                wrong << QStringLiteral("%1 was refused, its key written").arg(who);
        }
        m_saved += int(m_a.saved) + int(m_b.saved);
        for (const Program* p : {&m_a, &m_b})
            for (const QString& text : p->said)
                m_refusals.insert(text.section(QLatin1Char(':'), 0, 0));
        if (wrong.isEmpty())
            return QString();
        return wrong.join("; ") + " — steps:" + QString::fromUtf8(order) + "\nA said: " + m_a.said.join(" | ")
            + "\nB said: " + m_b.said.join(" | ");
    }

    int saved() const { return m_saved; }
    QStringList refusals() const { return QStringList(m_refusals.cbegin(), m_refusals.cend()); }

private:
    // Steps a program makes in one trial before it runs on unheld: a
    // program that polls for the lock could step for ever.
    static constexpr int kMaxSteps = 24;

    Program start(uid_t user, mode_t umask)
    {
        QStringList env{"FENRA_RACE_FILE=" + m_path, "FENRA_RACE_USER=" + QString::number(user),
                        "FENRA_RACE_UMASK=" + QString::number(umask, 8)};
        Program p;
        p.process = fenra::test::startChild("SettingsFileRaceChild.DISABLED_Changes", env);
        EXPECT_TRUE(fenra::test::waitForLine(*p.process, "@ready\n", p.output)) << p.output.constData();
        p.output.clear();
        return p;
    }

    // A file of one key both may write, no lock beside it but the one a
    // dead program left, when the setup has one.
    void reset()
    {
        const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System;
        for (const QString& name : QDir(m_folder).entryList(all))
            QFile::remove(QDir(m_folder).filePath(name));
        QFile file(m_path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nkept=old\n");
        file.close();
        ::chmod(QFile::encodeName(m_path).constData(), 0666);
        m_stale = m_setup.staleOwner >= 0;
        if (m_stale) {
            const QByteArray lock = QFile::encodeName(m_path + ".lock");
            const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            EXPECT_GE(fd, 0);
            EXPECT_EQ(::fchown(fd, uid_t(m_setup.staleOwner), gid_t(m_setup.staleOwner)), 0);
            EXPECT_EQ(::fchmod(fd, m_setup.staleMode), 0);
            ::close(fd);
        }
    }

    void take(Program& p)
    {
        p.unread += p.process->readAllStandardOutput();
        for (qsizetype end; (end = p.unread.indexOf('\n')) >= 0;) {
            const QByteArray line = p.unread.left(end);
            p.unread.remove(0, end + 1);
            p.output += line + '\n';
            if (line.startsWith("@step ")) {
                p.state = Program::State::Paused;
                p.step = line.mid(6);
            } else if (line.startsWith("@said ")) {
                p.said << QString::fromUtf8(line.mid(6));
            } else if (line == "@saved" || line == "@refused") {
                p.state = Program::State::Done;
                p.saved = line == "@saved";
            }
        }
    }

    // Waits until neither program runs: each stands at a step, waits in the
    // kernel or is done. Says why not when one ended.
    QString settle()
    {
        for (bool moving = true; moving;) {
            moving = false;
            for (Program* p : {&m_a, &m_b}) {
                // One that runs on unheld goes its way; the other is not kept waiting.
                if ((p->state != Program::State::Running && p->state != Program::State::Blocked) || p->steps > kMaxSteps)
                    continue;
                if (p->process->state() == QProcess::NotRunning) {
                    take(*p);
                    return "a program ended: " + QString::fromUtf8(p->output + p->process->readAllStandardError());
                }
                if (p->process->bytesAvailable() == 0)
                    p->process->waitForReadyRead(1);
                take(*p);
                if (p->state == Program::State::Running || p->state == Program::State::Blocked) {
                    const bool waits = waitsInTheKernel(p->process->processId());
                    if (!waits || p->process->bytesAvailable() > 0)
                        moving = true;
                    p->state = waits ? Program::State::Blocked : Program::State::Running;
                }
            }
        }
        return QString();
    }

    RaceSetup m_setup;
    QTemporaryDir m_dir;
    fenra::test::SmallDisk m_memory{16 * 1024};
    QString m_folder;
    QString m_path;
    Program m_a;
    Program m_b;
    bool m_stale = false;
    int m_saved = 0;
    QSet<QString> m_refusals;
};

// The orders that make one switch more than `choices` did: each choice
// after its last switch made the other way. Every order of the steps is so
// made once, the orders with fewer switches first (where races are found).
std::vector<std::vector<char>> ordersAfter(const std::vector<Choice>& choices)
{
    size_t lastSwitch = 0;
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i].made != choices[i].before)
            lastSwitch = i + 1;
    std::vector<std::vector<char>> orders;
    for (size_t i = lastSwitch; i < choices.size(); ++i) {
        std::vector<char> order;
        for (size_t j = 0; j < i; ++j)
            order.push_back(choices[j].made);
        order.push_back(choices[i].before == 'A' ? 'B' : 'A');
        orders.push_back(order);
    }
    return orders;
}

const RaceSetup kSetups[] = {
    {"one user, another user's lock left", kNobody, kNobody, 022, 022, 0, 0600},
    {"two users", 0, kNobody, 077, 022, -1, 0},
    {"two users, the first one's lock left", 0, kNobody, 077, 022, 0, 0600},
    {"one user", 0, 0, 022, 022, -1, 0},
    {"one user, its own lock left by a dead program", 0, 0, 022, 022, 0, 0644},
};

} // namespace

// A program making one change per trial its parent asks for ("trial KEY
// step|run"), as FENRA_RACE_USER with FENRA_RACE_UMASK, each call that
// matters stopped for the parent's word when asked; says "@saved" or
// "@refused" after what it told the user.
TEST(SettingsFileRaceChild, DISABLED_Changes)
{
    const QString path = qEnvironmentVariable("FENRA_RACE_FILE");
    ::umask(mode_t(qEnvironmentVariable("FENRA_RACE_UMASK").toUInt(nullptr, 8)));
    if (const uid_t user = uid_t(qEnvironmentVariableIntValue("FENRA_RACE_USER")); user != ::geteuid()) {
        ASSERT_EQ(::setgroups(0, nullptr), 0);
        ASSERT_EQ(::setgid(gid_t(user)), 0);
        ASSERT_EQ(::setuid(user), 0);
    }
    race::fileName = QFile::encodeName(QFileInfo(path).fileName());
    race::folder = QFile::encodeName(QFileInfo(path).path());
    say("@ready");
    for (QByteArray line; !(line = race::rawLine()).isEmpty();) {
        const QList<QByteArray> words = line.split(' ');
        Said said;
        SettingsFile store(path);
        race::running = false;
        race::stepping = words.value(2) == "step";
        const bool saved = store.setValue(QString::fromLatin1(words.value(1)), QString::fromLatin1(words.value(1)));
        race::stepping = false;
        for (const QString& text : said.texts)
            std::printf("@said %s\n", text.simplified().toUtf8().constData());
        say(saved ? "@saved" : "@refused");
        // What the stores said is said again after a turn of the event loop.
        QCoreApplication::processEvents();
    }
}

// Every order of the two programs' steps, in each setup: whoever is told
// "saved" has his key in the file, and the key that was there stays. (A
// lock judged stale by the kernel's table and removed by its name let both
// hold it, and one key was lost while both were told "saved".)
class SettingsFileRaceOrders : public testing::TestWithParam<RaceSetup>
{
};

TEST_P(SettingsFileRaceOrders, NoOrderOfTwoProgramsStepsLosesAKey)
{
    const RaceSetup& setup = GetParam();
    {
        if (::geteuid() != 0 && (setup.userA != 0 || setup.userB != 0 || setup.staleOwner >= 0))
            GTEST_SKIP() << "needs root to run programs as other users";
        bounded(setup.name, [&] {
            Race race(setup);
            std::vector<std::vector<char>> orders{{}};
            int tried = 0;
            int unfollowed = 0;
            QString wrong;
            for (int switches = 0; !orders.empty() && wrong.isEmpty(); ++switches) {
                std::vector<std::vector<char>> more;
                for (const std::vector<char>& order : orders) {
                    std::vector<Choice> choices;
                    wrong = race.trial(tried++, order, choices);
                    if (!wrong.isEmpty()) {
                        wrong = QStringLiteral("%1 switches: %2").arg(switches).arg(wrong);
                        break;
                    }
                    // An order not followed (a program that paused before it
                    // looked again woke at its own time) leads to no others.
                    if (choices.size() < order.size()
                        || !std::equal(order.begin(), order.end(), choices.begin(),
                                       [](char made, const Choice& c) { return made == c.made; })) {
                        ++unfollowed;
                        continue;
                    }
                    for (std::vector<char>& next : ordersAfter(choices))
                        more.push_back(std::move(next));
                }
                orders = std::move(more);
            }
            EXPECT_TRUE(wrong.isEmpty()) << "order " << tried << ": " << wrong.toStdString();
            std::printf("%s: %d orders of the steps (%d not followed), %d changes saved; refused: %s\n", setup.name,
                        tried, unfollowed, race.saved(), race.refusals().join(" / ").toStdString().c_str());
        }, 580);
    }
}

INSTANTIATE_TEST_SUITE_P(Setups, SettingsFileRaceOrders, testing::ValuesIn(kSetups),
                         [](const testing::TestParamInfo<RaceSetup>& info) {
                             QString name = QString::fromLatin1(info.param.name);
                             for (QChar& c : name)
                                 if (!c.isLetterOrNumber())
                                     c = QLatin1Char('_');
                             return name.toStdString();
                         });

// Two users' programs, each changing the file once at the same moment, a
// thousand times over, with and without a lock left by a dead program of
// the first user: no key is lost while its program was told "saved".
TEST(SettingsFileRace, TwoUsersProgramsRunningFreelyLoseNoKey)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a program as another user";
    constexpr int kTrials = 500;
    for (const RaceSetup& setup : {kSetups[1], kSetups[2]}) {
        SCOPED_TRACE(setup.name);
        bounded(setup.name, [&] {
            Race race(setup);
            QStringList wrong;
            for (int trial = 0; trial < kTrials; ++trial) {
                std::vector<Choice> choices;
                if (const QString what = race.trial(trial, {}, choices, false); !what.isEmpty())
                    wrong << QStringLiteral("trial %1: %2").arg(trial).arg(what);
            }
            EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " of " << kTrials << " trials:\n"
                                         << wrong.join('\n').toStdString();
            std::printf("%s: %d trials, %d of %d changes saved; refused: %s\n", setup.name, kTrials, race.saved(),
                        2 * kTrials, race.refusals().join(" / ").toStdString().c_str());
        }, 280);
    }
}

// A change held inside its disk work (reading the file again under its
// lock, or flushing the new file) keeps no read waiting: another store's,
// and the changed store's own, which still reads what the file holds.
// (Every read of the program waited for the change's input and output:
// 6 s behind a 60 MB file, as long as a hung server.)
TEST(SettingsFileRace, NoReadWaitsForAChangesDiskWork)
{
    for (const char* work : {"read-file", "flush"}) {
        SCOPED_TRACE(work);
        QTemporaryDir dir;
        const QString changed = dir.filePath("changed.ini");
        const QString other = dir.filePath("other.ini");
        ASSERT_TRUE(SettingsFile(other).setValue("kept", "other"));
        ASSERT_TRUE(SettingsFile(changed).setValue("kept", "old"));
        ASSERT_EQ(SettingsFile(changed).value("kept"), "old");
        // Made before the hold: making a store reads the head of its file.
        SettingsFile store(changed);
        race::holdAt(work, "changed.ini");
        bool saved = false;
        std::thread changer([&] { saved = store.setValue("kept", "new"); });
        race::waitUntilHeld();

        std::atomic<bool> read{false};
        QVariant otherValue;
        QVariant ownValue;
        QStringList keys;
        qint64 took = 0;
        std::thread reader([&] {
            QElapsedTimer clock;
            clock.start();
            otherValue = SettingsFile(other).value("kept");
            ownValue = SettingsFile(changed).value("kept");
            keys = SettingsFile(changed).allKeys();
            took = clock.elapsed();
            read = true;
        });
        // Reads take microseconds; a minute only bounds a read that waits for
        // the held work, which is let go after it.
        QElapsedTimer bound;
        bound.start();
        while (!read && bound.elapsed() < 60000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const bool readWhileHeld = read;
        race::release();
        reader.join();
        changer.join();
        race::fileName.clear();

        EXPECT_TRUE(readWhileHeld) << "the reads waited for the change's disk work";
        EXPECT_EQ(otherValue, "other");
        EXPECT_EQ(ownValue, "old");
        EXPECT_EQ(keys, QStringList{"kept"});
        EXPECT_TRUE(saved);
        EXPECT_EQ(SettingsFile(changed).value("kept"), "new");
        std::printf("reads while the change's %s was held: %lld ms\n", work, static_cast<long long>(took));
    }
}

// Another program, heedless of the lock, changes the file while a change
// works on it (after the change read it, while its new file is flushed):
// the change is refused, saying so, and what the other program wrote
// stays (a key written into the file in place was lost while the change
// was told "saved").
TEST(SettingsFileRace, AFileChangedByAnotherProgramMeanwhileIsNeverWrittenOver)
{
    const struct
    {
        const char* name;
        bool inPlace;
    } cases[] = {{"written in place", true}, {"replaced by another file", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("changed.ini");
        ASSERT_TRUE(SettingsFile(path).setValue("kept", "old"));
        SettingsFile store(path);
        race::holdAt("flush", "changed.ini");
        Said said;
        bool saved = true;
        std::thread changer([&] { saved = store.setValue("changed", "new"); });
        race::waitUntilHeld();
        const QByteArray theirs = "[General]\nkept=old\nother=written\n";
        if (c.inPlace) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
            file.write("other=written\n");
        } else {
            QFile file(dir.filePath("theirs"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(theirs);
            file.close();
            ASSERT_EQ(::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()), 0);
        }
        race::release();
        changer.join();
        race::fileName.clear();

        EXPECT_FALSE(saved);
        EXPECT_EQ(fenra::test::bytesOf(path), theirs);
        EXPECT_EQ(said.texts, QStringList{QStringLiteral("设置文件无法保存:读取之后另一个程序改动或替换了它:%1")
                                                  .arg(path)
                                              + kNotSaved});
        const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System;
        EXPECT_EQ(QDir(dir.path()).entryList(all), QStringList{"changed.ini"});
    }
}

// A change of another thread of this program held in its disk work longer
// than a change waits for another program (a large file on a slow disk):
// the next change waits its turn and is saved, both keys kept (it was
// refused as if another program held the lock).
TEST(SettingsFileRace, AChangeWaitsForAnotherThreadsChangeAsLongAsItsTurnLasts)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("turns.ini");
    ASSERT_TRUE(SettingsFile(path).setValue("kept", "old"));
    race::holdAt("flush", "turns.ini");
    Said said;
    bool first = false;
    bool second = false;
    std::thread held([&] { first = SettingsFile(path).setValue("first", "saved"); });
    race::waitUntilHeld();
    std::thread next([&] { second = SettingsFile(path).setValue("second", "saved"); });
    // Longer than another program's hold is waited for (five seconds).
    std::this_thread::sleep_for(std::chrono::seconds(6));
    race::release();
    held.join();
    next.join();
    race::fileName.clear();

    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(said.texts, QStringList());
    const QMap<QString, QVariant> file = inFile(path);
    EXPECT_EQ(file.value("first"), "saved");
    EXPECT_EQ(file.value("second"), "saved");
    EXPECT_EQ(file.value("kept"), "old");
}
