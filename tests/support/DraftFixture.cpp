/*
 * Builds editor drafts in memory as JSON and lays them out on disk under a home folder. The
 * material, segment and track builders each return one piece, tied together by material ids, and
 * draftContent wraps them into a whole content document. DraftHome writes such a document into a
 * numbered folder and hands back an index entry; the caller collects the entries and passes them
 * to writeIndex, which puts the index at its place under the home. WatchedFifo stands apart: a
 * thread of its own releases a reader blocked on a FIFO once a time limit has passed.
 */
#include "support/DraftFixture.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fenra::test {

// The content member is a string that itself holds a compact JSON document, so a reader has to
// parse twice. Each style spans the whole text, counted in UTF-16 units, and differs from the
// others by its size: with two styles on "Hello" both ranges are [0, 5] and the sizes 8 and 9.
QJsonObject jsonFormMaterial(const QString& id, const QString& text, int styles)
{
    QJsonArray styleList;
    for (int i = 0; i < styles; ++i)
        styleList.append(QJsonObject{{"fill", QJsonObject{{"content", QJsonObject{{"solid", QJsonObject{{"color", QJsonArray{1, 1, 1}}}}}}}},
                                     {"range", QJsonArray{0, qint64(text.size())}},
                                     {"size", 8 + i}});
    const QJsonObject content{{"text", text}, {"styles", styleList}};
    return QJsonObject{{"id", id},
                       {"type", "subtitle"},
                       {"content", QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Compact))},
                       {"font_size", 8.0},
                       {"alignment", 1}};
}

// Pieces follow each other with no separator, each in its own tags, so {"a", "b"} gives two font
// elements holding [a] and [b]. A piece goes in unescaped, and an empty list gives an empty
// content string.
QJsonObject markupMaterial(const QString& id, const QStringList& pieces)
{
    QString content;
    for (const QString& piece : pieces)
        content += QStringLiteral("<font id=\"\" path=\"C:/Fonts/SourceHanSans.ttf\"><color=(1.000000, 1.000000, "
                                  "1.000000, 1.000000)><size=8.000000>[%1]</size></color></font>")
                       .arg(piece);
    return QJsonObject{{"id", id}, {"type", "text"}, {"content", content}, {"font_size", 8.0}};
}

// Both times are in microseconds. The material is referred to by id alone; nothing here checks
// that it exists.
QJsonObject captionSegment(const QString& id, const QString& materialId, qint64 startUs, qint64 durationUs)
{
    return QJsonObject{{"id", id},
                       {"material_id", materialId},
                       {"target_timerange", QJsonObject{{"start", startUs}, {"duration", durationUs}}},
                       {"clip", QJsonObject{{"alpha", 1.0}, {"transform", QJsonObject{{"x", 0.0}, {"y", -0.8}}}}},
                       {"render_index", 14000},
                       {"extra_material_refs", QJsonArray{"D1E1F2A3-0000-4000-8000-000000000001"}},
                       {"visible", true}};
}

QJsonObject draftTrack(const QString& id, const QString& type, const QJsonArray& segments, const QJsonValue& attribute)
{
    QJsonObject track{{"id", id}, {"type", type}, {"segments", segments}, {"flag", 0}, {"name", ""}};
    // A track with attribute 0 and a track without the member are different inputs, and a draft
    // can hold both, as twoCaptionTrackDraft does.
    if (!attribute.isUndefined())
        track.insert("attribute", attribute);
    return track;
}

