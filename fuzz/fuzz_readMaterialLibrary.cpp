// The material library tree is read back from the settings, which anyone can
// edit: whatever the text, the reader gives a tree (never a crash), and a
// tree read, written and read again writes the same text.
//   ASAN_OPTIONS=detect_leaks=0 ./fuzz_readMaterialLibrary -max_total_time=600 corpus/

#include "remix/ProducerGroup.h"

#include <QJsonDocument>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!document.isObject())
        return 0;
    ProducerGroup tree = ProducerGroup::fromJson(document.object());
    const QByteArray written = QJsonDocument(tree.toJson()).toJson(QJsonDocument::Compact);
    const ProducerGroup again = ProducerGroup::fromJson(QJsonDocument::fromJson(written).object());
    if (QJsonDocument(again.toJson()).toJson(QJsonDocument::Compact) != written)
        std::abort();
    // The lookups walk whatever came in.
    tree.findClipRecursive("x");
    tree.removeSubGroup(tree.uuid);
    return 0;
}
