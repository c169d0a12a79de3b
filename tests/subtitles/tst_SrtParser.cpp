/*
 * Checks how the bytes of a subtitle file become numbered, timed texts, and how times turn into
 * text and back. Bytes are decoded first, by byte-order mark or by their content, then cut into
 * blocks; parseFile() and parsePath() add the checks on size, file kind and read errors. The items
 * alone do not say why a result is empty, so a ReadReport carries the encoding found, whether it
 * was a guess, and what went wrong. Many tests are tables of input and expected items, with a case
 * name that is printed on failure.
 */
#include "subtitles/SRTQTime.h"
#include "subtitles/SrtParser.h"
#include "settings/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

using SRT::SrtParser;
using SRT::SubtitleItem;

namespace {

// An expected block, with times in milliseconds; a plain aggregate, so that the tables can be
// written as braces.
struct Item
{
    int index;
    qint64 start, end;
    QString text;
};

// The size check comes first because the loop indexes got by want's length. Its ASSERT leaves this
// helper alone; the calling test goes on with its next case.
void expectItems(const std::vector<SubtitleItem>& got, const std::vector<Item>& want, const char* name)
{
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].index, want[i].index) << name << " #" << i;
        EXPECT_EQ(got[i].start, want[i].start) << name << " #" << i;
        EXPECT_EQ(got[i].end, want[i].end) << name << " #" << i;
        EXPECT_EQ(got[i].text, want[i].text) << name << " #" << i;
    }
}

// Ends without a line feed, so that cases can append the ending they test. kTwoItems must be
// changed along with it.
const char* const kTwo = "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n2\n00:00:03,000 --> 00:00:04,500\nWorld";
const std::vector<Item> kTwoItems = {{1, 1000, 2000, "Hello"}, {2, 3000, 4500, "World"}};

} // namespace

// Together the cases fix the block rule: a number line, a strict time line, then text up to the
// next empty line. A block that does not fit is skipped without losing the ones behind it. A time
// line as the last line counts only if a line feed follows; it then gives an item with empty text.
TEST(SrtParser, ReaderCases)
{
    const struct {
        const char* name;
        QByteArray bytes;
        // In file order, never sorted by time: block "D" starts at 0 and still comes last. Hours
        // may pass a day, so 25:00:00,000 is 90000000.
        std::vector<Item> items;
    } cases[] = {
        {"no final line feed", kTwo, kTwoItems},
        {"one final line feed", QByteArray(kTwo) + "\n", kTwoItems},
        {"trailing blank lines", QByteArray(kTwo) + "\n\n\n\n", kTwoItems},
        {"empty file", "", {}},
        {"only blank lines", "\n\n\n", {}},
        {"three blank lines between blocks",
         "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n\n\n2\n00:00:03,000 --> 00:00:04,500\nWorld\n", kTwoItems},
        {"CRLF", "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,500\r\nWorld\r\n",
         kTwoItems},
        {"lone CR ends lines", "1\r00:00:01,000 --> 00:00:02,000\rHello\r\r2\r00:00:03,000 --> 00:00:04,500\rWorld\r",
         kTwoItems},
        {"overlaps kept in file order",
         "1\n00:00:01,000 --> 00:00:04,000\nA\n\n2\n00:00:03,500 --> 00:00:05,000\nB\n\n3\n00:00:04,000 --> "
         "00:00:06,000\nC\n\n4\n00:00:00,000 --> 00:00:00,500\nD\n",
         {{1, 1000, 4000, "A"}, {2, 3500, 5000, "B"}, {3, 4000, 6000, "C"}, {4, 0, 500, "D"}}},
        {"position data after the times", "7\n00:00:00,000 --> 00:00:02,000 X1:10 X2:20\nA\n", {{7, 0, 2000, "A"}}},
        {"two text lines and inner blanks", "1\n00:00:01,000 --> 00:00:02,000\n line one \n line two\n",
         {{1, 1000, 2000, " line one \n line two"}}},
        {"a one-digit hour is skipped",
         "1\n0:00:01,000 --> 00:00:02,000\nBad\n\n2\n00:00:03,000 --> 00:00:04,500\nWorld\n", {{2, 3000, 4500, "World"}}},
        {"a dot for the comma is skipped", "1\n00:00:01.000 --> 00:00:02,000\nBad\n", {}},
        {"a time line at the very end without line feed", "1\n00:00:01,000 --> 00:00:02,000", {}},
        {"a time line and its line feed at the end", "1\n00:00:01,000 --> 00:00:02,000\n", {{1, 1000, 2000, ""}}},
        {"a time line followed at once by the empty line",
         "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,500\nWorld\n",
         {{1, 1000, 2000, ""}, {2, 3000, 4500, "World"}}},
        {"lines between blocks are skipped",
         "garbage\n\n1\n00:00:01,000 --> 00:00:02,000\nHello\n\nnoise line\n2\n00:00:03,000 --> 00:00:04,500\nWorld\n",
         kTwoItems},
        {"the number is the line's first digits", "Block 12 of 40\n00:00:01,000 --> 00:00:02,000\nA\n",
         {{12, 1000, 2000, "A"}}},
        {"a number beyond int is 0", "99999999999\n00:00:01,000 --> 00:00:02,000\nA\n", {{0, 1000, 2000, "A"}}},
        {"24 hours and more", "1\n25:00:00,000 --> 100:00:00,001\nA\n", {{1, 90000000, 360000001, "A"}}},
        {"ten hour digits are skipped", "1\n1000000000:00:00,000 --> 1000000000:00:00,001\nA\n", {}},
        {"a text with digit lines stays one block", "1\n00:00:01,000 --> 00:00:02,000\n2\n00:00:03,000\n",
         {{1, 1000, 2000, "2\n00:00:03,000"}}},
    };
    for (const auto& c : cases)
        expectItems(SrtParser::parseBytes(c.bytes), c.items, c.name);
}

