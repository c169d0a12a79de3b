/*
 * Checks the developer playback page and the video and audio decoding beneath it, from pure
 * helpers up to whole runs on real threads and an ffmpeg process. Clips are generated on demand,
 * so the expected sizes, colours, frame counts and pitch all follow from the fixture's settings.
 * Tests that run a page press its button or call it directly, then wait on a signal or a condition
 * with a long timeout that serves only as a guard. Decoded pictures are compared within small
 * tolerances because encoding is lossy. Log output is caught through a process-wide handler, so
 * that state is shared between threads and locked.
 */
#include "ShellTestKit.h"
#include "app/AudioThread.h"
#include "app/FFMPEGTest.h"
#include "app/FfmpegChecks.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QElapsedTimer>
#include <QGraphicsVideoItem>
#include <QLabel>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

using namespace fenra::test;

namespace {

// One second of a flat colour (64, 112, 160) with the fixtures' 440 Hz tone.
FixtureVideoSpec oneSecondClip()
{
    // 25 frames at 25 fps make exactly one second; the size is left at the fixture's default,
    // which the tests below expect to be 320x180. The colour is hexadecimal: 0x40, 0x70 and 0xa0
    // are 64, 112 and 160.
    FixtureVideoSpec spec;
    spec.fps = 25;
    spec.frames = 25;
    spec.background = FixtureBackground::Flat;
    spec.flatColor = QStringLiteral("0x4070a0");
    return spec;
}

// The log lines written while it lives, from any thread.
class LogCatcher
{
public:
    // Qt has one message handler per process, so the previous one is kept and put back on
    // destruction; overlapping catchers must therefore end in reverse order. Caught lines are
    // stored and not passed on to the previous handler.
    LogCatcher() { m_previous = qInstallMessageHandler(&LogCatcher::handler); }
    ~LogCatcher() { qInstallMessageHandler(m_previous); }
    static QStringList lines()
    {
        QMutexLocker lock(&mutex());
        return store();
    }

private:
    // The handler is a plain function pointer with no instance behind it, so the lock and the
    // lines are static. The lines are not cleared between catchers: a later one still sees what an
    // earlier one stored.
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList& store()
    {
        static QStringList s;
        return s;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        QMutexLocker lock(&mutex());
        store() << message;
    }
    QtMessageHandler m_previous = nullptr;
};

} // namespace

TEST(DeveloperTestPage, TestFrameIsFilledRowByRowAtItsStride)
{
    QVideoFrame frame = FFMPEGTest::solidBgraFrame(QSize(5, 100), 0, 255, 0, 100);
    ASSERT_TRUE(frame.isValid());
    ASSERT_TRUE(frame.map(QVideoFrame::ReadOnly));
    // Five pixels of four bytes need at least 20 bytes a row, but a frame may pad its rows. Each
    // row is therefore found through the stride, not through the width.
    EXPECT_GE(frame.bytesPerLine(0), 20);
    for (int y = 0; y < 100; ++y) {
        const uchar* row = frame.bits(0) + y * frame.bytesPerLine(0);
        for (int x = 0; x < 5; ++x)
            ASSERT_TRUE(row[x * 4] == 0 && row[x * 4 + 1] == 255 && row[x * 4 + 2] == 0 && row[x * 4 + 3] == 100)
                << x << "," << y << " at stride " << frame.bytesPerLine(0);
    }
    frame.unmap();
}

TEST(DeveloperTestPage, ReadsFfmpegMessagesAndCountsNothingBeforeTheSize)
{
    FfmpegStreamInfo info;
    // 1 minute and 2.5 seconds come to 62500 ms.
    FFMPEGTest::parseFfmpegMessages("  Duration: 00:01:02.50, start: 0.000000, bitrate: 90 kb/s\n"
                                    "  Stream #0:0(und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), "
                                    "320x180 [SAR 1:1 DAR 16:9], 29.97 fps, 25 tbr\n",
                                    info);
    EXPECT_EQ(info.durationMs, 62500);
    EXPECT_EQ(info.size, QSize(320, 180));
    EXPECT_FLOAT_EQ(info.fps, 29.97f);
    // Progress reports are separated by a carriage return instead of a newline. When one block
    // holds several, the last time wins, here 0.80 over 0.40.
    FFMPEGTest::parseFfmpegMessages("frame=  10 fps=0.0 q=-0.0 size= 1kB time=00:00:00.40 bitrate\r"
                                    "frame=  20 fps=0.0 q=-0.0 size= 2kB time=00:00:00.80 bitrate",
                                    info);
    EXPECT_EQ(info.time, "00:00:00.80");
}

