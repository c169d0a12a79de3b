#include "subtitles/TranslationRequests.h"

#include "subtitles/My_video_subORC.h"

QStringList TranslationRequests::uuidsOf(const My_video_subORC* document)
{
    QStringList uuids;
    if (document)
        for (const My_sub_ok& block : document->sub_list)
            uuids.append(block.uuid);
    return uuids;
}

void TranslationRequests::sent(const My_video_subORC* document, const QString& targetLanguage)
{
    m_pending.append({document, targetLanguage, uuidsOf(document)});
}

TranslationRequests::Outcome TranslationRequests::completed(bool ok, const QJsonObject& reply,
                                                            const My_video_subORC* document)
{
    Outcome outcome;
    if (m_pending.isEmpty())
        return outcome;
    if (!ok) {
        // A failure names no language; any outstanding request will do.
        m_pending.removeFirst();
        outcome.verdict = Verdict::Failed;
        return outcome;
    }
    const QJsonObject data = reply.value(QLatin1String("data")).toObject();
    outcome.language = data.value(QLatin1String("target_language")).toString();
    outcome.texts = data.value(QLatin1String("translated_text")).toObject();
    qsizetype match = 0;
    for (qsizetype i = 0; i < m_pending.size(); ++i)
        if (m_pending[i].target == outcome.language) {
            match = i;
            break;
        }
    const Pending request = m_pending.takeAt(match);
    const bool same = request.document == document && request.target == outcome.language
                      && request.uuids == uuidsOf(document);
    outcome.verdict = same ? Verdict::Apply : Verdict::Stale;
    return outcome;
}
