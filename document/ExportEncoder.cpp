/*
 * Encodes pictures and sound into one media file through a descriptor the caller has already
 * opened, using libavcodec and libavformat. open() sets up both encoders, the container and an
 * audio thread; writeVideo() then encodes on the caller's thread, while writeAudio() cuts the
 * sound into encoder-sized frames and queues them for the audio thread. Both paths meet in
 * encode(), where m_muxLock keeps their writes to the container apart; m_audioLock guards the
 * queue and the audio thread's state. finish() has to come after the last picture and sound,
 * because it drains the encoders and writes the trailer. holdsPicture() stands apart: it reads a
 * file back and looks for a video frame.
 */
#include "document/ExportEncoder.h"

#include "document/VideoExporter.h"
#include "settings/RegularFile.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace {

QString describe(int code)
{
    // A full disk in the words every writer of the program uses.
    if (code == AVERROR(ENOSPC) || code == AVERROR(EDQUOT))
        return writeErrorText(AVUNERROR(code));
    // av_strerror writes a generic text even for a code it does not know, so its result needs no
    // check.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return QString::fromUtf8(text);
}

// A number not listed, 601 among them, gives SMPTE 170M, which has the BT.601 matrix.
AVColorSpace colourSpace(int mlt)
{
    switch (mlt) {
    case 709:
        return AVCOL_SPC_BT709;
    case 240:
        return AVCOL_SPC_SMPTE240M;
    case 2020:
        return AVCOL_SPC_BT2020_NCL;
    default:
        return AVCOL_SPC_SMPTE170M;
    }
}

// libx264's own choice of instruction sets, less AVX-512: its AVX-512
// routines (libx264 164) let memory it never wrote reach the stream, so that
// one input encodes differently from one export to the next. Empty without
// AVX-512, where libx264 chooses alone.
QByteArray x264WithoutAvx512()
{
    const int cpu = av_get_cpu_flags();
    if (!(cpu & AV_CPU_FLAG_AVX512))
        return {};
    // libx264's names for what libavutil finds.
    static const struct
    {
        int flag;
        const char* name;
    } names[] = {{AV_CPU_FLAG_MMXEXT, "MMX2"},   {AV_CPU_FLAG_SSE2, "SSE2"},     {AV_CPU_FLAG_SSE2SLOW, "SSE2Slow"},
                 {AV_CPU_FLAG_SSE3, "SSE3"},     {AV_CPU_FLAG_SSSE3, "SSSE3"},   {AV_CPU_FLAG_SSE4, "SSE4"},
                 {AV_CPU_FLAG_SSE42, "SSE4.2"},  {AV_CPU_FLAG_AVX, "AVX"},       {AV_CPU_FLAG_XOP, "XOP"},
                 {AV_CPU_FLAG_FMA4, "FMA4"},     {AV_CPU_FLAG_FMA3, "FMA3"},     {AV_CPU_FLAG_BMI1, "BMI1"},
                 {AV_CPU_FLAG_BMI2, "BMI2"},     {AV_CPU_FLAG_AVX2, "AVX2"},     {AV_CPU_FLAG_ATOM, "SlowAtom"}};
    QByteArrayList found;
    for (const auto& n : names)
        if (cpu & n.flag)
            found << n.name;
    // An "asm" list replaces libx264's own detection, so a set left out here is not used. A CPU
    // with SSE2, AVX and AVX2 gives "asm=SSE2,AVX,AVX2". Commas part the sets because open() joins
    // whole parameters with colons.
    return "asm=" + found.join(',');
}

