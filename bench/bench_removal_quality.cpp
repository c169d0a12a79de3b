// Removal quality on real footage and on clips made here: the program's own
// analysis, removal and export (the batch run) with the median, Telea and AI
// methods, compared with the clean source.
// - box, cup, street, fruit: the footage script's clips (box and cup:
//   hand-held, outlined and shadowed letters, yellow on the cup clip; street:
//   a pan, letters on a translucent box; fruit: a zoom, letters at the top
//   with a soft drop shadow);
// - pattern: 20 s of 1080p testsrc2 (moving shapes, flat bars) with white
//   outlined subtitles at known frames;
// - boxed: a small (320x240) still picture with small white letters on a
//   translucent box at the top; boxedlow: the same at the bottom of a
//   480x270 picture;
// - colour: a pan at 640x360 with yellow, then cyan letters without outline;
// - leaves: a still camera on a tree whose leaves move in the wind (a real
//   clip, bench/leaves.sh), letters on a translucent black box (35 %); the AI
//   method's goal is the median blur's figure plus 1 dB, and the box's mean
//   level within 3 of the clean picture's.
// - jumps: the same tree, each picture held for 5 to 10 frames (a low-rate
//   source), the same box with letters near the top and white letters with a
//   drop shadow at the bottom (bench/leaves.sh); each caption is scored apart
//   (the top and the bottom half), with the same goals as leaves.
// - movingbox: a still 1280x720 gradient under a white grid, a dark brown box
//   (240x300) moving left to right through the band of yellow outlined
//   letters; its figure is per subtitle frame (PSNR inside the subtitle
//   grown by 4 px): the frames under 20 dB, the worst and the mean.
// - lowbox: the same over 10 s, the box down to the frame's bottom edge and
//   passing the letters' place after the first caption, larger letters; by
//   the batch and by the editor's steps, with movingbox's figure.
// - cross, crossthick, crossback, crossbackthick: the same picture, a slow
//   thing (4 px a frame) passing under the second caption and a fast one
//   (10 px a frame) crossing it the other way; a dark slow one going right
//   and a light fast one (cross...) or the reverse (crossback...); thin white
//   Latin letters with a 2 px outline, or thick yellow outlined ones; by the
//   batch and the editor's steps, with movingbox's figure.
// - figure: a pan over a fine texture, a dark figure walking along the
//   captions' row, reaching the first caption's letters as it ends and
//   crossing their place in the caption-free gap before the second; the AI
//   method's figure frame by frame as movingbox's.
// - pantexright, pantexleft, panfracright, panfracleft: a pan either way over a
//   fine colour texture or the fractal, a square crossing under a caption's
//   letters near its end and another under the next one's at its start; by
//   the batch and the editor's steps.
// - thinstill, letterbox: thin letters over a still picture, letters in a
//   black band under a panning one, the shot going on after each caption; by
//   the batch and the editor's steps.
// - stillshadow, stilldisc, stilldiscline, stilldiscgrain: a still camera on
//   a smooth picture of mid-tone colours, white CJK letters of 44 px with a
//   soft drop shadow and no outline; nothing moving, or a light disc passing
//   beside and under the letters (standing where they were after them) and a
//   dark square crossing it; ...line: a 2 px outline in place of the shadow;
//   ...grain: sensor noise. Goal: the AI method is never below the median blur
//   (inside the subtitle, frames under 20 dB, the worst frame's pixels off by
//   more than 30 levels) and leaves no such pixel on stillshadow.
// - stillbox, stillboxsmooth, stillboxsquare, stillboxdark: a caption on a
//   50 % black box over a still 1280x720 picture for 5 s, caption-free
//   frames before and after it; another picture, letters and margin; a red
//   square crossing inside the box; a dark shape crossing the other way. Goal: the box area within a few dB of the re-encode.
// - zoom..., pan... (clips drawn here, see DrawnClip): Latin words turning
//   yellow one by one over a scene the camera zooms into or pans across, a
//   tall dark figure walking along the captions' row, reaching the letters
//   before, at or after the first caption's end, either way; crowd,
//   crowdback, crowdstill: three figures of their own sizes and shades
//   crossing each other under CJK captions with a short gap, the light
//   flickering by 7 % at 3 Hz, on a pan either way or a still camera;
//   ...crf18, ...crf23, ...crf26: the subtitled clip H.264-encoded at that
//   quality, its subtitle frames those that show a caption.
// The AI method's figure frame by frame (as movingbox's) is printed for every
// clip; it is a goal on the clips of things moving under the letters. With a
// median blur run in the same mode (the editor's steps against the
// frame-by-frame analysis), the AI's subtitle frames below the median blur
// on the same frame are counted; the goal is none.
// Each clip runs in its analysis modes (fast: sampled frames and one band;
// precise: every frame; editor: every frame, then "AI消除" on each region
// the analysis made and the export, as in the editor). Figures:
// - subtitle frames missed: no region holds 90 % of the subtitle's pixels,
// - frames with a region but no subtitle,
// - region area outside the subtitle's footprint (its pixels' bounding box
//   grown by 8 px), in percent of the frame, averaged over frames with a region,
// - PSNR inside the subtitle's pixels grown by 4 px,
// - PSNR of the rest of the frame,
// - the share of subtitle pixels still closer to the input than to the source,
// - pattern: frames whose PSNR above the subtitle band (against the clean
//   source) falls by more than 1 dB below that of the program's own export of
//   the subtitled clip without regions.
// The subtitle's pixels are where clean and subtitled differ by more than 24
// levels in a channel. A plain export of the clean source is the reference
// for what the encoder alone costs. The clips made here are encoded
// losslessly, as the footage is: the subtitled clip then holds the clean
// one's pixels wherever the subtitle is not.
//
// The footage script comes from FENRA_FOOTAGE_MAKER (default: make.sh in the
// footage folder beside the source tree); its output goes to build/footage.
// The analysis area is the whole frame, as a user sets it for captions that
// may stand at the top.
// Arguments pick clips, methods (median, telea, ai) and modes (fast,
// precise). For a look at the results: FENRA_BENCH_KEEP=<folder> keeps the
// exports there, and FENRA_BENCH_REGIONS=1 lists the regions that the
// analysis made; FENRA_BENCH_AREA (below) sets the analysis area otherwise;
// FENRA_BENCH_FRAMES=1 lists the figure of each subtitle frame.
// FENRA_BENCH_TRUE_REGIONS=1 skips the analysis on the clips made here and
// gives each subtitle one region, over its frames, around its pixels grown
// by 8 px: the removal's figures apart from the detection's.

#include "BenchSupport.h"
#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "document/RegionFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <tuple>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using fenra::bench::Clock;
using fenra::bench::FrameStream;
using fenra::bench::seconds;
using fenra::test::FixtureBackground;
using fenra::test::FixtureSquare;
using fenra::test::FixtureSubtitle;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;
using fenra::test::measuredClip;

