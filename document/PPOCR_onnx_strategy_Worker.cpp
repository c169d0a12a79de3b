#include "document/PPOCR_onnx_strategy_Worker.h"

#include "document/DraftContentObj.h"
#include "engines/CaptionRegion.h"
#include "engines/MergeUtil.h"
#include "engines/PPOCR_onnx_strategy.h"
#include "engines/TextBand.h"
#include "engines/TextScan.h"
#include "engines/TimelineReader.h"
#include "platform/SingleThreadOpenCv.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The characters a removal filter of a region takes in a task's text, at most.
constexpr qsizetype kRegionText = 2000;

// What a run needs of the task, taken on the task's thread.
struct Plan
{
    QString xml;
    int in = 0;
    int out = 0;
    int mode = 0;
};

// One removal filter to make.
struct Region
{
    int in = 0;
    int out = 0;
    QList<QRect> rects;
};

} // namespace

void PPOCR_onnx_strategy_Worker::doWork_V2()
{
    qDebug() << "Worker thread:" << QThread::currentThreadId();
    if (!externalStop)
        ownStop = false;
    paused = false;
    m_detected = 0;
    if (!draft) {
        emit end_sig();
        return;
    }

    Plan plan;
    if (!onTaskThread([&] {
            plan.xml = draft->saveXML();
            plan.in = draft->getAnalyseInTime();
            plan.out = draft->getAnalyseOutTime();
            plan.mode = draft->analyseSubRecModeType;
        })) {
        emit end_sig();
        return;
    }

    const bool fast = plan.mode == 0;
    // Frame by frame, the frames are read in two parts at once and the
    // detectors take most of the cores: two decoding threads a part keep up
    // and cost less than eight (threads that wait for each other). Fast mode
    // reads on through every frame to its samples with all of them.
    const int decoderThreads = fast ? 0 : 2;
    // The run reads a copy of the timeline: the preview keeps the task's own.
    TimelineReader reader(draft->profile, plan.xml, decoderThreads);
    if (!reader.isValid()) {
        qWarning() << "analysis: the task has no timeline to read";
        emit end_sig();
        return;
    }
    // Text is looked for in the source: regions of an earlier run would hide
    // or cut up the letters they cover.
    reader.leaveOutRemovalFilters();
    const int first = std::max(0, plan.in);
    const int limit = std::min(plan.out, reader.length());
    const int n = limit - first;  // frames first .. limit - 1

    int samples = 0;
    int step = 1;
    if (n > 0) {
        samples = fast ? std::max(30, int(2 * std::sqrt(double(n)))) : n;
        step = n / samples;
        // A range shorter than the sample count is read frame by frame, once.
        if (step == 0) {
            samples = n;
            step = 1;
        }
    }

    // Detectors: the task's own and, for this run, more of the same models,
    // each on a thread of its own and one core (see SingleThreadOpenCv).
    PPOCR_onnx_strategy* const front = draft->textDetector.get();
    std::vector<PPOCR_onnx_strategy*> detectors;
    std::vector<std::unique_ptr<PPOCR_onnx_strategy>> extraDetectors;
    if (front) {
        detectors.push_back(front);
        const int wanted = std::clamp(QThread::idealThreadCount(), 1, 8);
        for (int i = 1; i < wanted; ++i) {
            extraDetectors.push_back(std::make_unique<PPOCR_onnx_strategy>(front->modelDir()));
            detectors.push_back(extraDetectors.back().get());
        }
    }

    // Where the frames are searched, known from the first frame on (every
    // copy of the timeline gives every frame the size of the first).
    QRect area;
    QPointF corner;
    QSize frameSize;
    // Where the detector's picture samples the band.
    TextBand::Sampling sampling;
    std::once_flag measured;
    TextScan::Params params;
    // Frame by frame, a subtitle's frames are settled from a few detected
    // ones; the samples of fast mode lie far apart and are each detected.
    params.stride = fast ? 1 : (detectionStride > 0 ? detectionStride : TextScan::strideFor(draft->profile.fps()));

    // Reading a frame (decoding it and making its picture) costs about as
    // much as the detections of the frames it settles: frame by frame, a
    // long range is read in two halves at once, each from a copy of the
    // timeline of its own, with half the detectors. Each half ends and
    // begins on a detected frame, so a region across the middle keeps its
    // edges.
    const int parts = !fast && detectors.size() >= 2 && n >= 16 * params.stride ? 2 : 1;
    struct Part
    {
        int from = 0;  // samples from .. to - 1
        int to = 0;
        TimelineReader* reader = nullptr;
        std::unique_ptr<TimelineReader> ownReader;
        std::unique_ptr<TextScan> scan;
        std::thread thread;
        std::mutex lock;
        QList<Subtitle_QRect> settled; // waiting to be taken, in order
        bool done = false;
        int detections = 0;
    };
    std::vector<std::unique_ptr<Part>> pieces;
    std::atomic<bool> ending{false};
    for (int p = 0; p < parts; ++p) {
        auto part = std::make_unique<Part>();
        part->from = int(qint64(samples) * p / parts);
        part->to = int(qint64(samples) * (p + 1) / parts);
        const int own = std::max<int>(1, int(detectors.size()) / parts);
        const int offset = std::min<int>(p * own, std::max(0, int(detectors.size()) - 1));
        part->scan = std::make_unique<TextScan>(
            part->to - part->from, params, own,
            [&, offset](int d, const QImage& image, const std::any& original) -> QList<QRect> {
                const auto* band = std::any_cast<std::shared_ptr<const TextBand>>(&original);
                if (detectors.empty() || !band || !*band)
                    return {};
                const SingleThreadOpenCv oneCore;
                QList<QRect> boxes;
                detectors[size_t(offset + d)]->ocrModelImage(image, area.size(), &boxes);
                QList<QRect> region = DraftContentObj::textRegion(boxes, corner, frameSize);
                // A caption box behind the letters belongs to the region, as
                // when a single frame is analysed; it is looked for in the band.
                const QImage bandImage = region.isEmpty() ? QImage() : (*band)->rgba();
                for (QRect& r : region) {
                    const QRect inBand = r.translated(-area.topLeft());
                    const QRect grown = growToCaptionBox(bandImage, inBand, inBand);
                    if (grown != inBand)
                        r = (r | grown.translated(area.topLeft())) & QRect(QPoint(0, 0), frameSize);
                }
                return region;
            },
            [&](const QRect& r) {
                const double sx = double(sampling.size.width()) / std::max(1, area.width());
                const double sy = double(sampling.size.height()) / std::max(1, area.height());
                return QRect(
                    QPoint(int(std::floor((r.left() - corner.x()) * sx)), int(std::floor((r.top() - corner.y()) * sy))),
                    QPoint(int(std::ceil((r.right() + 1 - corner.x()) * sx)) - 1,
                           int(std::ceil((r.bottom() + 1 - corner.y()) * sy)) - 1));
            });
        if (p == 0) {
            part->reader = &reader;
        } else {
            // A copy of its own: two parts on one copy would decode by turns.
            part->ownReader = std::make_unique<TimelineReader>(draft->profile, plan.xml, decoderThreads);
            part->reader = part->ownReader.get();
            if (!part->reader->isValid()) {
                qWarning() << "analysis: the timeline cannot be read twice";
                emit end_sig();
                return;
            }
            part->reader->leaveOutRemovalFilters();
        }
        pieces.push_back(std::move(part));
    }

    int width = 0;
    int height = 0;
    std::mutex sizeLock;
    // Reads and scans one part on a thread of its own.
    auto scanPart = [&](Part& part) {
        TextScan& scan = *part.scan;
        TimelineReader& in = *part.reader;
        bool readerDone = part.to == part.from;
        if (readerDone)
            scan.finish();
        // The decoder's YUV: only the pixels of the detector's picture are
        // converted, and the whole band only where text is found.
        in.start(first + part.from * step, step, part.to - part.from, 2, TimelineReader::Format::Yuv420p);
        while (!scan.done() && !ending) {
            if (!readerDone && scan.wantsFrame()) {
                TimelineReader::Picture picture;
                if (!in.next(picture)) {
                    readerDone = true;
                    scan.finish();
                    continue;
                }
                const QSize size(picture.yuv.width, picture.yuv.height);
                std::call_once(measured, [&] {
                    area = draft->analysisArea(size.width(), size.height(), &corner);
                    frameSize = size;
                    if (front && !area.isEmpty())
                        sampling = TextBand::sampling(area.size(),
                                                      [front](const QImage& image) { return front->modelImage(image); });
                });
                {
                    std::lock_guard<std::mutex> guard(sizeLock);
                    width = size.width();
                    height = size.height();
                }
                // Parts of the crop outside the frame count as zero pixels.
                QImage model;
                std::any band;
                if (front && !area.isEmpty()) {
                    auto cut = std::make_shared<const TextBand>(picture.yuv, area, picture.colour);
                    model = cut->sampledRgba(sampling);
                    band = std::shared_ptr<const TextBand>(std::move(cut));
                }
                // The planes belong to the frame: it goes once the band is copied.
                picture.frame.reset();
                scan.addFrame(picture.position, model, std::move(band));
            }
            QList<Subtitle_QRect> settled;
            scan.takeSettled(settled, !readerDone && scan.wantsFrame() ? 0 : 20);
            if (!settled.isEmpty()) {
                std::lock_guard<std::mutex> guard(part.lock);
                part.settled.append(settled);
            }
        }
        in.stop();
        scan.stop();
        std::lock_guard<std::mutex> guard(part.lock);
        part.detections = scan.detections();
        part.done = true;
    };
    // Every part's thread ends, whatever way the run ends.
    struct Join
    {
        std::vector<std::unique_ptr<Part>>& parts;
        std::atomic<bool>& ending;
        ~Join()
        {
            ending = true;
            for (auto& part : parts)
                part->reader->stop();
            for (auto& part : parts)
                if (part->thread.joinable())
                    part->thread.join();
        }
    } join{pieces, ending};
    for (auto& part : pieces)
        part->thread = std::thread(scanPart, std::ref(*part));

    QList<Subtitle_QRect> frames;
    // The parts' frames are taken in order: progress, stop and pause frame by
    // frame, as when every frame was detected.
    for (size_t current = 0; current < pieces.size();) {
        if (stopRequested()) {
            emit end_sig();
            return;
        }
        Part& part = *pieces[current];
        QList<Subtitle_QRect> settled;
        bool over = false;
        {
            std::lock_guard<std::mutex> guard(part.lock);
            settled.swap(part.settled);
            over = part.done;
        }
        for (const Subtitle_QRect& frame : settled) {
            const int k = int(frames.size());
            frames.append(frame);
            emit progress_sig(int(double(k) / samples * 100 - 1));
            while (paused && !stopRequested()) {
                QCoreApplication::processEvents();
                QThread::msleep(10);
            }
            if (stopRequested()) {
                emit end_sig();
                return;
            }
        }
        if (over && settled.isEmpty()) {
            m_detected += part.detections;
            ++current;
            continue;
        }
        if (settled.isEmpty())
            QThread::msleep(5);
    }
    qDebug() << "analysis:" << frames.size() << "frames," << m_detected << "detected";

    const QList<Subtitle_QRect_OK> segments = mergeSubtitles_QRect(frames, 0.6, 3);
    QList<Region> regions;
    if (fast) {
        const bool found = std::any_of(segments.begin(), segments.end(),
                                       [](const Subtitle_QRect_OK& s) { return !s.rects.isEmpty(); });
        const QRect r = found ? findMostFrequentRect(segments, 5) : QRect();
        // One band as wide as the frame over the whole range, last frame included.
        if (r.isValid())
            regions.append({first, limit - 1, {QRect(QPoint(0, r.top()), QPoint(width - 1, r.bottom()))}});
    } else {
        for (const Subtitle_QRect_OK& segment : segments)
            if (!segment.rects.isEmpty())
                regions.append({segment.start, segment.end, segment.rects});
    }

    // One hand-over for all filters: a stop leaves either all of them or none.
    if (!onTaskThread([&] {
            // What earlier analyses made over this range gives way to what
            // this one found; the user's regions stay.
            draft->removeAnalysedRegions(first, limit - 1);
            // A task past what a project opens would not open again: the
            // regions past the room it has left (a filter each, of a few
            // thousand characters at most and what the preset copies into
            // it) are not added.
            const TaskCounts used = draft->counts();
            TaskCounts region;
            region.services = 1;
            region.text = int(std::min<qsizetype>(kMaxTaskText, kRegionText + draft->presetTextOfRegion()));
            const qsizetype room = taskRoom(used, region);
            if (regions.size() > room) {
                qWarning() << "analysis:" << regions.size() - std::max<qsizetype>(0, room)
                           << "regions left out, past what a task holds";
                regions.resize(std::max<qsizetype>(0, room));
            }
            for (Region& region : regions)
                draft->create_FilterToObj_v2(region.in, region.out, region.rects, width, height);
        })) {
        emit end_sig();
        return;
    }
    emit progress_sig(100);
    draft->setAnalyseState(3);
    emit end_sig();
}

