/*
 * Checks the tree of material groups and clips, and the two helpers that name and fill it. The
 * find, remove and round-trip tests share the tree of sampleTree, whose fixed ids stand in for
 * generated ones, so a lookup can be written down beforehand. The JSON tests feed fromJson and
 * clipFromJson with good, partial and wrongly typed objects. The last two tests leave the tree
 * aside: they pin the text form of generated ids and scan a real temporary folder into a group.
 */
#include "RemixFixtures.h"
#include "remix/MaterialLibraryUtil.h"
#include "remix/ProducerGroup.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Replaces whatever id the constructor gave the clip by a known one. The path follows from the
// name, so "b.png" lies at "/media/b.png", which the round-trip test relies on; no such file needs
// to exist.
ProducerClip clipAt(const std::string& name, const std::string& uuid)
{
    ProducerClip clip(name, "/media/" + name);
    clip.uuid = uuid;
    return clip;
}

// root(c1, c2 with the uuid "dup", lib(sub(c3 "deep")), lib2("dup" again))
ProducerGroup sampleTree()
{
    ProducerGroup root("root", "素材库预设");
    ProducerClip a = clipAt("a.png", "c1");
    ProducerClip b = clipAt("b.png", "dup");
    root.addClip(a);
    root.addClip(b);
    ProducerGroup library = ProducerGroup::createProducerGroup("lib", "库");
    ProducerClip deep = clipAt("deep.png", "deep");
    // Goes two levels below the root, so a search of the root's own clips misses it and a
    // recursive one has to go through the library.
    library.subGroups[0].addClip(deep);
    ProducerClip again = clipAt("again.png", "dup");
    // The second "dup" lies in the second role group of the same library. A recursive search has
    // to choose between it and b.png of the root.
    library.subGroups[1].addClip(again);
    // The generated id gives way to a fixed one before the library is added, so that the root's
    // entry carries "lib" and can be found and removed by it.
    library.uuid = "lib";
    root.addSubGroup(library);
    return root;
}

TEST(ProducerGroup, ALibraryHasItsThreeRoleSubGroupsInOrder)
{
    const ProducerGroup g = ProducerGroup::createProducerGroup("x", "y");
    EXPECT_EQ(g.name, "x");
    EXPECT_EQ(g.showName, "y");
    EXPECT_EQ(g.version, 1);
    ASSERT_EQ(g.subGroups.size(), 3u);
    const char* const roles[3][2] = {{"PNG_TT", "贴图"}, {"PNG_FILL", "全屏贴图"}, {"BJ_MP3", "背景音乐"}};
    // Collects the ids of the library and its three groups. A set drops duplicates, so four
    // entries at the end mean that no two of the four ids are equal.
    QSet<QString> uuids{QString::fromStdString(g.uuid)};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g.subGroups[i].name, roles[i][0]);
        EXPECT_EQ(g.subGroups[i].showName, roles[i][1]);
        EXPECT_EQ(g.subGroups[i].version, 1);
        EXPECT_TRUE(g.subGroups[i].clips.empty());
        uuids.insert(QString::fromStdString(g.subGroups[i].uuid));
    }
    EXPECT_EQ(uuids.size(), 4);
}

