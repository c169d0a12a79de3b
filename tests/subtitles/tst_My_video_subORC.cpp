#include "SubtitleTestKit.h"
#include "engines/StorableText.h"
#include "subtitles/My_video_subORC.h"
#include "subtitles/SrtParser.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

using fenra::test::block;

namespace {

My_video_subORC document(const QList<My_sub_ok>& blocks, const QStringList& targets = {})
{
    My_video_subORC d;
    d.sub_list = blocks;
    d.translate_languages = targets;
    return d;
}

} // namespace

TEST(My_video_subORC, NewBlocksAndDocumentsStartEmpty)
{
    const My_video_subORC d;
    EXPECT_EQ(d.source_language, "auto");
    EXPECT_TRUE(d.translate_languages.isEmpty());
    EXPECT_TRUE(d.toTranslationText().isEmpty());
    EXPECT_EQ(d.getTranslateShowInfo(), "");
    for (int mode : {-1, 0, 1, 2})
        EXPECT_EQ(d.getSRT_string(mode), "");
    const My_sub_ok a, b;
    static const QRegularExpression braced("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$");
    EXPECT_TRUE(braced.match(a.uuid).hasMatch()) << a.uuid.toStdString();
    EXPECT_NE(a.uuid, b.uuid);
}

TEST(My_video_subORC, TranslationTextIsTheTrimmedTextsByPosition)
{
    const My_video_subORC d = document({block(0, 1, "  Hello \n"), block(1, 2, ""), block(2, 3, "a\nb")});
    const QJsonObject texts = d.toTranslationText();
    EXPECT_EQ(QJsonDocument(texts).toJson(QJsonDocument::Compact), R"({"0":"Hello","1":"","2":"a\nb"})");
}

TEST(My_video_subORC, AReplyFillsTheBlocksItHasTextsFor)
{
    My_video_subORC d = document({block(0, 1, "a", {{"ja", "old0"}}), block(1, 2, "b", {{"ja", "old1"}}),
                                  block(2, 3, "c", {{"ja", "old2"}, {"fr", "fr2"}})});
    d.setTranslationText_fromWeb("ja", QJsonObject{{"0", "new0"}, {"1", 5}, {"7", "nobody"}});
    EXPECT_EQ(d.sub_list[0].translations.value("ja"), "new0");
    // Missing or not a text: the earlier translation stays.
    EXPECT_EQ(d.sub_list[1].translations.value("ja"), "old1");
    EXPECT_EQ(d.sub_list[2].translations.value("ja"), "old2");
    EXPECT_EQ(d.sub_list[2].translations.value("fr"), "fr2");
    // Empty or only white space: no translation either.
    const QJsonObject blank{{"0", ""}, {"1", " \n\t "}, {"2", "new2"}};
    EXPECT_EQ(d.translatedCount(blank), 1);
    d.setTranslationText_fromWeb("ja", blank);
    EXPECT_EQ(d.sub_list[0].translations.value("ja"), "new0");
    EXPECT_EQ(d.sub_list[1].translations.value("ja"), "old1");
    EXPECT_EQ(d.sub_list[2].translations.value("ja"), "new2");
    // A block with nothing to translate counts as translated by an empty text.
    d.sub_list[1].text = "  ";
    EXPECT_EQ(d.translatedCount(blank), 2);
    // One whose text holds a lone surrogate has something to translate.
    d.sub_list[1].text = "b" + QString(QChar(0xD800));
    EXPECT_EQ(d.translatedCount(blank), 1);
    EXPECT_EQ(d.translatedCount(QJsonObject{{"1", QString(QChar(0xDC00))}}), 0);
}

