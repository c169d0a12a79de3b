#pragma once

// One content file of an outside editor's draft (Jianying, CapCut) in
// memory: the whole JSON as read, its caption materials and its caption
// tracks. Writing adds one translated copy of every caption track and
// leaves everything else as read; restoring writes back what was read.
// GUI thread only.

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
    // be opened, is not a regular file (a link is refused) or holds no JSON
    // object. A failure leaves the draft as it was.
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
    // 2: translation, line feed, source). Every write starts from root, so a
    // second write replaces the first. False with errorText when the backup
    // or the write failed; the file is then as it was.
    bool saveDraft(const My_video_subORC& doc, int mode);
    // Writes root back: the draft as read.
    bool saveRawDraft();
    // Replaces the file with `obj` as a whole (written aside, then renamed).
    bool saveFile_base(const QJsonObject& obj);
    // Copies the file into the backup folder under a free name; false with
    // errorText when that failed.
    bool backupDraft();

    static QString generateUpperCaseUuid();
    // <Videos>/Pelvane/backupDraft
    static QString backupFolder();
    // The draft's name as one file-name component, for the backup's name.
    static QString backupStem(const QString& draftName);

private:
    // True when filePath is an existing regular file (not a link) that may be
    // written; errorText says why not.
    bool checkWritable();
};
