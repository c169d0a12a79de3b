#include "document/MediaProbe.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

// A scheme such as "http:" or "pipe:" in front of the path: FFmpeg would take
// it as a protocol, MLT as a service.
bool hasProtocolPrefix(const QString& path)
{
    const int colon = path.indexOf(QLatin1Char(':'));
    if (colon < 1)
        return false;
    for (int i = 0; i < colon; ++i) {
        const QChar c = path.at(i);
        if (!(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('.') || c == QLatin1Char('-')))
            return false;
    }
    return true;
}

bool isImageDemuxer(const AVInputFormat* format)
{
    if (!format || !format->name)
        return false;
    const QByteArray name(format->name);
    return name.startsWith("image2") || name.endsWith("_pipe") || name == "gif" || name == "apng"
        || name == "webp" || name == "ico" || name == "tiff" || name == "bmp";
}

bool complete(AVFormatContext* context)
{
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

const QString kUnsupported = QStringLiteral("不支持本文件：");
const QString kNoPicture = QStringLiteral("没有画面信息不能导入：");

} // namespace

AVFormatContext* openLocalMedia(const QString& path)
{
    AVFormatContext* context = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const QByteArray url = QByteArrayLiteral("file:") + QFileInfo(path).absoluteFilePath().toUtf8();
    if (avformat_open_input(&context, url.constData(), nullptr, &options) < 0)
        context = nullptr;
    av_dict_free(&options);
    return context;
}

MediaInfo probeMedia(const QString& path)
{
    MediaInfo info;
    if (path.isEmpty()) {
        info.error = kUnsupported + QStringLiteral("没有文件路径");
        return info;
    }
    if (hasProtocolPrefix(path) && !QFileInfo(path).isAbsolute()) {
        info.error = kUnsupported + QStringLiteral("不是本地文件");
        return info;
    }
    const QByteArray absolute = QFileInfo(path).absoluteFilePath().toUtf8();
    struct stat st {};
    if (::stat(absolute.constData(), &st) != 0) {
        info.error = kUnsupported + QStringLiteral("文件不存在或无法读取");
        return info;
    }
    // A FIFO or a device would block the reader for good; a folder is no video.
    if (!S_ISREG(st.st_mode)) {
        info.error = kUnsupported + QStringLiteral("不是普通文件");
        return info;
    }
    if (st.st_size == 0) {
        info.error = kUnsupported + QStringLiteral("文件为空");
        return info;
    }
    AVFormatContext* context = openLocalMedia(path);
    if (!context) {
        info.error = kUnsupported + QStringLiteral("无法识别的格式");
        return info;
    }
    const bool image = isImageDemuxer(context->iformat);
    if (!image && avformat_find_stream_info(context, nullptr) < 0) {
        avformat_close_input(&context);
        info.error = kUnsupported + QStringLiteral("无法读取媒体信息");
        return info;
    }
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
    if (image) {
        info.error = kNoPicture + QStringLiteral("图片不是视频");
    } else if (!video) {
        info.error = kNoPicture + (audio ? QStringLiteral("只有声音，没有视频画面") : QStringLiteral("没有视频画面"));
    } else {
        info.width = video->codecpar->width;
        info.height = video->codecpar->height;
        AVRational rate = video->avg_frame_rate.num > 0 && video->avg_frame_rate.den > 0 ? video->avg_frame_rate
                                                                                         : video->r_frame_rate;
        info.fpsNum = rate.num;
        info.fpsDen = rate.den;
        double seconds = -1;
        if (video->duration > 0 && video->time_base.num > 0 && video->time_base.den > 0)
            seconds = video->duration * av_q2d(video->time_base);
        else if (context->duration > 0)
            seconds = context->duration / double(AV_TIME_BASE);
        const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
        if (seconds > 0 && fps > 0)
            info.frames = int64_t(std::llround(seconds * fps));
        if (info.width <= 0 || info.height <= 0 || info.width > kMaxMediaSide || info.height > kMaxMediaSide)
            info.error = kNoPicture + QStringLiteral("画面尺寸 %1x%2 不支持").arg(info.width).arg(info.height);
        else if (fps <= 0 || fps > 1000)
            info.error = kUnsupported + QStringLiteral("帧率不支持");
        else if (info.frames <= 0 || !std::isfinite(seconds))
            info.error = kUnsupported + QStringLiteral("视频长度未知");
        else if (info.frames > kMaxMediaFrames)
            info.error = kUnsupported + QStringLiteral("视频太长");
        else if (!complete(context))
            info.error = QStringLiteral("文件数据不完整（可能被截断）");
    }
    avformat_close_input(&context);
    return info;
}

MediaInfo probeClipMedia(const QString& path)
{
    MediaInfo info = probeMedia(path);
    if (info.usable() || hasProtocolPrefix(path) && !QFileInfo(path).isAbsolute())
        return info;
    struct stat st {};
    const QByteArray absolute = QFileInfo(path).absoluteFilePath().toUtf8();
    if (::stat(absolute.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return info;
    AVFormatContext* context = openLocalMedia(path);
    if (!context)
        return info;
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
    double seconds = -1;
    if (sound && sound->duration > 0 && sound->time_base.num > 0 && sound->time_base.den > 0)
        seconds = sound->duration * av_q2d(sound->time_base);
    else if (context->duration > 0)
        seconds = context->duration / double(AV_TIME_BASE);
    // Only a sound file: a video the probe refused stays refused.
    if (sound && !picture && seconds > 0 && std::isfinite(seconds)
        && seconds <= double(kMaxMediaFrames) / 60 && complete(context)) {
        info = MediaInfo();
        info.fpsNum = 1000;
        info.fpsDen = 1;
        info.frames = std::max<int64_t>(1, std::llround(seconds * 1000));
    }
    avformat_close_input(&context);
    return info;
}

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
