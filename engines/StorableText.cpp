/*
 * Finds, names and removes the characters XML 1.0 cannot hold. One test gives the length of the
 * character at an index, and both the search and the cleaning step through a text by it, so they
 * agree on what is bad. The walk over an MLT property set builds on these two and changes the set
 * in place, while the path check only reports, since a renamed path would no longer lead to its
 * file.
 */
#include "engines/StorableText.h"

#include <QFileInfo>
#include <mlt++/Mlt.h>

namespace {

// The character at `i` as XML 1.0 takes it: its length in UTF-16 units, 0
// when XML cannot hold it.
int storableLength(QStringView text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c))
        return i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()) ? 2 : 0;
    // A low surrogate that gets here stands alone: callers step over a whole pair by its length of
    // 2.
    if (isUnwritableCodePoint(c))
        return 0;
    return c >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r' ? 1 : 0;
}

int cleanSet(mlt_properties properties, int depth)
{
    int changed = 0;
    for (int i = 0; i < mlt_properties_count(properties); ++i) {
        if (depth < 32) {
            if (mlt_properties nested = mlt_properties_get_properties_at(properties, i))
                changed += cleanSet(nested, depth + 1);
        }
        const QString name = QString::fromUtf8(mlt_properties_get_name(properties, i));
        const char* raw = mlt_properties_get_value(properties, i);
        const QString value = QString::fromUtf8(raw ? raw : "");
        // The value goes first, while the property still has its old name to be set under.
        if (raw && unstorableAt(value) >= 0) {
            mlt_properties_set(properties, name.toUtf8().constData(), storableText(value).toUtf8().constData());
            ++changed;
        }
        if (unstorableAt(name) >= 0) {
            const QString clean = storableText(name);
            // A rename fails when the cleaned name is already taken; the property then loses its
            // value and the other one keeps its own.
            if (clean.isEmpty() || mlt_properties_rename(properties, name.toUtf8().constData(), clean.toUtf8().constData()))
                mlt_properties_clear(properties, name.toUtf8().constData());
            ++changed;
        }
    }
    return changed;
}

} // namespace

bool isUnwritableCodePoint(char32_t c)
{
    return QChar::isSurrogate(c) || c == 0xFFFE || c == 0xFFFF;
}

qsizetype unstorableAt(QStringView text)
{
    for (qsizetype i = 0; i < text.size();) {
        const int length = storableLength(text, i);
        if (length == 0)
            return i;
        i += length;
    }
    return -1;
}

QString unstorableName(QStringView text)
{
    const qsizetype at = unstorableAt(text);
    if (at < 0)
        return QString();
    // Padded to four digits, so a unit of 0x1 gives "U+0001".
    return QStringLiteral("U+") + QString::number(text[at].unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

QString storableText(const QString& text)
{
    if (unstorableAt(text) < 0)
        return text;
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const int length = storableLength(text, i);
        if (length == 0) {
            if (text[i] == u'\v' || text[i] == u'\f')
                clean += QLatin1Char('\n');
            ++i;
            continue;
        }
        clean += QStringView(text).mid(i, length);
        i += length;
    }
    return clean;
}

QString xmlText(QString text)
{
    // The ampersand must go first: after "<" had become "&lt;", its ampersand would be escaped
    // again, to "&amp;lt;". A raw carriage return would be read back as a line feed.
    return text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"))
        .replace(QLatin1Char('\r'), QLatin1String("&#13;"));
}

QString unstorablePathProblem(const QString& path)
{
    // The folders count too: the task keeps the whole absolute path.
    const QString absolute = path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
    const QString character = unstorableName(absolute);
    if (character.isEmpty())
        return QString();
    return QStringLiteral("路径含有工程文件无法保存的字符（%1），请先给文件或文件夹改名").arg(character);
}

int makeStorable(Mlt::Properties& properties)
{
    return properties.is_valid() ? cleanSet(properties.get_properties(), 0) : 0;
}
