#include "engines/SourceColour.h"

#include "engines/LocalMedia.h"

#include <QFileInfo>
#include <QHash>
#include <QDateTime>
#include <mutex>
#include <framework/mlt.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

namespace {

struct Known
{
    qint64 size = -1;
    QDateTime modified;
    std::optional<SourceColourTags> tags;
};

std::mutex g_knownMutex;
QHash<QString, Known> g_known;

std::optional<SourceColourTags> cachedTags(const QString& path)
{
    const QFileInfo info(path);
    const qint64 size = info.size();
    const QDateTime modified = info.lastModified();
    {
        std::lock_guard<std::mutex> lock(g_knownMutex);
        const auto it = g_known.constFind(path);
        if (it != g_known.constEnd() && it->size == size && it->modified == modified)
            return it->tags;
    }
    // Read outside the lock: two threads may read one file at once, to the same end.
    const std::optional<SourceColourTags> tags = sourceColourTags(path);
    std::lock_guard<std::mutex> lock(g_knownMutex);
    g_known.insert(path, Known{size, modified, tags});
    return tags;
}

// MLT 7.12's avformat producer hands a full-range file's yuv420p pictures over
// as decoded but says so only in "full_luma", which it also leaves on the
// pictures it narrows to limited range (yuv422) and which a tractor drops.
int markFullRange(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                  int writable)
{
    // The clip's image converter would convert the picture before it is
    // marked: it is taken in the decoder's own format, marked, then converted.
    const mlt_image_format wanted = *format;
    *format = mlt_image_none;
    int error = mlt_frame_get_image(frame, image, format, width, height, writable);
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    if (!error && *format == mlt_image_yuv420p && mlt_properties_get_int(properties, "full_luma"))
        mlt_properties_set_int(properties, "full_range", 1);
    if (!error && wanted != mlt_image_none && *format != wanted && frame->convert_image)
        error = frame->convert_image(frame, image, format, wanted);
    return error;
}

mlt_frame pushFullRangeMark(mlt_filter, mlt_frame frame)
{
    mlt_frame_push_get_image(frame, markFullRange);
    return frame;
}

void attachFullRangeMark(mlt_producer producer)
{
    mlt_filter filter = mlt_filter_new();
    if (!filter)
        return;
    filter->process = pushFullRangeMark;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set(properties, "mlt_service", "fenra.full_range");
    // Part of the producer, as MLT's loader filters are: never written into a task's XML.
    mlt_properties_set_int(properties, "_loader", 1);
    mlt_producer_attach(producer, filter);
    mlt_filter_close(filter);
}

void onProducerMade(mlt_properties, void*, mlt_event_data data)
{
    auto* made = static_cast<mlt_factory_event_data*>(mlt_event_data_to_object(data));
    if (!made || !made->service || !made->name || qstrncmp(made->name, "avformat", 8) != 0)
        return;
    const mlt_producer producer = *static_cast<mlt_producer*>(made->service);
    if (!producer)
        return;
    mlt_properties properties = MLT_PRODUCER_PROPERTIES(producer);
    const char* resource = mlt_properties_get(properties, "resource");
    if (!resource || !*resource)
        return;
    const std::optional<SourceColourTags> tags = cachedTags(QString::fromUtf8(resource));
    if (tags && tags->matrix == AVCOL_SPC_UNSPECIFIED && !mlt_properties_get(properties, "force_colorspace"))
        mlt_properties_set_int(properties, "force_colorspace", 601);
    if (tags && tags->range == AVCOL_RANGE_JPEG)
        attachFullRangeMark(producer);
}

} // namespace

std::optional<SourceColourTags> sourceColourTags(const QString& path)
{
    AVFormatContext* input = openLocalMedia(path);
    if (!input)
        return std::nullopt;
    std::optional<SourceColourTags> tags;
    // The stream's header may not carry them; the decoder reads them from
    // the first pictures.
    if (avformat_find_stream_info(input, nullptr) >= 0) {
        const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video >= 0) {
            const AVCodecParameters* p = input->streams[video]->codecpar;
            tags = SourceColourTags{int(p->color_space), int(p->color_primaries), int(p->color_trc),
                                    int(p->color_range)};
        }
    }
    avformat_close_input(&input);
    return tags;
}

int sourceMatrix(const SourceColourTags& tags)
{
    switch (tags.matrix) {
    case AVCOL_SPC_UNSPECIFIED: return 601;
    case AVCOL_SPC_BT709: return 709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return 601;
    case AVCOL_SPC_SMPTE240M: return 240;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return 2020;
    default: return 0;
    }
}

void installSourceColourRule()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        mlt_events_listen(mlt_factory_event_object(), nullptr, "producer-create-done", onProducerMade);
    });
}
