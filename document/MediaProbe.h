#pragma once

// The one check of whether a path is a usable video, made before MLT opens it:
// a regular local file (no FIFO, device, folder, URL or other protocol) whose
// container FFmpeg reads as that one file (no playlist such as HLS or DASH, no
// concat list, no image sequence, no demuxer that opens other files or URLs,
// no text shown as a picture), whose data is complete as far as its index
// tells, with a video stream and a finite length. Images and audio-only files
// are refused. Every path into a task (import, the check of the batch page,
// the media of a project, setUrl) goes through probeMedia, so that nothing
// opens a file that would block, loop for hours or decode garbage.

#include "engines/LocalMedia.h"
#include "engines/TaskServices.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <tuple>

struct MediaInfo
{
    QString error;  // why the file is refused; empty when it is usable
    MediaProblem problem = MediaProblem::None;
    int width = 0;
    int height = 0;
    int fpsNum = 0;
    int fpsDen = 0;
    int64_t frames = 0;  // length at the video stream's own rate
    QString codec;       // the video stream's decoder, as FFmpeg names it
    qint64 bytes = 0;    // the file's size
    // The most pictures decoded to reach one: the longest run from a key
    // picture to the next, as the container's index tells (its length when
    // the index does not).
    int64_t keyInterval = 0;

    bool usable() const { return error.isEmpty(); }
};

// Largest picture side and frame count a task accepts (a 24-hour video at 60
// frames per second).
constexpr int kMaxMediaSide = kMaxTaskPictureSide;
constexpr int64_t kMaxMediaFrames = 24LL * 3600 * 60;

MediaInfo probeMedia(const QString& path);

// A file as the kernel has it now (device, inode, size, times): a file
// written again has new times, one put in its place another inode. None for
// what is not a regular local file. What is learnt of a clip is kept by it.
using ClipFileIdentity = std::tuple<dev_t, ino_t, off_t, time_t, long, time_t, long>;
std::optional<ClipFileIdentity> clipFileIdentity(const QString& path);

// A medium inside a task's timeline: a video as probeMedia admits it, or a
// sound file (a remix's music; its length in milliseconds, at a "rate" of
// 1000/1, width and height 0). What a file holds is probed once while it
// stays the same file unchanged (its device, inode, size and times): a
// project names one clip from many producers and many tasks, and its reader,
// its weighing and its pictures each ask. A file that could not be read
// (MediaProblem::Unreadable) is probed again when next asked.
MediaInfo probeClipMedia(const QString& path);

// How many files probeClipMedia has really opened and probed so far.
qint64 clipProbeCount();

// False when the container announces media data beyond the end of the file
// (a download or copy cut short), or when the file cannot be opened at all.
bool mediaDataComplete(const QString& path);

// Whether FFmpeg opens `path` as a local file, reads its streams' parameters
// and finds a stream it can decode: what MLT's avformat producer asks of a
// file before it loads it as a clip.
bool mediaReadable(const QString& path);
