/*
 * Drives the SRT caption page through its widgets, with a local translation service and scripted
 * dialogs, and checks rows, document, requests, messages and written files. A typical test builds
 * a PageFixture, imports a file made on the fly, picks languages, clicks translate or save and
 * reads the recorded dialogs. Answers arrive through the event loop, so tests wait for them before
 * checking. The dialog record grows during a test, so a test clears it or compares with an earlier
 * size before the step it judges. The service's normal answer is the source text behind a mark, as
 * in ⟪ja⟫Hello.
 */
#include "SubtitleTestKit.h"
#include "subtitles/Al_Language.h"
#include "subtitles/CaptionEditVC.h"
#include "subtitles/My_video_subORC.h"
#include "subtitles/SRTCustomItem.h"
#include "subtitles/SrtCaptionTrMainVC.h"
#include "subtitles/SrtParser.h"
#include "subtitles/SubtitleTranslateFlow.h"
#include "support/AccountFixture.h"
#include "support/SmallDisk.h"
#include "ui_CaptionEditVC.h"
#include "ui_SRTCustomItem.h"

#include <QClipboard>
#include <QDir>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fenra::test;

namespace {

// Picks the translation requests out of the service's log.
const QString kTranslationPath = AccountService::pathOf(AccountService::Endpoint::Translation);

// The SRT page over the local service, shown.
struct PageFixture
{
    // Pass false for tests that need no translation or that check what happens without a sign-in.
    explicit PageFixture(bool signedIn = true)
    {
        if (signedIn)
            EXPECT_TRUE(account.signIn());
        // Drops the sign-in traffic, so that what the log holds later comes from the page under
        // test.
        account.service.clearLog();
        page = std::make_unique<SrtCaptionTrMainVC>();
        page->resize(900, 700);
        page->show();
        // The simulated clicks aim at positions inside widgets, so the page has to be on screen
        // and laid out first.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        editor = page->captionPage();
        ui = editor->form();
    }

    void import(const QString& name, const QByteArray& bytes)
    {
        // The answer has to be in place before the click, because the click opens the file dialog
        // and that returns openPath. The path stays there afterwards, and tests read it back as
        // the path of the imported file.
        dialogs.openPath = writeFile(dir, name, bytes);
        QTest::mouseClick(ui->Import_pushButton, Qt::LeftButton);
    }
    void chooseTarget(const QString& code) { choose(ui->target_comboBox, code); }
    void chooseSource(const QString& code) { choose(ui->raw_tr_comboBox, code); }
    static void choose(QComboBox* list, const QString& code) { chooseLanguage(list, code); }
    // Clicks "一键翻译" and waits for the answer's message.
    void translate()
    {
        // Taken before the click, because a refusal may be reported while the click is still being
        // handled. Messages from earlier steps may stay in the list.
        const qsizetype before = dialogs.messages.size();
        QTest::mouseClick(ui->to_WebTranslation_pushButton, Qt::LeftButton);
        // A sign-in also ends the wait, since no translation message follows it. Declining either
        // question produces neither, so tests that decline click the button themselves; calling
        // this would run into the time limit.
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs.messages.size() > before || dialogs.signIns > 0; }, 120000));
        // Let anything else that was coming arrive.
        QCoreApplication::processEvents();
    }
    std::vector<SRT::SubtitleItem> exportIn(const char* radio)
    {
        // Found by object name, so a misspelt name gives null and the next line would crash.
        auto* button = editor->findChild<QRadioButton*>(radio);
        // On the indicator: the button is as wide as the longest of its column.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
        // The file is named after the mode, so a second export in the same mode meets the first
        // one's file and depends on the replace answer, which is yes by default. The mode and
        // savePath stay set afterwards, and some tests rely on that.
        dialogs.savePath = dir.filePath(QString::fromLatin1(radio) + ".srt");
        QTest::mouseClick(ui->saveDraft_pushButton, Qt::LeftButton);
        QFile file(dialogs.savePath);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << radio;
        // Reading the file back through the parser checks what was really written, not what the
        // page meant to write.
        return SRT::SrtParser::parseFile(file);
    }
    QStringList rowTexts(bool translations)
    {
        QStringList texts;
        for (int r = 0; r < ui->srt_widget->count(); ++r) {
            // The text comes from the row's editor widgets, so it is what the user sees; tests
            // compare the document separately.
            auto* row = ui->srt_widget->editorAt(r)->form();
            texts << (translations ? row->textEdit_2 : row->textEdit)->toPlainText();
        }
        return texts;
    }
    QStringList comboTexts(QComboBox* list)
    {
        QStringList texts;
        // Separators carry no data and become "-", which keeps the other entries at their
        // positions.
        for (int i = 0; i < list->count(); ++i)
            texts << (list->itemData(i).isValid() ? list->itemText(i) : QStringLiteral("-"));
        return texts;
    }

    // Members are destroyed in reverse order: the page goes first, while the dialogs are still
    // answered by the test and the service still exists. Moving the page above them would break
    // that.
    AccountFixture account;
    RecordedDialogs dialogs;
    QTemporaryDir dir;
    std::unique_ptr<SrtCaptionTrMainVC> page;
    // Borrowed from the page, which owns them; both are dangling once the page is gone.
    CaptionEditVC* editor = nullptr;
    Ui_CaptionEditVC* ui = nullptr;
};

// Reduces parsed captions to their texts for comparison with a string list; times are checked
// separately where they matter.
QStringList texts(const std::vector<SRT::SubtitleItem>& items)
{
    QStringList t;
    for (const auto& item : items)
        t << item.text;
    return t;
}

// One plain caption, one with a line break and one with markup. Written by srtOf they run from 0
// to 1.5 s, 2 to 3.5 s and 4 to 5.5 s.
const QStringList kThree = {"Hello", "Two lines\nhere", "<i>Bye</i>"};

} // namespace

TEST(CaptionEditVC, ANewPageIsEmptyFromAutoToEnglish)
{
    // Without a sign-in: nothing here reaches the service.
    PageFixture f(false);
    EXPECT_EQ(f.ui->srt_widget->count(), 0);
    EXPECT_EQ(f.ui->raw_tr_comboBox->currentText(), "自动监测");
    EXPECT_EQ(f.ui->target_comboBox->currentData().value<Al_Language>().code, "en");
    // The document already holds the default target, so a translation can start without the user
    // touching the list.
    EXPECT_EQ(f.editor->document()->translate_languages, QStringList({"en"}));
    EXPECT_EQ(f.ui->translation_info_label->text(), "自动监测 -> 英语\n原文字数统计: 0\n");
    EXPECT_FALSE(f.ui->more_toolButton->isVisible());
    EXPECT_EQ(f.editor->outputMode(), 0);
    const QStringList source = f.comboTexts(f.ui->raw_tr_comboBox);
    const QStringList target = f.comboTexts(f.ui->target_comboBox);
    // The common languages come first, then a separator, then the rest. The source list has one
    // more entry in front, the automatic detection, which is why it equals the target list from
    // index 1 on.
    EXPECT_EQ(source.mid(0, 7), QStringList({"自动监测", "中文(简体)", "英语", "日语", "韩语", "-", "中文(繁体)"}));
    EXPECT_EQ(target.mid(0, 6), QStringList({"中文(简体)", "英语", "日语", "韩语", "-", "中文(繁体)"}));
    EXPECT_EQ(source.mid(1), target);
    // A set drops duplicates, so equal sizes mean that no language is listed twice. It also limits
    // the list to one separator, since two "-" would collapse as well.
    EXPECT_EQ(QSet<QString>(target.begin(), target.end()).size(), target.size());
}

