#pragma once

// The batch rows' pictures of tasks: the key frame of the clip shown at the
// middle of a task's timeline nearest that middle (document/KeyFramePicture),
// or that middle drawn when no clip shows there, at the row's size; the
// placeholder of a row without one. A clip's picture is kept by its file
// (device, inode, size and times, as its probe is kept) and its time, so
// that the import, a project's opening and the next opening of the same
// unchanged clip decode it once. A project's pictures are drawn in helper
// processes (TaskPictureProcess), each bounded on its own.

#include "document/KeyFramePicture.h"
#include "engines/TaskWeight.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace Mlt {
class Profile;
class Tractor;
} // namespace Mlt

class RowPictures
{
public:
    RowPictures() = delete;

    // Twice the row's 112 x 63, for dense screens.
    static constexpr QSize kThumbnailSize{kRowPictureWidth, kRowPictureHeight};

    // What a row shows while its task has no picture.
    static QImage placeholder();
    // `image` fitted within kThumbnailSize; a smaller one keeps its size.
    static QImage bounded(QImage image);
    // The size, within the row's picture, of a frame of `profile` as shown
    // (its display aspect), in even numbers; never larger than the profile.
    static QSize sizeOf(Mlt::Profile& profile);

    // The key frame a task's row shows: that of the clip shown at the middle
    // of `tractor`, `length` frames long; none when no clip shows there.
    static std::optional<KeyFrameRequest> requestOf(Mlt::Tractor& tractor, Mlt::Profile& profile, int length);
    // The picture of `request`, kept from before or decoded here on
    // `decoderThreads` threads (0: one per core) and kept.
    static QImage keyFrame(const KeyFrameRequest& request, int decoderThreads = 0);
    // The picture kept of `request`; null when none is, or its file has
    // changed since.
    static QImage kept(const KeyFrameRequest& request);
    static void keep(const KeyFrameRequest& request, const QImage& picture);
    // Lets every kept picture go: each is decoded again when next asked.
    static void forget();

    // The row's picture of a task text, on any thread: the key frame
    // nearest the middle of the clip shown there, or, when no clip shows
    // there, the middle frame drawn from a copy of its timeline; decoded on
    // `decoderThreads` threads (0: one per core). Never kept: each call
    // decodes it.
    static QImage thumbnailOf(const QString& text, int decoderThreads = 0);

    // The pictures of a project's tasks as it is opened: each one kept is
    // that one, each other drawn in one of a few helper processes, once for
    // every task that asks the same picture.
    class Drawing
    {
    public:
        explicit Drawing(int helpers);
        ~Drawing();
        Drawing(const Drawing&) = delete;
        Drawing& operator=(const Drawing&) = delete;

        // The picture of the task read from `text`, whose timeline is
        // `tractor` (null: none) of `length` frames; null when it has none
        // or it was stopped. While a helper draws it, `stop` is asked every
        // 20 ms with the processor time (µs) the picture took so far: once
        // true, the helper is ended. `cancelled` also ends the waits for a
        // helper and for a picture another task asked.
        QImage draw(Mlt::Tractor* tractor, Mlt::Profile& profile, int length, const QString& text,
                    const std::atomic<bool>& cancelled, const std::function<bool(qint64 pictureUs)>& stop);

        // What the helpers took so far: processor time (µs), and what they
        // hold resident (kB). Any thread.
        qint64 processorUs() const;
        qint64 residentKb() const;

    private:
        struct Helpers;
        std::unique_ptr<Helpers> m;
    };
};