TEST(ProducerGroup, JsonRoundTripKeepsEveryFieldToTheMillisecond)
{
    ProducerGroup root = sampleTree();
    // Gives the time a part below one millisecond, so the round trip has something to cut. The
    // expected value is taken from root after this line, so a carry into the next millisecond does
    // no harm.
    root.createTime += std::chrono::nanoseconds(123456);  // cut to whole milliseconds
    const ProducerGroup back = ProducerGroup::fromJson(root.toJson());
    const auto ms = [](ProducerTime t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    };
    EXPECT_EQ(back.showName, root.showName);
    EXPECT_EQ(back.name, root.name);
    EXPECT_EQ(back.uuid, root.uuid);
    EXPECT_EQ(back.version, 1);
    // The clock counts nanoseconds here: a remainder of 0 by 1000000 means that whole milliseconds
    // came back.
    EXPECT_EQ(back.createTime.time_since_epoch().count() % 1000000, 0);
    EXPECT_EQ(ms(back.createTime), ms(root.createTime));
    ASSERT_EQ(back.clips.size(), 2u);
    EXPECT_EQ(back.clips[1].name, "b.png");
    EXPECT_EQ(back.clips[1].uuid, "dup");
    EXPECT_EQ(back.clips[1].filePath, "/media/b.png");
    EXPECT_EQ(ms(back.clips[1].createTime), ms(root.clips[1].createTime));
    ASSERT_EQ(back.subGroups.size(), 1u);
    ASSERT_EQ(back.subGroups[0].subGroups.size(), 3u);
    EXPECT_EQ(back.subGroups[0].subGroups[2].showName, "背景音乐");
    EXPECT_EQ(back.subGroups[0].subGroups[0].clips[0].uuid, "deep");
    // createTime is a string of digits in the JSON.
    EXPECT_TRUE(root.toJson().value(QStringLiteral("createTime")).isString());
}

// One JSON text and the fields expected from it. The name becomes the test's suffix, so it must be
// unique and hold letters, digits or underscores; the milliseconds are compared as nanoseconds, 12
// as 12000000.
struct JsonCase
{
    const char* name;
    const char* json;
    const char* uuid;
    int version;
    long long milliseconds;
    const char* filePath;
};

class ClipFromJson : public ::testing::TestWithParam<JsonCase>
{
};

TEST_P(ClipFromJson, ReadsEveryKeyWithItsDefault)
{
    const JsonCase c = GetParam();
    const QJsonObject json = QJsonDocument::fromJson(c.json).object();
    const ProducerClip clip = ProducerGroup::clipFromJson(json);
    EXPECT_EQ(clip.uuid, c.uuid);
    EXPECT_EQ(clip.version, c.version);
    EXPECT_EQ(clip.createTime.time_since_epoch().count(), c.milliseconds * 1000000);
    EXPECT_EQ(clip.filePath, c.filePath);
}

