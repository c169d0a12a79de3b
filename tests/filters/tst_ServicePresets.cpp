// Preset files of a service: names, YAML that reads back unchanged, listing,
// the older name=value form.

#include "filters/ServicePresets.h"
#include "settings/Settings_info.h"
#include "support/DraftFixture.h"
#include "support/FileTree.h"
#include "support/LinkLayouts.h"
#include "support/MltTestEnv.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <functional>
#include <memory>
#include <mlt++/Mlt.h>

namespace {
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}
} // namespace

TEST(ServicePresets, NamesThatLeaveTheFolderOrHideAreRefused)
{
    const struct {
        const char* name;
        bool accepted;
    } table[] = {
        {"my preset", true}, {"(defaults)", true}, {"中文 预设", true}, {"a.b", true}, {"../x", false},
        {"a/b", false},      {"a\\b", false},      {".", false},        {"..", false},  {".hidden", false},
        {"", false},         {"   ", false},       {"a\nb", false},
    };
    for (const auto& c : table)
        EXPECT_EQ(ServicePresets::nameProblem(QString::fromUtf8(c.name)).isEmpty(), c.accepted) << c.name;
}

TEST(ServicePresets, ValuesComeBackUnchanged)
{
    QTemporaryDir root;
    ServicePresets presets("Fenra.fullPixType", root.path());
    Mlt::Properties set;
    const char* values[][2] = {
        {"lead", "  two blanks"}, {"trail", "blank "},        {"quote", "\"q\" x"},   {"single", "'s'"},
        {"empty", ""},            {"colon", "x: y # z"},      {"colour", "#ffffff"},  {"keys", "10~=0.3;50=0.7"},
        {"dash", "- item"},       {"chinese", "中值模糊"},      {"lines", "one\ntwo"},
    };
    for (const auto& v : values)
        set.set(v[0], v[1]);
    QString error;
    ASSERT_TRUE(presets.save(set, "tricky", &error)) << error.toStdString();
    std::unique_ptr<Mlt::Properties> back(presets.load("tricky"));
    for (const auto& v : values) {
        ASSERT_NE(back->get(v[0]), nullptr) << v[0];
        EXPECT_STREQ(back->get(v[0]), v[1]) << v[0];
    }
    // Nothing but the preset is left in the folder.
    EXPECT_EQ(QDir(presets.folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"tricky"});
}

TEST(ServicePresets, SaveListLoadDeleteAndRefusals)
{
    QTemporaryDir root;
    ServicePresets presets("Fenra.fullPixType", root.path());
    EXPECT_TRUE(presets.list().isEmpty());
    Mlt::Properties set;
    set.set("medianBlur_ksize", "31");
    ASSERT_TRUE(presets.save(set, "a"));
    set.set("medianBlur_ksize", "41");
    ASSERT_TRUE(presets.save(set, "a"));  // overwritten
    ASSERT_TRUE(presets.save(set, "b"));
    writeFile(root.filePath("loose"), "x=1\n");
    QStringList listed = presets.list();
    ASSERT_EQ(listed.size(), 4);
    EXPECT_EQ(listed[0], "loose");
    EXPECT_EQ(listed[1], "");
    listed = listed.mid(2);
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"a", "b"}));
    std::unique_ptr<Mlt::Properties> a(presets.load("a"));
    EXPECT_STREQ(a->get("medianBlur_ksize"), "41");

    // A name that would leave the folder writes nothing anywhere.
    QString error;
    EXPECT_FALSE(presets.save(set, "../x", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(root.filePath("x")));
    EXPECT_FALSE(QFile::exists(root.filePath("Fenra.fullPixType/../x")));
    std::unique_ptr<Mlt::Properties> outside(presets.load("../loose"));
    EXPECT_EQ(outside->count(), 0);
    EXPECT_FALSE(presets.remove("../loose"));
    EXPECT_TRUE(QFile::exists(root.filePath("loose")));

    EXPECT_TRUE(presets.remove("a"));
    EXPECT_FALSE(presets.remove("a"));
    EXPECT_FALSE(presets.list().contains("a"));
    std::unique_ptr<Mlt::Properties> missing(presets.load("a"));
    EXPECT_EQ(missing->count(), 0);
}

