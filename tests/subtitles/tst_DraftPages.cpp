// The draft list page and the draft translation page on fixture drafts under
// a temporary home, translated by the local service.

#include "SubtitleTestKit.h"
#include "subtitles/DraftFile.h"
#include "subtitles/DraftIndex.h"
#include "subtitles/DraftsInfo.h"
#include "subtitles/JianyingDraftListCell.h"
#include "subtitles/SRTCustomItem.h"
#include "subtitles/SrtParser.h"
#include "subtitles/SubtitlesTrQWidget.h"
#include "subtitles/ToTranslationVC.h"
#include "support/AccountFixture.h"
#include "support/DraftFixture.h"
#include "ui_JianyingDraftListCell.h"
#include "ui_SRTCustomItem.h"
#include "ui_SubtitlesTrQWidget.h"
#include "ui_ToTranslationVC.h"

#include <QDir>
#include <QJsonDocument>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <ctime>
#include <limits>
#include <gtest/gtest.h>

using namespace fenra::test;

namespace {

QJsonObject jsonOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

// The list page over fixture drafts, signed in to the local service.
struct ListFixture
{
    ListFixture()
        : drafts(useTemporarySettingsHome())
    {
        EXPECT_TRUE(account.signIn());
        QFile::remove(DraftIndex::indexPath(DraftIndex::JianyingPro));
        QFile::remove(DraftIndex::indexPath(DraftIndex::CapCut));
    }
    // Three drafts: a wide cover, a tall one, and one whose cover is missing.
    void writeThree()
    {
        entries = {drafts.addDraft("旅行 Trip", twoCaptionTrackDraft(), QSize(1920, 1080), 1536, 90LL * 60 * 1000000,
                                   1700000000000000),
                   drafts.addDraft("Interview", twoCaptionTrackDraft(), QSize(720, 1280), 5LL * 1048576, 3599999999,
                                   1710000000000000),
                   drafts.addDraft("No cover", draftContent({}, {}), QSize(), 0, 0, 0)};
        drafts.writeIndex(DraftIndex::JianyingPro, entries);
    }
    void show()
    {
        page = std::make_unique<SubtitlesTrQWidget>();
        page->resize(683, 682);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        ui = page->form();
    }
    JianyingDraftListCell* cell(int row)
    {
        return qobject_cast<JianyingDraftListCell*>(ui->listWidget->itemWidget(ui->listWidget->item(row)));
    }
    // Every row's cover shown, or known to be none.
    bool coversDone()
    {
        return QTest::qWaitFor(
            [&] {
                for (int r = 0; r < ui->listWidget->count(); ++r)
                    if (cell(r) && cell(r)->coverPending())
                        return false;
                return true;
            },
            120000);
    }
    QStringList names()
    {
        QStringList n;
        for (int r = 0; r < ui->listWidget->count(); ++r)
            n << cell(r)->form()->name_label->text();
        return n;
    }
    void doubleClick(int row)
    {
        const QRect rect = ui->listWidget->visualItemRect(ui->listWidget->item(row));
        // The view takes a double-click only on the item its press chose.
        QTest::mousePress(ui->listWidget->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseRelease(ui->listWidget->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(ui->listWidget->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // The three drafts listed and the one of `row` opened.
    ToTranslationVC* openOfThree(int row)
    {
        writeThree();
        show();
        return open(row);
    }
    ToTranslationVC* open(int row)
    {
        doubleClick(row);
        return page->translationPage();
    }

    AccountFixture account;
    RecordedDialogs dialogs;
    DraftHome drafts;
    QJsonArray entries;
    std::unique_ptr<SubtitlesTrQWidget> page;
    Ui_SubtitlesTrQWidget* ui = nullptr;
};

void translate(ListFixture& f, ToTranslationVC* page)
{
    const qsizetype before = f.dialogs.messages.size();
    QTest::mouseClick(page->form()->to_WebTranslation_pushButton, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.dialogs.messages.size() > before; }, 120000));
    QCoreApplication::processEvents();
}

// On the indicator: the button is as wide as the longest of its column.
void clickMode(QRadioButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

QStringList rowTexts(SRTQListWidget* list, bool translations)
{
    QStringList texts;
    for (int r = 0; r < list->count(); ++r) {
        auto* row = list->editorAt(r)->form();
        texts << (translations ? row->textEdit_2 : row->textEdit)->toPlainText();
    }
    return texts;
}

// The first draft's translation page, answered by the service with a fault
// and written into the draft by its button.
struct AnswerAndWrite
{
    explicit AnswerAndWrite(ListFixture& fixture)
        : f(fixture)
        , page(f.openOfThree(0))
    {
        EXPECT_NE(page, nullptr);
        path = page->draft()->draft_json_file;
        asRead = jsonOf(path);
        chooseLanguage(page->form()->target_comboBox, "ja");
    }
    // The captions of the materials a write added, in order.
    QStringList written() const
    {
        const QJsonArray texts = jsonOf(path)["materials"].toObject()["texts"].toArray();
        QStringList captions;
        for (qsizetype i = asRead["materials"].toObject()["texts"].toArray().size(); i < texts.size(); ++i)
            captions << Draft_Text(texts[i].toObject()).lines.join("|");
        return captions;
    }
    // The message of a translation the service answers with `fault`.
    QString answer(AccountService::Fault fault, const QByteArray& rawText = {})
    {
        f.account.service.setFault(AccountService::Endpoint::Translation, fault);
        f.account.service.setRawText(rawText);
        translate(f, page);
        return f.dialogs.messageTexts().last();
    }
    QString write()
    {
        QTest::mouseClick(page->form()->saveDraft_pushButton, Qt::LeftButton);
        return f.dialogs.messageTexts().last();
    }
    QStringList rows() const { return rowTexts(page->form()->srt_widget, true); }

    ListFixture& f;
    ToTranslationVC* page;
    QString path;
    QJsonObject asRead;
};

} // namespace

TEST(DraftListFormat, SizesDurationsAndDates)
{
    const struct
    {
        qint64 bytes;
        const char* text;
    } sizes[] = {{0, "0 B"},          {1023, "1023 B"},        {1024, "1.00 KB"},          {1536, "1.50 KB"},
                 {1048575, "1024.00 KB"}, {1048576, "1.00 MB"}, {1073741824, "1.00 GB"}, {-5, "-5 B"},
                 {5LL << 40, "5120.00 GB"}};
    for (const auto& c : sizes)
        EXPECT_EQ(formatSize(c.bytes), c.text) << c.bytes;
    const struct
    {
        qint64 us;
        const char* text;
    } durations[] = {{0, "00:00:00"},
                     {3599999999, "00:59:59"},
                     {90LL * 60 * 1000000, "01:30:00"},
                     {25LL * 3600 * 1000000, "01:00:00"},
                     {999999, "00:00:00"},
                     {std::numeric_limits<qint64>::max(), "04:00:54"}};
    for (const auto& c : durations)
        EXPECT_EQ(formatDuration(c.us), c.text) << c.us;
    const QByteArray oldTz = qgetenv("TZ");
    const struct
    {
        const char* tz;
        qint64 us;
        const char* text;
    } dates[] = {{"Asia/Shanghai", 0, "01/01"},
                 {"America/New_York", 0, "12/31"},
                 {"UTC", 1700000000000000, "11/14"},
                 {"Asia/Shanghai", 1700000000000000 - 1700000000000000 % 86400000000 + 16LL * 3600 * 1000000, "11/15"},
                 {"America/New_York", 1700000000000000 - 1700000000000000 % 86400000000 + 3LL * 3600 * 1000000, "11/13"}};
    for (const auto& c : dates) {
        qputenv("TZ", c.tz);
        tzset();
        EXPECT_EQ(formatTimestamp(c.us), c.text) << c.tz << " " << c.us;
    }
    qputenv("TZ", oldTz);
    tzset();
}

TEST(SubtitlesTrQWidget, RowsShowTheDraftsWithTheirCovers)
{
    ListFixture f;
    f.writeThree();
    // A cover that is no picture and one that does not exist: an empty label.
    QJsonObject broken = f.drafts.addDraft("Broken cover", twoCaptionTrackDraft());
    {
        QFile cover(broken["draft_cover"].toString());
        ASSERT_TRUE(cover.open(QIODevice::WriteOnly));
        cover.write("not a picture");
    }
    f.entries.append(broken);
    f.drafts.writeIndex(DraftIndex::JianyingPro, f.entries);
    f.show();
    EXPECT_TRUE(f.dialogs.messages.isEmpty());
    ASSERT_EQ(f.ui->listWidget->count(), 4);
    ASSERT_EQ(f.page->drafts().size(), 4);
    EXPECT_EQ(f.ui->listWidget->currentRow(), 0);
    EXPECT_EQ(f.names(), QStringList({"旅行 Trip", "Interview", "No cover", "Broken cover"}));
    ASSERT_TRUE(f.coversDone());
    const struct
    {
        const char* size;
        const char* duration;
        QSize cover;
    } rows[] = {{"1.50 KB", "01:30:00", QSize(120, 67)},
                {"5.00 MB", "00:59:59", QSize(67, 120)},
                {"0 B", "00:00:00", QSize()},
                {"2.00 KB", "00:00:06", QSize()}};
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        Ui_JianyingDraftListCell* cell = f.cell(r)->form();
        EXPECT_EQ(cell->size_label->text(), rows[r].size);
        EXPECT_EQ(cell->duration_label->text(), rows[r].duration);
        EXPECT_EQ(cell->time_label->text(), formatTimestamp(f.entries.at(r).toObject().value("tm_draft_modified").toInteger()));
        EXPECT_EQ(cell->image_label->size(), QSize(60, 60));
        EXPECT_EQ(cell->image_label->pixmap().size(), rows[r].cover.isValid() ? rows[r].cover : QSize(0, 0));
        EXPECT_EQ(f.ui->listWidget->item(r)->sizeHint(), QSize(593, 63));
    }
}

TEST(SubtitlesTrQWidget, IndexFailuresAreSaidWithThePath)
{
    ListFixture f;
    f.show();
    const QString jianying = DraftIndex::indexPath(DraftIndex::JianyingPro);
    ASSERT_EQ(f.dialogs.messages.size(), 1);
    EXPECT_EQ(f.dialogs.messages[0].first, "文件不存在");
    EXPECT_EQ(f.dialogs.messages[0].second, "不能正常加载草稿文件!请联系作者\n无法打开文件:" + jianying);
    EXPECT_EQ(f.ui->listWidget->count(), 0);

    // A good index, then a broken one read over it: the rows stay.
    f.writeThree();
    f.page->getDraftList();
    ASSERT_EQ(f.ui->listWidget->count(), 3);
    f.drafts.writeIndexBytes(DraftIndex::JianyingPro, "{\"all_draft_store\": [");
    f.page->getDraftList();
    EXPECT_EQ(f.dialogs.messages.last().first, "无法解析 JSON 数据");
    EXPECT_EQ(f.dialogs.messages.last().second, "不能正常加载草稿文件!请联系作者\n无法解析数据:" + jianying);
    EXPECT_EQ(f.ui->listWidget->count(), 3);
    EXPECT_EQ(f.page->drafts().size(), 3);
    // Read again, the rows are replaced, not added to.
    f.drafts.writeIndex(DraftIndex::JianyingPro, f.entries);
    f.page->getDraftList();
    EXPECT_EQ(f.ui->listWidget->count(), 3);

    // CapCut chosen: the list stays until the reload, which finds no index.
    QTest::mouseClick(f.ui->CapCut_radioButton, Qt::LeftButton, {}, QPoint(8, f.ui->CapCut_radioButton->height() / 2));
    EXPECT_EQ(f.page->source(), 1);
    EXPECT_EQ(f.names(), QStringList({"旅行 Trip", "Interview", "No cover"}));
    const qsizetype said = f.dialogs.messages.size();
    QTest::mouseClick(f.ui->reload_pushButton, Qt::LeftButton);
    EXPECT_EQ(f.ui->listWidget->count(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.dialogs.messages.size() > said; }, 120000));
    EXPECT_EQ(f.dialogs.messages.last().second,
              "不能正常加载草稿文件!请联系作者\n无法打开文件:" + DraftIndex::indexPath(DraftIndex::CapCut));
    // With a CapCut index the reload lists it.
    f.drafts.writeIndex(DraftIndex::CapCut, {f.entries[1]});
    QTest::mouseClick(f.ui->reload_pushButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.ui->listWidget->count() == 1; }, 120000));
    EXPECT_EQ(f.names(), QStringList({"Interview"}));
}

