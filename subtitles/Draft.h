#pragma once

// One content file of an outside editor's draft (Jianying, CapCut) in
// memory: the whole JSON as read, its caption materials and its caption
// tracks. Writing adds one translated copy of every caption track and
// leaves everything else as read; restoring writes back what was read.
// GUI thread only.

#include "subtitles/DraftJson.h"
#include "subtitles/Draft_Text.h"
#include "subtitles/Draft_track.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

class My_video_subORC;

class Draft
{
public:
    QString errorText;
    QList<Draft_Text> texts;
    QList<Draft_track> tracks;
    QJsonObject root;
    QString name;
    QString filePath;

    // Reads and parses the content file; false with errorText when it cannot
    // be opened, is not a regular file (a link is refused), is larger than
    // DraftFile::kContentBound, holds no JSON object, or holds more JSON
    // values or caption segments than the counts of DraftFile allow (the
    // JSON inside each caption material's "content" counted as a text of
    // its own). A failure leaves the draft as it was.
    bool readFile(QString path);
    // The same for bytes already read from `path`.
    bool readJson(const QByteArray& bytes, const QString& path);
    // Rebuilds texts and tracks from root: the tracks of "type" "text" with
    // "attribute" 0 (or none).
    void readGetInit();
    // Appends one caption block per segment of the caption tracks, each with
    // a fresh uuid and a link to its segment. A segment whose end would not
    // fit in 64 bits is left out; negative times show as 0.
    void appendBlocks(My_video_subORC& doc) const;

    // Backs the file up, then writes it with a translated copy of every
    // caption track (mode 0: translation; 1: source, line feed, translation;
    // 2: translation, line feed, source); a segment whose caption would be
    // blank is left out, and so is a copy left without segments. Every write
    // starts from root, so a second write replaces the first. False with
    // errorText when no caption would be written, the file changed since it
    // was read or last written here, or the backup or the write failed; the
    // file is then as it was.
    bool saveDraft(const My_video_subORC& doc, int mode);
    // Writes root back: the draft as read.
    bool saveRawDraft();
    // Replaces the file with `obj` as a whole (written aside, then renamed),
    // unless the file changed since it was read or last written here.
    bool saveFile_base(const QJsonObject& obj);
    // Copies the file into the backup folder under the first free name (an
    // entry of that name, even a dangling link, is passed over, never
    // written through); false with errorText when that failed.
    bool backupDraft();

    // A track of "type" "text" with "attribute" 0 (or none).
    static bool isCaptionTrack(const QJsonObject& track);
    // The segments of the caption tracks of a whole content object.
    static qsizetype captionSegmentCount(const QJsonObject& content);

    static QString generateUpperCaseUuid();
    // <Videos>/Pelvane/backupDraft
    static QString backupFolder();
    // The draft's name as one file-name component, for the backup's name.
    static QString backupStem(const QString& draftName);

private:
    // True when filePath has a write permission bit for someone and may be
    // written; errorText says why not.
    bool checkWritable();
    // True when filePath still holds what was read or last written here,
    // which it leaves in `current`; errorText says why not.
    bool checkUnchanged(QByteArray* current);
    // Parses the file's bytes into root and remembers them as read.
    bool adopt(QByteArray bytes, const QString& path);
    bool backupBytes(const QByteArray& bytes);
    void remember(const QByteArray& bytes);

    DraftJson m_json;
    // The file as read or last written here: its size and hash.
    qint64 m_size = -1;
    QByteArray m_hash;
};
