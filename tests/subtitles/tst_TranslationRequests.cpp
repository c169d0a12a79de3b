#include "subtitles/My_video_subORC.h"
#include "subtitles/TranslationRequests.h"

#include <gtest/gtest.h>

using Verdict = TranslationRequests::Verdict;

namespace {

QJsonObject reply(const QString& language, const QJsonObject& texts = {{"0", "x"}})
{
    return {{"code", 0}, {"data", QJsonObject{{"target_language", language}, {"translated_text", texts}}}};
}

My_video_subORC threeBlocks()
{
    My_video_subORC d;
    d.sub_list = {My_sub_ok(), My_sub_ok(), My_sub_ok()};
    return d;
}

} // namespace

TEST(TranslationRequests, AnswersWithoutARequestAreNotOurs)
{
    TranslationRequests requests;
    const My_video_subORC d = threeBlocks();
    EXPECT_EQ(requests.completed(true, reply("ja"), &d).verdict, Verdict::NotOurs);
    EXPECT_EQ(requests.completed(false, {}, &d).verdict, Verdict::NotOurs);
}

TEST(TranslationRequests, AnAnswerAppliesToUnchangedCaptionsOnly)
{
    My_video_subORC d = threeBlocks();
    TranslationRequests requests;
    requests.sent(&d, "ja");
    const TranslationRequests::Outcome applied = requests.completed(true, reply("ja"), &d);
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
        My_video_subORC doc = threeBlocks();
        requests.sent(&doc, "ja");
        c.change(doc);
        EXPECT_EQ(requests.completed(true, reply("ja"), &doc).verdict, c.verdict) << c.name;
    }
    My_video_subORC other = threeBlocks();
    requests.sent(&d, "ja");
    EXPECT_EQ(requests.completed(true, reply("ja"), &other).verdict, Verdict::Stale);
    EXPECT_EQ(requests.outstanding(), 0);
}

TEST(TranslationRequests, OverlappingRequestsAreToldApartByLanguage)
{
    My_video_subORC d = threeBlocks();
    TranslationRequests requests;
    requests.sent(&d, "ja");
    d.setTranslate_languages("fr");
    requests.sent(&d, "fr");
    EXPECT_EQ(requests.completed(true, reply("fr"), &d).verdict, Verdict::Apply);
    EXPECT_EQ(requests.outstanding(), 1);
    EXPECT_EQ(requests.completed(false, {}, &d).verdict, Verdict::Failed);
    EXPECT_EQ(requests.outstanding(), 0);
    // An answer in a language nobody asked for is not applied.
    requests.sent(&d, "ja");
    EXPECT_EQ(requests.completed(true, reply("de"), &d).verdict, Verdict::Stale);
}
