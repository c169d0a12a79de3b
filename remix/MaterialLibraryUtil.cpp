#include "remix/MaterialLibraryUtil.h"

#include "document/MediaProbe.h"
#include "remix/ProducerGroup.h"
#include "settings/RegularFile.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <random>

extern "C" {
#include <libavformat/avformat.h>
}

std::string MyDiy_generateUUID()
{
    std::random_device device;
    std::mt19937 generator(device());
    std::uniform_int_distribution<unsigned> byte(0, 255);
    std::array<unsigned, 10> values{};
    for (unsigned& value : values)
        value = byte(generator);
    return formatGeneratedUUID(values);
}

std::string formatGeneratedUUID(const std::array<unsigned, 10>& values)
{
    static const int widths[10] = {8, 0, 4, 0, 4, 0, 2, 0, 2, 0};
    std::string text;
    char part[16];
    for (int i = 0; i < 10; ++i) {
        std::snprintf(part, sizeof part, "%0*x", widths[i], values[i] & 0xffu);
        text += part;
    }
    return text;
}

void listImageFilesInDirectory(const QString& folder, QList<QString>& extensions, ProducerGroup& group)
{
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& file : files) {
        if (!extensions.contains(file.suffix().toLower()))
            continue;
        ProducerClip clip(file.fileName().toUtf8().toStdString(), file.absoluteFilePath().toUtf8().toStdString());
        group.addClip(clip);
    }
}

namespace {

// What the sniff reads of every material, and of a JPEG at most: its
// headers come before the picture data, after any embedded thumbnails.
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

QSize jpegSize(const QByteArray& data)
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
            return QSize(int(be16(data, at + 7)), int(be16(data, at + 5)));
        at += 2 + be16(data, at + 2);
    }
    return {};
}

// The demuxers FFmpeg must pick, from the content, for each kind.
bool formatMatches(MaterialKind kind, const QByteArray& name)
{
    switch (kind) {
    case MaterialKind::Mp4: return name == "mov,mp4,m4a,3gp,3g2,mj2";
    case MaterialKind::Matroska: return name == "matroska,webm";
    case MaterialKind::Avi: return name == "avi";
    case MaterialKind::Flv: return name == "flv" || name == "live_flv";
    case MaterialKind::MpegTs: return name == "mpegts";
    case MaterialKind::MpegPs: return name == "mpeg";
    case MaterialKind::Ogg: return name == "ogg";
    case MaterialKind::Wav: return name == "wav";
    case MaterialKind::Mp3: return name == "mp3";
    case MaterialKind::Aac: return name == "aac";
    case MaterialKind::Flac: return name == "flac";
    default: return false;
    }
}

} // namespace

bool isPictureKind(MaterialKind kind)
{
    return kind == MaterialKind::Png || kind == MaterialKind::Jpeg || kind == MaterialKind::Gif
        || kind == MaterialKind::Webp || kind == MaterialKind::Bmp;
}

MaterialKind sniffMaterial(const QByteArray& head)
{
    if (startsWith(head, 0, "\x89PNG\r\n\x1a\n"))
        return MaterialKind::Png;
    if (byteAt(head, 0) == 0xFF && byteAt(head, 1) == 0xD8 && byteAt(head, 2) == 0xFF)
        return MaterialKind::Jpeg;
    if (startsWith(head, 0, "GIF87a") || startsWith(head, 0, "GIF89a"))
        return MaterialKind::Gif;
    if (startsWith(head, 0, "RIFF") && startsWith(head, 8, "WEBP"))
        return MaterialKind::Webp;
    if (startsWith(head, 0, "BM") && head.size() >= 26)
        return MaterialKind::Bmp;
    if (startsWith(head, 4, "ftyp") || startsWith(head, 4, "moov") || startsWith(head, 4, "mdat")
        || startsWith(head, 4, "wide") || startsWith(head, 4, "free"))
        return MaterialKind::Mp4;
    if (startsWith(head, 0, "\x1a\x45\xdf\xa3"))
        return MaterialKind::Matroska;
    if (startsWith(head, 0, "RIFF") && startsWith(head, 8, "AVI "))
        return MaterialKind::Avi;
    if (startsWith(head, 0, "RIFF") && startsWith(head, 8, "WAVE"))
        return MaterialKind::Wav;
    if (startsWith(head, 0, "FLV\x01"))
        return MaterialKind::Flv;
    if (byteAt(head, 0) == 0x47 && head.size() > 376 && byteAt(head, 188) == 0x47 && byteAt(head, 376) == 0x47)
        return MaterialKind::MpegTs;
    if (head.size() >= 4 && be32(head, 0) == 0x000001BAu)
        return MaterialKind::MpegPs;
    if (startsWith(head, 0, "OggS"))
        return MaterialKind::Ogg;
    if (startsWith(head, 0, "fLaC"))
        return MaterialKind::Flac;
    if (startsWith(head, 0, "ID3"))
        return MaterialKind::Mp3;
    if (byteAt(head, 0) == 0xFF && (byteAt(head, 1) & 0xE0) == 0xE0) {
        // The layer bits: 00 is AAC's ADTS header, anything else MPEG audio.
        return (byteAt(head, 1) & 0x06) == 0 ? MaterialKind::Aac : MaterialKind::Mp3;
    }
    return MaterialKind::Unknown;
}

