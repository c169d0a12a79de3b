// A thread that asks for one core runs its OpenCV loops alone, and only it:
// the other threads keep the pool. Our loops spread over the pool even while
// another thread is inside an OpenCV loop.

#include "platform/SingleThreadOpenCv.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <vector>
#include <opencv2/core.hpp>
#include <set>
#include <thread>

namespace {

// The threads that ran the stripes of one loop.
std::set<std::thread::id> loopThreads()
{
    std::mutex lock;
    std::set<std::thread::id> ids;
    cv::parallel_for_(cv::Range(0, 64), [&](const cv::Range&) {
        std::lock_guard<std::mutex> guard(lock);
        ids.insert(std::this_thread::get_id());
    }, 64);
    return ids;
}

int threadsOnAnotherThread()
{
    int n = 0;
    std::thread([&] { n = cv::getNumThreads(); }).join();
    return n;
}

} // namespace

TEST(SingleThreadOpenCv, LoopsOfTheAskingThreadRunOnItAlone)
{
    const int pool = cv::getNumThreads();
    EXPECT_FALSE(SingleThreadOpenCv::active());
    {
        const SingleThreadOpenCv one;
        EXPECT_TRUE(SingleThreadOpenCv::active());
        EXPECT_EQ(cv::getNumThreads(), 1);
        EXPECT_EQ(loopThreads(), std::set<std::thread::id>{std::this_thread::get_id()});
        {
            const SingleThreadOpenCv nested;
            EXPECT_TRUE(SingleThreadOpenCv::active());
        }
        // The inner one gives back what the thread had.
        EXPECT_TRUE(SingleThreadOpenCv::active());
        EXPECT_EQ(cv::getNumThreads(), 1);
        EXPECT_EQ(threadsOnAnotherThread(), pool);
    }
    EXPECT_FALSE(SingleThreadOpenCv::active());
    EXPECT_EQ(cv::getNumThreads(), pool);
    if (std::thread::hardware_concurrency() > 1)
        EXPECT_GT(pool, 1);
}

TEST(SingleThreadOpenCv, ALoopBesideAnotherThreadsOpenCvLoopStillSpreads)
{
    if (cv::getNumThreads() < 2)
        GTEST_SKIP() << "one core";
    // Another thread sits inside an OpenCV loop (as a frame reader converting
    // a picture does) until this thread's loop is over.
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false, over = false;
    std::thread other([&] {
        cv::parallel_for_(cv::Range(0, 1), [&](const cv::Range&) {
            std::unique_lock<std::mutex> hold(lock);
            inside = true;
            changed.notify_all();
            changed.wait(hold, [&] { return over; });
        });
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return inside; });
    }
    // Each part waits (up to a limit) for a part on another thread: a loop
    // kept on this thread alone meets nobody.
    std::set<std::thread::id> ids;
    parallelLoop(cv::Range(0, 16), [&](const cv::Range&) {
        std::unique_lock<std::mutex> hold(lock);
        ids.insert(std::this_thread::get_id());
        changed.notify_all();
        changed.wait_for(hold, std::chrono::seconds(5), [&] { return ids.size() > 1; });
    });
    {
        std::lock_guard<std::mutex> hold(lock);
        over = true;
        changed.notify_all();
    }
    other.join();
    EXPECT_GT(ids.size(), 1u);
}

TEST(SingleThreadOpenCv, ALoopRunsEachIndexOnceAndPassesItsFailureOn)
{
    for (double stripes : {-1., 1., 3., 7., 100.}) {
        std::vector<std::atomic<int>> runs(37);
        std::atomic<int> nestedOnOtherThreads{0};
        parallelLoop(cv::Range(5, 42), [&](const cv::Range& r) {
            for (int i = r.start; i < r.end; ++i)
                ++runs[i - 5];
            // Loops inside a loop stay on their thread.
            const std::thread::id self = std::this_thread::get_id();
            cv::parallel_for_(cv::Range(0, 8), [&](const cv::Range&) {
                nestedOnOtherThreads += std::this_thread::get_id() != self;
            });
            parallelLoop(cv::Range(0, 8), [&](const cv::Range&) {
                nestedOnOtherThreads += std::this_thread::get_id() != self;
            });
        }, stripes);
        for (const auto& n : runs)
            EXPECT_EQ(n, 1) << "stripes " << stripes;
        EXPECT_EQ(nestedOnOtherThreads, 0) << "stripes " << stripes;
    }
    EXPECT_THROW(parallelLoop(cv::Range(0, 64),
                              [](const cv::Range& r) {
                                  if (r.start <= 40 && 40 < r.end)
                                      throw std::runtime_error("frame 40");
                              }),
                 std::runtime_error);
}
