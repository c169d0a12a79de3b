// Reading the outside editors' drafts: the index, the content file, the
// caption materials' two forms, which tracks count, and the caption blocks.

#include "SubtitleTestKit.h"
#include "subtitles/DraftFile.h"
#include "subtitles/DraftIndex.h"
#include "subtitles/DraftsInfo.h"
#include "support/DraftFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <limits>
#include <memory>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace fenra::test;

namespace {

// Drives the draft readers with JSON built in memory and with files laid out on disk, and compares
// what comes out with tables of expected values. The path under test starts at an index, which
// DraftIndex turns into a list of DraftsInfo entries; readDraft then loads an entry's content file
// into a Draft and appends its caption blocks to video_sub. DraftFile sits below both, with the
// bounds and the refusal of what is not a regular file. Failed reads are checked for what they
// leave behind as well as for their status, so several tests start from a filled list or an
// already loaded draft.
QByteArray json(const QJsonObject& o)
{
    return QJsonDocument(o).toJson();
}

} // namespace

// Each case puts one element into all_draft_store and expects exactly one entry, even when the
// element is a string. A member that is missing or of the wrong type gives its default, an empty
// string or 0, without failing the index. Whole means the value and not its spelling: 7.0 gives 7,
// while 5.5 and "100" give 0.
TEST(DraftIndex, EntryFieldsAndTheirDefaults)
{
    // The bounds count QChars, not bytes: a name of 1000 Chinese characters takes 3000 bytes in
    // UTF-8 and still passes. They hold only for the members an entry keeps, so a draft_id of 4 *
    // 4096 = 16384 characters does no harm.
    const struct
    {
        const char* name;
        QJsonValue element;
        QString draftName, jsonFile, cover;
        qint64 size, duration, modified;
    } cases[] = {
        {"all fields",
         QJsonObject{{"draft_name", "Trip"}, {"draft_json_file", "/d/c.json"}, {"draft_cover", "/d/cover.jpg"},
                     {"draft_timeline_materials_size", 4096}, {"tm_duration", 5000000},
                     {"tm_draft_modified", qint64(1700000000123456)}, {"draft_id", "X"}},
         "Trip", "/d/c.json", "/d/cover.jpg", 4096, 5000000, 1700000000123456},
        {"nothing", QJsonObject{}, "", "", "", 0, 0, 0},
        {"numbers not whole or strings", QJsonObject{{"tm_duration", 5.5}, {"tm_draft_modified", "100"},
                                                     {"draft_timeline_materials_size", true}},
         "", "", "", 0, 0, 0},
        {"strings of another type", QJsonObject{{"draft_name", 5}, {"draft_json_file", QJsonArray{}},
                                                {"draft_cover", QJsonValue::Null}},
         "", "", "", 0, 0, 0},
        {"a whole number written as 7.0", QJsonObject{{"tm_duration", 7.0}}, "", "", "", 0, 7, 0},
        {"an element that is a string", QJsonValue("draft"), "", "", "", 0, 0, 0},
        {"a name at the bound", QJsonObject{{"draft_name", QString(DraftFile::kNameBound, QChar(0x540D))}},
         QString(DraftFile::kNameBound, QChar(0x540D)), "", "", 0, 0, 0},
        {"paths at the bound", QJsonObject{{"draft_json_file", QString(DraftFile::kPathBound, QChar(0x8DEF))},
                                           {"draft_cover", QString(DraftFile::kPathBound, 'c')}},
         "", QString(DraftFile::kPathBound, QChar(0x8DEF)), QString(DraftFile::kPathBound, 'c'), 0, 0, 0},
        {"long texts of other members", QJsonObject{{"draft_id", QString(DraftFile::kPathBound * 4, 'x')}},
         "", "", "", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<DraftsInfo> entries;
        ASSERT_EQ(DraftIndex::parse(json(QJsonObject{{"all_draft_store", QJsonArray{c.element}}}), &entries),
                  DraftIndex::Status::Read);
        ASSERT_EQ(entries.size(), 1);
        const DraftsInfo& e = entries[0];
        EXPECT_EQ(e.draft_name, c.draftName);
        EXPECT_EQ(e.draft_json_file, c.jsonFile);
        EXPECT_EQ(e.draft_cover, c.cover);
        EXPECT_EQ(e.draft_timeline_materials_size, c.size);
        EXPECT_EQ(e.tm_duration, c.duration);
        EXPECT_EQ(e.tm_draft_modified, c.modified);
        // Parsing the index must not load the draft itself; that waits for readDraft, which sets
        // isRead and fills sub_list.
        EXPECT_FALSE(e.isRead);
        EXPECT_TRUE(e.video_sub.sub_list.isEmpty());
    }
}

// Separates a file that cannot be used from a valid one that lists nothing. Broken JSON or a top
// level array is NotAnObject, but an object whose all_draft_store is missing or is no array reads
// successfully with zero entries.
TEST(DraftIndex, FilesThatAreNoIndex)
{
    // Has to exist before indexPath is called: the index path is expected below this fixture's
    // home folder, and the loop deletes the file at that path.
    DraftHome home;
    const struct
    {
        const char* name;
        const char* bytes; // nullptr: no file
        DraftIndex::Status status;
        // The list goes in with one placeholder entry, so 1 means untouched. A successful read
        // replaces the contents: three elements give 3 and not 4, and an empty array gives 0.
        qsizetype entries;
    } cases[] = {
        {"no file", nullptr, DraftIndex::Status::CannotOpen, 1},
        {"not JSON", "{\"all_draft_store\": [", DraftIndex::Status::NotAnObject, 1},
        {"top level array", "[{\"draft_name\": \"x\"}]", DraftIndex::Status::NotAnObject, 1},
        {"no all_draft_store", "{\"root_path\": \"C:/x\"}", DraftIndex::Status::Read, 0},
        {"all_draft_store not an array", "{\"all_draft_store\": {}}", DraftIndex::Status::Read, 0},
        {"empty all_draft_store", "{\"all_draft_store\": []}", DraftIndex::Status::Read, 0},
        {"three elements", "{\"all_draft_store\": [{}, 1, {\"draft_name\": \"c\"}]}", DraftIndex::Status::Read, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's file would otherwise still be there for a case that writes none.
        QFile::remove(DraftIndex::indexPath(DraftIndex::CapCut));
        if (c.bytes)
            home.writeIndexBytes(DraftIndex::CapCut, c.bytes);
        // A failure leaves what the list had.
        QList<DraftsInfo> entries{DraftsInfo()};
        EXPECT_EQ(DraftIndex::readFile(DraftIndex::indexPath(DraftIndex::CapCut), &entries), c.status);
        EXPECT_EQ(entries.size(), c.entries);
    }
}

// The two editors differ in a single folder of the path. Both paths are spelled out in full here,
// since the other tests take them from indexPath and would not notice a wrong one.
TEST(DraftIndex, LiesUnderTheHomeFolderPerEditor)
{
    DraftHome home;
    EXPECT_EQ(DraftIndex::indexPath(DraftIndex::JianyingPro),
              home.home() + "/AppData/Local/JianyingPro/User Data/Projects/com.lveditor.draft/root_meta_info.json");
    EXPECT_EQ(DraftIndex::indexPath(DraftIndex::CapCut),
              home.home() + "/AppData/Local/CapCut/User Data/Projects/com.lveditor.draft/root_meta_info.json");
    const QJsonObject entry = home.addDraft("Trip", twoCaptionTrackDraft());
    EXPECT_EQ(home.writeIndex(DraftIndex::CapCut, {entry}), DraftIndex::indexPath(DraftIndex::CapCut));
    QList<DraftsInfo> entries;
    ASSERT_EQ(DraftIndex::readFile(DraftIndex::indexPath(DraftIndex::CapCut), &entries), DraftIndex::Status::Read);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].draft_name, "Trip");
    EXPECT_TRUE(QFile::exists(entries[0].draft_json_file));
    // Only the CapCut index was written, so the other editor's index must fail to open instead of
    // falling back to the one that exists.
    EXPECT_EQ(DraftIndex::readFile(DraftIndex::indexPath(DraftIndex::JianyingPro), &entries),
              DraftIndex::Status::CannotOpen);
}