// A yuv420p picture of frame's size, from the other range into frame's
// buffers at full range (`toFull`) or limited range.
void copyAtOtherRange(const uint8_t* image, bool toFull, AVFrame* frame)
{
    uint8_t* planes[4];
    int strides[4];
    // Sets pointers only and copies nothing. With alignment 1 the planes lie back to back without
    // row padding: at 1920x1080 luma starts at 0, the second plane at 2073600 and the third at
    // 2592000.
    av_image_fill_arrays(planes, strides, image, AV_PIX_FMT_YUV420P, frame->width, frame->height, 1);
    for (int p = 0; p < 3; ++p) {
        // At limited range luma spans 16..235, the colour differences 16..240.
        const double limitedLow = p == 0 ? 16 : 128;
        const double fullLow = p == 0 ? 0 : 128;
        const double ratio = (p == 0 ? 219 : 224) / 255.0;
        uint8_t levels[256];
        // One table per plane spares the arithmetic for each pixel. To full range, luma 16 becomes
        // 0 and 235 becomes 255, while 10 would give about -7 and is clamped to 0. To limited
        // range, luma 255 becomes 235. A colour difference of 128 stays 128 both ways.
        for (int v = 0; v < 256; ++v) {
            const double out = toFull ? (v - limitedLow) / ratio + fullLow : (v - fullLow) * ratio + limitedLow;
            levels[v] = uint8_t(std::clamp(std::lround(out), 0L, 255L));
        }
        const int width = p == 0 ? frame->width : frame->width / 2;
        const int height = p == 0 ? frame->height : frame->height / 2;
        // Each side steps by its own stride, since the rows of the frame's buffer may be padded
        // where those of the image are not.
        for (int y = 0; y < height; ++y) {
            const uint8_t* from = planes[p] + y * strides[p];
            uint8_t* to = frame->data[p] + y * frame->linesize[p];
            for (int x = 0; x < width; ++x)
                to[x] = levels[from[x]];
        }
    }
}

// FFmpeg's input or output over a held descriptor (pread, pwrite): the
// descriptor is neither moved nor closed.
int writeHeld(void* opaque, uint8_t* data, int size)
{
    auto* held = static_cast<HeldDescriptor*>(opaque);
    // pwrite may take only part of the data, so the rest is offered again. The position moves by
    // what was really written, which keeps it right when a later round fails.
    for (int done = 0; done < size;) {
        const ssize_t n = ::pwrite(held->fd, data + done, size_t(size - done), held->position);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno and would repeat without end, so it is reported as an
        // I/O error.
        if (n <= 0)
            return AVERROR(n < 0 ? errno : EIO);
        done += int(n);
        held->position += n;
    }
    return size;
}

// A short read is passed on as it is, since FFmpeg asks again for the rest. The end of the file
// must be AVERROR_EOF, not 0.
int readHeld(void* opaque, uint8_t* data, int size)
{
    auto* held = static_cast<HeldDescriptor*>(opaque);
    for (;;) {
        const ssize_t n = ::pread(held->fd, data, size_t(size), held->position);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        if (n == 0)
            return AVERROR_EOF;
        held->position += n;
        return int(n);
    }
}

int64_t seekHeld(void* opaque, int64_t offset, int whence)
{
    auto* held = static_cast<HeldDescriptor*>(opaque);
    struct stat info {};
    // AVSEEK_FORCE is a flag that may be added to any mode; left in, it would match none of the
    // cases below.
    const int how = whence & ~AVSEEK_FORCE;
    if ((how == AVSEEK_SIZE || how == SEEK_END) && ::fstat(held->fd, &info) != 0)
        return AVERROR(errno);
    int64_t to = 0;
    switch (how) {
    // A question for the size, not a move: the position stays where it was.
    case AVSEEK_SIZE:
        return info.st_size;
    case SEEK_SET:
        to = offset;
        break;
    case SEEK_CUR:
        to = held->position + offset;
        break;
    case SEEK_END:
        to = info.st_size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (to < 0)
        return AVERROR(EINVAL);
    // Only the stored number changes. A position past the end is accepted, and a later write there
    // makes the file longer.
    return held->position = to;
}

// Wraps `held` for FFmpeg in one direction, with a buffer of 262144 bytes. The context keeps the
// pointer, so `held` must outlive it and must not move. Returns null when memory runs out;
// otherwise the result is to be released with freeHeldIo().
AVIOContext* heldIo(HeldDescriptor* held, bool writing)
{
    constexpr int kBuffer = 1 << 18;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
    AVIOContext* io = buffer ? avio_alloc_context(buffer, kBuffer, writing ? 1 : 0, held, writing ? nullptr : readHeld,
                                                  writing ? writeHeld : nullptr, seekHeld)
                             : nullptr;
    // Without a context nobody has taken over the buffer. av_free accepts null, so both failures
    // end here.
    if (!io)
        av_free(buffer);
    return io;
}

void freeHeldIo(AVIOContext** io)
{
    if (!*io)
        return;
    // The buffer is freed through the context because libavformat may have replaced the one given
    // to it, and avio_context_free leaves it alone. Nothing is flushed here; the caller's pointer
    // becomes null.
    av_freep(&(*io)->buffer);
    avio_context_free(io);
}

} // namespace