TEST(CaptionEditVC, ImportReplacesTheCaptionsAndKeepsTheChoices)
{
    PageFixture f(false);
    f.import("first.srt", srtOf(kThree));
    EXPECT_EQ(f.dialogs.captions.value(0), "添加SRT字幕文件");
    EXPECT_EQ(f.rowTexts(false), kThree);
    EXPECT_EQ(f.ui->name_label->text(), "first");
    // The braced form of a UUID: 32 hexadecimal digits and 4 hyphens make the 36 characters
    // between the braces.
    static const QRegularExpression braced("^\\{[0-9a-f-]{36}\\}$");
    for (const My_sub_ok& b : f.editor->document()->sub_list)
        EXPECT_TRUE(braced.match(b.uuid).hasMatch()) << b.uuid.toStdString();
    // Caption 1 of srtOf starts at 2 x 1 = 2 s and ends at 2 x 1 + 1.5 = 3.5 s, held here in
    // milliseconds.
    EXPECT_EQ(f.editor->document()->sub_list[1].start_ms, 2000);
    EXPECT_EQ(f.editor->document()->sub_list[1].end_ms, 3500);

    // Source, target and output mode are all moved away from their defaults, so a reset by the
    // second import would show.
    f.chooseSource("zh");
    f.chooseTarget("ja");
    QTest::mouseClick(f.ui->translation_below_radioButton, Qt::LeftButton, {},
                      QPoint(8, f.ui->translation_below_radioButton->height() / 2));
    const QStringList listBefore = f.comboTexts(f.ui->target_comboBox);
    // A GBK file, as Chinese users often have, and a name with several dots.
    QStringEncoder gbk("GB18030");
    // Long enough for the encoding to be recognised without a guess, so no message is expected at
    // the end; the two short captions of short.srt in the next test do bring one.
    const QStringList chinese = {"你好,今天晚上我们去哪里?", "这是一个测试字幕,请问你叫什么名字"};
    f.import("second.part.srt", gbk(QString::fromUtf8(srtOf(chinese))));
    EXPECT_EQ(f.rowTexts(false), chinese);
    // The label keeps the name up to its first dot, so "second.part.srt" becomes "second". The
    // encoding is added here, while the UTF-8 file above shows its name alone.
    EXPECT_EQ(f.ui->name_label->text(), "second  (GB18030)");
    EXPECT_EQ(f.editor->document()->source_language, "zh");
    // The chosen target moves to the front and the earlier one stays behind it: "en" becomes "ja",
    // "en".
    EXPECT_EQ(f.editor->document()->translate_languages, QStringList({"ja", "en"}));
    EXPECT_EQ(f.ui->raw_tr_comboBox->currentText(), "中文(简体)");
    EXPECT_EQ(f.ui->target_comboBox->currentText(), "日语");
    // 1 is the mode of the radio button clicked above, the translation below the source; a new
    // page has 0.
    EXPECT_EQ(f.editor->outputMode(), 1);
    EXPECT_EQ(f.comboTexts(f.ui->target_comboBox), listBefore);
    EXPECT_TRUE(f.dialogs.messages.isEmpty());
}

TEST(CaptionEditVC, ImportsThatFailSaySoAndKeepTheCaptions)
{
    PageFixture f(false);
    // The captions that must survive the failing imports below.
    f.import("good.srt", srtOf(kThree));
    // Each case carries its own import step, because some need a file that writeFile cannot make.
    // The lambdas refer to the fixture, so the table must not outlive it.
    const struct {
        const char* name;
        std::function<void()> import;
        QString message;
    } cases[] = {
        {"no captions", [&] { f.import("a.b.c.srt", "just text\n"); }, "没有字幕内容"},
        {"cannot open",
         [&] {
             // Nothing creates this file, so opening it fails.
             f.dialogs.openPath = f.dir.filePath("gone.srt");
             QTest::mouseClick(f.ui->Import_pushButton, Qt::LeftButton);
         },
         "无法打开文件"},
        {"a FIFO",
         [&] {
             f.dialogs.openPath = f.dir.filePath("pipe.srt");
             // Opening a FIFO for reading waits for a writer, so an import that did not check the
             // kind of file first would hang here. A failing ASSERT leaves the lambda only, and
             // the loop then goes on with its own checks.
             ASSERT_EQ(::mkfifo(QFile::encodeName(f.dialogs.openPath).constData(), 0600), 0);
             QTest::mouseClick(f.ui->Import_pushButton, Qt::LeftButton);
         },
         "无法打开文件: 不是普通文件"},
        {"over 20 MB",
         [&] {
             const QString path = writeFile(f.dir, "huge.srt", srtOf(kThree));
             // One byte over the limit. The beginning is still valid captions, so the size is the
             // one reason to refuse it.
             QFile(path).resize(SRT::SrtParser::kMaxFileBytes + 1);
             f.dialogs.openPath = path;
             QTest::mouseClick(f.ui->Import_pushButton, Qt::LeftButton);
         },
         "文件超过20MB"},
    };
    for (const auto& c : cases) {
        // Cleared per case, so that the single message found below belongs to this import.
        f.dialogs.messages.clear();
        c.import();
        ASSERT_EQ(f.dialogs.messages.size(), 1) << c.name;
        // Compared by its beginning, since a message may go on with details of the failure.
        EXPECT_TRUE(f.dialogs.messages[0].second.startsWith(c.message)) << c.name;
        EXPECT_EQ(f.rowTexts(false), kThree) << c.name;
        // The page still names the file it shows, and exports beside it.
        EXPECT_EQ(f.ui->name_label->text(), "good") << c.name;
    }
    f.exportIn("outRawradioButton");
    // The failed imports did not replace the remembered path, so the proposal still lies beside
    // good.srt. It has "_1" because good.srt itself is the imported file.
    EXPECT_EQ(f.dialogs.folders.last(), f.dir.filePath("good_1.srt"));
    // Bytes no encoding reads: imported, and said so.
    f.dialogs.messages.clear();
    f.import("damaged.srt", "1\n00:00:01,000 --> 00:00:02,000\nok \x81\x30\xff\n");
    EXPECT_EQ(f.ui->srt_widget->count(), 1);
    ASSERT_EQ(f.dialogs.messages.size(), 1);
    EXPECT_TRUE(f.dialogs.messages[0].second.contains("无法识别"));
    // Too few Chinese characters to tell the encoding: read, and said to be a guess.
    f.dialogs.messages.clear();
    QStringEncoder gbk("GB18030");
    f.import("short.srt", gbk(QString::fromUtf8(srtOf({"你好", "世界"}))));
    EXPECT_EQ(f.rowTexts(false), QStringList({"你好", "世界"}));
    EXPECT_EQ(f.ui->name_label->text(), "short  (GB18030)");
    ASSERT_EQ(f.dialogs.messages.size(), 1);
    EXPECT_EQ(f.dialogs.messages[0].second, "无法确定文件的编码,已按GB18030读取,请检查字幕内容是否正确");
}