// The video track goes in front, so the caller's tracks start at index 1. The duration is a fixed
// 60 s and does not follow the captions given.
QJsonObject draftContent(const QJsonArray& captionMaterials, const QJsonArray& tracks)
{
    QJsonArray all;
    all.append(draftTrack("0A000000-0000-4000-8000-00000000000V", "video",
                          QJsonArray{QJsonObject{{"id", "0A000000-0000-4000-8000-0000000000S1"},
                                                 {"material_id", "0A000000-0000-4000-8000-0000000000M1"},
                                                 {"target_timerange", QJsonObject{{"start", 0}, {"duration", 60000000}}}}},
                          0));
    for (const QJsonValue& track : tracks)
        all.append(track);
    QJsonObject materials{{"texts", captionMaterials},
                          {"videos", QJsonArray{QJsonObject{{"id", "0A000000-0000-4000-8000-0000000000M1"},
                                                            {"path", "C:/Users/ann/Videos/trip.mp4"},
                                                            {"duration", 60000000}}}},
                          {"audios", QJsonArray{}},
                          {"effects", QJsonArray{QJsonObject{{"id", "E1"}, {"name", "blur"}}}}};
    return QJsonObject{{"canvas_config", QJsonObject{{"width", 1920}, {"height", 1080}, {"ratio", "original"}}},
                       {"duration", 60000000},
                       {"fps", 30.0},
                       {"id", "0A000000-0000-4000-8000-0000000000D0"},
                       {"version", 360000},
                       {"keyframes", QJsonObject{{"texts", QJsonArray{}}}},
                       {"materials", materials},
                       {"tracks", all}};
}

// The materials of the two caption tracks alternate in the list (A0, B0, A1, B1, A2, B2), so a
// segment's position is not its material's position and matching has to go by id. The hidden track
// and the "Text" track share one last material.
QJsonObject twoCaptionTrackDraft()
{
    QJsonArray materials;
    QJsonArray first;
    QJsonArray second;
    const QStringList words{"Hello", "Good morning", "See you"};
    for (int i = 0; i < 3; ++i) {
        const QString a = QStringLiteral("AA000000-0000-4000-8000-00000000000%1").arg(i);
        const QString b = QStringLiteral("BB000000-0000-4000-8000-00000000000%1").arg(i);
        materials.append(jsonFormMaterial(a, words[i], 2));
        materials.append(markupMaterial(b, {QStringLiteral("line %1").arg(i)}));
        // Segments of the two tracks overlap and end together: for i = 1 the first runs from 2.0
        // to 3.5 s, the second from 2.5 to 3.5 s.
        first.append(captionSegment(QStringLiteral("A5000000-0000-4000-8000-00000000000%1").arg(i), a,
                                    i * 2000000, 1500000));
        second.append(captionSegment(QStringLiteral("B5000000-0000-4000-8000-00000000000%1").arg(i), b,
                                     i * 2000000 + 500000, 1000000));
    }
    materials.append(markupMaterial("CC000000-0000-4000-8000-000000000000", {"hidden"}));
    const QJsonArray tracks{
        draftTrack("A7000000-0000-4000-8000-000000000000", "text", first, 0),
        draftTrack("B7000000-0000-4000-8000-000000000000", "text", second),
        draftTrack("C7000000-0000-4000-8000-000000000000", "text",
                   QJsonArray{captionSegment("C5000000-0000-4000-8000-000000000000",
                                             "CC000000-0000-4000-8000-000000000000", 0, 1000000)},
                   1),
        draftTrack("D7000000-0000-4000-8000-000000000000", "Text",
                   QJsonArray{captionSegment("D5000000-0000-4000-8000-000000000000",
                                             "CC000000-0000-4000-8000-000000000000", 0, 1000000)},
                   0)};
    return draftContent(materials, tracks);
}

