// Writing a file whole or not at all: the new file takes the name only once
// every byte is on the disk; a failure keeps the old file and leaves nothing.

#include "settings/RegularFile.h"
#include "settings/WholeFile.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using fenra::test::SmallDisk;
using fenra::test::bytesOf;

namespace {

void put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(lstat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_mode & 07777;
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// What `write` returns when run by another user, in a child process that
// becomes him; -1 when it could not.
int asUser(uid_t user, gid_t group, const std::function<int()>& write)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const bool became = setgroups(0, nullptr) == 0 && setgid(group) == 0 && setuid(user) == 0;
        const int result = became ? write() : -1;
        const bool sent = ::write(pipeEnds[1], &result, sizeof result) == sizeof result;
        _exit(sent ? 0 : 1);
    }
    close(pipeEnds[1]);
    int result = -1;
    if (child < 0 || read(pipeEnds[0], &result, sizeof result) != sizeof result)
        result = -1;
    close(pipeEnds[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return result;
}

} // namespace

// Whatever had the name (nothing, a file, a link) gives way to the new file;
// a link is replaced, never written through; a replaced file's permissions stay.
TEST(WholeFile, PutsTheNewFileInPlaceOfWhatHadTheName)
{
    enum class Before { Nothing, File, LinkToAFile, DanglingLink };
    const struct
    {
        const char* name;
        Before before;
    } cases[] = {
        {"nothing", Before::Nothing},
        {"a file", Before::File},
        {"a link to a file", Before::LinkToAFile},
        {"a link to nothing", Before::DanglingLink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString path = dir.filePath("out.srt");
        const QString other = elsewhere.filePath("other.srt");
        put(other, "other's");
        switch (c.before) {
        case Before::Nothing:
            break;
        case Before::File:
            put(path, "old text, longer than the new one");
            ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0640), 0);
            break;
        case Before::LinkToAFile:
            ASSERT_TRUE(QFile::link(other, path));
            break;
        case Before::DanglingLink:
            ASSERT_TRUE(QFile::link(elsewhere.filePath("none"), path));
            break;
        }
        EXPECT_EQ(writeWholeFile(path, "new"), 0);
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_EQ(bytesOf(path), "new");
        EXPECT_EQ(modeOf(path), c.before == Before::File ? mode_t(0640) : usualFileMode());
        EXPECT_EQ(bytesOf(other), "other's");
        EXPECT_EQ(entries(dir.path()), QStringList{"out.srt"});
        EXPECT_EQ(entries(elsewhere.path()), QStringList{"other.srt"});
    }
}

// A full disk ends the write with ENOSPC, said as such, and the old file is
// what it was to the byte, a short text as a long one: no write is buffered
// past the point where the disk could still refuse it.
TEST(WholeFile, AFullDiskKeepsTheOldFile)
{
    for (const qsizetype size : {qsizetype(10), qsizetype(100000)}) {
        SCOPED_TRACE(size);
        SmallDisk disk;
        if (!disk.mounted())
            GTEST_SKIP() << "no small disk to fill: " << disk.whyNotMounted().toStdString();
        const QString path = disk.filePath("old.srt");
        const QByteArray old = "1\n00:00:01,000 --> 00:00:02,000\nold captions\n\n";
        put(path, old);
        ASSERT_TRUE(disk.fill());
        const QStringList before = entries(disk.path());
        const int error = writeWholeFile(path, QByteArray(size, 'n'));
        EXPECT_EQ(error, ENOSPC);
        EXPECT_TRUE(writeErrorText(error).startsWith(QStringLiteral("磁盘空间已满"))) << writeErrorText(error).toStdString();
        EXPECT_EQ(bytesOf(path), old);
        EXPECT_EQ(entries(disk.path()), before);
    }
}

// A check that refuses the written file ends the write before it takes the
// name; the check saw every byte.
TEST(WholeFile, ACheckThatRefusesKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preset");
    put(path, "old");
    QByteArray seen;
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        const int error = writeWholeFile(path, "checked", [&](const QString& written) {
            seen = bytesOf(written);
            return accept;
        });
        EXPECT_EQ(seen, "checked");
        EXPECT_EQ(error, accept ? 0 : ECANCELED);
        EXPECT_EQ(bytesOf(path), accept ? "checked" : "old");
        EXPECT_EQ(entries(dir.path()), QStringList{"preset"});
    }
}

