#include "platform/SingleThreadOpenCv.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/core/parallel/backend/parallel_for.tbb.hpp>

namespace {

thread_local bool t_single = false;
// Set while the thread runs a part of a loop: loops inside it stay on it.
thread_local bool t_inLoop = false;

struct InLoop
{
    bool was = t_inLoop;
    InLoop() { t_inLoop = true; }
    ~InLoop() { t_inLoop = was; }
};

struct Body
{
    cv::parallel::ParallelForAPI::FN_parallel_for_body_cb_t callback;
    void* data;
};

void runInLoop(int begin, int end, void* data)
{
    const InLoop inLoop;
    const Body& body = *static_cast<const Body*>(data);
    body.callback(begin, end, body.data);
}

// OpenCV's own TBB loops for every thread but those that asked for one core.
class PerThreadBackend : public cv::parallel::ParallelForAPI
{
public:
    void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override
    {
        if (t_single || t_inLoop) {
            body(0, tasks, data);
            return;
        }
        Body wrapped{body, data};
        m_pool.parallel_for(tasks, runInLoop, &wrapped);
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
const std::shared_ptr<PerThreadBackend> g_backend = [] {
    auto backend = std::make_shared<PerThreadBackend>();
    cv::parallel::setParallelForBackend(backend);
    return backend;
}();

struct Loop
{
    cv::Range range;
    int stripes;
    const std::function<void(const cv::Range&)>* body;
    std::mutex lock;
    std::exception_ptr error;
};

void runStripes(int begin, int end, void* data)
{
    Loop& loop = *static_cast<Loop*>(data);
    const long long length = loop.range.size();
    const int from = loop.range.start + int(begin * length / loop.stripes);
    const int to = loop.range.start + int(end * length / loop.stripes);
    try {
        (*loop.body)(cv::Range(from, to));
    } catch (...) {
        const std::lock_guard<std::mutex> hold(loop.lock);
        if (!loop.error)
            loop.error = std::current_exception();
    }
}

} // namespace

SingleThreadOpenCv::SingleThreadOpenCv()
    : m_was(t_single)
{
    t_single = g_backend != nullptr;
}

SingleThreadOpenCv::~SingleThreadOpenCv()
{
    t_single = m_was;
}

bool SingleThreadOpenCv::active()
{
    return t_single;
}

void parallelLoop(const cv::Range& range, const std::function<void(const cv::Range&)>& body, double nstripes)
{
    if (range.empty())
        return;
    const int length = range.size();
    const int stripes = nstripes <= 0 ? length : std::clamp(int(std::lround(nstripes)), 1, length);
    if (stripes == 1) {
        // One part is still a loop: what it starts stays on this thread, as
        // in a loop of several parts, and never on pool threads still awake
        // from the loop before.
        const InLoop inLoop;
        body(range);
        return;
    }
    // The backend keeps it on this thread when it asked for one core or runs
    // inside a loop.
    Loop loop{range, stripes, &body, {}, {}};
    g_backend->parallel_for(stripes, runStripes, &loop);
    if (loop.error)
        std::rethrow_exception(loop.error);
}
