/*
 * Converts between milliseconds and SRT stamps with integer arithmetic. parseSRTString does the
 * reading, and fromSRTString narrows its result to what a QTime can hold.
 */
#include "subtitles/SRTQTime.h"

SRTQTime::SRTQTime(QObject* parent)
    : QObject(parent)
{
}

SRTQTime::SRTQTime(qint64 ms)
{
    const qint64 seconds = ms / 1000;
    // setHMS refuses hours of 24 or more and negative parts: the time stays invalid.
    if (seconds / 3600 <= 23)
        time.setHMS(int(seconds / 3600), int(seconds % 3600 / 60), int(seconds % 60), int(ms % 1000));
}

bool SRTQTime::fromSRTString(const QString& text)
{
    qint64 ms = 0;
    // The colon test refuses "001:00:00,000", which parseSRTString accepts.
    if (!parseSRTString(text, &ms) || ms >= 24LL * 3600 * 1000 || text.indexOf(QLatin1Char(':')) != 2)
        return false;
    time = QTime::fromMSecsSinceStartOfDay(int(ms));
    return true;
}

qint64 SRTQTime::getAllms() const
{
    // An invalid time has -1 in each part and gives -3661001, so check time.isValid() first.
    return (qint64(time.hour()) * 3600 + time.minute() * 60 + time.second()) * 1000 + time.msec();
}

QString SRTQTime::toSRTString(qint64 ms)
{
    ms = qMax<qint64>(ms, 0);
    return QString::asprintf("%02lld:%02lld:%02lld,%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                             ms % 1000);
}

namespace {

// Takes ASCII digits only and writes value only on success. At most nine digits are asked for, so
// v can't overflow.
bool digits(QStringView text, qsizetype from, qsizetype count, qint64* value)
{
    if (from + count > text.size())
        return false;
    qint64 v = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        v = v * 10 + (c.unicode() - '0');
    }
    *value = v;
    return true;
}

} // namespace

bool SRTQTime::parseSRTString(QStringView text, qint64* ms)
{
    const qsizetype hourDigits = text.indexOf(QLatin1Char(':'));
    // After the hours come exactly ten characters, ":mm:ss,zzz", so this length check keeps the
    // fixed offsets below in range. A missing colon gives -1 and is refused here too.
    if (hourDigits < 2 || hourDigits > kMaxHourDigits || text.size() != hourDigits + 10)
        return false;
    qint64 h = 0, m = 0, s = 0, z = 0;
    if (!digits(text, 0, hourDigits, &h) || !digits(text, hourDigits + 1, 2, &m) || text[hourDigits + 3] != QLatin1Char(':')
        || !digits(text, hourDigits + 4, 2, &s) || text[hourDigits + 6] != QLatin1Char(',')
        || !digits(text, hourDigits + 7, 3, &z) || m > 59 || s > 59)
        return false;
    *ms = ((h * 60 + m) * 60 + s) * 1000 + z;
    return true;
}
