// The editors' draft index is read from the user's disk as it is: any bytes
// must give entries or a refusal, never a crash. Run e.g.
//   ./fuzz_DraftIndex -max_total_time=600 corpus/

#include "subtitles/DraftIndex.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QList<DraftsInfo> entries;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (DraftIndex::parse(bytes, &entries) != DraftIndex::Status::Read && !entries.isEmpty())
        __builtin_trap(); // a refusal adds nothing
    return 0;
}