// White space, format characters and noncharacters show nothing: a text of
// them is blank to the reply, the SRT export and the draft write alike. A
// text holding a code point no file keeps (a lone surrogate, U+FFFE, U+FFFF)
// is no translation either; typed into a translation field, the writers put
// U+FFFD in its place. Characters newer than this Qt's Unicode tables are
// text like any other.
TEST(My_video_subORC, TextsOfInvisibleCharactersAreBlank)
{
    const struct
    {
        const char* name;
        QString text;
        bool visible;
        bool noText = false; // exported as U+FFFD where it stood
    } cases[] = {
        {"empty", "", false},
        {"white space", " \n\t\u00A0\u3000", false},
        {"zero-width space", "\u200B", false},
        {"joiners, word joiner, byte-order mark", "\u200C\u200D\u2060\uFEFF", false},
        {"soft hyphen and a bidi mark", "\u00AD\u200E", false},
        {"a language tag beyond 16 bits", QString::fromUcs4(U"\U000E0001\U000E0061"), false},
        {"a letter among them", "\u200Ba\u200B", true},
        {"an emoji", QString::fromUcs4(U"\U0001F600"), true},
        {"a lone high surrogate", QString(QChar(0xD800)), false, true},
        {"twenty lone low surrogates", QString(20, QChar(0xDC00)), false, true},
        {"a letter before a lone surrogate", "Hello" + QString(QChar(0xD800)), false, true},
        {"surrogates the wrong way round", QString(QChar(0xDC00)) + QChar(0xD800), false, true},
        {"the noncharacter U+FFFF", "\uFFFF", false, true},
        {"the noncharacter U+FFFE after a letter", "a\uFFFE", false, true},
        {"the noncharacter U+FDD0", "\uFDD0", false},
        {"noncharacters beyond 16 bits", QString::fromUcs4(U"\U0001FFFE\U0010FFFF"), false},
        {"the noncharacter U+FDD0 after a letter", "a\uFDD0", true},
        {"the unassigned U+0378 among letters", "ab\u0378c", true},
        {"an unassigned code point beyond 16 bits", QString::fromUcs4(U"\U000EFFFD"), true},
        {"U+1FA77 (Unicode 15) alone", QString::fromUcs4(U"\U0001FA77"), true},
        {"U+1FAE8 and U+1F6DC (Unicode 15)", QString::fromUcs4(U"\U0001FAE8 \U0001F6DC"), true},
        {"CJK Extension H U+31350", QString::fromUcs4(U"\U00031350"), true},
        {"CJK Extension I U+2EBF0", QString::fromUcs4(U"\U0002EBF0"), true},
        {"an unassigned default ignorable", "\u2065\uFFF0", false},
        {"the replacement character", "\uFFFD", true},
        {"a private-use character", "\uE000", true},
        {"a lone combining acute", "\u0301", false},
        {"a combining acute after a space", " \u0301", false},
        {"an enclosing circle alone", "\u20DD", false},
        {"twenty emoji presentation selectors", QString(20, QChar(0xFE0F)), false},
        {"variation selectors, one beyond 16 bits", QString::fromUcs4(U"\uFE00\U000E0100\U000E01EF"), false},
        {"the combining grapheme joiner", "\u034F", false},
        {"the Hangul fillers", "\u115F\u1160\u3164\uFFA0", false},
        {"the Khitan filler beyond 16 bits", QString::fromUcs4(U"\U00016FE4"), false},
        {"the blank braille pattern", "\u2800", false},
        {"controls", QString::fromLatin1("\x01\x7F\x1B"), false},
        {"Mongolian and Khmer ignorables", "\u180B\u180E\u17B4", false},
        {"musical formatting beyond 16 bits", QString::fromUcs4(U"\U0001D173\U0001D17A"), false},
        {"a letter and its acute", "e\u0301", true},
        {"an emoji and its selector", QString::fromUcs4(U"\u2764\uFE0F"), true},
        {"a Devanagari syllable", "\u0915\u093F", true},
        {"a braille pattern with dots", "\u2801", true},
        {"a Hangul syllable", "\uD55C", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(My_video_subORC::hasVisibleText(c.text), c.visible);
        My_video_subORC d = document({block(0, 1, "a", {{"ja", "old"}}), block(1, 2, "b")}, {"ja"});
        const QJsonObject reply{{"0", c.text}, {"1", c.text}};
        EXPECT_EQ(d.translatedCount(reply), c.visible ? 2 : 0);
        d.setTranslationText_fromWeb("ja", reply);
        EXPECT_EQ(d.sub_list[0].translations.value("ja"), c.visible ? c.text : "old");
        // Typed into a translation field: nothing to export.
        d.sub_list[0].translations["ja"] = c.text;
        d.sub_list[1].translations["ja"] = c.text;
        EXPECT_EQ(d.hasSrtText(0), c.visible || c.noText);
        if (c.noText) {
            EXPECT_FALSE(My_video_subORC::hasVisibleText(c.text + "visible"));
            EXPECT_TRUE(My_video_subORC::textOnly(c.text).contains(QChar(0xFFFD)));
        } else {
            EXPECT_EQ(My_video_subORC::textOnly(c.text), c.text);
        }
    }
}

// Whatever brought them in (a typed translation, an SRT or a draft whose
// text holds them), the writers never put out a code point no file keeps:
// UTF-8 would carry a lone surrogate as "?", and a task cannot hold U+FFFE
// or U+FFFF. Each stands as U+FFFD, as undecodable bytes do when a file is
// read. Every other code point goes out as it came, whether this Qt's
// Unicode tables know it or not.
TEST(My_video_subORC, WritersPutNoTextAsTheReplacementCharacter)
{
    const QString lone = QString(QChar(0xD800));
    const QString newer = QString::fromUcs4(U"\U0001FA77\U00031350");
    const QString source = "a" + lone + "b\u0378" + newer + QString(QChar(0xDC00));
    const QString translation = "\uFFFF" + QString::fromUcs4(U"\U0010FFFF") + "译\uFDD0\uFFFE" + QString(QChar(0xDBFF));
    const My_video_subORC d = document({block(0, 1000, source, {{"ja", translation}})}, {"ja"});
    const QString cleanSource = "a\uFFFDb\u0378" + newer + "\uFFFD";
    const QString cleanTranslation = "\uFFFD" + QString::fromUcs4(U"\U0010FFFF") + "译\uFDD0\uFFFD\uFFFD";
    const struct {
        int mode;
        QString caption;
    } cases[] = {
        {-1, cleanSource},
        {0, cleanTranslation},
        {1, cleanSource + "\n" + cleanTranslation},
        {2, cleanTranslation + "\n" + cleanSource},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const QString srt = d.getSRT_string(c.mode);
        EXPECT_EQ(srt, "1\n00:00:00,000 --> 00:00:01,000\n" + c.caption + "\n\n");
        // As the export writes it: no "?" in place of a surrogate.
        EXPECT_EQ(QString::fromUtf8(srt.toUtf8()), srt);
        if (c.mode >= 0)
            EXPECT_EQ(My_video_subORC::captionIn(d.sub_list[0], "ja", c.mode), c.caption);
    }
}

// What Qt 6.4's documentation says of the functions the text check could
// stand on, each point beside what the check and the writers do with it.
TEST(My_video_subORC, QtsUnicodePromisesAsTheCheckUsesThem)
{
    // unicodeVersion(): "the Unicode version that introduced this character";
    // this Qt's tables stop at currentUnicodeVersion(). category() of a code
    // point they do not assign is Other_NotAssigned, and isPrint() ("any
    // character not of category Other_*") is false. Neither says the code
    // point is no character: the check shows and keeps it.
    ASSERT_GE(QChar::currentUnicodeVersion(), QChar::Unicode_14_0);
    for (const char32_t c : {U'\U0001FA77', U'\U0001FAE8', U'\U0001F6DC', U'\U00031350', U'\U0002EBF0'}) {
        SCOPED_TRACE(QString::number(c, 16).toStdString());
        if (QChar::currentUnicodeVersion() == QChar::Unicode_14_0)
            EXPECT_EQ(QChar::unicodeVersion(c), QChar::Unicode_Unassigned);
        if (QChar::unicodeVersion(c) == QChar::Unicode_Unassigned) {
            EXPECT_EQ(QChar::category(c), QChar::Other_NotAssigned);
            EXPECT_FALSE(QChar::isPrint(c));
        }
        const QString text = QString::fromUcs4(&c, 1);
        EXPECT_TRUE(My_video_subORC::hasVisibleText(text));
        EXPECT_EQ(My_video_subORC::textOnly(text), text);
    }
    // isNonCharacter(): the last two code points of each plane and
    // U+FDD0..U+FDEF, 66 in all, from ranges and not from the tables. None
    // shows; all but U+FFFE and U+FFFF (which XML cannot hold) are kept.
    // isSurrogate(): U+D800..U+DFFF; none is kept.
    int noncharacters = 0;
    for (char32_t c = 0; c <= QChar::LastValidCodePoint; ++c) {
        const bool expected = (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
        EXPECT_EQ(QChar::isNonCharacter(c), expected) << c;
        EXPECT_EQ(QChar::isSurrogate(c), c >= 0xD800 && c <= 0xDFFF) << c;
        if (!expected && !QChar::isSurrogate(c))
            continue;
        noncharacters += expected;
        const QString text = QStringLiteral("a") + QString::fromUcs4(&c, 1);
        EXPECT_EQ(isUnwritableCodePoint(c), !expected || c == 0xFFFE || c == 0xFFFF) << c;
        EXPECT_EQ(My_video_subORC::textOnly(text) == text, expected && c != 0xFFFE && c != 0xFFFF) << c;
        if (expected)
            EXPECT_FALSE(My_video_subORC::hasVisibleText(QString::fromUcs4(&c, 1))) << c;
    }
    EXPECT_EQ(noncharacters, 66);
    // QString::toUtf8(): "UTF-8 ... can represent all characters in a
    // Unicode string". A lone surrogate is none: Qt writes "?" for it, which
    // is why the writers put U+FFFD there first.
    const QString lone(QChar(0xD800));
    EXPECT_EQ(("a" + lone).toUtf8(), "a?");
    const My_video_subORC d = document({block(0, 1000, "a" + lone)});
    EXPECT_TRUE(d.getSRT_string(-1).toUtf8().contains("a\xEF\xBF\xBD\n"));
    // QString::fromUtf8(): invalid sequences "will be replaced with one or
    // more replacement characters, or suppressed", surrogates encoded into
    // UTF-8 among them; noncharacters are named too, but Qt 6.4 keeps them,
    // so that what the writers put out reads back as it was.
    EXPECT_EQ(QString::fromUtf8("\xED\xA0\x80"), QString(3, QChar::ReplacementCharacter));
    const QString carried = QString::fromUcs4(U"\U0001FA77 \uFDD0 \U0010FFFF \U00031350");
    const My_video_subORC kept = document({block(0, 1000, carried)});
    const std::vector<SRT::SubtitleItem> read = SRT::SrtParser::parseBytes(kept.getSRT_string(-1).toUtf8());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].text, carried);
}

