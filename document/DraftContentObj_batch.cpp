#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "document/OutputFile.h"
#include "document/PPOCR_onnx_strategy_Worker.h"
#include "engines/CustomFilter.h"
#include "engines/PPOCR_onnx_strategy.h"
#include "engines/PatchHandOver.h"
#include "engines/STTN_onnx_strategy.h"
#include "engines/TimelineReader.h"

#include <QDebug>
#include <QDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <algorithm>
#include <malloc.h>
#include <memory>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// The removal filters on the clip track that still wait for their AI patches.
std::vector<std::unique_ptr<Mlt::Filter>> pendingAIRegions(MultitrackModel* model)
{
    std::vector<std::unique_ptr<Mlt::Filter>> pending;
    if (!model)
        return pending;
    for (std::unique_ptr<Mlt::Filter>& filter : model->clipTrackFilters()) {
        if (filter->is_valid() && DraftContentObj::isPendingAIRegion(*filter))
            pending.push_back(std::move(filter));
    }
    return pending;
}

} // namespace

// Every frame of the region that the timeline has got its patch. The status
// alone does not say so: the removal filter marks itself pending again when it
// first renders, which a preview may do after the region's patches were written.
bool DraftContentObj::hasAllAIPatches(Mlt::Filter& region, int length)
{
    const qint64 frames =
        std::min<qint64>(region.get_out(), length - 1) - std::max<qint64>(region.get_in(), 0) + 1;
    if (frames <= 0)
        return true;
    // A preview may be rendering the region: its keys are read as the filter reads them.
    Mlt::Animation keys(CustomFilter::patchKeys(region.get_properties()));
    return keys.is_valid() && keys.key_count() >= frames;
}

int DraftContentObj::unfinishedAIRegionCount()
{
    const auto pending = pendingAIRegions(model.get());
    const int length = timelineLength();
    return int(std::count_if(pending.begin(), pending.end(),
                             [length](const std::unique_ptr<Mlt::Filter>& r) { return !hasAllAIPatches(*r, length); }));
}

int DraftContentObj::timelineLength()
{
    return model && model->tractor() ? model->tractor()->get_length() : 0;
}

bool DraftContentObj::isPendingAIRegion(Mlt::Filter& filter)
{
    if (qstrcmp(filter.get("mlt_service"), "Fenra.fullPixType") != 0 || filter.get_int("pixtype") != 5)
        return false;
    // The removal filter marks itself pending on its first frame; before that
    // a new region has no status at all, and no patches either.
    const char* status = filter.get("AIpatchingStatus");
    return !status || !*status || filter.get_int("AIpatchingStatus") != 0;
}