// The form is chosen by the content: text starting with { is taken as JSON and its text member
// becomes the single line, otherwise the pieces between ">[" and "]<" are collected. A piece ends
// at the first "]<": "<a>[x]<b>]<c>" gives "x", where a greedy match would give "x]<b>". A space
// between > and [ is enough to hide a piece.
TEST(DraftContent, CaptionTextsOfAMaterial)
{
    const QString markupTail = "</size></color></font>";
    const struct
    {
        const char* name;
        QString content;
        // An empty list and a list holding one empty string are different results: a JSON text of
        // the wrong type gives {""}, a missing text gives {}.
        QStringList lines;
    } cases[] = {
        {"markup, one piece", markupMaterial("m", {"Hello"})["content"].toString(), {"Hello"}},
        {"markup, two pieces", markupMaterial("m", {"A", "B"})["content"].toString(), {"A", "B"}},
        {"markup, a piece across a line break", "<size=8>[one\ntwo]</size>", {"one\ntwo"}},
        {"markup, bracket not after >", "<size=8> [Hello]</size>", {}},
        {"markup, the shortest piece", "<a>[x]<b>]<c>", {"x"}},
        {"markup, nothing", "plain words", {}},
        {"JSON form", R"({"text":"Hi","styles":[]})", {"Hi"}},
        {"JSON form, text not a string", R"({"text":5})", {""}},
        {"JSON form, no text", R"({"styles":[]})", {}},
        {"JSON form broken", R"({"text":"Hi")", {}},
        {"starts with { but holds no object", "{[1]}", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The raw content must survive next to the extracted lines, also when nothing could be
        // extracted from it.
        const Draft_Text text(QJsonObject{{"id", "M1"}, {"content", c.content}});
        EXPECT_EQ(text.id, "M1");
        EXPECT_EQ(text.content, c.content);
        EXPECT_EQ(text.lines, c.lines);
    }
    // A content that is no string reads as empty.
    EXPECT_TRUE(Draft_Text(QJsonObject{{"id", 3}, {"content", 3}}).lines.isEmpty());
}

// A track counts when its type is exactly "text", case included, and its attribute reads as 0. The
// attribute follows the whole number rule of the index, so 1.5 and the string "1" fall back to 0
// and the track is kept; of these values only a real 1 hides it.
TEST(DraftContent, WhichTracksAreCaptionTracks)
{
    const struct
    {
        const char* name;
        QString type;
        QJsonValue attribute;
        bool read;
    } cases[] = {
        {"text, attribute 0", "text", 0, true},
        {"text, no attribute", "text", QJsonValue(QJsonValue::Undefined), true},
        {"text, attribute 1 (hidden)", "text", 1, false},
        {"text, attribute 1.5 (not whole)", "text", 1.5, true},
        {"text, attribute a string", "text", "1", true},
        {"Text", "Text", 0, false},
        {"video", "video", 0, false},
        {"sticker", "sticker", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject content =
            draftContent({markupMaterial("M", {"x"})},
                         {draftTrack("T", c.type, {captionSegment("S", "M", 0, 1000000)}, c.attribute)});
        Draft draft;
        ASSERT_TRUE(draft.readJson(json(content), "/d/c.json"));
        // Materials are read whether or not the track using them counts, so the text is there in
        // the skipped cases too.
        EXPECT_EQ(draft.texts.size(), 1);
        // The indexing below needs this to stop the test when the track is missing.
        ASSERT_EQ(draft.tracks.size(), c.read ? 1 : 0);
        if (c.read) {
            EXPECT_EQ(draft.tracks[0].id, "T");
            EXPECT_EQ(draft.tracks[0].type, "text");
            ASSERT_EQ(draft.tracks[0].segments.size(), 1);
            EXPECT_EQ(draft.tracks[0].segments[0].material_id, "M");
        }
    }
}

// Draft times are microseconds and block times milliseconds, with the remainder cut off. The end
// comes from start plus duration before the division: 1500999 + 2000000 = 3500999 gives 3500.
TEST(DraftContent, SegmentTimesBecomeBlockTimes)
{
    // Sums are tried on both sides of the qint64 limit: (max - 1000) + 1000 is exactly max and is
    // kept, (max - 10) + 11 is one too many and its segment is dropped. At the lower end, (min +
    // 5) - 6 passes the limit by one in the same way.
    const qint64 max = std::numeric_limits<qint64>::max();
    const struct
    {
        const char* name;
        QJsonValue start, duration;
        bool kept;
        // Negative times become 0, each one on its own and after the sum: a start of -2000000
        // lasting 2500000 ends at 500000, so the block runs from 0 to 500 and not from 0 to 2500.
        qint64 startMs, endMs;
    } cases[] = {
        {"1.5 s + 999 us lasting 2 s", 1500999, 2000000, true, 1500, 3500},
        {"whole seconds", 3000000, 1000000, true, 3000, 4000},
        {"negative start", -2000000, 2500000, true, 0, 500},
        {"negative end", -3000000, 1000000, true, 0, 0},
        {"not whole numbers", 1.5, 2.5, true, 0, 0},
        {"strings", "1000000", "1000000", true, 0, 0},
        {"the end would overflow", max - 10, 11, false, 0, 0},
        {"the most that fits", max - 1000, 1000, true, (max - 1000) / 1000, max / 1000},
        {"a negative overflow", std::numeric_limits<qint64>::min() + 5, -6, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject odd = captionSegment("S1", "M", 0, 0);
        // The time range is replaced as a whole because the table also needs strings and fractions
        // in it.
        odd["target_timerange"] = QJsonObject{{"start", c.start}, {"duration", c.duration}};
        const QJsonObject content = draftContent(
            {markupMaterial("M", {"x"})},
            {draftTrack("T", "text", {odd, captionSegment("S2", "M", 10000000, 1000000)})});
        Draft draft;
        ASSERT_TRUE(draft.readJson(json(content), "/d/c.json"));
        My_video_subORC doc;
        draft.appendBlocks(doc);
        // The segment after an overflowing one is still read, with its link.
        ASSERT_EQ(doc.sub_list.size(), c.kept ? 2 : 1);
        EXPECT_EQ(doc.sub_list.back().start_ms, 10000);
        // The link is the segment's position in its track, not the block's position in the list.
        // It stays 1 when S1 is dropped and S2 becomes the first block; counting blocks instead
        // would tie the caption to the wrong segment.
        EXPECT_EQ(doc.sub_list.back().draft_segment, 1);
        if (c.kept) {
            EXPECT_EQ(doc.sub_list[0].start_ms, c.startMs);
            EXPECT_EQ(doc.sub_list[0].end_ms, c.endMs);
        }
    }
}

// Blocks follow the order of tracks and, within one, of segments, one block for each segment here.
// A material's lines are joined with a space, so {"A", "B"} becomes "A B". Of two materials with
// the id M1 the first one counts, and a segment whose material does not exist still gets a block,
// with empty text.
TEST(DraftContent, BlocksPerSegmentWithTheirOwnUuidsAndLinks)
{
    // Track 0: a shared material twice, then a segment naming no material;
    // track 1: the JSON form.
    const QJsonObject content = draftContent(
        {markupMaterial("M1", {"A", "B"}), jsonFormMaterial("M2", "Hi"), markupMaterial("M1", {"second M1"})},
        {draftTrack("T0", "text",
                    {captionSegment("S0", "M1", 0, 1000000), captionSegment("S1", "M1", 1000000, 1000000),
                     captionSegment("S2", "nothing", 2000000, 1000000)}),
         draftTrack("T1", "text", {captionSegment("S3", "M2", 0, 1000000)})});
    Draft draft;
    ASSERT_TRUE(draft.readJson(json(content), "/d/c.json"));
    My_video_subORC doc;
    draft.appendBlocks(doc);
    const struct
    {
        QString text;
        // Segment numbers start again at 0 in each track, so S3 is {1, 0} although it is the
        // fourth block.
        int track, segment;
    } expected[] = {{"A B", 0, 0}, {"A B", 0, 1}, {"", 0, 2}, {"Hi", 1, 0}};
    ASSERT_EQ(doc.sub_list.size(), 4);
    QSet<QString> uuids;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(doc.sub_list[i].text, expected[i].text);
        EXPECT_EQ(doc.sub_list[i].draft_track, expected[i].track);
        EXPECT_EQ(doc.sub_list[i].draft_segment, expected[i].segment);
        EXPECT_FALSE(doc.sub_list[i].uuid.isEmpty());
        EXPECT_TRUE(doc.sub_list[i].translations.isEmpty());
        uuids.insert(doc.sub_list[i].uuid);
    }
    // The set drops duplicates, so 4 proves the uuids differ, also for the two blocks that share
    // material M1.
    EXPECT_EQ(uuids.size(), 4);
}

// A failed readFile must leave the loaded draft as it was and change only errorText. Each case
// therefore loads a good file first and then points the same object at a bad one.
TEST(DraftContent, FilesThatAreNoDraft)
{
    QTemporaryDir dir;
    const QString good = dir.filePath("good.json");
    {
        // The inner scope closes the file, which flushes it before it is read.
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json(twoCaptionTrackDraft()));
    }
    const struct
    {
        const char* name;
        // Since no bytes stand for no file, the "empty" case holds a single space, which is no
        // JSON value either.
        QByteArray bytes; // empty: no file
        const char* message;
    } cases[] = {
        {"no file", {}, "无法打开文件:"},
        {"broken JSON", "{\"tracks\": [", "无法解析 JSON 数据:"},
        {"top level array", "[{\"tracks\": []}]", "无法解析 JSON 数据:"},
        {"empty", " ", "无法解析 JSON 数据:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromUtf8(c.name) + ".json");
        if (!c.bytes.isEmpty()) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
        }
        Draft draft;
        ASSERT_TRUE(draft.readFile(good));
        EXPECT_FALSE(draft.readFile(path));
        // The message ends in a colon with the path directly behind it; the path differs per case
        // because the file is named after the case.
        EXPECT_EQ(draft.errorText, QString::fromUtf8(c.message) + path);
        // What was read stays.
        EXPECT_EQ(draft.filePath, good);
        EXPECT_EQ(draft.tracks.size(), 2);
        EXPECT_EQ(draft.texts.size(), 7);
    }
    // Missing members: empty lists.
    Draft empty;
    // For Draft itself an object without tracks is a valid, empty draft. The complaint about
    // missing caption tracks comes only from DraftsInfo::readDraft.
    ASSERT_TRUE(empty.readJson("{}", "/d/c.json"));
    EXPECT_TRUE(empty.texts.isEmpty());
    EXPECT_TRUE(empty.tracks.isEmpty());
}

// Success is remembered and failure is not. An entry that failed can be tried again after its file
// has changed, while one that was read never touches its file again.
TEST(DraftsInfo, ReadDraftOnceAndSayWhyNot)
{
    DraftHome home;
    // No draft_json_file: the open message for the empty path.
    DraftsInfo none;
    EXPECT_FALSE(none.readDraft());
    // The prefix is added by DraftsInfo in front of the Draft's own message. The path behind the
    // last colon is empty, so the text ends there.
    EXPECT_EQ(none.errorText, "打开错误:无法打开文件:");

    // A draft without caption tracks fails every time, until it has one.
    const QJsonObject noCaptions = draftContent({}, {});
    DraftsInfo entry;
    entry.setFromJson(home.addDraft("Trip", noCaptions));
    // The second round shows that a failed read leaves no state behind that would make the next
    // call succeed or answer differently.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(entry.readDraft());
        EXPECT_EQ(entry.errorText, "错误:没有文字轨道");
        EXPECT_FALSE(entry.isRead);
        EXPECT_TRUE(entry.video_sub.sub_list.isEmpty());
    }
    QFile file(entry.draft_json_file);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json(twoCaptionTrackDraft()));
    // Closing flushes the new text; readDraft opens the file by its path and would otherwise be
    // able to see it cut short.
    file.close();
    ASSERT_TRUE(entry.readDraft());
    EXPECT_TRUE(entry.isRead);
    EXPECT_EQ(entry.draft.name, "Trip");
    ASSERT_EQ(entry.video_sub.sub_list.size(), 6);
    EXPECT_EQ(entry.video_sub.sub_list[0].text, "Hello");
    EXPECT_EQ(entry.video_sub.sub_list[3].text, "line 0");

    // Once read, never again: the file may change, the document keeps its work.
    entry.video_sub.sub_list[0].translations.insert("ja", "こんにちは");
    // From here on the file holds no JSON at all, so a second read could not succeed. That
    // readDraft returns true with the translation still in place shows that it did not look.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("broken");
    file.close();
    EXPECT_TRUE(entry.readDraft());
    EXPECT_EQ(entry.video_sub.sub_list.size(), 6);
    EXPECT_EQ(entry.video_sub.sub_list[0].translations.value("ja"), "こんにちは");
}

