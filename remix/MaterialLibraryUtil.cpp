/*
 * Makes identifiers, turns a folder's files into clips, and decides whether a material file may be
 * opened. checkMaterial runs from cheap to costly: it reads the head of the file, lets
 * sniffMaterial name a kind from those bytes, then sends pictures to the picture check and
 * everything else to FFmpeg. A video or sound passes only if FFmpeg's demuxer agrees with the
 * sniffed kind and the probe finds it usable. The first step that fails sets the error text and
 * ends the check.
 */
#include "remix/MaterialLibraryUtil.h"

#include "document/MediaProbe.h"
#include "engines/PictureFile.h"
#include "remix/ProducerGroup.h"
#include "settings/RegularFile.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <random>

extern "C" {
#include <libavformat/avformat.h>
}

// Each call seeds its own generator from the random device, so no state is shared between calls.
// The distribution uses unsigned because the standard does not allow character types there.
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
        // A width of 0 means no padding. Ten values of 10 give "0000000a", "a", "000a", "a" and so
        // on, 25 characters; ten of 255 give 30. The mask keeps a part to 8 digits at most, which
        // fits the buffer.
        std::snprintf(part, sizeof part, "%0*x", widths[i], values[i] & 0xffu);
        text += part;
    }
    return text;
}

// A folder that does not exist lists nothing and leaves the group as it was. Listing the same
// folder twice adds its files twice, under different identifiers.
void listImageFilesInDirectory(const QString& folder, QList<QString>& extensions, ProducerGroup& group)
{
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& file : files) {
        // Only the part after the last dot counts: "a.b.PNG" is looked up as "png".
        if (!extensions.contains(file.suffix().toLower()))
            continue;
        ProducerClip clip(file.fileName().toUtf8().toStdString(), file.absoluteFilePath().toUtf8().toStdString());
        group.addClip(clip);
    }
}

namespace {

// What the sniff reads of every material.
constexpr qint64 kHeadBytes = 4096;

unsigned byteAt(const QByteArray& data, qsizetype at)
{
    // Reading past the end gives 0, so a short head fails the comparisons instead of being read
    // out of bounds. Without uchar, a byte of 0xFF could turn into a huge unsigned value.
    return at < data.size() ? unsigned(uchar(data[at])) : 0u;
}

bool startsWith(const QByteArray& data, qsizetype at, const char* text)
{
    // Near the end mid returns fewer bytes, which then compare unequal. The pattern's length comes
    // from strlen, so it cannot contain a zero byte.
    return data.mid(at, qsizetype(std::strlen(text))) == text;
}

// The demuxers FFmpeg must pick, from the content, for each kind.
bool formatMatches(MaterialKind kind, const QByteArray& name)
{
    // The names are compared whole, so FFmpeg's comma-separated lists must match to the letter. A
    // demuxer not named here, such as one for playlists, is refused.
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

// The tests run from distinctive signatures to weak ones; the MPEG audio test comes last because
// it looks at only a few bits.
MaterialKind sniffMaterial(const QByteArray& head)
{
    if (sniffPicture(head) != PictureKind::Unknown)
        return MaterialKind::Picture;
    // These files begin with a four-byte box size, so the box type stands at offset 4.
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
    // Transport stream packets are 188 bytes long and each starts with 0x47. Three in a row are
    // required, since one such byte is just the letter G.
    if (byteAt(head, 0) == 0x47 && head.size() > 376 && byteAt(head, 188) == 0x47 && byteAt(head, 376) == 0x47)
        return MaterialKind::MpegTs;
    // The explicit length is needed because the pattern starts with zero bytes, where strlen would
    // stop.
    if (head.startsWith(QByteArray("\0\0\1\xba", 4)))
        return MaterialKind::MpegPs;
    if (startsWith(head, 0, "OggS"))
        return MaterialKind::Ogg;
    if (startsWith(head, 0, "fLaC"))
        return MaterialKind::Flac;
    if (startsWith(head, 0, "ID3"))
        return MaterialKind::Mp3;
    // The first 11 bits must be set. FF F1 gives F1 & 06 = 0, so AAC; FF FB gives 2, so MP3.
    if (byteAt(head, 0) == 0xFF && (byteAt(head, 1) & 0xE0) == 0xE0) {
        // The layer bits: 00 is AAC's ADTS header, anything else MPEG audio.
        return (byteAt(head, 1) & 0x06) == 0 ? MaterialKind::Aac : MaterialKind::Mp3;
    }
    return MaterialKind::Unknown;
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
    check.kind = sniffMaterial(file.data);
    if (check.kind == MaterialKind::Unknown) {
        check.error = QStringLiteral("素材不是可识别的图片、视频或声音文件");
        return check;
    }
    if (check.picture()) {
        // The name as the picture reader is given it (remix/VideorRemixingOBJ).
        check.error = pictureProblem(QFileInfo(path).absoluteFilePath());
        return check;
    }
    // FFmpeg tells the container from the same bytes (the name weighs in
    // too): it must come to the kind the bytes show, a single-file one.
    AVFormatContext* context = openLocalMedia(path);
    // The name belongs to the open context, so it is compared before the close. A failed open
    // leaves context null and ends in the same refusal.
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
