#pragma once

// Renders a copy of a task's timeline, given as its MLT XML, into a video file:
// the whole timeline, or the export range stored in its metadata. Frames are
// rendered by MLT on several threads in order, as yuv420p (the decoder's own
// pictures, so that pixels outside the removal regions reach the encoder as
// decoded), and encoded with libavcodec. The file is written under a temporary
// name in the target's folder and renamed only when the export has completed,
// so that a stopped or failed export leaves nothing under the target's name.
// The finished file replaces only what had the target's name when the export
// began, held open since; a file that took the name since is never replaced.
// The export holds the target's folder from its start to its end, and the
// video takes the target's access as it is when it takes its place.

#include "document/ExportEncoder.h"

#include <QString>
#include <atomic>
#include <functional>
#include <future>
#include <optional>

namespace OutputFile {
class WorkingFile;
} // namespace OutputFile

namespace Mlt {
class Producer;
class Profile;
class Tractor;
} // namespace Mlt

// The encoder settings of every export, kept in this one place.
struct ExportEncoding
{
    const char* videoCodec;
    const char* audioCodec;
    const char* pixelFormat;
    int crf;                 // constant quality of libx264, lower is better
    const char* preset;      // libx264's speed preset
    int audioChannels;
    // Frames rendered at once, each on a thread of its own, handed to the
    // encoder in order.
    int renderThreads;
    // A constant quantiser in place of crf when 0 or more; 0 is lossless.
    int qp = -1;
    // Decoder threads of each video clip: one thread cannot keep up with the
    // encoder, which takes most of the cores.
    int decodeThreads = 4;
};

inline constexpr ExportEncoding kExportEncoding{"libx264", "aac", "yuv420p", 18, "veryfast", 2, 3};

class VideoExporter
{
public:
    enum Result {
        Finished = 0,
        Stopped = 1,
        Failed = -1,
    };

    // profile: the task's; the export renders at its size and frame rate.
    // duration: the timeline's frames (MultitrackModel::getDuration); the
    // copy made from the XML may hold more, such as the metadata's entry.
    VideoExporter(const Mlt::Profile& profile, QString xml, int duration, QString path,
                  const ExportEncoding& encoding = kExportEncoding);

    // Asked on the calling thread while the export runs; true ends it.
    void setStop(std::function<bool()> stop) { m_stop = std::move(stop); }
    // (frames written, frames to write), called on the calling thread.
    void setProgress(std::function<void(int, int)> progress) { m_progress = std::move(progress); }
    // Asked before the frame at timeline `position` is rendered, in order, on
    // a render thread, with the export's own copy of the timeline (made from
    // the XML): it may wait for the frame to be ready and bring the copy up to
    // date (until `cancelled`). False ends the export: stopped when the stop
    // function says so, else failed.
    using FrameGate = std::function<bool(int position, Mlt::Tractor& copy, const std::atomic<bool>& cancelled)>;
    void setFrameGate(FrameGate gate) { m_gate = std::move(gate); }

    // Blocks until the file is written, the export is stopped or has failed.
    Result run();
    // Why the export failed; empty otherwise.
    const QString& error() const { return m_error; }
    // Frames of the exported range, known once run() has read the timeline.
    int frameCount() const { return m_frames; }

    // The calling thread looks at the stop request at least this often.
    static constexpr int kStopPollMilliseconds = 20;

private:
    Result fail(const QString& reason);
    // `unreadable` (when valid) names the first clip file that cannot be read.
    Result encode(Mlt::Producer& timeline, Mlt::Tractor& copy, int first, const OutputFile::WorkingFile& part,
                  std::future<QString>& unreadable);

    const Mlt::Profile& m_profile;
    const ExportEncoding m_encoding;
    QString m_xml;
    int m_duration;
    QString m_path;
    std::function<bool()> m_stop;
    std::function<void(int, int)> m_progress;
    FrameGate m_gate;
    QString m_error;
    int m_frames = 0;
    // Colour tags of the first clip's file, which the export keeps.
    std::optional<SourceColourTags> m_sourceTags;
    int m_audioRequest = 0; // the channels the sound is asked with
};