// A wrong type counts as a missing key: the number 5 as uuid reads "", the string "7" as version
// reads 0, and so does 1.5, which is no whole number. The time is read from a string alone, and
// "12x" fails as a whole instead of giving 12, while "-5" is accepted. 99999999999999999 ms would
// be about 1e23 ns, past the 9.2e18 that 64 bits hold, and reads as 0.
INSTANTIATE_TEST_SUITE_P(
    , ClipFromJson,
    ::testing::Values(
        JsonCase{"full", R"({"name":"a","uuid":"u1","version":3,"createTime":"1700000000123","filePath":"/a"})", "u1",
                 3, 1700000000123LL, "/a"},
        JsonCase{"timeAsNumber", R"({"uuid":"u2","version":1,"createTime":1700000000123})", "u2", 1, 0, ""},
        JsonCase{"noUuid", R"({"name":"a","createTime":"12"})", "", 0, 12, ""},
        JsonCase{"wrongTypes", R"({"uuid":5,"version":"7","createTime":"12x","filePath":[]})", "", 0, 0, ""},
        JsonCase{"fractionalVersion", R"({"version":1.5,"createTime":"-5"})", "", 0, -5, ""},
        JsonCase{"timeTooLarge", R"({"createTime":"99999999999999999"})", "", 0, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProducerGroup, AnEmptyObjectReadsAsAnEmptyGroup)
{
    const ProducerGroup g = ProducerGroup::fromJson(QJsonObject());
    EXPECT_EQ(g.showName, "");
    EXPECT_EQ(g.name, "");
    EXPECT_EQ(g.uuid, "");
    EXPECT_EQ(g.version, 0);
    EXPECT_EQ(g.createTime.time_since_epoch().count(), 0);
    EXPECT_TRUE(g.subGroups.empty());
    EXPECT_TRUE(g.clips.empty());
    // Elements that are not objects read as empty nodes.
    const QJsonObject odd{{QStringLiteral("subGroups"), QJsonArray{1}}, {QStringLiteral("clips"), QJsonArray{"x"}}};
    // The number 1 and the string "x" still take a place each, so both lists keep their length
    // instead of dropping the odd element.
    const ProducerGroup h = ProducerGroup::fromJson(odd);
    ASSERT_EQ(h.subGroups.size(), 1u);
    EXPECT_EQ(h.subGroups[0].uuid, "");
    ASSERT_EQ(h.clips.size(), 1u);
    EXPECT_EQ(h.clips[0].filePath, "");
}

struct FindCase
{
    const char* uuid;
    const char* own;        // findClip on the root: name, or "" for none
    const char* recursive;  // findClipRecursive
};

TEST(ProducerGroup, FindLooksAtOwnClipsOrDepthFirst)
{
    const FindCase cases[] = {{"c1", "a.png", "a.png"},
                              {"dup", "b.png", "b.png"},  // own clips before sub-groups
                              {"deep", "", "deep.png"},
                              {"none", "", ""}};
    ProducerGroup root = sampleTree();
    for (const FindCase& c : cases) {
        // Both searches give a null pointer for no match, which is turned into "" below to compare
        // with the table. The pointers lead into root, so root must not change while they are in
        // use.
        const ProducerClip* own = root.findClip(c.uuid);
        const ProducerClip* any = root.findClipRecursive(c.uuid);
        EXPECT_EQ(own ? own->name : "", c.own) << c.uuid;
        EXPECT_EQ(any ? any->name : "", c.recursive) << c.uuid;
    }
    EXPECT_NE(root.findSubGroup("lib"), nullptr);
    EXPECT_EQ(root.findSubGroup(root.subGroups[0].subGroups[0].uuid), nullptr);  // direct sub-groups only
    // The owner is compared by address: it must be the group inside the tree, not an equal copy,
    // or a change made through it would be lost.
    EXPECT_EQ(root.findClipOwner("deep"), &root.subGroups[0].subGroups[0]);
}

TEST(ProducerGroup, RemoveTakesEveryMatchOfItsOwnListOnly)
{
    struct RemoveCase
    {
        const char* uuid;
        size_t clipsLeft;   // of the root's own a, b ("dup") and twin ("dup")
        size_t groupsLeft;
    };
    // The root starts with three clips and one group. "dup" takes b.png and twin.png and leaves 1;
    // "deep" is a nested clip, so nothing goes; "lib" is a group's id and leaves the clips alone.
    // The same id goes to both removals, which shows that neither touches the other's list.
    const RemoveCase cases[] = {{"dup", 1, 1}, {"deep", 3, 1}, {"lib", 3, 0}, {"none", 3, 1}};
    for (const RemoveCase& c : cases) {
        ProducerGroup root = sampleTree();
        ProducerClip twin = clipAt("twin.png", "dup");
        root.addClip(twin);
        root.removeClip(c.uuid);
        root.removeSubGroup(c.uuid);
        EXPECT_EQ(root.clips.size(), c.clipsLeft) << c.uuid;
        EXPECT_EQ(root.subGroups.size(), c.groupsLeft) << c.uuid;
        // Without the library its nested clip is gone too, so "deep" is looked up only while the
        // group is left.
        if (c.groupsLeft)
            EXPECT_NE(root.findClipRecursive("deep"), nullptr) << c.uuid;
    }
}

TEST(ProducerGroup, RandomDrawsNeverRepeat)
{
    ProducerGroup g("g", "g");
    for (const char* id : {"x", "y", "z"}) {
        ProducerClip c = clipAt(id, id);
        g.addClip(c);
    }
    // Ten are asked of three: the draw stops at the three there are instead of repeating one. Zero
    // and negative counts give an empty list.
    const std::vector<ProducerClip> all = g.getRandomClips(10);
    QSet<QString> seen;
    for (const ProducerClip& c : all)
        seen.insert(QString::fromStdString(c.uuid));
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(seen, (QSet<QString>{"x", "y", "z"}));
    EXPECT_TRUE(g.getRandomClips(0).empty());
    EXPECT_TRUE(g.getRandomClips(-1).empty());
    // The overload with a generator lets a caller fix the draw, as the remix tests do.
    QRandomGenerator seeded(7);
    EXPECT_EQ(g.getRandomClips(2, seeded).size(), 2u);
    EXPECT_FALSE(g.getRandomClip().filePath.empty());
    EXPECT_TRUE(ProducerGroup("e", "e").getRandomClip().filePath.empty());
    EXPECT_TRUE(ProducerGroup("e", "e").getRandomClips(3).empty());
}

TEST(MaterialLibraryUtil, IdentifiersAreTwentyFiveToThirtyHexDigits)
{
    // Some bytes are padded and some are not: 0x05 gives "5" and 0x0c gives "c", while 0x01 gives
    // "01". Five bytes lack the padding, hence 25 digits when all are zero and 30 when all are
    // 255.
    EXPECT_EQ(formatGeneratedUUID({0x3a, 0x05, 0xff, 0x10, 0x00, 0x07, 0xab, 0x0c, 0x01, 0xde}),
              "0000003a500ff1000007abc01de");
    EXPECT_EQ(formatGeneratedUUID({}), std::string(25, '0'));
    EXPECT_EQ(formatGeneratedUUID({255, 255, 255, 255, 255, 255, 255, 255, 255, 255}).size(), 30u);
    // The length depends on the bytes drawn, so many ids are made to meet short and long ones.
    for (int i = 0; i < 200; ++i) {
        const std::string id = MyDiy_generateUUID();
        EXPECT_GE(id.size(), 25u);
        EXPECT_LE(id.size(), 30u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    }
}

TEST(MaterialLibraryUtil, FolderScanKeepsVisibleFilesOfTheListedExtensions)
{
    QTemporaryDir dir;
    // Matching ignores case, which lets A.PNG in, and looks at the last suffix, which keeps
    // c.png.txt out. The folder d.png and the picture in sub, made below, show that directories
    // are neither listed nor entered.
    for (const char* name : {"A.PNG", "b.png", "c.png.txt", ".hidden.png", "e.jpg"})
        fenra::test::flatPicture(dir.path(), QString::fromLatin1(name), Qt::red, 4, 4);
    QDir(dir.path()).mkpath(QStringLiteral("d.png"));
    QDir(dir.path()).mkpath(QStringLiteral("sub"));
    fenra::test::flatPicture(dir.path() + QStringLiteral("/sub"), QStringLiteral("f.png"), Qt::red, 4, 4);
    ProducerGroup g("PNG_TT", "贴图");
    QList<QString> extensions{QStringLiteral("png")};
    listImageFilesInDirectory(dir.path(), extensions, g);
    QStringList names;
    for (const ProducerClip& c : g.clips) {
        names << QString::fromStdString(c.name);
        EXPECT_EQ(QString::fromStdString(c.filePath), QDir(dir.path()).filePath(QString::fromStdString(c.name)));
    }
    // Sorted here, so the test does not depend on the order in which the scan lists the files.
    names.sort();
    EXPECT_EQ(names, (QStringList{"A.PNG", "b.png"}));
    // A missing folder adds nothing and leaves the clips already in the group.
    listImageFilesInDirectory(dir.path() + QStringLiteral("/missing"), extensions, g);
    EXPECT_EQ(g.clips.size(), 2u);
    // A FIFO named like a picture is no file of the folder.
    fenra::test::fifoFile(dir.path(), QStringLiteral("g.png"));
    // A new group, so the count is that of this scan alone.
    ProducerGroup again("PNG_TT", "贴图");
    listImageFilesInDirectory(dir.path(), extensions, again);
    EXPECT_EQ(again.clips.size(), 2u);
}

} // namespace
