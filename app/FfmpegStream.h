#pragma once

// A local file opened with FFmpeg together with the decoder of its best
// stream of one kind, for the developer test page's direct decoding.

#include <QString>

extern "C" {
#include <libavutil/avutil.h>
}

struct AVCodecContext;
struct AVFormatContext;

class FfmpegStream
{
public:
    FfmpegStream() = default;
    ~FfmpegStream() { close(); }
    FfmpegStream(const FfmpegStream&) = delete;
    FfmpegStream& operator=(const FfmpegStream&) = delete;

    // Opens the file through the program's local-file opener, finds its best
    // stream of `type` and opens that stream's decoder; false (and closed)
    // when any of it fails.
    bool open(const QString& fileName, AVMediaType type);
    void close();

    AVFormatContext* input = nullptr;
    AVCodecContext* decoder = nullptr;
    int streamIndex = -1;
};
