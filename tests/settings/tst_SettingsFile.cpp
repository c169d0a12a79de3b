// The settings stores' files: kept whole when a write fails on a full disk
// (with the user told once, and the change not written later), written as
// Qt writes them, through a link to the file it leads to, never past the
// size they are read at, and replaced for the run when they cannot be read.

#include "support/SettingsSaid.h"
#include "support/SmallDisk.h"
#include "settings/IniText.h"
#include "settings/RegularFile.h"
#include "settings/SettingsFile.h"
#include "settings/VantrelSettings.h"
#include "settings/WholeFile.h"
#include "support/TemporarySettingsHome.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSettings>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <tuple>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using fenra::test::SmallDisk;
using fenra::test::bytesOf;

using fenra::test::Said;

namespace {
// Whether link() fails as on a FAT or exFAT drive, which has no hard links.
std::atomic<bool> noHardLinks{false};
// The errno memfd_create() fails with; 0: it works.
std::atomic<int> memfdError{0};
} // namespace

// The program's calls of link() land here, in place of the C library's.
extern "C" int link(const char* from, const char* to) noexcept
{
    if (noHardLinks) {
        errno = EPERM;
        return -1;
    }
    return int(::syscall(SYS_link, from, to));
}

// And its calls of memfd_create().
extern "C" int memfd_create(const char* name, unsigned int flags) noexcept
{
    if (const int error = memfdError) {
        errno = error;
        return -1;
    }
    return int(::syscall(SYS_memfd_create, name, flags));
}

namespace {

// Takes the rest of the disk but `pages` pages of 4 KB.
bool fillLeaving(const SmallDisk& disk, int pages)
{
    QFile filler(disk.filePath("filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size()) {
    }
    return filler.resize(filler.size() - qint64(pages) * 4096);
}

// Keys and values of every kind the INI format writes, in one order.
const QList<QPair<QString, QVariant>>& everyKind()
{
    static const QList<QPair<QString, QVariant>> values = {
        {"plain", "Fenra"},
        {"lines and controls", QString::fromUtf8("one\ntwo\r\n\x01\x7f end ")},
        {"中文/键", QString::fromUtf8("值,逗号;分号=等号")},
        {"group/list", QStringList{"a\nb", "", "c, d"}},
        {"group/one-element list", QVariantList{QString("only")}},
        {"general/bytes", QByteArray("\n\r\0\x01[x]=;", 10)},
        {"[weird] key=;", QRect(1, 2, 3, 4)},
        {"point", QPoint(-5, 7)},
        {"number", 42},
        {"flag", true},
        {"empty", QString()},
        {"map", QVariantMap{{"k", 1}, {"l", "two"}}},
        {"unicode/text", QString::fromUtf8("字幕 😀 é ß \u00a0end")},
        {"unicode/escapes", QString::fromUtf8("quote\" back\\slash \x01" "7f tab\t")},
        {"spaces", " leading and trailing "},
        {"at sign", "@ByteArray(not bytes)"},
        {"nul", QString::fromUtf8("a\0b", 3)},
        {"lists/one string", QStringList{"only"}},
        {"lists/empty", QStringList{}},
        {"lists/numbers", QVariantList{1, 2, 3}},
        {"high bytes", QByteArray("\x80\xff\x7f\x00\x01" "ab", 7)},
        {"size", QSize(1920, 1080)},
        {"numbers/double", 0.1},
        {"numbers/float", 2.5f},
        {"numbers/big", qlonglong(1) << 40},
        {"numbers/negative", -7},
        {"off", false},
        {"date", QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC)},
        {"/lead//doubled/slashes/", "normalized"},
        {"key\\with backslash%and percent", "odd"},
        {"a/b/c/deep", "deep"},
        {"键 with space/值", "unicode group"},
    };
    return values;
}

// Whether `back`, read from a file by a reader that never saw the value,
// is `value` as QSettings gives it back: a number or a flag comes back as
// its text, a list of them as a list of texts.
bool readBackAs(QVariant back, const QVariant& value)
{
    if (back == value)
        return true;
    const int type = value.metaType().id();
    if (type == QMetaType::QVariantList || type == QMetaType::QStringList)
        return back.toStringList() == value.toStringList();
    return back.convert(value.metaType()) && back == value;
}

} // namespace

