// Writing translations into an outside editor's draft: the added tracks and
// materials in every mode, what must stay as it was, the backups, the
// restore, and the refusals that leave the draft intact.

#include "SubtitleTestKit.h"
#include "support/SmallDisk.h"
#include "subtitles/DraftJson.h"
#include "subtitles/DraftsInfo.h"
#include "support/DraftFixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <limits>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace fenra::test;

namespace {

// Text that does not parse gives an empty object, in which a key looks up as undefined and
// toArray() gives an empty list. A broken file therefore shows as a failed comparison in the
// calling test, not as a crash.
QJsonObject jsonOf(const QString& path)
{
    return QJsonDocument::fromJson(bytesOf(path)).object();
}

// A read entry of the two-track fixture draft, its blocks translated into
// "zh" as "译<text>".
struct ReadDraft
{
    // Writes the draft into the home's drafts, reads it back and fills in the translations, so a
    // test starts where a user would press write. The block list exists only after readDraft(), so
    // the loop has to follow it.
    explicit ReadDraft(DraftHome& home, const QString& name = "Trip", const QJsonObject& content = twoCaptionTrackDraft())
    {
        entry.setFromJson(home.addDraft(name, content));
        // Kept instead of asserted: the ASSERT macros return from a void function and cannot stand
        // in a constructor. A test that indexes sub_list should check it first.
        read = entry.readDraft();
        entry.video_sub.setTranslate_languages("zh");
        for (My_sub_ok& block : entry.video_sub.sub_list)
            block.translations.insert("zh", "译" + block.text);
        // The bytes on disk before any write; later checks compare both the draft and its backups
        // with them.
        original = bytesOf(entry.draft_json_file);
    }
    QString path() const { return entry.draft_json_file; }

    DraftsInfo entry;
    bool read = false;
    QByteArray original;
};

// Hidden entries are listed too, so a left-over temporary file with a leading dot would show.
// Sorting by name lets the result be compared with a literal list, and a folder that does not
// exist gives an empty list.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Gathers the ids of tracks, segments and text materials, the three kinds of entry a write adds.
// Ids of other materials are not in the set.
QSet<QString> allIds(const QJsonObject& content)
{
    QSet<QString> ids;
    for (const QJsonValue& t : content["tracks"].toArray()) {
        ids.insert(t["id"].toString());
        for (const QJsonValue& s : t["segments"].toArray())
            ids.insert(s["id"].toString());
    }
    for (const QJsonValue& m : content["materials"]["texts"].toArray())
        ids.insert(m["id"].toString());
    return ids;
}

// The caption as Draft_Text reads it. A line break within a caption stays "\n"; a "|" would mean
// that the text came back in several pieces, so the comparisons also catch a caption that was
// split.
QString captionOf(const QJsonObject& material)
{
    return Draft_Text(material).lines.join("|");
}

} // namespace

