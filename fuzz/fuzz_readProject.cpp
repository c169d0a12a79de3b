// Project files come from other people: the reader must refuse or skip
// whatever it cannot use, never crash. Run from build/bin (it needs "mlt" and
// "ppOCRModel" beside it), e.g.
//   SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 ./fuzz_readProject -max_total_time=300 corpus/
// with a corpus of saved project files.

#include "document/DraftContentObj.h"

#include <QCoreApplication>
#include <QDir>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("SDL_AUDIODRIVER", "dummy");
    static QCoreApplication app(*argc, *argv);
    DraftContentObj::initMlt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    const QString path = QDir::temp().filePath(QStringLiteral("fenra-fuzz/project.fenrapro"));
    const auto tasks = DraftContentObj::readProjectData(
        QByteArray(reinterpret_cast<const char*>(data), int(size)), path, error);
    for (TaskBasis* task : tasks)
        delete task;
    return 0;
}
