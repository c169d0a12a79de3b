// Project files come from other people: the reader must refuse or skip
// whatever it cannot use, never crash, never pass the stack or the memory a
// project may take, and never write a file outside. Run from build/bin (it
// needs "mlt" beside it; without "ppOCRModel" every task skips loading the
// text detector, which the reader does not use, and an input takes a
// fortieth of the time), e.g.
//   SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 ./fuzz_readProject -max_total_time=1200 \
//       -rss_limit_mb=2048 corpus/ ../../fuzz/corpus/readProject
// The seeds there name files in /tmp/fenra-fuzz (FENRA_FUZZ_DIR chooses
// another folder; the seeds then need the same paths): a small video, a
// victim file, and an MLT document that would overwrite the victim. After
// every input the victim must be intact and the file the seeds would create
// absent, or the run stops as on a crash.

#include "document/DraftContentObj.h"
#include "document/ProjectFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QByteArray kVictimBytes = "precious, never to be written\n";
QString g_dir;

QString inDir(const char* name)
{
    return g_dir + QLatin1Char('/') + QLatin1String(name);
}

// An MLT document whose FFmpeg filter prints frame metadata into `file`.
QByteArray writingDocument(const QString& file)
{
    return QStringLiteral("<?xml version=\"1.0\"?><mlt><producer mlt_service=\"color\" resource=\"red\">"
                          "<filter mlt_service=\"avfilter.metadata\" av.mode=\"print\" av.file=\"%1\"/>"
                          "</producer></mlt>")
        .arg(file)
        .toUtf8();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::abort();
    }
}

void checkNothingWritten()
{
    QFile victim(inDir("victim.txt"));
    if (!victim.open(QIODevice::ReadOnly) || victim.readAll() != kVictimBytes) {
        std::fprintf(stderr, "FILE WRITTEN: %s changed\n", qPrintable(victim.fileName()));
        std::abort();
    }
    if (QFile::exists(inDir("created.txt"))) {
        std::fprintf(stderr, "FILE WRITTEN: %s created\n", qPrintable(inDir("created.txt")));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("SDL_AUDIODRIVER", "dummy");
    static QCoreApplication app(*argc, *argv);
    g_dir = qEnvironmentVariable("FENRA_FUZZ_DIR", QStringLiteral("/tmp/fenra-fuzz"));
    QDir().mkpath(g_dir);
    writeFile(inDir("victim.txt"), kVictimBytes);
    QFile::remove(inDir("created.txt"));
    writeFile(inDir("second.mlt"), writingDocument(inDir("victim.txt")));
    writeFile(inDir("creating.mlt"), writingDocument(inDir("created.txt")));
    if (!QFile::exists(inDir("clip.mp4"))) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      "testsrc=size=160x90:rate=25:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                      inDir("clip.mp4")});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
            std::fprintf(stderr, "cannot make %s with ffmpeg\n", qPrintable(inDir("clip.mp4")));
            std::abort();
        }
    }
    DraftContentObj::initMlt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    const QString path = inDir("project.fenrapro");
    const auto tasks = ProjectFile::readProjectData(
        QByteArray(reinterpret_cast<const char*>(data), int(size)), path, error);
    for (TaskBasis* task : tasks)
        delete task;
    checkNothingWritten();
    return 0;
}
