#include "subtitles/DraftJson.h"

#include "subtitles/DraftFile.h"

#include <QRandomGenerator>
#include <cstring>
#include <string>

namespace {

// An integer in JSON's grammar (no fraction, no exponent) that qint64 cannot
// hold; Qt turns exactly these into doubles.
bool isWideInteger(const char* token, qsizetype size)
{
    const bool negative = size > 0 && token[0] == '-';
    const char* digits = token + (negative ? 1 : 0);
    const qsizetype count = size - (negative ? 1 : 0);
    if (count == 0 || (digits[0] == '0' && count > 1))
        return false;
    for (qsizetype i = 0; i < count; ++i)
        if (digits[i] < '0' || digits[i] > '9')
            return false;
    if (count != 19)
        return count > 19;
    return std::memcmp(digits, negative ? "9223372036854775808" : "9223372036854775807", 19) > 0;
}

template <class Char>
bool isNumberCharacter(Char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// One pass over JSON text, outside strings, knowing where a value may
// stand, so that nothing but a value counts as one (a number in a key's
// place stays where it is). `number(i, end)` sees each number or literal in
// a value's place. False, with `*refusal` said, as soon as a count passes
// its bound or a string is longer than DraftFile::kStringBound: the text is
// refused unparsed.
template <class Char, class Number>
bool scan(const Char* data, qsizetype size, QString* refusal, Number number)
{
    std::string open; // '{' and '[' of the containers around
    char last = 0;    // the last structural character, or 'v' after a value
    qsizetype containers = 0;
    qsizetype values = 0;
    const auto valuePlace = [&] {
        return last == 0 || last == ':' || last == '[' || (last == ',' && !open.empty() && open.back() == '[');
    };
    for (qsizetype i = 0; i < size; ++i) {
        const Char c = data[i];
        switch (c) {
        case ' ': case '\t': case '\n': case '\r':
            break;
        case '"': {
            values += valuePlace();
            const qsizetype start = i;
            for (++i; i < size && data[i] != '"'; ++i)
                if (data[i] == '\\')
                    ++i;
            if (i - start - 1 > DraftFile::kStringBound) {
                *refusal = QStringLiteral("JSON 字符串过长(上限 %1 MB)").arg(DraftFile::kStringBound >> 20);
                return false;
            }
            last = 'v';
            break;
        }
        case '{': case '[':
            ++containers;
            ++values;
            open.push_back(char(c));
            last = char(c);
            break;
        case '}': case ']':
            if (!open.empty())
                open.pop_back();
            last = 'v';
            break;
        case ',': case ':':
            last = char(c);
            break;
        default: {
            // The first character of a number or a literal.
            values += last != 'v';
            qsizetype end = i;
            while (end < size && isNumberCharacter(data[end]))
                ++end;
            if (end > i && valuePlace())
                number(i, end);
            i = qMax(i, end - 1);
            last = 'v';
            break;
        }
        }
        if (containers > DraftFile::kContainerBound || values > DraftFile::kValueBound) {
            *refusal = containers > DraftFile::kContainerBound
                           ? QStringLiteral("JSON 对象和数组过多(上限 %1 个)").arg(DraftFile::kContainerBound)
                           : QStringLiteral("JSON 值过多(上限 %1 个)").arg(DraftFile::kValueBound);
            return false;
        }
    }
    return true;
}

} // namespace

QJsonDocument DraftJson::parse(const QByteArray& bytes)
{
    m_integers.clear();
    m_refusal.clear();
    do {
        const quint64 a = QRandomGenerator::global()->generate64(), b = QRandomGenerator::global()->generate64();
        m_tag = QByteArray::number(a, 16) + QByteArray::number(b, 16) + '#';
    } while (bytes.contains(m_tag));

    QByteArray text;
    qsizetype copied = 0;
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    const bool counted = scan(data, size, &m_refusal, [&](qsizetype i, qsizetype end) {
        if (!isWideInteger(data + i, end - i))
            return;
        text.append(data + copied, i - copied);
        text += '"' + m_tag + QByteArray::number(m_integers.size()) + '"';
        m_integers.append(QByteArray(data + i, end - i));
        copied = end;
    });
    if (!counted) {
        m_integers.clear();
        return QJsonDocument();
    }
    if (m_integers.isEmpty())
        return QJsonDocument::fromJson(bytes);
    text.append(data + copied, size - copied);
    return QJsonDocument::fromJson(text);
}

QString DraftJson::countsRefusal(QStringView text)
{
    QString refusal;
    scan(text.utf16(), text.size(), &refusal, [](qsizetype, qsizetype) {});
    return refusal;
}

QByteArray DraftJson::toJson(const QJsonDocument& doc, QJsonDocument::JsonFormat format) const
{
    QByteArray json = doc.toJson(format);
    if (m_integers.isEmpty())
        return json;
    const QByteArray start = '"' + m_tag;
    QByteArray out;
    out.reserve(json.size());
    qsizetype from = 0;
    for (qsizetype at = json.indexOf(start); at >= 0; at = json.indexOf(start, qMax(at + 1, from))) {
        // "<tag><index>" as a whole string: a text that merely holds the tag
        // shows its quotes escaped and never matches.
        qsizetype end = at + start.size();
        qsizetype index = 0;
        while (end < json.size() && json[end] >= '0' && json[end] <= '9' && index <= m_integers.size())
            index = index * 10 + (json[end++] - '0');
        if (end == at + start.size() || end >= json.size() || json[end] != '"' || index >= m_integers.size())
            continue;
        out.append(json.constData() + from, at - from);
        out += m_integers[index];
        from = end + 1;
    }
    out.append(json.constData() + from, json.size() - from);
    return out;
}
