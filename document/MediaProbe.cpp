/*
 * Examines a media file with libavformat and reports its size, frame rate, length and key-frame
 * spacing, or a problem with a message for the user. A path passes through name checks, then
 * stat(), then openLocalMedia(), and just what survives these has its streams measured and its
 * data checked for truncation. The clip entry point adds a second pass that accepts files with
 * sound alone, and keeps answers in a map shared between threads, keyed by file identity rather
 * than by path. Threads asking about the same file at once share one probe: the first does the
 * work with the lock released, the others wait for its entry to become ready.
 */
#include "document/MediaProbe.h"

#include "engines/StorableText.h"

#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <tuple>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

// Callers pair this with an isAbsolute() test: a prefix alone does not refuse a path, it has to be
// relative as well.
bool hasProtocolPrefix(const QString& path)
{
    return hasUrlScheme(path);
}

// Containers with an index of their own: reading it (seeking to the end)
// costs little and tells whether the data is all there.
bool hasOwnIndex(const AVInputFormat* format)
{
    // Compared with the demuxer's whole name, commas included, so "mp4" on its own would match
    // nothing here.
    static const QSet<QByteArray> names{"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "avi", "asf", "nut", "mxf"};
    return format && format->name && names.contains(QByteArray(format->name));
}

// Compares the file's size with the farthest byte the index entries loaded so far point to. With a
// last entry at 9,000,000 of 50,000 bytes, a file of 8,000,000 bytes fails, as 9,050,000 lies past
// its end. The answer depends on how much of the index has been read, which is why probeMedia()
// asks again after seeking.
bool complete(AVFormatContext* context)
{
    // No I/O context, or a size FFmpeg cannot tell, gives a negative size, which passes below.
    const int64_t size = context->pb ? avio_size(context->pb) : -1;
    int64_t end = 0;
    for (unsigned s = 0; s < context->nb_streams; ++s) {
        AVStream* stream = context->streams[s];
        const int entries = avformat_index_get_entries_count(stream);
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
            if (entry && entry->pos >= 0)
                end = std::max<int64_t>(end, entry->pos + entry->size);
        }
    }
    // Containers without a sample index (or a stream of unknown size) pass.
    return size < 0 || end <= size;
}

// Seeks to the last second (a Matroska file reads its whole index, its
// cues, doing so) and reads to the end: false when the data of every stream
// ends before the length the container announces. True when that cannot be
// told (no seeking, no length) or the data goes on.
bool reachesItsEnd(AVFormatContext* context)
{
    if (!context->pb || !(context->pb->seekable & AVIO_SEEKABLE_NORMAL) || context->duration <= 0)
        return true;
    // start_time and duration count in AV_TIME_BASE units, packets in their stream's time_base;
    // all are brought to seconds. A file starting at 2 s and 10 s long is read from 11 s.
    const double start = context->start_time != AV_NOPTS_VALUE ? context->start_time / double(AV_TIME_BASE) : 0;
    const double length = context->duration / double(AV_TIME_BASE);
    const double from = start + std::max(0.0, length - 1.0);
    if (av_seek_frame(context, -1, int64_t(from * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD) < 0)
        return true;
    AVPacket* packet = av_packet_alloc();
    double reached = -1;
    bool ended = false;
    // The bound keeps a file with very many packets after the seek point from being read at
    // length. Reaching it leaves `ended` false, which counts as data going on.
    for (int i = 0; i < 20000; ++i) {
        if (av_read_frame(context, packet) < 0) {
            ended = true;
            break;
        }
        const AVStream* stream = context->streams[packet->stream_index];
        // Some packets carry no presentation time; their decoding time then stands in.
        const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (ts != AV_NOPTS_VALUE && stream->time_base.den > 0)
            reached = std::max(reached, (ts + std::max<int64_t>(0, packet->duration)) * av_q2d(stream->time_base));
        // The packet is reused, so each read's data has to be released before the next.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // A tenth of the length, up to half a second, for rounding and the last
    // packets' unknown durations.
    return !ended || reached >= start + length - std::clamp(length / 10, 0.1, 0.5);
}

// The longest run of `stream`'s pictures from a key picture to the next, as
// the index read with the container tells; `frames` when it tells none.
int64_t keyIntervalOf(AVStream* stream, int64_t frames)
{
    // With key pictures at entries 0, 250 and 300 of 310, the runs are 250, 50 and 10, and the
    // answer is 250. The last run counts although no key picture closes it.
    const int entries = avformat_index_get_entries_count(stream);
    int64_t longest = 0;
    int64_t run = 0;
    int keys = 0;
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry && (entry->flags & AVINDEX_KEYFRAME)) {
            ++keys;
            run = 0;
        }
        longest = std::max(longest, ++run);
    }
    return keys > 0 ? longest : frames;
}

