// A draft's content file comes from an outside editor: any bytes must be
// read or refused, their captions turned into blocks and written back into
// JSON without a crash, and the JSON written must be what was read (its
// integers beyond 64 bits as they were written). Run e.g.
//   ./fuzz_DraftContent -max_total_time=600 corpus/

#include "subtitles/Draft.h"
#include "subtitles/DraftJson.h"
#include "subtitles/My_video_subORC.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace {

void checkJsonRoundTrip(const QByteArray& bytes)
{
    DraftJson json;
    const QJsonDocument kept = json.parse(bytes);
    const QJsonDocument plain = QJsonDocument::fromJson(bytes);
    // Keeping integers never refuses what Qt reads (only text too dense for
    // the counts); it reads more only through an integer that Qt cannot hold
    // even as a double.
    if ((!plain.isNull() && kept.isNull() && json.refusal().isEmpty())
        || (plain.isNull() && !kept.isNull() && json.keptIntegers() == 0))
        __builtin_trap();
    if (kept.isNull())
        return;
    const QByteArray written = json.toJson(kept, QJsonDocument::Compact);
    if (!plain.isNull() && QJsonDocument::fromJson(written) != plain)
        __builtin_trap();
    // What is written reads back to the same text.
    DraftJson again;
    const QJsonDocument back = again.parse(written);
    if (back.isNull() || again.toJson(back, QJsonDocument::Compact) != written)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    checkJsonRoundTrip(bytes);
    Draft draft;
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
