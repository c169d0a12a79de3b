#include "subtitles/SrtParser.h"

#include "subtitles/SRTQTime.h"

#include <QFile>
#include <QStringDecoder>

namespace SRT {

std::vector<SubtitleItem> SrtParser::parseFile(QFile& file, ReadReport* report)
{
    ReadReport local;
    ReadReport& r = report ? *report : local;
    if (file.size() > kMaxFileBytes) {
        r.tooLarge = true;
        return {};
    }
    // One byte more than allowed tells a growing or sequential file apart.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes) {
        r.tooLarge = true;
        return {};
    }
    if (file.error() != QFileDevice::NoError) {
        r.readFailed = true;
        return {};
    }
    return parseBytes(bytes, &r);
}

std::vector<SubtitleItem> SrtParser::parseBytes(const QByteArray& bytes, ReadReport* report)
{
    QString text = decode(bytes, report);
    // Windows and old Mac line ends alike: a lone CR ends a line too.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return parseText(text);
}

QString SrtParser::decode(const QByteArray& bytes, ReadReport* report)
{
    ReadReport local;
    ReadReport& r = report ? *report : local;
    auto run = [&](QStringConverter::Encoding encoding, const char* name, qsizetype skip) {
        QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
        QString text = decoder(QByteArrayView(bytes).sliced(skip));
        r.encoding = QString::fromLatin1(name);
        r.undecodable = decoder.hasError();
        return text;
    };
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return run(QStringConverter::Utf8, "UTF-8", 3);
    if (bytes.startsWith("\xFF\xFE"))
        return run(QStringConverter::Utf16LE, "UTF-16LE", 2);
    if (bytes.startsWith("\xFE\xFF"))
        return run(QStringConverter::Utf16BE, "UTF-16BE", 2);
    QString text = run(QStringConverter::Utf8, "UTF-8", 0);
    if (!r.undecodable)
        return text;
    // Not UTF-8: the Chinese files that are not come in GBK or its superset.
    QStringDecoder gb18030("GB18030", QStringConverter::Flag::Stateless);
    text = gb18030(bytes);
    r.encoding = QStringLiteral("GB18030");
    r.undecodable = gb18030.hasError();
    return text;
}

namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The first run of ASCII digits in the line, if any.
bool blockNumber(QStringView line, int* index)
{
    qsizetype from = 0;
    while (from < line.size() && !isDigit(line[from]))
        ++from;
    if (from == line.size())
        return false;
    qsizetype to = from;
    while (to < line.size() && isDigit(line[to]))
        ++to;
    bool ok = false;
    const int value = line.sliced(from, to - from).toInt(&ok);
    *index = ok ? value : 0;
    return true;
}

// "hh:mm:ss,zzz --> hh:mm:ss,zzz" at the start of the line; what follows
// (position data) is ignored. Minutes and seconds are taken as written.
bool readStamp(QStringView line, qsizetype* at, qint64* ms)
{
    qsizetype hourEnd = *at;
    while (hourEnd < line.size() && isDigit(line[hourEnd]))
        ++hourEnd;
    const qsizetype hourDigits = hourEnd - *at;
    const qsizetype end = hourEnd + 10;
    if (hourDigits < 2 || hourDigits > SRTQTime::kMaxHourDigits || end > line.size())
        return false;
    const QStringView rest = line.sliced(hourEnd, 10);
    for (qsizetype i : {1, 2, 4, 5, 7, 8, 9})
        if (!isDigit(rest[i]))
            return false;
    if (rest[0] != QLatin1Char(':') || rest[3] != QLatin1Char(':') || rest[6] != QLatin1Char(','))
        return false;
    *ms = SRT::SrtParser::calculateTime(line.sliced(*at, hourDigits).toString(), rest.sliced(1, 2).toString(),
                                        rest.sliced(4, 2).toString(), rest.sliced(7, 3).toString());
    *at = end;
    return true;
}

bool timeLine(QStringView line, qint64* start, qint64* end)
{
    qsizetype at = 0;
    if (!readStamp(line, &at, start) || !line.sliced(at).startsWith(QLatin1String(" --> ")))
        return false;
    at += 5;
    return readStamp(line, &at, end);
}

} // namespace

std::vector<SubtitleItem> SrtParser::parseText(QStringView text)
{
    std::vector<QStringView> lines;
    for (QStringView line : text.tokenize(QLatin1Char('\n')))
        lines.push_back(line);
    std::vector<SubtitleItem> items;
    // A time line must end with a line feed: a file cut right after its
    // times holds no block there.
    // (every line feed is followed by one more entry of `lines`).
    const size_t count = lines.size();
    size_t i = 0;
    while (i + 2 < count) {
        SubtitleItem item;
        if (!blockNumber(lines[i], &item.index) || !timeLine(lines[i + 1], &item.start, &item.end)) {
            ++i;
            continue;
        }
        // The text runs up to the first empty line; a time line followed at
        // once by the empty line is a block with empty text.
        size_t j = i + 2;
        QStringList textLines;
        while (j < count && !lines[j].isEmpty())
            textLines.append(lines[j++].toString());
        item.text = textLines.join(QLatin1Char('\n'));
        // A block that starts before the previous one ends is kept, in file
        // order: dropping it would lose a caption the user wrote, unsaid.
        items.push_back(std::move(item));
        i = j + 1;
    }
    return items;
}

qint64 SrtParser::calculateTime(const QString& hours, const QString& minutes, const QString& seconds,
                                const QString& milliseconds)
{
    // Parts of up to nine digits, so that the sum cannot overflow.
    auto number = [](const QString& part) -> qint64 {
        if (part.size() > 9)
            return 0;
        bool ok = false;
        const qint64 v = part.toLongLong(&ok);
        return ok ? v : 0;
    };
    return number(hours) * 3600000 + number(minutes) * 60000 + number(seconds) * 1000 + number(milliseconds);
}

} // namespace SRT