const QString kUnsupported = QStringLiteral("不支持本文件：");
const QString kNoPicture = QStringLiteral("没有画面信息不能导入：");

// For refusals made before any stream is measured: all fields but the problem and its message keep
// their defaults.
MediaInfo refused(MediaProblem problem, const QString& error)
{
    MediaInfo info;
    info.problem = problem;
    info.error = error;
    return info;
}

} // namespace

MediaInfo probeMedia(const QString& path)
{
    if (path.isEmpty())
        return refused(MediaProblem::Unreadable, kUnsupported + QStringLiteral("没有文件路径"));
    if (const QString problem = unstorablePathProblem(path); !problem.isEmpty())
        return refused(MediaProblem::Unsupported, kUnsupported + problem);
    // Tested before stat(), so a relative name that reads as a URL is never looked up as a file.
    if (hasProtocolPrefix(path) && !QFileInfo(path).isAbsolute())
        return refused(MediaProblem::Unreadable, kUnsupported + QStringLiteral("不是本地文件"));
    const QByteArray absolute = QFileInfo(path).absoluteFilePath().toUtf8();
    struct stat st {};
    if (::stat(absolute.constData(), &st) != 0)
        return refused(MediaProblem::Unreadable, kUnsupported + QStringLiteral("文件不存在或无法读取"));
    // A FIFO or a device would block the reader for good; a folder is no video.
    if (!S_ISREG(st.st_mode))
        return refused(MediaProblem::Unreadable, kUnsupported + QStringLiteral("不是普通文件"));
    if (st.st_size == 0)
        return refused(MediaProblem::NotMedia, kUnsupported + QStringLiteral("文件为空"));
    // Filled in by openLocalMedia() when it returns null, and turned into the user's message
    // below.
    MediaProblem problem = MediaProblem::None;
    AVFormatContext* context = openLocalMedia(path, &problem);
    if (!context) {
        switch (problem) {
        case MediaProblem::Playlist:
            return refused(problem, kUnsupported + QStringLiteral("播放列表或由多个文件组成的格式"));
        case MediaProblem::NoVideo:
            return refused(problem, kNoPicture + QStringLiteral("图片不是视频"));
        case MediaProblem::Unreadable:
            return refused(problem, kUnsupported + QStringLiteral("文件不存在或无法读取"));
        default:
            return refused(MediaProblem::NotMedia, kUnsupported + QStringLiteral("无法识别的格式"));
        }
    }
    MediaInfo info;
    info.bytes = qint64(st.st_size);
    if (const int found = avformat_find_stream_info(context, nullptr); found < 0) {
        avformat_close_input(&context);
        // Kept apart from a bad format because probeClipMedia() does not remember an Unreadable
        // answer, so the file gets another chance.
        if (isMomentaryReadError(found))
            return refused(MediaProblem::Unreadable, kUnsupported + QStringLiteral("文件不存在或无法读取"));
        return refused(MediaProblem::NotMedia, kUnsupported + QStringLiteral("无法读取媒体信息"));
    }
    // The first video stream that is no cover picture is the one measured; `audio` merely chooses
    // the wording when there is none.
    AVStream* video = nullptr;
    bool audio = false;
    for (unsigned s = 0; s < context->nb_streams; ++s) {
        AVStream* stream = context->streams[s];
        const AVMediaType type = stream->codecpar->codec_type;
        audio = audio || type == AVMEDIA_TYPE_AUDIO;
        // A cover picture of a music file is no video.
        if (type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) && !video)
            video = stream;
    }
    // Unlike refused(), this keeps what has been measured so far, so a refused video still reports
    // its size, codec and rate.
    auto fail = [&info](MediaProblem problem, const QString& error) {
        info.problem = problem;
        info.error = error;
    };
    if (!video) {
        fail(MediaProblem::NoVideo,
             kNoPicture + (audio ? QStringLiteral("只有声音，没有视频画面") : QStringLiteral("没有视频画面")));
    } else {
        info.width = video->codecpar->width;
        info.height = video->codecpar->height;
        info.codec = QString::fromLatin1(avcodec_get_name(video->codecpar->codec_id));
        // The average rate is preferred, as the length in frames is worked out from it;
        // r_frame_rate serves when the average is unknown.
        AVRational rate = video->avg_frame_rate.num > 0 && video->avg_frame_rate.den > 0 ? video->avg_frame_rate
                                                                                         : video->r_frame_rate;
        info.fpsNum = rate.num;
        info.fpsDen = rate.den;
        // The video stream's own duration comes first, since the container's may be that of a
        // longer sound track. Left at -1 when neither is known, so that frames is not computed.
        double seconds = -1;
        if (video->duration > 0 && video->time_base.num > 0 && video->time_base.den > 0)
            seconds = video->duration * av_q2d(video->time_base);
        else if (context->duration > 0)
            seconds = context->duration / double(AV_TIME_BASE);
        const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
        // For example 10.01 s at 30000/1001 gives 300 frames.
        if (seconds > 0 && fps > 0)
            info.frames = int64_t(std::llround(seconds * fps));
        // Taken before the seek in reachesItsEnd(), so from the index as opening the file left it.
        // Capped at the frame count, which the index may exceed.
        info.keyInterval = std::min(info.frames, keyIntervalOf(video, info.frames));
        // Cheap checks on the numbers come first and the first failure decides the message; the
        // truncation check, which may seek and read, runs last. complete() is asked a second time
        // after reachesItsEnd() because the seek may have loaded more index entries.
        if (info.width <= 0 || info.height <= 0 || info.width > kMaxMediaSide || info.height > kMaxMediaSide)
            fail(MediaProblem::Unsupported,
                 kNoPicture + QStringLiteral("画面尺寸 %1x%2 不支持").arg(info.width).arg(info.height));
        else if (fps <= 0 || fps > 1000)
            fail(MediaProblem::Unsupported, kUnsupported + QStringLiteral("帧率不支持"));
        else if (info.frames <= 0 || !std::isfinite(seconds))
            fail(MediaProblem::Unsupported, kUnsupported + QStringLiteral("视频长度未知"));
        else if (info.frames > kMaxMediaFrames)
            fail(MediaProblem::Unsupported, kUnsupported + QStringLiteral("视频太长"));
        else if (!complete(context)
                 || (hasOwnIndex(context->iformat) && !(reachesItsEnd(context) && complete(context))))
            fail(MediaProblem::Incomplete, QStringLiteral("文件数据不完整（可能被截断）"));
    }
    avformat_close_input(&context);
    return info;
}

