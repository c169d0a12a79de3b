#pragma once

// Helpers of the material library: its identifiers, the scan of a media
// folder into clips, and the check of a material file before anything opens
// it.

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <array>
#include <string>

class ProducerGroup;

// A new identifier: ten random bytes as lower-case hexadecimal, 25 to 30
// characters, no dashes or braces.
std::string MyDiy_generateUUID();
// The text of an identifier made of these ten values (0 to 255): the 1st
// padded to 8 digits, the 3rd and 5th to 4, the 7th and 9th to 2, the others
// unpadded.
std::string formatGeneratedUUID(const std::array<unsigned, 10>& values);

// Appends one clip per visible file of `folder` (not recursive, in the order
// the file system lists them) whose lower-cased suffix is in `extensions`
// (lower-case words without the dot).
void listImageFilesInDirectory(const QString& folder, QList<QString>& extensions, ProducerGroup& group);

// What a material file holds, told from its first bytes (never its name).
enum class MaterialKind {
    Unknown,
    // pictures, opened by MLT's "pixbuf"
    Png, Jpeg, Gif, Webp, Bmp,
    // videos and sounds, opened by FFmpeg
    Mp4, Matroska, Avi, Flv, MpegTs, MpegPs, Ogg, Wav, Mp3, Aac, Flac,
};
bool isPictureKind(MaterialKind kind);
MaterialKind sniffMaterial(const QByteArray& head);

// Bounds of a picture material: its file, and the pixels its header declares
// (a small file can declare a picture of gigabytes).
constexpr qint64 kMaxMaterialPictureBytes = 64LL << 20;
constexpr qint64 kMaxMaterialPixels = 40'000'000;

// The size a picture's header declares, from the picture's first bytes (4 KB;
// a JPEG's headers up to 1 MB); invalid when they do not tell it.
QSize declaredPictureSize(const QByteArray& head, MaterialKind kind);

struct MaterialCheck
{
    QString error;  // why the material is refused; empty when it may be opened
    MaterialKind kind = MaterialKind::Unknown;
    bool usable() const { return error.isEmpty(); }
    bool picture() const { return isPictureKind(kind); }
};

// Whether a material may be opened, and as what: a regular file; a picture
// of a known kind within the bounds above; or a video or sound file that
// FFmpeg reads, from its content, as the very container its first bytes show
// (so neither its name nor its text can make a playlist of it).
MaterialCheck checkMaterial(const QString& path);
