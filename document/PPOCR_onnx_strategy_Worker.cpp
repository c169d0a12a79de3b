#include "document/PPOCR_onnx_strategy_Worker.h"

#include "document/DraftContentObj.h"
#include "engines/MergeUtil.h"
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

    QList<Subtitle_QRect> frames;
    int width = 0;
    int height = 0;
    reader.start(first, step, samples);
    for (int k = 0; k < samples; ++k) {
        if (stopRequested()) {
            emit end_sig();
            return;
        }
        TimelineReader::Picture picture;
        if (!reader.next(picture))
            break;
        QList<QString> texts;
        QList<QRect> rects;
        draft->getOCRRect_Main(&picture.image, &texts, &rects);
        frames.append({picture.position, rects});
        width = picture.image.width();
        height = picture.image.height();
        // The image belongs to the frame: both go only after the detection.
        picture.image = QImage();
        picture.frame.reset();

        emit progress_sig(int(double(k) / samples * 100 - 1));
        while (paused) {
            if (stopRequested()) {
                emit end_sig();
                return;
            }
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
    }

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
