#include "subtitles/SrtParser.h"

#include "subtitles/SRTQTime.h"

#include "settings/RegularFile.h"

#include <QFile>
#include <QStringDecoder>
#include <uchardet/uchardet.h>

namespace SRT {

std::vector<SubtitleItem> SrtParser::parsePath(const QString& path, ReadReport* report)
{
    ReadReport local;
    ReadReport& r = report ? *report : local;
    const RegularFileRead file = readRegularFile(path, kMaxFileBytes);
    switch (file.status) {
    case RegularFileRead::Status::Read:
        return parseBytes(file.data, &r);
    case RegularFileRead::Status::CannotOpen:
        r.openFailed = true;
        break;
    case RegularFileRead::Status::NotRegular:
        r.notRegular = true;
        return {};
    case RegularFileRead::Status::TooLarge:
        r.tooLarge = true;
        return {};
    case RegularFileRead::Status::ReadFailed:
        r.readFailed = true;
        break;
    }
    r.error = readRefusalText(file);
    return {};
}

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
        r.error = QStringLiteral("读取文件时出错（%1）").arg(file.errorString());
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

namespace {

struct Decoded
{
    QString text;
    bool valid = false; // the decoder knows the encoding
    bool clean = false; // every byte was read
};

Decoded decodeAs(QByteArrayView bytes, const char* name)
{
    QStringDecoder decoder(name, QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        return {};
    Decoded d;
    d.text = decoder(bytes);
    d.valid = true;
    d.clean = !decoder.hasError();
    return d;
}

// A reading that gives control characters other than line ends and tabs
// (C1 controls above all: unassigned Windows-1252 bytes) is a wrong one.
Decoded plausible(Decoded d)
{
    for (QChar c : std::as_const(d.text))
        if ((c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\r') && c != QLatin1Char('\t'))
            || (c.unicode() >= 0x7F && c.unicode() < 0xA0)) {
            d.clean = false;
            break;
        }
    return d;
}

// UTF-16 without byte-order mark: an SRT file's numbers and times are ASCII,
// whose UTF-16 form has a zero byte in every pair, always on the same side.
const char* utf16ByZeroBytes(QByteArrayView bytes)
{
    const qsizetype pairs = bytes.size() / 2;
    if (pairs < 8)
        return nullptr;
    qsizetype evenZeros = 0;
    qsizetype oddZeros = 0;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        evenZeros += bytes[i] == 0;
        oddZeros += bytes[i + 1] == 0;
    }
    if (oddZeros * 4 >= pairs && evenZeros * 20 < oddZeros)
        return "UTF-16LE";
    if (evenZeros * 4 >= pairs && oddZeros * 20 < evenZeros)
        return "UTF-16BE";
    return nullptr;
}

// uchardet's answer, empty when it has none.
QByteArray detectedEncoding(QByteArrayView bytes)
{
    uchardet_t detector = uchardet_new();
    const bool failed = uchardet_handle_data(detector, bytes.data(), size_t(bytes.size())) != 0;
    uchardet_data_end(detector);
    QByteArray name = failed ? QByteArray() : QByteArray(uchardet_get_charset(detector));
    uchardet_delete(detector);
    // Bytes that are not UTF-8 are not ASCII either.
    if (name == "ASCII" || name == "UTF-8")
        name.clear();
    return name;
}

} // namespace

QString SrtParser::decode(const QByteArray& bytes, ReadReport* report)
{
    ReadReport local;
    ReadReport& r = report ? *report : local;
    auto take = [&](const QString& name, const Decoded& d, bool guessed) {
        r.encoding = name;
        r.undecodable = !d.clean;
        r.guessed = guessed;
        return d.text;
    };
    const QByteArrayView all(bytes);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return take(QStringLiteral("UTF-8"), decodeAs(all.sliced(3), "UTF-8"), false);
    if (bytes.startsWith("\xFF\xFE"))
        return take(QStringLiteral("UTF-16LE"), decodeAs(all.sliced(2), "UTF-16LE"), false);
    if (bytes.startsWith("\xFE\xFF"))
        return take(QStringLiteral("UTF-16BE"), decodeAs(all.sliced(2), "UTF-16BE"), false);
    if (const char* utf16 = utf16ByZeroBytes(all))
        return take(QString::fromLatin1(utf16), decodeAs(all, utf16), false);
    const Decoded utf8 = decodeAs(all, "UTF-8");
    if (utf8.clean)
        return take(QStringLiteral("UTF-8"), utf8, false);

    qsizetype evidence = 0;
    for (char c : bytes)
        evidence += (c & 0x80) != 0;
    const bool little = evidence < kMinEvidenceBytes;
    QByteArray found = detectedEncoding(all);
    // uchardet names Korean files by the Windows superset of EUC-KR.
    if (found == "UHC")
        found = decodeAs(all, "EUC-KR").clean ? "EUC-KR" : "CP949";
    Decoded d = found.isEmpty() ? Decoded() : plausible(decodeAs(all, found.constData()));
    if (d.clean)
        return take(QString::fromLatin1(found), d, little);
    // No answer, or one its own bytes refute: the first common encoding that
    // reads every byte, said to be a guess.
    for (const char* candidate : {"GB18030", "BIG5", "SHIFT_JIS", "EUC-KR", "WINDOWS-1252"}) {
        const Decoded c = plausible(decodeAs(all, candidate));
        if (c.clean)
            return take(QString::fromLatin1(candidate), c, true);
    }
    // Nothing reads it whole: the detector's answer (else GB18030), marked.
    if (!d.valid) {
        found = "GB18030";
        d = decodeAs(all, "GB18030");
    }
    return take(QString::fromLatin1(found), d, true);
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
