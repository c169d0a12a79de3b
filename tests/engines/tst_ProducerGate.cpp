// Every way MLT makes a producer from a string, tried the way a hostile text
// would: a luma transition rendering its "resource" (inline MLT document,
// another file, "xml-string:" prefix, any factory), MLT's document and
// command readers, FFmpeg's formats, devices and protocols, FIFOs. None of
// them may write the victim file; each refusal is counted with its reason.

#include "engines/ProducerGate.h"
#include "support/MltTestEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using fenra::test::renderRgba;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A colour clip whose FFmpeg filter prints frame metadata into `file`: the
// filter opens it for writing (truncating it) as soon as a frame passes.
QString writingDocument(const QString& file)
{
    return QStringLiteral("<?xml version=\"1.0\"?><mlt><producer mlt_service=\"color\" resource=\"red\">"
                          "<filter mlt_service=\"avfilter.metadata\" av.mode=\"print\" av.file=\"%1\"/>"
                          "</producer></mlt>")
        .arg(file);
}

// Renders a frame of two colour tracks joined by a luma transition.
void renderLuma(const QString& resource, const char* factory)
{
    Mlt::Profile profile;
    profile.set_width(64);
    profile.set_height(36);
    Mlt::Tractor tractor(profile);
    Mlt::Producer a(profile, "color", "blue");
    Mlt::Producer b(profile, "color", "green");
    tractor.set_track(a, 0);
    tractor.set_track(b, 1);
    Mlt::Transition luma(profile, "luma");
    luma.set("resource", resource.toUtf8().constData());
    if (factory)
        luma.set("factory", factory);
    luma.set_in_and_out(0, 10);
    tractor.plant_transition(luma, 0, 1);
    tractor.seek(3);
    std::unique_ptr<Mlt::Frame> frame(tractor.get_frame());
    ASSERT_TRUE(frame);
    // The luma transition works in YUV 4:2:2.
    mlt_image_format format = mlt_image_yuv422;
    int width = 64;
    int height = 36;
    EXPECT_NE(frame->get_image(format, width, height), nullptr);
}

} // namespace

TEST(ProducerGate, LumaResourcesNeverReachADocument)
{
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    writeFile(victim, "precious\n");
    const QString created = dir.filePath(QStringLiteral("never-created.txt"));

    // The harness sees a write: the same filter made by the program writes.
    {
        const QString control = dir.filePath(QStringLiteral("control.txt"));
        Mlt::Profile profile;
        Mlt::Producer clip(profile, "color", "red");
        Mlt::Filter metadata(profile, "avfilter.metadata");
        ASSERT_TRUE(metadata.is_valid());
        metadata.set("av.mode", "print");
        metadata.set("av.file", control.toUtf8().constData());
        clip.attach(metadata);
        EXPECT_FALSE(renderRgba(clip, 0, 64, 36).isNull());
        EXPECT_TRUE(QFile::exists(control));
    }

    const QString second = dir.filePath(QStringLiteral("second.mlt"));
    writeFile(second, writingDocument(victim).toUtf8());
    const QString secondXml = dir.filePath(QStringLiteral("second.xml"));
    writeFile(secondXml, writingDocument(created).toUtf8());
    const QString inline_ = writingDocument(victim);
    const QString resources[] = {inline_, second, secondXml, QStringLiteral("xml-string:") + inline_,
                                 QStringLiteral("xml:") + second};
    const char* factories[] = {nullptr, "loader", "xml-string", "xml", "abnormal", "timewarp"};
    for (const QString& resource : resources) {
        for (const char* factory : factories) {
            SCOPED_TRACE(resource.left(40).toStdString() + " / " + (factory ? factory : "default"));
            const int before = refusedProducerCount();
            renderLuma(resource, factory);
            EXPECT_EQ(readAll(victim), QByteArray("precious\n"));
            EXPECT_FALSE(QFile::exists(created));
            // Either refused here, or the factory itself could not read the text.
            if (refusedProducerCount() > before)
                EXPECT_FALSE(lastProducerRefusal().isEmpty());
        }
    }
    // The plain forms are refused by the gate itself, with a reason.
    for (const QString& resource : {inline_, second}) {
        const int before = refusedProducerCount();
        renderLuma(resource, nullptr);
        EXPECT_EQ(refusedProducerCount(), before + 1);
    }
}