TEST(My_video_subORC, TheChosenTargetComesFirstOnce)
{
    My_video_subORC d;
    d.setTranslate_languages("en");
    EXPECT_EQ(d.translate_languages, QStringList({"en"}));
    d.setTranslate_languages("en");
    EXPECT_EQ(d.translate_languages, QStringList({"en"}));
    d.translate_languages = {"ja", "en", "fr"};
    d.setTranslate_languages("en");
    EXPECT_EQ(d.translate_languages, QStringList({"en", "ja", "fr"}));
    EXPECT_EQ(d.currentTargetLanguage(), "en");
}

TEST(My_video_subORC, ShowInfoNamesTheLanguagesAndCountsTheRequest)
{
    My_video_subORC d = document({block(0, 1, "Hello"), block(1, 2, "Hi")});
    EXPECT_EQ(d.getTranslateShowInfo(), "");
    d.setTranslate_languages("ja");
    // 5 + len("<a id=0></a>") + 2 + len("<a id=1></a>")
    EXPECT_EQ(d.getTranslateShowInfo(), "自动监测 -> 日语\n原文字数统计: 31\n");
    d.source_language = "zh";
    d.setTranslate_languages("xx-unknown");
    EXPECT_EQ(d.getTranslateShowInfo(), "中文(简体) -> xx-unknown\n原文字数统计: 31\n");
    d.sub_list.clear();
    EXPECT_EQ(d.getTranslateShowInfo(), "中文(简体) -> xx-unknown\n原文字数统计: 0\n");
}