TEST(SubtitlesTrQWidget, OpeningADraftAndComingBack)
{
    ListFixture f;
    f.writeThree();
    f.show();
    // Nothing selected: said.
    f.ui->listWidget->setCurrentRow(-1);
    QTest::mouseClick(f.ui->to_translation_pushButton, Qt::LeftButton);
    ASSERT_EQ(f.dialogs.messages.size(), 1);
    EXPECT_EQ(f.dialogs.messages[0], qMakePair(QString("提示"), QString("请先选中需要翻译的草稿!\n或者双击需要翻译的草稿")));

    // A draft without caption tracks says why and opens nothing.
    f.doubleClick(2);
    EXPECT_EQ(f.page->translationPage(), nullptr);
    EXPECT_EQ(f.dialogs.messages.last(), qMakePair(QString("无法打开草稿"), QString("No cover\n错误:没有文字轨道")));

    ToTranslationVC* page = f.open(1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->draft(), f.page->drafts()[1].get());
    EXPECT_EQ(page->form()->name_label->text(), "Interview");
    EXPECT_EQ(page->form()->srt_widget->count(), 6);
    EXPECT_EQ(rowTexts(page->form()->srt_widget, false).mid(0, 4), QStringList({"Hello", "Good morning", "See you", "line 0"}));
    // Draft rows can neither be added nor deleted.
    EXPECT_FALSE(page->form()->srt_widget->editorAt(0)->form()->addpushButton->isEnabled());
    EXPECT_EQ(page->form()->raw_tr_comboBox->currentText(), "自动监测");
    EXPECT_EQ(page->draft()->video_sub.translate_languages, QStringList({"en"}));
    EXPECT_FALSE(page->form()->translation_info_label->text().isEmpty());

    page->draft()->video_sub.sub_list[0].translations["en"] = "kept";
    QPointer<ToTranslationVC> gone(page);
    QTest::mouseClick(page->form()->Return_list_pushButton, Qt::LeftButton);
    EXPECT_EQ(f.page->translationPage(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 120000));

    // "去翻译" on the selected row opens the same entry, its work kept.
    f.ui->listWidget->setCurrentRow(1);
    QTest::mouseClick(f.ui->to_translation_pushButton, Qt::LeftButton);
    page = f.page->translationPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->draft(), f.page->drafts()[1].get());
    EXPECT_EQ(rowTexts(page->form()->srt_widget, true).value(0), "kept");
}

