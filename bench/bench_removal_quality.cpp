// Removal quality on real footage: four clips with burned-in subtitles and
// their clean sources, made by the footage script (box and cup: hand-held,
// outlined and shadowed letters; street: a pan, letters on a translucent box;
// fruit: a zoom, letters at the top with a soft drop shadow). Each clip
// goes through the batch run (the program's own analysis, removal, export)
// with the median, Telea and AI methods; the export is compared with the clean
// source:
// - PSNR inside the subtitle's pixels grown by 4 px,
// - PSNR of the rest of the frame,
// - the share of subtitle pixels still closer to the input than to the source.
// The subtitle's pixels are where clean and subtitled differ by more than 24
// levels in a channel. A plain export of the clean source is the reference
// for what the encoder alone costs.
//
// The script comes from FENRA_FOOTAGE_MAKER (default: make.sh in the footage
// folder beside the source tree); its output goes to build/footage.
// The analysis area is the whole frame, as a user sets it for captions that
// may stand at the top.
// Arguments pick clips (box, cup, street, fruit) and methods (median, telea, ai). For a look
// at the results: FENRA_BENCH_KEEP=<folder> keeps the exports there, and
// FENRA_BENCH_REGIONS=1 lists the regions that the analysis made;
// FENRA_BENCH_AREA and FENRA_BENCH_PRECISE (below) set the analysis otherwise.

#include "BenchSupport.h"
#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <opencv2/imgproc.hpp>

using fenra::bench::Clock;
using fenra::bench::FrameStream;
using fenra::bench::seconds;

namespace {

struct Score
{
    double inside = 0;   // dB
    double rest = 0;     // dB
    double left = 0;     // share of subtitle pixels
    int frames = 0;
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
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                 QStringLiteral("-show_entries"), QStringLiteral("stream=width,height"), QStringLiteral("-of"),
                 QStringLiteral("csv=p=0"), path});
    probe.waitForFinished(30000);
    const QStringList parts = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().split(QLatin1Char(','));
    return parts.size() == 2 ? cv::Size(parts[0].toInt(), parts[1].toInt()) : cv::Size();
}

Score score(const QString& result, const QString& clean, const QString& subbed)
{
    Score s;
    const cv::Size size = videoSize(clean);
    if (size.empty() || videoSize(result) != size)
        return s;
    FrameStream r(result, size), c(clean, size), in(subbed, size);
    double insideError = 0, insideSamples = 0, restError = 0, restSamples = 0;
    double subtitle = 0, left = 0;
    const cv::Mat grow = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9));
    cv::Mat fr, fc, fi;
    while (r.next(fr) && c.next(fc) && in.next(fi)) {
        ++s.frames;
        cv::Mat diff;
        cv::absdiff(fc, fi, diff);
        cv::Mat ch[3];
        cv::split(diff, ch);
        const cv::Mat ink = (ch[0] > 24) | (ch[1] > 24) | (ch[2] > 24);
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
        restError += total - inside;
        restSamples += 3.0 * (double(area.total()) - areaCount);

        // Still closer to the input than to the source.
        cv::Mat toIn, toClean;
        cv::absdiff(fr, fi, toIn);
        cv::absdiff(fr, fc, toClean);
        cv::transform(toIn, toIn, cv::Matx13f(1, 1, 1));
        cv::transform(toClean, toClean, cv::Matx13f(1, 1, 1));
        subtitle += cv::countNonZero(ink);
        left += cv::countNonZero((toIn < toClean) & ink);
    }
    s.inside = psnr(insideError, insideSamples);
    s.rest = psnr(restError, restSamples);
    s.left = subtitle > 0 ? left / subtitle : 0;
    return s;
}

// The batch run of one task; the exported file, or empty when it failed.
QString runTask(const QString& video, int pixtype, bool analyse, const QString& outDir, double& elapsed)
{
    const auto task = fenra::bench::openBatchTask(video, pixtype, outDir);
    task->name = "result";
    // The whole frame (centre and half sizes as fractions), or FENRA_BENCH_AREA="cx,cy,hw,hh".
    task->cropRect = {0.5, 0.5, 0.5, 0.5};
    const QStringList area = qEnvironmentVariable("FENRA_BENCH_AREA").split(QLatin1Char(','));
    if (area.size() == 4)
        task->cropRect = {area[0].toDouble(), area[1].toDouble(), area[2].toDouble(), area[3].toDouble()};
    // FENRA_BENCH_PRECISE=1: the analysis reads every frame.
    if (qEnvironmentVariableIsSet("FENRA_BENCH_PRECISE"))
        task->analyseSubRecModeType = 1;
    if (!analyse)
        task->analyseState = 0;
    elapsed = fenra::bench::runBatch(*task);
    if (qEnvironmentVariableIsSet("FENRA_BENCH_REGIONS") && task->model) {
        Mlt::Playlist playlist = task->model->getTrackPlaylist(task->model->clipTrack().row);
        for (int i = 0; i < playlist.filter_count(); ++i) {
            std::unique_ptr<Mlt::Filter> f(playlist.filter(i));
            std::printf("  region %d..%d x %.3f y %.3f w %.3f h %.3f pixtype %d\n", f->get_in(), f->get_out(),
                        f->anim_get_double("av.x", 0), f->anim_get_double("av.y", 0), f->anim_get_double("av.w", 0),
                        f->anim_get_double("av.h", 0), f->get_int("pixtype"));
        }
    }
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

} // namespace