// A change written on a full disk, on a file system with hard links and on
// one without (a FAT drive), with no room at all or room for part of the
// text (Qt's own write would put a short or empty file in the old one's
// place there). Either way the file keeps what it held, no file is
// left beside it, the change is not kept (the store reads what the file
// holds) and the user is told once, in those words; no store made or
// dropped later writes it, nor does a write of another key once there is
// room again. With room, the next change is written.
TEST(SettingsFile, AFullDiskKeepsTheOldFileWhole)
{
    const QString home = fenra::test::useTemporarySettingsHome();
    const struct
    {
        const char* name;
        const char* file; // under the disk
        std::function<void(const QString& value)> change;
        std::function<QString()> read;              // the value as the program sees it
        std::function<void(const QString& value)> other; // a change of another key
        std::function<void(const QString& path)> open;   // another store of the file, made and dropped
    } stores[] = {
        {"the program's own store", "qerno/fenra.conf",
         [](const QString& value) { SettingsFile().setValue("changed", value); },
         [] { return SettingsFile().value("changed").toString(); },
         [](const QString& value) { SettingsFile().setValue("other", value); },
         [](const QString&) { SettingsFile(); }},
        {"the editor settings' store", "vantrel.ini",
         [](const QString& value) { VantrelSettings::singleton()->setTheme(value); },
         [] { return VantrelSettings::singleton()->theme(); },
         [](const QString& value) { VantrelSettings::singleton()->setSavePath(value); },
         [](const QString& path) { SettingsFile{path}; }},
        {"the editor settings' recent files", "recent.ini",
         [](const QString& value) { VantrelSettings::singleton()->setRecent({value}); },
         [] { return VantrelSettings::singleton()->recent().value(0); },
         [](const QString& value) { VantrelSettings::singleton()->setProjects({value}); },
         [](const QString& path) { SettingsFile{path}; }},
    };
    const struct
    {
        const char* name;
        int pages;   // left on the disk
        int padding; // bytes of text the store holds besides
    } rooms[] = {
        {"no room", 0, 0},
        {"room for a page of the text", 1, 5000},
        {"room for part of the text", 2, 9000},
    };
    for (const auto& store : stores) {
        for (const auto& room : rooms) {
            for (const bool hardLinks : {true, false}) {
                SCOPED_TRACE(std::string(store.name) + ", " + room.name + (hardLinks ? "" : ", no hard links"));
                SmallDisk disk(96);
                if (!disk.mounted())
                    GTEST_SKIP() << "no small disk to fill: " << disk.whyNotMounted().toStdString();
                QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, disk.path());
                QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, disk.path());
                VantrelSettings::setAppDataForSession(disk.path());
                // Every store holds something, the one under test its padding too.
                store.change("before");
                const QString path = disk.filePath(store.file);
                {
                    QSettings raw(path, QSettings::IniFormat);
                    raw.setValue("padding", QString(room.padding, 'p'));
                }
                {
                    // The editor settings made again below have no layout
                    // to carry over, which would write.
                    QSettings editor(disk.filePath("vantrel.ini"), QSettings::IniFormat);
                    editor.setValue("geometry2", QByteArray("g"));
                }
                const QByteArray before = bytesOf(path);
                ASSERT_TRUE(before.contains("before")) << before.constData();
                ASSERT_TRUE(fillLeaving(disk, room.pages));
                const QStringList entries =
                    QDir(disk.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
                const auto unchanged = [&] {
                    EXPECT_EQ(bytesOf(path), before);
                    EXPECT_EQ(QDir(disk.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                              entries);
                    EXPECT_EQ(store.read(), "before");
                };

                Said said;
                noHardLinks = !hardLinks;
                store.change("after");
                unchanged();
                ASSERT_EQ(said.texts.size(), 1);
                EXPECT_EQ(said.texts[0],
                          QStringLiteral("设置文件无法保存(%1):%2\n所做的更改没有保存,已保存的设置保持不变。")
                              .arg(writeErrorText(ENOSPC), path));
                // Again: not said again.
                store.change("again");
                unchanged();
                EXPECT_EQ(said.texts.size(), 1);
                // Stores of the file made and dropped, with no room and with
                // a page of it, write nothing.
                store.open(path);
                unchanged();
                QFile filler(disk.filePath("filler"));
                ASSERT_TRUE(filler.resize(filler.size() - 4096));
                store.open(path);
                VantrelSettings::setAppDataForSession(disk.path());
                unchanged();

                // With room, neither a store made nor the change of another
                // key writes what was not saved.
                ASSERT_TRUE(QFile::remove(disk.filePath("filler")));
                store.open(path);
                EXPECT_EQ(bytesOf(path), before);
                store.other("other");
                EXPECT_TRUE(bytesOf(path).contains("other")) << bytesOf(path).constData();
                EXPECT_TRUE(bytesOf(path).contains("before")) << bytesOf(path).constData();
                EXPECT_EQ(store.read(), "before");
                store.change("with room");
                EXPECT_TRUE(bytesOf(path).contains("with room")) << bytesOf(path).constData();
                EXPECT_EQ(store.read(), "with room");
                EXPECT_EQ(said.texts.size(), 1);
                noHardLinks = false;
            }
        }
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home + "/.qttest/config");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home + "/.qttest/config");
}