TEST(CaptionEditVC, ImportStartsInDownloadsOrAtHomeAndExportBesideTheImportedFile)
{
    PageFixture f(false);
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The test's own home, never the user's.
    ASSERT_EQ(QDir::homePath(), useTemporarySettingsHome());
    // The loop below deletes this folder with all it holds, so the test stops here unless it lies
    // inside the temporary home.
    ASSERT_TRUE(downloads.startsWith(QDir::homePath() + "/"));
    // The folder is there in the first round and gone in the second, on the same page. The second
    // import then starts at home, so the folder of the last import is not what decides.
    for (const bool present : {true, false}) {
        if (present)
            ASSERT_TRUE(QDir().mkpath(downloads));
        else
            ASSERT_TRUE(QDir(downloads).removeRecursively());
        f.dialogs.folders.clear();
        f.import("three.srt", srtOf(kThree));
        f.exportIn("outRawradioButton");
        // The import dialog starts in the download folder if that exists and in the home folder
        // otherwise.
        const QString folder = present ? downloads : QDir::homePath();
        // Saving starts beside the imported file, under its name but not as
        // the file itself.
        EXPECT_EQ(f.dialogs.folders, QStringList({folder, f.dir.filePath("three_1.srt")})) << present;
    }
}

TEST(CaptionEditVC, TranslatesToJapaneseAndExportsEveryMode)
{
    PageFixture f;
    f.import("three.srt", srtOf(kThree));
    f.chooseTarget("ja");
    f.translate();
    ASSERT_EQ(f.dialogs.confirms.size(), 1);
    EXPECT_EQ(f.dialogs.confirms[0].first, "再次确认");
    // The question repeats the label's text, so the user confirms the same languages and character
    // count that the page shows.
    EXPECT_EQ(f.dialogs.confirms[0].second, f.ui->translation_info_label->text());
    EXPECT_EQ(f.dialogs.messageTexts(), QStringList({"翻译成功请求完成\n3条字幕已翻译"}));
    const QStringList japanese = {"⟪ja⟫Hello", "⟪ja⟫Two lines\nhere", "⟪ja⟫<i>Bye</i>"};
    EXPECT_EQ(f.rowTexts(true), japanese);

    const auto requests = f.account.service.requestsTo(kTranslationPath);
    // The three captions travel together in one request.
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(requests[0].body).object();
    EXPECT_EQ(body.value("source_language").toString(), "auto");
    EXPECT_EQ(body.value("target_language").toString(), "ja");
    // The keys are the captions' positions from 0, written as strings, and the answer is matched
    // to the captions through them. A line break and markup go out unchanged.
    EXPECT_EQ(body.value("format_type").toString(), "mysrt");
    EXPECT_EQ(body.value("source_text").toObject(),
              QJsonObject({{"0", "Hello"}, {"1", "Two lines\nhere"}, {"2", "<i>Bye</i>"}}));

    // The whole translation follows the whole source text; with two-line captions the lines are
    // not interleaved.
    EXPECT_EQ(texts(f.exportIn("translation_below_radioButton")),
              QStringList({"Hello\n⟪ja⟫Hello", "Two lines\nhere\n⟪ja⟫Two lines\nhere", "<i>Bye</i>\n⟪ja⟫<i>Bye</i>"}));
    EXPECT_EQ(f.dialogs.captions.last(), "保存srt文件");
    EXPECT_EQ(texts(f.exportIn("translation_above_radioButton")),
              QStringList({"⟪ja⟫Hello\nHello", "⟪ja⟫Two lines\nhere\nTwo lines\nhere", "⟪ja⟫<i>Bye</i>\n<i>Bye</i>"}));
    EXPECT_EQ(texts(f.exportIn("only_translations_radioButton")), japanese);
    const auto source = f.exportIn("outRawradioButton");
    EXPECT_EQ(texts(source), kThree);
    ASSERT_EQ(source.size(), 3u);
    // Caption 2 runs from 4 s to 5.5 s, so the times came through import and export unchanged.
    EXPECT_EQ(source[2].start, 4000);
    EXPECT_EQ(source[2].end, 5500);
    // Still the translation's message alone: the four exports that worked reported nothing.
    EXPECT_EQ(f.dialogs.messages.size(), 1);

    // An export that cannot be written says so and leaves nothing behind.
    f.dialogs.savePath = f.dir.filePath("no/such/folder/out.srt");
    // The folder of this path does not exist, and the mode is still the one of the last export.
    QTest::mouseClick(f.ui->saveDraft_pushButton, Qt::LeftButton);
    ASSERT_EQ(f.dialogs.messages.size(), 2);
    EXPECT_EQ(f.dialogs.messages.last().first, "导出失败");
}

TEST(CaptionEditVC, RefusalsChangeNothing)
{
    PageFixture f;
    f.import("three.srt", srtOf(kThree));
    f.chooseSource("ja");
    f.chooseTarget("ja");
    // The refusal comes as a message, so the wait in translate() ends although no request is sent.
    f.translate();
    EXPECT_EQ(f.dialogs.messageTexts(), QStringList({"翻译失败译文语言和原文不能相同"}));
    EXPECT_EQ(f.rowTexts(true), QStringList({"", "", ""}));
    // The same language on both sides is refused on the page itself; the service never hears of
    // it.
    EXPECT_TRUE(f.account.service.requestsTo(kTranslationPath).isEmpty());

    // "取消" sends nothing.
    f.chooseTarget("en");
    f.dialogs.translate = false;
    QTest::mouseClick(f.ui->to_WebTranslation_pushButton, Qt::LeftButton);
    // No request is waiting for an answer, so none was started.
    EXPECT_EQ(f.editor->translateFlow()->outstanding(), 0);
    // One question per attempt: the refusal for equal languages also came after its question had
    // been accepted.
    EXPECT_EQ(f.dialogs.confirms.size(), 2);
}

TEST(CaptionEditVC, WithoutTokenTheSignInIsOffered)
{
    PageFixture f(false);
    f.import("three.srt", srtOf(kThree));
    f.dialogs.signIn = false;
    QTest::mouseClick(f.ui->to_WebTranslation_pushButton, Qt::LeftButton);
    // The translation is confirmed first, and then the missing sign-in is noticed and offered.
    ASSERT_EQ(f.dialogs.confirms.size(), 2);
    EXPECT_EQ(f.dialogs.confirms[1], qMakePair(QString("登录才能继续"), QString("登录才能继续")));
    EXPECT_EQ(f.dialogs.signIns, 0);
    f.dialogs.signIn = true;
    // After the refusal the page is as before, so the same click asks again, and this time the
    // accepted offer starts one sign-in.
    QTest::mouseClick(f.ui->to_WebTranslation_pushButton, Qt::LeftButton);
    EXPECT_EQ(f.dialogs.signIns, 1);
    EXPECT_TRUE(f.dialogs.messages.isEmpty());
}

