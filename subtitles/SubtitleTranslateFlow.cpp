/*
 * Carries a document's translation from the choice of languages to the stored texts.
 * fillLanguageLists() binds the two combo boxes, whose handlers then write each choice into the
 * document, and translate() sends the captions with a tag noted in m_requests. The answer comes
 * back to completed(), where that tag and the current document decide whether the texts are stored
 * or a message is shown instead. setDocument() has to come first, since without a document the
 * lists stay unfilled and nothing is sent.
 */
#include "subtitles/SubtitleTranslateFlow.h"

#include "account/UserModule.h"
#include "subtitles/My_video_subORC.h"
#include "subtitles/MyTranslate_Language.h"
#include "subtitles/SubtitleDialogs.h"

#include <QComboBox>
#include <QDebug>
#include <QSignalBlocker>
#include <QWidget>

namespace {

// The order here is the row order in both lists, and the target list falls back to its first row,
// zh.
const QStringList kPreferred = {QStringLiteral("zh"), QStringLiteral("en"), QStringLiteral("ja"),
                                QStringLiteral("ko")};

void addLanguage(QComboBox* list, const Al_Language& language)
{
    list->addItem(language.zh, QVariant::fromValue(language));
}

Al_Language languageAt(const QComboBox* list, int index)
{
    return list->itemData(index).value<Al_Language>();
}

int indexOfCode(const QComboBox* list, const QString& code)
{
    // A separator row carries no data and is passed over; a code found nowhere gives -1.
    for (int i = 0; i < list->count(); ++i)
        if (list->itemData(i).isValid() && languageAt(list, i).code == code)
            return i;
    return -1;
}

} // namespace

SubtitleTranslateFlow::SubtitleTranslateFlow(const QString& requester, const QString& pageName, QWidget* page)
    : QObject(page)
    , m_pageName(pageName)
    , m_user(UserModule::instance())
    , m_requests(requester)
{
    connect(m_user, &UserModule::translationCompleted, this, &SubtitleTranslateFlow::completed);
}

void SubtitleTranslateFlow::fillLanguageLists(QComboBox* source, QComboBox* target)
{
    if (!m_document)
        return;
    // The handlers read m_source and m_target, so later calls must pass the same two lists as the
    // first.
    if (!m_source) {
        m_source = source;
        m_target = target;
        connect(source, &QComboBox::currentIndexChanged, this, &SubtitleTranslateFlow::sourceChosen);
        connect(target, &QComboBox::currentIndexChanged, this, &SubtitleTranslateFlow::targetChosen);
    }
    // Without the blockers, clearing and refilling would run the handlers and overwrite the
    // document's languages before they are selected below.
    const QSignalBlocker quietSource(source);
    const QSignalBlocker quietTarget(target);
    source->clear();
    target->clear();
    const MyTranslate_Language& table = MyTranslate_Language::shared();
    addLanguage(source, table.get_Al_Language_fromCode(QStringLiteral("auto")));
    for (const QString& code : kPreferred) {
        addLanguage(source, table.get_Al_Language_fromCode(code));
        addLanguage(target, table.get_Al_Language_fromCode(code));
    }
    // With four preferred codes the source holds auto in row 0 and the codes in rows 1 to 4, so
    // its separator goes to row 5; the target has no auto and gets its separator at row 4.
    source->insertSeparator(int(kPreferred.size()) + 1);
    target->insertSeparator(int(kPreferred.size()));
    for (const Al_Language& language : table.GET_Al_Language()) {
        // "auto" is no target, and the source list has it already.
        if (kPreferred.contains(language.code) || language.code == QLatin1String("auto"))
            continue;
        addLanguage(source, language);
        addLanguage(target, language);
    }
    // A code missing from the list gives -1, raised to row 0, which is auto here and zh in the
    // target list.
    source->setCurrentIndex(qMax(0, indexOfCode(source, m_document->source_language)));
    if (m_document->translate_languages.isEmpty())
        m_document->translate_languages = {QStringLiteral("en")};
    target->setCurrentIndex(qMax(0, indexOfCode(target, m_document->translate_languages.first())));
    emit languagesChanged();
}