// A reload while a translation page is open leaves that page its entry.
TEST(SubtitlesTrQWidget, AReloadUnderAnOpenPageKeepsItsDraft)
{
    ListFixture f;
    ToTranslationVC* page = f.openOfThree(0);
    ASSERT_NE(page, nullptr);
    page->draft()->video_sub.sub_list[0].translations["en"] = "unsaved";
    f.page->reload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.page->drafts().size() == 3; }, 120000));
    EXPECT_NE(f.page->drafts()[0].get(), page->draft());
    EXPECT_EQ(page->draft()->draft_name, "旅行 Trip");
    EXPECT_EQ(page->draft()->video_sub.sub_list[0].translations.value("en"), "unsaved");
    QTest::mouseClick(page->form()->saveDraft_pushButton, Qt::LeftButton);
    EXPECT_TRUE(f.dialogs.messages.last().second.startsWith("写入完成")) << f.dialogs.messages.last().second.toStdString();
    // The reloaded entry has nothing of the unsaved work.
    EXPECT_FALSE(f.page->drafts()[0]->isRead);
}

TEST(ToTranslationVC, TranslateWriteRestoreAndExport)
{
    ListFixture f;
    ToTranslationVC* page = f.openOfThree(0);
    ASSERT_NE(page, nullptr);
    const QString path = page->draft()->draft_json_file;
    const QJsonObject asRead = jsonOf(path);
    chooseLanguage(page->form()->target_comboBox, "ja");
    translate(f, page);
    ASSERT_EQ(f.dialogs.messageTexts().last(), "翻译成功请求完成\n6条字幕已翻译");
    EXPECT_EQ(rowTexts(page->form()->srt_widget, true).value(0), "⟪ja⟫Hello");
    EXPECT_EQ(rowTexts(page->form()->srt_widget, true).value(5), "⟪ja⟫line 2");

    // Translation below the source.
    clickMode(page->form()->translation_below_radioButton);
    EXPECT_EQ(page->outputMode(), 1);
    QTest::mouseClick(page->form()->saveDraft_pushButton, Qt::LeftButton);
    EXPECT_EQ(f.dialogs.messages.last().second, "写入完成\n" + path);
    const QJsonObject written = jsonOf(path);
    const QJsonArray tracks = written["tracks"].toArray();
    ASSERT_EQ(tracks.size(), asRead["tracks"].toArray().size() + 2);
    const QJsonArray texts = written["materials"]["texts"].toArray();
    auto captionOfSegment = [&](const QJsonObject& seg) {
        for (const QJsonValue& m : texts)
            if (m["id"] == seg["material_id"])
                return Draft_Text(m.toObject()).lines.join("|");
        return QString("?");
    };
    EXPECT_EQ(captionOfSegment(tracks[tracks.size() - 2]["segments"][0].toObject()), "Hello\n⟪ja⟫Hello");
    EXPECT_EQ(captionOfSegment(tracks.last()["segments"][2].toObject()), "line 2\n⟪ja⟫line 2");

    // Again in another mode: replaced, not added.
    clickMode(page->form()->translation_above_radioButton);
    QTest::mouseClick(page->form()->saveDraft_pushButton, Qt::LeftButton);
    EXPECT_EQ(jsonOf(path)["tracks"].toArray().size(), asRead["tracks"].toArray().size() + 2);
    QTest::mouseClick(page->form()->recover_pushButton, Qt::LeftButton);
    EXPECT_EQ(f.dialogs.messages.last().second, "恢复写入完成\n" + path);
    EXPECT_EQ(jsonOf(path), asRead);

    // Export in mode 2: the translation above the source.
    QTemporaryDir dir;
    f.dialogs.savePath = dir.filePath("trip.srt");
    page->exportSrt();
    EXPECT_EQ(f.dialogs.captions.last(), "保存srt文件");
    QFile srt(f.dialogs.savePath);
    ASSERT_TRUE(srt.open(QIODevice::ReadOnly));
    const auto items = SRT::SrtParser::parseFile(srt);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].text, "⟪ja⟫Hello\nHello");
    EXPECT_EQ(items[0].start, 0);
    EXPECT_EQ(items[0].end, 1500);
    EXPECT_EQ(items[3].start, 500);
    // An export that cannot be written says so.
    f.dialogs.savePath = dir.filePath("missing/folder/trip.srt");
    page->exportSrt();
    EXPECT_EQ(f.dialogs.messages.last().first, "导出失败");
}

