#pragma once

// FFmpeg opening a local file as the one container its first bytes show:
// never a playlist, a list of other files, a device or a protocol. What every
// reader of a source file outside MLT goes through.

#include <QString>

struct AVFormatContext;
struct AVInputFormat;

// Why a file is refused, for a caller that words it its own way
// (mediaProblemCode gives a short code).
enum class MediaProblem {
    None,
    Unreadable,   // no local regular file there to read (missing, FIFO, folder, URL), or
                  // reading it failed for the moment (no descriptor left, EIO, no memory)
    NotMedia,     // no container FFmpeg reads as a video (text, random bytes, empty)
    Playlist,     // a playlist or a format made of several files
    NoVideo,      // no moving picture: audio only, an image
    Unsupported,  // a video the program cannot take (size, frame rate, length)
    Incomplete,   // its data ends before its index or length says
};

// "unreadable", "not-media", "playlist", "no-video", "unsupported",
// "incomplete"; empty for None.
const char* mediaProblemCode(MediaProblem problem);

// Demuxers that read pictures (one file or a numbered sequence of them).
bool isImageDemuxer(const AVInputFormat* format);

// Whether FFmpeg's error `error` says the reading failed for the moment, not
// what the file holds: the same file may read later.
bool isMomentaryReadError(int error);

// Opens a regular file through FFmpeg's file protocol only (a name such as
// "pipe:" or "http:" stays a file name), with its container told from its
// first bytes and held to the single-file video containers; nullptr when it
// is anything else or FFmpeg cannot read it (`problem` then says why).
// Close the result with avformat_close_input.
AVFormatContext* openLocalMedia(const QString& path, MediaProblem* problem = nullptr);