namespace {

// A removal filter the analysis made: its frames and rectangle in pixels.
struct Region
{
    int in = 0;
    int out = 0;
    cv::Rect rect;
};

struct Score
{
    double inside = 0;   // dB
    double rest = 0;     // dB
    double left = 0;     // share of subtitle pixels
    int frames = 0;
    int missed = 0;      // subtitle frames no region holds
    int falseFrames = 0; // frames with a region and no subtitle
    double outside = 0;  // region area off the footprint, share of the frame, mean over frames with a region
    std::vector<double> above; // per frame: PSNR above `aboveRows`
    std::vector<double> subtitleFrames; // per frame showing a subtitle: PSNR inside it grown by 4 px
    std::vector<int> subtitleFrameAt;   // and that frame's number
    std::vector<int> subtitleFrameOff;  // and its pixels there off the source by more than 30 levels
    std::vector<double> parts; // per part of the frame: PSNR inside the subtitle grown by 4 px there
};

double psnr(double squaredError, double samples)
{
    if (samples <= 0)
        return 0;
    const double mse = squaredError / samples;
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

cv::Size videoSize(const QString& path)
{
    const QStringList lines = FixtureVideo::videoEntries(path, QStringLiteral("stream=width,height"));
    const QStringList parts = lines.value(0).split(QLatin1Char(','));
    return parts.size() == 2 ? cv::Size(parts[0].toInt(), parts[1].toInt()) : cv::Size();
}

// `regions` as the analysis left them; `aboveRows` > 0: the PSNR of the rows
// above it, frame by frame; `parts`: rectangles scored apart; `showing`, when
// given: the frames that show a caption (on a lossy clip the encoder's noise
// around a moving edge differs by as much as a caption elsewhere).
Score score(const QString& result, const QString& clean, const QString& subbed, const std::vector<Region>& regions,
            int aboveRows, const std::vector<cv::Rect>& parts = {}, const std::vector<char>& showing = {})
{
    Score s;
    const cv::Size size = videoSize(clean);
    if (size.empty() || videoSize(result) != size)
        return s;
    FrameStream r(result, size), c(clean, size), in(subbed, size);
    double insideError = 0, insideSamples = 0, restError = 0, restSamples = 0;
    double subtitle = 0, left = 0, outside = 0;
    std::vector<double> partError(parts.size(), 0), partSamples(parts.size(), 0);
    int regionFrames = 0;
    const cv::Mat grow = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9));
    const cv::Rect frameRect(0, 0, size.width, size.height);
    cv::Mat fr, fc, fi;
    while (r.next(fr) && c.next(fc) && in.next(fi)) {
        const int n = s.frames++;
        cv::Mat diff;
        cv::absdiff(fc, fi, diff);
        cv::Mat ch[3];
        cv::split(diff, ch);
        cv::Mat ink = (ch[0] > 24) | (ch[1] > 24) | (ch[2] > 24);
        if (!showing.empty() && (n >= int(showing.size()) || !showing[n]))
            ink.setTo(0);
        cv::Mat area;
        cv::dilate(ink, area, grow);
        cv::Mat err;
        cv::absdiff(fr, fc, err);
        err.convertTo(err, CV_32F);
        err = err.mul(err);
        cv::Mat e3;
        cv::transform(err, e3, cv::Matx13f(1, 1, 1));
        const double total = cv::sum(e3)[0];
        const int areaCount = cv::countNonZero(area);
        const double inside = cv::mean(e3, area)[0] * areaCount;
        insideError += inside;
        insideSamples += 3.0 * areaCount;
        for (size_t k = 0; k < parts.size(); ++k) {
            const cv::Mat part = area(parts[k]);
            const int partCount = cv::countNonZero(part);
            if (partCount > 0) {
                partError[k] += cv::mean(e3(parts[k]), part)[0] * partCount;
                partSamples[k] += 3.0 * partCount;
            }
        }
        restError += total - inside;
        restSamples += 3.0 * (double(area.total()) - areaCount);
        if (cv::countNonZero(ink) >= 30) {
            s.subtitleFrames.push_back(psnr(inside, 3.0 * areaCount));
            s.subtitleFrameAt.push_back(n);
            cv::Mat off, offCh[3];
            cv::absdiff(fr, fc, off);
            cv::split(off, offCh);
            s.subtitleFrameOff.push_back(cv::countNonZero(((offCh[0] > 30) | (offCh[1] > 30) | (offCh[2] > 30)) & area));
        }
        if (aboveRows > 0)
            s.above.push_back(psnr(cv::sum(e3.rowRange(0, std::min(aboveRows, size.height)))[0],
                                   3.0 * std::min(aboveRows, size.height) * size.width));

        // Still closer to the input than to the source.
        cv::Mat toIn, toClean;
        cv::absdiff(fr, fi, toIn);
        cv::absdiff(fr, fc, toClean);
        cv::transform(toIn, toIn, cv::Matx13f(1, 1, 1));
        cv::transform(toClean, toClean, cv::Matx13f(1, 1, 1));
        const int inkCount = cv::countNonZero(ink);
        subtitle += inkCount;
        left += cv::countNonZero((toIn < toClean) & ink);

        // The regions on this frame against the subtitle's pixels: a few
        // stray pixels of encoding noise are no subtitle.
        const bool shown = inkCount >= 30;
        cv::Mat covered = cv::Mat::zeros(size, CV_8U);
        for (const Region& g : regions)
            if (n >= g.in && n <= g.out)
                covered(g.rect & frameRect).setTo(255);
        const int coveredCount = cv::countNonZero(covered);
        if (shown && cv::countNonZero(covered & ink) < 0.9 * inkCount)
            ++s.missed;
        if (coveredCount > 0) {
            ++regionFrames;
            if (!shown)
                ++s.falseFrames;
            cv::Mat footprint = cv::Mat::zeros(size, CV_8U);
            if (shown) {
                const cv::Rect b = cv::boundingRect(ink);
                footprint(cv::Rect(b.x - 8, b.y - 8, b.width + 16, b.height + 16) & frameRect).setTo(255);
            }
            outside += double(cv::countNonZero(covered & ~footprint)) / double(size.area());
        }
    }
    s.inside = psnr(insideError, insideSamples);
    for (size_t k = 0; k < parts.size(); ++k)
        s.parts.push_back(psnr(partError[k], partSamples[k]));
    s.rest = psnr(restError, restSamples);
    s.left = subtitle > 0 ? left / subtitle : 0;
    s.outside = regionFrames > 0 ? outside / regionFrames : 0;
    return s;
}

// The batch run of one task; the exported file, or empty when it failed.
// `regions` receives the removal filters that the analysis made.
// `editor`: the editor's steps instead of the batch's: the analysis, then
// "AI消除" on each region it made, then the export.
QString runTask(const QString& video, int pixtype, bool analyse, bool precise, const QString& outDir,
                double& elapsed, std::vector<Region>& regions, const std::vector<Region>& given = {},
                bool editor = false)
{
    const auto task = fenra::bench::openBatchTask(video, editor ? 0 : pixtype, outDir);
    if (!given.empty()) {
        const cv::Size size = videoSize(video);
        for (const Region& g : given) {
            std::unique_ptr<Mlt::Filter> region(task->create_Filter(g.in, g.out));
            region->set("pixtype", pixtype);
            fenra::test::setRegionRect(*region, double(g.rect.x) / size.width, double(g.rect.y) / size.height,
                                       double(g.rect.width) / size.width, double(g.rect.height) / size.height);
            task->model->playlistAddFilter(task->model->rowCount() - 1, *region, false, false);
        }
        analyse = false;
    }
    task->name = "result";
    // The whole frame (centre and half sizes as fractions), or FENRA_BENCH_AREA="cx,cy,hw,hh".
    task->cropRect = {0.5, 0.5, 0.5, 0.5};
    const QStringList area = qEnvironmentVariable("FENRA_BENCH_AREA").split(QLatin1Char(','));
    if (area.size() == 4)
        task->cropRect = {area[0].toDouble(), area[1].toDouble(), area[2].toDouble(), area[3].toDouble()};
    task->analyseSubRecModeType = precise ? 1 : 0;
    if (!analyse)
        task->analyseState = 0;
    QString exported;
    if (editor && analyse) {
        const auto start = Clock::now();
        task->runAnalyse(0);
        Mlt::Playlist playlist = task->model->getTrackPlaylist(task->model->clipTrack().row);
        std::vector<std::unique_ptr<Mlt::Filter>> made;
        for (int i = 0; i < playlist.filter_count(); ++i)
            made.emplace_back(playlist.filter(i));
        for (const auto& f : made)
            task->runAISTTN_Local(f.get(), {}, {});
        // The editor's export: the timeline as it stands, straight to the file.
        const QString path = QDir(outDir).filePath(QStringLiteral("result.mp4"));
        QString error;
        const int result = task->ExportVideo(path, nullptr, &error);
        elapsed = seconds(start);
        if (result != DraftContentObj::ExportFinished) {
            std::printf("  the export failed: %s\n", qPrintable(error));
            return QString();
        }
        exported = path;
    } else {
        elapsed = fenra::bench::runBatch(*task);
    }
    regions.clear();
    if (task->model) {
        const cv::Size size = videoSize(video);
        Mlt::Playlist playlist = task->model->getTrackPlaylist(task->model->clipTrack().row);
        for (int i = 0; i < playlist.filter_count(); ++i) {
            std::unique_ptr<Mlt::Filter> f(playlist.filter(i));
            const double x = f->anim_get_double("av.x", 0), y = f->anim_get_double("av.y", 0);
            const double w = f->anim_get_double("av.w", 0), h = f->anim_get_double("av.h", 0);
            const cv::Point tl(int(std::floor(x * size.width)), int(std::floor(y * size.height)));
            const cv::Point br(int(std::ceil((x + w) * size.width)), int(std::ceil((y + h) * size.height)));
            regions.push_back({f->get_in(), f->get_out(), cv::Rect(tl, br)});
            if (qEnvironmentVariableIsSet("FENRA_BENCH_REGIONS"))
                std::printf("  region %d..%d x %.3f y %.3f w %.3f h %.3f pixtype %d\n", f->get_in(), f->get_out(), x,
                            y, w, h, f->get_int("pixtype"));
        }
    }
    if (!exported.isEmpty())
        return exported;
    if (task->getState() != 3 || task->outFiles.empty()) {
        std::printf("  the task ended in state %d: %s\n", task->getState(), task->getOutInfo().c_str());
        return QString();
    }
    return QString::fromStdString(task->outFiles.front());
}