QJsonObject manySegmentDraft(int segments)
{
    QJsonArray materials;
    QJsonArray list;
    for (int i = 0; i < segments; ++i) {
        // Padding to 12 digits keeps the ids equally long and distinct: i = 42 ends in
        // 000000000042.
        const QString material = QStringLiteral("AA000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        materials.append(markupMaterial(material, {QStringLiteral("caption %1").arg(i)}));
        // The start is computed in 64 bits because an int would overflow from segment 2148 on
        // (2,148,000,000 µs).
        list.append(captionSegment(QStringLiteral("A5000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')),
                                   material, qint64(i) * 1000000, 800000));
    }
    return draftContent(materials, {draftTrack("A7000000-0000-4000-8000-000000000000", "text", list, 0)});
}

// Adds no enclosing brackets: "0" three times gives "0,0,0", ready to go inside an array. A count
// of 0 gives an empty result.
QByteArray denseList(const QByteArray& element, qsizetype count)
{
    QByteArray list;
    list.reserve((element.size() + 1) * count);
    for (qsizetype i = 0; i < count; ++i) {
        if (i)
            list += ',';
        list += element;
    }
    return list;
}

// The elements land inside a JSON string, between quotes that are already escaped. Plain values
// such as 0 or [] can go in as they are, but quotes and backslashes in them must come escaped once
// more.
QByteArray denseCaptionContentDraft(const QByteArray& elements)
{
    return R"({"materials": {"texts": [{"id": "m", "content": "{\"text\": \"a\", \"x\": [)" + elements
           + R"(]}"}]}, "tracks": [{"type": "text", "segments": [{"material_id": "m"}]}]})";
}

// If mkfifo fails, for instance because the path already exists, no thread starts and the
// destructor leaves the path alone.
WatchedFifo::WatchedFifo(const QString& path, int seconds)
    : m_path(QFile::encodeName(path))
    , m_made(::mkfifo(m_path.constData(), 0600) == 0)
{
    if (!m_made)
        return;
    // Started in the body, when the mutex, the condition variable and the flags it uses are
    // constructed. The waits give up the mutex while they sleep, which lets heldAReader set the
    // stop flag. After the first release the loop goes on, so a later reader is freed too.
    m_watch = std::thread([this, seconds] {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_stop; }))
            return;
        // Opening for writing succeeds only while someone waits to read.
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stop; })) {
            // O_NONBLOCK makes the open fail at once when there is no reader; without it the watch
            // itself would block here, holding the mutex. Closing straight away gives the reader
            // an end of file, and O_CLOEXEC keeps a child process from inheriting the writing end
            // and delaying that.
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                m_freed = true;
            }
        }
    });
}

