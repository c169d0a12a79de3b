/*
 * Checks how a language table is loaded from JSON, ordered and searched. The loading and lookup
 * tests write JSON into a temporary directory, build a table from that path and compare its rows
 * as flat strings. One test swaps the process-wide Qt message handler to count warnings, and the
 * last checks the data of the shared instance.
 */
#include "subtitles/MyTranslate_Language.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

int g_warnings = 0;
QtMessageHandler g_previous = nullptr;
// Counts only warnings with exactly this text; other messages go on to the handler that was
// installed before, if there was one.
void countWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && text == "Error parsing JSON data")
        ++g_warnings;
    else if (g_previous)
        g_previous(type, context, text);
}

QString write(const QTemporaryDir& dir, const QByteArray& content)
{
    // The counter outlives the call, so a second write into the same directory gets a new file
    // name.
    static int n = 0;
    const QString path = dir.filePath(QString("table%1.json").arg(++n));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
}

QString describe(const QList<Al_Language>& list)
{
    QStringList parts;
    // The last three values go in with one call, so a "%1" inside a name is not taken for a
    // placeholder.
    for (const Al_Language& l : list)
        parts << QString("%1/%2/%3/%4").arg(l.id).arg(l.zh, l.en, l.code);
    return parts.join(' ');
}

} // namespace

TEST(MyTranslate_Language, TableOfFiles)
{
    QTemporaryDir dir;
    const struct {
        const char* name;
        QByteArray content;
        QString expected;
    } cases[] = {
        {"numeric order", R"({"2":{"zh":"英语","en":"English","code":"en"},"10":{"zh":"法语","en":"French","code":"fr"},
                             "1":{"zh":"中文","en":"Chinese","code":"zh","extra":3}})",
         "1/中文/Chinese/zh 2/英语/English/en 10/法语/French/fr"},
        {"a name that is no number is 0", R"({"3":{"code":"c"},"abc":{"code":"a"}})", "0///a 3///c"},
        {"a number beyond int is 0", R"({"99999999999":{"code":"big"},"1":{"code":"one"}})", "0///big 1///one"},
        {"values that are no object", R"({"1":5,"2":"text","3":{"zh":1,"code":"x"}})", "1/// 2/// 3///x"},
        {"empty file", "", ""},
        {"an array", "[]", ""},
        {"broken JSON", R"({"1":{"code":"x"})", ""},
    };
    // Rows are ordered by number: as text, "10" would come before "2". The file is closed when
    // write() returns, before the constructor reads it.
    for (const auto& c : cases)
        EXPECT_EQ(describe(MyTranslate_Language(write(dir, c.content)).languages), c.expected) << c.name;
    EXPECT_TRUE(MyTranslate_Language(dir.filePath("missing.json")).languages.isEmpty());
}

TEST(MyTranslate_Language, LookupsByCode)
{
    QTemporaryDir dir;
    // Code "en" occurs twice; row 2 is expected although row 5 is written first. The "auto" row
    // with id 3 must not replace the built-in answer with id 0.
    const MyTranslate_Language table(write(dir, R"({"5":{"zh":"后","en":"Later","code":"en"},
        "2":{"zh":"英语","en":"English","code":"en"},"3":{"zh":"别名","en":"Other","code":"auto"}})"));
    const Al_Language automatic = table.get_Al_Language_fromCode("auto");
    EXPECT_EQ(describe({automatic}), "0/自动监测/Automatic monitoring/auto");
    EXPECT_EQ(describe({table.get_Al_Language_fromCode("en")}), "2/英语/English/en");
    // Matching is case-sensitive. An unknown code comes back with id -1 and itself as both names.
    EXPECT_EQ(describe({table.get_Al_Language_fromCode("AUTO")}), "-1/AUTO/AUTO/AUTO");
    EXPECT_EQ(describe({table.get_Al_Language_fromCode("EN")}), "-1/EN/EN/EN");
}

TEST(MyTranslate_Language, AnEmptyTableWarnsOnEveryCall)
{
    QTemporaryDir dir;
    const MyTranslate_Language table(write(dir, "[]"));
    // Reset after construction, so that warnings from loading are not counted.
    g_warnings = 0;
    g_previous = qInstallMessageHandler(countWarnings);
    EXPECT_TRUE(table.GET_Al_Language().isEmpty());
    EXPECT_TRUE(table.GET_Al_Language().isEmpty());
    EXPECT_EQ(describe({table.get_Al_Language_fromCode("auto")}), "0/自动监测/Automatic monitoring/auto");
    EXPECT_EQ(describe({table.get_Al_Language_fromCode("ja")}), "-1/ja/ja/ja");
    qInstallMessageHandler(g_previous);
    // Four calls give three warnings, since the answer for "auto" does not depend on the table.
    EXPECT_EQ(g_warnings, 3);
}

TEST(MyTranslate_Language, TheShippedTableIsBesideTheProgram)
{
    const QList<Al_Language> all = MyTranslate_Language::shared().GET_Al_Language();
    // Stops here on a short list, because the loop below would pass on an empty one.
    ASSERT_GE(all.size(), 4);
    QSet<QString> codes;
    QSet<int> ids;
    for (const Al_Language& l : all) {
        // Ids 0 and -1 are taken by the automatic and unknown answers, and a key that is no number
        // also becomes 0.
        EXPECT_GT(l.id, 0);
        EXPECT_FALSE(l.zh.isEmpty());
        EXPECT_FALSE(l.en.isEmpty());
        codes.insert(l.code);
        ids.insert(l.id);
    }
    // Sets drop duplicates, so equal sizes mean that no code or id repeats.
    EXPECT_EQ(codes.size(), all.size());
    EXPECT_EQ(ids.size(), all.size());
    for (const char* code : {"zh", "en", "ja", "ko"})
        EXPECT_TRUE(codes.contains(code)) << code;
}