// A preset saved over an older one on a full disk fails, saying the disk is
// full, and the older preset stays as it was.
TEST(ServicePresets, AFullDiskKeepsTheOlderPreset)
{
    fenra::test::SmallDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "no small disk to fill: " << disk.whyNotMounted().toStdString();
    ServicePresets presets("Fenra.fullPixType", disk.path());
    Mlt::Properties set;
    set.set("medianBlur_ksize", "31");
    ASSERT_TRUE(presets.save(set, "a"));
    const QString path = presets.folder() + "/a";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray older = file.readAll();
    file.close();
    ASSERT_TRUE(disk.fill());

    set.set("medianBlur_ksize", "41");
    QString error;
    EXPECT_FALSE(presets.save(set, "a", &error));
    EXPECT_EQ(error, "预设无法保存：磁盘空间已满(No space left on device)\n" + path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), older);
    EXPECT_EQ(QDir(presets.folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"a"});
}

// A preset whose file is a link (presets kept elsewhere) is saved to the
// file it leads to, which is refused as it would be named itself: a
// read-only one keeps its values, "文件为只读". The link stays.
TEST(ServicePresets, APresetSavedThroughALinkGoesWhereItLeads)
{
    for (const mode_t mode : {mode_t(0644), mode_t(0444)}) {
        SCOPED_TRACE(mode == 0444 ? "read-only" : "writable");
        QTemporaryDir root;
        QTemporaryDir elsewhere;
        ServicePresets presets("Fenra.fullPixType", root.path());
        Mlt::Properties set;
        set.set("medianBlur_ksize", "31");
        ASSERT_TRUE(presets.save(set, "a"));
        const QString link = presets.folder() + "/a";
        const QString real = elsewhere.filePath("a");
        ASSERT_TRUE(QFile::rename(link, real));
        ASSERT_TRUE(QFile::link(real, link));
        ASSERT_EQ(chmod(QFile::encodeName(real).constData(), mode), 0);

        set.set("medianBlur_ksize", "41");
        QString error;
        EXPECT_EQ(presets.save(set, "a", &error), mode != 0444);
        EXPECT_EQ(error, mode == 0444 ? "预设无法保存：文件为只读\n" + link : QString());
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        std::unique_ptr<Mlt::Properties> loaded(presets.load("a"));
        EXPECT_STREQ(loaded->get("medianBlur_ksize"), mode == 0444 ? "31" : "41");
        EXPECT_EQ(QDir(presets.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{"a"});
        EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{"a"});
    }
}

// A preset is never saved in place of a FIFO, a socket or a device, named
// as the preset or behind a link there: the save is refused as no regular
// file, and what had the name stays.
TEST(ServicePresets, APresetReplacesOnlyARegularFile)
{
    for (const char* lines : {"p a", "k a", "c a", "p fifo|l a fifo", "c null|l a null"}) {
        SCOPED_TRACE(lines);
        QTemporaryDir root;
        ServicePresets presets("Fenra.fullPixType", root.path());
        ASSERT_TRUE(QDir().mkpath(presets.folder()));
        QString why;
        if (!fenra::test::makeLayout(presets.folder(), QString(lines).split('|'), &why)) {
            if (why.startsWith('c') && why.contains("Operation not permitted"))
                continue; // no devices may be made here
            FAIL() << why.toStdString();
        }
        const QStringList before = fenra::test::tree(root.path());
        struct stat node {};
        ASSERT_EQ(stat(QFile::encodeName(presets.folder() + "/a").constData(), &node), 0);
        Mlt::Properties set;
        set.set("medianBlur_ksize", "31");
        QString error;
        EXPECT_FALSE(presets.save(set, "a", &error));
        EXPECT_EQ(error, "预设无法保存：不是普通文件\n" + presets.folder() + "/a");
        struct stat after {};
        ASSERT_EQ(stat(QFile::encodeName(presets.folder() + "/a").constData(), &after), 0);
        EXPECT_EQ(after.st_ino, node.st_ino);
        EXPECT_EQ(after.st_mode, node.st_mode);
        EXPECT_EQ(fenra::test::tree(root.path()), before);
    }
}