// Mode 0 writes the translation alone, mode 1 the source above it, mode 2 the source below it.
// Mode 7 stands for a number outside these and is expected to act as mode 0.
TEST(DraftWriting, EveryModeAddsTranslatedCopiesOfTheCaptionTracks)
{
    const struct
    {
        int mode;
        QString first;  // caption of the first new segment (JSON form, source "Hello")
        QString fourth; // the first of the second track (markup, source "line 0")
    } cases[] = {
        {0, "译Hello", "译line 0"},
        {1, "Hello\n译Hello", "line 0\n译line 0"},
        {2, "译Hello\nHello", "译line 0\nline 0"},
        {7, "译Hello", "译line 0"},
    };
    static const QRegularExpression upperId("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new home for each mode, so that the counts below start from a draft without added
        // tracks.
        DraftHome home;
        ReadDraft d(home);
        ASSERT_TRUE(d.read);
        const QJsonObject before = jsonOf(d.path());
        ASSERT_TRUE(d.entry.draft.saveDraft(d.entry.video_sub, c.mode)) << d.entry.draft.errorText.toStdString();
        const QJsonObject after = jsonOf(d.path());

        // Everything that was there is there unchanged, in its order.
        for (const QString& key : before.keys())
            if (key != "materials" && key != "tracks")
                EXPECT_EQ(after[key], before[key]) << key.toStdString();
        for (const QString& key : before["materials"].toObject().keys())
            if (key != "texts")
                EXPECT_EQ(after["materials"][key], before["materials"][key]) << key.toStdString();
        const QJsonArray oldTracks = before["tracks"].toArray(), newTracks = after["tracks"].toArray();
        const QJsonArray oldTexts = before["materials"]["texts"].toArray(),
                         newTexts = after["materials"]["texts"].toArray();
        // The fixture has two caption tracks of three segments each, so a write adds 2 tracks and
        // 2 × 3 = 6 materials. These are assertions because the loops below index by the sizes.
        ASSERT_EQ(newTracks.size(), oldTracks.size() + 2);
        ASSERT_EQ(newTexts.size(), oldTexts.size() + 6);
        // New entries must be appended, never inserted: the old ones are compared at their old
        // index.
        for (qsizetype i = 0; i < oldTracks.size(); ++i)
            EXPECT_EQ(newTracks[i], oldTracks[i]);
        for (qsizetype i = 0; i < oldTexts.size(); ++i)
            EXPECT_EQ(newTexts[i], oldTexts[i]);

        // Fourteen fresh ids, every new segment showing one of the new materials.
        QSet<QString> fresh;
        // The new materials by id. The segments are followed through material_id, so the test does
        // not depend on the order in which the materials were added.
        QHash<QString, QJsonObject> added;
        for (qsizetype i = oldTexts.size(); i < newTexts.size(); ++i) {
            added.insert(newTexts[i]["id"].toString(), newTexts[i].toObject());
            fresh.insert(newTexts[i]["id"].toString());
        }
        QStringList captions;
        for (qsizetype t = oldTracks.size(); t < newTracks.size(); ++t) {
            const QJsonObject track = newTracks[t].toObject();
            // With n old tracks, the copy at t = n belongs to source track 1 and the one at t = n
            // + 1 to source track 2.
            const QJsonObject source = oldTracks[t - oldTracks.size() + 1].toObject(); // after the video track
            EXPECT_EQ(track["type"], source["type"]);
            EXPECT_EQ(track["attribute"], source["attribute"]);
            fresh.insert(track["id"].toString());
            const QJsonArray segments = track["segments"].toArray();
            ASSERT_EQ(segments.size(), 3);
            for (qsizetype s = 0; s < 3; ++s) {
                const QJsonObject seg = segments[s].toObject();
                // The copy must sit at the same time and have the same placement as its source;
                // only the ids and the material may differ.
                EXPECT_EQ(seg["target_timerange"], source["segments"][s]["target_timerange"]);
                EXPECT_EQ(seg["clip"], source["segments"][s]["clip"]);
                fresh.insert(seg["id"].toString());
                // QHash::value() would return an empty object for an unknown id, so the lookup is
                // asserted before captionOf() uses it.
                ASSERT_TRUE(added.contains(seg["material_id"].toString()));
                captions.append(captionOf(added.value(seg["material_id"].toString())));
            }
        }
        // 2 tracks + 6 segments + 6 materials = 14. An id given out twice would collapse in the
        // set and make the size smaller.
        EXPECT_EQ(fresh.size(), 14);
        EXPECT_TRUE(fresh.intersect(allIds(before)).isEmpty());
        for (const QString& id : fresh)
            EXPECT_TRUE(upperId.match(id).hasMatch()) << id.toStdString();
        ASSERT_EQ(captions.size(), 6);
        EXPECT_EQ(captions[0], c.first);
        // Captions were collected track by track, three to a track, so index 3 is the first one of
        // the second track.
        EXPECT_EQ(captions[3], c.fourth);

        // The JSON form's styles cover the new text; the markup keeps its tags.
        const QJsonObject jsonMaterial = added.value(newTracks[oldTracks.size()]["segments"][0]["material_id"].toString());
        const QJsonObject inner = QJsonDocument::fromJson(jsonMaterial["content"].toString().toUtf8()).object();
        ASSERT_EQ(inner["styles"].toArray().size(), 2);
        // Ranges count UTF-16 units. In mode 0 "译Hello" gives [0, 6]; in mode 1 "Hello\n译Hello" is
        // 5 + 1 + 6 units and gives [0, 12].
        for (const QJsonValue& style : inner["styles"].toArray())
            EXPECT_EQ(style["range"], (QJsonArray{0, qint64(c.first.size())}));
        // Only the range of a style is rewritten; its other fields, like the size here, come over
        // from the source material.
        EXPECT_EQ(inner["styles"][1]["size"], 9);
        EXPECT_EQ(jsonMaterial["font_size"], 8.0);
        const QJsonObject markup = added.value(newTracks[oldTracks.size() + 1]["segments"][0]["material_id"].toString());
        EXPECT_EQ(markup["content"].toString(),
                  QString(oldTexts[1]["content"].toString()).replace("[line 0]", "[" + c.fourth + "]"));

        // The file is Qt's indented form.
        EXPECT_EQ(bytesOf(d.path()), QJsonDocument(after).toJson(QJsonDocument::Indented));
    }
}

TEST(DraftWriting, ASecondWriteReplacesAndRestoreReturnsTheDraftAsRead)
{
    DraftHome home;
    ReadDraft d(home);
    ASSERT_TRUE(d.read);
    const QJsonObject before = jsonOf(d.path());
    const qsizetype tracks = before["tracks"].toArray().size();
    // Owner rights only, which differ from what a newly made file usually gets. The mask 0x7077
    // below keeps the owner, group and other bits and drops 0x0700, where Qt reports the rights of
    // the current user.
    const QFile::Permissions own = QFile::ReadOwner | QFile::WriteOwner;
    ASSERT_TRUE(QFile::setPermissions(d.path(), own));
    ASSERT_TRUE(d.entry.draft.saveDraft(d.entry.video_sub, 1));
    // Replaced by a new file that keeps the draft's permissions.
    EXPECT_EQ(QFile::permissions(d.path()) & 0x7077, own);
    // The "zh" translations stay in the blocks, but the write looks only for the language now set.
    d.entry.video_sub.setTranslate_languages("ja");
    // No "ja" translation, or a blank or invisible one: mode 0 has no
    // caption to write.
    d.entry.video_sub.sub_list[1].translations.insert("ja", " \n ");
    // Zero width space, word joiner and byte order mark: a string that is not empty but shows
    // nothing counts as no translation.
    d.entry.video_sub.sub_list[2].translations.insert("ja", "\u200B\u2060\uFEFF");
    // The draft as the first write left it. The refused write must keep this state, not fall back
    // to the draft as read.
    const QByteArray first = bytesOf(d.path());
    EXPECT_FALSE(d.entry.draft.saveDraft(d.entry.video_sub, 0));
    EXPECT_EQ(d.entry.draft.errorText, "没有可写入的译文:请先翻译");
    EXPECT_EQ(bytesOf(d.path()), first);
    // One: only its segment is copied, into one track.
    d.entry.video_sub.sub_list[0].translations.insert("ja", "こんにちは");
    ASSERT_TRUE(d.entry.draft.saveDraft(d.entry.video_sub, 0));
    const QJsonObject after = jsonOf(d.path());
    // Counted from the draft as read: the two tracks of the first write are gone, and the second
    // caption track has no translated block and so gets no copy. A write starts from the content
    // that was read, not from the file's present state.
    EXPECT_EQ(after["tracks"].toArray().size(), tracks + 1);
    EXPECT_EQ(after["tracks"].toArray().last()["segments"].toArray().size(), 1);
    EXPECT_EQ(after["materials"]["texts"].toArray().size(), before["materials"]["texts"].toArray().size() + 1);
    EXPECT_EQ(captionOf(after["materials"]["texts"].toArray().last().toObject()), "こんにちは");

    ASSERT_TRUE(d.entry.draft.saveRawDraft());
    // The restore goes back past both writes, to the content before the first.
    EXPECT_EQ(jsonOf(d.path()), before);
    EXPECT_EQ(bytesOf(d.path()), QJsonDocument(before).toJson(QJsonDocument::Indented));
}