// Destroying a std::thread that is still joinable ends the program, so the audio thread has to be
// joined by way of close() first.
ExportEncoder::~ExportEncoder()
{
    close();
}

// A code of 0 means that FFmpeg gave no reason, and the text then stands alone. The result is
// false in each case, so callers can return it directly.
bool ExportEncoder::fail(const QString& what, int code)
{
    m_error = code ? QStringLiteral("%1：%2").arg(what, describe(code)) : what;
    return false;
}

// Drops queued sound without encoding it. The flag is set under the lock and announced, so that a
// thread waiting in encodeAudioLoop() or queueAudio() wakes up. Once the thread is joined, the
// queue can be emptied without the lock. A null end marker from finish() may still be in it, which
// av_frame_free accepts.
void ExportEncoder::stopAudio()
{
    {
        std::lock_guard<std::mutex> guard(m_audioLock);
        m_audioStopping = true;
        m_audioChanged.notify_all();
    }
    if (m_audioThread.joinable())
        m_audioThread.join();
    for (AVFrame*& frame : m_audioQueue)
        av_frame_free(&frame);
    m_audioQueue.clear();
}

// The audio thread uses the encoder, its packet and the container, so it must have ended before
// they are freed. No trailer is written: without finish() the file stays incomplete. A second call
// finds null pointers and does nothing more.
void ExportEncoder::close()
{
    stopAudio();
    avcodec_free_context(&m_video);
    avcodec_free_context(&m_audio);
    av_packet_free(&m_packet);
    av_packet_free(&m_audioPacket);
    if (m_output) {
        // avformat_free_context does not free an I/O context of our own. After a successful
        // finish() this pointer is already null.
        freeHeldIo(&m_output->pb);
        avformat_free_context(m_output);
        m_output = nullptr;
    }
}

