#include "app/FfmpegChecks.h"

#include "document/MediaProbe.h"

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
    AVFormatContext* input = openLocalMedia(fileName);
    if (!input || avformat_find_stream_info(input, nullptr) < 0) {
        qDebug() << "打开文件失败" << fileName;
        avformat_close_input(&input);
        return -1;
    }
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext* decoder = stream >= 0 && codec ? avcodec_alloc_context3(codec) : nullptr;
    int result = -1;
    if (decoder && avcodec_parameters_to_context(decoder, input->streams[stream]->codecpar) >= 0
        && avcodec_open2(decoder, codec, nullptr) >= 0) {
        AVPacket* packet = av_packet_alloc();
        int packetSize = 0;
        while (packet && av_read_frame(input, packet) >= 0) {
            const bool ours = packet->stream_index == stream;
            packetSize = packet->size;
            av_packet_unref(packet);
            if (ours)
                break;
        }
        av_packet_free(&packet);
        const char* format = av_get_pix_fmt_name(decoder->pix_fmt);
        qDebug() << "stream" << stream << "decoder" << codec->name << codec->id << "pixel format"
                 << (format ? format : "none") << "width" << decoder->width << "height" << decoder->height
                 << "packet size" << packetSize;
        result = 0;
    } else {
        qDebug() << "打开解码器失败";
    }
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return result;
}