QString footageMaker()
{
    const QByteArray given = qgetenv("FENRA_FOOTAGE_MAKER");
    if (!given.isEmpty())
        return QString::fromLocal8Bit(given);
    return QStringLiteral(FENRA_SOURCE_DIR "/../shared/footage/make.sh");
}

// A subtitle line centred on a frame `width` wide, its letters about
// `size` px wide (CJK) or half that (Latin).
FixtureSubtitle centred(const QString& text, int first, int last, int width, int y, int size)
{
    int units = 0;
    for (const QChar ch : text)
        units += ch.unicode() < 0x2e80 ? 1 : 2;
    FixtureSubtitle t{text, first, last, std::max(0, (width - units * size / 2) / 2), y, size};
    return t;
}

// The clips made here, by name.
std::map<QString, FixtureVideoSpec> ownClips()
{
    std::map<QString, FixtureVideoSpec> clips;
    {
        // White outlined lines every 5 s on the moving test pattern; "一" and
        // "二" stand on its flat bars.
        FixtureVideoSpec s = fenra::bench::fullHdSpec(500);
        s.audio = false;
        s.lossless = true;
        const int y = s.height - 120;
        s.subtitles << centred(QStringLiteral("第一句：这是一条测试字幕"), 25, 125, s.width, y, 56)
                    << centred(QStringLiteral("二月的风吹过田野"), 150, 250, s.width, y, 56)
                    << centred(QStringLiteral("The third line of the pattern"), 275, 350, s.width, y, 56)
                    << centred(QStringLiteral("最后一句，再见"), 400, 475, s.width, y, 56);
        for (FixtureSubtitle& t : s.subtitles)
            t.borderWidth = 3;
        clips[QStringLiteral("pattern")] = s;
    }
    {
        // Small letters on a translucent box at the top of a still picture.
        FixtureVideoSpec s = measuredClip(320, 240, 150, FixtureBackground::Still);
        FixtureSubtitle t = centred(QStringLiteral("静止的画面上方的字幕"), 25, 100, s.width, 14, 16);
        t.borderWidth = 0;
        t.boxColor = QStringLiteral("black@0.55");
        t.boxBorder = 5;
        s.subtitles << t;
        clips[QStringLiteral("boxed")] = s;
        // The same at the bottom of a larger picture, other letters and border.
        s.width = 480;
        s.height = 270;
        t = centred(QStringLiteral("画面下方的另一条字幕"), 30, 110, s.width, s.height - 55, 20);
        t.borderWidth = 0;
        t.boxColor = QStringLiteral("black@0.6");
        t.boxBorder = 3;
        s.subtitles = {t};
        clips[QStringLiteral("boxedlow")] = s;
    }
    {
        // Coloured letters without outline over a panning picture.
        FixtureVideoSpec s = measuredClip(640, 360, 200, FixtureBackground::Pan);
        s.panPixelsPerFrame = 2;
        FixtureSubtitle yellow = centred(QStringLiteral("黄色的字幕在这里"), 10, 85, s.width, s.height - 60, 30);
        yellow.color = QStringLiteral("yellow");
        yellow.borderWidth = 0;
        FixtureSubtitle cyan = centred(QStringLiteral("Cyan letters here"), 110, 185, s.width, s.height - 60, 30);
        cyan.color = QStringLiteral("cyan");
        cyan.borderWidth = 0;
        s.subtitles << yellow << cyan;
        clips[QStringLiteral("colour")] = s;
    }
    {
        // A dark box moving through yellow outlined letters in front of a still camera.
        FixtureVideoSpec s = measuredClip(1280, 720, 225, FixtureBackground::Grid);
        s.square = true;
        s.squareSpec = {240, 300, -240, 380, 6, 0, QStringLiteral("0x4a2c1a"), QString()};
        FixtureSubtitle first = centred(QStringLiteral("盒子从字幕下面经过"), 25, 90, s.width, 600, 48);
        FixtureSubtitle second = centred(QStringLiteral("它一直向右移动"), 125, 200, s.width, 600, 48);
        for (FixtureSubtitle* t : {&first, &second}) {
            t->color = QStringLiteral("yellow");
            t->borderWidth = 3;
        }
        s.subtitles << first << second;
        clips[QStringLiteral("movingbox")] = s;
        // Longer, the box down to the frame's bottom edge and larger letters;
        // by the batch and by the editor's steps.
        s.frames = 250;
        s.squareSpec = {240, 300, -240, 420, 6, 0, QStringLiteral("0x462814"), QString()};
        first = centred(QStringLiteral("盒子从字幕下面经过"), 25, 90, s.width, 600, 52);
        second = centred(QStringLiteral("它一直向右移动"), 125, 200, s.width, 600, 52);
        for (FixtureSubtitle* t : {&first, &second}) {
            t->color = QStringLiteral("yellow");
            t->borderWidth = 3;
        }
        s.subtitles = {first, second};
        clips[QStringLiteral("lowbox")] = s;
    }
    {
        // Two things crossing the letters' place in front of a still camera:
        // a slow one (4 px a frame) passing under the second caption, a fast
        // one (10 px a frame) the other way, crossing it there. cross: the
        // slow one dark brown going right, the fast one light blue going
        // left, under thin white Latin letters with a 2 px outline; crossback:
        // the slow one light going left, the fast one dark going right;
        // ...thick: the same under thick yellow outlined letters.
        FixtureVideoSpec s = measuredClip(1280, 720, 250, FixtureBackground::Grid);
        s.square = true;
        const FixtureSquare darkSlow{200, 270, -100, 450, 4, 0, QStringLiteral("0x4a2c1a"), QString()};
        const FixtureSquare lightFast{160, 120, 2150, 540, -10, 0, QStringLiteral("0x9ad0ec"), QString()};
        const FixtureSquare lightSlow{200, 270, 1180, 450, -4, 0, QStringLiteral("0x9ad0ec"), QString()};
        const FixtureSquare darkFast{160, 120, -1050, 540, 10, 0, QStringLiteral("0x4a2c1a"), QString()};
        FixtureSubtitle thinFirst = centred(QStringLiteral("Two boxes cross the place of these words"), 25, 90, s.width, 610, 36);
        FixtureSubtitle thinSecond = centred(QStringLiteral("The slow one passes under this line"), 125, 200, s.width, 610, 36);
        for (FixtureSubtitle* t : {&thinFirst, &thinSecond})
            t->borderWidth = 2;
        FixtureSubtitle thickFirst = centred(QStringLiteral("两个盒子从字幕下面经过"), 25, 90, s.width, 600, 52);
        FixtureSubtitle thickSecond = centred(QStringLiteral("慢的那个在这句下面"), 125, 200, s.width, 600, 52);
        for (FixtureSubtitle* t : {&thickFirst, &thickSecond}) {
            t->color = QStringLiteral("yellow");
            t->borderWidth = 3;
        }
        for (const bool back : {false, true}) {
            s.squareSpec = back ? lightSlow : darkSlow;
            s.moreSquares = QList<FixtureSquare>() << (back ? darkFast : lightFast);
            const QString name = back ? QStringLiteral("crossback") : QStringLiteral("cross");
            s.subtitles = {thinFirst, thinSecond};
            clips[name] = s;
            s.subtitles = {thickFirst, thickSecond};
            clips[name + QStringLiteral("thick")] = s;
        }
    }
    {
        // A camera panning over a fine texture, a dark figure walking along
        // the captions' row: it reaches the first caption's letters as the
        // caption ends and crosses their place in the gap before the next.
        FixtureVideoSpec s = measuredClip(640, 360, 200, FixtureBackground::TexturePan);
        s.panPixelsPerFrame = 1;
        s.square = true;
        s.squareSpec = {40, 160, -380, 200, 6, 0, QStringLiteral("0x1c1814"), QString()};
        FixtureSubtitle first = centred(QStringLiteral("一个人从字幕这一行走过"), 10, 90, s.width, 290, 28);
        FixtureSubtitle second = centred(QStringLiteral("他走过去以后还有一句"), 130, 190, s.width, 290, 28);
        s.subtitles = {first, second};
        clips[QStringLiteral("figure")] = s;
    }
    return clips;
}

