#pragma once

// A task's row picture as file managers draw a video's: the key frame of the
// clip shown at the middle of its timeline that lies nearest that middle,
// the one frame decoded, scaled to the row's size. Reaching any other frame
// would decode every frame from the key frame before it (250 of them for a
// camera's H.264, seconds of a core at 4K) for a picture 224 pixels wide.

#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

namespace Mlt {
class Profile;
class Tractor;
} // namespace Mlt

struct KeyFrameRequest
{
    QString path;        // the clip's file
    double seconds = 0;  // the time in the file shown at the timeline's middle
    double from = 0;     // the part of the file the clip shows, in seconds
    double to = 0;
    QSize bound;         // the largest picture wanted

    // One text, for the picture helper; a task's text never reads as one.
    QString encoded() const;
    static std::optional<KeyFrameRequest> decoded(const QString& text);
};

// The clip of `tractor` whose picture shows at `middle` (the topmost track
// that shows a picture there), when it is a media file; none for a colour,
// an image or a blank (the timeline is then drawn).
std::optional<KeyFrameRequest> keyFrameRequestOf(Mlt::Tractor& tractor, Mlt::Profile& profile, int middle,
                                                 QSize bound);

// The key frame of `request.path` nearest `request.seconds` (within the
// clip's part when one lies there), decoded alone on `decoderThreads`
// threads and scaled to fit `request.bound` at the picture's display
// aspect (never larger than it is). Null when the file yields none.
QImage keyFramePicture(const KeyFrameRequest& request, int decoderThreads = 1);