QSize declaredPictureSize(const QByteArray& d, MaterialKind kind)
{
    switch (kind) {
    case MaterialKind::Png:
        if (!startsWith(d, 12, "IHDR"))
            return {};
        return QSize(int(std::min<quint32>(be32(d, 16), INT_MAX)), int(std::min<quint32>(be32(d, 20), INT_MAX)));
    case MaterialKind::Jpeg:
        return jpegSize(d);
    case MaterialKind::Gif:
        return QSize(int(le16(d, 6)), int(le16(d, 8)));
    case MaterialKind::Bmp: {
        if (le32(d, 14) == 12)
            return QSize(int(le16(d, 18)), int(le16(d, 20)));
        const qint64 w = qint32(le32(d, 18));
        const qint64 h = qint32(le32(d, 22));
        return QSize(int(std::min<qint64>(std::abs(w), INT_MAX)), int(std::min<qint64>(std::abs(h), INT_MAX)));
    }
    case MaterialKind::Webp:
        if (startsWith(d, 12, "VP8 "))
            return QSize(int(le16(d, 26) & 0x3FFF), int(le16(d, 28) & 0x3FFF));
        if (startsWith(d, 12, "VP8L")) {
            const quint32 bits = le32(d, 21);
            return QSize(int((bits & 0x3FFF) + 1), int(((bits >> 14) & 0x3FFF) + 1));
        }
        if (startsWith(d, 12, "VP8X"))
            return QSize(int(le24(d, 24) + 1), int(le24(d, 27) + 1));
        return {};
    default:
        return {};
    }
}

MaterialCheck checkMaterial(const QString& path)
{
    MaterialCheck check;
    const RegularFileRead file = readRegularFileHead(path, kHeadBytes);
    if (file.status != RegularFileRead::Status::Read) {
        const bool other = file.status == RegularFileRead::Status::NotRegular;
        check.error = other ? QStringLiteral("素材不是普通文件") : QStringLiteral("素材文件不存在或无法读取");
        return check;
    }
    QByteArray head = file.data;
    // A JPEG's frame header comes after its other headers (thumbnails too).
    if (sniffMaterial(head) == MaterialKind::Jpeg && head.size() == kHeadBytes) {
        const RegularFileRead more = readRegularFileHead(path, kJpegHeaderBytes);
        if (more.status == RegularFileRead::Status::Read)
            head = more.data;
    }
    check.kind = sniffMaterial(head);
    if (check.kind == MaterialKind::Unknown) {
        check.error = QStringLiteral("素材不是可识别的图片、视频或声音文件");
        return check;
    }
    if (check.picture()) {
        if (file.size > kMaxMaterialPictureBytes) {
            check.error = QStringLiteral("图片文件超过 %1 MB").arg(kMaxMaterialPictureBytes >> 20);
            return check;
        }
        const QSize size = declaredPictureSize(head, check.kind);
        if (size.isEmpty())
            check.error = QStringLiteral("无法读取图片尺寸");
        else if (qint64(size.width()) * size.height() > kMaxMaterialPixels)
            check.error = QStringLiteral("图片尺寸 %1x%2 超过 %3 万像素")
                              .arg(size.width())
                              .arg(size.height())
                              .arg(kMaxMaterialPixels / 10000);
        return check;
    }
    // FFmpeg tells the container from the same bytes (the name weighs in
    // too): it must come to the kind the bytes show, a single-file one.
    AVFormatContext* context = openLocalMedia(path);
    const bool matches = context && formatMatches(check.kind, QByteArray(context->iformat->name));
    if (context)
        avformat_close_input(&context);
    if (!matches) {
        check.error = QStringLiteral("素材的内容与 FFmpeg 读出的格式不符");
        return check;
    }
    const MediaInfo media = probeClipMedia(path);
    if (!media.usable())
        check.error = media.error;
    return check;
}