TEST(CaptionEditVC, AnAnswerAfterTheCaptionsChangedIsRefused)
{
    PageFixture f;
    f.import("three.srt", srtOf(kThree));
    f.chooseTarget("ja");
    // Keeps the answer away long enough for a caption to be inserted while the request is out.
    f.account.service.setDelay(AccountService::Endpoint::Translation, std::chrono::milliseconds(300));
    QTest::mouseClick(f.ui->to_WebTranslation_pushButton, Qt::LeftButton);
    // A caption inserted while the request is out.
    QTest::mouseClick(f.ui->srt_widget->editorAt(0)->form()->addpushButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.dialogs.messages.isEmpty(); }, 120000));
    // The request numbers the captions by position, so after an insertion the same number can mean
    // another caption, and writing the answer could put a translation in the wrong row.
    EXPECT_TRUE(f.dialogs.messages[0].second.startsWith("翻译结果没有写入"));
    for (const My_sub_ok& b : f.editor->document()->sub_list)
        EXPECT_TRUE(b.translations.isEmpty());
    // Four rows now, the inserted one included, and none has a translation.
    EXPECT_EQ(f.rowTexts(true), QStringList({"", "", "", ""}));
}

TEST(CaptionEditVC, AFailureEndsOnlyItsOwnRequest)
{
    PageFixture f;
    f.import("three.srt", srtOf(kThree));
    f.chooseTarget("ja");
    // The first answer is held back so that the second request can overtake it.
    f.account.service.setDelay(AccountService::Endpoint::Translation, std::chrono::milliseconds(500));
    QTest::mouseClick(f.ui->to_WebTranslation_pushButton, Qt::LeftButton);
    // The service must have received the first request before its delay and fault are changed,
    // because these changes are meant for the second one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.account.service.requestsTo(kTranslationPath).size() == 1; }, 120000));
    // The second request, into French, fails while the first is still out.
    f.account.service.setDelay(AccountService::Endpoint::Translation, std::chrono::milliseconds(0));
    f.account.service.setFault(AccountService::Endpoint::Translation, AccountService::Fault::ServerError);
    f.chooseTarget("fr");
    QTest::mouseClick(f.ui->to_WebTranslation_pushButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.dialogs.messages.size() == 2; }, 120000));
    // The failure comes first although its request was sent second: it has no delay, while the
    // first answer is still held back.
    EXPECT_TRUE(f.dialogs.messages[0].second.startsWith("翻译失败Error: ")) << f.dialogs.messages[0].second.toStdString();
    EXPECT_EQ(f.dialogs.messages[1].second, "翻译成功请求完成\n3条字幕已翻译");
    // The target on the page is French by now. The late answer is still stored under "ja", the
    // language its request was made for.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f.editor->document()->sub_list[i].translations.value("ja"), "⟪ja⟫" + kThree[i]) << i;
    // Both requests have been counted off, the failed one as well as the good one.
    EXPECT_EQ(f.editor->translateFlow()->outstanding(), 0);
}

TEST(CaptionEditVC, AReplyTranslatingLessSaysHowMany)
{
    PageFixture f;
    const struct {
        AccountService::Fault fault;
        QString message;
        QStringList translations;
    } cases[] = {
        {AccountService::Fault::NoTexts, "翻译失败:服务没有返回任何字幕的译文(共3条)", {"", "", ""}},
        {AccountService::Fault::FirstTextOnly, "翻译不完整:3条字幕中只有1条返回了译文,其余保持原样",
         {"⟪ja⟫Hello", "", ""}},
        {AccountService::Fault::TextsAsString, "翻译失败", {"", "", ""}},
        {AccountService::Fault::None, "翻译成功请求完成\n3条字幕已翻译", {"⟪ja⟫Hello", "⟪ja⟫Two lines\nhere", "⟪ja⟫<i>Bye</i>"}},
    };
    for (const auto& c : cases) {
        // Importing again drops the translations of the previous round, so the expected rows
        // depend on this round's answer alone.
        f.import("three.srt", srtOf(kThree));
        f.chooseTarget("ja");
        // Set in each round, since a fault stays in force until it is replaced; the last case sets
        // None and shows that the page recovers.
        f.account.service.setFault(AccountService::Endpoint::Translation, c.fault);
        f.dialogs.messages.clear();
        f.translate();
        ASSERT_EQ(f.dialogs.messages.size(), 1) << c.message.toStdString();
        // For the answer of the wrong type the table gives just the start of the message, so the
        // rest is left open.
        EXPECT_TRUE(f.dialogs.messages[0].second.startsWith(c.message)) << f.dialogs.messages[0].second.toStdString();
        EXPECT_EQ(f.rowTexts(true), c.translations) << c.message.toStdString();
    }
}

// After a full translation, an answer with empty, blank or invisible texts
// leaves the earlier translations as they were, and says how many it
// translated.
TEST(CaptionEditVC, EmptyOrBlankAnswersKeepTheEarlierTranslations)
{
    PageFixture f;
    f.import("three.srt", srtOf(kThree));
    f.chooseTarget("ja");
    // A full, good translation first, so that the poor answers below have something to overwrite.
    f.translate();
    const QStringList japanese = {"⟪ja⟫Hello", "⟪ja⟫Two lines\nhere", "⟪ja⟫<i>Bye</i>"};
    ASSERT_EQ(f.rowTexts(true), japanese);
    const struct {
        AccountService::Fault fault;
        QString message;
    } cases[] = {
        {AccountService::Fault::EmptyAfterFirst, "翻译不完整:3条字幕中只有1条返回了译文,其余保持原样"},
        {AccountService::Fault::BlankTexts, "翻译失败:服务没有返回任何字幕的译文(共3条)"},
        {AccountService::Fault::InvisibleTexts, "翻译失败:服务没有返回任何字幕的译文(共3条)"},
    };
    // Unlike the test before, nothing is imported between rounds: the same translations have to
    // survive all three answers.
    for (const auto& c : cases) {
        f.account.service.setFault(AccountService::Endpoint::Translation, c.fault);
        f.dialogs.messages.clear();
        f.translate();
        EXPECT_EQ(f.dialogs.messageTexts(), QStringList({c.message}));
        EXPECT_EQ(f.rowTexts(true), japanese) << c.message.toStdString();
        // The document is checked besides the rows, because the two could differ after a partial
        // write.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(f.editor->document()->sub_list[i].translations.value("ja"), japanese[i]) << i;
        EXPECT_EQ(texts(f.exportIn("only_translations_radioButton")), japanese) << c.message.toStdString();
    }
}

