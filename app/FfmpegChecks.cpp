/*
 * Asks the linked FFmpeg libraries what they offer and writes the answers to the debug log and
 * standard output. The checks share no state: testFFMPEG2 returns the result of the filter lookup,
 * and testopenfile opens its file through a local FfmpegStream, whose destructor closes it on
 * return.
 */
#include "app/FfmpegChecks.h"

#include "app/FfmpegStream.h"

#include <QDebug>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

void testHwaccel()
{
    qDebug() << "Tessam";
    // Each call takes the previous type and gives the next one; AV_HWDEVICE_TYPE_NONE both starts
    // the walk and ends it.
    for (AVHWDeviceType type = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE); type != AV_HWDEVICE_TYPE_NONE;
         type = av_hwdevice_iterate_types(type))
        std::printf("HWAccel: %s\n", av_hwdevice_get_type_name(type));
    std::fflush(stdout);
}

int testopenfile2(QGraphicsVideoItem*)
{
    if (avfilter_get_by_name("delogo")) {
        qDebug() << "找到";
        return 0;
    }
    std::printf("Error: Could not find 'delogo' filter.\n");
    qDebug() << "错误没有找到delogo";
    return -1;
}

int testFFMPEG2()
{
    const unsigned version = avformat_version();
    if (version != 0) {
        qDebug() << "FFmpeg version Tessam: " << version;
        qDebug() << "FFmpeg successfully linked.";
    } else {
        qCritical() << "Failed to link FFmpeg library.";
    }
    return testopenfile2(nullptr);
}

int testopenfile(const QString& fileName)
{
    FfmpegStream video;
    if (!video.open(fileName, AVMEDIA_TYPE_VIDEO)) {
        qDebug() << "打开解码器失败" << fileName;
        return -1;
    }
    AVPacket* packet = av_packet_alloc();
    int packetSize = 0;
    while (packet && av_read_frame(video.input, packet) >= 0) {
        const bool ours = packet->stream_index == video.streamIndex;
        // Copied before the unref, which resets the packet's fields.
        packetSize = packet->size;
        av_packet_unref(packet);
        if (ours)
            break;
    }
    av_packet_free(&packet);
    const AVCodecContext* decoder = video.decoder;
    // Null for a format FFmpeg has no name for, hence the "none" in the log.
    const char* format = av_get_pix_fmt_name(decoder->pix_fmt);
    qDebug() << "stream" << video.streamIndex << "decoder" << decoder->codec->name << decoder->codec_id
             << "pixel format" << (format ? format : "none") << "width" << decoder->width << "height"
             << decoder->height << "packet size" << packetSize;
    return 0;
}
