#pragma once

// Outside-editor drafts for tests, built from the members Fenra reads plus
// unrelated ones that must survive a write: a home folder with the editor's
// index at its place, one folder per draft with its content file and a cover
// PNG. No real editor or draft is used.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace fenra::test {

// A caption material whose content is the JSON form ("text" and `styles`
// style objects, each with a "range").
QJsonObject jsonFormMaterial(const QString& id, const QString& text, int styles = 1);
// A caption material whose content is markup: every piece in brackets
// inside font, colour and size tags.
QJsonObject markupMaterial(const QString& id, const QStringList& pieces);
QJsonObject captionSegment(const QString& id, const QString& materialId, qint64 startUs, qint64 durationUs);
// A track; an undefined `attribute` leaves the member out.
QJsonObject draftTrack(const QString& id, const QString& type, const QJsonArray& segments,
                       const QJsonValue& attribute = QJsonValue(QJsonValue::Undefined));
// A content file around the given caption materials and tracks, with a
// video track first and unrelated top-level members and materials.
QJsonObject draftContent(const QJsonArray& captionMaterials, const QJsonArray& tracks);
// Two caption tracks of three segments (JSON form, then markup), after a
// video track and followed by a hidden caption track (attribute 1) and a
// track of type "Text".
QJsonObject twoCaptionTrackDraft();
// One caption track of `segments` segments, segment i showing its own markup
// material "caption i" from i s for 0.8 s.
QJsonObject manySegmentDraft(int segments);
// `count` copies of `element` separated by commas: JSON of few bytes and
// many values, for the readers' counts.
QByteArray denseList(const QByteArray& element, qsizetype count);
// A content file of one caption segment whose material's JSON content holds
// the text "a" and an array of `elements`: 3 JSON values and 2 objects and
// arrays besides them.
QByteArray denseCaptionContentDraft(const QByteArray& elements);

// A FIFO at `path`. Should a reader wait on it for more than `seconds`, a
// writer opens and closes it to set the reader free, so that a read that
// blocks fails its test instead of hanging it.
class WatchedFifo
{
public:
    explicit WatchedFifo(const QString& path, int seconds = 10);
    ~WatchedFifo();
    WatchedFifo(const WatchedFifo&) = delete;
    WatchedFifo& operator=(const WatchedFifo&) = delete;

    bool made() const { return m_made; }
    // Ends the watch; true when a reader had to be set free.
    bool heldAReader();

private:
    QByteArray m_path;
    bool m_made = false;
    std::atomic<bool> m_freed{false};
    bool m_stop = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_watch;
};

class DraftHome
{
public:
    // A home folder of its own, set as HOME while this lives.
    DraftHome();
    // Drafts under `home`, which is HOME already.
    explicit DraftHome(const QString& home);
    ~DraftHome();
    DraftHome(const DraftHome&) = delete;
    DraftHome& operator=(const DraftHome&) = delete;

    QString home() const { return m_home; }
    // Writes a draft folder with its content file (indented, as the editors
    // do) and, with a valid size, a cover PNG; returns its index entry.
    QJsonObject addDraft(const QString& name, const QJsonObject& content, QSize cover = QSize(320, 180),
                         qint64 sizeBytes = 2048, qint64 durationUs = 6000000, qint64 modifiedUs = 1700000000000000);
    // Writes the index of source 0 (Jianying) or 1 (CapCut); returns its path.
    QString writeIndex(int source, const QJsonArray& entries) const;
    QString writeIndexBytes(int source, const QByteArray& bytes) const;
    // Where the backups go: <home>/Videos/Pelvane/backupDraft.
    QString backupFolder() const;

private:
    std::unique_ptr<QTemporaryDir> m_ownHome;
    QByteArray m_oldHome;
    bool m_hadHome = false;
    QString m_home;
    std::unique_ptr<QTemporaryDir> m_drafts;
    int m_count = 0;
};

} // namespace fenra::test
