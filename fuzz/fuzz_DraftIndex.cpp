// The editors' draft index is read from the user's disk as it is: any bytes
// must give entries or a refusal, never a crash, and the entries must be
// those Qt's JSON reader finds in the same bytes. Run e.g.
//   ./fuzz_DraftIndex -max_total_time=600 corpus/

#include "subtitles/DraftIndex.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QList<DraftsInfo> entries;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (DraftIndex::parse(bytes, &entries) != DraftIndex::Status::Read) {
        if (!entries.isEmpty())
            __builtin_trap(); // a refusal adds nothing
        return 0;
    }
    // Where Qt reads the bytes too (its rules for broken text differ a
    // little), both give the same entries.
    const QJsonDocument qt = QJsonDocument::fromJson(bytes);
    if (!qt.isObject())
        return 0;
    const QJsonArray store = qt.object().value(QLatin1String("all_draft_store")).toArray();
    if (store.size() != entries.size())
        __builtin_trap();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        DraftsInfo expected;
        expected.setFromJson(store.at(i).toObject());
        const DraftsInfo& e = entries[i];
        if (e.draft_name != expected.draft_name || e.draft_json_file != expected.draft_json_file
            || e.draft_cover != expected.draft_cover
            || e.draft_timeline_materials_size != expected.draft_timeline_materials_size
            || e.tm_duration != expected.tm_duration || e.tm_draft_modified != expected.tm_draft_modified)
            __builtin_trap();
    }
    return 0;
}