TEST(SrtParser, EncodingsAreTakenFromTheBytes)
{
    // Mixes Chinese, ASCII and an accented letter, so that a wrong decoding shows in the text. The
    // CRLF endings must not reach the items.
    const QString text = QStringLiteral("1\r\n00:00:01,000 --> 00:00:02,000\r\n你好,世界 <i>é</i>\r\n");
    const std::vector<Item> items = {{1, 1000, 2000, QStringLiteral("你好,世界 <i>é</i>")}};
    // These encoders write no byte-order mark by default; the table puts the marks in front
    // itself.
    QStringEncoder utf16le(QStringConverter::Utf16LE), utf16be(QStringConverter::Utf16BE),
        gb18030("GB18030");
    // Whether this codec exists depends on how Qt was built, so the test stops here instead of
    // comparing empty bytes.
    ASSERT_TRUE(gb18030.isValid());
    const struct {
        const char* name;
        QByteArray bytes;
        // GBK bytes are reported under the name of GB18030, which contains GBK.
        const char* encoding;
    } cases[] = {
        {"UTF-8", text.toUtf8(), "UTF-8"},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + text.toUtf8(), "UTF-8"},
        {"UTF-16LE with BOM", "\xFF\xFE" + QByteArray(utf16le(text)), "UTF-16LE"},
        {"UTF-16BE with BOM", "\xFE\xFF" + QByteArray(utf16be(text)), "UTF-16BE"},
        {"GBK without BOM", gb18030(text), "GB18030"},
    };
    for (const auto& c : cases) {
        // A fresh report for each case, so that no flag carries over from the one before.
        SRT::ReadReport report;
        expectItems(SrtParser::parseBytes(c.bytes, &report), items, c.name);
        EXPECT_EQ(report.encoding, c.encoding) << c.name;
        EXPECT_FALSE(report.undecodable) << c.name;
    }
    // Neither UTF-8 nor GB18030: read, but said to be damaged.
    SRT::ReadReport report;
    // 0x81 cannot start a UTF-8 character. In GB18030, 0x81 0x30 opens a four-byte sequence that
    // 0xFF cannot continue. The block is still returned, with a replacement character in its text.
    const auto damaged = SrtParser::parseBytes("1\n00:00:01,000 --> 00:00:02,000\n\x81\x30\xff\n", &report);
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_TRUE(report.undecodable);
    EXPECT_TRUE(damaged[0].text.contains(QChar::ReplacementCharacter));
}

