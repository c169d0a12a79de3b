// A draft's content file comes from an outside editor: any bytes must be
// read or refused, their captions turned into blocks and written back into
// JSON without a crash. Run e.g.
//   ./fuzz_DraftContent -max_total_time=600 corpus/

#include "subtitles/Draft.h"
#include "subtitles/My_video_subORC.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Draft draft;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!draft.readJson(bytes, QStringLiteral("/fuzz/draft_content.json")))
        return 0;
    My_video_subORC doc;
    draft.appendBlocks(doc);
    qsizetype segments = 0;
    for (const Draft_track& track : draft.tracks)
        segments += track.segments.size();
    if (doc.sub_list.size() > segments)
        __builtin_trap();
    for (const My_sub_ok& block : doc.sub_list) {
        if (block.start_ms < 0 || block.end_ms < 0 || block.draft_track < 0 || block.draft_segment < 0)
            __builtin_trap();
    }
    // Rebuilding every caption around a translation must hold as well.
    for (const Draft_Text& text : draft.texts)
        text.get_content_from_tr(QStringLiteral("译文"));
    return 0;
}
