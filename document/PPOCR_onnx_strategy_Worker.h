#pragma once

// Finds where the subtitles of a task lie and turns them into removal filters.
// It reads frames of a copy of the task's timeline over the analysis range,
// with the removal filters turned off, has the task's text detector find the
// text inside the crop rectangle of each frame, groups the frames into time
// segments and adds one removal filter per segment, or in fast mode (every
// ~sqrt(n)-th frame) one full-width band at the height where text was found
// most often. What earlier analyses made over the range gives way to them;
// the regions the user added or changed stay.
//
// The worker runs on any thread; the filters are attached on the task's thread
// (the GUI thread), and the worker waits for that hand-over, so when the run
// returns all its filters exist. A thread that waits for the worker must set
// the stop flag first: a hand-over that the task's thread has not begun yet is
// then given up.

#include <QObject>
#include <atomic>
#include <functional>

class DraftContentObj;

class PPOCR_onnx_strategy_Worker : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    DraftContentObj* draft = nullptr;  // not owned; set before a run
    std::atomic<bool> paused{false};   // while true the worker waits between frames

private:
    std::atomic<bool> ownStop{false};

public:
    std::atomic<bool>* stopP = &ownStop;  // the stop flag in use
    bool externalStop = false;             // stopP is a caller's flag, never cleared here
    // Frame by frame, every detectionStride-th frame is detected and the rest
    // settled from them (see TextScan); 1 detects every frame, 0 chooses by
    // the frame rate.
    int detectionStride = 0;
    // Frames of the last run that went through the detector.
    int detectedFrames() const { return m_detected; }

signals:
    // Percent of the frames read: -1 at the first frame, 100 at the end.
    void progress_sig(int p);
    // The run has ended, finished or stopped.
    void end_sig();

public slots:
    void doWork_V2();
    void pause();
    void resume();
    void stop();
    // A caller's flag that outlives the runs; null keeps the worker's own.
    // Call before a run, never during one.
    void setStopP(std::atomic<bool>* stopP);
    bool getIsStop();

private:
    int m_detected = 0;
    bool stopRequested() const { return stopP->load(); }
    // Runs `work` on the task's thread and waits for it; false, without running
    // it, when a stop comes before the task's thread has begun it.
    bool onTaskThread(const std::function<void()>& work);
};
