#pragma once

// Still shots for the text scan: a caption of random white ink in a box over
// a still picture, things moving or flickering behind the letters inside the
// box, the frames through x264 and a scan with a detector that misses where
// told. The scan's tests and its benchmark share them.

#include "engines/TextScan.h"
#include "support/FixtureVideo.h"

#include <QDebug>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <functional>

namespace fenra::test {

// A still shot of 120 frames at 200 x 60 with one caption of random white
// ink in the box (30, 36)-(169, 53) (single pixels or squares): over a smooth
// picture, a red thing under 60 % of the box, or white stripes over 30 % of
// the picture; a grey thing may pass along above the box, and behind the
// letters, inside the box, a blob (radius 8) may go to and fro, two blobs go
// opposite ways, or a 30 x 14 patch brighten by 50 every other frame.
struct StillShot
{
    enum Picture { RedThing, Stripes, Plain };
    enum Mover { Nothing, Blob, TwoBlobs, Patch };
    const char* name;
    Picture picture;
    double letters;  // the letters' share of the box
    int first, last; // the caption's frames
    bool passing = false;
    Mover mover = Nothing;
    QList<int> missed; // frames the detector finds nothing in
    int inkCell = 1;   // the letters' ink in squares of this side (strokes an encoder keeps)
    int frames = 120;
    int speed = 6;     // the blobs' pixels a frame

    static QRect box() { return QRect(30, 36, 140, 18); }
    QList<QRect> truth(int n) const { return n >= first && n <= last ? QList<QRect>{box()} : QList<QRect>{}; }
};

inline void drawDisc(QImage& frame, QPoint centre, int radius, QRgb colour)
{
    for (int y = centre.y() - radius; y <= centre.y() + radius; ++y)
        for (int x = centre.x() - radius; x <= centre.x() + radius; ++x)
            if ((x - centre.x()) * (x - centre.x()) + (y - centre.y()) * (y - centre.y()) <= radius * radius)
                frame.setPixel(x, y, colour);
}

inline QList<QImage> drawStillShot(const StillShot& c)
{
    const QSize size(200, 60);
    const QRect box = StillShot::box();
    QImage still(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const bool stripe = c.picture == StillShot::Stripes && x % 10 < 3;
            still.setPixel(x, y,
                           stripe ? qRgb(255, 255, 255)
                                  : qRgb(90 + int(60 * std::sin(x / 23.0)), 100 + int(70 * std::cos(y / 6.0)),
                                         120 + int(40 * std::sin((x + y) / 31.0))));
        }
    if (c.picture == StillShot::RedThing)
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left() + 20; x < box.left() + 20 + 84; ++x)
                still.setPixel(x, y, qRgb(220, 30, 30));
    QList<QPoint> ink;
    QRandomGenerator inkAt(11);
    for (int y = box.top(); y <= box.bottom(); y += c.inkCell)
        for (int x = box.left(); x <= box.right(); x += c.inkCell)
            if (inkAt.generateDouble() < c.letters)
                for (int dy = 0; dy < c.inkCell && y + dy <= box.bottom(); ++dy)
                    for (int dx = 0; dx < c.inkCell && x + dx <= box.right(); ++dx)
                        ink << QPoint(x + dx, y + dy);
    const int radius = 8;
    const int span = box.width() - 2 * radius;
    // Where a blob starting at the box's left end stands after `i` frames,
    // turning at both ends.
    auto along = [&](int i) {
        const int a = (c.speed * i) % (2 * span);
        return a < span ? a : 2 * span - a;
    };
    QList<QImage> frames;
    for (int i = 0; i < c.frames; ++i) {
        // A frame of its own, so that the detector tells them apart.
        QImage frame = still.copy();
        if (c.mover == StillShot::Blob || c.mover == StillShot::TwoBlobs)
            drawDisc(frame, QPoint(box.left() + radius + along(i), box.center().y()), radius, qRgb(200, 120, 40));
        if (c.mover == StillShot::TwoBlobs)
            drawDisc(frame, QPoint(box.right() - radius - along(i), box.center().y()), radius, qRgb(40, 150, 200));
        if (c.mover == StillShot::Patch && i % 2 == 1) {
            for (int y = box.top() + 2; y < box.top() + 16; ++y)
                for (int x = box.left() + 50; x < box.left() + 80; ++x) {
                    const QRgb p = frame.pixel(x, y);
                    frame.setPixel(x, y, qRgb(std::min(255, qRed(p) + 50), std::min(255, qGreen(p) + 50),
                                              std::min(255, qBlue(p) + 50)));
                }
        }
        if (c.passing)
            for (int y = box.top() - 8; y < box.top(); ++y)
                for (int x = 2 * i - 12; x < 2 * i; ++x)
                    if (x >= 0 && x < size.width())
                        frame.setPixel(x, y, qRgb(128, 128, 128));
        if (i >= c.first && i <= c.last)
            for (const QPoint& p : ink)
                frame.setPixel(p, qRgb(255, 255, 255));
        frames << frame;
    }
    return frames;
}

