#pragma once

// Reading SRT files: the bytes decoded (byte-order mark, else UTF-16 told
// by its zero bytes, else UTF-8, else the encoding uchardet finds), line
// ends unified, then every block "number / times / text" taken in file order.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <vector>

class QFile;

namespace SRT {

struct SubtitleItem
{
    int index = 0; // the number written in the file, 0 when it is no int
    qint64 start = 0;
    qint64 end = 0;
    QString text; // lines joined by line feeds
};

// What reading a file met, for the page to tell the user.
struct ReadReport
{
    QString encoding;         // "UTF-8", "UTF-16LE", "BIG5", "SHIFT_JIS", "GB18030"...
    bool openFailed = false;  // the file could not be opened: see error
    bool notRegular = false;  // a FIFO, device or folder: nothing was read
    bool tooLarge = false;    // over kMaxFileBytes: nothing was read
    bool readFailed = false;  // the file gave an error
    QString error;            // the system's reason when opening or reading failed
    bool undecodable = false; // some bytes fit no encoding and show as U+FFFD
    bool guessed = false;     // the encoding is a weak guess: the user should check the text
};

class SrtParser
{
public:
    static constexpr qint64 kMaxFileBytes = 20LL * 1024 * 1024;

    // Opens the file at `path` when it is a regular file (never waiting on a
    // FIFO) and parses it as parseFile does.
    static std::vector<SubtitleItem> parsePath(const QString& path, ReadReport* report = nullptr);
    // Reads the open file whole (up to kMaxFileBytes) and parses it.
    static std::vector<SubtitleItem> parseFile(QFile& file, ReadReport* report = nullptr);
    static std::vector<SubtitleItem> parseBytes(const QByteArray& bytes, ReadReport* report = nullptr);
    // The text of an SRT file's bytes, line ends not yet unified.
    static QString decode(const QByteArray& bytes, ReadReport* report = nullptr);
    // Fewer bytes outside ASCII than this make a detected encoding a guess.
    static constexpr int kMinEvidenceBytes = 32;
    // The blocks of a text whose only line end is the line feed.
    static std::vector<SubtitleItem> parseText(QStringView text);
    // hours x 3600000 + minutes x 60000 + seconds x 1000 + ms; a part that
    // is no integer counts 0.
    static qint64 calculateTime(const QString& hours, const QString& minutes, const QString& seconds,
                                const QString& milliseconds);
};

} // namespace SRT