// The link points to a draft that reads well, so the link alone is the reason for the refusal. The
// second path is the draft's own folder, which gets the same message.
TEST(DraftsInfo, AContentFileThatIsALinkIsRefused)
{
    DraftHome home;
    const QJsonObject entryJson = home.addDraft("Trip", twoCaptionTrackDraft());
    const QString real = entryJson["draft_json_file"].toString();
    const QString link = QFileInfo(real).path() + "/linked.json";
    ASSERT_TRUE(QFile::link(real, link));
    for (const QString& path : {link, QFileInfo(real).path()}) {
        SCOPED_TRACE(path.toStdString());
        DraftsInfo entry;
        entry.draft_json_file = path;
        EXPECT_FALSE(entry.readDraft());
        EXPECT_TRUE(entry.errorText.startsWith("打开错误:草稿文件不是普通文件")) << entry.errorText.toStdString();
        EXPECT_TRUE(entry.errorText.endsWith(path));
    }
}

// The bound is inclusive: ten bytes pass with a bound of 10 and fail with 9. A refused read
// empties the output, so bytes left from an earlier call cannot be taken for the result.
TEST(DraftFile, ReadsARegularFileUpToItsBound)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "ten.json", "0123456789");
    QByteArray bytes;
    QString reason;
    EXPECT_EQ(DraftFile::read(path, 10, DraftFile::Links::Refuse, &bytes, &reason), DraftFile::Status::Read);
    EXPECT_EQ(bytes, "0123456789");
    EXPECT_EQ(DraftFile::read(path, 9, DraftFile::Links::Refuse, &bytes, &reason), DraftFile::Status::TooLarge);
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_EQ(reason, "文件过大(上限 9 B):" + path);
    // A kernel file says it is empty and holds more: never more than the
    // bound is taken in.
    EXPECT_EQ(DraftFile::read("/proc/self/maps", 64, DraftFile::Links::Follow, &bytes, &reason),
              DraftFile::Status::TooLarge);
    // The same file passes with room for 16 MiB, so the refusal above came from the bound and not
    // from the kind of file.
    EXPECT_EQ(DraftFile::read("/proc/self/maps", 1 << 24, DraftFile::Links::Follow, &bytes, &reason),
              DraftFile::Status::Read);
    EXPECT_GT(bytes.size(), 64);
    // A link is followed only when asked to.
    const QString link = dir.filePath("link.json");
    ASSERT_TRUE(QFile::link(path, link));
    EXPECT_EQ(DraftFile::read(link, 10, DraftFile::Links::Follow, &bytes, &reason), DraftFile::Status::Read);
    EXPECT_EQ(DraftFile::read(link, 10, DraftFile::Links::Refuse, &bytes, &reason), DraftFile::Status::NotRegular);
}

