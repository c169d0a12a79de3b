#include "engines/PictureFile.h"

#include "engines/StorableText.h"

#include "settings/RegularFile.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// What the sniff reads of every picture, and of a JPEG at most: its headers
// come before the picture data, after any embedded thumbnails.
constexpr qint64 kHeadBytes = 4096;
constexpr qint64 kJpegHeaderBytes = 1 << 20;

unsigned byteAt(const QByteArray& data, qsizetype at)
{
    return at < data.size() ? unsigned(uchar(data[at])) : 0u;
}
unsigned be16(const QByteArray& d, qsizetype at) { return byteAt(d, at) << 8 | byteAt(d, at + 1); }
unsigned le16(const QByteArray& d, qsizetype at) { return byteAt(d, at + 1) << 8 | byteAt(d, at); }
quint32 be32(const QByteArray& d, qsizetype at) { return quint32(be16(d, at)) << 16 | be16(d, at + 2); }
quint32 le24(const QByteArray& d, qsizetype at) { return quint32(byteAt(d, at + 2)) << 16 | le16(d, at); }
quint32 le32(const QByteArray& d, qsizetype at) { return quint32(le16(d, at + 2)) << 16 | le16(d, at); }

bool startsWith(const QByteArray& data, qsizetype at, const char* text)
{
    return data.mid(at, qsizetype(std::strlen(text))) == text;
}

// Where a JPEG's frame header starts, -1 when its first bytes hold none.
qsizetype jpegFrame(const QByteArray& data)
{
    qsizetype at = 2;
    while (at + 4 <= data.size()) {
        if (byteAt(data, at) != 0xFF)
            return {};
        const unsigned marker = byteAt(data, at + 1);
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if ((marker >= 0xD0 && marker <= 0xD9) || marker == 0x01) {
            at += 2;
            continue;
        }
        // Start of frame, any coding but the tables (C4, C8, CC).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return at;
        at += 2 + be16(data, at + 2);
    }
    return -1;
}

QSize jpegSize(const QByteArray& data)
{
    const qsizetype at = jpegFrame(data);
    return at < 0 ? QSize() : QSize(int(be16(data, at + 7)), int(be16(data, at + 5)));
}

// The head of the picture at `path` as far as its size is told, and its kind.
RegularFileRead pictureHead(const QString& path, PictureKind* kind)
{
    RegularFileRead file = readRegularFileHead(path, kHeadBytes);
    *kind = file.status == RegularFileRead::Status::Read ? sniffPicture(file.data) : PictureKind::Unknown;
    // A JPEG's frame header comes after its other headers (thumbnails too).
    if (*kind == PictureKind::Jpeg && file.data.size() == kHeadBytes)
        file = readRegularFileHead(path, kJpegHeaderBytes);
    return file;
}

} // namespace

PictureKind sniffPicture(const QByteArray& head)
{
    if (startsWith(head, 0, "\x89PNG\r\n\x1a\n"))
        return PictureKind::Png;
    if (byteAt(head, 0) == 0xFF && byteAt(head, 1) == 0xD8 && byteAt(head, 2) == 0xFF)
        return PictureKind::Jpeg;
    if (startsWith(head, 0, "GIF87a") || startsWith(head, 0, "GIF89a"))
        return PictureKind::Gif;
    if (startsWith(head, 0, "RIFF") && startsWith(head, 8, "WEBP"))
        return PictureKind::Webp;
    if (startsWith(head, 0, "BM") && head.size() >= 26)
        return PictureKind::Bmp;
    return PictureKind::Unknown;
}

QSize declaredPictureSize(const QByteArray& d, PictureKind kind)
{
    switch (kind) {
    case PictureKind::Png:
        if (!startsWith(d, 12, "IHDR"))
            return {};
        return QSize(int(std::min<quint32>(be32(d, 16), INT_MAX)), int(std::min<quint32>(be32(d, 20), INT_MAX)));
    case PictureKind::Jpeg:
        return jpegSize(d);
    case PictureKind::Gif:
        return QSize(int(le16(d, 6)), int(le16(d, 8)));
    case PictureKind::Bmp: {
        if (le32(d, 14) == 12)
            return QSize(int(le16(d, 18)), int(le16(d, 20)));
        const qint64 w = qint32(le32(d, 18));
        const qint64 h = qint32(le32(d, 22));
        return QSize(int(std::min<qint64>(std::abs(w), INT_MAX)), int(std::min<qint64>(std::abs(h), INT_MAX)));
    }
    case PictureKind::Webp:
        if (startsWith(d, 12, "VP8 "))
            return QSize(int(le16(d, 26) & 0x3FFF), int(le16(d, 28) & 0x3FFF));
        if (startsWith(d, 12, "VP8L")) {
            const quint32 bits = le32(d, 21);
            return QSize(int((bits & 0x3FFF) + 1), int(((bits >> 14) & 0x3FFF) + 1));
        }
        if (startsWith(d, 12, "VP8X"))
            return QSize(int(le24(d, 24) + 1), int(le24(d, 27) + 1));
        return {};
    case PictureKind::Unknown:
        return {};
    }
    return {};
}