int DraftContentObj::runMain()
{
    // Whatever way the run ends, the task keeps nothing it no longer needs:
    // its detector's networks, and its clips' open decoders (each with a
    // thread per core and its frame pool), which MLT's cache of open clips
    // would keep until a dozen later clips push them out. The memory they
    // freed goes back to the system: glibc keeps the freed blocks of every
    // thread's arena otherwise, and a batch of hundreds would pile them up.
    struct ReleaseIdleMemory
    {
        DraftContentObj& task;
        ~ReleaseIdleMemory()
        {
            if (task.textDetector)
                task.textDetector->releaseIdleMemory();
            if (task.model && task.model->tractor())
                TimelineReader::releaseDecoders(*task.model->tractor());
            malloc_trim(0);
        }
    } release{*this};
    // Nothing to work on: no "完成" and no black file for a task without frames.
    const QString noFrames = mediaProblem();
    set_stateStart();
    if (!noFrames.isEmpty()) {
        qWarning() << "Task" << QString::fromStdString(name) << "failed:" << noFrames;
        outInfo = noFrames.toStdString();
        set_stateError();
        return -1;
    }
    outInfo.clear();
    const auto stopped = [this] { return stopFlag && stopFlag->load(); };
    const auto fail = [this](const QString& reason) {
        qWarning() << "Task" << QString::fromStdString(name) << "failed:" << reason;
        outInfo = reason.toStdString();
        set_stateError();
        return -1;
    };

    // Checked first: hours of analysis and inpainting must not end in a folder
    // that cannot take the result.
    QString error;
    const QString folder = QString::fromStdString(outPathDir);
    if (!OutputFile::prepareFolder(folder, &error))
        return fail(error);

    setProgress(0.0);
    if (analyseState == 1) {
        if (!textDetector || !textDetector->isReady())
            return fail(QStringLiteral("文字检测模型不可用，无法查找字幕：%1")
                            .arg(textDetector ? textDetector->errorText().trimmed().replace(QLatin1Char('\n'),
                                                                                            QStringLiteral("；"))
                                              : QStringLiteral("模型没有加载")));
        if (runAnalyse(0) == 0 && !stopped())
            analyseState = 3;
        // The inpainting and the export need no detector: its networks, and
        // the heap the analysis' threads freed, go back before they start.
        textDetector->releaseIdleMemory();
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    }

    // An AI region without its patches would be exported with its subtitle
    // (and a "no cache" mark) in it.
    const auto inpaintingFailure = [this, &stopped]() -> QString {
        const int left = unfinishedAIRegionCount();
        if (stopped() || left == 0)
            return QString();
        const STTN_onnx_strategy* driver = STTN_onnx_strategy::instance();
        // What the run met (a full disk, a folder that cannot be made...),
        // each once: every region meets a missing model alike.
        QStringList problems = inpaintingProblems;
        problems.removeDuplicates();
        if (problems.isEmpty() && !driver->isReady())
            problems << QStringLiteral("AI 模型不可用");
        const QString why = problems.isEmpty() ? QString() : QStringLiteral("：") + problems.join(QStringLiteral("；"));
        return QStringLiteral("%1 个区域的 AI 修复未完成%2").arg(left).arg(why);
    };
    // Regions whose patches went missing (deleted, or a project that
    // travelled without them) are inpainted again.
    if (!stopped())
        markRegionsMissingPatches();

    // Taken before the export by a hidden reservation: tasks exporting at
    // once into this folder each get a name of their own, and nothing has
    // the name until the video is finished.
    OutputFile::Reservation reservation;
    QString candidate;
    bool exported = false;
    if (exportFileState == 1 && !stopped()) {
        if (!reservation.reserve(QDir(folder).absolutePath(), OutputFile::baseName(name), QStringLiteral("mp4"),
                                 &error))
            return fail(error);
        candidate = reservation.path();
        qDebug() << "输出文件" << candidate;
        // The AI regions are inpainted while the export renders the frames
        // that do not wait for them.
        const int result = inpaintWhileExporting(candidate, &error);
        const QString failure = inpaintingFailure();
        if (!failure.isEmpty())
            return fail(failure);
        if (result == ExportFailed)
            return fail(error);
        if (result == ExportFinished) {
            exportFileState = 3;
            exported = true;
        }
    } else {
        if (!stopped()) {
            runAISTTN_AllLocal(nullptr, stopped, [this](int q, int, const QString&) {
                setProgress(std::max(0, q) / 300.0 + 1.0 / 3.0);
            });
            const QString failure = inpaintingFailure();
            if (!failure.isEmpty())
                return fail(failure);
        }
        setProgress(2.0 / 3.0);
        candidate = OutputFile::freePath(QDir(folder).absolutePath(), OutputFile::baseName(name),
                                         QStringLiteral("mp4"));
        qDebug() << "输出文件" << candidate;
    }

    set_stateFinished();
    if (getState() == 3) {
        setProgress(1.0);
        if (exported)
            outFiles = {candidate.toStdString()};
    }
    return 0;
}

namespace {

// What the export waits for while the AI regions are inpainted beside it: a
// frame is rendered once every region on it is done, and the export's copy
// of the timeline gets the region's patches (its keys were written after the
// copy was made). The last frame waits for every region: an export does not
// end while a region of the task lacks patches.
class InpaintingGate
{
public:
    struct Region
    {
        mlt_filter filter = nullptr;
        int index = 0; // among the filters of the clip track
        int in = 0;
        int out = 0;
        bool done = false;
        bool complete = false;
        bool synced = false;
        int doneIn = 0, doneOut = 0;
        QByteArray dir, keys;
    };

    // clipTrackMlt: the clip track's MLT index in the export's copy.
    InpaintingGate(std::vector<Region> regions, int clipTrackMlt, int lastPosition, std::function<bool()> stopped)
        : m_regions(std::move(regions))
        , m_clipTrack(clipTrackMlt)
        , m_last(lastPosition)
        , m_stopped(std::move(stopped))
    {
    }

    // On the inpainting thread, once a region is over.
    void regionDone(Mlt::Filter& filter, int length)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (Region& r : m_regions) {
            if (r.filter != filter.get_filter())
                continue;
            r.done = true;
            r.complete = !DraftContentObj::isPendingAIRegion(filter) && DraftContentObj::hasAllAIPatches(filter, length);
            r.doneIn = filter.get_in();
            r.doneOut = filter.get_out();
            r.dir = filter.get("AIpatchingPatchDir");
            r.keys = filter.get("AIpatchingPatchFile");
        }
        m_changed.notify_all();
    }