TEST(ToTranslationVC, FailedWritesShowTheReason)
{
    ListFixture f;
    ToTranslationVC* page = f.openOfThree(0);
    ASSERT_NE(page, nullptr);
    const QString path = page->draft()->draft_json_file;
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner));
    page->draft()->video_sub.sub_list[0].translations["en"] = "Hi";
    QTest::mouseClick(page->form()->saveDraft_pushButton, Qt::LeftButton);
    EXPECT_EQ(f.dialogs.messages.last().first, "失败");
    EXPECT_TRUE(f.dialogs.messages.last().second.startsWith("写入失败无法保存文件:" + path))
        << f.dialogs.messages.last().second.toStdString();
    QTest::mouseClick(page->form()->recover_pushButton, Qt::LeftButton);
    EXPECT_TRUE(f.dialogs.messages.last().second.startsWith("恢复写入失败无法保存文件:" + path));
}

// Empty, blank or invisible answers (white space, zero-width and other
// format characters) translate nothing: earlier translations stay, the
// counts say so, and no blank caption is written into the draft.
TEST(ToTranslationVC, EmptyOrBlankAnswersWriteNothingBlank)
{
    ListFixture f;
    AnswerAndWrite p(f);
    ASSERT_NE(p.page, nullptr);

    for (const auto fault : {AccountService::Fault::BlankTexts, AccountService::Fault::InvisibleTexts}) {
        SCOPED_TRACE(int(fault));
        EXPECT_EQ(p.answer(fault), "翻译失败:服务没有返回任何字幕的译文(共6条)");
        EXPECT_EQ(p.rows(), QStringList(6, QString()));
        // In no mode, the two-text ones included: copies of the source
        // captions alone would be no translation.
        for (QRadioButton* mode : {p.page->form()->translation_below_radioButton,
                                   p.page->form()->translation_above_radioButton, p.page->form()->only_translations_radioButton}) {
            SCOPED_TRACE(mode->objectName().toStdString());
            clickMode(mode);
            EXPECT_EQ(p.write(), "写入失败没有可写入的译文:请先翻译");
            EXPECT_EQ(jsonOf(p.path), p.asRead);
        }
    }

    EXPECT_EQ(p.answer(AccountService::Fault::EmptyAfterFirst), "翻译不完整:6条字幕中只有1条返回了译文,其余保持原样");
    EXPECT_EQ(p.write(), "写入完成\n" + p.path);
    EXPECT_EQ(p.written(), QStringList({"⟪ja⟫Hello"}));

    ASSERT_EQ(p.answer(AccountService::Fault::None), "翻译成功请求完成\n6条字幕已翻译");
    const QStringList full = p.rows();
    for (const auto fault : {AccountService::Fault::EmptyAfterFirst, AccountService::Fault::BlankTexts,
                             AccountService::Fault::InvisibleTexts}) {
        SCOPED_TRACE(int(fault));
        p.answer(fault);
        EXPECT_EQ(p.rows(), full);
        EXPECT_EQ(p.write(), "写入完成\n" + p.path);
        EXPECT_EQ(p.written(), full);
    }
}

