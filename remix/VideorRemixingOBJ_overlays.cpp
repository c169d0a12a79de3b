// The option stages of the remix builder: corner stickers, the full-screen
// overlay and the background music.

#include "remix/VideorRemixingOBJ.h"

#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "remix/MaterialLibraryUtil.h"

#include <QDebug>
#include <QFileInfo>
#include <algorithm>

namespace {
// A playlist spans frames 0 to D - 2 of the timeline.
int spanOut(int duration)
{
    return std::max(duration - 2, 0);
}

// Plays a video often enough to cover the timeline.
void repeatToCover(Mlt::Playlist& playlist, int duration, int length)
{
    if (length > 0)
        playlist.repeat(0, duration / length + 1);
}

} // namespace

std::unique_ptr<Mlt::Producer> VideorRemixingOBJ::openMaterial(Mlt::Profile& profile, const QString& path,
                                                                int length, bool* isVideo, QString* why)
{
    *isVideo = false;
    // Told from its bytes before anything opens it: a playlist named
    // ".png" would have FFmpeg open its segments (a FIFO blocks for good),
    // a picture declaring a huge size would be decoded whole.
    const MaterialCheck check = checkMaterial(path);
    const auto refuse = [why](const QString& reason) -> std::unique_ptr<Mlt::Producer> {
        if (why)
            *why = reason;
        return nullptr;
    };
    if (!check.usable())
        return refuse(check.error);
    const QByteArray file = QFileInfo(path).absoluteFilePath().toUtf8();
    std::unique_ptr<Mlt::Producer> producer;
    if (check.picture()) {
        // "pixbuf" gives a picture a length of its own; "avformat" would give
        // it 2^31 frames. Through the loader, whose normalisers convert its
        // RGB picture for the "affine" scaler: without them the scaler draws
        // nothing.
        producer = std::make_unique<Mlt::Producer>(profile, "loader", ("pixbuf:" + file).constData());
        // The loader tries other services when "pixbuf" refuses the file.
        if (!producer->is_valid() || qstrcmp(producer->get("mlt_service"), "pixbuf") != 0)
            return refuse(QStringLiteral("图片无法打开"));
    } else {
        producer = std::make_unique<Mlt::Producer>(profile, "avformat", file.constData());
        if (!producer->is_valid())
            return refuse(QStringLiteral("视频或声音无法打开"));
        // A video of a frame or two repeated over the timeline would be
        // thousands of playlist entries: held as a picture instead.
        *isVideo = producer->get_length() >= kFewFrames;
    }
    if (!*isVideo && producer->get_length() < length)
        producer->set("length", length);
    return producer;
}

void VideorRemixingOBJ::noteRefusal(const QString& path, const QString& why)
{
    qWarning() << "Material refused:" << path << why;
    m_refusedMaterials << path + QStringLiteral(": ") + why;
}

