#pragma once

// What MLT's picture reader ("pixbuf") may be given, from a project or from
// the material library: a name that stands for one file, and a file whose
// header declares a picture of a bounded size. pixbuf reads a name with "%"
// as a numbered sequence of files, one with "/.all." as every file of its
// folder with that extension, one ending in ".csv" as a list of files and one
// holding "<svg" as SVG text; and it decodes a picture whole, so a small file
// declaring a huge size takes gigabytes.

#include <QByteArray>
#include <QSize>
#include <QString>

enum class PictureKind { Unknown, Png, Jpeg, Gif, Webp, Bmp };

// The kind a picture's first bytes show (never its name).
PictureKind sniffPicture(const QByteArray& head);

// Bounds of a picture: its file, and the pixels its header declares.
constexpr qint64 kMaxPictureBytes = 64LL << 20;
constexpr qint64 kMaxPicturePixels = 40'000'000;

// The size a picture's header declares, from the picture's first bytes (4 KB;
// a JPEG's headers up to 1 MB); invalid when they do not tell it.
QSize declaredPictureSize(const QByteArray& head, PictureKind kind);

// The bits of one pixel as a picture's header declares them (its channels
// times their depth), 0 when they do not tell it: what decoding it reads.
int declaredPictureBits(const QByteArray& head, PictureKind kind);

// The size and the bits of a pixel the header of the picture at `path`
// declares, read without decoding it; an empty size when it tells none.
struct PictureHeader
{
    QSize size;
    int bits = 0;
};
PictureHeader pictureHeader(const QString& path);

// Why pixbuf would read other files than the one `path` names; empty when
// it reads that one.
QString pictureNameProblem(const QString& path);

// Why the picture at `path` may not be decoded: not a regular file, no
// picture of a known kind, larger than the bounds above (told from its
// header without decoding it), or a WebP picture, which MLT's picture
// reader cannot open here. Empty when it may.
QString pictureFileProblem(const QString& path);

// The rule for a picture that MLT's picture reader is given by its absolute
// `path`, from a project or from the material library: its name, then its
// file, as above. Empty when it may be opened.
QString pictureProblem(const QString& path);
