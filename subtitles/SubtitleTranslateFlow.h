#pragma once

// The translation steps both subtitle pages share: the source and target
// language lists, the confirmation and the request through the account
// client, and the handling of its completion (the texts stored, the sign-in
// offered, the failure shown). Each page holds one with its own requester
// name and takes only the completions tagged with one of its own requests.

#include "subtitles/TranslationRequests.h"

#include <QObject>
#include <QPointer>
#include <QString>

class My_video_subORC;
class QComboBox;
class QWidget;
class UserModule;

class SubtitleTranslateFlow : public QObject
{
    Q_OBJECT

public:
    // `pageName` names the page in the debug log.
    SubtitleTranslateFlow(const QString& requester, const QString& pageName, QWidget* page);

    void setDocument(My_video_subORC* document) { m_document = document; }
    My_video_subORC* document() const { return m_document; }

    // Fills both lists afresh ("自动监测" in the source list only, then zh,
    // en, ja, ko, a separator and the rest of the table) and selects the
    // document's languages; a document without target takes "en". The
    // change handlers are connected once and stay quiet while filling.
    void fillLanguageLists(QComboBox* source, QComboBox* target);
    // Asks "再次确认" with `summary`, then sends every caption.
    void translate(const QString& summary);

    int outstanding() const { return m_requests.outstanding(); }

signals:
    // The source or target language changed: the summary is out of date.
    void languagesChanged();
    // The rows must be rebuilt: another target language, or new translations.
    void captionsChanged();

private:
    void sourceChosen(int index);
    void targetChosen(int index);
    void completed(bool ok, int code, const QString& msg, const QJsonObject& reply, const QString& requester);

    QString m_pageName;
    QPointer<UserModule> m_user;
    My_video_subORC* m_document = nullptr;
    QComboBox* m_source = nullptr;
    QComboBox* m_target = nullptr;
    TranslationRequests m_requests;
};
