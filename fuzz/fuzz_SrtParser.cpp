// SRT files come from anywhere, in any encoding: the reader must take what
// it can and never crash. Run e.g.
//   ./fuzz_SrtParser -max_total_time=600 corpus/
// with a corpus of SRT files.

#include "subtitles/SrtParser.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SRT::ReadReport report;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto items = SRT::SrtParser::parseBytes(bytes, &report);
    // Every block came from a time line of at least 29 characters.
    if (items.size() * 29 > size_t(bytes.size()) * 2 + 29)
        __builtin_trap();
    for (const auto& item : items)
        if (item.start < 0 || item.end < 0)
            __builtin_trap();
    return 0;
}
