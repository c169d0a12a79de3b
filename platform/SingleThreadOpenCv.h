#pragma once

// While an object of this class lives on a thread, the OpenCV parallel loops
// that thread starts (cv::parallel_for_, and the DNN layers built on it) run
// on that thread alone; other threads keep OpenCV's usual pool. A network run
// on one core costs about half the CPU time of the same run spread over eight,
// where the pool's threads mostly wait for each other: several networks side
// by side, one core each, keep the cores busy for less CPU a frame.
//
// OpenCV's thread count is one setting for the whole process, and changing it
// while another thread is inside a loop is not safe, so the loops go through
// a backend of our own (put in place when the program starts) that asks the
// calling thread. Objects nest; each restores what the thread had.

class SingleThreadOpenCv
{
public:
    SingleThreadOpenCv();
    ~SingleThreadOpenCv();
    SingleThreadOpenCv(const SingleThreadOpenCv&) = delete;
    SingleThreadOpenCv& operator=(const SingleThreadOpenCv&) = delete;

    // Whether the calling thread's loops run on it alone.
    static bool active();

private:
    bool m_was;
};

#include <functional>
#include <opencv2/core/types.hpp>

// cv::parallel_for_ keeps one flag for the whole process: a loop started while
// any other thread is inside one runs on the calling thread alone. A frame
// loop started beside the frame readers or the export then ran a whole batch
// on one core. This one goes to the pool whatever other threads do; loops
// inside it (ours or OpenCV's) run on their thread, as OpenCV's own would.
// Stripes as cv::parallel_for_'s: by default one per index.
void parallelLoop(const cv::Range& range, const std::function<void(const cv::Range&)>& body, double nstripes = -1.);
