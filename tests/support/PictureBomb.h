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

// A PNG's big-endian number and its chunks, with their CRC.
inline QByteArray pngBe32(quint32 v)
{
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}

inline QByteArray pngChunk(const char* type, const QByteArray& data)
{
    const QByteArray typed = QByteArray(type) + data;
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size())));
    return pngBe32(quint32(data.size())) + typed + pngBe32(crc);
}

// A valid PNG of w x h black pixels, one bit each, deflated: a small file
// that decodes to gigabytes. The rows are deflated a slice at a time, never
// held whole.
inline QString pngBomb(const QString& dir, const QString& name, int w, int h)
{
    const auto be32 = pngBe32;
    const auto chunk = pngChunk;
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

// A file of a few dozen bytes that holds only the header of a picture of
// w x h pixels: "jpeg", "gif", "bmp" (a negative height is a top-down one),
// "webp-vp8", "webp-vp8l" or "webp-vp8x". Decoded, it would take w * h
// pixels before its data runs out.
inline QString headerBomb(const QString& dir, const QString& name, const QByteArray& kind, int w, int h)
{
    const auto le = [](quint32 v, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out += char(v >> (8 * i));
        return out;
    };
    const auto be16 = [](quint32 v) {
        const char bytes[2] = {char(v >> 8), char(v)};
        return QByteArray(bytes, 2);
    };
    const auto riff = [&le](const QByteArray& chunk, const QByteArray& data) {
        const QByteArray body = "WEBP" + chunk + le(quint32(data.size()), 4) + data;
        return "RIFF" + le(quint32(body.size()), 4) + body;
    };
    QByteArray bytes;
    if (kind == "jpeg") {
        // SOI, a start of frame (8 bits, three components), EOI.
        bytes = QByteArray("\xFF\xD8\xFF\xC0\x00\x11\x08", 7) + be16(quint32(h)) + be16(quint32(w))
            + QByteArray("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xFF\xD9", 12);
    } else if (kind == "gif") {
        bytes = "GIF89a" + le(quint32(w), 2) + le(quint32(h), 2) + QByteArray("\x00\x00\x00", 3) + "," + le(0, 4)
            + le(quint32(w), 2) + le(quint32(h), 2) + QByteArray("\x00\x02\x02\x4C\x01\x00;", 7);
    } else if (kind == "bmp") {
        // BITMAPINFOHEADER, 24 bits, no pixel data.
        bytes = "BM" + le(54, 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(quint32(w), 4) + le(quint32(h), 4) + le(1, 2)
            + le(24, 2) + le(0, 4) + le(0, 4) + le(2835, 4) + le(2835, 4) + le(0, 4) + le(0, 4);
    } else if (kind == "webp-vp8") {
        // A key frame's tag, its start code, then 14-bit sides.
        bytes = riff("VP8 ", QByteArray("\x10\x02\x00\x9D\x01\x2A", 6) + le(quint32(w) & 0x3FFF, 2)
                                 + le(quint32(h) & 0x3FFF, 2) + QByteArray(8, '\0'));
    } else if (kind == "webp-vp8l") {
        bytes = riff("VP8L", "\x2F" + le(quint32(w - 1) | quint32(h - 1) << 14, 4) + QByteArray(8, '\0'));
    } else if (kind == "webp-vp8x") {
        bytes = riff("VP8X", le(0, 4) + le(quint32(w - 1), 3) + le(quint32(h - 1), 3));
    }
    EXPECT_FALSE(bytes.isEmpty()) << kind.constData();
    QFile file(QDir(dir).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
}

} // namespace fenra::test