    // On the inpainting thread when it ends: regions not done by then never will be.
    void allDone()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_allDone = true;
        m_changed.notify_all();
    }

    bool waitFor(int position, Mlt::Tractor& copy, const std::atomic<bool>& cancelled)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (Region& r : m_regions) {
            if (position != m_last && (position < r.in || position > r.out))
                continue;
            while (!r.done && !m_allDone) {
                if (cancelled || m_stopped())
                    return false;
                m_changed.wait_for(lock, std::chrono::milliseconds(20));
            }
            if (!r.done || !r.complete)
                return false;
            if (!r.synced && !sync(r, copy))
                return false;
            r.synced = true;
        }
        return true;
    }

private:
    bool sync(const Region& r, Mlt::Tractor& copy)
    {
        std::unique_ptr<Mlt::Producer> track(copy.track(m_clipTrack));
        std::unique_ptr<Mlt::Filter> filter(track && track->is_valid() ? track->filter(r.index) : nullptr);
        if (!filter || !filter->is_valid() || qstrcmp(filter->get("mlt_service"), "Fenra.fullPixType") != 0) {
            qWarning() << "export: the copy of the timeline lacks the AI region" << r.in << "-" << r.out;
            return false;
        }
        if (filter->get_in() != r.doneIn || filter->get_out() != r.doneOut)
            filter->set_in_and_out(r.doneIn, r.doneOut);
        filter->set("AIpatchingPatchDir", r.dir.constData());
        filter->set("AIpatchingPatchFile", r.keys.constData());
        filter->set("pixtype", 5);
        filter->set("AIpatchingStatus", 0);
        return true;
    }

    std::vector<Region> m_regions;
    const int m_clipTrack;
    const int m_last;
    const std::function<bool()> m_stopped;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_allDone = false;
};

} // namespace

int DraftContentObj::inpaintWhileExporting(const QString& path, QString* error)
{
    const auto stopped = [this] { return stopFlag && stopFlag->load(); };
    if (const int refused = exportCanBegin(error))
        return refused;
    // The regions to inpaint, and where the export's copy holds each.
    std::vector<InpaintingGate::Region> regions;
    std::vector<mlt_filter> inpainted;
    const MultitrackModel::ClipTrack clipTrack = model->clipTrack();
    const std::vector<std::unique_ptr<Mlt::Filter>> filters = model->clipTrackFilters();
    for (int i = 0; i < int(filters.size()); ++i) {
        Mlt::Filter* filter = filters[size_t(i)].get();
        if (!filter->is_valid() || !isPendingAIRegion(*filter))
            continue;
        InpaintingGate::Region r;
        r.filter = filter->get_filter();
        r.index = i;
        r.in = filter->get_in();
        r.out = filter->get_out();
        regions.push_back(r);
        inpainted.push_back(r.filter);
    }

    // Progress moves through the inpainting, then through what is left of the export.
    std::atomic<bool> inpaintingOver{false};
    std::atomic<double> exportedShare{0.0};
    std::atomic<double> shareAtHandOver{-1.0};
    const auto exportProgress = [&](double fraction) {
        exportedShare = fraction;
        if (!inpaintingOver)
            return;
        double base = shareAtHandOver;
        if (base < 0) {
            shareAtHandOver.compare_exchange_strong(base, fraction);
            base = shareAtHandOver;
        }
        setProgress(2.0 / 3.0 + (base < 1.0 ? (fraction - base) / (1.0 - base) : 1.0) / 3.0);
    };
    if (regions.empty()) {
        inpaintingOver = true;
        shareAtHandOver = 0.0;
        return exportTo(path, exportProgress, error);
    }

    const QString missing = missingPatchesProblem(inpainted);
    if (!missing.isEmpty()) {
        if (error)
            *error = missing;
        return ExportFailed;
    }
    const int length = timelineLength();
    const int duration = model->getDuration();
    // Taken before the inpainting begins: it writes to the regions meanwhile.
    const QString xml = saveXML();
    int last = std::min(length, duration) - 1;
    int rangeIn = -1;
    int rangeOut = -1;
    get_OutRegionInOut(rangeIn, rangeOut);
    if (rangeIn >= 0 && rangeOut > rangeIn)
        last = std::min(last, rangeOut - 1);
    // The copy is made from the XML: its tracks are the tractor's, by MLT index.
    InpaintingGate gate(std::move(regions), clipTrack.mltIndex, last, stopped);
    // The export takes the patches as they are made, without reading back their files.
    const PatchHandOver::Scope handOver;

    std::thread inpainting([&] {
        runAISTTN_AllLocal(
            nullptr, stopped,
            [this, &inpaintingOver](int q, int, const QString&) {
                if (!inpaintingOver)
                    setProgress(std::max(0, q) / 300.0 + 1.0 / 3.0);
            },
            [&gate, length](Mlt::Filter& region) { gate.regionDone(region, length); });
        setProgress(2.0 / 3.0);
        inpaintingOver = true;
        gate.allDone();
    });
    const int result = exportXml(xml, duration, path, exportProgress, error,
                                 [&gate](int position, Mlt::Tractor& copy, const std::atomic<bool>& cancelled) {
                                     return gate.waitFor(position, copy, cancelled);
                                 });
    inpainting.join();
    return result;
}

