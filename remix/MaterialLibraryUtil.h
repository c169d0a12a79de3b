#pragma once

// Helpers of the material library: its identifiers, the scan of a media
// folder into clips, and the check of a material file before anything opens
// it.

#include <QByteArray>
#include <QList>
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
    // a picture of engines/PictureFile's kinds, opened by MLT's "pixbuf"
    Picture,
    // videos and sounds, opened by FFmpeg
    Mp4, Matroska, Avi, Flv, MpegTs, MpegPs, Ogg, Wav, Mp3, Aac, Flac,
};
MaterialKind sniffMaterial(const QByteArray& head);

struct MaterialCheck
{
    QString error;  // why the material is refused; empty when it may be opened
    MaterialKind kind = MaterialKind::Unknown;
    bool usable() const { return error.isEmpty(); }
    bool picture() const { return kind == MaterialKind::Picture; }
};

// Whether a material may be opened, and as what: a regular file; a picture
// that MLT's picture reader takes for that one file, within the bounds of
// engines/PictureFile; or a video or sound file that FFmpeg reads, from its
// content, as the very container its first bytes show (so neither its name
// nor its text can make a playlist of it).
MaterialCheck checkMaterial(const QString& path);
