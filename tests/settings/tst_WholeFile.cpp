// Writing a file whole or not at all: the new file takes the name only once
// every byte is on the disk, and the folder is flushed after it; a failure
// keeps the old file and leaves nothing. A link is written through, as the
// system follows it; what may be written, and the owner, group, ACL and mode
// of what is written, are as the system has them.

#include "settings/RegularFile.h"
#include "settings/SettingsFile.h"
#include "settings/WholeFile.h"
#include "support/FileAcls.h"
#include "support/FileTree.h"
#include "support/FileSystemLacks.h"
#include "support/FlushLog.h"
#include "support/OthersFiles.h"
#include "support/LinkLayouts.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <functional>
#include <iostream>
#include <random>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sched.h>
#include <csignal>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using fenra::test::FlushLog;
using fenra::test::aclOf;
using fenra::test::noAcls;
using fenra::test::setAcl;
using fenra::test::tree;
using fenra::test::SmallDisk;
using fenra::test::bytesOf;
using fenra::test::filesHolding;
using fenra::test::kernelWrites;
using fenra::test::makeLayout;

namespace {

// The user and group the tests become to try what another user may do.
constexpr uid_t kUser = 65534;
constexpr gid_t kGroup = 65534;

void put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Makes `path` of `owner`, `group` and `mode`, with the ACL entries `acl`
// (setfacl -m) unless it is empty.
void giveTo(const QString& path, uid_t owner, gid_t group, mode_t mode, const char* acl = "")
{
    const QByteArray native = QFile::encodeName(path);
    ASSERT_EQ(chown(native.constData(), owner, group), 0);
    ASSERT_EQ(chmod(native.constData(), mode), 0);
    if (*acl)
        ASSERT_TRUE(setAcl(path, {"-m", acl}));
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

bool makeLink(const QString& link, const QByteArray& target)
{
    return ::symlink(target.constData(), QFile::encodeName(link).constData()) == 0;
}

// What the link at `path` holds, as written.
QString linkText(const QString& path)
{
    char text[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), text, sizeof text);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(text, n));
}

struct stat statOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info;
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