// A reply whose texts hold lone surrogates, U+FFFE or U+FFFF, or nothing but
// noncharacters, is no translation: it says so, and after a good translation
// the rows, the document and the export keep the good one (no "?" in place).
TEST(CaptionEditVC, RepliesOfNoTextAreNoTranslation)
{
    PageFixture f;
    QStringList twenty, japanese;
    // Twenty captions, so the count in the expected messages is 20.
    for (int i = 0; i < 20; ++i) {
        twenty << QStringLiteral("Line %1").arg(i);
        japanese << QStringLiteral("⟪ja⟫Line %1").arg(i);
    }
    f.import("twenty.srt", srtOf(twenty));
    f.chooseTarget("ja");
    // Makes the service put these bytes in the place of a caption's text, translates, and returns
    // the messages of this attempt alone.
    auto answer = [&](const NoTextReply& reply) {
        f.account.service.setFault(AccountService::Endpoint::Translation, AccountService::Fault::RawTexts);
        f.account.service.setRawText(reply.text);
        f.dialogs.messages.clear();
        f.translate();
        return f.dialogs.messageTexts();
    };
    // The first pass runs with no translation present and shows that nothing is written; the pass
    // further down repeats it with good translations and shows that nothing is lost.
    for (const NoTextReply& reply : noTextReplies()) {
        SCOPED_TRACE(reply.name);
        // A reply that can be read is reported as holding no translation for the 20 captions; one
        // that cannot is refused as unreadable.
        EXPECT_EQ(answer(reply), QStringList({reply.message(20)}));
        EXPECT_EQ(f.rowTexts(true), QStringList(20, QString()));
    }

    // The raw texts of the loop would stay in force without this.
    f.account.service.setFault(AccountService::Endpoint::Translation, AccountService::Fault::None);
    f.dialogs.messages.clear();
    f.translate();
    ASSERT_EQ(f.dialogs.messageTexts(), QStringList({"翻译成功请求完成\n20条字幕已翻译"}));
    ASSERT_EQ(f.rowTexts(true), japanese);
    for (const NoTextReply& reply : noTextReplies()) {
        SCOPED_TRACE(reply.name);
        EXPECT_EQ(answer(reply), QStringList({reply.message(20)}));
        EXPECT_EQ(f.rowTexts(true), japanese);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(f.editor->document()->sub_list[i].translations.value("ja"), japanese[i]) << i;
        EXPECT_EQ(texts(f.exportIn("only_translations_radioButton")), japanese);
    }
}

// Characters newer than Qt's Unicode tables are text: sent as they are,
// translated by a reply that holds them, shown and exported byte for byte,
// also over the user's own SRT file once its replacing is agreed to.
TEST(CaptionEditVC, NewerCharactersAreTranslatedAndExportedWhole)
{
    PageFixture f;
    // New characters before a word, after Chinese text, and with nothing else beside them, so that
    // no caption depends on a familiar neighbour.
    const QStringList source = {QString::fromUcs4(U"\U0001FA77 Hello"), QString::fromUcs4(U"第二 \U0001FAE8"),
                                QString::fromUcs4(U"\U0002EBF0\U00031350")};
    f.import("movie.srt", srtOf(source));
    // Kept for the end of the test, where the export goes over this same file.
    const QString imported = f.dialogs.openPath;
    EXPECT_EQ(f.rowTexts(false), source);
    f.chooseTarget("ja");
    for (const NewerTextReply& reply : newerTextReplies()) {
        SCOPED_TRACE(reply.name);
        f.account.service.setFault(AccountService::Endpoint::Translation, AccountService::Fault::RawTexts);
        f.account.service.setRawText(reply.text);
        f.dialogs.messages.clear();
        f.translate();
        EXPECT_EQ(f.dialogs.messageTexts(), QStringList({"翻译成功请求完成\n3条字幕已翻译"}));
        // The service gives all three captions the same raw text, so three equal rows are
        // expected.
        EXPECT_EQ(f.rowTexts(true), QStringList(3, reply.translation));
        EXPECT_EQ(texts(f.exportIn("only_translations_radioButton")), QStringList(3, reply.translation));
        // savePath still names the file exportIn has just written. Its bytes are read directly, as
        // reading through the parser alone could hide a change made in writing and undone in
        // reading.
        QFile written(f.dialogs.savePath);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        EXPECT_EQ(bytes.count(reply.translation.toUtf8()), 3);
        // These bytes are U+FFFD in UTF-8, the replacement character a lossy conversion leaves
        // behind.
        EXPECT_FALSE(bytes.contains("\xEF\xBF\xBD"));
    }
    const auto requests = f.account.service.requestsTo(kTranslationPath);
    ASSERT_FALSE(requests.isEmpty());
    // The last request is enough: the source texts do not change between the rounds, and these are
    // the characters as they went out.
    EXPECT_EQ(QJsonDocument::fromJson(requests.last().body).object().value("source_text").toObject(),
              QJsonObject({{"0", source[0]}, {"1", source[1]}, {"2", source[2]}}));

    // Pasted into a caption's translation field.
    QTextEdit* field = f.ui->srt_widget->editorAt(1)->form()->textEdit_2;
    // Emptied first, so that the field holds the pasted text and nothing of the last reply.
    field->clear();
    QGuiApplication::clipboard()->setText(QString::fromUcs4(U"\U0001FA77\U0001F6DC"));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    // An edit in the field reaches the document at once, under the current target language.
    EXPECT_EQ(f.editor->document()->sub_list[1].translations.value("ja"), QString::fromUcs4(U"\U0001FA77\U0001F6DC"));
    EXPECT_EQ(texts(f.exportIn("only_translations_radioButton")).value(1), QString::fromUcs4(U"\U0001FA77\U0001F6DC"));

    // The source texts over the imported file itself.
    auto* raw = f.ui->outRawradioButton;
    QTest::mouseClick(raw, Qt::LeftButton, {}, QPoint(8, raw->height() / 2));
    f.dialogs.savePath = imported;
    f.dialogs.confirms.clear();
    QTest::mouseClick(f.ui->saveDraft_pushButton, Qt::LeftButton);
    // Replacing is asked about once, and the fixture's default answer agrees.
    ASSERT_EQ(f.dialogs.confirms.size(), 1);
    QFile file(imported);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    for (const QString& text : source)
        EXPECT_TRUE(bytes.contains(text.toUtf8())) << text.toStdString();
    EXPECT_FALSE(bytes.contains("\xEF\xBF\xBD"));
    // Reading the replaced file again gives the captions it was imported with.
    EXPECT_EQ(texts(SRT::SrtParser::parseBytes(bytes)), source);
}