int declaredPictureBits(const QByteArray& d, PictureKind kind)
{
    switch (kind) {
    case PictureKind::Png: {
        // Colour types 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA.
        static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
        const unsigned type = byteAt(d, 25);
        return type < 7 ? int(byteAt(d, 24)) * channels[type] : 0;
    }
    case PictureKind::Jpeg: {
        const qsizetype at = jpegFrame(d);
        return at < 0 ? 0 : int(byteAt(d, at + 4) * byteAt(d, at + 9));
    }
    case PictureKind::Gif:
        return 8;
    case PictureKind::Bmp:
        return int(le32(d, 14) == 12 ? le16(d, 24) : le16(d, 28));
    case PictureKind::Webp:
        return 32;
    case PictureKind::Unknown:
        return 0;
    }
    return 0;
}

PictureHeader pictureHeader(const QString& path)
{
    PictureKind kind = PictureKind::Unknown;
    const RegularFileRead file = pictureHead(path, &kind);
    if (kind == PictureKind::Unknown || file.status != RegularFileRead::Status::Read)
        return {};
    return {declaredPictureSize(file.data, kind), declaredPictureBits(file.data, kind)};
}

QString pictureNameProblem(const QString& path)
{
    if (const QString problem = unstorablePathProblem(path); !problem.isEmpty())
        return problem;
    // The forms MLT 7's pixbuf expands, tested as it tests them
    // (case-sensitive; a list is a name whose first ".csv" ends it).
    if (path.contains(QLatin1Char('%')))
        return QStringLiteral("图片名含有 %，会被读作一串图片");
    if (path.contains(QLatin1String("/.all.")))
        return QStringLiteral("图片名含有 /.all.，会被读作整个文件夹");
    if (path.contains(QLatin1String("<svg")))
        return QStringLiteral("图片名含有 <svg，会被读作 SVG 文本");
    if (path.endsWith(QLatin1String(".csv")))
        return QStringLiteral("图片名含有 .csv，会被读作文件列表");
    return QString();
}

QString pictureFileProblem(const QString& path)
{
    RegularFileRead file = readRegularFileHead(path, kHeadBytes);
    if (file.status == RegularFileRead::Status::NotRegular)
        return QStringLiteral("图片不是普通文件");
    if (file.status != RegularFileRead::Status::Read)
        return QStringLiteral("图片文件不存在或无法读取");
    const PictureKind kind = sniffPicture(file.data);
    if (kind == PictureKind::Unknown)
        return QStringLiteral("不是可识别的图片文件");
    if (file.size > kMaxPictureBytes)
        return QStringLiteral("图片文件超过 %1 MB").arg(kMaxPictureBytes >> 20);
    // A JPEG's frame header comes after its other headers (thumbnails too).
    if (kind == PictureKind::Jpeg && file.data.size() == kHeadBytes) {
        file = readRegularFileHead(path, kJpegHeaderBytes);
        if (file.status != RegularFileRead::Status::Read)
            return QStringLiteral("图片文件不存在或无法读取");
    }
    const QSize size = declaredPictureSize(file.data, kind);
    if (size.isEmpty())
        return QStringLiteral("无法读取图片尺寸");
    if (qint64(size.width()) * size.height() > kMaxPicturePixels)
        return QStringLiteral("图片尺寸 %1x%2 超过 %3 万像素")
            .arg(size.width())
            .arg(size.height())
            .arg(kMaxPicturePixels / 10000);
    // MLT's picture reader decodes through gdk-pixbuf, which Debian ships
    // without a WebP loader: the sticker would stay blank without a word.
    if (kind == PictureKind::Webp)
        return QStringLiteral("WebP 图片无法打开(图片读取器不支持 WebP),请换用 PNG 或 JPEG");
    return QString();
}

QString pictureProblem(const QString& path)
{
    const QString name = pictureNameProblem(path);
    return name.isEmpty() ? pictureFileProblem(path) : name;
}
