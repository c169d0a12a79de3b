// The settings stores' files: kept whole when a write fails on a full disk
// (with the user told once), written as Qt writes them, and replaced for the
// run when they cannot be read.

#include "support/SmallDisk.h"
#include "settings/RegularFile.h"
#include "settings/SettingsFile.h"
#include "settings/VantrelSettings.h"
#include "support/TemporarySettingsHome.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QRect>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using fenra::test::SmallDisk;
using fenra::test::bytesOf;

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

// What the stores tell the user, recorded.
struct Said
{
    Said()
    {
        setSettingsWarningHandler([this](const QString& text) { texts << text; });
    }
    ~Said() { setSettingsWarningHandler(nullptr); }
    QStringList texts;
};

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
    };
    return values;
}

} // namespace

// A change written on a full disk: Qt's write fails at once (no room even
// for its lock), or it replaces the file by a short or empty one (room for
// the lock and a page of text). Either way the file keeps what it held, no
// file is left beside it, and the user is told once; with room again, the
// next change is written.
TEST(SettingsFile, AFullDiskKeepsTheOldFileWhole)
{
    const QString home = fenra::test::useTemporarySettingsHome();
    const struct
    {
        const char* name;
        const char* file; // under the disk
        std::function<void(const QString& disk, const QString& value)> change;
        std::function<void(const QString& path)> open; // another store of the file
    } stores[] = {
        {"the program's own store", "qerno/fenra.conf",
         [](const QString&, const QString& value) { SettingsFile().setValue("changed", value); },
         [](const QString&) { SettingsFile(); }},
        {"the editor settings' store", "vantrel.ini",
         [](const QString&, const QString& value) { VantrelSettings::singleton()->setTheme(value); },
         [](const QString& path) { SettingsFile{path}; }},
        {"the editor settings' recent files", "recent.ini",
         [](const QString&, const QString& value) { VantrelSettings::singleton()->setRecent({value}); },
         [](const QString& path) { SettingsFile{path}; }},
    };
    const struct
    {
        const char* name;
        int pages;   // left on the disk
        int padding; // bytes of text the store holds besides
    } rooms[] = {
        {"no room", 0, 0},
        {"room for the lock and a page of text", 1, 0},
        {"room for part of the text", 2, 9000},
    };
    for (const auto& store : stores) {
        for (const auto& room : rooms) {
            SCOPED_TRACE(std::string(store.name) + ", " + room.name);
            SmallDisk disk(96);
            if (!disk.mounted())
                GTEST_SKIP() << "no small disk to fill: " << disk.whyNotMounted().toStdString();
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, disk.path());
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, disk.path());
            VantrelSettings::setAppDataForSession(disk.path());
            // Every store holds something, the one under test its padding too.
            store.change(disk.path(), "before");
            const QString path = disk.filePath(store.file);
            {
                QSettings raw(path, QSettings::IniFormat);
                raw.setValue("padding", QString(room.padding, 'p'));
            }
            const QByteArray before = bytesOf(path);
            ASSERT_TRUE(before.contains("before")) << before.constData();
            ASSERT_TRUE(fillLeaving(disk, room.pages));
            const QStringList entries = QDir(disk.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

            Said said;
            store.change(disk.path(), "after");
            EXPECT_EQ(bytesOf(path), before);
            EXPECT_EQ(QDir(disk.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
            ASSERT_EQ(said.texts.size(), 1);
            EXPECT_EQ(said.texts[0], QStringLiteral("设置文件无法保存(%1):%2\n已保存的设置保持不变。")
                                         .arg(writeErrorText(ENOSPC), path));
            // Again: not said again.
            store.change(disk.path(), "again");
            EXPECT_EQ(bytesOf(path), before);
            EXPECT_EQ(said.texts.size(), 1);
            // Changes Qt refused to write it writes again when a store of
            // the file is made: with room for its lock alone, as short a
            // file as before, which goes back too.
            if (room.pages == 0) {
                QFile filler(disk.filePath("filler"));
                ASSERT_TRUE(filler.resize(filler.size() - 4096));
                store.open(path);
                EXPECT_EQ(bytesOf(path), before);
                EXPECT_EQ(QDir(disk.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
            }

            ASSERT_TRUE(QFile::remove(disk.filePath("filler")));
            store.change(disk.path(), "with room");
            EXPECT_TRUE(bytesOf(path).contains("with room")) << bytesOf(path).constData();
            EXPECT_EQ(said.texts.size(), 1);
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
    EXPECT_EQ(back.allKeys(), qtBack.allKeys());
    for (const QString& key : qtBack.allKeys())
        EXPECT_EQ(SettingsFile(ours).value(key), qtBack.value(key)) << key.toStdString();
    EXPECT_FALSE(back.contains("flag"));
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
