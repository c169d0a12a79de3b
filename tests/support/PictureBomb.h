#pragma once

// A picture file that is small on disk and huge once decoded, for the checks
// that must refuse it before anything decodes it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <algorithm>
#include <gtest/gtest.h>
#include <zlib.h>

namespace fenra::test {

// A valid PNG of w x h black pixels, one bit each, deflated: a small file
// that decodes to gigabytes. The rows are deflated a slice at a time, never
// held whole.
inline QString pngBomb(const QString& dir, const QString& name, int w, int h)
{
    const auto be32 = [](quint32 v) {
        const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(bytes, 4);
    };
    const auto chunk = [&](const char* type, const QByteArray& data) {
        const QByteArray typed = QByteArray(type) + data;
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size())));
        return be32(quint32(data.size())) + typed + be32(crc);
    };
    // Every row: filter byte 0, then w bits of zero.
    qint64 left = qint64(h) * (1 + (w + 7) / 8);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray idat;
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
    char out[1 << 16];
    int status = Z_OK;
    do {
        const qint64 slice = std::min<qint64>(left, zeros.size());
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = uInt(slice);
        left -= slice;
        const int flush = left > 0 ? Z_NO_FLUSH : Z_FINISH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof out;
            status = deflate(&stream, flush);
            idat.append(out, qsizetype(sizeof out - stream.avail_out));
        } while (stream.avail_out == 0);
    } while (left > 0);
    EXPECT_EQ(status, Z_STREAM_END);
    deflateEnd(&stream);
    const QByteArray header = be32(quint32(w)) + be32(quint32(h)) + QByteArray("\x01\x00\x00\x00\x00", 5);
    QFile file(QDir(dir).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\x89PNG\r\n\x1a\n");
    file.write(chunk("IHDR", header) + chunk("IDAT", idat) + chunk("IEND", {}));
    return file.fileName();
}

} // namespace fenra::test