int DraftContentObj::runAnalyse(int)
{
    PPOCR_onnx_strategy_Worker worker;
    worker.draft = this;
    worker.paused = false;
    // The batch's flag: the worker reads it and never clears it.
    worker.setStopP(stopFlag);
    bool completed = false;
    // Direct: the handler only sets atomic values, and a queued one could
    // land after the next step has begun reporting.
    QObject::connect(
        &worker, &PPOCR_onnx_strategy_Worker::progress_sig, this,
        [this, &completed](int p) {
            setProgress(std::max(0, p) / 300.0);
            completed = completed || p == 100;
        },
        Qt::DirectConnection);
    worker.doWork_V2();
    return completed ? 0 : 1;
}

void DraftContentObj::runAISTTN_AllLocal(Mlt::Filter*, std::function<bool()> stop,
                                         std::function<void(int, int, const QString&)> progress,
                                         std::function<void(Mlt::Filter&)> regionDone)
{
    inpaintingProblems.clear();
    STTN_onnx_strategy* driver = STTN_onnx_strategy::instance();
    // Held for all regions: no other run slips in between them or swaps the detector.
    const std::unique_ptr<STTN_onnx_strategy::RunHold> run = driver->reserveRun(stop);
    if (!run)
        return;
    driver->setTextDetector(textDetector.get());
    if (!model || !model->tractor())
        return;
    const std::vector<std::unique_ptr<Mlt::Filter>> regions = pendingAIRegions(model.get());
    const int count = int(regions.size());
    if (count == 0)
        return;
    noteChange();  // patches and the regions' records
    // The driver reads the task's own timeline: the preview holds still meanwhile.
    PreviewHold hold(*this);
    std::vector<STTN_onnx_strategy::RegionJob> jobs;
    for (int k = 0; k < count; ++k) {
        Mlt::Filter* region = regions[k].get();
        jobs.push_back({region, [this, region, k, count, driver] {
                            qDebug() << region->get("mlt_service") << region->get("AIpatchingStatus")
                                     << region->get("pixtype");
                            qDebug() << "开始渲染";
                            // Explicitly pending, so that a stopped run leaves it so
                            // whatever the filter has rendered meanwhile.
                            if (!region->get("AIpatchingStatus"))
                                region->set("AIpatchingStatus", 1);
                            const QString patchDir = Project_getAIpatching_PATH(region);
                            if (patchDir.isEmpty()) {
                                qWarning() << "AI inpainting: no folder for the patches of region" << k + 1 << "of"
                                           << count;
                                driver->noteRunProblem(QStringLiteral("区域 %1-%2 的补丁文件夹无法创建：%3")
                                                           .arg(region->get_in())
                                                           .arg(region->get_out())
                                                           .arg(Project_patchFolderProblem(region)));
                            }
                            return patchDir;
                        },
                        regionDone ? std::function<void()>([&regionDone, region] { regionDone(*region); })
                                   : std::function<void()>()});
    }
    driver->processVideos(profile, *model->tractor(), jobs, stop, [&](int k, int p) {
        if (progress)
            progress(int((k + p / 100.0) * 100.0 / count), 1, QStringLiteral("%1/%2").arg(k + 1).arg(count));
    });
    inpaintingProblems = run->reasons();
}

void DraftContentObj::runAISTTN_Local(Mlt::Filter* filter, std::function<bool()> stop,
                                      std::function<void(int, int)> progress)
{
    if (!filter || !filter->is_valid()) {
        qDebug() << "滤镜无效";
        return;
    }
    STTN_onnx_strategy* driver = STTN_onnx_strategy::instance();
    const std::unique_ptr<STTN_onnx_strategy::RunHold> run = driver->reserveRun(stop);
    if (!run)
        return;
    driver->setTextDetector(textDetector.get());
    if (!model || !model->tractor())
        return;
    noteChange();  // patches and the region's record
    // Without a folder the patches would land at the top of the file system.
    const QString patchDir = Project_getAIpatching_PATH(filter);
    if (patchDir.isEmpty()) {
        qWarning() << "AI inpainting: no folder for the region's patches";
        driver->noteRunProblem(QStringLiteral("该区域的补丁文件夹无法创建：") + Project_patchFolderProblem(filter));
        return;
    }
    // The driver reads the task's own timeline: the preview holds still meanwhile.
    PreviewHold hold(*this);
    driver->processVideo(profile, *model->tractor(), filter, std::move(stop), std::move(progress), patchDir);
}
