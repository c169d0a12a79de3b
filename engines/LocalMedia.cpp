#include "engines/LocalMedia.h"

#include "engines/TaskServices.h"

#include <QFileInfo>
#include <cerrno>
#include <QSet>
#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

// Demuxers that read a list of other files or URLs, or a stream of them.
bool isPlaylistDemuxer(const AVInputFormat* format)
{
    static const QSet<QByteArray> names{"hls",  "dash", "concat", "webm_dash_manifest", "imf", "sdp",
                                        "rtsp", "rtp",  "mpjpeg", "ffmetadata"};
    return format && format->name && names.contains(QByteArray(format->name));
}

// Containers FFmpeg reads from the one file alone, video or sound. Anything
// else (text shown as a picture such as "tty", "bin" or "ansi", subtitles,
// tracker modules, devices) is no media file here.
bool isSingleFileContainer(const AVInputFormat* format)
{
    static const QSet<QByteArray> names{
        // video
        "mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "avi", "flv", "live_flv", "mpegts", "mpeg", "mpegvideo",
        "asf", "ogg", "rm", "mxf", "nut", "dv", "h264", "hevc", "m4v", "ivf", "obu", "av1", "wtv", "gxf",
        "yuv4mpegpipe", "vc1", "nuv", "mjpeg", "h261", "h263", "cavsvideo", "dnxhd", "dirac", "smk", "bink",
        "flic", "swf",
        // sound
        "mp3", "wav", "w64", "flac", "aac", "ac3", "eac3", "aiff", "caf", "wv", "ape", "tta", "mpc", "mpc8",
        "amr", "au", "dts", "truehd", "mlp", "loas", "wsaud", "voc", "xwma"};
    return format && format->name && names.contains(QByteArray(format->name));
}

} // namespace

bool isImageDemuxer(const AVInputFormat* format)
{
    if (!format || !format->name)
        return false;
    const QByteArray name(format->name);
    return name.startsWith("image2") || name.endsWith("_pipe") || name == "gif" || name == "apng"
        || name == "webp" || name == "ico" || name == "tiff" || name == "bmp" || name == "alias_pix"
        || name == "brender_pix";
}

const char* mediaProblemCode(MediaProblem problem)
{
    switch (problem) {
    case MediaProblem::None: return "";
    case MediaProblem::Unreadable: return "unreadable";
    case MediaProblem::NotMedia: return "not-media";
    case MediaProblem::Playlist: return "playlist";
    case MediaProblem::NoVideo: return "no-video";
    case MediaProblem::Unsupported: return "unsupported";
    case MediaProblem::Incomplete: return "incomplete";
    }
    return "";
}

bool isMomentaryReadError(int error)
{
    for (const int momentary : {EIO, EMFILE, ENFILE, ENOMEM, EAGAIN, EINTR, ETIMEDOUT, ENOBUFS, ESTALE, ENOLCK})
        if (error == AVERROR(momentary))
            return true;
    return false;
}

AVFormatContext* openLocalMedia(const QString& path, MediaProblem* problem)
{
    auto fail = [problem](MediaProblem why) -> AVFormatContext* {
        if (problem)
            *problem = why;
        return nullptr;
    };
    if (path.isEmpty() || (hasUrlScheme(path) && !QFileInfo(path).isAbsolute()))
        return fail(MediaProblem::Unreadable);
    const QByteArray absolute = QFileInfo(path).absoluteFilePath().toUtf8();
    struct stat st {};
    // A FIFO or a device would block the reader for good.
    if (::stat(absolute.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(MediaProblem::Unreadable);
    const QByteArray url = QByteArrayLiteral("file:") + absolute;

    // The container is told from the first bytes before FFmpeg opens it: an
    // HLS playlist opens its first segment while it is being opened.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVIOContext* io = nullptr;
    if (avio_open2(&io, url.constData(), AVIO_FLAG_READ, nullptr, &options) < 0) {
        av_dict_free(&options);
        return fail(MediaProblem::Unreadable);
    }
    av_dict_free(&options);
    const AVInputFormat* format = nullptr;
    const int score = av_probe_input_buffer2(io, &format, url.constData(), nullptr, 0, 0);
    avio_closep(&io);
    if (score < 0 && isMomentaryReadError(score))
        return fail(MediaProblem::Unreadable);
    if (score < 0 || !format)
        return fail(MediaProblem::NotMedia);
    if (isPlaylistDemuxer(format))
        return fail(MediaProblem::Playlist);
    // An image is never opened: FFmpeg's image reader takes "%d" in a name
    // for a numbered sequence of other files.
    if (isImageDemuxer(format))
        return fail(MediaProblem::NoVideo);
    if (!isSingleFileContainer(format))
        return fail(MediaProblem::NotMedia);

    AVFormatContext* context = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // Told once: FFmpeg does not guess again from the name or the data.
    const int opened = avformat_open_input(&context, url.constData(), format, &options);
    if (opened < 0)
        context = nullptr;
    av_dict_free(&options);
    if (!context)
        return fail(isMomentaryReadError(opened) ? MediaProblem::Unreadable : MediaProblem::NotMedia);
    if (problem)
        *problem = MediaProblem::None;
    return context;
}

