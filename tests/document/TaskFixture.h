#pragma once

// Opening a task headless the way the batch page does: a new document, an
// empty timeline, then the video file.

#include "document/DraftContentObj.h"
#include "document/ProjectFile.h"
#include "document/MultitrackModel.h"
#include "engines/TaskServices.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <memory>

namespace fenra::test {

inline std::unique_ptr<DraftContentObj> importTask(const QString& path)
{
    auto task = std::make_unique<DraftContentObj>();
    task->initMultitrackModel();
    task->setUrl(path.toStdString());
    return task;
}

// A project file's text holding `taskTexts` in order, as compact JSON (a
// large project stays as small as it can).
inline QByteArray projectText(const QStringList& taskTexts)
{
    QJsonArray contents;
    for (int i = 0; i < taskTexts.size(); ++i)
        contents.append(QJsonObject{{QStringLiteral("index"), i}, {QStringLiteral("xml"), taskTexts[i]}});
    return QJsonDocument(QJsonObject{{QStringLiteral("version"), 1.1}, {QStringLiteral("project_contents"), contents}})
        .toJson(QJsonDocument::Compact);
}

// That project written at `path`; false when it cannot be.
inline bool writeProject(const QString& path, const QStringList& taskTexts)
{
    const QByteArray json = projectText(taskTexts);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(json) == json.size();
}

// `tasks` saved as one project at `path` and read back as 打开工程 reads it;
// none when the save refused them (its reason in `refusal`).
inline std::vector<std::unique_ptr<DraftContentObj>> savedAndReopened(const std::vector<DraftContentObj*>& tasks,
                                                                      const QString& path, QString* refusal = nullptr)
{
    const std::vector<TaskBasis*> records(tasks.begin(), tasks.end());
    QString reason;
    std::vector<std::unique_ptr<DraftContentObj>> read;
    if (ProjectFile::saveProject(records, path.toStdString(), &reason) != 0) {
        if (refusal)
            *refusal = reason;
        return read;
    }
    std::string error;
    for (TaskBasis* task : ProjectFile::readProject(path.toStdString(), error))
        read.emplace_back(dynamic_cast<DraftContentObj*>(task));
    return read;
}

// The largest n in [low, high] at which the project save would write `task`
// after set(n), made straight into the task (past every door of the
// program): the save's own judgement, found by halving. -1 when the save
// would not write it at `low` or would at `high`. The task is left at
// set(n).
inline int largestSaved(DraftContentObj& task, int low, int high, const std::function<void(int)>& set)
{
    const auto saved = [&](int n) {
        set(n);
        return ProjectFile::projectSaveRefusal({&task}).isEmpty();
    };
    if (!saved(low) || saved(high))
        return -1;
    while (high - low > 1) {
        const int middle = low + (high - low) / 2;
        (saved(middle) ? low : high) = middle;
    }
    set(low);
    return low;
}

// The track layouts a task's timeline comes in around its clip track.
enum class TrackLayout {
    Imported,          // the importer's: an empty video track above the clip track
    ThreeVideo,        // one more above it (the editor's "添加视频轨道")
    OneVideoAndAudio,  // a remix's: the clip track alone, its music below it
    ImportedAndAudio,  // the importer's with an audio track below
};

inline const char* layoutName(TrackLayout layout)
{
    switch (layout) {
    case TrackLayout::Imported:
        return "two video tracks";
    case TrackLayout::ThreeVideo:
        return "three video tracks";
    case TrackLayout::OneVideoAndAudio:
        return "one video and one audio track";
    case TrackLayout::ImportedAndAudio:
        return "two video tracks and an audio track";
    }
    return "";
}

// The video at `path` in a task of `layout`; the audio track plays the
// video's own sound.
inline std::unique_ptr<DraftContentObj> taskIn(TrackLayout layout, const QString& path)
{
    if (layout == TrackLayout::Imported || layout == TrackLayout::ThreeVideo
        || layout == TrackLayout::ImportedAndAudio) {
        auto task = importTask(path);
        if (layout == TrackLayout::ThreeVideo)
            task->model->addVideoTrack();
        if (layout == TrackLayout::ImportedAndAudio) {
            Mlt::Producer music(task->profile, "avformat", path.toUtf8().constData());
            task->model->appendClip(task->model->addAudioTrack(), music, true, true);
        }
        return task;
    }
    // As the remix builder makes its task: the clip on the one video track.
    auto task = std::make_unique<DraftContentObj>();
    task->initMultitrackModel();
    const QByteArray file = path.toUtf8();
    Mlt::Profile probeProfile;
    Mlt::Producer probe(probeProfile, "avformat", file.constData());
    task->setProfile_from_producer(probe);
    Mlt::Producer source(task->profile, "avformat", file.constData());
    Mlt::Filter resample(task->profile, "swresample");
    source.attach(resample);
    task->TaskBasis::setUrl(path.toStdString());
    task->model->appendClip(0, source, true, true);
    Mlt::Producer music(task->profile, "avformat", file.constData());
    task->model->appendClip(task->model->addAudioTrack(), music, true, true);
    return task;
}

// The playlist of the clip track (the bottom video row).
inline Mlt::Playlist clipTrack(DraftContentObj& task)
{
    return task.model->getTrackPlaylist(task.model->clipTrack().row);
}

// A task text of a 160x90, 25 fps clip (`video`, of 50 frames) whose one
// track plays `track`, after the playlists `playlists`; `onClip` stands in
// the clip's producer (its filters), `inTractor` after the tractor's track
// (more tracks, transitions).
inline QString taskOfTrack(const QString& video, const QString& playlists, const QString& track,
                           const QString& onClip = QString(), const QString& inTractor = QString())
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><mlt LC_NUMERIC=\"C\" root=\"\">"
                          "<profile width=\"160\" height=\"90\" frame_rate_num=\"25\" frame_rate_den=\"1\" "
                          "progressive=\"1\" sample_aspect_num=\"1\" sample_aspect_den=\"1\"/>"
                          "<producer id=\"clip\"><property name=\"resource\">%1</property>"
                          "<property name=\"mlt_service\">avformat</property>%4</producer>%2"
                          "<playlist id=\"track\">%3</playlist>"
                          "<tractor id=\"timeline\"><track producer=\"track\"/>%5</tractor></mlt>")
        .arg(video.toHtmlEscaped(), playlists, track, onClip, inTractor);
}

