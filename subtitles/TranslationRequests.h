#pragma once

// The translation requests a page has sent and not yet seen answered. The
// completion signal carries no request identity and local refusals answer
// before the request call returns, so a request is noted before it is sent;
// an answer applies only while the document still holds the captions it
// was asked for (no import, insertion or deletion since).

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class My_video_subORC;

class TranslationRequests
{
public:
    enum class Verdict {
        NotOurs, // nothing outstanding: another page's answer
        Apply,   // store `texts` as the translations into `language`
        Stale,   // the captions changed since the request: store nothing
        Failed,  // the request failed: show its message
    };
    struct Outcome
    {
        Verdict verdict = Verdict::NotOurs;
        QString language;
        QJsonObject texts;
    };

    void sent(const My_video_subORC* document, const QString& targetLanguage);
    Outcome completed(bool ok, const QJsonObject& reply, const My_video_subORC* document);
    int outstanding() const { return int(m_pending.size()); }

private:
    struct Pending
    {
        const My_video_subORC* document;
        QString target;
        QStringList uuids;
    };
    static QStringList uuidsOf(const My_video_subORC* document);

    QList<Pending> m_pending;
};
