#pragma once

// Reads frames of a private copy of a task's timeline, made from the task MLT
// XML, so that a long run (the text analysis) never moves the timeline that the
// preview shows. Frames are decoded one step ahead on a thread of the reader's
// own while the caller works on the previous one.

#include "engines/Yuv420Region.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace Mlt {
class Frame;
class Producer;
class Profile;
class Service;
} // namespace Mlt

class TimelineReader
{
public:
    // What a frame is read as: RGBA, or the decoder's own 8-bit YUV 4:2:0,
    // which a reader that needs only part of the picture converts itself.
    enum class Format { Rgba, Yuv420p };

    // One frame read; its pictures are laid over the frame's buffer and are
    // valid while `frame` lives.
    struct Picture
    {
        int position = 0;
        std::unique_ptr<Mlt::Frame> frame;
        QImage image;        // Format::Rgba: an RGBA QImage
        Yuv420Image yuv;     // Format::Yuv420p: the three planes...
        YuvColour colour;    // ...and how they turn into R'G'B'
    };

    // The copy of the timeline in `xml` (task MLT XML), made on `profile`;
    // its clips decode on `decoderThreads` threads each (0: one per core).
    TimelineReader(Mlt::Profile& profile, const QString& xml, int decoderThreads = 0);
    // Stops the read-ahead and lets the copy go (see releaseCopy).
    ~TimelineReader();
    TimelineReader(const TimelineReader&) = delete;
    TimelineReader& operator=(const TimelineReader&) = delete;

    bool isValid() const;
    // Frames of the copy; 0 when it is not valid.
    int length() const;
    // The copy, before start(); null when it is not valid.
    Mlt::Producer* copy() const { return m_copy.get(); }
    // Turns the copy's removal filters off, so that its frames show what the
    // video files hold, whatever regions the task already has. Before start().
    void leaveOutRemovalFilters();
    // For a read of one frame: its clips decode it from the key frame at or
    // before it and keep no copy of it. Before start().
    void readOneFrame();

    // Starts reading `count` frames at first, first + step, ... (step >= 1).
    // At most `ahead` frames wait, decoded, for next(). Call once.
    void start(int first, int step, int count, int ahead = 2, Format format = Format::Rgba);
    // The next frame in order; false at the end, after stop(), or when a frame
    // cannot be read.
    bool next(Picture& picture);
    // Ends the read-ahead; next() then returns false. Safe from any thread.
    void stop();

    // Lets the removal filters of a timeline copy go (they are objects of
    // their own that live until "closeObj") without deleting their folders of
    // AI patches, which are the task's.
    static void releaseRemovalFilters(Mlt::Service& copy);
    // Closes the decoders that the avformat clips under `timeline` keep open
    // in MLT's cache of open clips (their threads and frame pools); a clip
    // opens its file again when it is next read.
    static void releaseDecoders(Mlt::Service& timeline);
    // The files of the avformat clips (producers, not chains) under `copy`.
    static QStringList clipFiles(Mlt::Service& copy);
    // Every file the services under `timeline` read: its videos and sound
    // files, pictures and luma maps (the task services' media, picture and
    // luma properties, engines/TaskServices), transitions included.
    static QStringList readFiles(Mlt::Service& timeline);
    // The same of a task text, read without making anything.
    static QStringList readFiles(const QString& xml);

    // The frame's image as RGBA at width x height (0 x 0: its own size, which
    // is written back); null when there is none.
    static uint8_t* rgbaImage(Mlt::Frame& frame, int& width, int& height);
    // The same in `format` (rgba or yuv420p).
    static uint8_t* imageAs(Mlt::Frame& frame, int format, int& width, int& height);

private:
    void readAll(int first, int step, int count, int ahead, Format format);
    void releaseCopy();

    std::unique_ptr<Mlt::Producer> m_copy;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Picture> m_ready;
    bool m_finished = false;   // the reader has delivered all it will
    bool m_stopped = false;
};
