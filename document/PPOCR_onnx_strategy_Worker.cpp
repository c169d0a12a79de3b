#include "document/PPOCR_onnx_strategy_Worker.h"

#include "document/DraftContentObj.h"
#include "engines/CaptionRegion.h"
#include "engines/MergeUtil.h"
#include "engines/PPOCR_onnx_strategy.h"
#include "engines/TextScan.h"
#include "engines/TimelineReader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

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

    // The run reads a copy of the timeline: the preview keeps the task's own.
    TimelineReader reader(draft->profile, plan.xml);
    if (!reader.isValid()) {
        qWarning() << "analysis: the task has no timeline to read";
        emit end_sig();
        return;
    }
    const int first = std::max(0, plan.in);
    const int limit = std::min(plan.out, reader.length());
    const int n = limit - first;  // frames first .. limit - 1
    const bool fast = plan.mode == 0;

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
    // each on a thread of its own.
    PPOCR_onnx_strategy* const front = draft->textDetector.get();
    std::vector<PPOCR_onnx_strategy*> detectors;
    std::vector<std::unique_ptr<PPOCR_onnx_strategy>> extraDetectors;
    if (front) {
        detectors.push_back(front);
        const int wanted = std::clamp(QThread::idealThreadCount() / 2, 1, 4);
        for (int i = 1; i < wanted; ++i) {
            extraDetectors.push_back(std::make_unique<PPOCR_onnx_strategy>(front->modelDir()));
            detectors.push_back(extraDetectors.back().get());
        }
    }

    // Where the frames are searched, known from the first frame on (the
    // reader gives every frame the size of the first).
    QRect area;
    QPointF corner;
    QSize imageSize;
    QSize frameSize;
    TextScan::Params params;
    // Frame by frame, a subtitle's frames are settled from a few detected
    // ones; the samples of fast mode lie far apart and are each detected.
    params.stride = fast ? 1 : (detectionStride > 0 ? detectionStride : TextScan::strideFor(draft->profile.fps()));
    TextScan scan(
        samples, params, std::max<int>(1, int(detectors.size())),
        [&](int d, const QImage& image, const QImage& band) -> QList<QRect> {
            if (detectors.empty())
                return {};
            QList<QRect> boxes;
            detectors[size_t(d)]->ocrModelImage(image, area.size(), &boxes);
            QList<QRect> region = DraftContentObj::textRegion(boxes, corner);
            // A caption box behind the letters belongs to the region, as
            // when a single frame is analysed; it is looked for in the band.
            for (QRect& r : region) {
                const QRect inBand = r.translated(-area.topLeft());
                const QRect grown = growToCaptionBox(band, inBand, inBand);
                if (grown != inBand)
                    r = (r | grown.translated(area.topLeft())) & QRect(QPoint(0, 0), frameSize);
            }
            return region;
        },
        [&](const QRect& r) {
            const double sx = double(imageSize.width()) / std::max(1, area.width());
            const double sy = double(imageSize.height()) / std::max(1, area.height());
            return QRect(QPoint(int(std::floor((r.left() - corner.x()) * sx)), int(std::floor((r.top() - corner.y()) * sy))),
                         QPoint(int(std::ceil((r.right() + 1 - corner.x()) * sx)) - 1,
                                int(std::ceil((r.bottom() + 1 - corner.y()) * sy)) - 1));
        });

    QList<Subtitle_QRect> frames;
    int width = 0;
    int height = 0;
    bool readerDone = samples == 0;
    if (readerDone)
        scan.finish();
    reader.start(first, step, samples);
    while (!scan.done()) {
        if (stopRequested()) {
            scan.stop();
            reader.stop();
            emit end_sig();
            return;
        }
        if (!readerDone && scan.wantsFrame()) {
            TimelineReader::Picture picture;
            if (!reader.next(picture)) {
                readerDone = true;
                scan.finish();
                continue;
            }
            if (width == 0) {
                area = draft->analysisArea(picture.image.width(), picture.image.height(), &corner);
                frameSize = picture.image.size();
            }
            width = picture.image.width();
            height = picture.image.height();
            // Parts of the crop outside the frame come out as zero pixels.
            QImage model;
            QImage band;
            if (front && !area.isEmpty()) {
                band = picture.image.copy(area);
                model = front->modelImage(band);
            }
            if (imageSize.isEmpty())
                imageSize = model.size();
            // The image belongs to the frame: both go once the copy is made.
            picture.image = QImage();
            picture.frame.reset();
            scan.addFrame(picture.position, model, band);
        }
        QList<Subtitle_QRect> settled;
        scan.takeSettled(settled, !readerDone && scan.wantsFrame() ? 0 : 20);
        // Progress, stop and pause frame by frame, as when every frame was detected.
        for (const Subtitle_QRect& frame : settled) {
            const int k = int(frames.size());
            frames.append(frame);
            emit progress_sig(int(double(k) / samples * 100 - 1));
            while (paused && !stopRequested()) {
                QCoreApplication::processEvents();
                QThread::msleep(10);
            }
            if (stopRequested()) {
                scan.stop();
                reader.stop();
                emit end_sig();
                return;
            }
        }
    }
    scan.stop();
    m_detected = scan.detections();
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
    if (!regions.isEmpty() && !onTaskThread([&] {
            for (Region& region : regions)
                draft->create_FilterToObj_v2(region.in, region.out, region.rects, width, height);
        })) {
        emit end_sig();
        return;
    }
    emit progress_sig(100);
    draft->analyseState = 3;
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