// Captions that went over a still picture, the detector never erring.
inline QList<StillShot> wentOverAStillPicture()
{
    auto twoBlobs = [](const char* name, int first, int last) {
        StillShot c{name, StillShot::Plain, 0.10, first, last, false, StillShot::TwoBlobs, {}, 3};
        c.speed = 5;
        return c;
    };
    return {
        twoBlobs("two blobs crossing in the box, letters of 10 %", 0, 39),
        twoBlobs("two blobs crossing in the box, the caption after frames without it", 20, 59),
        {"a red thing in the box, letters of 5 %", StillShot::RedThing, 0.05, 0, 39},
        {"white stripes around, letters of 5 %", StillShot::Stripes, 0.05, 0, 39},
        {"white stripes around, letters of 8 %", StillShot::Stripes, 0.08, 0, 39},
        {"white stripes around, letters of 20 %", StillShot::Stripes, 0.20, 0, 39},
        {"a red thing in the box, the caption after frames without it", StillShot::RedThing, 0.05, 20, 59},
        {"white stripes around, the caption after frames without it", StillShot::Stripes, 0.08, 20, 59},
        {"a red thing in the box, a thing passing above it, the caption after frames without it", StillShot::RedThing,
         0.05, 20, 59, true},
        {"white stripes around, a thing passing above them, the caption after frames without it", StillShot::Stripes,
         0.08, 20, 59, true},
    };
}

// Captions that stay while something moves or flickers behind their letters,
// only inside their box, the detector missing them on frames 44 to 60.
inline QList<StillShot> standingWhileSomethingMoves()
{
    QList<int> missed;
    for (int i = 44; i <= 60; ++i)
        missed << i;
    auto twoBlobs = [&](const char* name, int first, int last) {
        StillShot c{name, StillShot::Plain, 0.10, first, last, false, StillShot::TwoBlobs, missed, 3};
        c.speed = 5;
        return c;
    };
    return {
        {"a blob moving behind the letters, the caption from the first frame", StillShot::Plain, 0.10, 0, 69, false,
         StillShot::Blob, missed, 3},
        {"a blob moving behind the letters, the caption after frames without it", StillShot::Plain, 0.10, 20, 79, false,
         StillShot::Blob, missed, 3},
        twoBlobs("two blobs crossing behind the letters, the caption from the first frame", 0, 69),
        twoBlobs("two blobs crossing behind the letters, the caption after frames without it", 20, 79),
        {"a patch flickering behind the letters, the caption from the first frame", StillShot::Plain, 0.10, 0, 69,
         false, StillShot::Patch, missed, 3},
        {"a patch flickering behind the letters, the caption after frames without it", StillShot::Plain, 0.10, 20, 79,
         false, StillShot::Patch, missed, 3},
    };
}

// The frames through x264 at `crf` (25 frames a second, a key frame every
// second, as the fixture videos), decoded again; empty when ffmpeg fails.
inline QList<QImage> encoded(const QList<QImage>& frames, int crf)
{
    QTemporaryDir dir;
    if (frames.isEmpty() || !dir.isValid())
        return {};
    const QString path = dir.filePath(QStringLiteral("shot.mp4"));
    const QSize size = frames.first().size();
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                  QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),
                  QStringLiteral("-s"), QStringLiteral("%1x%2").arg(size.width()).arg(size.height()),
                  QStringLiteral("-r"), QStringLiteral("25"), QStringLiteral("-i"), QStringLiteral("-"),
                  QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                  QStringLiteral("veryfast"), QStringLiteral("-crf"), QString::number(crf), QStringLiteral("-g"),
                  QStringLiteral("25"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
    if (!ffmpeg.waitForStarted())
        return {};
    for (const QImage& f : frames) {
        const QImage bgra = f.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < bgra.height(); ++y)
            ffmpeg.write(reinterpret_cast<const char*>(bgra.constScanLine(y)), qint64(bgra.width()) * 4);
        ffmpeg.waitForBytesWritten(-1);
    }
    ffmpeg.closeWriteChannel();
    if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        qWarning() << "ffmpeg failed:" << ffmpeg.readAllStandardError();
        return {};
    }
    return FixtureVideo::frames(path, 0, int(frames.size()));
}

// The caption frames left without the caption's region, and the frames
// without a caption given one, after a scan with stride 8 and a detector
// that finds the box on every caption frame but the missed ones.
struct StillShotScan
{
    QStringList lost, carried;
    int settled = 0; // frames the scan gave back
};

// The frames scanned with stride 8 as the analysis does, frames in while
// the scan takes them, settled frames out; `found` is what the detector
// finds in frame n.
struct ScanRun
{
    QList<Subtitle_QRect> frames;
    int detections = 0;
};

inline ScanRun scanWithStride8(const QList<QImage>& frames, const std::function<QList<QRect>(int)>& found)
{
    TextScan::Params params;
    params.stride = 8;
    TextScan scan(
        int(frames.size()), params, 3,
        [&](int, const QImage&, const std::any& original) { return found(std::any_cast<int>(original)); },
        [](const QRect& r) { return r; });
    ScanRun run;
    int next = 0;
    while (!scan.done()) {
        if (scan.wantsFrame()) {
            scan.addFrame(next, frames[next], next);
            ++next;
        }
        scan.takeSettled(run.frames, scan.wantsFrame() ? 0 : 20);
    }
    run.detections = scan.detections();
    return run;
}

inline StillShotScan scanStillShot(const StillShot& c, const QList<QImage>& frames)
{
    const QList<Subtitle_QRect> out =
        scanWithStride8(frames, [&](int n) { return c.missed.contains(n) ? QList<QRect>() : c.truth(n); }).frames;
    StillShotScan result;
    result.settled = int(out.size());
    for (int i = 0; i < std::min<int>(int(out.size()), c.frames); ++i) {
        if (!c.truth(i).isEmpty() && out[i].rects != c.truth(i))
            result.lost << QString::number(i);
        if (c.truth(i).isEmpty() && !out[i].rects.isEmpty())
            result.carried << QString::number(i);
    }
    return result;
}

} // namespace fenra::test