namespace {

std::atomic<qint64> clipProbes{0};

// Runs probeMedia() and, when that refuses a file, opens it again to see whether it is a sound
// file that can serve as a clip. Any doubt on the way returns the first refusal unchanged.
MediaInfo probeClipMediaNow(const QString& path)
{
    // Counts probes really run; answers taken from the map do not pass here.
    ++clipProbes;
    MediaInfo info = probeMedia(path);
    // A path the task could not keep stays refused, sound file or not.
    if (info.usable() || !unstorablePathProblem(path).isEmpty() || hasProtocolPrefix(path) && !QFileInfo(path).isAbsolute())
        return info;
    struct stat st {};
    const QByteArray absolute = QFileInfo(path).absoluteFilePath().toUtf8();
    if (::stat(absolute.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return info;
    AVFormatContext* context = openLocalMedia(path);
    if (!context)
        return info;
    // An image is turned away before its streams are looked at, so it keeps the refusal
    // probeMedia() gave it.
    if (isImageDemuxer(context->iformat) || avformat_find_stream_info(context, nullptr) < 0) {
        avformat_close_input(&context);
        return info;
    }
    AVStream* sound = nullptr;
    bool picture = false;
    for (unsigned s = 0; s < context->nb_streams; ++s) {
        AVStream* stream = context->streams[s];
        const AVMediaType type = stream->codecpar->codec_type;
        picture = picture || (type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC));
        if (type == AVMEDIA_TYPE_AUDIO && !sound)
            sound = stream;
    }
    // The first sound stream's own length, or else the container's.
    double seconds = -1;
    if (sound && sound->duration > 0 && sound->time_base.num > 0 && sound->time_base.den > 0)
        seconds = sound->duration * av_q2d(sound->time_base);
    else if (context->duration > 0)
        seconds = context->duration / double(AV_TIME_BASE);
    // Only a sound file: a video the probe refused stays refused.
    if (sound && !picture && seconds > 0 && std::isfinite(seconds)
        && seconds <= double(kMaxMediaFrames) / 60 && complete(context)) {
        // Starting afresh drops the refusal. Sound has no frames, so its length is told in
        // milliseconds as 1000 frames a second: 3.5 s becomes 3500, and anything shorter still
        // counts as one. The limit above allows as many seconds as kMaxMediaFrames lasts at 60
        // frames a second.
        info = MediaInfo();
        info.fpsNum = 1000;
        info.fpsDen = 1;
        info.frames = std::max<int64_t>(1, std::llround(seconds * 1000));
        info.bytes = qint64(st.st_size);
    }
    avformat_close_input(&context);
    return info;
}

// One file's answer, or the promise of one: `info` means nothing until `ready` is true. Both are
// read and written under probedLock. Held by shared_ptr, so a waiting thread keeps its entry even
// after the map drops it.
struct ProbedFile
{
    bool ready = false;
    MediaInfo info;
};

// Guards the map and the entries in it, and is not held while a file is being probed.
std::mutex probedLock;
// One condition serves all files, so a wake-up may concern another file and each waiter checks its
// own entry.
std::condition_variable probedOne;
std::map<ClipFileIdentity, std::shared_ptr<ProbedFile>> probedFiles;
// Enough for the clips of any project; past it the oldest are probed again.
constexpr size_t kMostProbedFiles = 4096;

} // namespace

// Two paths to the same file, through a link for instance, give the same identity, while a
// rewritten file gives a new one and so is probed anew. Empty when the path is empty, cannot be
// reached or names no regular file.
std::optional<ClipFileIdentity> clipFileIdentity(const QString& path)
{
    struct stat st {};
    const QByteArray absolute = QFileInfo(path).absoluteFilePath().toUtf8();
    if (path.isEmpty() || ::stat(absolute.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // The change time is included because a program can set the modification time back after
    // writing, but not this one.
    return ClipFileIdentity{st.st_dev,          st.st_ino,          st.st_size,        st.st_mtim.tv_sec,
                        st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// Answers from the map when the same unchanged file was probed before, and otherwise probes it and
// leaves the answer there. Files without an identity are probed each time, as there is nothing to
// key them by.
MediaInfo probeClipMedia(const QString& path)
{
    // Refused by its name alone, whatever file it names.
    if (path.isEmpty() || !unstorablePathProblem(path).isEmpty()
        || (hasProtocolPrefix(path) && !QFileInfo(path).isAbsolute()))
        return probeClipMediaNow(path);
    const std::optional<ClipFileIdentity> known = clipFileIdentity(path);
    if (!known)
        return probeClipMediaNow(path);
    const ClipFileIdentity& identity = *known;
    std::shared_ptr<ProbedFile> probed;
    {
        std::unique_lock<std::mutex> locked(probedLock);
        const auto it = probedFiles.find(identity);
        if (it != probedFiles.end()) {
            // Asked on another thread at once: its answer is this one's.
            probed = it->second;
            // Waiting releases the lock, which the probing thread needs to publish its answer.
            // Whoever waited gets that answer even if it is Unreadable and has just been removed
            // from the map.
            probedOne.wait(locked, [&] { return probed->ready; });
            return probed->info;
        }
        if (probedFiles.size() >= kMostProbedFiles) {
            // Drops all finished entries at once. Unfinished ones stay, so that later askers still
            // join the running probe; the map can therefore pass the limit while many probes run.
            for (auto old = probedFiles.begin(); old != probedFiles.end();)
                old = old->second->ready ? probedFiles.erase(old) : std::next(old);
        }
        probed = std::make_shared<ProbedFile>();
        // Entered unready before the lock is released, so that the next thread to ask finds it and
        // waits instead of probing too.
        probedFiles.emplace(identity, probed);
    }
    // Done without the lock, since it reads the disk: other files can be looked up and probed
    // meanwhile.
    const MediaInfo info = probeClipMediaNow(path);
    {
        const std::lock_guard<std::mutex> locked(probedLock);
        probed->info = info;
        probed->ready = true;
        // Only what the file holds is kept: a file that could not be read
        // (no descriptor left, an I/O error, a share that did not answer) is
        // probed again when next asked.
        if (info.problem == MediaProblem::Unreadable) {
            // The pointer is compared so that just this probe's own entry is removed, not another
            // one under the same identity.
            const auto it = probedFiles.find(identity);
            if (it != probedFiles.end() && it->second == probed)
                probedFiles.erase(it);
        }
    }
    // All waiters are woken, since notify_one() could pick a thread that waits for another file.
    probedOne.notify_all();
    return info;
}

qint64 clipProbeCount()
{
    return clipProbes.load();
}

// A lighter check than probeMedia(): just the index read on opening is held against the file's
// size, with no seek and no stream analysis. A container that loads no index entries on opening
// therefore passes, while a file that cannot be opened does not.
bool mediaDataComplete(const QString& path)
{
    if (hasProtocolPrefix(path) && !QFileInfo(path).isAbsolute())
        return false;
    struct stat st {};
    const QByteArray absolute = QFileInfo(path).absoluteFilePath().toUtf8();
    if (::stat(absolute.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    AVFormatContext* context = openLocalMedia(path);
    if (!context)
        return false;
    const bool result = complete(context);
    avformat_close_input(&context);
    return result;
}

// True when at least one video or sound stream has a decoder in the libavcodec in use. Nothing is
// decoded, and neither length nor completeness is looked at.
bool mediaReadable(const QString& path)
{
    AVFormatContext* input = openLocalMedia(path);
    if (!input)
        return false;
    bool found = false;
    if (avformat_find_stream_info(input, nullptr) >= 0) {
        for (unsigned i = 0; i < input->nb_streams && !found; ++i) {
            const AVCodecParameters* codec = input->streams[i]->codecpar;
            found = (codec->codec_type == AVMEDIA_TYPE_VIDEO || codec->codec_type == AVMEDIA_TYPE_AUDIO)
                && avcodec_find_decoder(codec->codec_id);
        }
    }
    avformat_close_input(&input);
    return found;
}
