#pragma once

// AI patches handed from the inpainting to an export that renders beside it:
// the export takes each patch from memory instead of reading back and
// decoding the file that was just written. The files are written all the
// same (they are the project's); a patch not found here is read from its
// file. Patches are kept only while an export holds a Scope, each is taken
// once, and what is kept stays under a bound.

#include <QString>
#include <opencv2/core.hpp>

class PatchHandOver
{
public:
    // Patches are kept while at least one scope is open; the last to close
    // lets go of what was never taken.
    class Scope
    {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    // What all kept patches may hold at once.
    static constexpr size_t kCapacityBytes = size_t(256) << 20;

    // Keeps `rgba` (8-bit RGBA, the pixels the file at `path` holds) when a
    // scope is open and there is room. What `path` kept before goes in any
    // case: an empty `rgba` (the file could not be written) leaves nothing.
    static void put(const QString& path, const cv::Mat& rgba);
    // The patch kept under `path`, no longer kept; empty when there is none.
    static cv::Mat take(const QString& path);
    // Whether a scope is open (patches are wanted).
    static bool isOpen();
    // Bytes kept now.
    static size_t keptBytes();
};