int main(int argc, char** argv)
{
    fenra::bench::BenchApp app(argc, argv);

    const QString maker = footageMaker();
    const QString footage = QCoreApplication::applicationDirPath() + QStringLiteral("/../footage");
    if (!QFileInfo(maker).isFile()) {
        std::printf("no footage script at %s (set FENRA_FOOTAGE_MAKER)\n", qPrintable(maker));
        return 1;
    }
    std::printf("making (once) the footage with %s...\n", qPrintable(maker));
    if (QProcess::execute(QStringLiteral("bash"), {maker, footage}) != 0) {
        std::printf("the footage script failed\n");
        return 1;
    }

    // Clips to run, all by default, or those named on the command line.
    QStringList clips = {QStringLiteral("box"), QStringLiteral("cup"), QStringLiteral("street"),
                         QStringLiteral("fruit")};
    QStringList methods = {QStringLiteral("median"), QStringLiteral("telea"), QStringLiteral("ai")};
    const QStringList args = QCoreApplication::arguments().mid(1);
    QStringList onlyClips, onlyMethods;
    for (const QString& a : args)
        (clips.contains(a) ? onlyClips : onlyMethods) << a;
    if (!onlyClips.isEmpty())
        clips = onlyClips;
    if (!onlyMethods.isEmpty())
        methods = onlyMethods;

    // The AI method's goals inside the subtitle grown by 4 px.
    const std::map<QString, double> insideGoal = {{QStringLiteral("box"), 39.8}, {QStringLiteral("cup"), 21.9},
                                                  {QStringLiteral("street"), 25.0}, {QStringLiteral("fruit"), 25.0}};
    std::printf("\n%-6s %-22s %14s %12s %14s %8s\n", "clip", "method", "subtitle+4px", "rest", "subtitle left",
                "seconds");
    for (const QString& clip : clips) {
        const QString clean = QDir(footage).filePath(clip + QStringLiteral(".clean.mp4"));
        const QString subbed = QDir(footage).filePath(clip + QStringLiteral(".subbed.mp4"));
        struct Run
        {
            const char* label;
            QString video;
            int pixtype;
            bool analyse;
        };
        std::vector<Run> runs = {{"re-encode of the clean", clean, 0, false}};
        if (methods.contains(QStringLiteral("median")))
            runs.push_back({"median blur", subbed, 0, true});
        if (methods.contains(QStringLiteral("telea")))
            runs.push_back({"Telea inpainting", subbed, 4, true});
        if (methods.contains(QStringLiteral("ai")))
            runs.push_back({"AI", subbed, 5, true});
        double plainRest = 0;
        for (const Run& run : runs) {
            QTemporaryDir out;
            out.setAutoRemove(!qEnvironmentVariableIsSet("FENRA_BENCH_KEEP"));
            double elapsed = 0;
            const QString result = runTask(run.video, run.pixtype, run.analyse, out.path(), elapsed);
            if (result.isEmpty())
                continue;
            const Score s = score(result, clean, subbed);
            if (qEnvironmentVariableIsSet("FENRA_BENCH_KEEP"))
                QFile::copy(result, qEnvironmentVariable("FENRA_BENCH_KEEP") + "/" + clip + "." + run.label + ".mp4");
            if (!run.analyse)
                plainRest = s.rest;
            std::printf("%-6s %-22s %11.2f dB %9.2f dB %12.3f %% %8.1f", qPrintable(clip), run.label, s.inside,
                        s.rest, 100.0 * s.left, elapsed);
            if (run.pixtype == 5 && insideGoal.count(clip)) {
                const bool met = s.inside >= insideGoal.at(clip) && s.left < 0.01 && s.rest >= plainRest - 0.5;
                std::printf("   goal %.1f / %.2f / < 1 %%: %s", insideGoal.at(clip), plainRest - 0.5,
                            met ? "met" : "missed");
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::printf("\ngoals for AI: subtitle+4px >= box 39.8 dB, cup 21.9 dB, street 25 dB, fruit 25 dB; under 1 %%"
                " left; rest within 0.5 dB of the re-encode\n");
    return 0;
}
