#pragma once

// Small videos made on the fly with ffmpeg for the tests and benchmarks: a
// lavfi background, optional moving squares, optional burned-in subtitles
// (Noto CJK) at known frames and places, and a sine tone as long as the
// picture. Each video is made once and cached by its parameters; the same
// video without subtitles is the clean reference.

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

namespace Mlt {
class Profile;
}

namespace fenra::test {

struct FixtureSubtitle
{
    QString text;          // may hold Chinese; one line
    int firstFrame = 0;    // inclusive
    int lastFrame = 0;     // inclusive
    int x = 10;            // top-left of drawtext's text box, pixels
    int y = 10;
    int fontSize = 24;
    QString color = QStringLiteral("white");
    int borderWidth = 2;   // outline; 0 for none
    QString borderColor = QStringLiteral("black");
    // A box behind the letters ("black@0.55"); none when empty.
    QString boxColor;
    int boxBorder = 6;     // the box's margin around the letters
    // A drop shadow: the letters in shadowColor shifted by (shadowX, shadowY)
    // and blurred by shadowBlur (Gaussian sigma, pixels; 0: a hard shadow).
    // None when both shifts are 0.
    int shadowX = 0;
    int shadowY = 0;
    double shadowBlur = 0;
    QString shadowColor = QStringLiteral("black@0.8");
};

enum class FixtureBackground {
    TestSrc2,  // lavfi testsrc2: moving, colourful
    Still,     // one textured picture held for the whole clip (a still camera)
    Pan,       // a window sliding across a larger textured picture (a panning camera)
    TexturePan, // the same across a picture of fine colour texture (gravel, leaves): detail everywhere
    Shots,     // a different picture after every cut in `cuts`
    Flat,      // one plain colour, `flatColor`
    Bars,      // lavfi smptehdbars: flat fields of saturated colours
    Grid,      // a still light gradient under a white grid, 2 px lines every 64 px
    Smooth,    // a still picture of smooth mid-tone colours (colour noise in cells of 64 px, scaled up)
};

struct FixtureSquare
{
    int size = 40;
    int height = 0;        // 0: as wide as it is high
    int x0 = 20, y0 = 20;  // position at frame 0
    int dx = 3, dy = 1;    // pixels per frame
    QString color = QStringLiteral("red");
    // A lavfi source ("testsrc", "mandelbrot=start_scale=1.5") whose first picture
    // fills the square instead of the flat colour: trackers need texture.
    QString texture;
    // A round thing (an ellipse filling the square, its edge antialiased) instead of the square.
    bool round = false;
};

// A gradual change of brightness (not a cut): ffmpeg's eq brightness goes from
// 0 at frame `first` to `amount` (-1..1) at frame `last` and holds after it.
struct FixtureBrightnessRamp
{
    int first = -1; // no ramp when negative
    int last = -1;
    double amount = 0.3;
};

// Colour tags written into the video, by ffmpeg's names ("smpte170m",
// "bt709", "tv"); a tag left empty is not written. Range "pc" also makes the
// picture full range (yuvj420p).
struct FixtureColourTags
{
    QString matrix;
    QString primaries;
    QString transfer;
    QString range;
};

struct FixtureVideoSpec
{
    int width = 320;
    int height = 180;
    int fps = 25;
    int frames = 50;
    int keyFrameInterval = 0;  // frames from one key frame to the next; 0: one a second
    FixtureBackground background = FixtureBackground::TestSrc2;
    bool square = false;
    FixtureSquare squareSpec;
    QList<FixtureSquare> moreSquares; // with `square`: drawn over it, in order
    int panPixelsPerFrame = 4;   // Pan, TexturePan: horizontal speed of the window, to the left when negative
    QList<int> cuts;             // Shots: frame numbers where a new shot starts
    QString flatColor = QStringLiteral("0x4070a0"); // Flat: the colour
    FixtureBrightnessRamp brightnessRamp; // over the background, under square and subtitles
    // Sensor noise over the picture and its squares, under the subtitles: ffmpeg's
    // noise strength (0: none), changing every frame, the same in the clean video.
    int noise = 0;
    bool audio = true;
    int audioRate = 48000;  // the tone's sample rate
    int audioChannels = 1;  // 2: the tone on both channels
    QList<FixtureSubtitle> subtitles;
    FixtureColourTags colourTags; // untagged by default
    // Encoded losslessly: the subtitled and the clean video then hold the
    // same pixels wherever the subtitles are not (a lossy encode spends its
    // bits by the whole picture, so the subtitles would change the rest too).
    bool lossless = false;
};

// `frames` frames of `width` x `height` at 25 fps without sound, a key frame
// every `keyFrameInterval` frames (0: one a second).
inline FixtureVideoSpec silentClip(int width, int height, int frames = 50, int keyFrameInterval = 0)
{
    FixtureVideoSpec s;
    s.width = width;
    s.height = height;
    s.frames = frames;
    s.keyFrameInterval = keyFrameInterval;
    s.audio = false;
    return s;
}

// A clip that scores are measured on: silent, and lossless so that the
// clean and the subtitled file differ only where the letters are.
inline FixtureVideoSpec measuredClip(int width, int height, int frames, FixtureBackground background)
{
    FixtureVideoSpec s = silentClip(width, height, frames);
    s.background = background;
    s.lossless = true;
    return s;
}

// What ffprobe reads of a video file (its frames counted by decoding).
struct FixtureProbe
{
    bool ok = false;
    int frames = 0;
    int width = 0;
    int height = 0;
    QString frameRate;   // "25/1"
    QString videoCodec;  // "h264"
    QString pixelFormat; // "yuv420p"
    QString colorSpace;  // ffprobe's words: "unknown" when untagged
    QString colorPrimaries;
    QString colorTransfer;
    QString colorRange;
    QString audioCodec;  // empty without audio
    double audioSeconds = 0;
};

class FixtureVideo
{
public:
    // Path of the MP4 (H.264 yuv420p, or yuvj420p at full range; AAC when audio),
    // made when missing.
    // Fails the calling test (and returns an empty string) when ffmpeg fails.
    static QString make(const FixtureVideoSpec& spec);
    // The video of `spec` copied to `path`: a file of the caller's own, never
    // probed before. Empty (and the calling test failed) when it cannot be.
    static QString copyTo(const FixtureVideoSpec& spec, const QString& path);
    // The same video without its subtitles: the reference for removal tests.
    static QString clean(const FixtureVideoSpec& spec);

