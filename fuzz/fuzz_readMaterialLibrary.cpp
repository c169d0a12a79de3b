// The material library tree is read back from the settings, which anyone can
// edit: whatever the text, the reader gives a tree (never a crash), and a
// tree read, written and read again writes the same text. The same bytes go
// through the sniff and the header reader of a material file.
//   ASAN_OPTIONS=detect_leaks=0 ./fuzz_readMaterialLibrary -max_total_time=600 corpus/

#include "engines/PictureFile.h"
#include "remix/MaterialLibraryUtil.h"
#include "remix/ProducerGroup.h"

#include <QJsonDocument>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const PictureKind picture = sniffPicture(bytes);
    const QSize declared = declaredPictureSize(bytes, picture);
    if ((sniffMaterial(bytes) == MaterialKind::Picture) != (picture != PictureKind::Unknown))
        std::abort();
    if (picture == PictureKind::Unknown && declared.isValid())
        std::abort();
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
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
