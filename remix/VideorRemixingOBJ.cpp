/*
 * Turns a source video into a remix in two steps: a shot detector yields (first, last) frame
 * pairs, then the builder cuts the source at those pairs and appends each cut to the clip track in
 * a playlist of its own. Both steps count frames at the source's rate, so each probes the file and
 * derives a profile before opening it for real. Zoom, shift and mirror are drawn per shot; the
 * option stages run last because they measure the finished timeline.
 */
#include "remix/VideorRemixingOBJ.h"

#include "document/DraftContentObj.h"
#include "document/MediaProbe.h"
#include "document/MultitrackModel.h"
#include "engines/Analyse_Mlt_TransNetV2.h"

#include <QDebug>
#include <QFileInfo>
#include <algorithm>

namespace {
QByteArray absoluteFile(const QString& path)
{
    // Absolute, so the URL stored in the task does not depend on the working directory.
    return QFileInfo(path).absoluteFilePath().toUtf8();
}

void setError(QString* error, const QString& text)
{
    // Logged even when the caller passes no `error`.
    qWarning() << text;
    if (error)
        *error = text;
}
} // namespace

VideorRemixingOBJ::VideorRemixingOBJ() = default;

RemixShots VideorRemixingOBJ::detectShots(const QString& path, const std::function<bool()>& stop,
                                          const std::function<void(float)>& progress, QString* error)
{
    const MediaInfo media = probeMedia(path);
    if (!media.usable()) {
        setError(error, QStringLiteral("无法打开视频：%1").arg(media.error));
        return {};
    }
    const QByteArray file = absoluteFile(path);
    // The detection profile takes the source's rate from a probe of its own:
    // opened on any other rate, MLT would count other frames than the task's.
    Mlt::Profile detection;
    {
        Mlt::Profile probeProfile;
        Mlt::Producer probe(probeProfile, "avformat", file.constData());
        if (!probe.is_valid()) {
            setError(error, QStringLiteral("无法打开视频：%1").arg(path));
            return {};
        }
        detection.from_producer(probe);
    }
    // Set after from_producer(), which would overwrite the size with the source's. TransNetV2
    // takes frames of 48 x 27, and the rate copied above stays.
    detection.set_width(48);
    detection.set_height(27);
    Mlt::Producer producer(detection, "avformat", file.constData());
    if (!producer.is_valid()) {
        setError(error, QStringLiteral("无法打开视频：%1").arg(path));
        return {};
    }
    Analyse_Mlt_TransNetV2 detector;
    if (!detector.isReady()) {
        setError(error, QStringLiteral("镜头检测不可用：%1").arg(QString::fromStdString(detector.errorText())));
        return {};
    }
    if (stop)
        detector.setStopCallback(stop);
    if (progress)
        detector.setProgressCallback(progress);
    RemixShots shots = detector.processVideo(detection, producer, 0.5f);
    // Asked again because the returned list does not tell a stopped run from a whole one. A stop
    // that comes after the last frame drops the result too.
    if (stop && stop()) {
        setError(error, QStringLiteral("镜头检测已停止"));
        return {};
    }
    // An empty list means failure to the callers, so it never goes back without a text.
    if (shots.empty())
        setError(error, QStringLiteral("没有检测到镜头"));
    return shots;
}

bool VideorRemixingOBJ::run_from_filePath(DraftContentObj& task, QString& path, QString* error)
{
    // Empty callbacks: this call blocks until the whole source is analysed and cannot be stopped.
    const RemixShots shots = detectShots(path, {}, {}, error);
    if (shots.empty())
        return false;
    return buildFromShots(task, path, shots, error);
}