// Call it once the read under test has returned: when the watch has ended, nothing frees a reader
// any more. A second call, such as the destructor's, finds no thread to join and returns the same
// answer.
bool WatchedFifo::heldAReader()
{
    if (m_watch.joinable()) {
        {
            // The flag changes under the mutex so that the wake-up cannot slip in between the
            // thread's check and its sleep. The lock is dropped before the join, since the thread
            // needs the mutex to leave its wait.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_watch.join();
    }
    return m_freed;
}

// The thread must be joined before its member is destroyed, or the program would terminate.
WatchedFifo::~WatchedFifo()
{
    heldAReader();
    if (m_made)
        ::unlink(m_path.constData());
}

// The old HOME is read in the initialisers, before the body replaces it. Whether it was set is
// kept apart, because qgetenv gives an empty value both for an unset variable and for an empty
// one.
DraftHome::DraftHome()
    : m_ownHome(std::make_unique<QTemporaryDir>())
    , m_oldHome(qgetenv("HOME"))
    , m_hadHome(qEnvironmentVariableIsSet("HOME"))
    , m_home(m_ownHome->path())
{
    qputenv("HOME", m_home.toUtf8());
    m_drafts = std::make_unique<QTemporaryDir>(QDir(m_home).filePath(QStringLiteral("drafts-XXXXXX")));
}

// Deletes the backup folder under the given home, so drafts sharing a home do not meet earlier
// backups; pass only a home whose backups may go. An empty m_ownHome marks the home as borrowed,
// and HOME is then left as it is.
DraftHome::DraftHome(const QString& home)
    : m_home(home)
{
    m_drafts = std::make_unique<QTemporaryDir>(QDir(m_home).filePath(QStringLiteral("drafts-XXXXXX")));
    QDir(backupFolder()).removeRecursively();
}

DraftHome::~DraftHome()
{
    // Goes first because the drafts lie inside the home. In a borrowed home this folder is
    // removed, while an index written there stays.
    m_drafts.reset();
    if (m_ownHome) {
        if (m_hadHome)
            qputenv("HOME", m_oldHome);
        else
            qunsetenv("HOME");
    }
}

// The counter names the folder, so two drafts of the same name do not collide, and it feeds the id
// and the cover's hue. Size, duration and times are copied into the entry as given, not measured
// from the content. The entry is in no index until the caller passes it to writeIndex.
QJsonObject DraftHome::addDraft(const QString& name, const QJsonObject& content, QSize cover, qint64 sizeBytes,
                                qint64 durationUs, qint64 modifiedUs)
{
    const QString folder = QDir(m_drafts->path()).filePath(QStringLiteral("draft%1").arg(++m_count));
    QDir().mkpath(folder);
    const QString contentPath = QDir(folder).filePath(QStringLiteral("draft_content.json"));
    QFile file(contentPath);
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(content).toJson(QJsonDocument::Indented));
    file.close();
    const QString coverPath = QDir(folder).filePath(QStringLiteral("draft_cover.jpg"));
    if (cover.isValid()) {
        // A picture with a frame and a diagonal, so scaling and centring show.
        QImage image(cover, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((m_count * 67) % 360, 160, 200));
        QPainter painter(&image);
        painter.setPen(QPen(Qt::white, qMax(2, cover.height() / 20)));
        painter.drawRect(image.rect().adjusted(1, 1, -2, -2));
        painter.drawLine(0, 0, cover.width(), cover.height());
        // Painting has to end before the image is saved.
        painter.end();
        // The format is named because the .jpg ending would otherwise select JPEG.
        image.save(coverPath, "PNG");
    }
    // The cover path is entered even when no cover was written, which gives an entry pointing to a
    // missing picture. Creation is set one second before the change.
    return QJsonObject{{"draft_name", name},
                       {"draft_json_file", contentPath},
                       {"draft_cover", coverPath},
                       {"draft_fold_path", folder},
                       {"draft_id", QStringLiteral("F0000000-0000-4000-8000-%1").arg(m_count, 12, 10, QLatin1Char('0'))},
                       {"draft_timeline_materials_size", sizeBytes},
                       {"tm_duration", durationUs},
                       {"tm_draft_modified", modifiedUs},
                       {"tm_draft_create", modifiedUs - 1000000}};
}

// Source 1 picks the first folder name, any other value the second.
static QString indexPathUnder(const QString& home, int source)
{
    return QDir(home).filePath(QStringLiteral("AppData/Local/%1/User Data/Projects/com.lveditor.draft/root_meta_info.json")
                                   .arg(source == 1 ? QStringLiteral("CapCut") : QStringLiteral("JianyingPro")));
}

// Replaces an index written earlier for the same source, so pass the entries together. The
// draft_ids member holds their number, not a list: 3 for three entries.
QString DraftHome::writeIndex(int source, const QJsonArray& entries) const
{
    const QJsonObject index{{"all_draft_store", entries},
                            {"draft_ids", entries.size()},
                            {"root_path", QDir(m_drafts->path()).path()}};
    return writeIndexBytes(source, QJsonDocument(index).toJson());
}

// Takes the bytes unchecked, so an index that is cut short or no JSON at all can be put in place.
// The folders above the file are created first, as opening a file does not make them.
QString DraftHome::writeIndexBytes(int source, const QByteArray& bytes) const
{
    const QString path = indexPathUnder(m_home, source);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

// Gives the path alone and creates nothing.
QString DraftHome::backupFolder() const
{
    return QDir(m_home).filePath(QStringLiteral("Videos/Pelvane/backupDraft"));
}

} // namespace fenra::test
