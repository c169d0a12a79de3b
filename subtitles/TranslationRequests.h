#pragma once

// The translation requests a page has sent and not yet seen answered. Each
// request goes out under a tag of its own ("<requester>#<number>"), which
// the completion carries back, so that an answer or a failure is matched to
// the very request it ends; local refusals answer before the request call
// returns, so a request is noted before it is sent. An answer applies only
// while the document still holds the captions it was asked for (no import,
// insertion or deletion since) and is in the language asked for.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class My_video_subORC;

class TranslationRequests
{
public:
    enum class Verdict {
        NotOurs, // no outstanding request of ours has this tag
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

    explicit TranslationRequests(const QString& requester);

    // Notes a request; returns the tag to send it under.
    QString sent(const My_video_subORC* document, const QString& targetLanguage);
    Outcome completed(const QString& tag, bool ok, const QJsonObject& reply, const My_video_subORC* document);
    int outstanding() const { return int(m_pending.size()); }

private:
    struct Pending
    {
        QString tag;
        const My_video_subORC* document;
        QString target;
        QStringList uuids;
    };
    static QStringList uuidsOf(const My_video_subORC* document);

    QString m_requester;
    quint64 m_next = 1;
    QList<Pending> m_pending;
};
