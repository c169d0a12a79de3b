#pragma once

// Developer test page for trying MLT playback and direct FFmpeg decoding
// inside the program, and the external ffmpeg tool's raw frames. No control
// of the shipped window leads here.

#include "app/FfmpegStream.h"

#include <QByteArray>
#include <QIODevice>
#include <QMutex>
#include <QSize>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <framework/mlt.h>

class QGraphicsVideoItem;
class QProcess;
class QTimer;
class QVideoFrame;
class Ui_FFMPEGTest;
struct AVFrame;
namespace Mlt {
class Consumer;
class Frame;
}

// The audio bytes MLT's thread appends and the audio sink reads, under one lock.
class LockedAudioBuffer : public QIODevice
{
public:
    void append(const char* data, qint64 size);
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    mutable QMutex m_lock;
    QByteArray m_bytes;
};

// Plays a media file through MLT into the page's video item, for at most
// five minutes or until stopped; also decodes a file's pictures one by one
// with FFmpeg.
class WorkerThread : public QThread
{
    Q_OBJECT

public:
    explicit WorkerThread(QObject* parent = nullptr);
    // Stops the playback and waits for the thread.
    ~WorkerThread() override;

    // Opens the video stream of a local file for RequestFrame: 0 when it is
    // ready, -1 when the file cannot be opened or its video not decoded.
    int initFromFile(const QString& fileName);
    // The next picture of the stream opened by initFromFile, null at its end
    // or on an error; the caller frees it with av_frame_free.
    AVFrame* RequestFrame();

    void setVideoItem(QGraphicsVideoItem* item);
    void setFileName(const QString& fileName) { m_fileName = fileName; }
    void requestStop() { m_stop = true; }
    int framesShown() const { return m_framesShown; }
    LockedAudioBuffer& audioBuffer() { return m_audio; }

    static void on_frame_show(mlt_consumer, void* self, mlt_event_data data);

signals:
    void frameReady();
    void failed(const QString& error);

protected:
    void run() override;

private:
    QGraphicsVideoItem* m_videoItem = nullptr;
    float m_scale = 1.0f;
    QString m_fileName;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_framesShown{0};
    LockedAudioBuffer m_audio;
    FfmpegStream m_video; // what RequestFrame decodes
    bool m_flushed = false;
};

// An MLT frame listener that only logs the frame's position.
void frameReadyCallback(Mlt::Consumer& consumer, Mlt::Frame& frame, void* self);

// What the ffmpeg tool's error stream tells of its input.
struct FfmpegStreamInfo {
    qint64 durationMs = -1;
    QSize size;
    float fps = 0.0f;
    QString time; // progress
};

class FFMPEGTest : public QWidget
{
    Q_OBJECT

public:
    explicit FFMPEGTest(QWidget* parent = nullptr);
    ~FFMPEGTest() override;

    // The file played and decoded: FENRA_DEV_TEST_VIDEO unless set.
    void setTestFile(const QString& fileName);
    WorkerThread* worker() const { return m_worker; }
    QGraphicsVideoItem* videoItem() const { return m_videoItem; }
    const FfmpegStreamInfo& streamInfo() const { return m_info; }
    int framesReceived() const { return m_frameCount; }

    // A frame of size filled with one BGRA colour, row by row at the frame's
    // own stride.
    static QVideoFrame solidBgraFrame(QSize size, uchar b, uchar g, uchar r, uchar a);
    // Reads one chunk of ffmpeg's error stream into info.
    static void parseFfmpegMessages(const QString& text, FfmpegStreamInfo& info);

public slots:
    void on_pushButton_clicked();
    void onReadyReadStandardOutput();
    void onReadyReadStandardError();
    // Starts the ffmpeg found on the PATH on the test file, from startMs for
    // endMs - startMs (to the end when endMs is not after startMs), its
    // frames as raw RGB on the standard output.
    void runFFMPEG(long startMs = 0, long endMs = 0);
    // Shows the frames read so far in the label, one a second, waiting
    // while the tool has not sent the next one yet.
    void runTask();

private:
    void showNextFrame();
    void countFrames();

    Ui_FFMPEGTest* ui;
    QProcess* m_process = nullptr;
    QByteArray m_frames;
    int m_width = 0;
    int m_height = 0;
    float m_frameRate = 0.0f;
    qint64 m_durationMs = 0;
    int m_frameCount = 0;
    int m_shownFrames = 0;
    QByteArray m_errorLine; // the tool's error stream up to its last line end
    QTimer* m_showTimer = nullptr;
    FfmpegStreamInfo m_info;
    QString m_testFile;
    QGraphicsVideoItem* m_videoItem = nullptr;
    WorkerThread* m_worker = nullptr;
};
