#pragma once

// Finds the text region of every frame of a run of frames while running the
// detector on only some of them: a subtitle stays put for many frames, and
// the network costs far more than reading a frame.
//
// Every stride-th frame of the run (and its last) is detected. Between two
// detected frames that found the same region, whose pixels inside it are
// shared by both, and no frame between them changes those shared pixels (the
// letters of the same subtitle stayed; a camera move or a cut under them does
// not count), the frames take the region of the earlier one. Everywhere else
// the frame halfway between is detected (where one of the two has text and
// the other none, the two frames around the place where its letters' pixels
// stop lasting), and so on, until each change of the region lies between two
// neighbouring frames: the edges of every subtitle's range come from
// detected frames. What can pass unseen is text that comes and goes within
// one stride between two frames without any; a stride of 1 detects every
// frame.
//
// Detection runs on several threads at once, one detector each; everything
// else runs on the thread that owns the scan. The frames are kept in the
// detector's smaller form (model images) only until they are settled.

#include "engines/MergeUtil.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <any>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TextScan
{
public:
    struct Params
    {
        int stride = 8;
        // Two regions are the same at this overlap (intersection over union).
        double sameOverlap = 0.8;
        // A channel difference above this is a change of a pixel.
        int pixelTolerance = 24;
        // The share of a region that two detected frames must have in
        // common before the frames between them can take their region...
        double minShared = 0.04;
        // ...and the most of those shared pixels that a frame between them
        // may change. Letters that go take most of the shared pixels with
        // them; on a moving picture a few more in ten are background that
        // happened to match, and a tighter limit sends every such stride
        // back to the detector.
        double maxChanged = 0.10;
    };

    // The region found in a frame, in frame coordinates, from its model
    // image and `original`, what addFrame() was given with it. Called with
    // the index of the calling detector thread, at most one call per index
    // at a time.
    using Detect = std::function<QList<QRect>(int detector, const QImage& image, const std::any& original)>;
    // Where a rectangle in frame coordinates lies in a model image.
    using ToImage = std::function<QRect(const QRect& frameRect)>;

    // A run of `count` frames; `window` frames at most are kept unsettled
    // (0: room for every detector, within a third of the run).
    TextScan(int count, const Params& params, int detectors, Detect detect, ToImage toImage, int window = 0);
    // Waits for the detections under way (see stop).
    ~TextScan();
    TextScan(const TextScan&) = delete;
    TextScan& operator=(const TextScan&) = delete;

    // True while the scan takes another frame.
    bool wantsFrame() const;
    // The next frame of the run, in order: its model image (RGB32 or
    // RGBA8888), which frames are compared on, and what else the detection
    // needs of it, kept with it until the frame is settled.
    void addFrame(int position, const QImage& modelImage, std::any original = {});
    // No more frames come (the run may end before `count`).
    void finish();
    // Waits up to `ms` for frames to be settled and appends those settled
    // since the last call, in order.
    void takeSettled(QList<Subtitle_QRect>& out, int ms);
    // Every frame added has been settled, after finish().
    bool done() const;
    // Ends the scan: drops the detections not begun, waits for those under way.
    void stop();

    // Frames that went through the detector so far.
    int detections() const { return m_detections; }
    // The stride for a video of `fps` frames per second: about a third of a
    // second, 1 to 8 frames.
    static int strideFor(double fps);

private:
    enum State { Unknown, Pending, Detected, Filled };
    struct Slot
    {
        int position = 0;
        QImage image;
        std::any original;
        State state = Unknown;
        QList<QRect> rects;
    };
    struct Job
    {
        int index;
        QImage image;
        std::any original;
    };
    struct Result
    {
        int index;
        QList<QRect> rects;
    };

    Slot& slot(int index) { return m_slots[size_t(index - m_base)]; }
    // A frame kept or settled last; null when neither.
    const Slot* keptSlot(int index) const;
    bool isAnchor(int index) const;
    void schedule(int index);
    void onDetected(int index, QList<QRect> rects);
    void decide(int a, int b);
    bool sameBetween(int a, int b);
    void carry(int from, int to);
    bool stillShows(int from, int to);
    const QImage& frameBefore(int index);
    int lastingEdge(int a, int b);
    void settle(QList<Subtitle_QRect>& out);
    void detectorLoop(int detector);

    const int m_count;
    const Params m_params;
    const Detect m_detect;
    const ToImage m_toImage;
    const int m_window;
    int m_base = 0;          // index of m_slots.front() in the run
    std::deque<Slot> m_slots;
    int m_added = 0;
    bool m_finished = false;
    int m_detections = 0;
    QImage m_lastWithoutText; // the model image of the last frame settled without text
    // The frames settled last (up to a stride), newest last, without what
    // the detection needed: how the picture changed before the slots.
    std::deque<Slot> m_settledTail;

    std::mutex m_lock;
    std::condition_variable m_jobsChanged;
    std::condition_variable m_resultsChanged;
    std::deque<Job> m_jobs;
    std::deque<Result> m_results;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