TEST(DeveloperTestPage, AudioBufferTakesWritesAndReadsFromTwoThreads)
{
    LockedAudioBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::ReadWrite));
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        const QByteArray chunk(4096, 'a');
        for (int i = 0; i < 500; ++i)
            buffer.append(chunk.constData(), chunk.size());
        // Cleared only after the last append, so once the reader sees false, the bytes still
        // available are all that remain and its loop can't stop early.
        writing = false;
    });
    qint64 read = 0;
    // 3000 doesn't divide the 4096-byte chunks, so reads cross chunk borders. The reader may also
    // find the buffer empty while the writer is busy; such a read must return 0, since a -1 would
    // spoil the sum.
    char sink[3000];
    while (writing || buffer.bytesAvailable() > 0)
        read += buffer.read(sink, sizeof sink);
    writer.join();
    read += buffer.read(sink, sizeof sink);
    EXPECT_EQ(read, 500 * 4096);
}

TEST(DeveloperTestPage, MissingFileIsAnError)
{
    FFMPEGTest page;
    page.setTestFile("/nonexistent/video.mp4");
    QSignalSpy failed(page.worker(), &WorkerThread::failed);
    page.findChild<QPushButton*>("pushButton")->click();
    ASSERT_TRUE(failed.wait(120000));
    EXPECT_TRUE(failed.at(0).at(0).toString().contains("/nonexistent/video.mp4"));
    // The failure can be reported while the thread is still returning, so it gets a moment to end.
    EXPECT_TRUE(page.worker()->wait(5000));
    EXPECT_EQ(page.worker()->framesShown(), 0);
}