// Files in the encodings users have, without byte-order mark: each is named
// by what it is, or read with a warning that the encoding is a guess.
TEST(SrtParser, OtherEncodingsAreNamedOrWarned)
{
    // Makes one block per line and uses the line's index as the seconds: index 1 gives number 2,
    // from 00:00:01,000 to 00:00:01,900. A list must therefore stay below 60 lines.
    auto srt = [](const QStringList& lines) {
        QString text;
        for (int i = 0; i < lines.size(); ++i)
            text += QStringLiteral("%1\r\n00:00:%2,000 --> 00:00:%2,900\r\n%3\r\n\r\n")
                        .arg(i + 1)
                        .arg(i, 2, 10, QLatin1Char('0'))
                        .arg(lines[i]);
        return text;
    };
    const QStringList traditional = {"我們今天晚上去哪裡?", "這是一個測試字幕", "請問你叫什麼名字", "謝謝你的幫忙"};
    const QStringList simplified = {"你好,今天晚上我们去哪里?", "这是一个测试字幕", "请问你叫什么名字", "谢谢你的帮忙"};
    const QStringList japanese = {"こんにちは、元気ですか", "今日はいい天気ですね", "また明日会いましょう", "ありがとう"};
    const QStringList korean = {"안녕하세요, 잘 지내세요?", "오늘 날씨가 좋네요", "내일 다시 만나요", "감사합니다"};
    // The curly apostrophe is a printable byte in Windows-1252 but a control code in ISO-8859-1,
    // which helps to tell the two apart.
    const QStringList french = {"Café au lait, s’il vous plaît", "Où est la gare? Ça va très bien", "Naïve façade",
                                "À bientôt, chère amie", "Déjà vu, voilà", "L’été à Noël", "Très élégant",
                                "Ça, c’est génial", "Hôtel près de la forêt", "Garçon, un crème s’il vous plaît"};
    const QStringList ascii = {"Hello there", "General Kenobi", "You are a bold one"};
    const struct {
        const char* name;
        QStringList lines;
        const char* encodeAs;
        // Compared exactly, so it holds the parser's upper-case spelling, not the name the encoder
        // is asked for.
        const char* named;
        // True means the encoding was chosen on thin evidence; the texts must come out right even
        // then.
        bool guessed;
    } cases[] = {
        {"Big5", traditional, "Big5", "BIG5", false},
        {"Shift-JIS", japanese, "Shift_JIS", "SHIFT_JIS", false},
        {"Windows-1252", french, "windows-1252", "WINDOWS-1252", false},
        {"EUC-KR", korean, "EUC-KR", "EUC-KR", false},
        {"GB18030", simplified, "GB18030", "GB18030", false},
        {"UTF-16LE without BOM", traditional, "UTF-16LE", "UTF-16LE", false},
        {"UTF-16BE without BOM", japanese, "UTF-16BE", "UTF-16BE", false},
        {"UTF-16LE without BOM, ASCII only", ascii, "UTF-16LE", "UTF-16LE", false},
        // Two words give too little to tell Chinese encodings apart.
        {"two GB18030 words", {"你好", "世界"}, "GB18030", "GB18030", true},
    };
    for (const auto& c : cases) {
        QStringEncoder encoder(c.encodeAs);
        ASSERT_TRUE(encoder.isValid()) << c.name;
        // Without a mark in front, the parser has just the content to judge by.
        const QByteArray bytes = encoder(srt(c.lines));
        SRT::ReadReport report;
        const auto items = SrtParser::parseBytes(bytes, &report);
        EXPECT_EQ(report.encoding, c.named) << c.name;
        EXPECT_EQ(report.guessed, c.guessed) << c.name;
        EXPECT_FALSE(report.undecodable) << c.name;
        QStringList texts;
        for (const auto& item : items)
            texts << item.text;
        // The right name is not enough: the decoded lines must match as well.
        EXPECT_EQ(texts, c.lines) << c.name;
    }
}

TEST(SrtParser, FilesAreReadWholeUpTo20MB)
{
    QTemporaryDir dir;
    QFile small(dir.filePath("a.srt"));
    ASSERT_TRUE(small.open(QIODevice::WriteOnly));
    small.write(QByteArray(kTwo).replace("\n", "\r\n"));
    // Closing flushes the bytes to disk, and opening again starts the read at the beginning.
    small.close();
    ASSERT_TRUE(small.open(QIODevice::ReadOnly));
    SRT::ReadReport report;
    expectItems(SrtParser::parseFile(small, &report), kTwoItems, "file");
    EXPECT_FALSE(report.tooLarge);

    QFile large(dir.filePath("large.srt"));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    // The file begins with two valid blocks, so an empty result proves that a file over the limit
    // is refused whole, not read in part.
    large.write(kTwo);
    ASSERT_TRUE(large.resize(SrtParser::kMaxFileBytes + 1)); // sparse
    large.close();
    ASSERT_TRUE(large.open(QIODevice::ReadOnly));
    // The report was filled by the small file and is reset before it is used again.
    report = {};
    EXPECT_TRUE(SrtParser::parseFile(large, &report).empty());
    EXPECT_TRUE(report.tooLarge);
}

