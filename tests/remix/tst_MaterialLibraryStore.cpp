/*
 * Checks how a tree of material libraries is kept as JSON text under one settings key and read
 * back. The tests either save a tree through the store and look at the raw setting, or plant a raw
 * text and load it; text that cannot be used must survive under a second key. The built-in library
 * is instead gathered from media folders on disk. The fixture empties the settings before each
 * test, and the last test also moves them to a small disk and must move them back.
 */
#include "RemixFixtures.h"
#include "support/SmallDisk.h"
#include "remix/MaterialLibraryStore.h"
#include "settings/RegularFile.h"
#include "support/TemporarySettingsHome.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Gives each test empty settings, as values stored by one test would otherwise be loaded by the
// next.
class LibraryStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The switch must come before the clear, which wipes whatever settings are current at that
        // moment.
        fenra::test::useTemporarySettingsHome();
        settings().clear();
    }
    // QSettings cannot be copied, so this has to return a temporary directly. Objects for the same
    // file share their values within the process, so the store sees at once what a test sets here.
    static QSettings settings() { return QSettings(ORGANIZATION_Name, APPLICATION_Name); }
};

TEST_F(LibraryStore, NothingStoredGivesAnEmptyRoot)
{
    const ProducerGroup root = MaterialLibraryStore::load();
    // The default root is spelled "Root", unlike the "root" that the tests save.
    EXPECT_EQ(root.name, "Root");
    EXPECT_EQ(root.showName, "");
    EXPECT_EQ(root.version, 1);
    EXPECT_TRUE(root.subGroups.empty());
    EXPECT_TRUE(MaterialLibraryStore::userLibraries().empty());
}

TEST_F(LibraryStore, SavedLibrariesComeBackWithoutTheBuiltInOne)
{
    ProducerGroup root("root", "素材库预设");
    ProducerGroup builtin = ProducerGroup::createProducerGroup("root_xt", "软件自带默认素材库");
    ProducerGroup mine = ProducerGroup::createProducerGroup("未命名素材库", "我的库");
    ProducerClip clip("a.png", "/media/a.png");
    // Added before the group joins the root, so the clip is stored whether or not addSubGroup
    // copies the group.
    mine.subGroups[0].addClip(clip);
    root.addSubGroup(builtin);
    root.addSubGroup(mine);
    MaterialLibraryStore::save(root);

    // Compact JSON text of the whole root.
    const QString stored = settings().value(QStringLiteral("ProducerGroup")).toString();
    EXPECT_FALSE(stored.contains(QLatin1Char('\n')));
    EXPECT_EQ(QJsonDocument::fromJson(stored.toUtf8()).object().value(QStringLiteral("name")).toString(),
              QStringLiteral("root"));

    const std::vector<ProducerGroup> libraries = MaterialLibraryStore::userLibraries();
    ASSERT_EQ(libraries.size(), 1u);
    EXPECT_EQ(libraries[0].uuid, mine.uuid);
    EXPECT_EQ(libraries[0].showName, "我的库");
    ASSERT_EQ(libraries[0].subGroups[0].clips.size(), 1u);
    EXPECT_EQ(libraries[0].subGroups[0].clips[0].uuid, clip.uuid);
}

TEST_F(LibraryStore, AnUnreadableStoredTreeIsKeptAside)
{
    // Cut off before its brackets close, so it does not parse as JSON.
    const QString broken = QStringLiteral("{\"name\":\"root\",\"subGroups\":[{\"showName\":\"我的库\"");
    settings().setValue(QStringLiteral("ProducerGroup"), broken);
    QString kept;
    const ProducerGroup root = MaterialLibraryStore::load(&kept);
    EXPECT_TRUE(root.subGroups.empty());
    EXPECT_EQ(kept, QStringLiteral("ProducerGroup_unreadable"));
    EXPECT_EQ(settings().value(kept).toString(), broken);
    // Reading it again keeps the same copy; another unreadable text gets a key of its own.
    QString again;
    MaterialLibraryStore::load(&again);
    EXPECT_EQ(again, kept);
    // Valid JSON, but an array where the tree needs an object.
    settings().setValue(QStringLiteral("ProducerGroup"), QStringLiteral("[1, 2]"));
    MaterialLibraryStore::load(&again);
    EXPECT_EQ(again, QStringLiteral("ProducerGroup_unreadable_2"));
    EXPECT_EQ(settings().value(kept).toString(), broken);
    // A readable tree is not copied.
    QString none;
    MaterialLibraryStore::save(ProducerGroup("root", "素材库预设"));
    MaterialLibraryStore::load(&none);
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(LibraryStore, TheBuiltInLibraryIsReadFromItsMediaFolders)
{
    // The build installs a small set beside the program.
    EXPECT_EQ(MaterialLibraryStore::mediaFolder(), QCoreApplication::applicationDirPath() + QStringLiteral("/remixMedia"));
    ProducerGroup builtin = MaterialLibraryStore::builtinLibrary();
    EXPECT_EQ(builtin.name, "root_xt");
    EXPECT_EQ(builtin.showName, "软件自带默认素材库");
    ASSERT_EQ(builtin.subGroups.size(), 3u);
    // These counts mirror the installed set and change with it.
    EXPECT_EQ(builtin.subGroups[0].clips.size(), 4u);
    EXPECT_EQ(builtin.subGroups[1].clips.size(), 2u);
    EXPECT_EQ(builtin.subGroups[2].clips.size(), 1u);
    for (const ProducerGroup& role : builtin.subGroups)
        for (const ProducerClip& clip : role.clips)
            EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(clip.filePath))) << clip.filePath;

    // Another base folder: its "MP3" folder fills the music, sounds only.
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("MP3"));
    QDir(dir.path()).mkpath(QStringLiteral("PNG_TT"));
    // flatPicture writes PNG data whatever the name, so this is a BMP by its suffix only.
    fenra::test::flatPicture(dir.path() + QStringLiteral("/PNG_TT"), QStringLiteral("x.bmp"), Qt::red, 4, 4);
    // A picture among the sounds, which the music group must leave out: it ends with one clip, not
    // two.
    fenra::test::flatPicture(dir.path() + QStringLiteral("/MP3"), QStringLiteral("cover.png"), Qt::red, 4, 4);
    fenra::test::toneFile(dir.path() + QStringLiteral("/MP3"), QStringLiteral("t.wav"), 0.2);
    settings().setValue(MaterialLibraryStore::kMediaFolderKey, dir.path());
    builtin = MaterialLibraryStore::builtinLibrary();
    EXPECT_EQ(builtin.subGroups[0].clips.size(), 1u);
    // The folder for this role was not made; that gives an empty group, not an error.
    EXPECT_EQ(builtin.subGroups[1].clips.size(), 0u);
    ASSERT_EQ(builtin.subGroups[2].clips.size(), 1u);
    EXPECT_EQ(builtin.subGroups[2].clips[0].name, "t.wav");
}

} // namespace