// No block translated, or translated into nothing that shows: no mode has a
// translation to write, the two-text ones included (they would add copies of
// the source captions alone). Nothing is written, not even a backup.
TEST(DraftWriting, WithoutATranslationNoModeWrites)
{
    const struct
    {
        const char* name;
        // A null string is kept apart from a blank one: with null the blocks have no "ja" entry at
        // all, otherwise they hold one that shows nothing. Both have to be refused.
        QString translation; // of every block; null: none
    } cases[] = {
        {"no translation", QString()},
        {"white space", " \n "},
        {"twenty emoji presentation selectors", QString(20, QChar(0xFE0F))},
        {"a lone combining acute and a Hangul filler", "\u0301\u3164"},
    };
    for (const auto& c : cases) {
        for (const int mode : {0, 1, 2}) {
            SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
            DraftHome home;
            ReadDraft d(home);
            ASSERT_TRUE(d.read);
            // The blocks still hold "zh" translations from ReadDraft, so the refusal also shows
            // that another language is not used in place of the missing one.
            d.entry.video_sub.setTranslate_languages("ja");
            if (!c.translation.isNull())
                for (My_sub_ok& block : d.entry.video_sub.sub_list)
                    block.translations.insert("ja", c.translation);
            EXPECT_FALSE(d.entry.draft.saveDraft(d.entry.video_sub, mode));
            EXPECT_EQ(d.entry.draft.errorText, "没有可写入的译文:请先翻译");
            EXPECT_EQ(bytesOf(d.path()), d.original);
            // Passes both when the backup folder was not made and when it is empty. The check for
            // a translation therefore has to come before the backup.
            EXPECT_TRUE(filesIn(home.backupFolder()).isEmpty());
        }
    }
}