// Works on the borrowed descriptor `fd`; `name` serves only to choose the container and to fill
// the error texts. After a failure, what was built so far stays in the members until close().
bool ExportEncoder::open(int fd, const QString& name, const Video& video, const ExportEncoding& encoding)
{
    m_size = video;
    m_channels = std::max(1, encoding.audioChannels);
    const QByteArray file = QFile::encodeName(name);
    int code = avformat_alloc_output_context2(&m_output, nullptr, nullptr, file.constData());
    if (code < 0 || !m_output)
        return fail(QStringLiteral("无法为输出文件建立容器：%1").arg(name), code);
    // A container that writes files of its own by name (a playlist and its
    // pieces, numbered pictures) has no place in the one file held.
    if (m_output->oformat->flags & AVFMT_NOFILE)
        return fail(QStringLiteral("无法为输出文件建立容器：%1（这种格式会写出多个文件）").arg(name));

    const AVCodec* videoCodec = avcodec_find_encoder_by_name(encoding.videoCodec);
    const AVCodec* audioCodec = avcodec_find_encoder_by_name(encoding.audioCodec);
    if (!videoCodec || !audioCodec)
        return fail(QStringLiteral("编码器不可用（%1、%2）")
                        .arg(QLatin1String(encoding.videoCodec), QLatin1String(encoding.audioCodec)));
    // Such containers keep the codec's parameter sets in their header, not in the stream. The flag
    // has to be set before avcodec_open2, which produces them.
    const bool globalHeader = m_output->oformat->flags & AVFMT_GLOBALHEADER;

    m_video = avcodec_alloc_context3(videoCodec);
    m_video->width = video.width;
    m_video->height = video.height;
    m_video->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one picture, so writeVideo() can simply count: 30000/1001 pictures a second give
    // a time base of 1001/30000.
    m_video->time_base = AVRational{video.frameRateDen, video.frameRateNum};
    m_video->framerate = AVRational{video.frameRateNum, video.frameRateDen};
    m_video->sample_aspect_ratio = AVRational{video.sampleAspectNum, video.sampleAspectDen};
    // The source's colour numbers are taken over as FFmpeg's own enum values. An unspecified range
    // stays so for limited-range pictures, and writeVideo() then treats the stream as limited.
    if (video.sourceTags) {
        m_video->colorspace = AVColorSpace(video.sourceTags->matrix);
        m_video->color_primaries = AVColorPrimaries(video.sourceTags->primaries);
        m_video->color_trc = AVColorTransferCharacteristic(video.sourceTags->transfer);
        m_video->color_range = AVColorRange(video.sourceTags->range);
        // Never a full-range tag over limited-range pictures.
        if (video.fullRange)
            m_video->color_range = AVCOL_RANGE_JPEG;
        else if (m_video->color_range == AVCOL_RANGE_JPEG)
            m_video->color_range = AVCOL_RANGE_MPEG;
    } else {
        m_video->colorspace = colourSpace(video.colorspace);
        m_video->color_range = video.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    }
    // 0 lets the encoder choose its number of threads.
    m_video->thread_count = 0;
    if (globalHeader)
        m_video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // A private option of the encoder; one that does not know it is left unchanged.
    av_opt_set(m_video->priv_data, "preset", encoding.preset, 0);
    if (qstrcmp(videoCodec->name, "libx264") == 0) {
        // B pictures at fixed places: libx264's adaptive placement follows the
        // whole picture, so what a removal region draws would turn P pictures
        // into B pictures (some 2 dB lower) in rows the region never touches.
        QByteArrayList params{"b-adapt=0"};
        const QByteArray instructions = x264WithoutAvx512();
        if (!instructions.isEmpty())
            params << instructions;
        av_opt_set(m_video->priv_data, "x264-params", params.join(':').constData(), 0);
    }
    // 0 is a valid qp, so only a negative value means that crf decides the quality.
    if (encoding.qp >= 0)
        av_opt_set_int(m_video->priv_data, "qp", encoding.qp, 0);
    else
        av_opt_set_double(m_video->priv_data, "crf", encoding.crf, 0);
    if ((code = avcodec_open2(m_video, videoCodec, nullptr)) < 0)
        return fail(QStringLiteral("视频编码器无法以 %1x%2 打开").arg(video.width).arg(video.height),
                    code);

    m_audio = avcodec_alloc_context3(audioCodec);
    // Planar float: queueAudio() fills one plane per channel to match.
    m_audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_audio->sample_rate = kSampleRate;
    av_channel_layout_default(&m_audio->ch_layout, m_channels);
    // 96 kbit/s for each channel, so stereo gets 192000. The time base below makes one tick one
    // sample, as m_audioPts counts.
    m_audio->bit_rate = 96000 * m_channels;
    m_audio->time_base = AVRational{1, kSampleRate};
    if (globalHeader)
        m_audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((code = avcodec_open2(m_audio, audioCodec, nullptr)) < 0)
        return fail(QStringLiteral("音频编码器无法打开"), code);

    m_videoStream = avformat_new_stream(m_output, nullptr);
    m_audioStream = avformat_new_stream(m_output, nullptr);
    if (!m_videoStream || !m_audioStream)
        return fail(QStringLiteral("内存不足，无法建立音视频流"));
    // Copied only after both encoders are open, since opening them fills in the frame size and the
    // global header data.
    avcodec_parameters_from_context(m_videoStream->codecpar, m_video);
    avcodec_parameters_from_context(m_audioStream->codecpar, m_audio);
    // Only a wish: avformat_write_header may choose another time base, which is why encode()
    // rescales each packet.
    m_videoStream->time_base = m_video->time_base;
    m_videoStream->avg_frame_rate = m_video->framerate;
    m_videoStream->sample_aspect_ratio = m_video->sample_aspect_ratio;
    m_audioStream->time_base = m_audio->time_base;

    // From its start: an encoder opened again writes the file anew.
    m_target = HeldDescriptor{fd, 0};
    // The old content goes only now, once both encoders have opened; a failure further up leaves
    // the file as it was.
    if (fd < 0 || ::ftruncate(fd, 0) != 0)
        return fail(QStringLiteral("无法写入输出文件：%1").arg(name), AVERROR(fd < 0 ? EBADF : errno));
    m_output->pb = heldIo(&m_target, true);
    if (!m_output->pb)
        return fail(QStringLiteral("内存不足，无法写入输出文件"));
    // Tells libavformat that the I/O context is ours, so that it does not close it.
    m_output->flags |= AVFMT_FLAG_CUSTOM_IO;
    if ((code = avformat_write_header(m_output, nullptr)) < 0)
        return fail(QStringLiteral("无法写入输出文件的文件头：%1").arg(name), code);
    // finish() refuses to run without this mark, since a trailer needs a header before it.
    m_headerWritten = true;

    // One packet for each thread, because encode() can run for picture and sound at the same time.
    m_packet = av_packet_alloc();
    m_audioPacket = av_packet_alloc();
    if (!m_packet || !m_audioPacket)
        return fail(QStringLiteral("内存不足，无法分配数据包"));
    // The channels grow and shrink together, so the length of the first one stands for all of
    // them.
    m_pending.assign(m_channels, {});
    // Read here: the audio thread owns the encoder from now on.
    m_audioFrameSize = m_audio->frame_size > 0 ? m_audio->frame_size : 1024;
    // Started last, so that no failure above leaves a thread running.
    m_audioThread = std::thread([this] { encodeAudioLoop(); });
    return true;
}

