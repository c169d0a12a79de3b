#pragma once

// Writes rendered frames into a video file with libavcodec and libavformat:
// yuv420p pictures to the video encoder as they are (no conversion), MLT's
// audio converted to planar float for the audio encoder. The container
// follows from the file name. The file is written and read back through a
// descriptor its caller holds (never by a name, which could lead elsewhere),
// and never closed here. Audio is encoded on a thread of its own, beside the
// video encoder's.

#include "engines/SourceColour.h"

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <framework/mlt.h>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct ExportEncoding;

// A file FFmpeg reads or writes through a descriptor, at a position of its own.
struct HeldDescriptor
{
    int fd = -1;
    int64_t position = 0;
};

class ExportEncoder
{
public:
    struct Video
    {
        int width = 0;
        int height = 0;
        int frameRateNum = 25;
        int frameRateDen = 1;
        int sampleAspectNum = 1;
        int sampleAspectDen = 1;
        int colorspace = 709; // MLT's number
        bool fullRange = false;
        // The source's colour tags (libavutil's numbers), copied as they are,
        // so that an untagged source gives an untagged file and a tagged one
        // keeps its tags; fullRange decides the range all the same.
        // Without them the tags follow colorspace and fullRange.
        std::optional<SourceColourTags> sourceTags;
    };
    static constexpr int kSampleRate = 48000;

    ExportEncoder() = default;
    ~ExportEncoder();
    ExportEncoder(const ExportEncoder&) = delete;
    ExportEncoder& operator=(const ExportEncoder&) = delete;

    // Empties the file open (for writing) as `fd` and opens both encoders
    // on it; `name` (the file the user chose) gives the container and is
    // what messages name. `fd` stays open and its offset is not used.
    bool open(int fd, const QString& name, const Video& video, const ExportEncoding& encoding);
    // One picture in MLT's yuv420p layout, at the size given to open(): the
    // encoder reads it where it lies and holds `owner` (the MLT frame whose
    // buffer it is) until it has taken its copy. A picture whose frame says
    // it is at the other range ("full_range") is written at the stream's.
    bool writeVideo(uint8_t* image, mlt_frame owner);
    // One frame's audio as MLT hands it.
    bool writeAudio(const void* samples, mlt_audio_format format, int count, int channels);
    // Drains the encoders and closes the file.
    bool finish();
    const QString& error() const { return m_error; }

    // Whether the file open (for reading) as `fd` holds a video stream with
    // at least one frame, read from its header (nothing is decoded); `fd`
    // stays open and its offset is not used.
    static bool holdsPicture(int fd);

private:
    bool fail(const QString& what, int code = 0);
    // Sends `frame` (null drains) and writes what comes out; false with `error` set.
    bool encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame, AVPacket* packet, QString& error);
    // Hands `samples` pending samples to the audio thread.
    bool queueAudio(int samples);
    void encodeAudioLoop();
    // True once the audio thread has failed; its reason becomes error().
    bool audioFailed();
    void stopAudio();
    void close();

    AVFormatContext* m_output = nullptr;
    HeldDescriptor m_target; // the file the muxer writes
    AVCodecContext* m_video = nullptr;
    AVCodecContext* m_audio = nullptr;
    AVStream* m_videoStream = nullptr;
    AVStream* m_audioStream = nullptr;
    AVPacket* m_packet = nullptr;
    AVPacket* m_audioPacket = nullptr;
    Video m_size;
    int m_channels = 2;
    int m_audioFrameSize = 1024; // samples the audio encoder takes at once
    int64_t m_videoPts = 0;
    int64_t m_audioPts = 0;
    bool m_headerWritten = false;
    std::vector<std::vector<float>> m_pending; // per channel, not yet encoded
    QString m_error;

    // The muxer takes packets from both encoders' threads.
    std::mutex m_muxLock;
    std::thread m_audioThread;
    std::mutex m_audioLock;
    std::condition_variable m_audioChanged;
    std::deque<AVFrame*> m_audioQueue; // a null frame drains the encoder and ends the thread
    bool m_audioStopping = false;
    bool m_audioFailed = false;
    QString m_audioError;
};
