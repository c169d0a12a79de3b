#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "engines/MltXmlPieces.h"
#include "engines/TimelineReader.h"

#include <QDebug>
#include <QUuid>
#include <memory>
#include <vector>

namespace {

// One tracking run: where it starts, how far it goes, and how it ended.
struct MotionTrackersContext
{
    DraftContentObj* task = nullptr;
    int first = 0;  // position of the first frame shown
    int n = 0;      // frames of the run after the first
    std::function<bool()> stop;
    std::function<void(int, int)> progress;

    bool finished = false;  // the last frame was shown, or a stop was asked for
    bool stopped = false;   // a stop was asked for

    void finish(bool byStop)
    {
        finished = true;
        stopped = stopped || byStop;
    }
};

void showTrackedFrame(MotionTrackersContext* run, mlt_frame shown)
{
    if (!run || !run->task || !shown)
        return;
    const int position = mlt_frame_get_position(shown) - run->first;
    // The preview owns the frame it receives. Only an editor that shows the
    // task (previewEnabled) takes it; sent to nobody it would leak.
    if (run->task->previewEnabled)
        emit run->task->onShowFrame(new Mlt::Frame(shown));
    qDebug() << "跟踪时间" << position;
    if (run->progress)
        run->progress(position, run->n);
    if (run->stop && run->stop()) {
        run->finish(true);
        return;
    }
    if (position >= run->n)
        run->finish(false);
}

// Renders `producer` frame by frame from position 0 to n on this thread, each
// frame's picture fetched so that the tracker sees every frame in order. True
// when the run was stopped. (A "null" consumer would do the same on threads of
// its own, but MLT's read-ahead can deadlock with them at random.)
bool renderForTracking(DraftContentObj& task, Mlt::Profile& profile, Mlt::Producer& producer, int first, int n,
                       const std::function<bool()>& stop, const std::function<void(int, int)>& progress)
{
    MotionTrackersContext run;
    run.task = &task;
    run.first = first;
    run.n = n;
    run.stop = stop;
    run.progress = progress;

    for (int i = 0; i <= n && !run.finished; ++i) {
        producer.seek(i);
        std::unique_ptr<Mlt::Frame> frame(producer.get_frame());
        if (!frame || !frame->is_valid())
            break;
        mlt_image_format format = mlt_image_rgba;
        int width = profile.width();
        int height = profile.height();
        if (!frame->get_image(format, width, height))
            break;
        showTrackedFrame(&run, frame->get_frame());
    }
    return run.stopped;
}

// The task's timeline re-read from its MLT XML on a profile of its own, so that
// a run never moves or renders the tractor the preview shows.
class TimelineCopy
{
public:
    explicit TimelineCopy(DraftContentObj& task)
        : profile("test")
    {
        const QString xml = task.saveXML();
        if (xml.isEmpty())
            return;
        producer = ownXmlProducer(profile, xml);
        if (!producer->is_valid())
            return;
        tractor = std::make_unique<Mlt::Tractor>(*producer);
        if (!tractor->is_valid())
            return;
        profile.from_producer(*tractor);
    }

    ~TimelineCopy()
    {
        if (!tractor)
            return;
        TimelineReader::releaseRemovalFilters(*tractor);
    }

    bool isValid() const { return tractor && tractor->is_valid() && profile.width() > 0 && profile.height() > 0; }

