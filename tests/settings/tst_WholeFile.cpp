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
#include <sys/stat.h>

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
