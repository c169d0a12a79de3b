/*
 * Checks how TranslationRequests pairs answers with the requests they belong to, using hand-built
 * replies and no network. sent() gives out a tag for a document and a language; completed() takes
 * the tag back with a success flag, the reply and the document, and gives a verdict. The cases go
 * from tags that are not out, over documents changed in the meantime, to several requests out at
 * once. outstanding() shows that an answer to a known tag ends its request whatever the verdict,
 * while a foreign tag ends nothing.
 */
#include "subtitles/My_video_subORC.h"
#include "subtitles/TranslationRequests.h"

#include <gtest/gtest.h>

using Verdict = TranslationRequests::Verdict;

namespace {

QJsonObject reply(const QString& language, const QJsonObject& texts = {{"0", "x"}})
{
    return {{"code", 0}, {"data", QJsonObject{{"target_language", language}, {"translated_text", texts}}}};
}

// Each call builds its blocks anew, so two results have equally many captions but are not the same
// captions to the tests below.
My_video_subORC threeBlocks()
{
    My_video_subORC d;
    d.sub_list = {My_sub_ok(), My_sub_ok(), My_sub_ok()};
    return d;
}

} // namespace

TEST(TranslationRequests, AnswersWithoutARequestAreNotOurs)
{
    TranslationRequests requests("srt");
    My_video_subORC d = threeBlocks();
    EXPECT_EQ(requests.completed("srt#1", true, reply("ja"), &d).verdict, Verdict::NotOurs);
    EXPECT_EQ(requests.completed("srt#1", false, {}, &d).verdict, Verdict::NotOurs);
    // Another page's tags, and the bare name, are not ours while ours is out.
    const QString tag = requests.sent(&d, "ja");
    EXPECT_EQ(tag, "srt#1");
    // Near misses of "srt#1": another name, no number, a number not yet given out, and a trailing
    // character.
    for (const char* other : {"draft#1", "srt", "srt#2", "srt#1#"})
        EXPECT_EQ(requests.completed(other, false, {}, &d).verdict, Verdict::NotOurs) << other;
    EXPECT_EQ(requests.outstanding(), 1);
    EXPECT_EQ(requests.sent(&d, "ja"), "srt#2");
}

TEST(TranslationRequests, AnAnswerAppliesToUnchangedCaptionsOnly)
{
    My_video_subORC d = threeBlocks();
    TranslationRequests requests("srt");
    const TranslationRequests::Outcome applied = requests.completed(requests.sent(&d, "ja"), true, reply("ja"), &d);
    EXPECT_EQ(applied.verdict, Verdict::Apply);
    EXPECT_EQ(applied.language, "ja");
    EXPECT_EQ(applied.texts, QJsonObject({{"0", "x"}}));
    EXPECT_EQ(requests.outstanding(), 0);

    // Edited texts and times are still the same captions; an insertion, a
    // deletion, an import or another document are not.
    const struct {
        const char* name;
        std::function<void(My_video_subORC&)> change;
        Verdict verdict;
    } cases[] = {
        {"text edited", [](My_video_subORC& doc) { doc.sub_list[1].text = "new"; }, Verdict::Apply},
        {"inserted", [](My_video_subORC& doc) { doc.sub_list.insert(1, My_sub_ok()); }, Verdict::Stale},
        {"deleted", [](My_video_subORC& doc) { doc.sub_list.removeAt(2); }, Verdict::Stale},
        {"imported again", [](My_video_subORC& doc) { doc = threeBlocks(); }, Verdict::Stale},
    };
    for (const auto& c : cases) {
        // A fresh document for each case keeps one change from reaching the next; the tag is taken
        // before the change, as when a user edits while waiting.
        My_video_subORC doc = threeBlocks();
        const QString tag = requests.sent(&doc, "ja");
        c.change(doc);
        EXPECT_EQ(requests.completed(tag, true, reply("ja"), &doc).verdict, c.verdict) << c.name;
    }
    My_video_subORC other = threeBlocks();
    const QString tag = requests.sent(&d, "ja");
    EXPECT_EQ(requests.completed(tag, true, reply("ja"), &other).verdict, Verdict::Stale);
    EXPECT_EQ(requests.outstanding(), 0);
}

TEST(TranslationRequests, EachCompletionEndsTheRequestItsTagNames)
{
    My_video_subORC d = threeBlocks();
    TranslationRequests requests("srt");
    const QString japanese = requests.sent(&d, "ja");
    // The document's language moves on while the Japanese request is out. Its answer must still
    // apply, under the language it was sent with.
    d.setTranslate_languages("fr");
    const QString french = requests.sent(&d, "fr");
    // The later request fails first: the earlier one is still out, and its
    // answer applies.
    EXPECT_EQ(requests.completed(french, false, {}, &d).verdict, Verdict::Failed);
    EXPECT_EQ(requests.outstanding(), 1);
    const TranslationRequests::Outcome answer = requests.completed(japanese, true, reply("ja"), &d);
    EXPECT_EQ(answer.verdict, Verdict::Apply);
    EXPECT_EQ(answer.language, "ja");
    EXPECT_EQ(requests.outstanding(), 0);
    // Two requests into one language answered in reverse order.
    const QString first = requests.sent(&d, "fr");
    // Document and language are equal here, so only the tags can tell the two requests apart.
    const QString second = requests.sent(&d, "fr");
    EXPECT_EQ(requests.completed(second, true, reply("fr"), &d).verdict, Verdict::Apply);
    EXPECT_EQ(requests.completed(first, false, {}, &d).verdict, Verdict::Failed);
    // An answer in a language its request did not ask for is not applied.
    EXPECT_EQ(requests.completed(requests.sent(&d, "ja"), true, reply("de"), &d).verdict, Verdict::Stale);
    EXPECT_EQ(requests.outstanding(), 0);
}