// A task text of taskOfTrack with its profile's frame made `width` x `height`.
inline QString atFrameSize(QString xml, int width, int height)
{
    return xml.replace(QStringLiteral("width=\"160\" height=\"90\""),
                       QStringLiteral("width=\"%1\" height=\"%2\"").arg(width).arg(height));
}

// The whole clip played `times` times on the track.
inline QString clipEntries(int times)
{
    return QStringLiteral("<entry producer=\"clip\" in=\"0\" out=\"49\"/>").repeated(std::max(1, times));
}

// `entries` entries, gaps and tracks: the clip on two tracks, each within a
// playlist's bound.
inline QString entriesOnTwoTracks(const QString& video, int entries)
{
    const QString entry = QStringLiteral("<entry producer=\"clip\" in=\"0\" out=\"49\"/>");
    const int clips = entries - 2;
    return taskOfTrack(video,
                       QStringLiteral("<playlist id=\"other\">%1</playlist>").arg(entry.repeated(clips - clips / 2)),
                       entry.repeated(clips / 2), QString(), QStringLiteral("<track producer=\"other\"/>"));
}

// Playlists p0 ... p`links - 1`, each playing the one before it (the first
// the clip) `times` times.
inline QString playlistChain(int links, int times = 1)
{
    QString playlists;
    for (int i = 0; i < links; ++i) {
        const QString inner = i == 0 ? QStringLiteral("clip") : QStringLiteral("p%1").arg(i - 1);
        playlists += QStringLiteral("<playlist id=\"p%1\">%2</playlist>")
                         .arg(i)
                         .arg(QStringLiteral("<entry producer=\"%1\" in=\"0\" out=\"49\"/>").arg(inner).repeated(times));
    }
    return playlists;
}