// What the index or a draft's path may name instead of a file: each is
// refused at once, with the reason.
TEST(DraftIndex, AnIndexThatIsNoRegularFileOrTooLargeIsRefused)
{
    DraftHome home;
    const QString index = DraftIndex::indexPath(DraftIndex::JianyingPro);
    // The link, the FIFO and the folder are created directly at the index path, which needs its
    // parent folder first.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(index).path()));
    const struct
    {
        const char* name;
        const char* linkTo; // else a FIFO, a folder or a sparse file
        const char* reason;
    } cases[] = {
        {"a FIFO", nullptr, "文件不是普通文件"},
        {"a link to /dev/zero", "/dev/zero", "文件不是普通文件"},
        {"a link to /dev/urandom", "/dev/urandom", "文件不是普通文件"},
        {"a folder", nullptr, "文件不是普通文件"},
        {"a sparse file beyond the bound", nullptr, "文件过大(上限 128.00 MB):"},
        {"more drafts than the bound", nullptr, "草稿记录过多(上限 100000 个):"},
        {"a name beyond the bound", nullptr, "草稿名称过长(上限 1000 个字符):"},
        {"a Chinese name beyond the bound", nullptr, "草稿名称过长(上限 1000 个字符):"},
        {"a content path beyond the bound", nullptr, "草稿路径过长(上限 4096 个字符):"},
        {"a Chinese cover path beyond the bound", nullptr, "草稿路径过长(上限 4096 个字符):"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away what the previous case left. QFile::remove deletes a link itself and not its
        // target but cannot delete a folder, which is what the second call is for; it must come
        // second so that it never meets a link.
        QFile::remove(index);
        QDir(index).removeRecursively();
        // Lives until the end of the round so that it can still be asked about readers after the
        // read.
        std::unique_ptr<WatchedFifo> fifo;
        const std::string name = c.name;
        // The chain picks the setup by the case's name, so a name changed in the table must be
        // changed here too. A name that matches nothing ends in the last branch, which makes the
        // sparse file: a two byte index stretched to one byte over the bound without writing the
        // data. The 0 passed to the write helpers has to mean the same editor as the index path
        // above.
        if (c.linkTo)
            ASSERT_TRUE(QFile::link(c.linkTo, index));
        else if (name == "a FIFO")
            ASSERT_TRUE((fifo = std::make_unique<WatchedFifo>(index))->made());
        else if (name == "a folder")
            ASSERT_TRUE(QDir().mkpath(index));
        else if (name == "more drafts than the bound")
            home.writeIndexBytes(0, "{\"all_draft_store\": [" + denseList("{}", DraftFile::kIndexEntryBound + 1) + "]}");
        else if (name == "a name beyond the bound")
            home.writeIndex(0, {QJsonObject{{"draft_name", QString(DraftFile::kNameBound + 1, 'n')}}});
        else if (name == "a Chinese name beyond the bound")
            home.writeIndex(0, {QJsonObject{{"draft_name", QString(DraftFile::kNameBound + 1, QChar(0x540D))}}});
        else if (name == "a content path beyond the bound")
            home.writeIndex(0, {QJsonObject{}, QJsonObject{{"draft_json_file", QString(DraftFile::kPathBound + 1, 'p')}}});
        else if (name == "a Chinese cover path beyond the bound")
            home.writeIndex(0, {QJsonObject{{"draft_cover", QString(DraftFile::kPathBound + 1, QChar(0x8DEF))}}});
        else
            ASSERT_EQ(::truncate(QFile::encodeName(home.writeIndexBytes(0, "{}")).constData(), DraftFile::kIndexBound + 1), 0);
        QList<DraftsInfo> entries{DraftsInfo()};
        QString reason;
        // The refusal covers the index as a whole. In the content path case the first entry is
        // fine and only the second is too long, yet the list keeps just its placeholder.
        EXPECT_EQ(DraftIndex::readFile(index, &entries, &reason), DraftIndex::Status::Refused);
        EXPECT_EQ(reason.left(QString(c.reason).size()), c.reason);
        EXPECT_TRUE(reason.endsWith(index));
        EXPECT_EQ(entries.size(), 1);
        // Opening a FIFO for reading normally blocks until a writer comes, so it has to be refused
        // without ever holding it open.
        if (fifo)
            EXPECT_FALSE(fifo->heldAReader());
    }
    QFile::remove(index);
}

// A name or path quoted in an error text: whole up to the bound, else its
// two ends around "…", never half a character beyond 16 bits.
TEST(DraftFile, QuotedFieldsKeepTheirEnds)
{
    // One character outside the 16 bit range, which QString stores as two QChars. The last two
    // cases place this pair exactly where the cut would fall.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const QString head(99, 'h');
    const QString tail(99, 't');
    // The cut keeps 100 characters, the "…" and the last 99, 200 in all. For 99 "h", "ab" and 100
    // "t", which is 201, the "b" and one "t" give way. When an end would split a pair it gives up
    // the half it holds, so those results have 199. The long path is 3 + 4074 + 19 = 4096
    // characters, and its file name survives in the tail.
    const struct
    {
        const char* name;
        QString field;
        QString quoted;
    } cases[] = {
        {"empty", "", ""},
        {"at the bound", QString(DraftFile::kQuotedChars, 'x'), QString(DraftFile::kQuotedChars, 'x')},
        {"one beyond", head + "ab" + QString(100, 't'), head + "a…" + tail},
        {"a path of the bound", "/d/" + QString(DraftFile::kPathBound - 22, 'p') + "/draft_content.json",
         "/d/" + QString(97, 'p') + "…" + QString(80, 'p') + "/draft_content.json"},
        {"a pair at the head's end", head + emoji + QString(200, 'm') + tail, head + "…" + tail},
        {"a pair at the tail's start", head + QString(200, 'm') + emoji + QString(98, 't'),
         head + "m…" + QString(98, 't')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString quoted = DraftFile::quoted(c.field);
        EXPECT_EQ(quoted, c.quoted);
        // Not an equality, because short fields stay short and a dropped half pair leaves one
        // character less.
        EXPECT_LE(quoted.size(), DraftFile::kQuotedChars);
    }
}

// The same kinds of file as for the index, now reached through draft_json_file. The devices would
// deliver bytes without end and the FIFO might deliver none, so neither a size check nor waiting
// for the end of the file would do.
TEST(DraftsInfo, ADraftThatIsNoRegularFileOrTooLargeIsRefused)
{
    QTemporaryDir dir;
    const QString fifoPath = dir.filePath("fifo.json");
    WatchedFifo fifo(fifoPath);
    ASSERT_TRUE(fifo.made());
    const QString sparse = dir.filePath("sparse.json");
    {
        QFile f(sparse);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Growing the file sets its length without writing 256 MB of data.
        ASSERT_TRUE(f.resize(DraftFile::kContentBound + 1));
    }
    const struct
    {
        QString path;
        QString error;
    } cases[] = {
        {fifoPath, "打开错误:草稿文件不是普通文件"},
        {"/dev/zero", "打开错误:草稿文件不是普通文件"},
        {"/dev/urandom", "打开错误:草稿文件不是普通文件"},
        {sparse, "打开错误:草稿文件过大(上限 256.00 MB):"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        DraftsInfo entry;
        entry.draft_json_file = c.path;
        EXPECT_FALSE(entry.readDraft());
        EXPECT_TRUE(entry.errorText.startsWith(c.error)) << entry.errorText.toStdString();
        EXPECT_TRUE(entry.errorText.endsWith(c.path));
    }
    EXPECT_FALSE(fifo.heldAReader());
}

// Densely written drafts of a few megabytes would take gigabytes as JSON
// values and caption blocks, a long string several times its bytes: beyond
// the counts they are refused unparsed, with the count that was passed.
TEST(DraftsInfo, ADraftDenserThanTheCountsIsRefusedWithTheReason)
{
    QTemporaryDir dir;
    // Stops inside the open segments array; each case adds its segments and closes the brackets
    // itself.
    const QByteArray captionTrack = R"({"tracks": [{"type": "text", "segments": [)";
    const struct
    {
        const char* name;
        QByteArray text;
        // In the cases with "x" the list alone has as many items as the bound allows, and the
        // objects and arrays around it push the count over. For caption content, 7999997 list
        // values pass and 7999998 do not, because the content's other values count as well.
        const char* error; // empty: read
    } cases[] = {
        {"segments at the bound", captionTrack + denseList("{}", DraftFile::kSegmentBound) + "]}]}", ""},
        {"segments beyond the bound", captionTrack + denseList("{}", DraftFile::kSegmentBound + 1) + "]}]}",
         "打开错误:草稿过大,字幕片段过多(200001 个,上限 200000 个):"},
        {"objects and arrays beyond the bound",
         captionTrack + "{}]}], \"x\": [" + denseList("[0]", DraftFile::kContainerBound) + "]}",
         "打开错误:草稿过大,JSON 对象和数组过多(上限 1000000 个):"},
        {"values beyond the bound", captionTrack + "{}]}], \"x\": [" + denseList("0", DraftFile::kValueBound) + "]}",
         "打开错误:草稿过大,JSON 值过多(上限 8000000 个):"},
        // The JSON inside a caption's content is held to the counts as a
        // text of its own.
        {"caption content values at the bound",
         denseCaptionContentDraft(denseList("0", DraftFile::kValueBound - 3)), ""},
        {"caption content values beyond the bound",
         denseCaptionContentDraft(denseList("0", DraftFile::kValueBound - 2)),
         "打开错误:草稿过大,字幕内容中JSON 值过多(上限 8000000 个):"},
        {"caption content objects and arrays beyond the bound",
         denseCaptionContentDraft(denseList("[]", DraftFile::kContainerBound)),
         "打开错误:草稿过大,字幕内容中JSON 对象和数组过多(上限 1000000 个):"},
        // Its text is one string of the content file, held to the string
        // bound in the file's bytes (32 of them around the "a"s).
        {"caption content string at the bound",
         denseCaptionContentDraft(R"(\")" + QByteArray(DraftFile::kStringBound - 32, 'a') + R"(\")"), ""},
        {"caption content string beyond the bound",
         denseCaptionContentDraft(R"(\")" + QByteArray(DraftFile::kStringBound - 31, 'a') + R"(\")"),
         "打开错误:草稿过大,JSON 字符串过长(上限 32 MB):"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("draft_content.json");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A short write would leave broken JSON, which is refused too, but for another reason than
        // the one tested.
        ASSERT_EQ(file.write(c.text), c.text.size());
        file.close();
        DraftsInfo entry;
        entry.draft_json_file = path;
        if (QByteArray(c.error).isEmpty()) {
            EXPECT_TRUE(entry.readDraft()) << entry.errorText.toStdString();
            // Tells the two kinds of readable case apart. An empty segment object still makes a
            // block, so 200000 segments give 200000 blocks; the caption content drafts are judged
            // by their first text instead. value(0) gives a default block for an empty list, so
            // that fails as a comparison and not as an access out of range.
            if (c.text.startsWith(captionTrack))
                EXPECT_EQ(entry.video_sub.sub_list.size(), DraftFile::kSegmentBound);
            else
                EXPECT_EQ(entry.video_sub.sub_list.value(0).text, "a");
            continue;
        }
        EXPECT_FALSE(entry.readDraft());
        EXPECT_TRUE(entry.errorText.startsWith(c.error)) << entry.errorText.toStdString();
        EXPECT_TRUE(entry.errorText.endsWith(path));
        EXPECT_TRUE(entry.video_sub.sub_list.isEmpty());
    }
}

// A draft of 100,000 segments, each with its own caption material.
TEST(DraftsInfo, ReadsADraftOf100000Segments)
{
    // Large enough for the lookup of materials by id to matter, yet below the segment bound of
    // 200000.
    constexpr int count = 100000;
    DraftHome home;
    DraftsInfo entry;
    entry.setFromJson(home.addDraft("Long", manySegmentDraft(count)));
    ASSERT_TRUE(entry.readDraft()) << entry.errorText.toStdString();
    const QList<My_sub_ok>& blocks = entry.video_sub.sub_list;
    ASSERT_EQ(blocks.size(), count);
    // Both ends and one place in the middle stand for the rest. Segment 54321 must carry "caption
    // 54321" and run from 54321000 to 54321800 ms, so a block matched with a neighbour's material
    // or time would show.
    for (const int i : {0, 1, 54321, count - 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(blocks[i].text, QStringLiteral("caption %1").arg(i));
        EXPECT_EQ(blocks[i].start_ms, qint64(i) * 1000);
        EXPECT_EQ(blocks[i].end_ms, qint64(i) * 1000 + 800);
        EXPECT_EQ(blocks[i].draft_segment, i);
    }
}

// The index is read as a stream; its entries are those Qt's JSON reader
// would give through setFromJson.
TEST(DraftIndex, StreamedEntriesAreThoseOfQtsReader)
{
    // Inputs where a streaming reader can easily differ: repeated keys, of which Qt keeps the
    // last, so entries already collected have to be dropped again; the same key nested deeper,
    // which must not count; numbers with exponents or just past the qint64 range; and elements
    // that are no objects but still make an entry.
    const char* texts[] = {
        R"({"all_draft_store": [{"draft_name": "a"}], "all_draft_store": [{"draft_name": "b"}, {}]})",
        R"({"all_draft_store": [{"draft_name": "a"}], "all_draft_store": 5})",
        R"({"all_draft_store": [{"draft_name": "a", "draft_name": 3, "tm_duration": 4, "tm_duration": "x"}]})",
        R"({"all_draft_store": [{"tm_duration": 1e3, "tm_draft_modified": -0.0, "draft_timeline_materials_size": 2.5}]})",
        R"({"all_draft_store": [{"tm_duration": 9223372036854775807, "tm_draft_modified": 9223372036854775808}]})",
        R"({"all_draft_store": [{"tm_duration": -9223372036854775808, "tm_draft_modified": 123456789012345678901234}]})",
        R"({"all_draft_store": [{"draft_cover": {"draft_cover": "x"}, "draft_name": ["n"], "tm_duration": {"tm_duration": 1}}]})",
        R"({"all_draft_store": [null, true, [], [{"draft_name": "inner"}], "s", {"draft_json_file": "C:\\d\u00e9\ud83d\ude00"}]})",
        R"({"other": {"all_draft_store": [{}]}, "all_draft_store": [{"x": {"all_draft_store": [1, 2]}}]})",
        R"({"all_draft_store": [{"draft_name": null, "draft_json_file": false, "tm_duration": true}]})",
        R"({"all_draft_store": {"0": {"draft_name": "a"}}})",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const QJsonDocument qt = QJsonDocument::fromJson(text);
        // Guards the sample itself: if Qt could not parse it, the expected list would be empty and
        // the comparison would say little.
        ASSERT_TRUE(qt.isObject());
        QList<DraftsInfo> expected;
        for (const QJsonValue& element : qt.object().value("all_draft_store").toArray()) {
            expected.append(DraftsInfo());
            // toObject gives an empty object for anything else, so null, true or a string becomes
            // an entry with default fields. Expected values come from Qt at run time and are not
            // written down here.
            expected.last().setFromJson(element.toObject());
        }
        QList<DraftsInfo> entries;
        ASSERT_EQ(DraftIndex::parse(text, &entries), DraftIndex::Status::Read);
        // Stops on a difference in length, since the loop below uses one index for both lists.
        ASSERT_EQ(entries.size(), expected.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].draft_name, expected[i].draft_name);
            EXPECT_EQ(entries[i].draft_json_file, expected[i].draft_json_file);
            EXPECT_EQ(entries[i].draft_cover, expected[i].draft_cover);
            EXPECT_EQ(entries[i].draft_timeline_materials_size, expected[i].draft_timeline_materials_size);
            EXPECT_EQ(entries[i].tm_duration, expected[i].tm_duration);
            EXPECT_EQ(entries[i].tm_draft_modified, expected[i].tm_draft_modified);
        }
    }
}
