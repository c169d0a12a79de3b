#pragma once

// One task's analysis settings as the batch list copies them between tasks:
// the crop rectangle, the picture size, the two mode values and the preset.

#include <QDataStream>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

class MyClipData : public QObject
{
    Q_OBJECT

public:
    explicit MyClipData(QObject* parent = nullptr) : QObject(parent) {}

    int kind = 0;  // 2: a task's analysis settings
    QList<double> cropRect;  // centre x, centre y, half width, half height (fractions)
    QSize videoSize{-1, -1};
    int analysefullType = 0;
    int analyseSubRecModeType = 0;
    QString presetProperties;  // one "name=value" line per property
};

QDataStream& operator<<(QDataStream& out, const MyClipData& data);
// Reads what operator<< writes and nothing more: a count that the stream
// cannot hold, or a rectangle other than four doubles, sets the stream's
// status to ReadCorruptData without allocating it.
QDataStream& operator>>(QDataStream& in, MyClipData& data);