bool VideorRemixingOBJ::buildFromShots(DraftContentObj& task, const QString& path, const RemixShots& shots,
                                       QString* error)
{
    // Cleared before the first early return, so a failed build does not show the last build's
    // numbers. The option stages refill the list through noteRefusal().
    m_refusedMaterials.clear();
    m_joinedShots = 0;
    if (!task.model) {
        setError(error, QStringLiteral("任务没有时间线"));
        return false;
    }
    const QByteArray file = absoluteFile(path);
    // Probed on a profile of its own first: opened on the task's default
    // rate, the end of a source of another rate would be lost.
    Mlt::Profile probeProfile;
    Mlt::Producer probe(probeProfile, "avformat", file.constData());
    if (!probeMedia(path).usable() || !probe.is_valid()) {
        setError(error, QStringLiteral("无法打开视频：%1").arg(path));
        return false;
    }
    Mlt::Profile sourceProfile;
    sourceProfile.from_producer(probe);
    {
        // The shots must lie inside the source before anything changes.
        Mlt::Producer check(sourceProfile, "avformat", file.constData());
        // Length 0 when the file does not open makes the test below fail for every shot.
        const int length = check.is_valid() ? check.get_length() : 0;
        // One usable shot is enough; the loop below trims or skips the rest. With length 100, (90,
        // 120) passes and is later cut to 90..99, while (100, 110) does not count.
        const bool inside = std::any_of(shots.begin(), shots.end(), [length](const std::pair<int, int>& s) {
            return s.first >= 0 && s.first <= s.second && s.first < length;
        });
        if (!inside) {
            setError(error, QStringLiteral("没有检测到镜头"));
            return false;
        }
    }
    // The first change to the task. It comes before `source` is opened, as the producer, playlists
    // and filters below are all made on this profile.
    task.setProfile_from_producer(probe);
    Mlt::Producer source(task.profile, "avformat", file.constData());
    if (!source.is_valid()) {
        setError(error, QStringLiteral("无法打开视频：%1").arg(path));
        return false;
    }
    // Attached to the source itself, from which every cut plays, so one filter serves all shots.
    Mlt::Filter resample(task.profile, "swresample");
    source.attach(resample);
    task.TaskBasis::setUrl(file.toStdString());
    // An analysis range of frame 0 alone; the out-point first, as the
    // in-point may not pass it (while unset it is -1).
    task.setAnalyseOutTime(0);
    task.setAnalyseInTime(0);

    const int last = source.get_length() - 1;
    // Each shot is an entry of the clip track and one of its own playlist,
    // which carries up to two filters; the option stages keep kStageRoom.
    TaskCounts shot, stages;
    shot.entries = 2;
    shot.playlistEntries = 1;
    shot.services = 3;
    stages.entries = kStageRoom;
    stages.services = kStageRoom;
    const int room = taskRoom(task.counts(), shot, stages);
    // At least one shot is kept even when the room is 0 or negative. With 10 shots and room for 4,
    // 4 are kept and m_joinedShots becomes 6.
    const RemixShots kept = shotsWithin(shots, size_t(std::clamp(room, 1, kMaxShots)));
    m_joinedShots = int(shots.size() - kept.size());
    const quint32 count = quint32(kept.size());
    for (const auto& [first, end] : kept) {
        if (first < 0 || first > end || first > last)
            continue;
        // cut() returns a new object the caller owns, and its out-point is inclusive, hence `last`
        // rather than the length.
        std::unique_ptr<Mlt::Producer> cut(source.cut(first, std::min(end, last)));
        // From here `shot` is the playlist and hides the TaskCounts above. Zoom and mirror go on
        // this playlist, because a filter on the shared source would change every shot.
        Mlt::Playlist shot(task.profile);
        shot.append(*cut);
        if (m_parameters.is_add_Filter_affine_xy)
            random_add_affine(task, shot);
        // The remainder by `count` is tested for evenness: an even count mirrors about half the
        // shots, 3 shots give two chances in three, and a single shot is always mirrored. With the
        // option off no number is drawn, so a seeded sequence depends on the options.
        if (m_parameters.is_add_mirror && m_random->generate() % count % 2 == 0) {
            Mlt::Filter mirror = add_Filter_mirror(task.profile);
            shot.attach(mirror);
        }
        task.model->appendClip(0, shot, true, true);
    }

    // The stages read the timeline's duration, so all shots must be in place. Each added video
    // track becomes track 0, which also means no shot may be appended after this point, and that
    // the full overlay lies above the stickers.
    if (m_parameters.is_add_PNG_TT)
        random_add_png(task, 4);
    if (m_parameters.is_add_PNG_FILL)
        run_add_png_Full(task);
    if (m_parameters.is_add_BJ_MP3)
        run_add_bj_mp3(task);

    task.setThumbnail();
    task.setNameFromPath(path);
    // Also true when a stage left a material out; m_refusedMaterials tells which.
    return true;
}

void VideorRemixingOBJ::random_add_affine(DraftContentObj& task, Mlt::Playlist& shot)
{
    // This rectangle is only a start value; the one computed below replaces it.
    Mlt::Filter filter = add_Filter_affine(task.profile, QStringLiteral("0/0:50%x50% 1"));
    filter.set("transition.fill", 1);
    filter.set("transition.distort", 0);
    filter.set("transition.valign", "middle");
    filter.set("transition.halign", "center");
    const double scale = 0.98 + m_random->generateDouble() * (1.18 - 0.98);
    const double width = task.profile.width();
    const double height = task.profile.height();
    const double shift = m_random->generateDouble() * 40 - 20;
    mlt_rect rect;
    // Half the frame minus half the scaled size centres the picture before the shift. At 1920 x
    // 1080 with both draws 0.5, scale is 1.08 and shift 0: x = 960 - 1036.8 = -76.8, y = -43.2, w
    // = 2073.6, h = 1166.4.
    rect.x = width / 2 - scale * width / 2 + shift;
    rect.y = height / 2 - scale * height / 2 + shift;
    rect.w = scale * width;
    rect.h = scale * height;
    rect.o = 1;
    filter.set("transition.rect", rect);
    shot.attach(filter);
}

Mlt::Filter VideorRemixingOBJ::add_Filter_affine(Mlt::Profile& profile, const QString& rect)
{
    Mlt::Filter filter(profile, "affine");
    qDebug() << "滤镜affine是否可以用:" << filter.is_valid();
    filter.set("transition.rect", rect.toUtf8().constData());
    return filter;
}

Mlt::Filter VideorRemixingOBJ::add_Filter_mirror(Mlt::Profile& profile)
{
    Mlt::Filter filter(profile, "avfilter.hflip");
    qDebug() << "滤镜avfilter.hflip是否可以用:" << filter.is_valid();
    return filter;
}