// Sends one frame and writes out the packets the encoder has ready; a null frame drains it to its
// end. Errors go to `error`, not to m_error, because the audio thread calls this too and m_error
// belongs to the caller's thread.
bool ExportEncoder::encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame, AVPacket* packet,
                           QString& error)
{
    const auto failed = [&error](const QString& what, int code) {
        error = QStringLiteral("%1：%2").arg(what, describe(code));
        return false;
    };
    // The loop below empties the encoder after each frame, so it has room for the next one here.
    int code = avcodec_send_frame(codec, frame);
    if (code < 0)
        return failed(QStringLiteral("编码器拒绝了一帧画面"), code);
    for (;;) {
        code = avcodec_receive_packet(codec, packet);
        // EAGAIN means that the encoder wants another frame first, EOF that it is fully drained.
        // Both are a normal end.
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
            return true;
        if (code < 0)
            return failed(QStringLiteral("编码器出错"), code);
        // From the encoder's ticks to the container's: time 2 at 1/30 becomes 1024 at 1/15360.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // Taken only for the write, so that picture and sound can still be encoded side by side.
        // The call takes over the packet's data and leaves it blank for the next round.
        std::lock_guard<std::mutex> guard(m_muxLock);
        code = av_interleaved_write_frame(m_output, packet);
        if (code < 0)
            return failed(QStringLiteral("文件无法写入"), code);
        // Output is buffered, so a failed write may show only in the I/O context's error while the
        // call itself succeeds.
        if (m_output->pb && m_output->pb->error < 0)
            return failed(QStringLiteral("文件无法写入"), m_output->pb->error);
    }
}