// Whatever had the name (nothing, a file) gives way to the new file, its
// mode kept; a link is written through, to the file it leads to as the
// system follows it (a relative link from the folder it really lies in),
// and stays a link. Nothing is made anywhere else; links in a circle are
// refused and left alone.
TEST(WholeFile, WritesWhereALinkLeads)
{
    // Under `top`: root/ holding other/deep/er/, and whatever a case makes.
    const struct
    {
        const char* name;
        std::function<bool(const QString& root)> make;
        const char* path;    // from root
        const char* written; // from root: the file written, or refused there
        int error;
        mode_t mode;         // of the file written, 0 for a new file's
    } cases[] = {
        {"nothing", [](const QString&) { return true; }, "out.srt", "out.srt", 0, 0},
        {"a file",
         [](const QString& root) {
             put(root + "/out.srt", "old text, longer than the new one");
             return chmod(QFile::encodeName(root + "/out.srt").constData(), 0640) == 0;
         },
         "out.srt", "out.srt", 0, 0640},
        {"a link to a file",
         [](const QString& root) {
             put(root + "/other/kept.srt", "old");
             return makeLink(root + "/out.srt", QFile::encodeName(root + "/other/kept.srt"));
         },
         "out.srt", "other/kept.srt", 0, 0644},
        {"a link to a link to a file",
         [](const QString& root) {
             put(root + "/other/kept.srt", "old");
             return makeLink(root + "/middle.srt", "other/kept.srt") && makeLink(root + "/out.srt", "middle.srt");
         },
         "out.srt", "other/kept.srt", 0, 0644},
        {"a link to nothing yet", [](const QString& root) { return makeLink(root + "/out.srt", "other/new.srt"); },
         "out.srt", "other/new.srt", 0, 0},
        {"a relative link climbing out of a linked folder",
         [](const QString& root) {
             put(root + "/other/kept.srt", "old");
             return makeLink(root + "/via", "other/deep/er") && makeLink(root + "/other/deep/er/out.srt", "../../kept.srt");
         },
         "via/out.srt", "other/kept.srt", 0, 0644},
        {"a relative link climbing out of a linked folder to nothing yet",
         [](const QString& root) {
             return makeLink(root + "/via", "other/deep/er") && makeLink(root + "/other/deep/er/out.srt", "../new.srt");
         },
         "via/out.srt", "other/deep/new.srt", 0, 0},
        {"a path climbing out of a linked folder",
         [](const QString& root) {
             put(root + "/other/deep/kept.srt", "old");
             return makeLink(root + "/via", "other/deep/er");
         },
         "via/../kept.srt", "other/deep/kept.srt", 0, 0644},
        {"a folder", [](const QString& root) { return QDir().mkdir(root + "/out.srt"); }, "out.srt", "out.srt",
         EISDIR, 0},
        {"a link to a folder", [](const QString& root) { return makeLink(root + "/out.srt", "other/deep"); },
         "out.srt", "other/deep", EISDIR, 0},
        {"links in a circle",
         [](const QString& root) { return makeLink(root + "/out.srt", "loop.srt") && makeLink(root + "/loop.srt", "out.srt"); },
         "out.srt", "", ELOOP, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir top;
        const QString root = top.filePath("root");
        ASSERT_TRUE(QDir().mkpath(root + "/other/deep/er"));
        ASSERT_TRUE(c.make(root));
        const QStringList before = tree(top.path());
        QStringList links;
        for (const QString& entry : before)
            if (QFileInfo(top.filePath(entry)).isSymLink())
                links << entry + " -> " + linkText(top.filePath(entry));
        const QString path = root + "/" + c.path;
        const QString written = root + "/" + c.written;

        EXPECT_EQ(fileBehind(path), c.error == ELOOP ? QString() : written);
        EXPECT_EQ(writeWholeFile(path, "new"), c.error);
        QStringList expected = before;
        if (!c.error && !before.contains("root/" + QString(c.written))) {
            expected << "root/" + QString(c.written);
            expected.sort();
        }
        EXPECT_EQ(tree(top.path()), expected);
        for (const QString& link : links) {
            const QString entry = link.section(" -> ", 0, 0);
            EXPECT_EQ(entry + " -> " + linkText(top.filePath(entry)), link);
        }
        if (c.error)
            continue;
        EXPECT_EQ(bytesOf(path), "new");
        EXPECT_EQ(bytesOf(written), "new");
        EXPECT_EQ(modeOf(written), c.mode ? c.mode : usualFileMode());
        EXPECT_FALSE(QFileInfo(written).isSymLink());
        // Where the system itself now finds the file.
        EXPECT_EQ(QFileInfo(path).canonicalFilePath(), written);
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

// What takes the name is the file written and checked: another file put at
// the working file's name after the check is refused, the old file kept.
TEST(WholeFile, AWorkingFileReplacedAtItsNameIsNotPutInPlace)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preset");
    put(path, "old");
    const QString working = dir.filePath(".preset.fenra-part-000001");
    const int error = writeWholeFile(path, "checked", [&](const QString&) {
        put(dir.filePath("other"), "other");
        return std::rename(QFile::encodeName(dir.filePath("other")).constData(),
                           QFile::encodeName(working).constData())
            == 0;
    });
    EXPECT_EQ(error, kWorkingFileReplaced);
    EXPECT_EQ(writeErrorText(error), QStringLiteral("临时文件已被另一个文件替换"));
    EXPECT_EQ(bytesOf(path), "old");
    EXPECT_EQ(bytesOf(working), "other");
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
// that is replaced passes its mode and group to the new one. Named through a
// link, the file the link leads to is refused or replaced alike, and the
// link stays.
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
        for (const bool throughALink : {false, true}) {
            SCOPED_TRACE(QString::number(c.mode, 8).toStdString() + (throughALink ? " through a link" : ""));
            QTemporaryDir dir;
            QTemporaryDir links;
            const QString path = dir.filePath("project.fenrapro");
            const QString link = links.filePath("link.fenrapro");
            put(path, "old");
            ASSERT_TRUE(QFile::link(path, link));
            ASSERT_NO_FATAL_FAILURE(giveTo(path, uid_t(-1), otherGroup, c.mode));
            const QByteArray native = QFile::encodeName(path);
            const int error = writeWholeFile(throughALink ? link : path, "new");
            struct stat after {};
            ASSERT_EQ(lstat(native.constData(), &after), 0);
            EXPECT_EQ(after.st_mode & 07777, c.mode);
            EXPECT_EQ(after.st_gid, otherGroup);
            EXPECT_EQ(entries(dir.path()), QStringList{"project.fenrapro"});
            EXPECT_EQ(entries(links.path()), QStringList{"link.fenrapro"});
            EXPECT_EQ(QFileInfo(link).symLinkTarget(), path);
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
}

// For a user other than the owner the system decides as for any write of
// his: the group's or the others' bits, or the file's ACL, with its mask.
// A replaced file keeps its ACL and mode; a group the user is not in cannot
// be kept, nor the owner, and the write goes on. A folder that takes no new
// file refuses the write: a file is never written in place.
TEST(WholeFile, TheSystemDecidesWhatAnotherUserMayWrite)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another owner";
    const struct
    {
        const char* name;
        gid_t group;
        mode_t mode;
        const char* acl; // setfacl -m, none when empty
        int error;
        gid_t groupAfter;
        mode_t folderMode = 0777;
        // Where the group changed: the mode then, and the entry by which
        // the previous group keeps what it had (none: as before).
        mode_t modeAfter = 0;
        const char* aclAfter = "";
    } cases[] = {
        {"others may write", 0, 0646, "", 0, kGroup, 0777, 0666, "user::rw-\ngroup::rw-\ngroup:0:r--\nmask::rw-\nother::rw-\n\n"},
        {"others may not", 0, 0664, "", kReadOnlyFile, 0},
        {"its group may write", kGroup, 0664, "", 0, kGroup},
        {"its group may not, others may", kGroup, 0646, "", kReadOnlyFile, kGroup},
        {"a group the user is not in", 4321, 0666, "", 0, kGroup},
        {"an ACL lets the user write", 0, 0644, "u:65534:rw-", 0, kGroup},
        {"an ACL lets his group write", 0, 0644, "g:65534:rw-", 0, kGroup},
        {"an ACL keeps from him what others may", 0, 0666, "u:65534:r--", kReadOnlyFile, 0},
        {"the ACL's mask keeps from him what it names", 0, 0644, "u:65534:rw-,m::r--", kReadOnlyFile, 0},
        {"a folder he may not write", 0, 0666, "", EACCES, 0, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        if (const QString why = noAcls(dir.path()); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), c.folderMode), 0);
        const QString path = dir.filePath("draft.json");
        put(path, "old");
        ASSERT_NO_FATAL_FAILURE(giveTo(path, 0, c.group, c.mode, c.acl));
        // The ACL's mask shows in the mode's group bits.
        const mode_t mode = statOf(path).st_mode & 07777;
        const QString acl = aclOf(path);
        EXPECT_EQ(asUser(kUser, kGroup, [&] { return writeWholeFile(path, "new"); }), c.error);
        const struct stat after = statOf(path);
        EXPECT_EQ(bytesOf(path), c.error ? "old" : "new");
        EXPECT_EQ(after.st_mode & 07777, c.modeAfter ? c.modeAfter : mode);
        EXPECT_EQ(after.st_uid, c.error ? 0 : kUser);
        EXPECT_EQ(after.st_gid, c.groupAfter);
        EXPECT_EQ(aclOf(path), *c.aclAfter ? QString(c.aclAfter) : acl);
        EXPECT_EQ(entries(dir.path()), QStringList{"draft.json"});
    }
}

// Root saving a user's file leaves it the user's: its owner, group, ACL and
// mode stay, so that the user may save it again.
TEST(WholeFile, RootKeepsTheOwnerGroupAndAclOfWhatHeReplaces)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to save another user's file";
    const struct
    {
        const char* name;
        mode_t mode;
        const char* acl;
        bool throughALink;
    } cases[] = {
        {"a user's file", 0640, "", false},
        {"a user's file with an ACL", 0660, "u:4321:rw-,g:4321:r--", false},
        {"a user's file with an ACL, through a link", 0640, "u:4321:rw-", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        if (const QString why = noAcls(dir.path()); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        const QString path = dir.filePath("preset");
        const QString link = dir.filePath("link");
        put(path, "old");
        ASSERT_TRUE(QFile::link(path, link));
        ASSERT_NO_FATAL_FAILURE(giveTo(path, kUser, kGroup, c.mode, c.acl));
        const mode_t mode = statOf(path).st_mode & 07777;
        const QString acl = aclOf(path);
        EXPECT_EQ(writeWholeFile(c.throughALink ? link : path, "root's"), 0);
        const struct stat after = statOf(path);
        EXPECT_EQ(bytesOf(path), "root's");
        EXPECT_EQ(after.st_uid, kUser);
        EXPECT_EQ(after.st_gid, kGroup);
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_EQ(aclOf(path), acl);
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        // The user's next save in the folder he may write.
        ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
        EXPECT_EQ(asUser(kUser, kGroup, [&] { return writeWholeFile(path, "user's"); }), 0);
        EXPECT_EQ(bytesOf(path), "user's");
        EXPECT_EQ(statOf(path).st_uid, kUser);
    }
}

// A new file gets what the system gives any new file there: the umask's
// mode, or the folder's default ACL with the mask a new file of 0666 gets
// from it (never one narrowed to what the writer alone needed).
TEST(WholeFile, ANewFileTakesWhatTheFolderGivesANewFile)
{
    const struct
    {
        const char* name;
        const char* defaultAcl; // setfacl -d -m, none when empty
        const char* mask;       // the new file's, when it has an ACL
    } cases[] = {
        {"a plain folder", "", ""},
        {"a folder with a default ACL", "u:65534:rw-,g::r-x,m::rwx", "mask::rw-"},
        {"a folder whose default ACL has a narrow mask", "u:65534:rw-,m::r--", "mask::r--"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        if (const QString why = noAcls(dir.path()); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        if (*c.defaultAcl)
            ASSERT_TRUE(setAcl(dir.path(), {"-d", "-m", c.defaultAcl}));
        // What the system gives a new file there.
        const QString reference = dir.filePath("reference");
        const int fd = ::open(QFile::encodeName(reference).constData(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0);
        ::close(fd);
        const QString written = dir.filePath("written");
        const QString created = dir.filePath("created");
        ASSERT_EQ(writeWholeFile(written, "new"), 0);
        ASSERT_EQ(createWholeFile(created, "new", 0666), 0);
        for (const QString& path : {written, created}) {
            SCOPED_TRACE(path.toStdString());
            EXPECT_EQ(modeOf(path), modeOf(reference));
            EXPECT_EQ(aclOf(path), aclOf(reference));
            if (*c.mask)
                EXPECT_TRUE(aclOf(path).contains(c.mask)) << aclOf(path).toStdString();
        }
    }
}

// The new file is flushed to the disk before it takes the name, and its
// folder after, so that the name outlives a crash: the folder the file is
// in, through links.
TEST(WholeFile, TheFileIsFlushedBeforeItTakesTheNameAndTheFolderAfter)
{
    QTemporaryDir dir;
    QTemporaryDir real;
    const QString target = real.filePath("kept.ini");
    const QString link = dir.filePath("store.ini");
    put(target, "old");
    ASSERT_TRUE(QFile::link(target, link));
    const QString made = real.filePath("made.json");
    const struct
    {
        const char* name;
        std::function<int()> write;
        QString path;
        QByteArray before; // what the path holds while the file is flushed
    } cases[] = {
        {"a replaced file, through a link", [&] { return writeWholeFile(link, "new"); }, target, "old"},
        {"a created file", [&] { return createWholeFile(made, "new", 0600); }, made, "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlushLog log;
        QList<QByteArray> held;
        log.onFlush = [&](const FlushLog::Flush&) { held << bytesOf(c.path); };
        ASSERT_EQ(c.write(), 0);
        ASSERT_EQ(log.flushes.size(), 2);
        EXPECT_FALSE(log.flushes[0].folder);
        EXPECT_EQ(QFileInfo(log.flushes[0].path).path(), real.path());
        EXPECT_EQ(held[0], c.before);
        EXPECT_TRUE(log.flushes[1].folder);
        EXPECT_EQ(log.flushes[1].path, real.path());
        EXPECT_EQ(held[1], "new");
    }
}

namespace {

// The root of a layout four folders below `top`, so that a name or a link
// climbing out of it stays inside `top`.
QString nestedRoot(const QTemporaryDir& top)
{
    const QString root = top.filePath("n1/n2/n3/root");
    return QDir().mkpath(root) ? root : QString();
}

// A writer against the kernel for the name `name` of the layout `lines`:
// made twice, the kernel opens the name in one copy and the writer writes it
// in the other. The writer writes the file the kernel opened, or refuses as
// the kernel refused; what the kernel opened that is no regular file, the
// writer refuses as such. Nothing else differs between the copies.
void compareWithTheKernel(const QStringList& lines, const QString& name)
{
    SCOPED_TRACE((lines.join(" | ") + " :: " + name).toStdString());
    QTemporaryDir kernelTop;
    QTemporaryDir writerTop;
    const QString kernelRoot = nestedRoot(kernelTop);
    const QString writerRoot = nestedRoot(writerTop);
    QString why;
    ASSERT_TRUE(makeLayout(kernelRoot, lines, &why)) << why.toStdString();
    ASSERT_TRUE(makeLayout(writerRoot, lines, &why)) << why.toStdString();
    const fenra::test::KernelWrite kernel = kernelWrites(kernelRoot, name, "new");
    const int error = writeWholeFile(writerRoot + "/" + name, "new");
    EXPECT_EQ(error, kernel.regular ? kernel.error : kNotRegularFile) << writeErrorText(error).toStdString();
    const auto text = [](const QStringList& list) { return list.join(", ").toStdString(); };
    EXPECT_EQ(text(filesHolding(writerTop.path(), "new")),
              kernel.regular ? text(filesHolding(kernelTop.path(), "new")) : std::string());
    if (kernel.regular)
        EXPECT_EQ(text(tree(writerTop.path())), text(tree(kernelTop.path())));
    // Byte for byte, names as the kernel has them.
    EXPECT_EQ(fenra::test::snapshot(QFile::encodeName(writerTop.path())),
              fenra::test::snapshot(QFile::encodeName(kernelTop.path())));
    fenra::test::removeTree(writerTop.path());
    fenra::test::removeTree(kernelTop.path());
}

} // namespace

// Every name is written where the kernel's own open of it writes, or refused
// as the kernel refuses it: a missing folder before "..", a file or a link
// to one used as a folder, links to nothing, to folders, climbing out,
// absolute, in a circle, too many, a link planted by another user in a
// sticky folder (which the kernel refuses to follow when its protection of
// such links is on).
TEST(WholeFile, WritesWhatTheKernelOpensForANameOrRefusesAsItDoes)
{
    // Its links planted in a sticky folder are followed as the kernel's
    // protection decides, on where the machine lets it be.
    const fenra::test::ProtectedLinks protection;
    const struct
    {
        QStringList lines;
        QString name;
    } cases[] = {
        {{"f v.mp4", "l p.fenrapro gone/../v.mp4"}, "p.fenrapro"},
        {{"f victim", "d sub"}, "sub/nofolder/../../victim"},
        {{"f victim"}, "nofolder/../victim"},
        {{"f file", "l link file"}, "link/"},
        {{"f file"}, "file/"},
        {{"f file"}, "file/x"},
        {{"f file", "l link file"}, "link/x"},
        {{"d other"}, "other/"},
        {{"d other"}, "other/.."},
        {{"d other"}, "."},
        {{"d other", "l out other/new"}, "out"},
        {{"l out gone/new"}, "out"},
        {{"l out new/"}, "out"},
        {{"d other", "l out other"}, "out"},
        {{"f kept", "l out kept/"}, "out"},
        {{"f kept", "l out kept/"}, "out/"},
        {{"l g g/", "l out g"}, "out"},
        {{"d other", "d other/deep", "f other/kept", "l via other/deep", "l other/deep/out ../kept"}, "via/out"},
        {{"d other", "d other/deep", "l via other/deep"}, "via/../made"},
        {{"d other", "f other/kept", "l out @/other/kept"}, "out"},
        {{"l out loop", "l loop out"}, "out"},
        {{"l out out"}, "out"},
        {{"f secret", "s shared", "u shared/out.srt ../secret"}, "shared/out.srt"},
        {{"s shared", "u shared/out.srt ../made"}, "shared/out.srt"},
        {{"f kept", "l a kept", "l b a", "l out b"}, "out"},
        // Names that are no text, as the kernel has them.
        {{"d \\xff", "l out \\xff/t.ext"}, "out"},
        {{"d \\xff", "f \\xff/t.ext", "l out \\xff/t.ext"}, "out"},
        {{"d \\xff", "d \\xff/\\xfe", "f \\xff/\\xfe/t\\xff", "l out @/\\xff/\\xfe/t\\xff"}, "out"},
        {{"d \\xff", "l via \\xff", "f \\xff/t.ext"}, "via/t.ext"},
        {{"d \\xff", "l out \\xff/gone/../t.ext"}, "out"},
        // A loop past a name the kernel ends at as a folder.
        {{"d a", "l a/b b/c", "l out @/a/b/"}, "out"},
        {{"d a", "l a/b b/c", "l out a/b/."}, "out"},
    };
    for (const auto& c : cases)
        compareWithTheKernel(c.lines, c.name);

    // As many links as the kernel follows, and one more.
    for (const int length : {40, 41}) {
        QStringList lines{"f end", "l link0 end"};
        for (int i = 1; i < length; ++i)
            lines << QStringLiteral("l link%1 link%2").arg(i).arg(i - 1);
        compareWithTheKernel(lines, QStringLiteral("link%1").arg(length - 1));
    }
}

// A link another user planted in a sticky folder all may write leads root
// nowhere where the kernel protects such links: the write is refused as the
// kernel refuses the open, and root's own file stays as it was.
TEST(WholeFile, ALinkPlantedInAStickyFolderIsRefusedWhereTheKernelProtectsIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "links are planted as another user by root";
    const fenra::test::ProtectedLinks protection;
    if (!protection.on())
        GTEST_SKIP() << "the kernel's protection of such links is off and cannot be turned on here";
    for (const QString& target : {QStringLiteral("../secret"), QStringLiteral("@/secret")}) {
        SCOPED_TRACE(target.toStdString());
        const QStringList lines{"f secret", "s shared", "u shared/out.srt " + target};
        QTemporaryDir top;
        const QString root = nestedRoot(top);
        ASSERT_TRUE(makeLayout(root, lines));
        EXPECT_EQ(kernelWrites(root, "shared/out.srt", "new").error, EACCES);
        EXPECT_EQ(writeWholeFile(root + "/shared/out.srt", "new"), EACCES);
        EXPECT_EQ(bytesOf(root + "/secret"), "old");
        compareWithTheKernel(lines, "shared/out.srt");
    }
}

// The same for random layouts of folders, files and links and random names
// in them (the seed is printed; FENRA_LINK_SEED replays one).
TEST(WholeFile, WritesWhatTheKernelOpensInRandomLayouts)
{
    const unsigned seed = qEnvironmentVariableIsSet("FENRA_LINK_SEED")
        ? qEnvironmentVariable("FENRA_LINK_SEED").toUInt()
        : std::random_device{}();
    std::cout << "seed " << seed << std::endl;
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const auto pick = [&](const QStringList& from) { return from.at(int(random() % unsigned(from.size()))); };
    const QStringList folders{"", "a/", "b/", "a/c/"};
    const QStringList names{"f", "g", "x", "a", "b", "c"};
    // At most one ".." in each, so that nothing climbs out of the nesting.
    const auto randomPath = [&](int most) {
        QStringList parts;
        bool climbed = false;
        const int count = 1 + int(random() % unsigned(most));
        for (int i = 0; i < count; ++i) {
            const unsigned roll = random() % 10;
            if (roll == 0 && !climbed) {
                parts << "..";
                climbed = true;
            } else if (roll == 1) {
                parts << ".";
            } else if (roll == 2) {
                parts << "gone";
            } else {
                parts << pick(names);
            }
        }
        QString path = parts.join('/');
        if (random() % 8 == 0)
            path += '/';
        return path;
    };
    for (int trial = 0; trial < 100; ++trial) {
        QStringList lines{"d a", "d b", "d a/c"};
        QStringList taken{"a", "b", "a/c"};
        const int count = 2 + int(random() % 6);
        for (int i = 0; i < count; ++i) {
            const QString path = pick(folders) + pick(names);
            if (taken.contains(path))
                continue;
            taken << path;
            if (random() % 3 == 0) {
                lines << "f " + path;
            } else {
                QString target = randomPath(3);
                if (random() % 5 == 0)
                    target = "@/" + target;
                lines << "l " + path + " " + target;
            }
        }
        compareWithTheKernel(lines, randomPath(3));
        if (HasFailure())
            break;
    }
}

// Only a regular file is ever replaced: a FIFO, a socket or a device, named
// or behind a link, is refused as no regular file and stays what it was.
TEST(WholeFile, OnlyARegularFileIsReplaced)
{
    for (const char* kind : {"p", "k", "c"}) {
        for (const bool throughALink : {false, true}) {
            SCOPED_TRACE(std::string(kind) + (throughALink ? " through a link" : ""));
            QTemporaryDir dir;
            QString why;
            if (!makeLayout(dir.path(), {QStringLiteral("%1 node").arg(kind), "l link node"}, &why)) {
                if (*kind == 'c' && why.contains("Operation not permitted"))
                    continue; // no devices may be made here
                FAIL() << why.toStdString();
            }
            const struct stat before = statOf(dir.filePath("node"));
            const int error = writeWholeFile(dir.filePath(throughALink ? "link" : "node"), "new");
            EXPECT_EQ(error, kNotRegularFile);
            EXPECT_EQ(writeErrorText(error), QStringLiteral("不是普通文件"));
            const struct stat after = statOf(dir.filePath("node"));
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(entries(dir.path()), QStringList({"link", "node"}));
        }
    }
}

// A user's save keeps the set-user-id and set-group-id bits of his file:
// they are set once the bytes are written, which would clear them.
TEST(WholeFile, AUsersSaveKeepsTheSetIdBits)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    for (const mode_t mode : {mode_t(02775), mode_t(04755), mode_t(06775)}) {
        SCOPED_TRACE(QString::number(mode, 8).toStdString());
        QTemporaryDir dir;
        ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
        const QString path = dir.filePath("tool");
        put(path, "old");
        ASSERT_NO_FATAL_FAILURE(giveTo(path, kUser, kGroup, mode));
        EXPECT_EQ(asUser(kUser, kGroup, [&] { return writeWholeFile(path, "new"); }), 0);
        EXPECT_EQ(bytesOf(path), "new");
        EXPECT_EQ(modeOf(path), mode);
    }
}

// A file system without chown (FAT through FUSE) answers every fchown
// ENOSYS: a save over a file whose owner and group stay is made all the
// same.
TEST(WholeFile, ASaveWhereChownIsMissingIsMadeWhenOwnerAndGroupStay)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.fenrapro");
    put(path, "old");
    fenra::test::FileSystemLacks lacks;
    lacks.chown = true;
    EXPECT_EQ(writeWholeFile(path, "new"), 0);
    EXPECT_EQ(bytesOf(path), "new");
}

// A user whom an ACL lets write another user's file becomes its owner; the
// previous owner keeps the access he had (a named entry), and no one named
// gains what the mask kept from him.
TEST(WholeFile, ThePreviousOwnerKeepsHisAccess)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become other users";
    constexpr uid_t kOwner = 4321;
    constexpr uid_t kNamed = 4322;
    QTemporaryDir dir;
    if (const QString why = noAcls(dir.path()); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString path = dir.filePath("project.fenrapro");
    put(path, "owner's");
    ASSERT_NO_FATAL_FAILURE(giveTo(path, kOwner, kOwner, 0644, "u:65534:rw-,u:4322:rwx,m::rw-"));
    EXPECT_EQ(asUser(kUser, kGroup, [&] { return writeWholeFile(path, "user's"); }), 0);
    EXPECT_EQ(bytesOf(path), "user's");
    EXPECT_EQ(asUser(kOwner, kOwner, [&] { return writeWholeFile(path, "owner's again"); }), 0);
    EXPECT_EQ(bytesOf(path), "owner's again");
    // The named user could write, never run it: so still.
    EXPECT_EQ(asUser(kNamed, kNamed, [&] { return ::access(QFile::encodeName(path).constData(), X_OK) == 0 ? 1 : 0; }), 0);
    EXPECT_EQ(asUser(kNamed, kNamed, [&] { return ::access(QFile::encodeName(path).constData(), W_OK) == 0 ? 1 : 0; }), 1);
}

// A replaced file without an ACL comes back without one, whatever the
// folder's default ACL gives a new file there.
TEST(WholeFile, AReplacedFileKeepsHavingNoAcl)
{
    QTemporaryDir dir;
    if (const QString why = noAcls(dir.path()); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString path = dir.filePath("preset");
    put(path, "old");
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0664), 0);
    ASSERT_TRUE(setAcl(dir.path(), {"-d", "-m", "u:4321:rw-"}));
    const QString acl = aclOf(path);
    ASSERT_EQ(writeWholeFile(path, "new"), 0);
    EXPECT_EQ(bytesOf(path), "new");
    EXPECT_EQ(aclOf(path), acl);
    EXPECT_EQ(modeOf(path), mode_t(0664));
}

namespace {

// The file systems a write is tried on: one with every means, as a FUSE
// server without rename's flags answers (EINVAL), one with neither those
// nor hard links (EPERM), and a real FUSE mount (bindfs) where one can be
// made.
enum class Means { All, NoRenameFlags, NoRenameFlagsNoLinks, Bindfs };

const char* nameOf(Means means)
{
    switch (means) {
    case Means::All: return "every means";
    case Means::NoRenameFlags: return "no rename flags";
    case Means::NoRenameFlagsNoLinks: return "no rename flags, no hard links";
    case Means::Bindfs: return "bindfs";
    }
    return "";
}

// A bindfs mount of a new folder while it lives; not mounted where bindfs
// or FUSE is missing.
class BindMount
{
public:
    BindMount()
    {
        QDir().mkpath(m_top.filePath("real"));
        QDir().mkpath(m_top.filePath("mounted"));
        QProcess bindfs;
        bindfs.start(QStringLiteral("bindfs"), {m_top.filePath("real"), m_top.filePath("mounted")});
        m_mounted = bindfs.waitForFinished(60000) && bindfs.exitStatus() == QProcess::NormalExit
            && bindfs.exitCode() == 0;
        if (!m_mounted)
            m_why = bindfs.errorString() + QString::fromLocal8Bit(bindfs.readAllStandardError());
    }
    ~BindMount()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("fusermount"), {"-u", m_top.filePath("mounted")});
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool mounted() const { return m_mounted; }
    QString why() const { return m_why; }
    QString path() const { return m_top.filePath("mounted"); }

private:
    QTemporaryDir m_top;
    bool m_mounted = false;
    QString m_why;
};

} // namespace

// A write decides which file it replaces, then replaces only that one, on
// any file system: should the file be removed and a FIFO or another
// writer's file be made at its name before the new file takes it, or
// another writer's file appear where there was none, the write fails with
// EEXIST and the other file keeps the name; nothing but the writer's own
// file is ever removed. Where the file system can neither rename without
// replacing nor link, a new file is still made.
TEST(WholeFile, ReplacesOnlyTheFileItDecidedOnWhenTheNameChangesMeanwhile)
{
    enum Race { None, FifoForTheFile, TheirsForTheFile, TheirsWhereNothingWas, TheirsAndNoSwapBack };
    const struct
    {
        const char* name;
        bool existing;
        Race race;
    } cases[] = {
        {"a new file", false, None},
        {"a file replaced", true, None},
        {"the file removed and a FIFO made at its name", true, FifoForTheFile},
        {"the file removed and another writer's file made at its name", true, TheirsForTheFile},
        {"another writer's file made where nothing was", false, TheirsWhereNothingWas},
        {"another writer's file at the name, swapping back refused", true, TheirsAndNoSwapBack},
    };
    BindMount bindfs;
    for (const Means means : {Means::All, Means::NoRenameFlags, Means::NoRenameFlagsNoLinks, Means::Bindfs}) {
        if (means == Means::Bindfs && !bindfs.mounted()) {
            std::cout << "no bindfs mount: " << bindfs.why().toStdString() << std::endl;
            continue;
        }
        for (const auto& c : cases) {
            // Swapping back is what a file system that can swap does.
            if (c.race == TheirsAndNoSwapBack && means != Means::All)
                continue;
            SCOPED_TRACE(std::string(nameOf(means)) + ": " + c.name);
            QTemporaryDir top;
            const QString dir = means == Means::Bindfs ? bindfs.path() + "/case" : top.filePath("case");
            ASSERT_TRUE(QDir().mkpath(dir));
            const QString path = dir + "/out.fenrapro";
            const QByteArray native = QFile::encodeName(path);
            if (c.existing)
                put(path, "old");
            fenra::test::FileSystemLacks lacks;
            lacks.renameFlags = means == Means::NoRenameFlags || means == Means::NoRenameFlagsNoLinks;
            lacks.hardLinks = means == Means::NoRenameFlagsNoLinks;
            int renames = 0;
            ino_t racer = 0;
            lacks.beforeRename = [&](unsigned) {
                if (++renames == 2 && c.race == TheirsAndNoSwapBack)
                    return EBUSY;
                if (renames != 1 || c.race == None)
                    return 0;
                if (c.race != TheirsWhereNothingWas)
                    EXPECT_EQ(::unlink(native.constData()), 0);
                if (c.race == FifoForTheFile)
                    EXPECT_EQ(::mkfifo(native.constData(), 0644), 0);
                else
                    put(path, "theirs");
                racer = statOf(path).st_ino;
                return 0;
            };
            const int error = writeWholeFile(path, "new");
            lacks.beforeRename = {};
            if (c.race == None) {
                EXPECT_EQ(error, 0) << writeErrorText(error).toStdString();
                EXPECT_EQ(bytesOf(path), "new");
            } else {
                EXPECT_EQ(error, EEXIST) << writeErrorText(error).toStdString();
                EXPECT_EQ(statOf(path).st_ino, racer);
                if (c.race == FifoForTheFile)
                    EXPECT_TRUE(S_ISFIFO(statOf(path).st_mode));
                else
                    EXPECT_EQ(bytesOf(path), "theirs");
            }
            // What FUSE itself keeps of a file still open while it goes.
            EXPECT_EQ(entries(dir).filter(QRegularExpression("^(?!\\.fuse_hidden)")), QStringList{"out.fenrapro"});
            if (means == Means::Bindfs)
                QDir(dir).removeRecursively();
        }
    }
}

// A name the kernel reached through folders whose names are no text is
// told as the kernel's bytes, or as asked: never as another name. The file's
// ACL is read from the file itself, and kept.
TEST(WholeFile, NamesThatAreNoTextStayTheKernelsBytes)
{
    QTemporaryDir dir;
    if (const QString why = noAcls(dir.path()); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QByteArray root = QFile::encodeName(dir.path());
    ASSERT_TRUE(fenra::test::makeLayout(dir.path(), {"d \\xff", "f \\xff/t.ini", "l out \\xff/t.ini", "l new \\xff/n.ini"}));
    const QByteArray real = root + "/\xff/t.ini";
    ASSERT_EQ(chmod(real.constData(), 0660), 0);
    const QString link = dir.filePath("out");
    ASSERT_TRUE(setAcl(link, {"-m", "u:4321:rw-,g::---"}));
    const QString acl = aclOf(link);
    for (const QString& name : {link, dir.filePath("new")}) {
        SCOPED_TRACE(name.toStdString());
        const QString behind = fileBehind(name);
        ASSERT_FALSE(behind.isEmpty());
        struct stat named {};
        struct stat kernel {};
        const bool existing = name == link;
        if (existing) {
            ASSERT_EQ(::stat(QFile::encodeName(behind).constData(), &named), 0) << behind.toStdString();
            ASSERT_EQ(::stat(real.constData(), &kernel), 0);
            EXPECT_EQ(named.st_ino, kernel.st_ino);
        }
        ASSERT_EQ(writeWholeFile(name, "new"), 0);
        EXPECT_EQ(bytesOf(name), "new");
    }
    EXPECT_EQ(aclOf(link), acl);
    struct stat after {};
    ASSERT_EQ(::stat(real.constData(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, mode_t(0660));
    // Nothing was made under another name.
    EXPECT_EQ(fenra::test::snapshot(root),
              QList<QByteArray>({"/new l \xff/n.ini", "/out l \xff/t.ini", "/\xff d", "/\xff/n.ini f new",
                                 "/\xff/t.ini f new"}));
    fenra::test::removeTree(dir.path());
}

// A missing folder before ".." is refused as the kernel refuses it, by every
// name that asks where a write goes; missing folders that may be made are
// named where they will be, beside the real folder the kernel walked to.
TEST(WholeFile, MissingFoldersAreNamedAsTheKernelWalks)
{
    QTemporaryDir top;
    const QString root = nestedRoot(top);
    ASSERT_TRUE(fenra::test::makeLayout(root, {"f victim.txt", "d in", "d real", "l via real"}));
    EXPECT_EQ(fileBehind(root + "/in/nofolder/../../victim.txt"), QString());
    EXPECT_EQ(replacedFile(root + "/in/nofolder/../../victim.txt").error, ENOENT);
    EXPECT_EQ(writeWholeFile(root + "/in/nofolder/../../victim.txt", "new"), ENOENT);
    EXPECT_EQ(bytesOf(root + "/victim.txt"), "old");
    EXPECT_EQ(fileBehind(root + "/via/a/./b/s.ini"), root + "/real/a/b/s.ini");
    EXPECT_TRUE(replacedFile(root + "/via/a/b/s.ini").missingFolder);
}

// Without /proc the folder of a file reached through links is still told
// from the folder the kernel opened.
TEST(WholeFile, TheFolderIsToldWithoutProc)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hide /proc";
    QTemporaryDir top;
    const QString root = nestedRoot(top);
    ASSERT_TRUE(fenra::test::makeLayout(root, {"d a", "d a/b", "f a/b/p.fenrapro", "l via a/b", "l out via/../b/p.fenrapro"}));
    const QString expected = root + "/a/b/p.fenrapro";
    const int told = asUser(0, 0, [&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::umount2("/proc", MNT_DETACH) != 0 || QFileInfo::exists("/proc/self"))
            return -2;
        return fileBehind(root + "/out") == expected ? 1 : 0;
    });
    if (told == -2)
        GTEST_SKIP() << "/proc cannot be hidden here";
    EXPECT_EQ(told, 1);
}

// A write killed part-way leaves its new file beside the target under the
// program's working name; the next write of that name removes it, and what
// another killed write left in a later slot. Nothing else goes: neither
// files named as users and other programs name theirs, nor, under the
// working name, a second name of a file kept elsewhere, another program's
// file it holds locked, another user's file or a FIFO.
TEST(WholeFile, AWriteRemovesWhatKilledWritesOfItsNameLeft)
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString path = dir.filePath("p.fenrapro");
    put(path, "old");
    const fenra::test::OthersFiles others(dir.path(), "p.fenrapro", elsewhere.path());
    ASSERT_TRUE(others.planted());
    // A save killed as its new file was about to take the name.
    ASSERT_TRUE(fenra::test::killedAtItsRename([&] { writeWholeFile(path, "killed"); }));
    const QString killed = ".p.fenrapro.fenra-part-000001";
    EXPECT_EQ(bytesOf(dir.filePath(killed)), "killed");
    // One killed while the slots before its own were taken.
    put(dir.filePath(".p.fenrapro.fenra-part-000007"), "killed later");
    const QStringList before = entries(dir.path());

    ASSERT_EQ(writeWholeFile(path, "new"), 0);
    EXPECT_EQ(bytesOf(path), "new");
    EXPECT_TRUE(others.missing().isEmpty()) << others.missing().join(' ').toStdString();
    QStringList left = before;
    left.removeAll(killed);
    left.removeAll(".p.fenrapro.fenra-part-000007");
    EXPECT_EQ(entries(dir.path()), left);
}

// A user whom an ACL lets write another user's file, who is not in its
// group, becomes its owner; its group is then his: the previous group keeps
// exactly what it had by a named entry, his group and other users gain
// nothing. A set-user-id bit stays only with its owner, a set-group-id bit
// only with its group.
TEST(WholeFile, AnotherUsersSaveGivesNoOneWhatHeHadNot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become other users";
    constexpr uid_t kAlice = 4331;  // the owner, whose group is 4331
    constexpr uid_t kBob = 4332;    // the writer, whose group is 4332
    constexpr uid_t kCarol = 4333;  // in alice's group
    constexpr uid_t kDave = 4334;   // in bob's group
    constexpr uid_t kErin = 4335;   // in neither
    const auto may = [](uid_t user, gid_t group, const QString& path, int how) {
        return asUser(user, group, [&] { return ::access(QFile::encodeName(path).constData(), how) == 0 ? 1 : 0; });
    };
    const struct
    {
        const char* name;
        mode_t mode;
        const char* acl;
        mode_t modeAfter; // set-id bits
    } cases[] = {
        {"0640 with user:bob:rw-", 0640, "u:4332:rw-", 0},
        {"0604 with user:bob:rw-", 0604, "u:4332:rw-", 0},
        {"set-user-id 04775 with user:bob:rwx", 04775, "u:4332:rwx", 0},
        {"set-group-id 02770 with user:bob:rwx", 02770, "u:4332:rwx", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        if (const QString why = noAcls(dir.path()); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
        const QString path = dir.filePath("shared.fenrapro");
        put(path, "alice's");
        ASSERT_NO_FATAL_FAILURE(giveTo(path, kAlice, kAlice, c.mode, c.acl));
        const struct
        {
            uid_t user;
            gid_t group;
        } others[] = {{kAlice, kAlice}, {kCarol, kAlice}, {kDave, kBob}, {kErin, kErin}};
        QList<int> before;
        for (const auto& o : others)
            for (const int how : {R_OK, W_OK, X_OK})
                before << may(o.user, o.group, path, how);
        EXPECT_EQ(asUser(kBob, kBob, [&] { return writeWholeFile(path, "bob's"); }), 0);
        EXPECT_EQ(bytesOf(path), "bob's");
        const struct stat after = statOf(path);
        EXPECT_EQ(after.st_uid, kBob);
        EXPECT_EQ(after.st_mode & 07000, c.modeAfter) << aclOf(path).toStdString();
        QList<int> now;
        for (const auto& o : others)
            for (const int how : {R_OK, W_OK, X_OK})
                now << may(o.user, o.group, path, how);
        EXPECT_EQ(now, before) << aclOf(path).toStdString();
    }
    // A set-group-id file of a group its owner is not in, saved by him.
    QTemporaryDir dir;
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString path = dir.filePath("tool");
    put(path, "old");
    ASSERT_NO_FATAL_FAILURE(giveTo(path, kAlice, 4399, 02775));
    EXPECT_EQ(asUser(kAlice, kAlice, [&] { return writeWholeFile(path, "new"); }), 0);
    EXPECT_EQ(statOf(path).st_gid, kAlice);
    EXPECT_EQ(modeOf(path) & 07000, mode_t(0));
}

// Root replacing a file another user left in a sticky folder all may write
// is refused where the kernel would refuse opening it (fs.protected_regular):
// the file stays as it was, with nothing beside it. His own file there, and
// the folder owner's, are replaced.
TEST(WholeFile, AFileInAStickyFolderIsRefusedWhereTheKernelProtectsIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "files are planted as another user by root";
    const fenra::test::ProtectedRegularFiles protection;
    if (!protection.on())
        GTEST_SKIP() << "the kernel's protection of such files is off and cannot be turned on here";
    const struct
    {
        const char* name;
        uid_t owner;
        int error;
    } cases[] = {
        {"another user's file", kUser, EACCES},
        {"root's own file", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir top;
        ASSERT_TRUE(fenra::test::makeLayout(top.path(), {"s shared", "f shared/out.srt"}));
        const QString path = top.filePath("shared/out.srt");
        ASSERT_NO_FATAL_FAILURE(giveTo(path, c.owner, c.owner, 0666));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
        EXPECT_EQ(fd < 0 ? errno : 0, c.error);
        if (fd >= 0)
            ::close(fd);
        EXPECT_EQ(writeWholeFile(path, "root's"), c.error);
        EXPECT_EQ(bytesOf(path), c.error ? "old" : "root's");
        EXPECT_EQ(statOf(path).st_uid, c.owner);
        EXPECT_EQ(entries(top.filePath("shared")), QStringList{"out.srt"});
    }
}

// The settings store writes through the same writer: through a link into a
// folder whose name is no text it writes the file the kernel opens there,
// making nothing under another name; a missing folder before ".." is
// refused as the kernel refuses it, and the file it would climb to stays.
TEST(WholeFile, TheSettingsStoreWritesWhatTheKernelOpensForItsName)
{
    QTemporaryDir top;
    const QString root = nestedRoot(top);
    ASSERT_TRUE(fenra::test::makeLayout(root, {"d \\xff", "d in", "l out.ini \\xff/t.ini"}));
    const QByteArray real = QFile::encodeName(root) + "/\xff/t.ini";
    {
        SettingsFile store(root + "/out.ini");
        EXPECT_TRUE(store.setValue("key", 1));
    }
    struct stat st {};
    ASSERT_EQ(::stat(real.constData(), &st), 0);
    EXPECT_TRUE(bytesOf(root + "/out.ini").contains("key=1"));
    QList<QByteArray> made;
    for (const QByteArray& entry : fenra::test::snapshot(QFile::encodeName(root)))
        if (!entry.contains(".lock"))
            made << entry.left(entry.indexOf(' '));
    EXPECT_EQ(made, QList<QByteArray>({"/in", "/out.ini", "/\xff", "/\xff/t.ini"}));

    put(root + "/victim.ini", "[General]\nkept=1\n");
    {
        SettingsFile store(root + "/in/nofolder/../../victim.ini");
        EXPECT_FALSE(store.setValue("key", 2));
    }
    EXPECT_EQ(bytesOf(root + "/victim.ini"), "[General]\nkept=1\n");
    EXPECT_FALSE(QFileInfo::exists(root + "/in/nofolder"));
    fenra::test::removeTree(top.path());
}