// A reply whose texts hold lone surrogates, U+FFFE or U+FFFF, or nothing
// but noncharacters, translates nothing: before a translation nothing can be
// written, and after a good one the rows keep it and the draft is written
// with it, never with "\\ud800" or "?".
TEST(ToTranslationVC, RepliesOfNoTextKeepTheTranslationTheDraftIsWrittenWith)
{
    ListFixture f;
    AnswerAndWrite p(f);
    ASSERT_NE(p.page, nullptr);
    for (const NoTextReply& reply : noTextReplies()) {
        SCOPED_TRACE(reply.name);
        EXPECT_EQ(p.answer(AccountService::Fault::RawTexts, reply.text), reply.message(6));
        EXPECT_EQ(p.rows(), QStringList(6, QString()));
        EXPECT_EQ(p.write(), "写入失败没有可写入的译文:请先翻译");
        EXPECT_EQ(jsonOf(p.path), p.asRead);
    }

    ASSERT_EQ(p.answer(AccountService::Fault::None), "翻译成功请求完成\n6条字幕已翻译");
    const QStringList full = p.rows();
    for (const NoTextReply& reply : noTextReplies()) {
        SCOPED_TRACE(reply.name);
        EXPECT_EQ(p.answer(AccountService::Fault::RawTexts, reply.text), reply.message(6));
        EXPECT_EQ(p.rows(), full);
        EXPECT_EQ(p.write(), "写入完成\n" + p.path);
        EXPECT_EQ(p.written(), full);
    }
}