TEST_F(LibraryStore, AStoredTreeBeyondTheBoundIsKeptAsideUnread)
{
    // Valid JSON, a library of one clip padded past the bound.
    ProducerGroup root("root", "素材库预设");
    ProducerGroup mine = ProducerGroup::createProducerGroup("未命名素材库", "我的库");
    // The path alone is as long as the bound, so the JSON around it pushes the text over.
    ProducerClip clip("a.png", std::string(size_t(MaterialLibraryStore::kMaxTreeChars), 'x'));
    mine.subGroups[0].addClip(clip);
    root.addSubGroup(mine);
    MaterialLibraryStore::save(root);
    const QString stored = settings().value(QStringLiteral("ProducerGroup")).toString();
    // Makes sure the save stored the whole text; otherwise the load below would not meet the
    // bound.
    ASSERT_GT(stored.size(), MaterialLibraryStore::kMaxTreeChars);
    QString kept;
    EXPECT_TRUE(MaterialLibraryStore::load(&kept).subGroups.empty());
    EXPECT_EQ(kept, QStringLiteral("ProducerGroup_unreadable"));
    EXPECT_EQ(settings().value(kept).toString(), stored);
}

// Saved on a full disk (room for the settings' lock and a page), the
// libraries stored before stay: the file is not left empty or cut short, and
// the user is told.
TEST_F(LibraryStore, ASaveOnAFullDiskKeepsTheLibrariesStoredBefore)
{
    fenra::test::SmallDisk disk(96);
    if (!disk.mounted())
        GTEST_SKIP() << "no small disk to fill: " << disk.whyNotMounted().toStdString();
    const QString home = fenra::test::useTemporarySettingsHome();
    // Native user settings now go to <disk>/<organization>/<application>.conf, the file read
    // below.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, disk.path());
    // Builds a root with one library; `name` becomes its shown name, by which the test tells the
    // old state from the new.
    const auto library = [](const std::string& name, int clips) {
        ProducerGroup root("root", "素材库预设");
        ProducerGroup mine = ProducerGroup::createProducerGroup("未命名素材库", name);
        for (int i = 0; i < clips; ++i) {
            ProducerClip clip("a.png", "/media/" + std::to_string(i) + ".png");
            mine.subGroups[0].addClip(clip);
        }
        root.addSubGroup(mine);
        return root;
    };
    // Stored while there is still room; its bytes are the reference for the comparison after the
    // failed save.
    MaterialLibraryStore::save(library("before", 3));
    const QString path = disk.filePath("qerno/fenra.conf");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    {
        QFile filler(disk.filePath("filler"));
        // Unbuffered, so that a full disk shows at once as a short write; a buffer would accept
        // blocks the disk cannot take.
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        // Gives one block back. The filler stays on the disk after it is closed, so the rest
        // remains full.
        ASSERT_TRUE(filler.resize(filler.size() - 4096));
    }
    QStringList said;
    setSettingsWarningHandler([&](const QString& text) { said << text; });
    MaterialLibraryStore::save(library("after", 40));
    // The handler refers to the local `said`, so it must be gone before the test returns.
    setSettingsWarningHandler(nullptr);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    // The file was compared above; this goes through QSettings, whose values in memory must be the
    // old ones too.
    const std::vector<ProducerGroup> libraries = MaterialLibraryStore::userLibraries();
    ASSERT_EQ(libraries.size(), 1u);
    EXPECT_EQ(libraries[0].showName, "before");
    // Exactly one message is expected. The two-argument arg() fills both places in one pass, so a
    // percent sign in the error text is not taken for a place.
    EXPECT_EQ(said, QStringList{QStringLiteral("设置文件无法保存(%1):%2\n所做的更改没有保存,已保存的设置保持不变。")
                                    .arg(writeErrorText(ENOSPC), path)});
    // setPath holds for the whole process, so later tests would otherwise look for their settings
    // on the small disk.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home + "/.qttest/config");
}