// An export that would hold no text is refused with the reason, before a
// file is asked for.
TEST(CaptionEditVC, AnExportWithoutTextIsRefused)
{
    PageFixture f;
    f.dialogs.savePath = f.dir.filePath("out.srt");
    // Nothing has been imported yet, so there are no captions at all; the message differs from the
    // one for missing translations below.
    QTest::mouseClick(f.ui->saveDraft_pushButton, Qt::LeftButton);
    ASSERT_EQ(f.dialogs.messages.size(), 1);
    EXPECT_EQ(f.dialogs.messages[0], qMakePair(QString("导出失败"), QString("没有可导出的字幕")));

    // Blank answers translate nothing: the translations alone hold no text.
    f.import("three.srt", srtOf(kThree));
    f.account.service.setFault(AccountService::Endpoint::Translation, AccountService::Fault::BlankTexts);
    f.translate();
    EXPECT_EQ(f.rowTexts(true), QStringList({"", "", ""}));
    // Drops the message of the failed translation, so that the refusal of the export is counted
    // alone.
    f.dialogs.messages.clear();
    // The page is still in its starting mode, which exports the translations alone.
    QTest::mouseClick(f.ui->saveDraft_pushButton, Qt::LeftButton);
    ASSERT_EQ(f.dialogs.messages.size(), 1);
    EXPECT_EQ(f.dialogs.messages[0].second, "字幕还没有译文,没有导出:请先翻译");
    // The record also holds the caption of the import dialog, so it is searched for the save
    // dialog's.
    EXPECT_TRUE(f.dialogs.captions.filter("保存srt文件").isEmpty());
    EXPECT_FALSE(QFile::exists(f.dialogs.savePath));
    // The source texts can be.
    EXPECT_EQ(texts(f.exportIn("outRawradioButton")), kThree);
}

// The save dialog proposes the imported file's name; a name typed without
// ".srt" gets it, and replacing a file of that name is asked first; a file
// its owner made read-only is not replaced.
TEST(CaptionEditVC, TheExportIsNamedWithSrt)
{
    // The imported file ends in ".txt", so the proposal has to change the extension.
    PageFixture f;
    f.import("movie.en.txt", srtOf(kThree));
    auto* raw = f.ui->outRawradioButton;
    QTest::mouseClick(raw, Qt::LeftButton, {}, QPoint(8, raw->height() / 2));
    f.dialogs.savePath = f.dir.filePath("typed");
    QTest::mouseClick(f.ui->saveDraft_pushButton, Qt::LeftButton);
    // Just the last extension is replaced: "movie.en.txt" gives "movie.en.srt". That name is free
    // and is not the imported file, so it gets no "_1".
    EXPECT_EQ(f.dialogs.folders.last(), f.dir.filePath("movie.en.srt"));
    // The name as typed is not created; the text goes to "typed.srt".
    EXPECT_FALSE(QFile::exists(f.dialogs.savePath));
    QFile written(f.dialogs.savePath + ".srt");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(texts(SRT::SrtParser::parseFile(written)), kThree);
    EXPECT_TRUE(f.dialogs.confirms.isEmpty());

    // Its content is no SRT at all, so any write to it would show in the comparison.
    const QString kept = writeFile(f.dir, "kept.srt", "keep");
    f.dialogs.savePath = f.dir.filePath("kept");
    f.dialogs.replace = false;
    QTest::mouseClick(f.ui->saveDraft_pushButton, Qt::LeftButton);
    ASSERT_EQ(f.dialogs.confirms.size(), 1);
    // The question names the path with ".srt" added: the check for an existing file looks at the
    // final name, not at "kept" as typed.
    EXPECT_EQ(f.dialogs.confirms[0].second, kept + " 已存在,要替换它吗?");
    QFile keptFile(kept);
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), "keep");
    // The same object changes the permissions and is opened again below, so it must be closed
    // here.
    keptFile.close();
    // Declining to replace is the user's choice and is not reported as a failure.
    EXPECT_TRUE(f.dialogs.messages.isEmpty());

    // One its owner made read-only is refused without a question.
    ASSERT_TRUE(keptFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // With yes as the answer, a question asked by mistake would go on to the write, and the checks
    // below would notice both.
    f.dialogs.replace = true;
    f.dialogs.confirms.clear();
    QTest::mouseClick(f.ui->saveDraft_pushButton, Qt::LeftButton);
    EXPECT_TRUE(f.dialogs.confirms.isEmpty());
    EXPECT_EQ(f.dialogs.messageTexts(), QStringList{"无法写入 " + kept + ": 文件为只读"});
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), "keep");
}

// An export chosen under a link goes to the file the link leads to: asked
// about as that file is, refused as it would be (a read-only one without a
// question), made there when the link leads to nothing yet. The link stays.
TEST(CaptionEditVC, TheExportGoesWhereALinkLeads)
{
    enum class Target { AFile, AReadOnlyFile, Nothing };
    const struct
    {
        const char* name;
        Target target;
    } cases[] = {
        {"a link to a file", Target::AFile},
        {"a link to a read-only file", Target::AReadOnlyFile},
        {"a link to nothing yet", Target::Nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new page and folder per case, so no link or message is left from the case before.
        PageFixture f;
        f.import("movie.srt", srtOf(kThree));
        auto* raw = f.ui->outRawradioButton;
        QTest::mouseClick(raw, Qt::LeftButton, {}, QPoint(8, raw->height() / 2));
        QTemporaryDir elsewhere;
        // The real file lies in a folder of its own, which makes it easy to see what the export
        // leaves beside it.
        const QString real = elsewhere.filePath("kept.srt");
        if (c.target != Target::Nothing) {
            writeFile(elsewhere, "kept.srt", "keep");
            if (c.target == Target::AReadOnlyFile)
                ASSERT_TRUE(QFile::setPermissions(real, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        }
        const QString link = f.dir.filePath("linked.srt");
        // A symbolic link can be made before its target exists, which the third case needs.
        ASSERT_TRUE(QFile::link(real, link));
        f.dialogs.savePath = link;
        f.dialogs.replace = true;
        QTest::mouseClick(f.ui->saveDraft_pushButton, Qt::LeftButton);
        // A question is asked for the writable file alone: the read-only one is refused outright,
        // and with no target there is nothing to replace.
        EXPECT_EQ(f.dialogs.confirms.size(), c.target == Target::AFile ? 1 : 0);
        // The message names the link, the path the user chose, and not the file behind it.
        EXPECT_EQ(f.dialogs.messageTexts(),
                  c.target == Target::AReadOnlyFile ? QStringList{"无法写入 " + link + ": 文件为只读"} : QStringList());
        // The export must write to the target; renaming a finished file over the chosen path would
        // have replaced the link itself.
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), real);
        QFile written(real);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        if (c.target == Target::AReadOnlyFile)
            EXPECT_EQ(written.readAll(), "keep");
        else
            EXPECT_EQ(texts(SRT::SrtParser::parseFile(written)), kThree);
        // Hidden entries are listed too, so a temporary file forgotten beside the target would
        // show.
        EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"kept.srt"});
    }
}