// A new file is made only where nothing has the name, a link to nowhere
// included; what failed leaves nothing.
TEST(WholeFile, CreatesOnlyWhereNothingHasTheName)
{
    QTemporaryDir dir;
    const QString fresh = dir.filePath("fresh.json");
    EXPECT_EQ(createWholeFile(fresh, "made", 0600), 0);
    EXPECT_EQ(bytesOf(fresh), "made");
    EXPECT_EQ(modeOf(fresh), mode_t(0600));
    EXPECT_EQ(createWholeFile(fresh, "again", 0600), EEXIST);
    EXPECT_EQ(bytesOf(fresh), "made");
    const QString link = dir.filePath("link.json");
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere.json"), link));
    EXPECT_EQ(createWholeFile(link, "through", 0600), EEXIST);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("nowhere.json")));

    SmallDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "no small disk to fill: " << disk.whyNotMounted().toStdString();
    ASSERT_TRUE(disk.fill());
    const QStringList before = entries(disk.path());
    EXPECT_EQ(createWholeFile(disk.filePath("new.json"), QByteArray(100, 'x'), 0600), ENOSPC);
    EXPECT_EQ(entries(disk.path()), before);
}

// A file its user may not write is not replaced: the write is refused, said
// as such, and the file stays as it was with nothing beside it. As root too,
// who may write anything: a file its owner made read-only stays so. A file
// that is replaced passes its mode and group to the new one.
TEST(WholeFile, AReadOnlyFileIsRefusedAndAReplacedOneKeepsItsModeAndGroup)
{
    // A group the tests may give a file: any as root, else the user's own.
    const gid_t otherGroup = geteuid() == 0 ? gid_t(54321) : getegid();
    const struct
    {
        mode_t mode;
        bool refused;
    } cases[] = {
        {0444, true}, {0400, true}, {0555, true}, {0066, true},
        {0600, false}, {0640, false}, {0664, false}, {0755, false}, {02770, false}, {0200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::number(c.mode, 8).toStdString());
        QTemporaryDir dir;
        const QString path = dir.filePath("project.fenrapro");
        put(path, "old");
        const QByteArray native = QFile::encodeName(path);
        ASSERT_EQ(chown(native.constData(), uid_t(-1), otherGroup), 0);
        ASSERT_EQ(chmod(native.constData(), c.mode), 0);
        const int error = writeWholeFile(path, "new");
        struct stat after {};
        ASSERT_EQ(lstat(native.constData(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_gid, otherGroup);
        EXPECT_EQ(entries(dir.path()), QStringList{"project.fenrapro"});
        if (c.refused) {
            EXPECT_EQ(error, kReadOnlyFile);
            EXPECT_EQ(writeErrorText(error), QStringLiteral("文件为只读"));
            ASSERT_EQ(chmod(native.constData(), 0600), 0);
            EXPECT_EQ(bytesOf(path), "old");
        } else {
            EXPECT_EQ(error, 0);
            ASSERT_EQ(chmod(native.constData(), 0600), 0);
            EXPECT_EQ(bytesOf(path), "new");
        }
    }
}

// For a user other than the owner the group's or the others' bits decide;
// a group the user is not in cannot be kept, and the write goes on.
TEST(WholeFile, TheBitsThatApplyToTheUserDecide)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another owner";
    constexpr uid_t kUser = 65534;
    constexpr gid_t kGroup = 65534;
    const struct
    {
        const char* name;
        gid_t group;
        mode_t mode;
        bool refused;
        gid_t groupAfter;
    } cases[] = {
        {"others may write", 0, 0646, false, kGroup},
        {"others may not", 0, 0664, true, 0},
        {"its group may write", kGroup, 0664, false, kGroup},
        {"its group may not, others may", kGroup, 0646, true, kGroup},
        {"a group the user is not in", 4321, 0666, false, kGroup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
        const QString path = dir.filePath("draft.json");
        put(path, "old");
        const QByteArray native = QFile::encodeName(path);
        ASSERT_EQ(chown(native.constData(), 0, c.group), 0);
        ASSERT_EQ(chmod(native.constData(), c.mode), 0);
        EXPECT_EQ(asUser(kUser, kGroup, [&] { return writeWholeFile(path, "new"); }),
                  c.refused ? kReadOnlyFile : 0);
        struct stat after {};
        ASSERT_EQ(lstat(native.constData(), &after), 0);
        EXPECT_EQ(bytesOf(path), c.refused ? "old" : "new");
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_gid, c.groupAfter);
        EXPECT_EQ(entries(dir.path()), QStringList{"draft.json"});
    }
}
