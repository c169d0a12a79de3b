#include "subtitles/My_video_subORC.h"

#include "engines/StorableText.h"
#include "subtitles/MyTranslate_Language.h"
#include "subtitles/SRTQTime.h"

#include <QJsonValue>
#include <utility>

QJsonObject My_video_subORC::toTranslationText() const
{
    QJsonObject texts;
    for (qsizetype i = 0; i < sub_list.size(); ++i)
        texts.insert(QString::number(i), sub_list[i].text.trimmed());
    return texts;
}

void My_video_subORC::setTranslationText_fromWeb(const QString& language, const QJsonObject& translated)
{
    for (qsizetype i = 0; i < sub_list.size(); ++i) {
        const QJsonValue value = translated.value(QString::number(i));
        // A reply that skips a block, or answers it with nothing visible,
        // must not wipe what it had.
        if (value.isString() && hasVisibleText(value.toString()))
            sub_list[i].translations.insert(language, value.toString());
    }
}

int My_video_subORC::translatedCount(const QJsonObject& translated) const
{
    int count = 0;
    for (qsizetype i = 0; i < sub_list.size(); ++i) {
        const QJsonValue value = translated.value(QString::number(i));
        // A source caption holding something that is no text still asks
        // for a translation: it is written out with U+FFFD there.
        if (value.isString() && (hasVisibleText(value.toString()) || !hasVisibleText(textOnly(sub_list[i].text))))
            ++count;
    }
    return count;
}

void My_video_subORC::setTranslate_languages(const QString& code)
{
    translate_languages.removeAll(code);
    translate_languages.prepend(code);
}

QString My_video_subORC::currentTargetLanguage() const
{
    return translate_languages.isEmpty() ? QString() : translate_languages.first();
}

QString My_video_subORC::getTranslateShowInfo() const
{
    if (translate_languages.isEmpty())
        return QString();
    const MyTranslate_Language& table = MyTranslate_Language::shared();
    const QString source = table.get_Al_Language_fromCode(source_language).zh;
    const QString target = table.get_Al_Language_fromCode(translate_languages.first()).zh;
    qint64 count = 0;
    for (qsizetype i = 0; i < sub_list.size(); ++i)
        count += sub_list[i].text.size() + QStringLiteral("<a id=%1></a>").arg(i).size();
    return QStringLiteral("%1 -> %2\n").arg(source, target) + QStringLiteral("原文字数统计: %1\n").arg(count);
}

namespace {

// A caption's text as SRT lines: line ends unified and blank lines dropped,
// since an empty line ends the block for every reader.
QString blockLines(const QString& text)
{
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList kept;
    for (const QString& line : unified.split(QLatin1Char('\n')))
        if (My_video_subORC::hasVisibleText(line))
            kept.append(line);
    return kept.join(QLatin1Char('\n'));
}

} // namespace

QString My_video_subORC::captionIn(const My_sub_ok& block, const QString& lang, int mode)
{
    const QString translation = block.translations.value(lang);
    if (mode == 1)
        return textOnly(block.text + QLatin1Char('\n') + translation);
    if (mode == 2)
        return textOnly(translation + QLatin1Char('\n') + block.text);
    return textOnly(translation);
}

QString My_video_subORC::srtLines(const My_sub_ok& block, int mode) const
{
    const QString target = currentTargetLanguage();
    const QString line = target.isEmpty() || mode == -1 ? textOnly(block.text) : captionIn(block, target, mode);
    return blockLines(line.trimmed());
}

QString My_video_subORC::getSRT_string(int mode) const
{
    QString out;
    for (qsizetype i = 0; i < sub_list.size(); ++i) {
        const My_sub_ok& block = sub_list[i];
        out += QString::number(i + 1) + QLatin1Char('\n') + SRTQTime::toSRTString(block.start_ms)
               + QStringLiteral(" --> ") + SRTQTime::toSRTString(block.end_ms) + QLatin1Char('\n')
               + srtLines(block, mode) + QStringLiteral("\n\n");
    }
    return out;
}

bool My_video_subORC::hasSrtText(int mode) const
{
    for (const My_sub_ok& block : sub_list)
        if (!srtLines(block, mode).isEmpty())
            return true;
    return false;
}

namespace {

// Unicode's Default_Ignorable_Code_Point (DerivedCoreProperties): shown as
// nothing when not supported, so never as a caption. Qt has no such property.
constexpr std::pair<char32_t, char32_t> kDefaultIgnorable[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

bool isDefaultIgnorable(char32_t c)
{
    for (const auto& [first, last] : kDefaultIgnorable)
        if (c >= first && c <= last)
            return true;
    return false;
}

bool shows(char32_t c)
{
    // The blank braille pattern is a symbol drawn as nothing; a noncharacter
    // is never a character in any version of Unicode. A code point this Qt
    // calls unassigned may be a character of a newer Unicode (an emoji of
    // 15.0), and shows.
    if (QChar::isSpace(c) || isDefaultIgnorable(c) || c == 0x2800 || QChar::isNonCharacter(c))
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    // A combining mark shows only on a base, and a base counts on its own
    // (the Khitan filler U+16FE4 is one of these marks).
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
        return false;
    default:
        return true;
    }
}

// Calls `each` with every code point of `text` and its length in UTF-16
// units; a surrogate without its partner comes as itself.
template <typename Each>
void forEachCodePoint(QStringView text, Each each)
{
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype units = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        each(units == 2 ? QChar::surrogateToUcs4(text[i], text[i + 1]) : char32_t(text[i].unicode()), i, units);
        i += units;
    }
}

} // namespace

bool My_video_subORC::hasVisibleText(QStringView text)
{
    bool visible = false;
    bool noText = false;
    forEachCodePoint(text, [&](char32_t c, qsizetype, qsizetype) {
        visible = visible || shows(c);
        noText = noText || isUnwritableCodePoint(c);
    });
    return visible && !noText;
}

QString My_video_subORC::textOnly(const QString& text)
{
    QString out;
    bool changed = false;
    forEachCodePoint(text, [&](char32_t c, qsizetype at, qsizetype units) {
        if (!changed && isUnwritableCodePoint(c)) {
            changed = true;
            out.reserve(text.size());
            out += QStringView(text).left(at);
        }
        if (changed)
            out += isUnwritableCodePoint(c) ? QStringView(u"\uFFFD") : QStringView(text).mid(at, units);
    });
    return changed ? out : text;
}

int My_video_subORC::indexOf(const QString& uuid) const
{
    for (qsizetype i = 0; i < sub_list.size(); ++i)
        if (sub_list[i].uuid == uuid)
            return int(i);
    return -1;
}
