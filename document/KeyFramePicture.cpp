#include "document/KeyFramePicture.h"

#include "engines/LocalMedia.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <memory>
#include <mlt++/Mlt.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

const QString kMark = QStringLiteral("key-frame picture");

// Packets read after the seek before a key frame shows: a file whose key
// frames lie farther apart (or nowhere) gives no picture.
constexpr int kMostPackets = 2000;

struct Closer
{
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    void operator()(AVPacket* p) const { av_packet_free(&p); }
    void operator()(AVFrame* f) const { av_frame_free(&f); }
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
template <typename T>
using Owned = std::unique_ptr<T, Closer>;

// The timestamp of `stream` to seek back from to reach the key frame of its
// index nearest `target`, one within [first, last] before any other:
// halfway to the key frame after it, since the index tells when a frame is
// decoded and a seek compares when it is shown, a few frames later. `target`
// when the index holds none (the seek then lands on the key frame before it).
int64_t nearestKey(AVStream* stream, int64_t target, int64_t first, int64_t last, double base)
{
    const int entries = avformat_index_get_entries_count(stream);
    int best = -1;
    int64_t bestAt = 0;
    bool bestInside = false;
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (!entry || !(entry->flags & AVINDEX_KEYFRAME) || entry->timestamp == AV_NOPTS_VALUE)
            continue;
        const bool inside = entry->timestamp >= first && entry->timestamp <= last;
        const bool nearer = best < 0 || std::llabs(entry->timestamp - target) < std::llabs(bestAt - target);
        if ((inside && !bestInside) || (inside == bestInside && nearer)) {
            best = i;
            bestAt = entry->timestamp;
            bestInside = inside;
        }
    }
    if (best < 0)
        return target;
    for (int i = best + 1; i < entries; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry && (entry->flags & AVINDEX_KEYFRAME) && entry->timestamp != AV_NOPTS_VALUE && entry->timestamp > bestAt)
            return bestAt + (entry->timestamp - bestAt) / 2;
    }
    return bestAt + int64_t(0.5 / base);
}

} // namespace

QString KeyFrameRequest::encoded() const
{
    return QStringList{kMark,
                       QString::number(seconds, 'g', 17),
                       QString::number(from, 'g', 17),
                       QString::number(to, 'g', 17),
                       QString::number(bound.width()),
                       QString::number(bound.height()),
                       path}
        .join(QLatin1Char('\n'));
}

std::optional<KeyFrameRequest> KeyFrameRequest::decoded(const QString& text)
{
    if (!text.startsWith(kMark + QLatin1Char('\n')))
        return std::nullopt;
    const QStringList parts = text.split(QLatin1Char('\n'));
    if (parts.size() < 7)
        return std::nullopt;
    KeyFrameRequest request;
    request.seconds = parts[1].toDouble();
    request.from = parts[2].toDouble();
    request.to = parts[3].toDouble();
    request.bound = QSize(parts[4].toInt(), parts[5].toInt());
    // A path may hold line feeds.
    request.path = parts.mid(6).join(QLatin1Char('\n'));
    if (request.path.isEmpty() || request.bound.isEmpty() || !std::isfinite(request.seconds))
        return std::nullopt;
    return request;
}