// Existing files read on: a store writes the bytes Qt writes for the same
// changes, and reads back every kind of value as Qt does.
TEST(SettingsFile, WritesTheFileQtWrites)
{
    QTemporaryDir dir;
    const QString ours = dir.filePath("ours.ini");
    const QString qts = dir.filePath("qts.ini");
    {
        SettingsFile store(ours);
        QSettings plain(qts, QSettings::IniFormat);
        for (const auto& [key, value] : everyKind()) {
            EXPECT_TRUE(store.setValue(key, value)) << key.toStdString();
            plain.setValue(key, value);
        }
        EXPECT_TRUE(store.remove("flag"));
        plain.remove("flag");
    }
    EXPECT_EQ(bytesOf(ours), bytesOf(qts));
    const QSettings back(ours, QSettings::IniFormat);
    const QSettings qtBack(qts, QSettings::IniFormat);
    EXPECT_EQ(SettingsFile(ours).allKeys(), qtBack.allKeys());
    for (const QString& key : qtBack.allKeys())
        EXPECT_EQ(SettingsFile(ours).value(key), qtBack.value(key)) << key.toStdString();
    EXPECT_FALSE(back.contains("flag"));
    // Read from the file alone, by Qt's reader, every value is what was
    // written (Qt reads the group "general" back as "General").
    QMap<QString, QVariant> fresh;
    ASSERT_TRUE(readIniText(bytesOf(ours), fresh));
    for (const auto& [key, value] : everyKind()) {
        QString name = normalizedSettingsKey(key);
        if (name.startsWith("general/"))
            name.replace(0, 7, "General");
        if (name == "flag")
            continue;
        ASSERT_TRUE(fresh.contains(name)) << name.toStdString();
        EXPECT_TRUE(readBackAs(fresh.value(name), value))
            << name.toStdString() << ": " << fresh.value(name).toString().toStdString();
    }
}

// A store whose file is a link writes the file the link leads to, the link
// staying a link, and leaves nothing beside either, even when the link's
// own folder is on a full disk; what it wrote is read back through the
// link.
TEST(SettingsFile, WritesThroughALinkToTheFileItLeadsTo)
{
    const struct
    {
        const char* name;
        // Makes the link at `link` to `target`, from the folder of the link.
        std::function<bool(const QString& link, const QString& target)> make;
        bool targetExists;
        bool linkOnAFullDisk = false;
    } cases[] = {
        {"a link on a full disk", [](const QString& link, const QString& target) { return QFile::link(target, link); },
         true, true},
        {"a link", [](const QString& link, const QString& target) { return QFile::link(target, link); }, true},
        {"a relative link",
         [](const QString& link, const QString& target) {
             const QString relative = QFileInfo(link).dir().relativeFilePath(target);
             return ::symlink(QFile::encodeName(relative).constData(), QFile::encodeName(link).constData()) == 0;
         },
         true},
        {"a link to a link",
         [](const QString& link, const QString& target) {
             return QFile::link(target, link + ".middle") && QFile::link(link + ".middle", link);
         },
         true},
        {"a link to a file not made yet",
         [](const QString& link, const QString& target) { return QFile::link(target, link); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk(96);
        if (c.linkOnAFullDisk && !disk.mounted())
            GTEST_SKIP() << "no small disk to fill: " << disk.whyNotMounted().toStdString();
        QTemporaryDir roomy;
        const QString linkFolder = c.linkOnAFullDisk ? disk.path() : roomy.path();
        QTemporaryDir targets;
        const QString link = QDir(linkFolder).filePath("store.ini");
        const QString target = targets.filePath("kept.ini");
        if (c.targetExists) {
            QSettings raw(target, QSettings::IniFormat);
            raw.setValue("kept", "old");
        }
        ASSERT_TRUE(c.make(link, target));
        if (c.linkOnAFullDisk)
            ASSERT_TRUE(fillLeaving(disk, 0));
        const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System;
        const QStringList linkEntries = QDir(linkFolder).entryList(all);
        Said said;
        {
            SettingsFile store(link);
            EXPECT_TRUE(store.setValue("changed", "new"));
            EXPECT_EQ(store.value("changed"), "new");
        }
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(QDir(linkFolder).entryList(all), linkEntries);
        EXPECT_EQ(QDir(targets.path()).entryList(all), QStringList{"kept.ini"});
        QMap<QString, QVariant> written;
        ASSERT_TRUE(readIniText(bytesOf(target), written));
        EXPECT_EQ(written.value("changed"), "new");
        EXPECT_EQ(written.value("kept"), c.targetExists ? QVariant("old") : QVariant());
        EXPECT_TRUE(said.texts.isEmpty()) << said.texts.join('\n').toStdString();
    }
}

// The read bound and the write bound are one: a file of exactly the bound
// is read and may be written at that size; a change that would take it past
// the bound is refused for that reason, and the file stays as it was.
TEST(SettingsFile, AFileAtTheReadBoundIsReadAndNeverWrittenPastIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bound.ini");
    const QByteArray head = "[General]\nbig=";
    const qsizetype fill = qsizetype(kMaxSettingsFileBytes) - head.size() - 1;
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(head + QByteArray(fill, 'a') + '\n'), kMaxSettingsFileBytes);
    }
    Said said;
    SettingsFile store(path);
    EXPECT_EQ(store.fileName(), path);
    EXPECT_EQ(store.value("big").toString().size(), fill);
    EXPECT_TRUE(said.texts.isEmpty()) << said.texts.join('\n').toStdString();

    // Past the bound by one byte.
    EXPECT_FALSE(store.setValue("big", QString(fill + 1, 'b')));
    EXPECT_EQ(QFileInfo(path).size(), kMaxSettingsFileBytes);
    EXPECT_TRUE(bytesOf(path).endsWith("aaa\n"));
    EXPECT_EQ(store.value("big").toString(), QString(fill, 'a'));
    EXPECT_EQ(said.texts, QStringList{QStringLiteral("设置文件过大(超过64 MB),无法保存:%1\n"
                                                     "所做的更改没有保存,已保存的设置保持不变。")
                                          .arg(path)});
    // At the bound.
    EXPECT_TRUE(store.setValue("big", QString(fill, 'c')));
    EXPECT_EQ(QFileInfo(path).size(), kMaxSettingsFileBytes);
    EXPECT_EQ(SettingsFile(path).value("big").toString(), QString(fill, 'c'));
    EXPECT_EQ(said.texts.size(), 1);
}