// Light things on a dark, noisy picture in front of a still camera, under
// yellow CJK letters with a black outline (two captions of 86 frames): a
// round one passing under the letters at 2 px a frame, a fast square (12 px a
// frame) crossing them and a third moving down and across, the three meeting
// on the way. dark: a disc; darkwide: the round thing an ellipse, the fast one
// the other way, the third going up; darkquiet: less noise; darkgrain: more.
std::map<QString, FixtureVideoSpec> darkClips()
{
    std::map<QString, FixtureVideoSpec> clips;
    FixtureVideoSpec s = measuredClip(1280, 720, 250, FixtureBackground::Flat);
    s.flatColor = QStringLiteral("0x1c2026");
    s.noise = 12;
    s.square = true;
    FixtureSquare round{220, 0, 300, 480, 2, 0, QStringLiteral("0xd8d4cc"), QString()};
    round.round = true;
    const FixtureSquare across{150, 0, 100, 300, 5, 2, QStringLiteral("0xe8c890"), QString()};
    const FixtureSquare fast{120, 0, 1700, 560, -12, 0, QStringLiteral("0xa8d0e8"), QString()};
    FixtureSubtitle first = centred(QStringLiteral("圆的东西从字幕下面慢慢经过"), 25, 110, s.width, 600, 52);
    FixtureSubtitle second = centred(QStringLiteral("方的和斜着走的也过来了"), 135, 220, s.width, 600, 52);
    for (FixtureSubtitle* t : {&first, &second}) {
        t->color = QStringLiteral("yellow");
        t->borderWidth = 3;
    }
    s.subtitles = {first, second};
    s.squareSpec = round;
    s.moreSquares = {across, fast};
    clips[QStringLiteral("dark")] = s;
    FixtureSquare oval = round;
    oval.size = 260;
    oval.height = 180;
    oval.y0 = 500;
    s.squareSpec = oval;
    s.moreSquares = {FixtureSquare{150, 0, 100, 700, 5, -2, QStringLiteral("0xe8c890"), QString()},
                     FixtureSquare{120, 0, -1000, 540, 12, 0, QStringLiteral("0xa8d0e8"), QString()}};
    clips[QStringLiteral("darkwide")] = s;
    s.squareSpec = round;
    s.moreSquares = {across, fast};
    s.noise = 6;
    clips[QStringLiteral("darkquiet")] = s;
    s.noise = 20;
    clips[QStringLiteral("darkgrain")] = s;
    return clips;
}

// A still camera on a smooth picture of mid-tone colours, white CJK letters
// of 44 px with a soft drop shadow and no outline (two captions of 86
// frames): stillshadow, nothing moving; stilldisc, a light disc (3 px right
// and 1 px down a frame) passing beside the first caption's letters and
// under those of the second, where it stands after them, and a dark square
// (9 px a frame to the left) crossing it beside the letters; stilldiscline,
// the same with a 2 px black outline in place of the shadow; stilldiscgrain,
// the disc clip with sensor noise.
std::map<QString, FixtureVideoSpec> stillClips()
{
    std::map<QString, FixtureVideoSpec> clips;
    FixtureVideoSpec s = measuredClip(1280, 720, 250, FixtureBackground::Smooth);
    FixtureSubtitle first = centred(QStringLiteral("圆的东西从字幕旁边慢慢经过"), 25, 110, s.width, 600, 44);
    FixtureSubtitle second = centred(QStringLiteral("暗的方块从亮的圆上面穿过"), 135, 220, s.width, 600, 44);
    for (FixtureSubtitle* t : {&first, &second}) {
        t->borderWidth = 0;
        t->shadowX = 3;
        t->shadowY = 3;
        t->shadowBlur = 2.5;
    }
    s.subtitles = {first, second};
    clips[QStringLiteral("stillshadow")] = s;
    FixtureSquare disc{160, 0, 150, 420, 3, 1, QStringLiteral("0xe4dfd2"), QString()};
    disc.round = true;
    s.square = true;
    s.squareSpec = disc;
    s.moreSquares = {FixtureSquare{100, 0, 1400, 470, -9, 0, QStringLiteral("0x30261e"), QString()}};
    clips[QStringLiteral("stilldisc")] = s;
    s.noise = 10;
    clips[QStringLiteral("stilldiscgrain")] = s;
    s.noise = 0;
    for (FixtureSubtitle* t : {&first, &second}) {
        t->borderWidth = 2;
        t->shadowX = t->shadowY = 0;
    }
    s.subtitles = {first, second};
    clips[QStringLiteral("stilldiscline")] = s;
    return clips;
}

// Clips drawn here frame by frame, for what the footage fixtures cannot
// show: a camera zooming, light that flickers, several figures of their own
// sizes and shades, Latin words turning yellow one by one. The picture is
// fine colour texture over large soft shapes (detail everywhere, and corners
// for the camera's motion); the figures stand in front of it, tall and
// plain; the captions are drawn by ffmpeg's drawtext (Noto CJK) onto a layer
// laid over the frame. Each clip and its clean twin are encoded losslessly,
// or the subtitled clip at a given quality.
struct DrawnFigure
{
    int width = 40, height = 160;
    cv::Scalar colour{20, 24, 28}; // BGR
    double x0 = 0;                 // left edge at frame 0
    double dx = 6;                 // pixels a frame
    int y = 0;                     // top
};

struct DrawnCaption
{
    QString text;
    int first = 0, last = 0; // inclusive
    int x = 0, y = 0, size = 28;
    int border = 2;
    bool sung = false; // the words turn yellow one by one over its frames
};

struct DrawnClip
{
    int width = 640, height = 360, frames = 160;
    double pan = 0;     // pixels a frame, the picture moving left when positive
    double zoom = 0;    // growth of the picture's scale a frame
    double flicker = 0; // the light's swing, a share of it
    double flickerHz = 3;
    int seed = 1;
    int crf = 0; // the subtitled clip's H.264 quality (yuv420p); 0: lossless
    std::vector<DrawnFigure> figures;
    std::vector<DrawnCaption> captions;
};

// A picture `size` large of fine colour texture over soft shapes.
cv::Mat drawnScene(cv::Size size, int seed)
{
    cv::RNG rng(uint64(seed) * 7919 + 17);
    cv::Mat cells((size.height + 7) / 8, (size.width + 7) / 8, CV_8UC3);
    rng.fill(cells, cv::RNG::UNIFORM, 40, 200);
    cv::Mat fine;
    cv::resize(cells, fine, size, 0, 0, cv::INTER_CUBIC);
    cv::Mat shapes(size, CV_8UC3, cv::Scalar(110, 120, 130));
    for (int k = 0; k < size.area() / 6000; ++k)
        cv::ellipse(shapes, cv::Point(rng.uniform(0, size.width), rng.uniform(0, size.height)),
                    cv::Size(rng.uniform(10, 60), rng.uniform(10, 60)), rng.uniform(0, 180), 0, 360,
                    cv::Scalar(rng.uniform(30, 230), rng.uniform(30, 230), rng.uniform(30, 230)), cv::FILLED,
                    cv::LINE_AA);
    cv::GaussianBlur(shapes, shapes, cv::Size(0, 0), 2.0);
    cv::Mat scene;
    cv::addWeighted(shapes, 0.6, fine, 0.4, 0, scene);
    return scene;
}

// A caption layer drawn by drawtext on black and on white: its colour
// premultiplied by its cover (on black) and the cover itself.
struct Layer
{
    cv::Mat colour; // BGR, float
    cv::Mat cover;  // float, 0 to 1
};

bool drawLayer(const QString& dir, const QString& text, const DrawnCaption& c, const char* colour, cv::Size size,
               Layer& out)
{
    const QString textPath = dir + QStringLiteral("/text.txt");
    QFile f(textPath);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(text.toUtf8());
    f.close();
    cv::Mat on[2];
    const char* grounds[2] = {"black", "white"};
    for (int k = 0; k < 2; ++k) {
        const QString png = dir + QStringLiteral("/layer%1.png").arg(k);
        const QString graph = QStringLiteral("color=c=%1:s=%2x%3,drawtext=fontfile='%4':textfile='%5':x=%6:y=%7:"
                                             "fontsize=%8:fontcolor=%9:borderw=%10:bordercolor=black")
                                  .arg(QLatin1String(grounds[k]))
                                  .arg(size.width)
                                  .arg(size.height)
                                  .arg(FixtureVideo::fontFile(), textPath)
                                  .arg(c.x)
                                  .arg(c.y)
                                  .arg(c.size)
                                  .arg(QLatin1String(colour))
                                  .arg(c.border);
        if (QProcess::execute(QStringLiteral("ffmpeg"),
                              {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                               QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               graph, QStringLiteral("-frames:v"), QStringLiteral("1"), png})
            != 0)
            return false;
        on[k] = cv::imread(png.toStdString(), cv::IMREAD_COLOR);
        if (on[k].empty())
            return false;
        on[k].convertTo(on[k], CV_32FC3);
    }
    cv::Mat spread = on[1] - on[0], channels[3];
    cv::split(spread, channels);
    out.cover = 1.0 - (channels[0] + channels[1] + channels[2]) / (3 * 255.0);
    out.colour = on[0];
    return true;
}