    // Sets `profile` to the video's frame rate, progressive, square pixels, at
    // `size` (the video's own size when empty): MLT then reads it frame for frame.
    static void setProfile(Mlt::Profile& profile, const FixtureVideoSpec& spec, QSize size = QSize());

    // A textured square moving 3 px right and 1 px down per frame over a still
    // picture, without sound: a clip the trackers can follow.
    static FixtureVideoSpec movingSquare(int frames);

    // 640 x 360 colour bars (flat fields of saturated colours) of 10 frames,
    // without sound, tagged BT.709 at `range` ("tv", or "pc": full range).
    static FixtureVideoSpec colourBars(const QString& range);

    // Where the square is on frame n.
    static QRect squareAt(const FixtureVideoSpec& spec, int n);

    // Frame n of a video file decoded by ffmpeg, as RGB32; null on failure.
    static QImage frame(const QString& path, int n);
    // Frames first .. first + count - 1 decoded by one ffmpeg run, as RGB32;
    // fewer when the video ends sooner, none on failure.
    static QList<QImage> frames(const QString& path, int first, int count);

    // Streams of a video file as ffprobe sees them; ok false when it fails.
    static FixtureProbe probe(const QString& path);
    // What ffprobe reads of the first video stream for `entries`
    // ("stream=width,height", "frame=pict_type"): one line per stream or
    // frame, its fields joined by commas; empty when it fails.
    static QStringList videoEntries(const QString& path, const QString& entries);
    // The mean volume of a file's sound over all its channels, in dB, as
    // ffmpeg's volumedetect reads it; NaN when it cannot.
    static double meanVolume(const QString& path);

    // The pixels where two frames differ by more than `threshold` on any
    // channel, as their bounding box: with a subtitled and a clean frame,
    // the box of the subtitle's ink.
    static QRect differenceBox(const QImage& a, const QImage& b, int threshold = 48);

    // The largest difference of any channel between two frames inside `area`.
    static int largestDifference(const QImage& a, const QImage& b, const QRect& area);

    // Folder of the cached videos.
    static QString cacheDir();

    // Noto CJK, used for every subtitle.
    static QString fontFile();

private:
    static QString build(const FixtureVideoSpec& spec, bool withSubtitles);
};

// 640 x 360, 6 s of a camera panning `pan` px a frame (to the left when
// negative) over `background`: a caption of 91 frames (10..100) with a
// coloured square crossing under its letters near its end, a gap, and a
// second caption (115..145) with another square crossing under its letters
// at its start, the other way.
inline FixtureVideoSpec panUnderCaptionsVideo(int pan, FixtureBackground background)
{
    FixtureVideoSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.frames = 150;
    spec.audio = false;
    spec.background = background;
    spec.panPixelsPerFrame = pan;
    spec.subtitles = {
        {QStringLiteral("第一句字幕 First subtitle"), 10, 100, 150, 292, 28},
        {QStringLiteral("第二句 the second one"), 115, 145, 200, 292, 28},
    };
    // Each square's middle under the letters' middle at `frame`.
    auto crossing = [](int frame, int dx, const QString& colour) {
        FixtureSquare q;
        q.size = 60;
        q.dx = dx;
        q.dy = 0;
        q.x0 = 320 - q.size / 2 - dx * frame;
        q.y0 = 280;
        q.color = colour;
        return q;
    };
    spec.square = true;
    spec.squareSpec = crossing(96, pan >= 0 ? 8 : -8, QStringLiteral("0x30c040"));
    spec.moreSquares = {crossing(118, pan >= 0 ? -8 : 8, QStringLiteral("0x3060ff"))};
    return spec;
}

} // namespace fenra::test
