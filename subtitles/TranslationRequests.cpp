/*
 * Pairs a reply with its request by keeping, from sent() to completed(), the document's address,
 * the target language and the captions' uuids as they stood. completed() compares that snapshot
 * with the present state to decide whether the translation still fits.
 */
#include "subtitles/TranslationRequests.h"

#include "subtitles/My_video_subORC.h"

TranslationRequests::TranslationRequests(const QString& requester)
    : m_requester(requester)
{
}

QStringList TranslationRequests::uuidsOf(const My_video_subORC* document)
{
    QStringList uuids;
    if (document)
        for (const My_sub_ok& block : document->sub_list)
            uuids.append(block.uuid);
    return uuids;
}

QString TranslationRequests::sent(const My_video_subORC* document, const QString& targetLanguage)
{
    const QString tag = m_requester + QLatin1Char('#') + QString::number(m_next++);
    m_pending.append({tag, document, targetLanguage, uuidsOf(document)});
    return tag;
}

TranslationRequests::Outcome TranslationRequests::completed(const QString& tag, bool ok, const QJsonObject& reply,
                                                            const My_video_subORC* document)
{
    Outcome outcome;
    qsizetype at = 0;
    while (at < m_pending.size() && m_pending[at].tag != tag)
        ++at;
    if (at == m_pending.size())
        return outcome;
    // Taken out before the outcome is known: a failure also ends the request, and a second
    // completion with the same tag gives NotOurs.
    const Pending request = m_pending.takeAt(at);
    if (!ok) {
        outcome.verdict = Verdict::Failed;
        return outcome;
    }
    const QJsonObject data = reply.value(QLatin1String("data")).toObject();
    outcome.language = data.value(QLatin1String("target_language")).toString();
    outcome.texts = data.value(QLatin1String("translated_text")).toObject();
    // The stored address is compared, not followed. List equality counts order, so uuids a, b
    // against b, a are Stale.
    const bool same = request.document == document && request.target == outcome.language
                      && request.uuids == uuidsOf(document);
    outcome.verdict = same ? Verdict::Apply : Verdict::Stale;
    return outcome;
}