TEST(ProducerGate, RefusesWhatIsNoLocalFileOrTaskDocument)
{
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("clip.mp4"));
    writeFile(video, "not really a video, but a regular file");
    const QString fifo = dir.filePath(QStringLiteral("fifo.mp4"));
    ASSERT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);
    const QString document = dir.filePath(QStringLiteral("doc.mlt"));
    writeFile(document, "<mlt/>");
    const QString colonFile = dir.filePath(QStringLiteral("a:b.mp4"));
    writeFile(colonFile, "a regular file with a colon in its name");
    // Relative names are looked up from the working folder.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    writeFile(QStringLiteral("lavfi:testsrc=size=64x36"), "a regular file");
    const QByteArray taskDocument = "<mlt><producer id=\"c\" mlt_service=\"color\" resource=\"red\"/></mlt>";
    const QByteArray foreignDocument =
        "<mlt><producer mlt_service=\"color\" resource=\"red\"><filter mlt_service=\"invert\"/></producer></mlt>";

    struct Case
    {
        const char* service;
        QByteArray input;
        bool refused;
    };
    const Case cases[] = {
        {"avformat", video.toUtf8(), false},
        {"avformat-novalidate", video.toUtf8(), false},
        {"avformat", "qtext:", false},  // opens nothing: MLT's loader falls back past it
        {"avformat", "blank:", false},
        {"avformat", "tone", false},
        {"avformat", fifo.toUtf8(), true},
        {"avformat", dir.path().toUtf8(), true},
        {"avformat", "lavfi:testsrc", true},
        {"avformat", "pipe:0", true},
        {"avformat", "http://127.0.0.1:9/clip.mp4", true},
        {"avformat", "concat:" + video.toUtf8() + "|" + video.toUtf8(), true},
        {"avformat", "/nowhere:pipe:0", true},
        // A prefix with nothing or only options after it still opens its
        // protocol (standard input), filter graph or device.
        {"avformat", "pipe:", true},
        {"avformat", "pipe:?", true},
        {"avformat", "lavfi:?graph=testsrc", true},
        {"avformat-novalidate", "lavfi:?graph=testsrc", true},
        {"avformat", "fd:", true},
        {"avformat", "pulse:", true},
        {"avformat", "x11grab:", true},
        {"avformat", "file:" + video.toUtf8(), true},
        {"avformat", "qtext:?", true},
        // A file that is there, named so that MLT would take its name for a format.
        {"avformat", "lavfi:testsrc=size=64x36", true},
        {"avformat", colonFile.toUtf8(), false},
        {"xml", document.toUtf8(), true},
        {"xml-nogl", document.toUtf8(), true},
        {"melt_file", document.toUtf8(), true},
        {"melt", "colour:red", true},
        {"consumer", document.toUtf8(), true},
        {"xml-string", taskDocument, false},
        {"xml-string", foreignDocument, true},
        {"xml-string", "<?xml version=\"1.0\" encoding=\"UTF-7\"?><mlt/>", true},
        {"pgm", fifo.toUtf8(), true},
        {"loader", fifo.toUtf8(), true},
        {"color", "red", false},
        {"loader", "color:red", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.service) + " " + c.input.left(60).toStdString());
        EXPECT_EQ(!producerRefusal(c.service, c.input.constData()).isEmpty(), c.refused)
            << producerRefusal(c.service, c.input.constData()).toStdString();
    }
    QDir::setCurrent(previous);

    // Made through MLT, a refused request gets the empty stand-in at once,
    // without opening anything (the FIFO would block a reader for good).
    Mlt::Profile profile;
    for (const QByteArray& input : {fifo.toUtf8(), QByteArray("lavfi:testsrc"), document.toUtf8(), QByteArray("pipe:?"),
                                    QByteArray("lavfi:?graph=testsrc")}) {
        Mlt::Producer producer(profile, input.constData());
        ASSERT_TRUE(producer.is_valid());
        EXPECT_STREQ(producer.get("mlt_service"), "refused");
    }
}

TEST(ProducerGate, TheProgramsOwnDocumentIsReadOnceAsItIs)
{
    Mlt::Profile profile;
    const QByteArray own =
        "<mlt><producer id=\"c\" mlt_service=\"color\" resource=\"red\"><filter mlt_service=\"invert\"/>"
        "</producer></mlt>";
    {
        Mlt::Producer refused(profile, "xml-string", own.constData());
        EXPECT_STREQ(refused.get("mlt_service"), "refused");
    }
    {
        const OwnMltXml ownText;
        Mlt::Producer read(profile, "xml-string", own.constData());
        ASSERT_TRUE(read.is_valid());
        EXPECT_STREQ(read.get("mlt_service"), "color");
        bool invert = false;
        for (int i = 0; i < read.filter_count(); ++i) {
            std::unique_ptr<Mlt::Filter> filter(read.filter(i));
            invert = invert || qstrcmp(filter->get("mlt_service"), "invert") == 0;
        }
        EXPECT_TRUE(invert);
        // One document per scope: the next one is checked again.
        Mlt::Producer next(profile, "xml-string", own.constData());
        EXPECT_STREQ(next.get("mlt_service"), "refused");
    }
}