void SubtitleTranslateFlow::sourceChosen(int index)
{
    // Row -1 of an emptied list and the separator have no data and leave the document as it is.
    if (!m_document || !m_source->itemData(index).isValid())
        return;
    const Al_Language language = languageAt(m_source, index);
    m_document->source_language = language.code;
    qDebug() << "Selected Language (Separator): " << language.code << language.zh;
    emit languagesChanged();
}

void SubtitleTranslateFlow::targetChosen(int index)
{
    if (!m_document || !m_target->itemData(index).isValid())
        return;
    m_document->setTranslate_languages(languageAt(m_target, index).code);
    qDebug() << "目标语言" << m_document->translate_languages;
    emit captionsChanged();
    emit languagesChanged();
}

void SubtitleTranslateFlow::translate(const QString& summary)
{
    SubtitleDialogs& dialogs = SubtitleDialogs::instance();
    if (!m_document) {
        dialogs.message(nullptr, QMessageBox::Information, QStringLiteral("错误!"), QStringLiteral("错误!没有处理对象"));
        return;
    }
    if (!dialogs.confirm(QStringLiteral("再次确认"), summary, QStringLiteral("去翻译"), QStringLiteral("取消")))
        return;
    if (!m_user)
        return;
    // Read once, so the noted request and the one sent name the same language.
    const QString target = m_document->currentTargetLanguage();
    // Noted first: a local refusal answers before toTranslation returns.
    const QString tag = m_requests.sent(m_document, target);
    m_user->toTranslation(QStringLiteral("mysrt"), m_document->source_language, target,
                          m_document->toTranslationText(), tag);
}

void SubtitleTranslateFlow::completed(bool ok, int code, const QString& msg, const QJsonObject& reply,
                                      const QString& requester)
{
    const TranslationRequests::Outcome outcome = m_requests.completed(requester, ok, reply, m_document);
    SubtitleDialogs& dialogs = SubtitleDialogs::instance();
    switch (outcome.verdict) {
    case TranslationRequests::Verdict::NotOurs:
        return;
    case TranslationRequests::Verdict::Apply: {
        qDebug() << reply;
        const int total = int(m_document->sub_list.size());
        // Counted before anything is stored: when no caption got a text, the document keeps the
        // translations it has.
        const int translated = m_document->translatedCount(outcome.texts);
        if (translated == 0) {
            dialogs.message(nullptr, QMessageBox::Warning, QString(),
                            QStringLiteral("翻译失败:服务没有返回任何字幕的译文(共%1条)").arg(total));
            return;
        }
        // The language comes from the outcome, not from the list, where another target may have
        // been picked since the request.
        m_document->setTranslationText_fromWeb(outcome.language, outcome.texts);
        emit captionsChanged();
        qDebug() << (m_pageName + QStringLiteral("加载对象"));
        // With 10 captions and 7 texts, the 7 are stored and this warning names both numbers.
        if (translated < total)
            dialogs.message(nullptr, QMessageBox::Warning, QString(),
                            QStringLiteral("翻译不完整:%1条字幕中只有%2条返回了译文,其余保持原样")
                                .arg(total)
                                .arg(translated));
        else
            dialogs.message(nullptr, QMessageBox::NoIcon, QString(),
                            QStringLiteral("翻译成功") + msg + QStringLiteral("\n%1条字幕已翻译").arg(translated));
        return;
    }
    case TranslationRequests::Verdict::Stale:
        dialogs.message(nullptr, QMessageBox::Warning, QString(),
                        QStringLiteral("翻译结果没有写入:翻译期间字幕已导入、插入或删除,请重新翻译"));
        return;
    case TranslationRequests::Verdict::Failed:
        // Code 4 leads to the sign-in offer instead of the failure text; nothing is sent again
        // here after signing in.
        if (code == 4) {
            if (dialogs.confirm(QStringLiteral("登录才能继续"), QStringLiteral("登录才能继续"), QStringLiteral("去登录"),
                                QStringLiteral("取消")))
                dialogs.signIn();
        } else {
            dialogs.message(nullptr, QMessageBox::NoIcon, QString(), QStringLiteral("翻译失败") + msg);
        }
        return;
    }
}