// Translations holding characters newer than Qt's Unicode tables are
// translations: the rows show them and the draft is written with them, as
// they came (no U+FFFD, no escaped surrogate).
TEST(ToTranslationVC, NewerCharactersAreTranslatedAndWrittenIntoTheDraft)
{
    ListFixture f;
    AnswerAndWrite p(f);
    ASSERT_NE(p.page, nullptr);
    for (const NewerTextReply& reply : newerTextReplies()) {
        SCOPED_TRACE(reply.name);
        EXPECT_EQ(p.answer(AccountService::Fault::RawTexts, reply.text), "翻译成功请求完成\n6条字幕已翻译");
        EXPECT_EQ(p.rows(), QStringList(6, reply.translation));
        EXPECT_EQ(p.write(), "写入完成\n" + p.path);
        EXPECT_EQ(p.written(), QStringList(6, reply.translation));
        QFile file(p.path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_FALSE(bytes.contains("\xEF\xBF\xBD"));
        EXPECT_FALSE(bytes.contains("\\ud8"));
    }
}

// An answer to the SRT page's request changes nothing here.
TEST(ToTranslationVC, AnswersForTheSrtPageAreIgnored)
{
    ListFixture f;
    ToTranslationVC* page = f.openOfThree(0);
    ASSERT_NE(page, nullptr);
    const QJsonObject reply{{"data", QJsonObject{{"target_language", "en"},
                                                 {"translated_text", QJsonObject{{"0", "other page"}}}}}};
    emit f.account.client->translationCompleted(true, 0, "请求完成", reply, "srt");
    emit f.account.client->translationCompleted(true, 0, "请求完成", reply, "draft"); // no request of ours
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.dialogs.messages.isEmpty());
    EXPECT_TRUE(page->draft()->video_sub.sub_list[0].translations.isEmpty());
}

// Under Xvfb, FENRA_SCREENSHOT_DIR receives the list with covers and the
// translation page of a translated draft.
TEST(SubtitlesTrQWidget, Screenshots)
{
    ListFixture f;
    f.writeThree();
    f.show();
    ASSERT_TRUE(f.coversDone());
    const QString dir = qEnvironmentVariable("FENRA_SCREENSHOT_DIR");
    for (const QSize size : {QSize(683, 682), QSize(1100, 700)}) {
        f.page->resize(size);
        QTest::qWait(50);
        // The rows' texts fit their labels.
        Ui_JianyingDraftListCell* cell = f.cell(0)->form();
        EXPECT_GE(cell->name_label->width(), cell->name_label->sizeHint().width());
        EXPECT_GE(cell->time_label->width(), cell->time_label->sizeHint().width());
        if (!dir.isEmpty())
            f.page->grab().save(QDir(dir).filePath(QStringLiteral("draft_list_%1x%2.png").arg(size.width()).arg(size.height())));
    }
    ToTranslationVC* page = f.open(0);
    ASSERT_NE(page, nullptr);
    chooseLanguage(page->form()->target_comboBox, "ja");
    translate(f, page);
    for (const QSize size : {QSize(781, 748), QSize(1100, 800)}) {
        f.page->resize(size);
        QTest::qWait(50);
        EXPECT_LE(page->form()->groupBox_2->geometry().bottom(), page->height()) << size.width();
        if (!dir.isEmpty())
            f.page->grab().save(QDir(dir).filePath(QStringLiteral("draft_page_%1x%2.png").arg(size.width()).arg(size.height())));
    }
}