// `image` is the yuv420p picture of `owner`, at the size given to open(). Pictures must come in
// order, since their times are counted here.
bool ExportEncoder::writeVideo(uint8_t* image, mlt_frame owner)
{
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = m_size.width;
    frame->height = m_size.height;
    const bool fullRange = m_video->color_range == AVCOL_RANGE_JPEG;
    // A frame without the property reads as 0, that is, limited range.
    if ((mlt_properties_get_int(MLT_FRAME_PROPERTIES(owner), "full_range") != 0) != fullRange) {
        // A picture at the other range (a blend of tracks, which MLT makes at
        // limited range, in a full-range video) is written at the stream's.
        if (av_frame_get_buffer(frame, 0) < 0) {
            av_frame_free(&frame);
            return fail(QStringLiteral("内存不足，无法分配画面"));
        }
        copyAtOtherRange(image, fullRange, frame);
    } else {
        const int size = av_image_fill_arrays(frame->data, frame->linesize, image, AV_PIX_FMT_YUV420P,
                                              m_size.width, m_size.height, 1);
        // A counted buffer over MLT's picture, so that libavcodec takes no copy
        // of its own: it keeps the frame open as long as it holds the buffer.
        mlt_properties_inc_ref(MLT_FRAME_PROPERTIES(owner));
        // The callback gives back the reference taken above once the last user lets go of the
        // buffer, which may be long after this method returns. Read-only keeps the encoder from
        // drawing into MLT's picture.
        frame->buf[0] = av_buffer_create(
            image, size, [](void* opaque, uint8_t*) { mlt_frame_close(static_cast<mlt_frame>(opaque)); }, owner,
            AV_BUFFER_FLAG_READONLY);
        if (!frame->buf[0]) {
            // No buffer means that its callback will not run, so the reference is returned by
            // hand.
            mlt_frame_close(owner);
            av_frame_free(&frame);
            return fail(QStringLiteral("内存不足，无法分配画面"));
        }
    }
    // At 25 pictures a second, number 50 is shown at 2 s.
    frame->pts = m_videoPts++;
    frame->colorspace = m_video->colorspace;
    frame->color_range = m_video->color_range;
    const bool ok = encode(m_video, m_videoStream, frame, m_packet, m_error);
    av_frame_free(&frame);
    // Sound fails on another thread; asking here ends the export at the next picture instead of at
    // finish().
    return ok && !audioFailed();
}

// Turns `count` samples per channel into planar floats from -1 to 1, appends them to m_pending and
// queues each full frame. Null `samples` mean silence of that length.
bool ExportEncoder::writeAudio(const void* samples, mlt_audio_format format, int count, int channels)
{
    if (count <= 0)
        return true;
    for (int c = 0; c < m_channels; ++c) {
        std::vector<float>& out = m_pending[c];
        const size_t at = out.size();
        // The new part starts as zeros, so a channel skipped below is silent and still as long as
        // the others.
        out.resize(at + count, 0.f);
        // A mono source fills every channel; missing channels stay silent.
        const int from = channels == 1 ? 0 : c;
        // Source channels beyond m_channels are not read: of six channels, stereo output keeps the
        // first two.
        if (!samples || from >= channels)
            continue;
        float* dst = out.data() + at;
        // Two layouts occur: float and s32 hold one channel after another (from * count + i), the
        // others mix the channels sample by sample (i * channels + from).
        switch (format) {
        case mlt_audio_float:
            std::memcpy(dst, static_cast<const float*>(samples) + from * count, count * sizeof(float));
            break;
        case mlt_audio_f32le:
            for (int i = 0; i < count; ++i)
                dst[i] = static_cast<const float*>(samples)[i * channels + from];
            break;
        // -32768 becomes -1 and 32767 just under 1.
        case mlt_audio_s16:
            for (int i = 0; i < count; ++i)
                dst[i] = static_cast<const int16_t*>(samples)[i * channels + from] / 32768.f;
            break;
        case mlt_audio_s32le:
            for (int i = 0; i < count; ++i)
                dst[i] = static_cast<const int32_t*>(samples)[i * channels + from] / 2147483648.f;
            break;
        case mlt_audio_s32:
            for (int i = 0; i < count; ++i)
                dst[i] = static_cast<const int32_t*>(samples)[from * count + i] / 2147483648.f;
            break;
        // Unsigned samples have their silence at 128, which is taken off first.
        case mlt_audio_u8:
            for (int i = 0; i < count; ++i)
                dst[i] = (static_cast<const uint8_t*>(samples)[i * channels + from] - 128) / 128.f;
            break;
        default:
            return fail(QStringLiteral("未知的音频格式 %1").arg(int(format)));
        }
    }
    // With frames of 1024, a first call of 1920 samples queues one and keeps 896; a second makes
    // 2816, queues two and keeps 768.
    while (int(m_pending[0].size()) >= m_audioFrameSize)
        if (!queueAudio(m_audioFrameSize))
            return false;
    return !audioFailed();
}

