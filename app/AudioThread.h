#pragma once

// Developer test of FFmpeg's audio decoding: decodes a file's sound whole
// and plays it on the default output, where the output takes its format.

#include "app/FfmpegStream.h"

#include <QAudioFormat>
#include <QByteArray>
#include <QString>
#include <QThread>
#include <atomic>

class AudioThread : public QThread
{
    Q_OBJECT

public:
    explicit AudioThread(QObject* parent = nullptr);
    // Stops the playback and waits for the thread.
    ~AudioThread() override;

    void setFileName(const QString& fileName) { m_fileName = fileName; }
    void requestStop() { m_stop = true; }

    // Decodes the file's audio stream into samples(): interleaved 32-bit
    // float at the stream's own rate and channel count. False when the file
    // has no sound FFmpeg can decode.
    bool decode();
    const QByteArray& samples() const { return m_audio; }
    QAudioFormat format() const { return m_format; }

signals:
    // A frame of sound was decoded.
    void frameReady();
    void failed(const QString& error);

protected:
    void run() override;

private:
    QString m_fileName;
    FfmpegStream m_sound; // open while decode runs
    QByteArray m_audio;
    QAudioFormat m_format;
    std::atomic<bool> m_stop{false};
};
