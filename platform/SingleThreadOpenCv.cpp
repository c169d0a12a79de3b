#include "platform/SingleThreadOpenCv.h"

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/core/parallel/backend/parallel_for.tbb.hpp>

namespace {

thread_local bool t_single = false;

// OpenCV's own TBB loops for every thread but those that asked for one core.
class PerThreadBackend : public cv::parallel::ParallelForAPI
{
public:
    void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override
    {
        if (t_single)
            body(0, tasks, data);
        else
            m_pool.parallel_for(tasks, body, data);
    }
    int getThreadNum() const override { return t_single ? 0 : m_pool.getThreadNum(); }
    // Loops split their work by this count: one part on a single thread.
    int getNumThreads() const override { return t_single ? 1 : m_pool.getNumThreads(); }
    int setNumThreads(int n) override { return m_pool.setNumThreads(n); }
    const char* getName() const override { return "tbb, per thread"; }

private:
    cv::parallel::tbb::ParallelForBackend m_pool;
};

// Before main, while the process has one thread: OpenCV allows the backend to
// change only then.
const bool g_installed = [] {
    cv::parallel::setParallelForBackend(std::make_shared<PerThreadBackend>());
    return true;
}();

} // namespace

SingleThreadOpenCv::SingleThreadOpenCv()
    : m_was(t_single)
{
    t_single = g_installed;
}

SingleThreadOpenCv::~SingleThreadOpenCv()
{
    t_single = m_was;
}

bool SingleThreadOpenCv::active()
{
    return t_single;
}
