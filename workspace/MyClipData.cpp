/*
 * Writes and reads the binary form of MyClipData. Both operators must keep the same field order
 * and widths. Reading fills locals and assigns the target only at the end, so a failed read leaves
 * it unchanged.
 */
#include "workspace/MyClipData.h"

#include <QIODevice>

QDataStream& operator<<(QDataStream& out, const MyClipData& data)
{
    out << qint32(data.kind) << data.cropRect << data.videoSize << qint32(data.analysefullType)
        << qint32(data.analyseSubRecModeType) << data.presetProperties;
    return out;
}

QDataStream& operator>>(QDataStream& in, MyClipData& data)
{
    const auto corrupt = [&in]() -> QDataStream& {
        in.setStatus(QDataStream::ReadCorruptData);
        return in;
    };
    qint32 kind = 0;
    quint32 count = 0;
    in >> kind >> count;
    // A QList is streamed as its count followed by its elements, so the count can be refused
    // before a number is read.
    if (in.status() != QDataStream::Ok || count != 4)
        return corrupt();
    QList<double> rect(4);
    for (double& v : rect)
        in >> v;
    QSize size;
    qint32 fullType = 0;
    qint32 fastMode = 0;
    quint32 bytes = 0;
    in >> size >> fullType >> fastMode >> bytes;
    if (in.status() != QDataStream::Ok)
        return corrupt();
    QString preset;
    // This length marks a null QString, which is read back as an empty preset.
    if (bytes != 0xFFFFFFFFu) {
        // The text's byte count is checked against what is left before
        // anything is allocated for it.
        const qint64 left = in.device() ? in.device()->bytesAvailable() : 0;
        if (bytes % 2 != 0 || qint64(bytes) > left)
            return corrupt();
        QByteArray raw(qsizetype(bytes), Qt::Uninitialized);
        if (in.readRawData(raw.data(), int(bytes)) != int(bytes))
            return corrupt();
        preset.resize(bytes / 2);
        // The stream holds UTF-16 with the high byte first: bytes 00 41 give "A".
        for (quint32 i = 0; i < bytes / 2; ++i)
            preset[i] = QChar(char16_t((uchar(raw[2 * i]) << 8) | uchar(raw[2 * i + 1])));
    }
    data.kind = kind;
    data.cropRect = rect;
    data.videoSize = size;
    data.analysefullType = fullType;
    data.analyseSubRecModeType = fastMode;
    data.presetProperties = preset;
    return in;
}