void VideorRemixingOBJ::random_add_png(DraftContentObj& task, int n)
{
    if (!m_library || m_library->subGroups.empty() || !task.model)
        return;
    const int duration = task.model->getDuration();
    qDebug() << "长度：" << duration;
    const std::vector<ProducerClip> clips = m_library->subGroups[0].getRandomClips(n, *m_random);
    const int width = task.profile.width();
    const int height = task.profile.height();
    int placed = 0;
    for (const ProducerClip& clip : clips) {
        // An empty path is no regular file: openMaterial refuses it.
        const QString path = QString::fromStdString(clip.filePath);
        bool isVideo = false;
        QString why;
        std::unique_ptr<Mlt::Producer> producer = openMaterial(task.profile, path, duration + 2, &isVideo, &why);
        if (!producer) {
            noteRefusal(path, why);
            continue;
        }
        // Corners in the order top left, bottom left, top right, bottom right.
        static const int corners[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
        const int* corner = corners[placed < 4 ? placed : 0];
        const int x = corner[0] ? width - 100 : 0;
        const int y = corner[1] ? height - 100 : 0;
        const QString rect = QStringLiteral("%1/%2:%3x%4 1").arg(x).arg(y).arg(100).arg(100);
        Mlt::Playlist sticker = add_png(rect, *producer, &task, duration, isVideo, 0.8f);
        task.model->addVideoTrack();
        task.model->appendClip(0, sticker, true, true);
        ++placed;
    }
}

Mlt::Playlist VideorRemixingOBJ::add_png(const QString& rect, Mlt::Producer& producer, DraftContentObj* task, int D,
                                         bool repeat, float alpha)
{
    Mlt::Filter affine(task->profile, "affine");
    qDebug() << "滤镜是否可以用" << affine.is_valid();
    affine.set("transition.rect", rect.toUtf8().constData());
    affine.set("transition.valign", "m");
    affine.set("transition.halign", "c");
    affine.set("transition.distort", "0");
    affine.set("transition.fill", "0");
    producer.attach(affine);

    Mlt::Filter brightness(task->profile, "brightness");
    qDebug() << "滤镜是否可以用" << brightness.is_valid();
    brightness.set("alpha", double(alpha));
    producer.attach(brightness);

    if (!repeat)
        producer.set_in_and_out(0, D + 1);
    Mlt::Playlist playlist(task->profile);
    playlist.append(producer);
    if (repeat)
        repeatToCover(playlist, D, producer.get_length());
    playlist.set_in_and_out(0, spanOut(D));
    return playlist;
}

void VideorRemixingOBJ::run_add_png_Full(DraftContentObj& task)
{
    if (!m_library || m_library->subGroups.size() < 2 || !task.model)
        return;
    const int duration = task.model->getDuration();
    const std::vector<ProducerClip> clips = m_library->subGroups[1].getRandomClips(1, *m_random);
    if (clips.empty())
        return;
    const QString path = QString::fromStdString(clips.front().filePath);
    qDebug() << "File Path: " << path;
    bool isVideo = false;
    QString why;
    std::unique_ptr<Mlt::Producer> producer = openMaterial(task.profile, path, duration + 2, &isVideo, &why);
    if (!producer) {
        noteRefusal(path, why);
        return;
    }
    Mlt::Playlist overlay = add_png_Full(*producer, &task, duration, isVideo);
    overlay.set_in_and_out(0, spanOut(duration));
    Mlt::Filter brightness(task.profile, "brightness");
    qDebug() << "滤镜是否可以用" << brightness.is_valid();
    brightness.set("alpha", 0.1);
    overlay.attach(brightness);
    task.model->addVideoTrack();
    task.model->appendClip(0, overlay, true, true);
}

Mlt::Playlist VideorRemixingOBJ::add_png_Full(Mlt::Producer& producer, DraftContentObj* task, int D, bool repeat)
{
    if (!repeat)
        producer.set_in_and_out(0, D + 1);
    Mlt::Playlist playlist(task->profile);
    playlist.append(producer);
    if (repeat)
        repeatToCover(playlist, D, producer.get_length());
    playlist.set_in_and_out(0, spanOut(D));

    Mlt::Filter volume(task->profile, "avfilter.volume");
    qDebug() << "avfilter.volume滤镜是否可以用" << volume.is_valid();
    volume.set("av.volume", 0);
    playlist.attach(volume);

    Mlt::Filter affine(task->profile, "affine");
    qDebug() << "滤镜是否可以用" << affine.is_valid();
    mlt_rect rect;
    rect.x = 0;
    rect.y = 0;
    rect.w = task->profile.width();
    rect.h = task->profile.height();
    rect.o = 1;
    affine.set("transition.rect", rect);
    affine.set("transition.valign", "middle");
    affine.set("transition.halign", "center");
    affine.set("transition.fill", 1);
    affine.set("transition.distort", 1);
    playlist.attach(affine);

    // Read by the track's "frei0r.cairoblend" transition: the overlay's
    // colours are added to the picture below.
    Mlt::Filter blend(task->profile, "cairoblend_mode");
    qDebug() << "cairoblend_mode滤镜是否可以用" << blend.is_valid();
    blend.set("mode", "add");
    playlist.attach(blend);
    return playlist;
}

// The music stage adds no "timer" filter to the clip track: it would burn a
// running clock into the middle of every remixed video.
void VideorRemixingOBJ::run_add_bj_mp3(DraftContentObj& task)
{
    if (!task.model)
        return;
    const int duration = task.model->getDuration();
    Mlt::Playlist music = get_bj_mp3(&task, duration, 0.1f);
    if (!music.is_valid() || music.count() < 1)
        return;
    // A track of its own under the whole timeline; the clip track keeps
    // only the shots.
    const int track = task.model->addAudioTrack();
    task.model->appendClip(track, music, true, true);
}

Mlt::Playlist VideorRemixingOBJ::get_bj_mp3(DraftContentObj* task, int D, float volume)
{
    if (!m_library)
        return Mlt::Playlist();
    std::vector<ProducerClip> clips;
    for (const ProducerGroup& group : m_library->subGroups) {
        qDebug() << QString::fromStdString(group.name);
        if (group.name != "BJ_MP3")
            continue;
        clips = group.getRandomClips(1, *m_random);
        if (!clips.empty())
            break;
    }
    if (clips.empty())
        return Mlt::Playlist();
    const QString path = QString::fromStdString(clips.front().filePath);
    qDebug() << "File Path: " << path;
    const MaterialCheck check = checkMaterial(path);
    if (!check.usable() || check.picture()) {
        noteRefusal(path, check.usable() ? QStringLiteral("图片不能作背景音乐") : check.error);
        return Mlt::Playlist();
    }
    Mlt::Producer producer(task->profile, "avformat", QFileInfo(path).absoluteFilePath().toUtf8().constData());
    if (!producer.is_valid()) {
        noteRefusal(path, QStringLiteral("视频或声音无法打开"));
        return Mlt::Playlist();
    }
    Mlt::Filter gain(task->profile, "avfilter.volume");
    gain.set("av.volume", double(volume));
    producer.attach(gain);
    Mlt::Playlist playlist(task->profile);
    playlist.append(producer);
    const int length = producer.get_length();
    if (length < D)
        repeatToCover(playlist, D, length);
    playlist.set_in_and_out(0, spanOut(D));
    return playlist;
}