TEST(SrtParser, OnlyRegularFilesAreOpened)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe.srt");
    // Opening a pipe for reading waits until someone writes to it, so a parser that opened first
    // and checked afterwards would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath("folder.srt");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString link = dir.filePath("link.srt");
    ASSERT_TRUE(QFile::link(fifo, link));
    // The link leads to the pipe and must be judged by its target; /dev/zero would deliver bytes
    // without end.
    for (const QString& path : {fifo, folder, link, QStringLiteral("/dev/zero")}) {
        SRT::ReadReport report;
        EXPECT_TRUE(SrtParser::parsePath(path, &report).empty()) << path.toStdString();
        EXPECT_TRUE(report.notRegular) << path.toStdString();
    }
    // A path that does not exist counts as a failed open and carries the system's text for ENOENT.
    SRT::ReadReport missing;
    EXPECT_TRUE(SrtParser::parsePath(dir.filePath("gone.srt"), &missing).empty());
    EXPECT_TRUE(missing.openFailed);
    EXPECT_EQ(missing.error.toStdString(), systemErrorText(ENOENT).toStdString());

    QFile file(dir.filePath("a.srt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kTwo);
    file.close();
    SRT::ReadReport report;
    expectItems(SrtParser::parsePath(file.fileName(), &report), kTwoItems, "regular file");
    EXPECT_FALSE(report.notRegular || report.openFailed);
}

// What the system says of a failed read reaches the user inside a Chinese
// sentence (the first page of a process's memory cannot be read).
TEST(SrtParser, AFailedReadIsSaidInChinese)
{
    // Opening succeeds and the first read, at address 0, fails, which gives a read error without a
    // broken disk.
    QFile memory(QStringLiteral("/proc/self/mem"));
    ASSERT_TRUE(memory.open(QIODevice::ReadOnly));
    SRT::ReadReport report;
    EXPECT_TRUE(SrtParser::parseFile(memory, &report).empty());
    ASSERT_TRUE(report.readFailed);
    // Were this text empty, the comparison below could pass without any reason in the brackets.
    EXPECT_FALSE(memory.errorString().isEmpty());
    EXPECT_EQ(report.error.toStdString(),
              QStringLiteral("读取文件时出错（%1）").arg(memory.errorString()).toStdString());
}

TEST(SrtParser, CalculateTimeCountsNonNumbersAsZero)
{
    // 3600000 + 120000 + 3000 + 4 = 3723004.
    EXPECT_EQ(SrtParser::calculateTime("01", "02", "03", "004"), 3723004);
    // "x" and the empty seconds count as 0, which leaves 60000 for the minute and 5. The last part
    // is read as a number, so "5" is 5 ms, not 500.
    EXPECT_EQ(SrtParser::calculateTime("x", "01", "", "5"), 60005);
}

TEST(SRTQTime, TimeOfDayForm)
{
    const SRTQTime t(3723004);
    EXPECT_EQ(t.time.toString("hh:mm:ss,zzz"), "01:02:03,004");
    EXPECT_EQ(t.getAllms(), 3723004);
    // A QTime ends at 86399999 ms, so a full day is already invalid and formats as an empty
    // string.
    EXPECT_FALSE(SRTQTime(86400000).time.isValid());
    EXPECT_EQ(SRTQTime(86400000).time.toString("hh:mm:ss,zzz"), "");
    EXPECT_FALSE(SRTQTime(-1).time.isValid());
    EXPECT_FALSE(SRTQTime().time.isValid());

    // Starts from 1000, so that a refused text can be seen to leave the old value in place.
    SRTQTime parsed(1000);
    // This form is bound to one day and refuses hour 24, which the any-length form below has no
    // trouble with.
    for (const char* bad : {"00:00:05", "00:00:61,000", "24:00:00,000", "0:00:05,000", "00:00:05,50", "aa:00:05,500"}) {
        EXPECT_FALSE(parsed.fromSRTString(bad)) << bad;
        EXPECT_EQ(parsed.getAllms(), 1000) << bad;
    }
    EXPECT_TRUE(parsed.fromSRTString("23:59:59,999"));
    EXPECT_EQ(parsed.getAllms(), 86399999);
}

TEST(SRTQTime, AnyLengthForm)
{
    qint64 ms = 0;
    // 100 h are 360000000 ms, and 1500 ms come on top.
    EXPECT_TRUE(SRTQTime::parseSRTString(u"100:00:01,500", &ms));
    EXPECT_EQ(ms, 360001500);
    EXPECT_EQ(SRTQTime::toSRTString(ms), "100:00:01,500");
    // Minute 60, a single hour digit, a trailing blank, no text and ten hour digits: the whole
    // string must fit the pattern.
    for (const char16_t* bad : {u"00:60:00,000", u"1:00:00,000", u"00:00:00,000 ", u"", u"1234567890:00:00,000"})
        EXPECT_FALSE(SRTQTime::parseSRTString(bad, &ms));
    // A negative time is written as zero, not with a sign.
    EXPECT_EQ(SRTQTime::toSRTString(-5), "00:00:00,000");
}