    Mlt::Profile profile;
    std::unique_ptr<Mlt::Producer> producer;
    std::unique_ptr<Mlt::Tractor> tractor;
};

// Removes the keys of animation `name` at positions first .. last.
void removeKeys(Mlt::Filter& filter, const char* name, int first, int last)
{
    Mlt::Animation animation(filter.get_animation(name));
    if (!animation.is_valid())
        return;
    std::vector<int> doomed;
    for (int i = 0; i < animation.key_count(); ++i) {
        const int frame = animation.key_get_frame(i);
        if (frame >= first && frame <= last)
            doomed.push_back(frame);
    }
    for (int frame : doomed)
        animation.remove(frame);
}

// Restores the filter's "disable" when the run ends, whichever way.
class DisabledDuringRun
{
public:
    explicit DisabledDuringRun(Mlt::Filter& filter)
        : m_filter(filter)
        , m_before(filter.get_int("disable"))
    {
        // The timeline copy then shows the picture under the region untouched.
        m_filter.set("disable", 1);
    }
    ~DisabledDuringRun() { m_filter.set("disable", m_before); }

private:
    Mlt::Filter& m_filter;
    int m_before;
};

void trackRemovalFilter(DraftContentObj& task, Mlt::Filter& filter, const std::function<bool()>& stop,
                        const std::function<void(int, int)>& progress)
{
    if (!task.model || !task.model->tractor())
        return;
    DisabledDuringRun disabled(filter);
    const int in = filter.get_in();
    const int out = filter.get_out();
    const int p = task.gerPosition();
    const int start = (in < p && p < out) ? p : in;
    const int n = out - start;
    if (n < 0)
        return;

    TimelineCopy copy(task);
    if (!copy.isValid()) {
        qWarning() << "runMotionTrackers: the timeline cannot be copied";
        return;
    }
    const int W = copy.profile.width();
    const int H = copy.profile.height();
    Mlt::Playlist playlist(copy.profile);
    Mlt::Filter tracker(copy.profile, "Fenra.tracker");
    if (!tracker.is_valid())
        return;

    const int first = start - in;
    const double x = filter.anim_get_double("av.x", first);
    const double y = filter.anim_get_double("av.y", first);
    const double w = filter.anim_get_double("av.w", first);
    const double h = filter.anim_get_double("av.h", first);
    tracker.set("rect", mlt_rect{W * x, H * y, W * w, H * h, 0});
    tracker.set("algo", "CSRT");
    tracker.set("shape_color", "#00ff00");
    tracker.set("results", "");
    playlist.append(*copy.tractor, start, out);
    tracker.set_in_and_out(0, n);
    playlist.attach(tracker);

    const bool stopped = renderForTracking(task, copy.profile, playlist, 0, n, stop, progress);

    tracker.anim_get_rect("results", 0, -1);
    Mlt::Animation results(tracker.get_animation("results"));
    const int keys = results.is_valid() ? results.key_count() : 0;
    qDebug() << "跟踪结果关键帧数" << keys;
    // A stopped run keeps the old keys, even when the tracker had already
    // published its result on the last frame.
    if (stopped || keys == 0)
        return;

    for (const char* name : {"av.x", "av.y"})
        removeKeys(filter, name, first + 1, out - in);
    for (int i = 0; i < keys; ++i) {
        const mlt_keyframe_type type = results.key_get_type(i);
        const int f = results.key_get_frame(i);
        const mlt_rect r = tracker.anim_get_rect("results", f, -1);
        qDebug() << "关键帧推荐" << f << r.x << r.y;
        const int q = f + first;
        filter.anim_set("av.x", r.x / W, q, 0, type);
        filter.anim_set("av.y", r.y / H, q, 0, type);
    }
}

// A filter attached to `service` at the same index as `wanted` among the live clip's filters.
int filterIndex(Mlt::Service& service, Mlt::Filter& wanted)
{
    for (int i = 0; i < service.filter_count(); ++i) {
        std::unique_ptr<Mlt::Filter> attached(service.filter(i));
        if (attached && attached->get_filter() == wanted.get_filter())
            return i;
    }
    return -1;
}

void fillClipTracker(DraftContentObj& task, Mlt::Filter& filter, const std::function<bool()>& stop,
                     const std::function<void(int, int)>& progress)
{
    if (!task.model)
        return;
    const char* root = filter.get("_fenraFilter::rootClip");
    const QUuid uuid(root ? QString::fromUtf8(root).trimmed() : QString());
    int trackIndex = -1;
    int clipIndex = -1;
    std::unique_ptr<Mlt::ClipInfo> clip = task.model->findClipByUuid(uuid, trackIndex, clipIndex);
    if (!clip || !clip->cut)
        return;
    const int index = filterIndex(*clip->cut, filter);
    if (index < 0)
        return;
    filter.set("results", "");

    TimelineCopy copy(task);
    if (!copy.isValid()) {
        qWarning() << "runMotionTrackers: the timeline cannot be copied";
        return;
    }
    std::unique_ptr<Mlt::Producer> track(copy.tractor->track(task.model->mltIndexForTrack(trackIndex)));
    if (!track || !track->is_valid())
        return;
    Mlt::Playlist playlist(*track);
    std::unique_ptr<Mlt::ClipInfo> copied(playlist.clip_info(clipIndex));
    if (!copied || !copied->cut)
        return;
    std::unique_ptr<Mlt::Filter> tracker(copied->cut->filter(index));
    if (!tracker || qstrcmp(tracker->get("mlt_service"), filter.get("mlt_service")) != 0)
        return;

    Mlt::Producer& cut = *copied->cut;
    // A cut seeks from its in point, but its frames carry the positions of its
    // source, from the in point on.
    cut.seek(0);
    cut.set_speed(1.0);
    const bool stopped = renderForTracking(task, copy.profile, cut, clip->frame_in, clip->frame_out - clip->frame_in,
                                           stop, progress);
    const char* results = tracker->get("results");
    if (!stopped && results && *results)
        filter.set("results", results);
}

} // namespace

void DraftContentObj::runMotionTrackers(Mlt::Filter* filter, std::function<bool()> stop,
                                        std::function<void(int, int)> progress)
{
    if (!filter || !filter->is_valid()) {
        qWarning() << "滤镜无效";
        return;
    }
    noteChange();  // the keys or results the run writes
    if (qstrcmp(filter->get("mlt_service"), "Fenra.fullPixType") == 0)
        trackRemovalFilter(*this, *filter, stop, progress);
    else
        fillClipTracker(*this, *filter, stop, progress);
}
