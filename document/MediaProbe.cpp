#include "document/MediaProbe.h"

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
}

bool mediaDataComplete(const QString& path)
{
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return false;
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
    avformat_close_input(&context);
    // Containers without a sample index (or a stream of unknown size) pass.
    return size < 0 || end <= size;
}