TEST(ServicePresets, OlderNameValueFilesLoad)
{
    QTemporaryDir root;
    ServicePresets presets("svc", root.path());
    writeFile(presets.folder() + "/old", "medianBlur_ksize=21\ncolor=#00ff00\n");
    writeFile(presets.folder() + "/dashes", "--\nmedianBlur_ksize=7\n");
    std::unique_ptr<Mlt::Properties> old(presets.load("old"));
    EXPECT_STREQ(old->get("medianBlur_ksize"), "21");
    EXPECT_STREQ(old->get("color"), "#00ff00");
    std::unique_ptr<Mlt::Properties> dashes(presets.load("dashes"));
    EXPECT_STREQ(dashes->get("medianBlur_ksize"), "7");
}

// A preset file MLT would wait on for ever (a FIFO) or read for hours (a
// sparse file of 1 TB, a file of more lines than a preset holds, each line
// searched against the ones before) loads as an empty preset, at once, and
// the user is told why; a preset at the bounds loads.
TEST(ServicePresets, PresetFilesItCannotReadLoadEmptyWithAWarning)
{
    QStringList said;
    setSettingsWarningHandler([&](const QString& text) { said << text; });
    QTemporaryDir root;
    ServicePresets presets("svc", root.path());
    ASSERT_TRUE(QDir().mkpath(presets.folder()));
    const auto lines = [](int count) {
        QByteArray text = "---\n";
        for (int i = 1; i < count - 1; ++i)
            text += "k" + QByteArray::number(i) + ": \"" + QByteArray::number(i) + "\"\n";
        return text + "...\n";
    };
    std::unique_ptr<fenra::test::WatchedFifo> fifo;
    const struct
    {
        const char* name;
        std::function<void(const QString& path)> make;
        QString warning; // %1: the path; empty: it loads
        int count;
    } cases[] = {
        {"a FIFO", [&](const QString& path) { fifo = std::make_unique<fenra::test::WatchedFifo>(path); },
         "设置文件不是普通文件(是管道、设备或文件夹),无法读取:%1", 0},
        {"a sparse file of 1 TB",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             ASSERT_TRUE(file.resize(qint64(1) << 40));
         },
         "设置文件过大(超过1 MB),无法读取:%1", 0},
        {"1,025 lines", [&](const QString& path) { writeFile(path, lines(1025)); },
         "设置文件行数过多(超过1024行),无法读取:%1", 0},
        {"1,024 lines", [&](const QString& path) { writeFile(path, lines(1024)); }, QString(), 1022},
        {"1,024 name=value lines",
         [](const QString& path) {
             QByteArray text;
             for (int i = 0; i < 1024; ++i)
                 text += "k" + QByteArray::number(i) + "=" + QByteArray(900, 'v') + "\n";
             writeFile(path, text);
         },
         QString(), 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        said.clear();
        const QString path = presets.folder() + "/" + c.name;
        c.make(path);
        std::unique_ptr<Mlt::Properties> set(presets.load(c.name));
        EXPECT_EQ(set->count(), c.count);
        EXPECT_EQ(said, c.warning.isEmpty() ? QStringList() : QStringList{c.warning.arg(path) + "\n没有载入这个预设。"});
    }
    EXPECT_FALSE(fifo->heldAReader());
    setSettingsWarningHandler(nullptr);
}
