/*
 * Opens a media file and the decoder of its best stream of one kind; a step runs only if the one
 * before worked, and a failure ends in close().
 */
#include "app/FfmpegStream.h"

#include "document/MediaProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

bool FfmpegStream::open(const QString& fileName, AVMediaType type)
{
    close();
    input = openLocalMedia(fileName);
    const AVCodec* codec = nullptr;
    if (input && avformat_find_stream_info(input, nullptr) >= 0)
        streamIndex = av_find_best_stream(input, type, -1, -1, &codec, 0);
    if (streamIndex >= 0 && codec)
        decoder = avcodec_alloc_context3(codec);
    if (decoder && avcodec_parameters_to_context(decoder, input->streams[streamIndex]->codecpar) >= 0
        && avcodec_open2(decoder, codec, nullptr) >= 0)
        return true;
    close();
    return false;
}

void FfmpegStream::close()
{
    // Both calls accept null and leave null, so close() may run half-opened or twice.
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    streamIndex = -1;
}