bool PPOCR_onnx_strategy_Worker::onTaskThread(const std::function<void()>& work)
{
    if (stopRequested())
        return false;
    if (QThread::currentThread() == draft->thread()) {
        work();
        return true;
    }
    enum State { Waiting, Running, Done, GivenUp };
    struct HandOver
    {
        std::mutex mutex;
        std::condition_variable changed;
        State state = Waiting;
    };
    auto handOver = std::make_shared<HandOver>();
    // `work` is touched only while this call waits for it: a hand-over given
    // up here returns at once when the task's thread reaches it later.
    QMetaObject::invokeMethod(
        draft,
        [handOver, &work] {
            {
                std::lock_guard<std::mutex> lock(handOver->mutex);
                if (handOver->state == GivenUp)
                    return;
                handOver->state = Running;
            }
            work();
            std::lock_guard<std::mutex> lock(handOver->mutex);
            handOver->state = Done;
            handOver->changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(handOver->mutex);
    while (handOver->state != Done) {
        if (handOver->state == Waiting && stopRequested()) {
            handOver->state = GivenUp;
            return false;
        }
        handOver->changed.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

void PPOCR_onnx_strategy_Worker::pause()
{
    paused = true;
}

void PPOCR_onnx_strategy_Worker::resume()
{
    paused = false;
}

void PPOCR_onnx_strategy_Worker::stop()
{
    *stopP = true;
}

void PPOCR_onnx_strategy_Worker::setStopP(std::atomic<bool>* stop)
{
    if (!stop)
        return;
    stopP = stop;
    externalStop = true;
}

bool PPOCR_onnx_strategy_Worker::getIsStop()
{
    return stopRequested();
}