// The export never proposes the imported file: a translation carries its
// language's code, the source texts another name. Choosing the imported
// file anyway is asked first, saying so.
TEST(CaptionEditVC, TheExportDoesNotProposeTheImportedFile)
{
    PageFixture f;
    f.import("movie.srt", srtOf(kThree));
    const QString imported = f.dialogs.openPath;
    f.chooseTarget("ja");
    f.translate();
    f.dialogs.savePath.clear(); // cancelled: only the proposal is seen
    // The modes that hold a translation get the language code, also when the source text stands
    // beside it. The source alone would be "movie.srt", the imported file, so it becomes
    // "movie_1.srt".
    const struct
    {
        const char* radio;
        const char* proposal;
    } cases[] = {
        {"only_translations_radioButton", "movie.ja.srt"},
        {"translation_below_radioButton", "movie.ja.srt"},
        {"translation_above_radioButton", "movie.ja.srt"},
        {"outRawradioButton", "movie_1.srt"},
    };
    for (const auto& c : cases) {
        auto* button = f.editor->findChild<QRadioButton*>(c.radio);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
        QTest::mouseClick(f.ui->saveDraft_pushButton, Qt::LeftButton);
        // The save dialog's starting path is recorded in the same list as the import's, and the
        // last entry is the newest.
        EXPECT_EQ(f.dialogs.folders.last(), f.dir.filePath(c.proposal)) << c.radio;
    }

    auto* only = f.ui->only_translations_radioButton;
    QTest::mouseClick(only, Qt::LeftButton, {}, QPoint(8, only->height() / 2));
    f.dialogs.savePath = imported;
    // The answer is no, so the file can be compared with its import afterwards.
    f.dialogs.replace = false;
    f.dialogs.confirms.clear();
    QTest::mouseClick(f.ui->saveDraft_pushButton, Qt::LeftButton);
    ASSERT_EQ(f.dialogs.confirms.size(), 1);
    // A stronger text than the usual "already exists": it says that the original captions would be
    // lost.
    EXPECT_EQ(f.dialogs.confirms[0].second,
              imported + " 是本页导入的字幕文件,替换后其中原来的字幕将被导出的内容取代。要替换它吗?");
    QFile source(imported);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(texts(SRT::SrtParser::parseFile(source)), kThree);
    EXPECT_EQ(f.dialogs.messages.size(), 1); // the translation's, no failure
}

