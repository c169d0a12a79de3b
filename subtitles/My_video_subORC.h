#pragma once

// The subtitle document: the caption blocks of one draft or SRT file, the
// language they are written in and the target languages chosen for them.
// A plain value, GUI thread only; the pages and the caption list edit its
// fields directly.

#include "subtitles/My_sub_ok.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

class My_video_subORC
{
public:
    QString source_language = QStringLiteral("auto");
    // Most recently chosen first; the first is the current target language.
    QStringList translate_languages;
    QList<My_sub_ok> sub_list;

    // The translation request's texts: block i's trimmed text under the key "i".
    QJsonObject toTranslationText() const;
    // Stores a reply's texts as the blocks' translations into `language`.
    // A block the reply has no text for (none, nothing visible, or a text
    // holding a code point no file keeps) keeps the translation it had.
    void setTranslationText_fromWeb(const QString& language, const QJsonObject& translated);
    // How many blocks a reply's texts translate: a text for the block's
    // position, blank (hasVisibleText) only when the block's own text is.
    int translatedCount(const QJsonObject& translated) const;
    void setTranslate_languages(const QString& code);
    QString currentTargetLanguage() const;
    // "source -> target" in Chinese names and the character count the
    // request will carry; empty without a target language.
    QString getTranslateShowInfo() const;
    // The whole document as SRT text. mode -1: source texts; 0: translations;
    // 1: translation below the source; 2: translation above it.
    QString getSRT_string(int mode) const;
    // Whether getSRT_string(mode) holds any caption text at all.
    bool hasSrtText(int mode) const;
    // A block's caption in `lang` for an output mode (0: the translation;
    // 1: below the source; 2: above it), as the SRT export and the draft
    // write both give it: textOnly, whatever the block holds.
    static QString captionIn(const My_sub_ok& block, const QString& lang, int mode);
    // Whether `text` holds a character that shows: white space, controls,
    // format characters and every default-ignorable one (zero-width spaces
    // and joiners, variation selectors, the Hangul fillers), combining
    // marks (without a base they stand on nothing) and the blank braille
    // pattern do not, nor do noncharacters; a code point this Qt's Unicode
    // tables do not know does. A caption or translation without one counts
    // as blank, and so does one that holds a code point no file keeps (a
    // lone surrogate, U+FFFE or U+FFFF: isUnwritableCodePoint).
    static bool hasVisibleText(QStringView text);
    // `text` with every code point no file keeps (as above) replaced by
    // U+FFFD, as a reader shows bytes it cannot decode: what the writers put
    // out, whatever brought such a code point in. Everything else stays.
    static QString textOnly(const QString& text);
    // The position of the first block with this uuid, -1 when there is none.
    int indexOf(const QString& uuid) const;

private:
    // A block's caption lines as the SRT writer puts them.
    QString srtLines(const My_sub_ok& block, int mode) const;
};