std::optional<KeyFrameRequest> keyFrameRequestOf(Mlt::Tractor& tractor, Mlt::Profile& profile, int middle,
                                                 QSize bound)
{
    const double fps = profile.fps();
    if (middle < 0 || fps <= 0 || !tractor.is_valid())
        return std::nullopt;
    for (int t = tractor.count() - 1; t >= 0; --t) {
        std::unique_ptr<Mlt::Producer> track(tractor.track(t));
        // A track whose picture is hidden (a sound track) shows nothing.
        if (!track || !track->is_valid() || (track->get_int("hide") & 1))
            continue;
        if (track->type() != mlt_service_playlist_type)
            return std::nullopt;
        Mlt::Playlist playlist(*track);
        const int index = playlist.get_clip_index_at(middle);
        if (index < 0 || index >= playlist.count() || playlist.is_blank(index))
            continue;
        std::unique_ptr<Mlt::ClipInfo> info(playlist.clip_info(index));
        if (!info || !info->producer || !info->producer->is_valid())
            return std::nullopt;
        const char* service = info->producer->get("mlt_service");
        const char* resource = info->producer->get("resource");
        if (!service || qstrncmp(service, "avformat", 8) != 0 || !resource || !*resource)
            return std::nullopt;
        KeyFrameRequest request;
        request.path = QString::fromUtf8(resource);
        request.from = info->frame_in / fps;
        request.to = (info->frame_out + 1) / fps;
        request.seconds = (info->frame_in + std::max(0, middle - info->start)) / fps;
        request.bound = bound;
        return request;
    }
    return std::nullopt;
}

QImage keyFramePicture(const KeyFrameRequest& request, int decoderThreads)
{
    AVFormatContext* opened = openLocalMedia(request.path);
    if (!opened)
        return QImage();
    const Owned<AVFormatContext> context(opened);
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec)
        return QImage();
    AVStream* stream = context->streams[index];
    // What the container's header tells is enough for the decoder; a stream
    // that tells no size is read a little further.
    if ((stream->codecpar->width <= 0 || stream->codecpar->height <= 0)
        && avformat_find_stream_info(context.get(), nullptr) < 0)
        return QImage();
    const Owned<AVCodecContext> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return QImage();
    decoder->thread_count = std::max(0, decoderThreads);
    // Frame threads would wait for frames that never come.
    decoder->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return QImage();

    const double base = av_q2d(stream->time_base);
    if (base <= 0)
        return QImage();
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const auto at = [&](double s) { return start + int64_t(std::llround(std::max(0.0, s) / base)); };
    // The index's times are when frames are decoded, a few before shown.
    const int64_t target =
        nearestKey(stream, at(request.seconds), at(request.from) - int64_t(0.1 / base), at(request.to), base);
    if (av_seek_frame(context.get(), index, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(context.get(), index, start, AVSEEK_FLAG_BACKWARD);

    const Owned<AVPacket> packet(av_packet_alloc());
    const Owned<AVFrame> frame(av_frame_alloc());
    if (!packet || !frame)
        return QImage();
    bool decoded = false;
    for (int read = 0; read < kMostPackets && !decoded; ++read) {
        if (av_read_frame(context.get(), packet.get()) < 0)
            break;
        const bool key = packet->stream_index == index && (packet->flags & AV_PKT_FLAG_KEY);
        // The key frame alone: drained at once, nothing after it is decoded.
        if (key && avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
            avcodec_send_packet(decoder.get(), nullptr);
            decoded = avcodec_receive_frame(decoder.get(), frame.get()) >= 0;
        }
        av_packet_unref(packet.get());
        if (key && !decoded)
            break;
    }
    if (!decoded || frame->width <= 0 || frame->height <= 0)
        return QImage();

    // Fitted within the bound at the display aspect, never enlarged.
    AVRational sar = frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : stream->sample_aspect_ratio;
    const double aspect = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
    const double shownWidth = frame->width * aspect;
    const double fit = std::min({1.0, request.bound.width() / shownWidth, double(request.bound.height()) / frame->height});
    // In even numbers, as the row's pictures are.
    const int width = std::max(2, int(std::lround(shownWidth * fit / 2)) * 2);
    const int height = std::max(2, int(std::lround(frame->height * fit / 2)) * 2);
    const Owned<SwsContext> scale(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), width, height,
                                                 AV_PIX_FMT_RGBA, SWS_AREA | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!scale)
        return QImage();
    QImage picture(width, height, QImage::Format_RGBA8888);
    if (picture.isNull())
        return QImage();
    uint8_t* planes[4] = {picture.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(picture.bytesPerLine()), 0, 0, 0};
    if (sws_scale(scale.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) != height)
        return QImage();
    return picture;
}