// A chain of `links` playlists, each playing the one before it (the first
// the clip) `times` times, the track playing the last one.
inline QString chainOfPlaylists(const QString& video, int links, int times = 1)
{
    return taskOfTrack(video, playlistChain(links, times),
                       QStringLiteral("<entry producer=\"p%1\" in=\"0\" out=\"49\"/>").arg(std::max(0, links - 1)));
}

// The deepest rendering a task may hold: a chain of playlists to the task's
// depth (the tractor, the track and the clip are three of it), `onClip` on
// the clip and `transition` to the transitions' bound in the tractor.
inline QString deepestRendering(const QString& video, const QString& onClip, const QString& transition)
{
    const int links = kMaxTaskDepth - 3;
    return taskOfTrack(video, playlistChain(links), QStringLiteral("<entry producer=\"p%1\" in=\"0\" out=\"49\"/>").arg(links - 1),
                       onClip, QStringLiteral("<track producer=\"track\"/>") + transition.repeated(kMaxTaskTransitions));
}

// `count` filters of `service`: on the clip, acting on every frame, or
// (`ranged`) on the track, each on a frame of its own, as an analysis places
// its regions (the track then plays the clip often enough).
inline QString filtersOnClip(const QString& video, int count, const QString& service, bool ranged = false)
{
    QString filters;
    for (int i = 0; i < count; ++i) {
        filters += ranged ? QStringLiteral("<filter mlt_service=\"%1\" in=\"%2\" out=\"%2\"/>").arg(service).arg(i + 1)
                          : QStringLiteral("<filter mlt_service=\"%1\"/>").arg(service);
    }
    if (ranged)
        return taskOfTrack(video, QString(), clipEntries(count / 50 + 2) + filters);
    return taskOfTrack(video, QString(), clipEntries(1), filters);
}

// `count` transitions in the tractor, between its track and a second one.
inline QString transitionsBetweenTracks(const QString& video, int count)
{
    const QString transition = QStringLiteral("<transition mlt_service=\"mix\"><property name=\"a_track\">0</property>"
                                              "<property name=\"b_track\">1</property></transition>");
    return taskOfTrack(video, QString(), clipEntries(1), QString(),
                       QStringLiteral("<track producer=\"track\"/>") + transition.repeated(count));
}

// `count` producers of the clip, each played once on the track.
inline QString producersOfTheClip(const QString& video, int count)
{
    QString producers;
    QString track;
    for (int i = 0; i < count; ++i) {
        producers += QStringLiteral("<producer id=\"c%1\"><property name=\"resource\">%2</property>"
                                    "<property name=\"mlt_service\">avformat</property></producer>")
                         .arg(i)
                         .arg(video.toHtmlEscaped());
        track += QStringLiteral("<entry producer=\"c%1\" in=\"0\" out=\"49\"/>").arg(i);
    }
    return taskOfTrack(video, producers, track);
}

// The clip played `entries` times on one track, each entry followed by a
// blank of 2^31 - 2 frames: a small file that would span months.
inline QString entriesWithHugeBlanks(const QString& video, int entries)
{
    QString track;
    for (int i = 0; i < entries; ++i)
        track += QStringLiteral("<entry producer=\"clip\" in=\"0\" out=\"49\"/><blank length=\"0x7ffffffe\"/>");
    return taskOfTrack(video, QString(), track);
}

// The clip played `shots` times without gaps on one track, or (`nested`)
// each time in a playlist of its own that the track plays, as a remix holds
// its shots: `shots` or 2 x `shots` playlist entries.
inline QString plainEntries(const QString& video, int shots, bool nested = false)
{
    const QString entry = QStringLiteral("<entry producer=\"clip\" in=\"0\" out=\"49\"/>");
    QString playlists;
    QString track;
    for (int i = 0; i < shots; ++i) {
        if (!nested) {
            track += entry;
            continue;
        }
        playlists += QStringLiteral("<playlist id=\"s%1\">%2</playlist>").arg(i).arg(entry);
        track += QStringLiteral("<entry producer=\"s%1\" in=\"0\" out=\"49\"/>").arg(i);
    }
    return taskOfTrack(video, playlists, track);
}

} // namespace fenra::test