TEST(My_video_subORC, WriterTable)
{
    const QMap<QString, QString> ja{{"ja", "こんにちは"}};
    const struct {
        const char* name;
        QList<My_sub_ok> blocks;
        QStringList targets;
        int mode;
        QString expected;
    } cases[] = {
        {"source only, padded two-line text",
         {block(0, 2500, "Hello", ja), block(3000, 5000, " Line one\nLine two ")},
         {"ja"},
         -1,
         "1\n00:00:00,000 --> 00:00:02,500\nHello\n\n2\n00:00:03,000 --> 00:00:05,000\nLine one\nLine two\n\n"},
        {"no target: mode 0 writes the source", {block(0, 1000, "Hello", ja)}, {}, 0,
         "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n"},
        {"no target: mode 1 writes the source", {block(0, 1000, "Hello", ja)}, {}, 1,
         "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n"},
        {"no target: mode 2 writes the source", {block(0, 1000, "Hello", ja)}, {}, 2,
         "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n"},
        {"translation only", {block(0, 1000, "Hello", ja)}, {"ja"}, 0,
         "1\n00:00:00,000 --> 00:00:01,000\nこんにちは\n\n"},
        {"translation below", {block(0, 1000, "Hello", ja)}, {"ja"}, 1,
         "1\n00:00:00,000 --> 00:00:01,000\nHello\nこんにちは\n\n"},
        {"translation above", {block(0, 1000, "Hello", ja)}, {"ja"}, 2,
         "1\n00:00:00,000 --> 00:00:01,000\nこんにちは\nHello\n\n"},
        {"other modes as 0", {block(0, 1000, "Hello", ja)}, {"ja"}, 7,
         "1\n00:00:00,000 --> 00:00:01,000\nこんにちは\n\n"},
        {"the current target is the first", {block(0, 1000, "Hello", {{"ja", "J"}, {"fr", "F"}})}, {"fr", "ja"}, 0,
         "1\n00:00:00,000 --> 00:00:01,000\nF\n\n"},
        {"missing translation, below", {block(0, 1000, "Hi")}, {"ja"}, 1, "1\n00:00:00,000 --> 00:00:01,000\nHi\n\n"},
        {"missing translation, above", {block(0, 1000, "Hi")}, {"ja"}, 2, "1\n00:00:00,000 --> 00:00:01,000\nHi\n\n"},
        {"missing translation, alone", {block(0, 1000, "Hi")}, {"ja"}, 0, "1\n00:00:00,000 --> 00:00:01,000\n\n\n"},
        {"percent and digit kept", {block(0, 1000, "50%1 off %2", {{"ja", "%1"}})}, {"ja"}, 1,
         "1\n00:00:00,000 --> 00:00:01,000\n50%1 off %2\n%1\n\n"},
        {"empty text", {block(0, 1000, "  "), block(1000, 2000, "x")}, {}, -1,
         "1\n00:00:00,000 --> 00:00:01,000\n\n\n2\n00:00:01,000 --> 00:00:02,000\nx\n\n"},
        {"end before start", {block(5000, 4000, "x")}, {}, -1, "1\n00:00:05,000 --> 00:00:04,000\nx\n\n"},
        {"hours minutes seconds ms", {block(3723004, 3723005, "x")}, {}, -1,
         "1\n01:02:03,004 --> 01:02:03,005\nx\n\n"},
        {"24 hours and more", {block(86400000, 360000000 + 61001, "x")}, {}, -1,
         "1\n24:00:00,000 --> 100:01:01,001\nx\n\n"},
        {"negative clamps to 0", {block(-1, -3600000, "x")}, {}, -1, "1\n00:00:00,000 --> 00:00:00,000\nx\n\n"},
        {"empty lines inside a text collapse", {block(0, 1000, "a\n\nb\r\n\r\nc\n \nd\re")}, {}, -1,
         "1\n00:00:00,000 --> 00:00:01,000\na\nb\nc\nd\ne\n\n"},
    };
    for (const auto& c : cases) {
        const My_video_subORC d = document(c.blocks, c.targets);
        EXPECT_EQ(d.getSRT_string(c.mode), c.expected) << c.name;
    }
}

