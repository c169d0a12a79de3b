#pragma once

// The SRT time stamp "hh:mm:ss,zzz". An SRTQTime holds a time of day (below
// 24 hours); the static functions read and write any non-negative time, with
// as many hour digits as it needs, as the SRT reader and writer do.

#include <QObject>
#include <QString>
#include <QTime>

class SRTQTime : public QObject
{
public:
    explicit SRTQTime(QObject* parent = nullptr);
    explicit SRTQTime(qint64 ms);

    QTime time;

    // Takes a "hh:mm:ss,zzz" time below 24 hours; false, time kept, otherwise.
    bool fromSRTString(const QString& text);
    qint64 getAllms() const;

    // Negative times are written as 0; hours of 24 and more with as many
    // digits as they take.
    static QString toSRTString(qint64 ms);
    // "hh:mm:ss,zzz" with two or more hour digits (up to kMaxHourDigits),
    // minutes and seconds below 60: true and the time in ms.
    static bool parseSRTString(QStringView text, qint64* ms);

    static constexpr int kMaxHourDigits = 9;
};