// A store file that is no regular file or announces more than 64 MB is not
// read: the store works on a fresh file for this run, the user is told why,
// and the file stays as it was.
TEST(SettingsFile, AFileItCannotReadIsReplacedForTheRun)
{
    QTemporaryDir dir;
    const struct
    {
        const char* name;
        std::function<bool(const QString& path)> make;
        QString warning; // %1: the path
    } cases[] = {
        {"a FIFO", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
         "设置文件不是普通文件(是管道、设备或文件夹),无法读取:%1"},
        {"a folder", [](const QString& path) { return QDir().mkpath(path); },
         "设置文件不是普通文件(是管道、设备或文件夹),无法读取:%1"},
        {"a sparse file of 1 TB",
         [](const QString& path) {
             QFile file(path);
             return file.open(QIODevice::WriteOnly) && file.resize(qint64(1) << 40);
         },
         "设置文件过大(超过64 MB),无法读取:%1"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("store%1.ini").arg(++n));
        ASSERT_TRUE(c.make(path));
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
        Said said;
        {
            SettingsFile store(path);
            EXPECT_NE(store.fileName(), path);
            EXPECT_EQ(QFileInfo(store.fileName()).fileName(), QFileInfo(path).fileName());
            EXPECT_TRUE(store.allKeys().isEmpty());
            EXPECT_TRUE(store.setValue("k", "v"));
            EXPECT_EQ(QSettings(store.fileName(), QSettings::IniFormat).value("k"), "v");
        }
        EXPECT_EQ(said.texts, QStringList{c.warning.arg(path) + "\n本次运行使用默认设置,所做的设置不会保存。"});
        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
}

// The program's store is the file QSettings() reads and writes, also in a
// process that names no organisation: never a file at the root.
TEST(SettingsFile, TheProgramsStoreIsTheFileQSettingsNames)
{
    const QString home = fenra::test::useTemporarySettingsHome();
    const QString organisation = QCoreApplication::organizationName();
    for (const QString& name : {organisation, QString()}) {
        SCOPED_TRACE(name.toStdString());
        QCoreApplication::setOrganizationName(name);
        const QString expected = QSettings().fileName();
        SettingsFile store;
        EXPECT_EQ(store.fileName(), expected);
        EXPECT_TRUE(store.fileName().startsWith(home + "/")) << store.fileName().toStdString();
        EXPECT_TRUE(store.setValue("k", name));
        EXPECT_EQ(QSettings().value("k").toString(), name);
    }
    QCoreApplication::setOrganizationName(organisation);
}

// A file whose text cannot be handed to Qt's reader (no memory file to be
// had) is said with the cause the system gives, memory only when it is
// memory; the store holds it unread and writes nothing over it.
TEST(SettingsFile, AFileItCannotHandToQtsReaderIsSaidWithItsCause)
{
    QTemporaryDir dir;
    const struct
    {
        int error;
        QString cause;
    } cases[] = {
        {EMFILE, QString::fromLocal8Bit(std::strerror(EMFILE))},
        {ENOSYS, QString::fromLocal8Bit(std::strerror(ENOSYS))},
        {ENOMEM, QStringLiteral("内存不足")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const QString path = dir.filePath(QStringLiteral("store%1.ini").arg(c.error));
        {
            QSettings raw(path, QSettings::IniFormat);
            raw.setValue("kept", "old");
        }
        const QByteArray before = bytesOf(path);
        Said said;
        memfdError = c.error;
        SettingsFile store(path);
        EXPECT_FALSE(store.sync());
        EXPECT_FALSE(store.setValue("changed", "new"));
        memfdError = 0;
        EXPECT_EQ(bytesOf(path), before);
        EXPECT_EQ(said.texts, QStringList{QStringLiteral("设置文件无法读取(%1):%2\n"
                                                         "所做的更改没有保存,已保存的设置保持不变。")
                                              .arg(c.cause, path)});
        QMap<QString, QVariant> values;
        QString why;
        memfdError = c.error;
        EXPECT_FALSE(readIniText(before, values, &why));
        memfdError = 0;
        EXPECT_EQ(why, c.cause);
        // Once it can be read, it is.
        EXPECT_TRUE(store.sync());
        EXPECT_EQ(store.value("kept"), "old");
    }
}

// Changes to what the file holds write nothing: a read-only file written
// by Qt, changed to each of its own values, stays untouched and nothing is
// said, as it stays when the editor settings are made again on theirs (as
// at each start). A change the file refuses is said, and said again at the
// user's next action (the next turn of the event loop), not again within
// one.
TEST(SettingsFile, AChangeToWhatTheFileHoldsWritesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("held.ini");
    {
        QSettings qt(path, QSettings::IniFormat);
        for (const auto& [key, value] : everyKind())
            qt.setValue(key, value);
    }
    const QString editor = dir.filePath("editor");
    ASSERT_TRUE(QDir().mkpath(editor));
    VantrelSettings::setAppDataForSession(editor);
    ASSERT_EQ(VantrelSettings::singleton()->appDataLocation(), editor);
    const QString editorFile = editor + "/vantrel.ini";
    ASSERT_TRUE(QFileInfo::exists(editorFile));
    const auto stamp = [](const QString& file) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        return std::make_tuple(st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_nsec);
    };
    for (const QString& file : {path, editorFile})
        ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    const auto before = stamp(path);
    const auto editorBefore = stamp(editorFile);
    // The keys Qt reads back under the names they were set by.
    QMap<QString, QVariant> held;
    ASSERT_TRUE(readIniText(bytesOf(path), held));
    Said said;
    {
        SettingsFile store(path);
        int same = 0;
        for (const auto& [key, value] : everyKind()) {
            if (!held.contains(normalizedSettingsKey(key)))
                continue;
            ++same;
            EXPECT_TRUE(store.setValue(key, value)) << key.toStdString();
        }
        EXPECT_GE(same, everyKind().size() - 2);
        EXPECT_TRUE(store.remove("absent"));
        VantrelSettings::setAppDataForSession(editor);
    }
    EXPECT_EQ(stamp(path), before);
    EXPECT_EQ(stamp(editorFile), editorBefore);
    EXPECT_TRUE(said.texts.isEmpty()) << said.texts.join('\n').toStdString();

    const QString refused = QStringLiteral("设置文件无法保存(%1):%2\n所做的更改没有保存,已保存的设置保持不变。")
                                .arg(writeErrorText(kReadOnlyFile), path);
    SettingsFile store(path);
    EXPECT_FALSE(store.setValue("plain", "changed"));
    EXPECT_FALSE(store.setValue("plain", "again"));
    EXPECT_EQ(said.texts, QStringList{refused});
    QCoreApplication::processEvents();
    EXPECT_FALSE(store.setValue("plain", "later"));
    EXPECT_EQ(said.texts, (QStringList{refused, refused}));
    EXPECT_EQ(stamp(path), before);
    EXPECT_EQ(store.value("plain"), "Fenra");
}