// The clip and its clean twin, made once into `folder` under `name`: their
// paths, empty when drawing or encoding fails.
std::pair<QString, QString> makeDrawn(const QString& folder, const QString& name, const DrawnClip& d)
{
    QDir().mkpath(folder);
    const QString clean = QDir(folder).filePath(name + QStringLiteral(".drawn.clean.mp4"));
    const QString subbed = QDir(folder).filePath(name + QStringLiteral(".drawn.subbed.mp4"));
    if (QFileInfo::exists(clean) && QFileInfo::exists(subbed))
        return {clean, subbed};
    QTemporaryDir work;
    const cv::Size size(d.width, d.height);
    // Each caption: its layers, the last with every word yellow; for sung
    // ones the right end of each word, so that the words left of it are sung.
    struct Drawn
    {
        Layer white, yellow;
        std::vector<int> wordEnds;
    };
    std::vector<Drawn> layers(d.captions.size());
    for (size_t k = 0; k < d.captions.size(); ++k) {
        const DrawnCaption& c = d.captions[k];
        if (!drawLayer(work.path(), c.text, c, "white", size, layers[k].white))
            return {};
        if (!c.sung)
            continue;
        if (!drawLayer(work.path(), c.text, c, "yellow", size, layers[k].yellow))
            return {};
        const QStringList words = c.text.split(QLatin1Char(' '));
        for (int w = 1; w <= words.size(); ++w) {
            Layer prefix;
            if (!drawLayer(work.path(), words.mid(0, w).join(QLatin1Char(' ')), c, "white", size, prefix))
                return {};
            const cv::Rect ink = cv::boundingRect(prefix.cover > 0.02);
            layers[k].wordEnds.push_back(ink.x + ink.width);
        }
    }

    // The picture: wide enough for the pan, large enough for the zoom.
    const int wide = d.width + int(std::ceil(std::abs(d.pan) * d.frames)) + 8;
    const cv::Mat scene = drawnScene(cv::Size(wide, d.height), d.seed);
    auto encoder = [&](const QString& path, int crf) {
        const QString quality = crf > 0 ? QStringLiteral("-crf %1").arg(crf) : QStringLiteral("-qp 0");
        const QString command = QStringLiteral("ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt bgr24 "
                                               "-s %1x%2 -r 25 -i - -c:v libx264 -preset veryfast %3 -g 25 "
                                               "-pix_fmt yuv420p '%4'")
                                    .arg(d.width)
                                    .arg(d.height)
                                    .arg(quality, path + QStringLiteral(".part.mp4"));
        return popen(command.toLocal8Bit().constData(), "w");
    };
    FILE* outClean = encoder(clean, 0);
    FILE* outSubbed = encoder(subbed, d.crf);
    if (!outClean || !outSubbed)
        return {};
    for (int n = 0; n < d.frames; ++n) {
        // The camera: the picture shifted by the pan, scaled about the
        // frame's middle by the zoom.
        const double start = d.pan >= 0 ? 0 : std::abs(d.pan) * d.frames;
        const double scale = 1.0 + d.zoom * n;
        const cv::Point2d middle(d.width / 2.0, d.height / 2.0);
        const double x = start + d.pan * n;
        const cv::Matx23d toScene(1 / scale, 0, x + middle.x - middle.x / scale, 0, 1 / scale,
                                  middle.y - middle.y / scale);
        cv::Mat frame;
        cv::warpAffine(scene, frame, toScene, size, cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
        for (const DrawnFigure& f : d.figures) {
            // A head over a body, soft at its edges; a little shading down it.
            const double left = f.x0 + f.dx * n;
            const int head = f.width * 2 / 3;
            cv::Mat drawn = cv::Mat::zeros(size, CV_8U);
            const int shift = 2; // sub-pixel places
            const int l = int(std::lround(left * (1 << shift)));
            cv::ellipse(drawn, cv::Point(l + (f.width << shift) / 2, (f.y + head / 2) << shift),
                        cv::Size((head << shift) / 2, (head << shift) / 2), 0, 0, 360, cv::Scalar(255), cv::FILLED,
                        cv::LINE_AA, shift);
            const cv::Point body[] = {cv::Point(l, (f.y + head) << shift),
                                      cv::Point(l + (f.width << shift), (f.y + head) << shift),
                                      cv::Point(l + (f.width << shift), (f.y + f.height) << shift),
                                      cv::Point(l, (f.y + f.height) << shift)};
            cv::fillConvexPoly(drawn, body, 4, cv::Scalar(255), cv::LINE_AA, shift);
            cv::Mat a, shade(size, CV_32FC3, f.colour), bg;
            drawn.convertTo(a, CV_32F, 1 / 255.0);
            cv::merge(std::vector<cv::Mat>(3, a), a);
            frame.convertTo(bg, CV_32FC3);
            bg += (shade - bg).mul(a);
            bg.convertTo(frame, CV_8UC3);
        }
        if (d.flicker > 0)
            frame.convertTo(frame, -1, 1.0 + d.flicker * std::sin(2 * M_PI * d.flickerHz * n / 25.0));
        cv::Mat withCaptions;
        frame.convertTo(withCaptions, CV_32FC3);
        for (size_t k = 0; k < d.captions.size(); ++k) {
            const DrawnCaption& c = d.captions[k];
            if (n < c.first || n > c.last)
                continue;
            const Drawn& l = layers[k];
            cv::Mat colour = l.white.colour.clone(), cover = l.white.cover;
            if (c.sung) {
                // Word w turns at the w-th of (words + 1) steps through the caption.
                const int words = int(l.wordEnds.size());
                const int sung = (n - c.first) * (words + 1) / (c.last - c.first + 1);
                if (sung > 0) {
                    const int end = l.wordEnds[std::min(sung, words) - 1];
                    l.yellow.colour.colRange(0, end).copyTo(colour.colRange(0, end));
                }
            }
            cv::Mat a;
            cv::merge(std::vector<cv::Mat>(3, cover), a);
            withCaptions = withCaptions.mul(cv::Scalar::all(1.0) - a) + colour;
        }
        cv::Mat subbedFrame;
        withCaptions.convertTo(subbedFrame, CV_8UC3);
        fwrite(frame.data, 1, frame.total() * 3, outClean);
        fwrite(subbedFrame.data, 1, subbedFrame.total() * 3, outSubbed);
    }
    const bool ok = pclose(outClean) == 0 && pclose(outSubbed) == 0;
    if (!ok)
        return {};
    QFile::rename(clean + QStringLiteral(".part.mp4"), clean);
    QFile::rename(subbed + QStringLiteral(".part.mp4"), subbed);
    return {clean, subbed};
}

// Clips drawn here (see DrawnClip), by name. Latin words turning yellow one
// by one over a scene the camera zooms into slowly (zoom...) or pans across
// (pan...), a tall dark figure walking along the captions' row, taller than
// the letters' band, its front reaching the letters 20 frames before the
// first caption ends (...before), as it ends (...at) or 10 frames after it
// (...after), walking right or left; and three figures of their own sizes
// and shades (dark, light, mid-dark) crossing each other under CJK captions
// with a short gap between them, two one way and one the other, the light
// flickering by 7 % at 3 Hz: crowd (a pan), crowdback (the other way, the
// figures mirrored), crowdstill (a still camera). ...crf18, ...crf23,
// ...crf26: the subtitled clip H.264-encoded at that quality (the figure
// arriving before, at and after the caption's end), its clean twin lossless.
std::map<QString, DrawnClip> drawnClips()
{
    std::map<QString, DrawnClip> clips;
    const DrawnCaption sungFirst{QStringLiteral("Walking slowly past the evening light"), 10, 90, 70, 290, 28, 2, true};
    const DrawnCaption sungSecond{QStringLiteral("and the words go on after him"), 112, 150, 120, 290, 28, 2, true};
    // The letters span about x 70 to 570.
    const struct
    {
        const char* when;
        int frame; // the figure's front at the letters' near end
    } arrivals[] = {{"before", 70}, {"at", 90}, {"after", 100}};
    for (const char* camera : {"zoom", "pan"})
        for (const auto& a : arrivals)
            for (const bool right : {true, false}) {
                // Both ways on the zoom; on the pan one way each, the other at the caption's end.
                if (camera == std::string("pan") && right != (a.frame != 90))
                    continue;
                DrawnClip d;
                d.frames = 160;
                d.seed = 3;
                if (camera == std::string("zoom"))
                    d.zoom = 0.0015;
                else
                    d.pan = right ? -1.5 : 1.5;
                DrawnFigure f;
                f.width = 40;
                f.height = 180;
                f.y = 170;
                f.dx = right ? 5 : -5;
                f.x0 = right ? 70 - f.width - f.dx * a.frame : 570 - f.dx * a.frame;
                d.figures = {f};
                d.captions = {sungFirst, sungSecond};
                const QString name = QStringLiteral("%1%2%3").arg(QLatin1String(camera), QLatin1String(a.when),
                                                                  right ? QStringLiteral("right") : QStringLiteral("left"));
                clips[name] = d;
                // The same through the encoder as a user's clip comes: each
                // arrival at one quality, the zoom either way.
                const int crf = a.frame == 70 ? 18 : a.frame == 90 ? 23 : 26;
                if (camera == std::string("zoom") || a.frame == 90) {
                    d.crf = crf;
                    clips[name + QStringLiteral("crf%1").arg(crf)] = d;
                }
            }
    DrawnClip crowd;
    crowd.frames = 200;
    crowd.seed = 5;
    crowd.pan = 2;
    crowd.flicker = 0.07;
    crowd.captions = {{QStringLiteral("三个人从字幕下面走过"), 10, 95, 180, 288, 28, 2, false},
                      {QStringLiteral("他们在这一行相遇又分开"), 104, 190, 166, 288, 28, 2, false}};
    DrawnFigure dark{40, 150, cv::Scalar(20, 24, 28), -100, 4, 200};
    DrawnFigure light{30, 110, cv::Scalar(196, 214, 228), 60, 3, 230};
    DrawnFigure mid{56, 180, cv::Scalar(62, 72, 92), 700, -5, 180};
    crowd.figures = {dark, light, mid};
    clips[QStringLiteral("crowd")] = crowd;
    DrawnClip back = crowd;
    back.pan = -2;
    for (DrawnFigure& f : back.figures) {
        f.x0 = back.width - f.width - f.x0;
        f.dx = -f.dx;
    }
    clips[QStringLiteral("crowdback")] = back;
    DrawnClip still = crowd;
    still.pan = 0;
    clips[QStringLiteral("crowdstill")] = still;
    return clips;
}


// A caption on a 50 % black box over a still 1280x720 picture, for 5 s
// (frames 50 to 175) with 50 caption-free frames before it and 74 after:
// stillbox, the fractal; stillboxsmooth, smooth colours, other letters and a
// wider margin; stillboxsquare, the fractal with a red square crossing
// inside the box; stillboxdark, the smooth picture with a dark shape
// crossing its box the other way. By the batch and the editor's steps.
std::map<QString, FixtureVideoSpec> boxClips()
{
    std::map<QString, FixtureVideoSpec> clips;
    FixtureVideoSpec s = measuredClip(1280, 720, 250, FixtureBackground::Still);
    FixtureSubtitle t = centred(QStringLiteral("静止画面上的字幕"), 50, 175, s.width, 600, 48);
    t.borderWidth = 0;
    t.boxColor = QStringLiteral("black@0.5");
    t.boxBorder = 8;
    s.subtitles = {t};
    clips[QStringLiteral("stillbox")] = s;
    FixtureVideoSpec smooth = s;
    smooth.background = FixtureBackground::Smooth;
    FixtureSubtitle other = centred(QStringLiteral("另一幅静止的画面和它的字幕"), 50, 175, s.width, 580, 44);
    other.borderWidth = 0;
    other.boxColor = QStringLiteral("black@0.5");
    other.boxBorder = 14;
    smooth.subtitles = {other};
    clips[QStringLiteral("stillboxsmooth")] = smooth;
    s.square = true;
    s.squareSpec = FixtureSquare{36, 0, 240, 612, 4, 0, QStringLiteral("red"), QString()};
    clips[QStringLiteral("stillboxsquare")] = s;
    smooth.square = true;
    smooth.squareSpec = FixtureSquare{48, 30, 1000, 610, -5, 0, QStringLiteral("0x201a30"), QString()};
    clips[QStringLiteral("stillboxdark")] = smooth;
    return clips;
}

// One region per subtitle: its frames, around the pixels where the clean and
// the subtitled clip differ (as score() finds them) on at least half of them,
// grown by 8 px.
std::vector<Region> trueRegions(const FixtureVideoSpec& spec, const QString& clean, const QString& subbed)
{
    std::vector<Region> regions;
    const cv::Size size = videoSize(clean);
    if (size.empty())
        return regions;
    std::vector<cv::Mat> votes;
    for (const FixtureSubtitle& t : spec.subtitles) {
        regions.push_back({t.firstFrame, t.lastFrame, cv::Rect()});
        votes.push_back(cv::Mat::zeros(size, CV_16U));
    }
    FrameStream c(clean, size), in(subbed, size);
    cv::Mat fc, fi, diff, ch[3];
    for (int n = 0; c.next(fc) && in.next(fi); ++n)
        for (size_t k = 0; k < regions.size(); ++k) {
            if (n < regions[k].in || n > regions[k].out)
                continue;
            cv::absdiff(fc, fi, diff);
            cv::split(diff, ch);
            cv::add(votes[k], 1, votes[k], (ch[0] > 24) | (ch[1] > 24) | (ch[2] > 24));
        }
    for (size_t k = 0; k < regions.size(); ++k) {
        Region& g = regions[k];
        const cv::Rect ink = cv::boundingRect(votes[k] >= (g.out - g.in + 1) / 2);
        g.rect = cv::Rect(ink.x - 8, ink.y - 8, ink.width + 16, ink.height + 16) & cv::Rect(0, 0, size.width, size.height);
    }
    return regions;
}

// A camera panning over a picture, a square crossing under a caption's
// letters near its end and another under the next one's at its start:
// pantexright, pantexleft (fine colour texture, 3 px a frame) and
// panfracright, panfracleft (the fractal, 2 px a frame); by the batch and
// the editor's steps.
std::map<QString, FixtureVideoSpec> panClips()
{
    std::map<QString, FixtureVideoSpec> clips;
    const struct
    {
        const char* name;
        int pan;
        FixtureBackground background;
    } pans[] = {{"pantexright", 3, FixtureBackground::TexturePan},
                {"pantexleft", -3, FixtureBackground::TexturePan},
                {"panfracright", 2, FixtureBackground::Pan},
                {"panfracleft", -2, FixtureBackground::Pan}};
    for (const auto& p : pans) {
        FixtureVideoSpec s = fenra::test::panUnderCaptionsVideo(p.pan, p.background);
        s.lossless = true;
        clips[QLatin1String(p.name)] = s;
    }
    return clips;
}

// Letters that cover little of their box, the shot going on after them:
// thinstill, thin white letters over a still picture; letterbox, letters in
// a black band under a panning picture; by the batch and the editor's steps.
std::map<QString, FixtureVideoSpec> thinClips()
{
    std::map<QString, FixtureVideoSpec> clips;
    FixtureVideoSpec s = measuredClip(640, 360, 250, FixtureBackground::Still);
    // Two lines, the second short: one region over both, mostly empty.
    const auto captions = [&s](int y) {
        QList<FixtureSubtitle> lines = {
            centred(QStringLiteral("it is quietly tipping over"), 20, 110, s.width, y, 16),
            centred(QStringLiteral("yes"), 20, 110, s.width, y + 26, 16),
            centred(QStringLiteral("一个人 lifts it up, till it tilts"), 150, 200, s.width, y, 16),
            centred(QStringLiteral("it is so"), 150, 200, s.width, y + 26, 16)};
        for (FixtureSubtitle& t : lines)
            t.borderWidth = 0;
        return lines;
    };
    s.subtitles = captions(280);
    clips[QStringLiteral("thinstill")] = s;
    s.background = FixtureBackground::Pan;
    s.panPixelsPerFrame = 2;
    s.square = true;
    s.squareSpec = FixtureSquare{640, 84, 0, 276, 0, 0, QStringLiteral("black"), QString()};
    s.subtitles = captions(290);
    clips[QStringLiteral("letterbox")] = s;
    return clips;
}

// A clip of bench/leaves.sh ("leaves" or "jumps"), made once into `footage`:
// its clean and subtitled files, empty when the script failed.
std::pair<QString, QString> leavesClip(const QString& footage, const QString& name)
{
    const QString script = QStringLiteral(FENRA_SOURCE_DIR "/bench/leaves.sh");
    if (QProcess::execute(QStringLiteral("bash"), {script, footage}) != 0) {
        std::printf("%s failed\n", qPrintable(script));
        return {};
    }
    return {QDir(footage).filePath(name + QStringLiteral(".clean.mp4")),
            QDir(footage).filePath(name + QStringLiteral(".subbed.mp4"))};
}

// A box darkening the picture within `part`: the rectangle where clean and
// subtitled differ on at least half the frames that show it, then the
// result's mean level there less the clean one's, over those frames and the
// three channels (levels; 0 when no box is found).
double boxLevel(const QString& result, const QString& clean, const QString& subbed, const cv::Rect& part)
{
    const cv::Size size = videoSize(clean);
    if (size.empty() || videoSize(result) != size)
        return 0;
    cv::Mat votes = cv::Mat::zeros(size, CV_16U), fc, fi, fr, diff, ch[3];
    std::vector<char> shown;
    {
        FrameStream c(clean, size), in(subbed, size);
        while (c.next(fc) && in.next(fi)) {
            cv::absdiff(fc, fi, diff);
            cv::split(diff, ch);
            const cv::Mat any = (ch[0] > 24) | (ch[1] > 24) | (ch[2] > 24);
            cv::Mat changed = cv::Mat::zeros(size, CV_8U);
            any(part).copyTo(changed(part));
            shown.push_back(cv::countNonZero(changed) >= 30);
            if (shown.back())
                cv::add(votes, 1, votes, changed);
        }
    }
    const int frames = int(std::count(shown.begin(), shown.end(), 1));
    const cv::Rect box = cv::boundingRect(votes >= std::max(1, frames / 2));
    if (box.empty())
        return 0;
    FrameStream r(result, size), c(clean, size);
    double sum = 0;
    for (size_t n = 0; n < shown.size() && r.next(fr) && c.next(fc); ++n)
        if (shown[n]) {
            const cv::Scalar d = cv::mean(fr(box)) - cv::mean(fc(box));
            sum += (d[0] + d[1] + d[2]) / 3;
        }
    return frames > 0 ? sum / frames : 0;
}

} // namespace