TEST(My_video_subORC, WrittenSrtReadsBackInEveryMode)
{
    const QList<My_sub_ok> blocks = {
        block(0, 2500, "Hello", {{"ja", "こんにちは"}}),
        block(2000, 4000, "Two speakers\noverlap", {{"ja", "二人\n重なる"}}),
        block(4000, 4000, "<i>italic</i> 50%1", {{"ja", "<i>斜体</i>"}}),
        block(5000, 6000, "没有译文"),
        block(6000, 7000, "", {{"ja", "空"}}),
        block(90000000, 90001000, "Over a day", {{"ja", "一日超"}}),
    };
    const My_video_subORC d = document(blocks, {"ja"});
    for (int mode : {-1, 0, 1, 2}) {
        const std::vector<SRT::SubtitleItem> items = SRT::SrtParser::parseText(d.getSRT_string(mode));
        ASSERT_EQ(items.size(), size_t(blocks.size())) << mode;
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            const My_sub_ok& b = blocks[i];
            const QString t = b.translations.value("ja");
            QString expected = mode == -1 ? b.text
                               : mode == 0 ? t
                               : mode == 1 ? (b.text + "\n" + t).trimmed()
                                           : (t + "\n" + b.text).trimmed();
            EXPECT_EQ(items[i].index, i + 1);
            EXPECT_EQ(items[i].start, b.start_ms) << mode << " " << i;
            EXPECT_EQ(items[i].end, b.end_ms) << mode << " " << i;
            EXPECT_EQ(items[i].text, expected) << mode << " " << i;
        }
    }
}

TEST(My_video_subORC, BlocksAreFoundByTheirFirstUuid)
{
    My_video_subORC d = document({block(0, 1, "a"), block(1, 2, "b"), block(2, 3, "c")});
    d.sub_list[2].uuid = d.sub_list[1].uuid;
    EXPECT_EQ(d.indexOf(d.sub_list[1].uuid), 1);
    EXPECT_EQ(d.indexOf(d.sub_list[0].uuid), 0);
    EXPECT_EQ(d.indexOf("{nobody}"), -1);
}