// Moves the first `samples` of each channel into a frame for the audio thread. m_pending must hold
// at least that many.
bool ExportEncoder::queueAudio(int samples)
{
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        return fail(QStringLiteral("内存不足，无法分配声音"));
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->nb_samples = samples;
    frame->sample_rate = kSampleRate;
    av_channel_layout_default(&frame->ch_layout, m_channels);
    const int code = av_frame_get_buffer(frame, 0);
    if (code < 0) {
        av_frame_free(&frame);
        return fail(QStringLiteral("内存不足，无法分配声音"), code);
    }
    for (int c = 0; c < m_channels; ++c) {
        std::memcpy(frame->data[c], m_pending[c].data(), samples * sizeof(float));
        m_pending[c].erase(m_pending[c].begin(), m_pending[c].begin() + samples);
    }
    frame->pts = m_audioPts;
    m_audioPts += samples;
    // A second of audio at most waits for the encoder.
    std::unique_lock<std::mutex> guard(m_audioLock);
    // Holds the caller back when the encoder falls behind, which bounds the memory used. At 48000
    // Hz with frames of 1024 it waits while 47 or more are queued (47 * 1024 = 48128). A stop or a
    // failure also ends the wait, as the queue might not shrink again.
    m_audioChanged.wait(guard, [&] {
        return m_audioFailed || m_audioStopping || int(m_audioQueue.size()) * samples < kSampleRate;
    });
    if (m_audioFailed || m_audioStopping) {
        av_frame_free(&frame);
        // The frame was not queued, so it was freed here. A stop alone counts as success; a
        // failure passes on the audio thread's message.
        return !m_audioFailed || fail(m_audioError);
    }
    m_audioQueue.push_back(frame);
    m_audioChanged.notify_all();
    return true;
}

// Copies the audio thread's message into m_error on the caller's thread, so that the audio thread
// need not touch m_error itself.
bool ExportEncoder::audioFailed()
{
    std::lock_guard<std::mutex> guard(m_audioLock);
    if (m_audioFailed)
        m_error = m_audioError;
    return m_audioFailed;
}

// The audio thread: takes frames in order until a stop, an encoding error or the null marker from
// finish(). It encodes outside m_audioLock, so writeAudio() can go on queueing meanwhile.
void ExportEncoder::encodeAudioLoop()
{
    for (;;) {
        AVFrame* frame = nullptr;
        {
            std::unique_lock<std::mutex> guard(m_audioLock);
            m_audioChanged.wait(guard, [&] { return m_audioStopping || !m_audioQueue.empty(); });
            // A stop comes before frames still queued; stopAudio() frees those.
            if (m_audioStopping)
                return;
            frame = m_audioQueue.front();
            m_audioQueue.pop_front();
            m_audioChanged.notify_all();
        }
        QString error;
        const bool ok = encode(m_audio, m_audioStream, frame, m_audioPacket, error);
        // Noted before av_frame_free sets the pointer to null; afterwards each frame would look
        // like the last.
        const bool last = !frame;
        av_frame_free(&frame);
        if (!ok) {
            std::lock_guard<std::mutex> guard(m_audioLock);
            m_audioFailed = true;
            m_audioError = error;
            // Wakes a caller waiting in queueAudio() for room that this thread will no longer
            // make.
            m_audioChanged.notify_all();
            return;
        }
        if (last)
            return;
    }
}

