#include "ShellTestKit.h"
#include "app/FFMPEGTest.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QElapsedTimer>
#include <QGraphicsVideoItem>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVideoFrame>
#include <gtest/gtest.h>
#include <thread>

using namespace fenra::test;

TEST(DeveloperTestPage, TestFrameIsFilledRowByRowAtItsStride)
{
    QVideoFrame frame = FFMPEGTest::solidBgraFrame(QSize(5, 100), 0, 255, 0, 100);
    ASSERT_TRUE(frame.isValid());
    ASSERT_TRUE(frame.map(QVideoFrame::ReadOnly));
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
    FFMPEGTest::parseFfmpegMessages("  Duration: 00:01:02.50, start: 0.000000, bitrate: 90 kb/s\n"
                                    "  Stream #0:0(und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), "
                                    "320x180 [SAR 1:1 DAR 16:9], 29.97 fps, 25 tbr\n",
                                    info);
    EXPECT_EQ(info.durationMs, 62500);
    EXPECT_EQ(info.size, QSize(320, 180));
    EXPECT_FLOAT_EQ(info.fps, 29.97f);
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
        writing = false;
    });
    qint64 read = 0;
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
    ASSERT_TRUE(failed.wait(10000));
    EXPECT_TRUE(failed.at(0).at(0).toString().contains("/nonexistent/video.mp4"));
    EXPECT_TRUE(page.worker()->wait(5000));
    EXPECT_EQ(page.worker()->framesShown(), 0);
}

TEST(DeveloperTestPage, GoingAwayStopsAPlayingWorker)
{
    FixtureVideoSpec spec;
    spec.frames = 100;
    const QString video = FixtureVideo::make(spec);
    auto page = std::make_unique<FFMPEGTest>();
    page->setTestFile(video);
    page->findChild<QPushButton*>("pushButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->worker()->framesShown() >= 3; }, 20000));
    EXPECT_GT(page->worker()->audioBuffer().bytesAvailable(), 0);
    QElapsedTimer clock;
    clock.start();
    QPointer<WorkerThread> worker = page->worker();
    page.reset();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(worker.isNull());
}