// The proposal passes over a name that is a link, another name of the
// imported file, or a file of its own, for a free one.
TEST(CaptionEditVC, TheProposalIsNeverALinkNorTheImportedFile)
{
    enum class Entry { LinkToTheImported, LinkToAnother, HardLinkOfTheImported, AnotherFile };
    const struct
    {
        // Names the case in the failure trace.
        const char* name;
        Entry entry;
        const char* proposal;
    } cases[] = {
        {"a link to the imported file", Entry::LinkToTheImported, "movie.ja_1.srt"},
        {"a link to another file", Entry::LinkToAnother, "movie.ja_1.srt"},
        {"a hard link of the imported file", Entry::HardLinkOfTheImported, "movie.ja_1.srt"},
        {"a file of its own", Entry::AnotherFile, "movie.ja_1.srt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageFixture f;
        f.import("movie.srt", srtOf(kThree));
        const QString imported = f.dialogs.openPath;
        const QString other = writeFile(f.dir, "other.srt", srtOf({"Other"}));
        // This is the name the export would propose for a Japanese translation, and each case
        // occupies it in a different way.
        const QString named = f.dir.filePath("movie.ja.srt");
        switch (c.entry) {
        case Entry::LinkToTheImported:
            ASSERT_TRUE(QFile::link(imported, named));
            break;
        case Entry::LinkToAnother:
            ASSERT_TRUE(QFile::link(other, named));
            break;
        case Entry::HardLinkOfTheImported:
            // A hard link is no link to look at: it is a second name of the same file, so
            // comparing paths would not reveal it.
            ASSERT_EQ(::link(QFile::encodeName(imported).constData(), QFile::encodeName(named).constData()), 0);
            break;
        case Entry::AnotherFile:
            writeFile(f.dir, "movie.ja.srt", srtOf({"Earlier"}));
            break;
        }
        f.chooseTarget("ja");
        f.translate();
        f.dialogs.savePath.clear(); // cancelled: only the proposal is seen
        QTest::mouseClick(f.ui->saveDraft_pushButton, Qt::LeftButton);
        // The occupied "movie.ja.srt" is passed over for "movie.ja_1.srt" in all four cases,
        // although only two of them are the imported file under another name.
        EXPECT_EQ(f.dialogs.folders.last(), f.dir.filePath(c.proposal));
    }
}

// The imported file is the one that was read: once another file has taken
// its name, a hard link of that other file is no longer called the imported
// file, and the file that was read still is under any name.
TEST(CaptionEditVC, TheImportedFileIsTheOneThatWasRead)
{
    PageFixture f;
    f.import("movie.srt", srtOf(kThree));
    const QString imported = f.dialogs.openPath;
    const QString kept = f.dir.filePath("kept.srt");
    // Renaming keeps the file itself, so what the page has read now lives on as "kept.srt".
    ASSERT_TRUE(QFile::rename(imported, kept));
    const QString other = writeFile(f.dir, "other.srt", srtOf({"Other"}));
    // The imported path now leads to the file that is also called "other.srt".
    ASSERT_EQ(::link(QFile::encodeName(other).constData(), QFile::encodeName(imported).constData()), 0);
    auto* raw = f.ui->outRawradioButton;
    QTest::mouseClick(raw, Qt::LeftButton, {}, QPoint(8, raw->height() / 2));
    f.dialogs.replace = false;
    // Both names of the other file get the ordinary question, even the one that the page imported
    // from. Since the answer is no, the files stay in place for the next check.
    for (const QString& path : {other, imported}) {
        f.dialogs.savePath = path;
        QTest::mouseClick(f.ui->saveDraft_pushButton, Qt::LeftButton);
        ASSERT_FALSE(f.dialogs.confirms.isEmpty());
        EXPECT_EQ(f.dialogs.confirms.last().second, path + " 已存在,要替换它吗?");
    }
    // The path is new to the page, but the file is the one it read, so the special question comes
    // up here.
    f.dialogs.savePath = kept;
    QTest::mouseClick(f.ui->saveDraft_pushButton, Qt::LeftButton);
    EXPECT_EQ(f.dialogs.confirms.last().second,
              kept + " 是本页导入的字幕文件,替换后其中原来的字幕将被导出的内容取代。要替换它吗?");
    EXPECT_TRUE(f.dialogs.messages.isEmpty());
}

// Another page's imported file is not this page's to replace: refused,
// saying whose it is, and left as it was.
TEST(CaptionEditVC, AnotherPagesImportedFileIsRefused)
{
    PageFixture first;
    first.import("first.srt", srtOf(kThree));
    // Kept now, because the second page's import overwrites openPath.
    const QString imported = first.dialogs.openPath;
    // This page has no fixture of its own. Its dialogs are still answered by the first one's
    // record, because the pages share one set of dialogs.
    SrtCaptionTrMainVC second;
    CaptionEditVC* editor = second.captionPage();
    first.dialogs.openPath = writeFile(first.dir, "second.srt", srtOf({"Second"}));
    QTest::mouseClick(editor->form()->Import_pushButton, Qt::LeftButton);
    auto* raw = editor->form()->outRawradioButton;
    raw->click();
    // Drops what the two imports may have reported, so that the two refusals are counted alone.
    first.dialogs.messages.clear();
    first.dialogs.confirms.clear();
    // The second path lacks ".srt" and becomes the imported file's name once that is added, so the
    // check has to be made on the completed path.
    for (const QString& path : {imported, first.dir.filePath("first")}) {
        first.dialogs.savePath = path;
        QTest::mouseClick(editor->form()->saveDraft_pushButton, Qt::LeftButton);
    }
    EXPECT_TRUE(first.dialogs.confirms.isEmpty());
    ASSERT_EQ(first.dialogs.messages.size(), 2);
    // Both messages give the full path of the file, even when the name was typed without its
    // extension.
    for (const auto& message : first.dialogs.messages)
        EXPECT_EQ(message, qMakePair(QString("导出失败"), imported + " 是SRT翻译页导入的字幕文件,不能被替换。请另选文件名。"));
    QFile source(imported);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(source.readAll(), srtOf(kThree));
}

// An export over a file on a full disk fails, saying the disk is full, and
// the file is left as it was to the byte.
TEST(CaptionEditVC, AFullDiskKeepsTheFileItWouldReplace)
{
    SmallDisk disk;
    // Mounting may not be possible where the tests run; the test is then skipped with the reason
    // instead of failing.
    if (!disk.mounted())
        GTEST_SKIP() << "no small disk to fill: " << disk.whyNotMounted().toStdString();
    PageFixture f;
    f.import("movie.srt", srtOf(kThree));
    // Only the file to replace lies on the small disk; the import comes from the fixture's own
    // folder and is not affected when the disk fills.
    const QString old = disk.filePath("old.srt");
    {
        // The block closes the file, so its content has been written out before the disk is
        // filled.
        QFile file(old);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(srtOf({"Old"}));
    }
    // Filled after the old file is there and before the export, which then finds no room for new
    // data.
    ASSERT_TRUE(disk.fill());
    auto* raw = f.ui->outRawradioButton;
    QTest::mouseClick(raw, Qt::LeftButton, {}, QPoint(8, raw->height() / 2));
    f.dialogs.savePath = old;
    QTest::mouseClick(f.ui->saveDraft_pushButton, Qt::LeftButton);
    ASSERT_EQ(f.dialogs.messages.size(), 1);
    EXPECT_EQ(f.dialogs.messages[0],
              qMakePair(QString("导出失败"), "无法写入 " + old + ": 磁盘空间已满(No space left on device)"));
    QFile file(old);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Emptying the old file before writing would already have lost these captions when the write
    // failed.
    EXPECT_EQ(file.readAll(), srtOf({"Old"}));
}

TEST(CaptionEditVC, AnAnswerForTheDraftPageIsIgnored)
{
    PageFixture f;
    f.import("three.srt", srtOf(kThree));
    // Watches the client itself, since the page is expected to show nothing that could be waited
    // for.
    QSignalSpy answered(f.account.client.get(), &UserModule::translationCompleted);
    // The request carries this page's own captions and differs from its own requests in the last
    // argument, "draft". An answer taken for the page's own would fit its captions and be written.
    f.account.client->toTranslation("mysrt", "auto", "en", f.editor->document()->toTranslationText(), "draft");
    ASSERT_TRUE(answered.wait(120000));
    // The answer has to be a success; a failed one would leave the captions empty anyway and prove
    // nothing.
    ASSERT_TRUE(answered[0][0].toBool());
    // Gives the page time to react, in case its handling comes after the spy's.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.dialogs.messages.isEmpty());
    for (const My_sub_ok& b : f.editor->document()->sub_list)
        EXPECT_TRUE(b.translations.isEmpty());
}

// Under Xvfb, FENRA_SCREENSHOT_DIR receives the page with 20 translated captions.
TEST(CaptionEditVC, TwentyTranslatedCaptions)
{
    PageFixture f;
    QStringList twenty;
    // Even positions get English and odd ones Chinese, so the pictures show both scripts in the
    // rows.
    for (int i = 0; i < 20; ++i)
        twenty << (i % 2 ? QStringLiteral("第%1句字幕,两个人在说话").arg(i + 1)
                         : QStringLiteral("Caption %1: where are we going tonight?").arg(i + 1));
    f.import("twenty captions.srt", srtOf(twenty));
    f.chooseSource("en");
    f.chooseTarget("ja");
    f.translate();
    ASSERT_EQ(f.dialogs.messageTexts(), QStringList({"翻译成功请求完成\n20条字幕已翻译"}));
    ASSERT_EQ(f.ui->srt_widget->count(), 20);
    // The last row stands for the rest: position 19 is reached only if all twenty were filled in
    // order.
    EXPECT_EQ(f.rowTexts(true).value(19), "⟪ja⟫" + twenty[19]);
    f.ui->srt_widget->setCurrentRow(2);
    const QString dir = qEnvironmentVariable("FENRA_SCREENSHOT_DIR");
    for (const QSize size : {QSize(787, 697), QSize(1200, 800), QSize(662, 467)}) {
        f.page->resize(size);
        // Lets the new size pass through the layout before positions are read.
        QTest::qWait(50);
        // Nothing of the bottom row is cut off by the window's edge.
        EXPECT_LE(f.ui->label->geometry().bottom(), f.editor->height()) << size.width();
        if (!dir.isEmpty())
            f.page->grab().save(QDir(dir).filePath(QStringLiteral("srt_page_%1x%2.png").arg(size.width()).arg(size.height())));
    }
}

TEST(CaptionEditVC, ShowsAnotherDocumentWithItsLanguages)
{
    PageFixture f(false);
    My_video_subORC other;
    other.source_language = "zh";
    // The first entry is the current target, so the page is expected to open with French.
    other.translate_languages = {"fr", "ja"};
    My_sub_ok a, b;
    a.text = "第一";
    // Just the first caption has a French text; the second must show an empty field and not the
    // first one's.
    a.translations = {{"fr", "premier"}};
    b.text = "第二";
    other.sub_list = {a, b};
    // The page works on the document it is given and not on a copy: the checks below find its
    // changes in the test's own object.
    f.editor->setOBJ(&other);
    EXPECT_EQ(f.rowTexts(false), QStringList({"第一", "第二"}));
    EXPECT_EQ(f.rowTexts(true), QStringList({"premier", ""}));
    EXPECT_EQ(f.ui->raw_tr_comboBox->currentText(), "中文(简体)");
    EXPECT_EQ(f.ui->target_comboBox->currentText(), "法语");
    f.chooseTarget("ja");
    // Choosing "ja" moves it to the front without adding it twice: "fr", "ja" becomes "ja", "fr".
    EXPECT_EQ(other.translate_languages, QStringList({"ja", "fr"}));
    EXPECT_EQ(f.ui->translation_info_label->text(), "中文(简体) -> 日语\n原文字数统计: 28\n");
    f.import("three.srt", srtOf(kThree));
    // The import replaces the two captions inside this same document with the three from the file.
    EXPECT_EQ(other.sub_list.size(), 3);
}