// A cover that is no regular file, or too large, leaves its label empty at
// once; the row shows the rest.
TEST(SubtitlesTrQWidget, CoversThatAreNoPicturesToReadAreLeftEmpty)
{
    ListFixture f;
    QTemporaryDir dir;
    const QString sparse = dir.filePath("sparse.jpg");
    {
        QFile file(sparse);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(DraftFile::kCoverBound + 1));
    }
    WatchedFifo fifo(dir.filePath("fifo.jpg"));
    ASSERT_TRUE(fifo.made());
    for (const QString& cover : {dir.filePath("fifo.jpg"), QString("/dev/zero"), QString("/dev/urandom"), sparse})
        f.entries.append(QJsonObject{{"draft_name", cover}, {"draft_cover", cover}});
    f.drafts.writeIndex(DraftIndex::JianyingPro, f.entries);
    f.show();
    ASSERT_EQ(f.ui->listWidget->count(), 4);
    ASSERT_TRUE(f.coversDone());
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(f.cell(r)->form()->name_label->text(), f.entries[r].toObject()["draft_cover"].toString());
        EXPECT_TRUE(f.cell(r)->form()->image_label->pixmap().isNull());
    }
    EXPECT_FALSE(fifo.heldAReader());
}

// A cover is shown up to its bound of pixels; one beyond it is not decoded
// and leaves the label empty.
TEST(SubtitlesTrQWidget, ACoverBeyondThePixelBoundIsLeftEmpty)
{
    ListFixture f;
    const int side = 4096;
    ASSERT_EQ(qint64(side) * side, DraftFile::kCoverPixelBound);
    f.entries = {f.drafts.addDraft("at the bound", draftContent({}, {}), QSize(side, side)),
                 f.drafts.addDraft("beyond", draftContent({}, {}), QSize(side + 1, side)),
                 f.drafts.addDraft("small", draftContent({}, {}), QSize(40, 20))};
    f.drafts.writeIndex(DraftIndex::JianyingPro, f.entries);
    f.show();
    ASSERT_EQ(f.ui->listWidget->count(), 3);
    ASSERT_TRUE(f.coversDone());
    EXPECT_EQ(f.cell(0)->form()->image_label->pixmap().size(), QSize(120, 120));
    EXPECT_TRUE(f.cell(1)->form()->image_label->pixmap().isNull());
    EXPECT_EQ(f.cell(2)->form()->image_label->pixmap().size(), QSize(120, 60));
}

// A name or a path of the index at its bound is quoted in part in the boxes
// that name it: its two ends, never the whole field.
TEST(SubtitlesTrQWidget, BoxesQuoteLongNamesAndPathsInPart)
{
    ListFixture f;
    QTemporaryDir dir;
    // A real draft deep enough for a long path, and a missing one.
    QString folder = dir.path();
    for (int i = 0; i < 6; ++i)
        folder += "/" + QString(50, QChar('a' + i));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString deep = folder + "/draft_content.json";
    QJsonObject real = f.drafts.addDraft("deep", twoCaptionTrackDraft());
    ASSERT_TRUE(QFile::copy(real["draft_json_file"].toString(), deep));
    real["draft_json_file"] = deep;
    const QString longName(DraftFile::kNameBound, QChar(0x540D));
    const QString missing = "/nonexistent/" + QString(DraftFile::kPathBound - 32, 'p') + "/draft_content.json";
    f.entries = {QJsonObject{{"draft_name", longName}, {"draft_json_file", missing}}, real};
    f.drafts.writeIndex(DraftIndex::JianyingPro, f.entries);
    f.show();
    ASSERT_EQ(f.ui->listWidget->count(), 2);

    f.doubleClick(0);
    ASSERT_FALSE(f.dialogs.messages.isEmpty());
    EXPECT_EQ(f.dialogs.messages.last().first, "无法打开草稿");
    const QString openFailure = f.dialogs.messages.last().second;
    EXPECT_EQ(openFailure, DraftFile::quoted(longName) + "\n打开错误:无法打开文件:" + DraftFile::quoted(missing));
    EXPECT_LT(openFailure.size(), 2 * DraftFile::kQuotedChars + 30) << openFailure.size();

    ToTranslationVC* page = f.open(1);
    ASSERT_NE(page, nullptr);
    page->draft()->video_sub.sub_list[0].translations["en"] = "Hi";
    ASSERT_TRUE(QFile::setPermissions(deep, QFile::ReadOwner));
    QTest::mouseClick(page->form()->saveDraft_pushButton, Qt::LeftButton);
    EXPECT_EQ(f.dialogs.messages.last().second, "写入失败无法保存文件:" + DraftFile::quoted(deep) + "\n文件是只读的");
    ASSERT_TRUE(QFile::setPermissions(deep, QFile::ReadOwner | QFile::WriteOwner));
    QTest::mouseClick(page->form()->saveDraft_pushButton, Qt::LeftButton);
    EXPECT_EQ(f.dialogs.messages.last().second, "写入完成\n" + DraftFile::quoted(deep));
    EXPECT_NE(DraftFile::quoted(deep), deep);
}