int main(int argc, char** argv)
{
    fenra::bench::BenchApp app(argc, argv);

    const QStringList footageClips = {QStringLiteral("box"), QStringLiteral("cup"), QStringLiteral("street"),
                                      QStringLiteral("fruit")};
    std::map<QString, FixtureVideoSpec> own = ownClips();
    own.merge(darkClips());
    own.merge(panClips());
    own.merge(thinClips());
    own.merge(stillClips());
    own.merge(boxClips());
    const std::map<QString, DrawnClip> drawn = drawnClips();
    QStringList clips = footageClips;
    for (const auto& [name, spec] : own)
        clips << name;
    for (const auto& [name, spec] : drawn)
        clips << name;
    clips << QStringLiteral("leaves") << QStringLiteral("jumps");
    QStringList methods = {QStringLiteral("median"), QStringLiteral("telea"), QStringLiteral("ai")};
    QStringList modes;
    const QStringList args = QCoreApplication::arguments().mid(1);
    QStringList onlyClips, onlyMethods;
    for (const QString& a : args) {
        if (a == QLatin1String("fast") || a == QLatin1String("precise") || a == QLatin1String("editor"))
            modes << a;
        else
            (clips.contains(a) ? onlyClips : onlyMethods) << a;
    }
    if (!onlyClips.isEmpty())
        clips = onlyClips;
    if (!onlyMethods.isEmpty())
        methods = onlyMethods;
    // Each clip's modes unless named: the default analysis on the footage,
    // the frame-by-frame one where objects and changing lines test it.
    auto modesOf = [&modes, &drawn](const QString& clip) {
        if (!modes.isEmpty())
            return modes;
        if (drawn.count(clip))
            return QStringList{QStringLiteral("precise")};
        if (clip == QLatin1String("cup") || clip == QLatin1String("colour") || clip.startsWith(QLatin1String("boxed")))
            return QStringList{QStringLiteral("fast"), QStringLiteral("precise")};
        if (clip == QLatin1String("pattern") || clip == QLatin1String("movingbox") || clip == QLatin1String("jumps")
            || clip == QLatin1String("figure"))
            return QStringList{QStringLiteral("precise")};
        if (clip == QLatin1String("lowbox") || clip.startsWith(QLatin1String("cross"))
            || clip.startsWith(QLatin1String("dark")) || clip.startsWith(QLatin1String("pan"))
            || clip == QLatin1String("thinstill") || clip == QLatin1String("letterbox")
            || clip.startsWith(QLatin1String("still")))
            return QStringList{QStringLiteral("precise"), QStringLiteral("editor")};
        return QStringList{QStringLiteral("fast")};
    };

    const QString footage = QCoreApplication::applicationDirPath() + QStringLiteral("/../footage");
    if (std::any_of(clips.begin(), clips.end(), [&](const QString& c) { return footageClips.contains(c); })) {
        const QString maker = footageMaker();
        if (!QFileInfo(maker).isFile()) {
            std::printf("no footage script at %s (set FENRA_FOOTAGE_MAKER)\n", qPrintable(maker));
            return 1;
        }
        std::printf("making (once) the footage with %s...\n", qPrintable(maker));
        if (QProcess::execute(QStringLiteral("bash"), {maker, footage}) != 0) {
            std::printf("the footage script failed\n");
            return 1;
        }
    }

    // The AI method's goals inside the subtitle grown by 4 px.
    const std::map<QString, double> insideGoal = {{QStringLiteral("box"), 39.8}, {QStringLiteral("cup"), 22.7},
                                                  {QStringLiteral("street"), 30.0}, {QStringLiteral("fruit"), 31.7}};
    std::printf("\n%-7s %-8s %-22s %7s %7s %8s %11s %9s %10s %8s\n", "clip", "mode", "method", "missed", "false",
                "outside", "sub+4px", "rest", "left", "seconds");
    for (const QString& clip : clips) {
        QString clean, subbed;
        int aboveRows = 0;
        std::vector<Region> given;
        std::vector<cv::Rect> parts;
        std::vector<char> showing;
        if (own.count(clip)) {
            const FixtureVideoSpec& spec = own.at(clip);
            subbed = FixtureVideo::make(spec);
            clean = FixtureVideo::clean(spec);
            if (qEnvironmentVariableIsSet("FENRA_BENCH_TRUE_REGIONS"))
                given = trueRegions(spec, clean, subbed);
            if (clip == QLatin1String("pattern"))
                aboveRows = spec.subtitles.first().y - 60;
        } else if (drawn.count(clip)) {
            const DrawnClip& d = drawn.at(clip);
            if (d.crf > 0) {
                showing.assign(d.frames, 0);
                for (const DrawnCaption& c : d.captions)
                    std::fill(showing.begin() + c.first, showing.begin() + c.last + 1, 1);
            }
            std::tie(clean, subbed) = makeDrawn(footage, clip, drawn.at(clip));
            if (clean.isEmpty())
                std::printf("%s: the clip cannot be drawn\n", qPrintable(clip));
        } else if (clip == QLatin1String("leaves") || clip == QLatin1String("jumps")) {
            std::tie(clean, subbed) = leavesClip(footage, clip);
            // The jumps clip's captions apart: the box at the top, the drop shadow at the bottom.
            const cv::Size size = videoSize(clean);
            if (clip == QLatin1String("jumps") && !size.empty())
                parts = {cv::Rect(0, 0, size.width, size.height / 2),
                         cv::Rect(0, size.height / 2, size.width, size.height - size.height / 2)};
        } else {
            clean = QDir(footage).filePath(clip + QStringLiteral(".clean.mp4"));
            subbed = QDir(footage).filePath(clip + QStringLiteral(".subbed.mp4"));
        }
        if (clean.isEmpty() || subbed.isEmpty())
            continue;
        struct Run
        {
            QString label;
            QString video;
            int pixtype;
            bool analyse;
            bool precise;
            bool editor = false;
        };
        std::vector<Run> runs = {{QStringLiteral("re-encode of the clean"), clean, 0, false, false}};
        if (aboveRows > 0)
            runs.push_back({QStringLiteral("subtitled, no region"), subbed, 0, false, false});
        for (const QString& mode : modesOf(clip)) {
            const bool editor = mode == QLatin1String("editor");
            const bool precise = editor || mode == QLatin1String("precise");
            if (methods.contains(QStringLiteral("median")) && !editor)
                runs.push_back({QStringLiteral("median blur"), subbed, 0, true, precise});
            if (methods.contains(QStringLiteral("telea")) && !editor)
                runs.push_back({QStringLiteral("Telea inpainting"), subbed, 4, true, precise});
            if (methods.contains(QStringLiteral("ai")))
                runs.push_back({QStringLiteral("AI"), subbed, 5, true, precise, editor});
        }
        double plainRest = 0, plainInside = 0;
        std::map<QString, double> medianInside; // by mode
        std::map<QString, std::vector<double>> medianParts; // by mode
        // The median blur's frames under 20 dB and worst frame's pixels off by more than 30, by mode.
        std::map<QString, std::pair<int, int>> medianFrames;
        // The median blur's figure of each subtitle frame, by mode.
        std::map<QString, std::vector<double>> medianEach;
        std::vector<double> plainAbove;
        for (const Run& run : runs) {
            QTemporaryDir out;
            out.setAutoRemove(!qEnvironmentVariableIsSet("FENRA_BENCH_KEEP"));
            double elapsed = 0;
            std::vector<Region> regions;
            const QString result = runTask(run.video, run.pixtype, run.analyse, run.precise, out.path(), elapsed, regions,
                                           run.analyse ? given : std::vector<Region>(), run.editor);
            if (result.isEmpty())
                continue;
            const Score s = score(result, clean, subbed, regions, aboveRows, parts, showing);
            const QString mode = !run.analyse ? QStringLiteral("-")
                : run.editor                  ? QStringLiteral("editor")
                : run.precise                 ? QStringLiteral("precise")
                                              : QStringLiteral("fast");
            if (qEnvironmentVariableIsSet("FENRA_BENCH_KEEP"))
                QFile::copy(result, qEnvironmentVariable("FENRA_BENCH_KEEP") + "/" + clip + "." + mode + "."
                                        + run.label + ".mp4");
            if (!run.analyse && run.video == clean) {
                plainRest = s.rest;
                plainInside = s.inside;
            } else if (!run.analyse) {
                plainAbove = s.above;
            }
            std::printf("%-7s %-8s %-22s %7d %7d %7.2f%% %8.2f dB %6.2f dB %8.3f %% %8.1f", qPrintable(clip),
                        qPrintable(mode), qPrintable(run.label), s.missed, s.falseFrames, 100.0 * s.outside, s.inside,
                        s.rest, 100.0 * s.left, elapsed);
            if (run.analyse && aboveRows > 0 && plainAbove.size() == s.above.size()) {
                int changed = 0;
                double worst = 0;
                for (size_t k = 0; k < s.above.size(); ++k) {
                    changed += plainAbove[k] - s.above[k] > 1.0;
                    worst = std::max(worst, plainAbove[k] - s.above[k]);
                }
                std::printf("   above the band: %d frames > 1 dB down (worst %.2f dB)", changed, worst);
            }
            if (run.pixtype == 0 && run.analyse) {
                medianInside[mode] = s.inside;
                medianParts[mode] = s.parts;
            }
            if (!parts.empty() && run.analyse) {
                // Each caption apart; the box undone, not left darker, and the AI better than the median blur on both.
                const double level = boxLevel(result, clean, subbed, parts[0]);
                std::printf("   top (box) %.2f dB, box level %+.2f; bottom %.2f dB", s.parts[0], level, s.parts[1]);
                if (run.pixtype == 5) {
                    bool met = medianParts.count(mode) && std::abs(level) <= 3.0;
                    for (size_t k = 0; k < parts.size() && met; ++k)
                        met = s.parts[k] >= medianParts[mode][k] + 1.0;
                    std::printf("; goal median + 1 dB on both, |level| <= 3: %s", met ? "met" : "missed");
                }
            } else if (clip == QLatin1String("leaves") && run.pixtype == 5) {
                // The box undone, not left darker; and better than the median blur.
                const double level = boxLevel(result, clean, subbed, cv::Rect(cv::Point(0, 0), videoSize(clean)));
                const bool met = medianInside.count(mode) && s.inside >= medianInside[mode] + 1.0
                    && std::abs(level) <= 3.0;
                std::printf("   box level %+.2f, goal median + 1 dB, |level| <= 3: %s", level, met ? "met" : "missed");
            } else if (run.pixtype == 5) {
                // The box of the boxed clip gone: within 3 dB of the re-encode.
                const double goal = insideGoal.count(clip)          ? insideGoal.at(clip)
                    : clip.startsWith(QLatin1String("boxed")) ? plainInside - 3.0
                                                                    : 0.0;
                const bool met = s.inside >= goal && s.left < 0.01 && s.rest >= plainRest - 0.5;
                std::printf("   goal %.1f / %.2f / < 1 %%: %s", goal, plainRest - 0.5, met ? "met" : "missed");
            }
            const bool stillClip = clip.startsWith(QLatin1String("still"));
            if (run.pixtype == 0 && run.analyse)
                medianEach[mode] = s.subtitleFrames;
            if ((run.pixtype == 5 || (run.pixtype == 0 && (stillClip || drawn.count(clip)))) && run.analyse
                && !s.subtitleFrames.empty()) {
                // Frame by frame inside the subtitle: on the clips of things
                // moving under the letters, none under 20 dB and a mean of 30.
                const auto& f = s.subtitleFrames;
                const int under = int(std::count_if(f.begin(), f.end(), [](double v) { return v < 20.0; }));
                double mean = 0;
                for (double v : f)
                    mean += v / f.size();
                const int off = *std::max_element(s.subtitleFrameOff.begin(), s.subtitleFrameOff.end());
                std::printf("   subtitle frames: %d of %zu under 20 dB, worst %.1f, mean %.1f dB, at most %d px off > 30",
                            under, f.size(), *std::min_element(f.begin(), f.end()), mean, off);
                if (clip == QLatin1String("movingbox") || clip == QLatin1String("lowbox")
                    || clip.startsWith(QLatin1String("cross")) || clip.startsWith(QLatin1String("dark")))
                    std::printf(" (goal none, 30): %s", under == 0 && mean >= 30.0 ? "met" : "missed");
                // The still clips: never below the median blur (the editor's
                // steps against the frame-by-frame analysis's); nothing left
                // of the letters where nothing moves.
                const QString against = mode == QLatin1String("editor") ? QStringLiteral("precise") : mode;
                if (run.pixtype == 0 && stillClip)
                    medianFrames[mode] = {under, off};
                if (run.pixtype == 5 && stillClip && medianFrames.count(against)) {
                    const auto [medianUnder, medianOff] = medianFrames[against];
                    const bool met = s.inside >= medianInside[against] && under <= medianUnder && off <= medianOff
                        && (clip != QLatin1String("stillshadow") || off == 0);
                    std::printf(" (goal not below the median blur%s): %s",
                                clip == QLatin1String("stillshadow") ? ", none off" : "", met ? "met" : "missed");
                }
                // Frame by frame against the median blur on the same frame
                // (the editor's steps against the frame-by-frame analysis's).
                const std::vector<double>* blur = run.pixtype == 5 && medianEach.count(against) ? &medianEach[against]
                                                                                              : nullptr;
                if (blur && blur->size() == f.size()) {
                    int below = 0;
                    double margin = 99;
                    for (size_t k = 0; k < f.size(); ++k) {
                        below += f[k] < (*blur)[k];
                        margin = std::min(margin, f[k] - (*blur)[k]);
                    }
                    std::printf("; %d below the median blur on the same frame (worst by %.1f dB)", below,
                                std::max(0.0, -margin));
                }
                if (qEnvironmentVariableIsSet("FENRA_BENCH_FRAMES"))
                    for (size_t k = 0; k < f.size(); ++k)
                        std::printf("\n    frame %d: %.1f dB%s", s.subtitleFrameAt[k], f[k],
                                    blur && blur->size() == f.size()
                                        ? qPrintable(QStringLiteral(" (median blur %1)").arg((*blur)[k], 0, 'f', 1))
                                        : "");
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::printf("\ngoals: frame by frame no false frame on cup and pattern, at most 2 missed frames per caption"
                " change; for AI: subtitle+4px >= box 39.8 dB, cup 22.7 dB, street 30 dB, fruit 31.7 dB, boxed"
                " within 3 dB of the re-encode, leaves 1 dB above the median blur with its box's level within 3, jumps so on"
                " each caption; under 1 %% left on every clip; rest within 0.5 dB of the re-encode; pattern: no frame > 1 dB down above"
                " the band; movingbox, lowbox and the cross clips: no subtitle frame under 20 dB, mean of its frames >= 30 dB;"
                " the still clips: subtitle+4px, frames under 20 dB and the worst frame's pixels off by > 30 no worse than"
                " the median blur's, none off on stillshadow\n");
    return 0;
}