// Ends the file in a fixed order: remaining sound, audio encoder, video encoder, trailer. Both
// encoders must have delivered their packets before the trailer closes the container.
bool ExportEncoder::finish()
{
    if (!m_headerWritten)
        return fail(QStringLiteral("文件没有打开"));
    // What is left is shorter than a full frame and goes out as a short last one.
    if (!m_pending.empty() && !m_pending[0].empty() && !queueAudio(int(m_pending[0].size())))
        return false;
    {
        std::lock_guard<std::mutex> guard(m_audioLock);
        // The null marker makes encode() drain the audio encoder, after the sound queued before
        // it.
        m_audioQueue.push_back(nullptr);
        m_audioChanged.notify_all();
    }
    if (m_audioThread.joinable())
        m_audioThread.join();
    if (audioFailed())
        return false;
    if (!encode(m_video, m_videoStream, nullptr, m_packet, m_error))
        return false;
    int code = av_write_trailer(m_output);
    if (code < 0)
        return fail(QStringLiteral("无法完成文件"), code);
    // The last bytes may still be in the buffer, so a full disk can show only after this flush.
    avio_flush(m_output->pb);
    if (m_output->pb->error < 0)
        return fail(QStringLiteral("文件无法写入"), m_output->pb->error);
    // Sets the pointer to null, so close() does not free it again. The descriptor stays open for
    // the caller.
    freeHeldIo(&m_output->pb);
    return true;
}

// True when the first video stream with a known width holds at least one frame. The format is
// found from the content, not from a name, and the descriptor's own offset does not move.
bool ExportEncoder::holdsPicture(int fd)
{
    HeldDescriptor held{fd, 0};
    AVIOContext* io = heldIo(&held, false);
    const AVInputFormat* format = nullptr;
    // Probing leaves the I/O context back at its start, so the file can be opened through it from
    // the first byte.
    AVFormatContext* input = io && av_probe_input_buffer2(io, &format, nullptr, nullptr, 0, 0) >= 0 && format
        ? avformat_alloc_context()
        : nullptr;
    if (input) {
        input->pb = io;
        input->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Only the held file is read: a container that names others opens none.
        input->io_open = [](AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
            return AVERROR(EPERM);
        };
        if (avformat_open_input(&input, nullptr, format, nullptr) < 0)
            input = nullptr; // freed by FFmpeg
    }
    if (!input) {
        // A failed avformat_open_input frees its context but not our I/O context.
        freeHeldIo(&io);
        return false;
    }
    int video = -1;
    bool found = false;
    for (unsigned i = 0; i < input->nb_streams && video < 0; ++i) {
        const AVStream* stream = input->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && stream->codecpar->width > 0) {
            video = int(i);
            // 0 may also mean that the count is unknown, so it does not yet settle the answer.
            found = stream->nb_frames > 0;
        }
    }
    // A container whose header does not count the frames: look for one.
    AVPacket* packet = video >= 0 && !found ? av_packet_alloc() : nullptr;
    // Packets of other streams count towards the limit too, which bounds the search in a long file
    // without pictures.
    for (int i = 0; packet && !found && i < 10000 && av_read_frame(input, packet) >= 0; ++i) {
        found = packet->stream_index == video;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // The input goes first, as it still refers to the I/O context, which it does not free itself.
    avformat_close_input(&input);
    freeHeldIo(&io);
    return found;
}