// The index and a draft are read off the window's thread: the page's timers
// keep running meanwhile. An index of more drafts than the bound is refused
// with the count, and the rows stay.
TEST(SubtitlesTrQWidget, ReadsOffTheWindowsThreadAndRefusesTooManyDrafts)
{
    ListFixture f;
    const QJsonObject one = f.drafts.addDraft("long", manySegmentDraft(20000));
    QJsonArray entries;
    for (qsizetype i = 0; i < DraftFile::kIndexEntryBound; ++i)
        entries.append(one);
    const QString index = f.drafts.writeIndex(DraftIndex::JianyingPro, entries);
    f.show();
    ASSERT_EQ(f.ui->listWidget->count(), DraftFile::kIndexEntryBound);

    int ticks = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    f.page->getDraftList();
    EXPECT_GT(ticks, 0) << "the index was read on the window's thread";
    EXPECT_EQ(f.ui->listWidget->count(), DraftFile::kIndexEntryBound);
    ticks = 0;
    f.page->toTranslationVC(0);
    EXPECT_GT(ticks, 0) << "the draft was read on the window's thread";
    ToTranslationVC* page = f.page->translationPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->draft()->video_sub.sub_list.size(), 20000);
    emit page->returnToList();
    timer.stop();

    f.drafts.writeIndexBytes(DraftIndex::JianyingPro,
                             "{\"all_draft_store\": [" + denseList("{}", DraftFile::kIndexEntryBound + 1) + "]}");
    f.page->getDraftList();
    ASSERT_FALSE(f.dialogs.messages.isEmpty());
    EXPECT_EQ(f.dialogs.messages.last().first, "无法读取草稿记录");
    EXPECT_EQ(f.dialogs.messages.last().second, "不能正常加载草稿文件!\n草稿记录过多(上限 100000 个):" + index);
    EXPECT_EQ(f.ui->listWidget->count(), DraftFile::kIndexEntryBound);
}

// 100,000 drafts: one light item each, row widgets only around the view.
TEST(SubtitlesTrQWidget, AnIndexOf100000DraftsIsListed)
{
    ListFixture f;
    constexpr int count = 100000;
    const QJsonObject one = f.drafts.addDraft("first", twoCaptionTrackDraft());
    QJsonArray entries;
    for (int i = 0; i < count; ++i) {
        QJsonObject entry = one;
        entry["draft_name"] = QStringLiteral("draft %1").arg(i);
        entries.append(entry);
    }
    f.drafts.writeIndex(DraftIndex::JianyingPro, entries);
    f.show();
    QListWidget* list = f.ui->listWidget;
    ASSERT_EQ(list->count(), count);
    ASSERT_EQ(f.page->drafts().size(), count);
    const auto rowsWithCells = [&] {
        QList<int> rows;
        for (int r = 0; r < count; ++r)
            if (list->itemWidget(list->item(r)))
                rows.append(r);
        // No cell is left over without its row.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(list->findChildren<JianyingDraftListCell*>().size(), rows.size());
        return rows;
    };
    QList<int> rows = rowsWithCells();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.first(), 0);
    EXPECT_LT(rows.size(), 30);
    EXPECT_EQ(f.cell(0)->form()->name_label->text(), "draft 0");

    // At the end, the last rows have theirs and the first ones none.
    list->scrollToBottom();
    QCoreApplication::processEvents();
    rows = rowsWithCells();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.last(), count - 1);
    EXPECT_LT(rows.size(), 30);
    EXPECT_EQ(f.cell(count - 1)->form()->name_label->text(), QStringLiteral("draft %1").arg(count - 1));
    EXPECT_EQ(list->itemWidget(list->item(0)), nullptr);

    // The last one opens.
    ToTranslationVC* page = f.open(count - 1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->form()->name_label->text(), QStringLiteral("draft %1").arg(count - 1));
}
