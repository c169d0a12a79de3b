// A thread that asks for one core runs its OpenCV loops alone, and only it:
// the other threads keep the pool.

#include "platform/SingleThreadOpenCv.h"

#include <gtest/gtest.h>
#include <mutex>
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
