#pragma once

// What the subtitle pages' tests share: the dialogs answered by the test,
// SRT files written on the fly, the rows of a caption list.

#include "subtitles/Al_Language.h"
#include "subtitles/My_sub_ok.h"
#include "subtitles/SubtitleDialogs.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <ostream>

// Readable QStrings in failure messages (found by argument lookup).
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace fenra::test {

inline My_sub_ok block(qint64 start, qint64 end, const QString& text, const QMap<QString, QString>& translations = {})
{
    My_sub_ok b;
    b.start_ms = start;
    b.end_ms = end;
    b.text = text;
    b.translations = translations;
    return b;
}

// While it lives, the subtitle pages' dialogs are answered from here and
// recorded.
struct RecordedDialogs
{
    RecordedDialogs()
    {
        SubtitleDialogs& d = SubtitleDialogs::instance();
        d.message = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text) {
            messages.append({title, text});
        };
        d.confirm = [this](const QString& title, const QString& text, const QString& accept, const QString&) {
            confirms.append({title, text});
            return accept == QStringLiteral("去翻译") ? translate : accept == QStringLiteral("替换") ? replace : signIn;
        };
        d.openFileName = [this](QWidget*, const QString& caption, const QString& folder, const QString&) {
            captions << caption;
            folders << folder;
            return openPath;
        };
        d.saveFileName = [this](QWidget*, const QString& caption, const QString& folder, const QString&) {
            captions << caption;
            folders << folder;
            return savePath;
        };
        d.signIn = [this] { ++signIns; };
    }
    ~RecordedDialogs() { SubtitleDialogs::instance() = SubtitleDialogs::real(); }
    QStringList messageTexts() const
    {
        QStringList texts;
        for (const auto& m : messages)
            texts << m.second;
        return texts;
    }

    QList<QPair<QString, QString>> messages; // title, text
    QList<QPair<QString, QString>> confirms;
    QStringList captions, folders;
    bool translate = true; // the answer to "再次确认"
    bool signIn = true;    // the answer to "登录才能继续"
    bool replace = true;   // the answer to "... 已存在,要替换它吗?"
    QString openPath, savePath;
    int signIns = 0;
};

// Answers the next popup menu by choosing its entry `text`, or closes it
// when it has none; the texts of its entries go to `seen`.
inline void chooseFromNextMenu(const QString& text, QStringList* seen)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, text, seen] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        timer->stop();
        timer->deleteLater();
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            *seen << action->text();
            if (action->text() == text)
                chosen = action;
        }
        if (!chosen) {
            QTest::keyClick(menu, Qt::Key_Escape);
            return;
        }
        menu->setActiveAction(chosen);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    timer->start(10);
}

// Makes current the entry of a language list with this code.
inline void chooseLanguage(QComboBox* list, const QString& code)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->itemData(i).isValid() && list->itemData(i).value<Al_Language>().code == code) {
            list->setCurrentIndex(i);
            return;
        }
    ADD_FAILURE() << "no language " << code.toStdString();
}

inline QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// An SRT file of `count` captions, caption i from 2 i s to 2 i + 1.5 s.
inline QByteArray srtOf(const QStringList& texts)
{
    QByteArray srt;
    for (int i = 0; i < texts.size(); ++i)
        srt += QStringLiteral("%1\r\n00:00:%2,000 --> 00:00:%3,500\r\n%4\r\n\r\n")
                   .arg(i + 1)
                   .arg(2 * i, 2, 10, QLatin1Char('0'))
                   .arg(2 * i + 1, 2, 10, QLatin1Char('0'))
                   .arg(texts[i])
                   .toUtf8();
    return srt;
}

// Translation texts that are no text, as the bytes a reply holds between
// the quotes of each caption's text: JSON escapes that decode to lone
// surrogates (Qt's reader lets them through), U+FFFE and U+FFFF, which no
// file keeps, one after a letter; noncharacters alone, which show nothing;
// and bytes that are no UTF-8 at all (which make the whole reply
// unreadable).
struct NoTextReply
{
    const char* name;
    QByteArray text;
    bool readable = true; // false: the reply is refused as a whole

    // What a translation page says to it, having asked for `total` captions.
    QString message(int total) const
    {
        return readable ? QStringLiteral("翻译失败:服务没有返回任何字幕的译文(共%1条)").arg(total)
                        : QStringLiteral("翻译失败服务器返回了无法识别的内容");
    }
};

inline QList<NoTextReply> noTextReplies()
{
    return {
        {"20 lone high surrogates, escaped", QByteArray("\\ud800").repeated(20)},
        {"20 lone low surrogates, escaped", QByteArray("\\udc00").repeated(20)},
        {"20 x U+FFFF, escaped", QByteArray("\\uffff").repeated(20)},
        {"the noncharacters U+FDD0 as UTF-8 and U+10FFFF escaped", "\xEF\xB7\x90\\udbff\\udfff"},
        {"a lone surrogate after a word", "Hello\\ud800"},
        {"U+FFFE as UTF-8 after a word", "Hello\xEF\xBF\xBE"},
        {"a surrogate as UTF-8 bytes", QByteArray("\xED\xA0\x80").repeated(20), false},
        {"a byte that is no UTF-8", "Hello\xFF", false},
    };
}

// Translation texts of characters newer than Qt's Unicode tables (Unicode
// 15 and 15.1), and of a noncharacter among letters, as the bytes a reply
// holds between the quotes: each is a translation, kept as it came.
struct NewerTextReply
{
    const char* name;
    QByteArray text;
    QString translation;
};

inline QList<NewerTextReply> newerTextReplies()
{
    return {
        {"U+1FA77 as UTF-8", "\xF0\x9F\xA9\xB7", QString::fromUcs4(U"\U0001FA77")},
        {"U+1FAE8 escaped, after a word", "Hi \\ud83e\\udee8", QString::fromUcs4(U"Hi \U0001FAE8")},
        {"U+1F6DC and CJK Extension H U+31350", "\xF0\x9F\x9B\x9C\xF0\xB1\x8D\x90",
         QString::fromUcs4(U"\U0001F6DC\U00031350")},
        {"CJK Extension I U+2EBF0", "\xF0\xAE\xAF\xB0", QString::fromUcs4(U"\U0002EBF0")},
        // Not U+FDD0 or U+FDD1: Qt's text fields keep those as frame marks and show a line break.
        {"the unassigned U+0378 and the noncharacter U+FDEF among letters", "a\xCD\xB8" "b\xEF\xB7\xAF" "c",
         "a\u0378b\uFDEFc"},
    };
}

} // namespace fenra::test