// A code point no file keeps never reaches the draft, whether the source
// caption brought it (a draft holding "\\ud800") or a translation typed into
// its field: each stands as U+FFFD in the added captions. A translation of
// nothing but such code points is still something the user wrote. Code
// points this Qt's Unicode tables do not know, and noncharacters other than
// U+FFFE and U+FFFF, are written as they are.
TEST(DraftWriting, NoTextIsWrittenAsTheReplacementCharacter)
{
    // A high surrogate without its partner, which has no valid UTF-8 form. In the JSON text it can
    // stand only as an escape.
    const QString lone = QString(QChar(0xD800));
    // U+0378 is unassigned and U+FDD0 a noncharacter; U+1FA77 needs a surrogate pair, so the
    // string also shows that proper pairs are not mistaken for lone halves.
    const QString newer = QString::fromUcs4(U"x\u0378\U0001FA77\uFDD0");
    const QJsonObject content = draftContent(
        {jsonFormMaterial("J", "Hi" + lone), markupMaterial("M", {newer})},
        {draftTrack("T", "text", {captionSegment("S0", "J", 0, 1000000), captionSegment("S1", "M", 1000000, 1000000)})});
    const struct
    {
        int mode;
        QStringList captions;
    } cases[] = {
        {0, {"译\uFFFD\uFFFD", "\uFFFD"}},
        {1, {"Hi\uFFFD\n译\uFFFD\uFFFD", newer + "\n\uFFFD"}},
        {2, {"译\uFFFD\uFFFD\nHi\uFFFD", "\uFFFD\n" + newer}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        DraftHome home;
        ReadDraft d(home, "Trip", content);
        ASSERT_TRUE(d.read);
        ASSERT_EQ(d.entry.video_sub.sub_list.size(), 2);
        // The read keeps the lone surrogate. The replacement happens on the way out, so the block
        // still has the text as the draft gave it.
        ASSERT_EQ(d.entry.video_sub.sub_list[0].text, "Hi" + lone);
        d.entry.video_sub.sub_list[0].translations["zh"] = "译" + lone + "\uFFFF";
        d.entry.video_sub.sub_list[1].translations["zh"] = "\uFFFE";
        ASSERT_TRUE(d.entry.draft.saveDraft(d.entry.video_sub, c.mode)) << d.entry.draft.errorText.toStdString();
        const QJsonArray texts = jsonOf(d.path())["materials"].toObject()["texts"].toArray();
        // Two source materials and two added ones, so indexes 2 and 3 are the copies in segment
        // order.
        ASSERT_EQ(texts.size(), 4);
        EXPECT_EQ(captionOf(texts[2].toObject()), c.captions[0]);
        EXPECT_EQ(captionOf(texts[3].toObject()), c.captions[1]);
    }
}

TEST(DraftWriting, RestoreWithoutAWriteRewritesTheDraftIndented)
{
    DraftHome home;
    ReadDraft d(home);
    QFile f(d.path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // These bytes differ from those ReadDraft read, and a restore refuses a draft that changed
    // after its read. That is why readFile() has to run again before saveRawDraft().
    f.write(QJsonDocument(d.entry.draft.root).toJson(QJsonDocument::Compact));
    f.close();
    // Read as the editor left it, in the compact form.
    ASSERT_TRUE(d.entry.draft.readFile(d.path()));
    ASSERT_TRUE(d.entry.draft.saveRawDraft());
    EXPECT_EQ(bytesOf(d.path()), QJsonDocument(d.entry.draft.root).toJson(QJsonDocument::Indented));
    // Nothing is backed up for a restore.
    EXPECT_TRUE(filesIn(home.backupFolder()).isEmpty());
}

TEST(DraftWriting, SegmentsWithoutCaptionOrTimesAreLeftOutOfTheCopy)
{
    // The end of this segment, start plus duration, would be one more than a qint64 can hold, so
    // it has no usable time range.
    QJsonObject overflow = captionSegment("S3", "M", 0, 0);
    overflow["target_timerange"] = QJsonObject{{"start", std::numeric_limits<qint64>::max()}, {"duration", 1}};
    const QJsonObject content = draftContent(
        {markupMaterial("M", {"shared"})},
        {draftTrack("T", "text",
                    {captionSegment("S0", "M", 0, 1000000), captionSegment("S1", "none", 1000000, 1000000),
                     captionSegment("S2", "M", 2000000, 1000000), overflow})});
    DraftHome home;
    ReadDraft d(home, "Trip", content);
    ASSERT_TRUE(d.read);
    // Four segments give three blocks: S1 keeps a block although its material "none" does not
    // exist, the overflowing S3 has none. Index 2 is therefore S2.
    ASSERT_EQ(d.entry.video_sub.sub_list.size(), 3);
    d.entry.video_sub.sub_list[2].translations["zh"] = "第三";
    ASSERT_TRUE(d.entry.draft.saveDraft(d.entry.video_sub, 0));
    const QJsonObject after = jsonOf(d.path());
    const QJsonArray segments = after["tracks"].toArray().last()["segments"].toArray();
    // S0 and S2. The block of S1 was given a translation as well, but without a source material
    // there is nothing to copy.
    ASSERT_EQ(segments.size(), 2);
    // Two segments sharing a material get a material each, with their own texts.
    const QJsonArray texts = after["materials"]["texts"].toArray();
    // The shared source material plus one for each copied segment. If the copies shared one too,
    // the second translation would replace the first.
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(captionOf(texts[1].toObject()), "译shared");
    EXPECT_EQ(captionOf(texts[2].toObject()), "第三");
    EXPECT_EQ(segments[0]["material_id"], texts[1]["id"]);
    EXPECT_EQ(segments[1]["material_id"], texts[2]["id"]);
}

// Calls get_content_from_tr() directly, without a draft file. In markup the first bracketed piece
// takes the whole translation and later pieces are emptied; content with no piece, or JSON that
// does not parse, comes back unchanged.
TEST(DraftWriting, ContentRebuiltAroundTheTranslation)
{
    const QString tags = "<font id=\"\" path=\"C:/f.ttf\"><color=(1.000000, 1.0, 1.000000, 1.000000)><size=1>";
    const struct
    {
        const char* name;
        QString content;
        QString tr;
        // Empty for the JSON form; the loop uses that to choose between comparing the whole
        // content and looking inside it.
        QString expected; // for the markup and broken forms
        QJsonValue range; // for the JSON form
    } cases[] = {
        {"markup, one piece", tags + "[1]</size></color></font>", "一", tags + "[一]</size></color></font>", {}},
        {"markup, two pieces", "<a>[A]</a><b>[B]</b>", "甲乙", "<a>[甲乙]</a><b>[]</b>", {}},
        {"markup across a line break", "<a>[x\ny]</a>", "z", "<a>[z]</a>", {}},
        {"markup, no piece", "plain", "z", "plain", {}},
        {"broken JSON form", "{\"text\":", "z", "{\"text\":", {}},
        {"JSON form, two Chinese characters", R"({"text":"Hi","styles":[{"range":[0,2],"bold":true},{"range":[1,2]}]})",
         "你好", {}, QJsonArray{0, 2}},
        {"JSON form, a character beyond 16 bits", R"({"text":"Hi","styles":[{"range":[0,2]}]})", "a😀", {},
         QJsonArray{0, 3}},
        {"JSON form without styles", R"({"text":"Hi"})", "z", {}, QJsonValue()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The "keep" field stands for data the code knows nothing of, which must survive along
        // with the id.
        const Draft_Text material(QJsonObject{{"id", "M"}, {"content", c.content}, {"keep", 5}});
        const QJsonObject out = material.get_content_from_tr(c.tr);
        EXPECT_EQ(out["id"], "M");
        EXPECT_EQ(out["keep"], 5);
        const QString content = out["content"].toString();
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(content, c.expected);
            continue;
        }
        const QJsonObject inner = QJsonDocument::fromJson(content.toUtf8()).object();
        EXPECT_EQ(inner["text"], c.tr);
        const QJsonArray styles = inner["styles"].toArray();
        // A source without styles gets none made up. toArray() is empty for a missing key as well
        // as for an empty list.
        if (c.range.isNull()) {
            EXPECT_TRUE(styles.isEmpty());
            continue;
        }
        // Each style is stretched over the whole new text, even one that covered a part: for "你好"
        // the ranges [0,2] and [1,2] both become [0,2]. "a😀" is 1 + 2 UTF-16 units, so its range
        // ends at 3.
        for (const QJsonValue& style : styles)
            EXPECT_EQ(style["range"], c.range);
        // Only the first style of the "你好" case had "bold". In the other case with styles the key
        // must stay absent, which reads as undefined.
        EXPECT_EQ(styles[0]["bold"], QJsonValue(c.tr == "你好" ? QJsonValue(true) : QJsonValue(QJsonValue::Undefined)));
        EXPECT_EQ(content, QString::fromUtf8(QJsonDocument(inner).toJson(QJsonDocument::Compact)));
    }
}

TEST(DraftWriting, BackupsTakeTheNextFreeName)
{
    DraftHome home;
    ReadDraft d(home);
    // Three writes after a single read: the entry's own write must not count as a change made from
    // outside, or the second one would be refused.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(d.entry.draft.saveDraft(d.entry.video_sub, 0));
    EXPECT_EQ(filesIn(home.backupFolder()),
              (QStringList{"Trip_draft_content.json", "Trip_draft_content_1.json", "Trip_draft_content_2.json"}));
    // Each backup holds the file as it was before that write.
    EXPECT_EQ(bytesOf(home.backupFolder() + "/Trip_draft_content.json"), d.original);
    // The second backup holds the result of the first write, so it already has the added tracks.
    EXPECT_NE(bytesOf(home.backupFolder() + "/Trip_draft_content_1.json"), d.original);
}

// Separators and control characters in the draft's name each become "_", while dots stay, harmless
// once no separator is left. The long name is cut to 60 characters: at 3 UTF-8 bytes each that is
// 180, plus 19 for the ending, which fits the usual limit of 255 bytes for a file name, where 300
// characters would not.
TEST(DraftWriting, AHostileDraftNameStaysInsideTheBackupFolder)
{
    const struct
    {
        const char* name;
        QString draftName;
        QString backup;
    } cases[] = {
        {"parent folders", "../../escaped", ".._.._escaped_draft_content.json"},
        {"absolute", "/tmp/x", "_tmp_x_draft_content.json"},
        {"backslashes", "..\\..\\x", ".._.._x_draft_content.json"},
        {"dot dot", "..", ".._draft_content.json"},
        {"empty", "", "_draft_content.json"},
        {"control characters", "a\nb\tc", "a_b_c_draft_content.json"},
        {"very long", QString(300, QChar(0x65C5)), QString(60, QChar(0x65C5)) + "_draft_content.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DraftHome home;
        ReadDraft d(home, c.draftName);
        ASSERT_TRUE(d.read);
        ASSERT_TRUE(d.entry.draft.saveDraft(d.entry.video_sub, 0)) << d.entry.draft.errorText.toStdString();
        EXPECT_EQ(filesIn(home.backupFolder()), QStringList{c.backup});
        // Looks one level up as well: the backup folder must be the only entry beside which
        // anything could have been written.
        EXPECT_EQ(QDir(home.home() + "/Videos/Pelvane").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{"backupDraft"});
        // Where "../../escaped" would lead from the backup folder if its separators were kept.
        EXPECT_FALSE(QFile::exists(home.home() + "/Videos/escaped_draft_content.json"));
    }
}

TEST(DraftWriting, AReadOnlyDraftIsNotWritten)
{
    DraftHome home;
    ReadDraft d(home);
    // Replacing a file by renaming needs write permission on the folder only, so a read-only draft
    // is not protected by the rename itself; the write has to heed the file's own permissions.
    ASSERT_TRUE(QFile::setPermissions(d.path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    EXPECT_FALSE(d.entry.draft.saveDraft(d.entry.video_sub, 0));
    EXPECT_TRUE(d.entry.draft.errorText.startsWith("无法保存文件:" + d.path())) << d.entry.draft.errorText.toStdString();
    EXPECT_EQ(bytesOf(d.path()), d.original);
    // The backup is made before the draft is opened for writing, so it exists although the write
    // was refused.
    EXPECT_EQ(bytesOf(home.backupFolder() + "/Trip_draft_content.json"), d.original);
    EXPECT_FALSE(d.entry.draft.saveRawDraft());
    EXPECT_EQ(bytesOf(d.path()), d.original);
}

// A write that fails half-way (a disk that fills up) leaves the draft as it
// was and says so; the backup made before it stays.
TEST(DraftWriting, AFailedWriteLeavesTheDraftIntact)
{
    DraftHome home;
    ReadDraft d(home);
    ASSERT_TRUE(d.read);
    const QString folder = QFileInfo(d.path()).path();
    // Taken before the write, to show afterwards that no temporary file was left in the draft's
    // folder.
    const QStringList before = filesIn(folder);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it lets the write call fail with an error that the code under test can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Room for the backup (the draft's size), not for the larger draft.
    rlimit small = old;
    // Only the soft limit is lowered, because a lowered hard limit could not be raised again
    // without privileges. The 64 spare bytes are far fewer than the added tracks and materials
    // need.
    small.rlim_cur = rlim_t(d.original.size() + 64);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is checked only after the limit and the handler are put back, since both hold for
    // the whole process, the test's own output files included.
    const bool written = d.entry.draft.saveDraft(d.entry.video_sub, 1);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_TRUE(d.entry.draft.errorText.startsWith("无法保存文件:" + d.path())) << d.entry.draft.errorText.toStdString();
    EXPECT_EQ(bytesOf(d.path()), d.original);
    EXPECT_EQ(filesIn(folder), before); // no half-written file left beside it
    EXPECT_EQ(bytesOf(home.backupFolder() + "/Trip_draft_content.json"), d.original);
}

TEST(DraftWriting, AFailedBackupStopsTheWrite)
{
    DraftHome home;
    ReadDraft d(home);
    ASSERT_TRUE(QDir().mkpath(home.home() + "/Videos"));
    QFile blocker(home.home() + "/Videos/Pelvane");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder must be
    blocker.close();
    EXPECT_FALSE(d.entry.draft.saveDraft(d.entry.video_sub, 0));
    EXPECT_TRUE(d.entry.draft.errorText.startsWith("无法备份草稿,没有写入")) << d.entry.draft.errorText.toStdString();
    // The backup comes first, so its failure is met before the draft is touched.
    EXPECT_EQ(bytesOf(d.path()), d.original);
}

TEST(DraftWriting, AContentFileReplacedByALinkIsNotWritten)
{
    DraftHome home;
    ReadDraft d(home);
    ASSERT_TRUE(d.read);
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("someone-elses.json");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"keep\": true}");
    }
    // The link takes the place of the file after the read, so it is the write and the restore that
    // must notice it, not readDraft().
    ASSERT_TRUE(QFile::remove(d.path()));
    ASSERT_TRUE(QFile::link(target, d.path()));
    EXPECT_FALSE(d.entry.draft.saveDraft(d.entry.video_sub, 0));
    EXPECT_FALSE(d.entry.draft.saveRawDraft());
    EXPECT_TRUE(d.entry.draft.errorText.contains("草稿文件不是普通文件")) << d.entry.draft.errorText.toStdString();
    // A write through the link would have changed this file, and a replacement by renaming would
    // have removed the link, which the next check covers.
    EXPECT_EQ(bytesOf(target), "{\"keep\": true}");
    EXPECT_TRUE(QFileInfo(d.path()).isSymLink());
    EXPECT_TRUE(filesIn(home.backupFolder()).isEmpty());
}

// The editor saved the draft after the page read it: neither a write nor a
// restore may overwrite that; only the same bytes under a new time pass.
TEST(DraftWriting, ADraftChangedSinceItWasReadIsNotOverwritten)
{
    const struct
    {
        const char* name;
        bool sameSize; // the change keeps the file's size
        bool keepTime; // and its modification time
        bool sameBytes;
    } cases[] = {
        {"the editor added a track", false, false, false},
        {"same size, same time, other bytes", true, true, false},
        {"the same bytes saved again", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DraftHome home;
        ReadDraft d(home);
        ASSERT_TRUE(d.read);
        // The time the read saw. One case puts it back after the edit, so that neither the time
        // nor the size gives the change away and only a comparison of the bytes can.
        const QDateTime readTime = QFileInfo(d.path()).lastModified();
        QByteArray edited = d.original;
        // "Good morning" and "Good evening" are both 12 characters long, which keeps the size; the
        // other edit puts an extra track at the head of the list.
        if (c.sameSize)
            edited.replace("Good morning", "Good evening");
        else
            edited.replace("\"tracks\": [", "\"tracks\": [{\"id\": \"NEW\", \"type\": \"audio\"},");
        if (c.sameBytes)
            edited = d.original;
        ASSERT_EQ(edited.size() == d.original.size(), c.sameSize);
        {
            QFile f(d.path());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(edited);
            f.close();
            // Opened again after closing, because writing the data sets the modification time anew
            // and would undo a time set earlier. The step of 60 seconds exceeds the time
            // resolution of common file systems.
            QFile touched(d.path());
            ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
            ASSERT_TRUE(touched.setFileTime(c.keepTime ? readTime : readTime.addSecs(60), QFileDevice::FileModificationTime));
        }
        const bool written = d.entry.draft.saveDraft(d.entry.video_sub, 0);
        if (c.sameBytes) {
            EXPECT_TRUE(written) << d.entry.draft.errorText.toStdString();
            continue;
        }
        EXPECT_FALSE(written);
        EXPECT_TRUE(d.entry.draft.errorText.startsWith("无法保存文件:" + d.path() + "\n草稿在读取后被修改过"))
            << d.entry.draft.errorText.toStdString();
        EXPECT_EQ(bytesOf(d.path()), edited);
        // The refused draft is not backed up either: the comparison with the bytes read comes
        // before the backup.
        EXPECT_TRUE(filesIn(home.backupFolder()).isEmpty());
        EXPECT_FALSE(d.entry.draft.saveRawDraft());
        EXPECT_EQ(bytesOf(d.path()), edited);
    }
}

// A write fails on a full disk and says so; nothing is left half-written.
TEST(DraftWriting, AFullDiskIsNamedAsTheReason)
{
    for (const bool backupOnTheFullDisk : {false, true}) {
        SCOPED_TRACE(backupOnTheFullDisk ? "the backup" : "the draft");
        SmallDisk disk(64);
        // Mounting can be impossible where the test runs; the test is then reported as skipped
        // with the reason, not as failed.
        if (!disk.mounted())
            GTEST_SKIP() << "no small disk to fill: " << disk.whyNotMounted().toStdString();
        DraftHome home;
        DraftsInfo entry;
        entry.setFromJson(home.addDraft("Trip", twoCaptionTrackDraft()));
        const QByteArray original = bytesOf(entry.draft_json_file);
        if (backupOnTheFullDisk) {
            // The home's "Videos" becomes a link to the small disk, so the backups land there
            // while the draft stays on the normal disk.
            ASSERT_TRUE(QFile::link(disk.path(), home.home() + "/Videos"));
            // Made while there is still room, so that what fails later is writing the backup and
            // not creating its folder.
            ASSERT_TRUE(QDir().mkpath(home.backupFolder()));
        } else {
            // Redirected before readDraft(), so that the read and the later write both use the
            // copy on the small disk.
            entry.draft_json_file = disk.filePath("draft_content.json");
            QFile f(entry.draft_json_file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(original);
        }
        ASSERT_TRUE(entry.readDraft());
        entry.video_sub.setTranslate_languages("zh");
        for (My_sub_ok& block : entry.video_sub.sub_list)
            block.translations.insert("zh", "译" + block.text);
        // The rest of the disk taken.
        {
            QFile filler(disk.filePath("filler"));
            // Unbuffered, so that each write reaches the disk and a short or failed one ends the
            // loop. Through Qt's buffer the calls could report success after the space had run
            // out.
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(1024, 'x');
            while (filler.write(block) == block.size()) {
            }
        }
        // Listed after the filler was written, so the filler is in both lists and only a left-over
        // of the failed write would make them differ.
        const QStringList before = QDir(disk.path()).entryList(QDir::Files);
        EXPECT_FALSE(entry.draft.saveDraft(entry.video_sub, 1));
        EXPECT_TRUE(entry.draft.errorText.contains("磁盘空间已满")) << entry.draft.errorText.toStdString();
        EXPECT_TRUE(entry.draft.errorText.startsWith(backupOnTheFullDisk ? QString("无法备份草稿,没有写入")
                                                                          : "无法保存文件:" + entry.draft_json_file))
            << entry.draft.errorText.toStdString();
        EXPECT_EQ(bytesOf(entry.draft_json_file), original);
        EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files), before);
        // The backup made before a write that failed stays.
        EXPECT_EQ(filesIn(home.backupFolder()).size(), backupOnTheFullDisk ? 0 : 1);
    }
}

// An entry at the backup's name, even a link to nowhere, is passed over and
// never written through.
TEST(DraftWriting, ALinkAtTheBackupsNameIsPassedOver)
{
    QTemporaryDir elsewhere;
    const QString existing = writeFile(elsewhere, "kept.txt", "kept");
    // A dangling link and one to a real file. A plain existence check follows links and would call
    // the dangling one free, and opening that name for writing would then create its target.
    for (const QString& target : {elsewhere.filePath("nothing-here.json"), existing}) {
        SCOPED_TRACE(target.toStdString());
        DraftHome home;
        ReadDraft d(home);
        ASSERT_TRUE(d.read);
        ASSERT_TRUE(QDir().mkpath(home.backupFolder()));
        ASSERT_TRUE(QFile::link(target, home.backupFolder() + "/Trip_draft_content.json"));
        ASSERT_TRUE(d.entry.draft.saveDraft(d.entry.video_sub, 0)) << d.entry.draft.errorText.toStdString();
        EXPECT_EQ(bytesOf(home.backupFolder() + "/Trip_draft_content_1.json"), d.original);
        // The link itself must survive too: it is neither removed nor replaced by the backup.
        EXPECT_EQ(QFileInfo(home.backupFolder() + "/Trip_draft_content.json").symLinkTarget(), target);
        EXPECT_FALSE(QFile::exists(elsewhere.filePath("nothing-here.json")));
        EXPECT_EQ(bytesOf(existing), "kept");
    }
}

// Integers beyond 64 bits anywhere in the draft come back as written, in
// the copies the write makes too; the restore gives back the file as read.
TEST(DraftWriting, IntegersBeyond64BitsAreKeptAsWritten)
{
    // The last three lie at the edges: 18446744073709551615 is the largest unsigned 64-bit value,
    // and the other two are one above and one below the signed range that Qt can hold as an
    // integer.
    const QStringList wide{"123456789012345678901234567890", "-98765432109876543210", "18446744073709551615",
                           "9223372036854775808", "-9223372036854775809"};
    QJsonObject content = twoCaptionTrackDraft();
    // Placeholders in the text, then the literals put in their place.
    content["big"] = "WIDE0";
    // The middle number is the largest signed 64-bit value. It stays a number here, between two
    // placeholders, to show that kept and ordinary integers do not change places.
    content["list"] = QJsonArray{"WIDE1", 9223372036854775807LL, "WIDE2"};
    QJsonArray tracks = content["tracks"].toArray();
    QJsonObject track = tracks[1].toObject();
    QJsonArray segments = track["segments"].toArray();
    QJsonObject segment = segments[0].toObject();
    segment["render_index"] = "WIDE3";
    // Qt's JSON containers are values, so each changed copy has to be put back into its parent,
    // from the segment up to the content.
    segments[0] = segment;
    track["segments"] = segments;
    tracks[1] = track;
    content["tracks"] = tracks;
    QJsonObject materials = content["materials"].toObject();
    QJsonArray texts = materials["texts"].toArray();
    QJsonObject material = texts[0].toObject();
    material["font_id"] = "WIDE4";
    // Inside the JSON-form content as well.
    QJsonObject inner = QJsonDocument::fromJson(material["content"].toString().toUtf8()).object();
    QJsonArray styles = inner["styles"].toArray();
    QJsonObject style = styles[0].toObject();
    style["effect_id"] = "WIDE0";
    styles[0] = style;
    inner["styles"] = styles;
    // The digits go in here because this JSON becomes a string inside the outer one. There its
    // quotes are escaped, and the search for "WIDE0" in plain quotes further down would not find
    // it.
    material["content"] = QString::fromUtf8(QJsonDocument(inner).toJson(QJsonDocument::Compact)).replace("\"WIDE0\"", wide[0]);
    texts[0] = material;
    materials["texts"] = texts;
    content["materials"] = materials;
    // Indented, the form a restore writes, so that the last check can compare the restored file
    // byte by byte.
    QByteArray text = QJsonDocument(content).toJson(QJsonDocument::Indented);
    for (int i = 0; i < wide.size(); ++i)
        text.replace("\"WIDE" + QByteArray::number(i) + "\"", wide[i].toUtf8());

    DraftHome home;
    DraftsInfo entry;
    entry.setFromJson(home.addDraft("Trip", content));
    {
        QFile f(entry.draft_json_file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // addDraft() stored the placeholders; the read has to come after the file was overwritten with
    // the literals.
    ASSERT_TRUE(entry.readDraft());
    entry.video_sub.setTranslate_languages("zh");
    for (My_sub_ok& block : entry.video_sub.sub_list)
        block.translations.insert("zh", "译" + block.text);
    ASSERT_TRUE(entry.draft.saveDraft(entry.video_sub, 0));
    const QByteArray written = bytesOf(entry.draft_json_file);
    EXPECT_TRUE(written.contains("\"big\": " + wide[0].toUtf8()));
    // Qt indents by four spaces a level, so the elements of this list stand behind eight.
    EXPECT_TRUE(written.contains("        " + wide[1].toUtf8() + ",\n        9223372036854775807,\n        " + wide[2].toUtf8()));
    // The copied segment and material carry theirs too.
    EXPECT_EQ(written.count("\"render_index\": " + wide[3].toUtf8()), 2);
    EXPECT_EQ(written.count("\"font_id\": " + wide[4].toUtf8()), 2);
    // Once in the source material and once in its copy. The quotes are escaped and no space
    // follows the colon, since this is compact JSON inside a string.
    EXPECT_EQ(written.count("\\\"effect_id\\\":" + wide[0].toUtf8()), 2);
    // Qt reads the result as it reads the draft.
    const QJsonObject after = QJsonDocument::fromJson(written).object();
    ASSERT_FALSE(after.isEmpty());
    // Qt reads such a number as a double, so this shows equal values within that precision; the
    // exact digits are checked on the text above.
    EXPECT_EQ(after["big"], QJsonDocument::fromJson(text).object()["big"]);
    ASSERT_TRUE(entry.draft.saveRawDraft());
    EXPECT_EQ(bytesOf(entry.draft_json_file), text);
}

TEST(DraftJson, IntegersBeyond64BitsComeBackAsWrittenAndNothingElseChanges)
{
    const struct
    {
        const char* text;
        // A number with a fraction or exponent passes through a double and may lose digits:
        // 123456789012345678901.5 comes back as 123456789012345680000. Only plain integers are
        // kept digit by digit.
        const char* compact; // nullptr: no document
        // How many integers parse() set aside. The last case counts 1 although there is no
        // document: its number stands in a proper place, and the text breaks only afterwards at
        // the missing brace.
        int kept;
    } cases[] = {
        {R"({"a": 123456789012345678901234567890})", R"({"a":123456789012345678901234567890})", 1},
        {R"({"a": [9223372036854775808, -9223372036854775809, 18446744073709551616]})",
         R"({"a":[9223372036854775808,-9223372036854775809,18446744073709551616]})", 3},
        // Within 64 bits, or not written as an integer: Qt's own form.
        {R"({"a": 9223372036854775807, "b": -9223372036854775808, "c": 1.0, "d": 1e30})",
         R"({"a":9223372036854775807,"b":-9223372036854775808,"c":1,"d":1e+30})", 0},
        {R"({"a": 123456789012345678901.5, "b": 123456789012345678901e2})", R"({"a":123456789012345680000,"b":1.2345678901234568e+22})", 0},
        // Digits in strings and keys stay where they are.
        {R"({"123456789012345678901234": "123456789012345678901234"})",
         R"({"123456789012345678901234":"123456789012345678901234"})", 0},
        {R"({"a\"": [1, {"b": 99999999999999999999}], "c": "\\"})", R"({"a\"":[1,{"b":99999999999999999999}],"c":"\\"})", 1},
        // A number where a key or no value may stand leaves the text broken.
        {R"({123456789012345678901234: 1})", nullptr, 0},
        {R"({"a": 1, 123456789012345678901234: 1})", nullptr, 0},
        {R"([1 123456789012345678901234])", nullptr, 0},
        {R"({"a": 0123456789012345678901234})", nullptr, 0},
        {R"({"a": 123456789012345678901234)", nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // One object serves both calls, since toJson() must give back the digits that parse()
        // kept; a new one for each case starts the count at zero.
        DraftJson json;
        const QJsonDocument doc = json.parse(c.text);
        // Checked before the branch, so that the broken texts have their count tested too.
        EXPECT_EQ(json.keptIntegers(), c.kept);
        if (!c.compact) {
            EXPECT_TRUE(doc.isNull());
            continue;
        }
        ASSERT_FALSE(doc.isNull());
        EXPECT_EQ(json.toJson(doc, QJsonDocument::Compact), c.compact);
        // The same values for Qt as the text itself.
        EXPECT_EQ(QJsonDocument::fromJson(json.toJson(doc, QJsonDocument::Indented)), QJsonDocument::fromJson(c.text));
    }
}