TEST(DeveloperTestPage, GoingAwayStopsAPlayingWorker)
{
    // A minute of video: going away must not wait for the rest to play.
    FixtureVideoSpec spec;
    spec.width = 160;
    spec.height = 90;
    spec.frames = 1500;
    const QString video = FixtureVideo::make(spec);
    auto page = std::make_unique<FFMPEGTest>();
    page->setTestFile(video);
    page->findChild<QPushButton*>("pushButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->worker()->framesShown() >= 3; }, 120000));
    EXPECT_GT(page->worker()->audioBuffer().bytesAvailable(), 0);
    const int shown = page->worker()->framesShown();
    QElapsedTimer clock;
    clock.start();
    // The guarded pointer turns null when the worker is destroyed, which shows that the page
    // deleted it and didn't merely stop it.
    QPointer<WorkerThread> worker = page->worker();
    page.reset();
    // With 3 of the 1500 frames shown at 25 fps, the limit is 1497 * 1000 / 25 = 59880 ms, the
    // time the remaining frames would take to play.
    EXPECT_LT(clock.elapsed(), (spec.frames - shown) * 1000 / spec.fps) << "the rest of the video played";
    EXPECT_TRUE(worker.isNull());
}

TEST(DeveloperTestPage, FindsTheDelogoFilter)
{
    EXPECT_EQ(testopenfile2(nullptr), 0);
    EXPECT_EQ(testFFMPEG2(), 0);
}

TEST(DeveloperTestPage, OpensTheVideoDecoderOfALocalFile)
{
    EXPECT_EQ(testopenfile(FixtureVideo::make(oneSecondClip())), 0);
    QTemporaryDir dir;
    // The name ends in .mp4 but the content is text, so the open has to fail on what the file
    // holds. Closing it first flushes the line to disk.
    QFile text(dir.filePath("notes.mp4"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("no video in here\n");
    text.close();
    EXPECT_EQ(testopenfile(text.fileName()), -1);
    EXPECT_EQ(testopenfile(dir.filePath("missing.mp4")), -1);
}

TEST(DeveloperTestPage, RequestFrameDecodesTheClipFrameByFrame)
{
    const QString video = FixtureVideo::make(oneSecondClip());
    WorkerThread worker;
    EXPECT_EQ(worker.RequestFrame(), nullptr); // nothing opened yet
    ASSERT_EQ(worker.initFromFile(video), 0);
    AVFrame* first = worker.RequestFrame();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, 320);
    EXPECT_EQ(first->height, 180);
    // The plane offsets below hold only for this format, so any other ends the test here.
    ASSERT_EQ(first->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(first->pts, 0);
    // (64, 112, 160) in BT.601 limited range: Y 105, U 156, V 104.
    EXPECT_NEAR(first->data[0][90 * first->linesize[0] + 160], 105, 3);
    // Chroma planes have half the width and height, so the centre pixel (160, 90) is at (80, 45)
    // in them.
    EXPECT_NEAR(first->data[1][45 * first->linesize[1] + 80], 156, 3);
    EXPECT_NEAR(first->data[2][45 * first->linesize[2] + 80], 104, 3);
    av_frame_free(&first);
    // Starts at one for the frame already taken. The caller owns each returned frame and must free
    // it; a null pointer ends the clip.
    int count = 1;
    while (AVFrame* frame = worker.RequestFrame()) {
        ++count;
        av_frame_free(&frame);
    }
    EXPECT_EQ(count, 25);

    QTemporaryDir dir;
    EXPECT_EQ(worker.initFromFile(dir.filePath("missing.mp4")), -1);
    EXPECT_EQ(worker.RequestFrame(), nullptr);
}

TEST(DeveloperTestPage, RunsFfmpegAndCountsItsFrames)
{
    FFMPEGTest page;
    page.setTestFile(FixtureVideo::make(oneSecondClip()));
    QProcess* process = page.findChild<QProcess*>();
    ASSERT_NE(process, nullptr);
    // Connected before the run starts, so that a quick exit isn't missed.
    QSignalSpy finished(process, &QProcess::finished);
    page.runFFMPEG(0, 1000);
    ASSERT_TRUE(finished.wait(120000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    EXPECT_EQ(page.framesReceived(), 25);
    EXPECT_GE(page.streamInfo().durationMs, 1000);
    // The sound may run slightly past the last picture, hence the 50 ms of slack.
    EXPECT_LE(page.streamInfo().durationMs, 1050);
    EXPECT_EQ(page.streamInfo().size, QSize(320, 180));
    EXPECT_FLOAT_EQ(page.streamInfo().fps, 25.0f);
    // Ten characters leave out the last digit, so anything from 1.00 to 1.09 seconds passes.
    EXPECT_EQ(page.streamInfo().time.left(10), "00:00:01.0");

    // The frames read show in the label, the first one at once.
    auto* label = page.findChild<QLabel*>("label");
    page.runTask();
    const QImage shown = label->pixmap().toImage();
    ASSERT_EQ(shown.size(), QSize(320, 180));
    const QColor centre = shown.pixelColor(160, 90);
    // Twice the tolerance used on the decoded planes, as converting back to RGB adds rounding of
    // its own.
    EXPECT_NEAR(centre.red(), 64, 6);
    EXPECT_NEAR(centre.green(), 112, 6);
    EXPECT_NEAR(centre.blue(), 160, 6);
}

TEST(DeveloperTestPage, AudioThreadDecodesTheTone)
{
    const QString video = FixtureVideo::make(oneSecondClip());
    // Declared before the audio thread so that it's installed when the thread starts and outlives
    // it.
    LogCatcher log;
    AudioThread audio;
    audio.setFileName(video);
    QSignalSpy failed(&audio, &AudioThread::failed);
    audio.start();
    ASSERT_TRUE(audio.wait(120000));
    EXPECT_EQ(failed.count(), 0);
    // The bytes are read as floats below, and one float is one moment of sound only with a single
    // channel, so both are asserted.
    ASSERT_EQ(audio.format().sampleFormat(), QAudioFormat::Float);
    EXPECT_EQ(audio.format().sampleRate(), 48000);
    ASSERT_EQ(audio.format().channelCount(), 1);
    const auto* samples = reinterpret_cast<const float*>(audio.samples().constData());
    const qsizetype count = audio.samples().size() / qsizetype(sizeof(float));
    // A second of sound, give or take the encoder's padding.
    EXPECT_GE(count, 48000);
    EXPECT_LE(count, 48000 + 3 * 1024);
    // 440 rises through zero per second, counted in the middle half second.
    int rises = 0;
    double power = 0;
    // 24000 samples at 48000 Hz are half a second, in which 440 Hz rises through zero 220 times.
    // Staying in the middle avoids the padding at either end.
    for (qsizetype i = 12000; i < 36000; ++i) {
        rises += samples[i - 1] < 0 && samples[i] >= 0;
        power += double(samples[i]) * samples[i];
    }
    EXPECT_NEAR(rises, 220, 2);
    // The root mean square over the same samples rules out a near-silent signal that merely
    // crosses zero at the right rate.
    EXPECT_GT(std::sqrt(power / 24000), 0.05);
    // Played where a device takes the format; said so where none does.
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull() || !device.isFormatSupported(audio.format()))
        EXPECT_TRUE(LogCatcher::lines().contains("Raw audio format not supported by backend, cannot play audio."));

    AudioThread missing;
    missing.setFileName(QStringLiteral("/nonexistent/tone.mp4"));
    // Called directly on this thread, without start(), so the result can be checked at once.
    EXPECT_FALSE(missing.decode());
    EXPECT_TRUE(missing.samples().isEmpty());
}
