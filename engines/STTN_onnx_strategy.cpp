#include "engines/STTN_onnx_strategy.h"

#include "settings/RegularFile.h"
#include "settings/SettingsFile.h"
#include "settings/Settings_info.h"
#include "settings/WholeFile.h"
#include "engines/PPOCR_onnx_strategy.h"
#include "engines/PatchHandOver.h"
#include "engines/ProducerRgba.h"
#include "engines/RemovalParameters.h"
#include "engines/TimelineReader.h"
#include "platform/HeapPolicy.h"
#include "platform/SingleThreadOpenCv.h"
#include "platform/SttnInfernOnnxClass.h"
#include "platform/SttnTensorLayout.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mlt++/Mlt.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <unistd.h>

// One read frame: what the batch needs of it, so that the frame itself can go.
// Frames next to the range are read too, as sources only: they carry the
// model's image and the mask of what may not be borrowed from them.
struct STTN_onnx_strategy::BatchFrame
{
    int index = 0;         // position within the filter's range (negative or past it: a neighbour)
    bool inRange = false;  // a frame of the region, to be patched
    cv::Size size;         // the frame's size as read
    cv::Rect rect;         // the region, clipped to the frame
    cv::Mat modelImage;    // BGR at the model's size
    cv::Mat modelMask;     // mask at the model's size
    cv::Mat regionImage;   // RGBA of the region
    cv::Mat regionMask;    // mask of the region
    cv::Mat hiddenMask;    // at the model's size: every removal region on this frame (subtitles)
    bool keepPicture = false; // rectangle mask: the library keeps what is not the subtitle
    // Frames larger than the model's picture, with a rectangle mask: BGR over
    // the region's rectangle (the nearest frame's of the region for a
    // neighbour) at the frame's size, for the detail the model's size loses.
    cv::Mat detail;
    cv::Rect detailRect;
};

// Frames read next to a batch, lent to the library as sources.
struct STTN_onnx_strategy::Neighbour
{
    cv::Mat image;  // BGR at the model's size
    cv::Mat hidden; // not to be borrowed
    cv::Mat detail; // see BatchFrame
    cv::Rect detailRect;

    static Neighbour of(const BatchFrame& f) { return {f.modelImage, f.hiddenMask, f.detail, f.detailRect}; }
};

struct STTN_onnx_strategy::Neighbours
{
    std::vector<Neighbour> before, after; // in time order
};

namespace {

// The region of one frame: fractions of the profile's size, and its mask type.
struct RegionAt
{
    double x = 0, y = 0, w = 0, h = 0;
    int maskType = 0;
};

// Frames read on each side of a region (and of each batch) as sources: a
// subtitle stays put for seconds, and only frames without it show what lies
// under it.
constexpr int kNeighbourFrames = 30;

RegionAt regionAt(Mlt::Filter& filter, int k)
{
    RegionAt r;
    r.x = filter.anim_get_double("av.x", k, 0);
    r.y = filter.anim_get_double("av.y", k, 0);
    r.w = filter.anim_get_double("av.w", k, 0);
    r.h = filter.anim_get_double("av.h", k, 0);
    return r;
}

// Whether a filter acts at a position, as MLT decides it.
bool filterCovers(Mlt::Filter& filter, int position)
{
    const int in = filter.get_in();
    const int out = filter.get_out();
    return (in == 0 && out == 0) || (position >= in && (position <= out || out == 0));
}

// The removal regions on the producer (a timeline's tracks, or the producer
// itself) over positions [first, last], one list per position.
std::vector<std::vector<RegionAt>> removalRegions(Mlt::Producer& producer, int first, int last)
{
    std::vector<std::vector<RegionAt>> at(std::max(0, last - first + 1));
    auto collect = [&](Mlt::Service& service) {
        for (int i = 0; i < service.filter_count(); ++i) {
            std::unique_ptr<Mlt::Filter> f(service.filter(i));
            if (!f || !f->is_valid() || qstrcmp(f->get("mlt_service"), "Fenra.fullPixType") != 0)
                continue;
            for (int p = first; p <= last; ++p)
                if (filterCovers(*f, p))
                    at[p - first].push_back(regionAt(*f, p - f->get_in()));
        }
    };
    collect(producer);
    if (producer.type() == mlt_service_tractor_type) {
        Mlt::Tractor tractor(producer);
        for (int t = 0; t < tractor.count(); ++t) {
            std::unique_ptr<Mlt::Producer> track(tractor.track(t));
            if (track && track->is_valid())
                collect(*track);
        }
    }
    return at;
}

constexpr int kTextCanvasWidth = 960;
constexpr int kTextCanvasHeight = 768;

// Writes a patch file whole; 0, or the errno of the failure, when the file
// that had the name (a patch of an earlier run) is as it was.
int writePatchFile(const std::string& path, const std::vector<uchar>& png)
{
    return writeWholeFile(QString::fromStdString(path),
                          QByteArray::fromRawData(reinterpret_cast<const char*>(png.data()), qsizetype(png.size())));
}

// The region in pixels as the removal filter places it, so that the patch
// lands on the pixels it was made from.
cv::Rect regionRect(const RegionAt& r, cv::Size profile, cv::Size frame)
{
    return RemovalParameters::region(profile.width, profile.height, r.x, r.y, r.w, r.h)
        & cv::Rect(0, 0, frame.width, frame.height);
}

// The patch file of the frame at `position` on the producer's timeline.
std::string patchName(int position)
{
    char name[32];
    std::snprintf(name, sizeof name, "%06d.png", position);
    return name;
}

// The model's output scaled back to the frame's size, only over rect.
cv::Mat outputOverRegion(const cv::Mat& output, cv::Size frame, cv::Rect rect)
{
    // The same sampling as resizing the whole output to the frame's size.
    const double sx = double(output.cols) / frame.width;
    const double sy = double(output.rows) / frame.height;
    const cv::Matx23d toOutput(sx, 0, (rect.x + 0.5) * sx - 0.5, 0, sy, (rect.y + 0.5) * sy - 0.5);
    cv::Mat region;
    cv::warpAffine(output, region, toOutput, rect.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REPLICATE);
    return region;
}

// A frame smaller than the model goes in scaled up (linear), each model pixel
// a mix of two of the frame's; scaling the output down again mixes them once
// more and blurs what the library took from other frames (a box on a still
// camera lost some 6 dB at 320x240). Instead the frame-sized picture whose
// scaled-up copy comes nearest the output (least squares): where the output
// copies another frame's model image, that frame's own pixels. Per axis the
// pseudo-inverse of the scaling, kept as each frame pixel's weights over the
// model pixels near it (further ones weigh next to nothing).
struct Unscale
{
    std::vector<int> from;                  // per frame pixel: its first model pixel
    std::vector<std::vector<float>> weights;
};

Unscale unscaleAxis(int frame, int model)
{
    // The scaling as cv::resize makes it (INTER_LINEAR, edges clamped).
    cv::Mat up = cv::Mat::zeros(model, frame, CV_64F);
    const double scale = double(frame) / model;
    for (int j = 0; j < model; ++j) {
        double f = (j + 0.5) * scale - 0.5;
        int x = int(std::floor(f));
        f -= x;
        if (x < 0)
            x = 0, f = 0;
        if (x >= frame - 1)
            x = frame - 1, f = 0;
        up.at<double>(j, x) += 1 - f;
        if (f > 0)
            up.at<double>(j, x + 1) += f;
    }
    cv::Mat inverse;
    cv::solve(up.t() * up, up.t(), inverse, cv::DECOMP_CHOLESKY);
    Unscale u;
    u.from.resize(frame);
    u.weights.resize(frame);
    for (int x = 0; x < frame; ++x) {
        const double* w = inverse.ptr<double>(x);
        int lo = 0, hi = model - 1;
        while (lo < hi && std::abs(w[lo]) < 1e-4)
            ++lo;
        while (hi > lo && std::abs(w[hi]) < 1e-4)
            --hi;
        u.from[x] = lo;
        for (int j = lo; j <= hi; ++j)
            u.weights[x].push_back(float(w[j]));
    }
    return u;
}

cv::Mat unscaledRegion(const cv::Mat& output, const Unscale& columns, const Unscale& rows, cv::Rect rect)
{
    // The model columns the region's pixels draw on.
    int left = output.cols, right = 0;
    for (int x = rect.x; x < rect.br().x; ++x) {
        left = std::min(left, columns.from[x]);
        right = std::max(right, columns.from[x] + int(columns.weights[x].size()));
    }
    cv::Mat wide;
    output.colRange(left, right).convertTo(wide, CV_32FC3);
    cv::Mat across(rect.height, right - left, CV_32FC3), region(rect.size(), CV_8UC3);
    for (int y = 0; y < rect.height; ++y) {
        const std::vector<float>& w = rows.weights[rect.y + y];
        cv::Vec3f* out = across.ptr<cv::Vec3f>(y);
        std::fill(out, out + across.cols, cv::Vec3f(0, 0, 0));
        for (size_t k = 0; k < w.size(); ++k) {
            const cv::Vec3f* in = wide.ptr<cv::Vec3f>(rows.from[rect.y + y] + int(k));
            for (int x = 0; x < across.cols; ++x)
                out[x] += w[k] * in[x];
        }
        cv::Vec3b* px = region.ptr<cv::Vec3b>(y);
        for (int x = 0; x < rect.width; ++x) {
            const std::vector<float>& v = columns.weights[rect.x + x];
            const int from = columns.from[rect.x + x] - left;
            cv::Vec3f sum(0, 0, 0);
            for (size_t k = 0; k < v.size(); ++k)
                sum += v[k] * out[from + int(k)];
            px[x] = cv::Vec3b(cv::saturate_cast<uchar>(sum[0]), cv::saturate_cast<uchar>(sum[1]),
                              cv::saturate_cast<uchar>(sum[2]));
        }
    }
    return region;
}

// The region of a frame smaller than the model from the output: the
// scaling's inverse where the output is, to within rounding, a frame-sized
// picture scaled up (what a still frame lent); elsewhere (pixels warped from
// a moving camera, filled from around) the inverse overshoots, and the
// output is scaled down as it is.
cv::Mat sharpRegion(const cv::Mat& output, const Unscale& columns, const Unscale& rows, cv::Size frame, cv::Rect rect)
{
    const cv::Mat inverse = unscaledRegion(output, columns, rows, rect);
    cv::Mat canvas = cv::Mat::zeros(frame, CV_8UC3), again, diff, c[3];
    inverse.copyTo(canvas(rect));
    cv::resize(canvas, again, output.size(), 0, 0, cv::INTER_LINEAR);
    cv::absdiff(again, output, diff);
    cv::split(diff, c);
    cv::Mat off = cv::max(cv::max(c[0], c[1]), c[2]) > 2, offFrame;
    // A frame pixel goes by every model pixel that it touches.
    cv::dilate(off, off, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    cv::resize(off, offFrame, frame, 0, 0, cv::INTER_AREA);
    cv::Mat region = outputOverRegion(output, frame, rect);
    inverse.copyTo(region, offFrame(rect) == 0);
    return region;
}

// How much of each pixel of rect the library replaced (0 to 1), from where
// its output differs from what went in: the rest keeps the frame's own
// pixels, never a copy scaled to the model's size and back.
cv::Mat replacedShare(const cv::Mat& output, const cv::Mat& input, cv::Size frame, cv::Rect rect)
{
    cv::Mat diff;
    cv::absdiff(output, input, diff);
    cv::Mat c[3];
    cv::split(diff, c);
    cv::max(c[0], c[1], c[0]);
    cv::max(c[0], c[2], c[0]);
    cv::Mat changed = c[0] > 2;
    cv::Mat share;
    if (frame.width > output.cols && frame.height > output.rows) {
        // Scaled up, each frame pixel draws on the model pixels next to it:
        // it takes the fill when any of them changed, and only then.
        changed.convertTo(share, CV_32F, 1.0 / 255);
        share = outputOverRegion(share, frame, rect) > 0;
        share.convertTo(share, CV_32F, 1.0 / 255);
        return share;
    }
    cv::dilate(changed, changed, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    changed.convertTo(share, CV_32F, 1.0 / 255);
    return outputOverRegion(share, frame, rect);
}

// The timeline track whose filters hold the region. Frames beside the region
// are read from its clips, past every filter: rendering them through the
// timeline would start filters that the run has no business with.
std::unique_ptr<Mlt::Playlist> regionTrack(Mlt::Producer& producer, Mlt::Filter& region)
{
    if (producer.type() != mlt_service_tractor_type)
        return nullptr;
    Mlt::Tractor tractor(producer);
    for (int t = 0; t < tractor.count(); ++t) {
        std::unique_ptr<Mlt::Producer> track(tractor.track(t));
        if (!track || !track->is_valid() || track->type() != mlt_service_playlist_type)
            continue;
        for (int i = 0; i < track->filter_count(); ++i) {
            std::unique_ptr<Mlt::Filter> f(track->filter(i));
            if (f && f->get_filter() == region.get_filter())
                return std::make_unique<Mlt::Playlist>(*track);
        }
    }
    return nullptr;
}

// The colour matrix of the producer's profile (MLT's number).
int colorspaceOf(Mlt::Producer& producer)
{
    const mlt_profile profile = mlt_service_profile(producer.get_service());
    return profile ? profile->colorspace : 0;
}

// Every removal region of a frame, at the model's size.
cv::Mat hiddenAt(const std::vector<RegionAt>& regions, cv::Size profile, cv::Size frame)
{
    cv::Mat hidden = cv::Mat::zeros(kSttnHeight, kSttnWidth, CV_8U);
    const double sx = double(kSttnWidth) / std::max(1, frame.width);
    const double sy = double(kSttnHeight) / std::max(1, frame.height);
    for (const RegionAt& r : regions) {
        const cv::Rect rect = regionRect(r, profile, frame);
        if (rect.empty())
            continue;
        const int left = int(std::floor(rect.x * sx));
        const int top = int(std::floor(rect.y * sy));
        const int right = int(std::ceil((rect.x + rect.width) * sx));
        const int bottom = int(std::ceil((rect.y + rect.height) * sy));
        hidden(cv::Rect(left, top, right - left, bottom - top) & cv::Rect(0, 0, kSttnWidth, kSttnHeight)).setTo(255);
    }
    return hidden;
}

} // namespace

STTN_onnx_strategy* STTN_onnx_strategy::instance()
{
    static STTN_onnx_strategy driver;
    return &driver;
}

STTN_onnx_strategy::STTN_onnx_strategy(QObject* parent)
    : STTN_onnx_strategy(QCoreApplication::applicationDirPath() + QStringLiteral("/models/AIONNX"), parent)
{
}

STTN_onnx_strategy::STTN_onnx_strategy(const QString& modelFolder, QObject* parent)
    : QObject(parent)
    , m_modelFolder(modelFolder)
{
    // The step's buffers come and go too fast for glibc's default heap.
    (void)HeapPolicy::installed();
    init_SttnInfernOnnxClass_obj();
}

// The library object stays: it lives until verifyModel replaces it or the process ends.
STTN_onnx_strategy::~STTN_onnx_strategy() = default;

void STTN_onnx_strategy::init_SttnInfernOnnxClass_obj()
{
    const SettingsFile settings;
    bool useGpu = settings.value(QSettings_KEY_PPselection_IsRunGPU, true).toBool();
    const int gpuIndex = settings.value(QSettings_KEY_PPselection_gpu_Device_location, 0).toInt();
    const bool gpuWanted = useGpu;

    const std::wstring folder = m_modelFolder.toStdWString();
    std::vector<char> error(kSttnErrorBufferSize, '\0');
    m_sttn_obj = createSttnInfernOnnxClass(folder.c_str(), folder.c_str(), folder.c_str(), &useGpu, error.data(),
                                           gpuIndex);
    m_ready = m_sttn_obj && *static_cast<void**>(m_sttn_obj) != nullptr;
    if (!m_ready) {
        m_error = QString::fromUtf8(error.data());
        qDebug() << "未能创AI消除建模型对象" << m_error;
    } else if (gpuWanted && !useGpu) {
        qDebug() << "AI inpainting: no GPU inference on this system, running on the CPU (GPU" << gpuIndex << "asked)";
    }
    qDebug() << "创建sttn_onnx完成。。。";
}

void STTN_onnx_strategy::delete_SttnInfernOnnxClass_obj()
{
    delete_SttnInfernOnnxClass(m_sttn_obj);
    m_sttn_obj = nullptr;
    m_ready = false;
}

std::unique_ptr<STTN_onnx_strategy::RunHold> STTN_onnx_strategy::reserveRun(const std::function<bool()>& stop)
{
    std::unique_lock<std::mutex> lock(m_runLock);
    if (m_runHeld && m_runOwner == std::this_thread::get_id()) {
        ++m_runDepth;
        return std::unique_ptr<RunHold>(new RunHold(*this, true));
    }
    while (m_runHeld) {
        if (stop && stop())
            return nullptr;
        m_runFree.wait_for(lock, std::chrono::milliseconds(50));
    }
    m_runHeld = true;
    m_runOwner = std::this_thread::get_id();
    m_runDepth = 1;
    m_runReasons.clear();
    return std::unique_ptr<RunHold>(new RunHold(*this, false));
}

std::unique_ptr<STTN_onnx_strategy::RunHold> STTN_onnx_strategy::tryReserveRun()
{
    std::lock_guard<std::mutex> lock(m_runLock);
    if (m_runHeld)
        return nullptr;
    m_runHeld = true;
    m_runOwner = std::this_thread::get_id();
    m_runDepth = 1;
    m_runReasons.clear();
    return std::unique_ptr<RunHold>(new RunHold(*this, false));
}

void STTN_onnx_strategy::noteRunProblem(const QString& reason)
{
    std::lock_guard<std::mutex> lock(m_runLock);
    m_runReasons.append(reason);
}

STTN_onnx_strategy::RunHold::~RunHold()
{
    std::lock_guard<std::mutex> lock(m_driver.m_runLock);
    if (--m_driver.m_runDepth > 0)
        return;
    m_driver.m_runHeld = false;
    m_driver.m_runOwner = std::thread::id();
    m_driver.m_runFree.notify_all();
}

void STTN_onnx_strategy::RunHold::adopt()
{
    std::lock_guard<std::mutex> lock(m_driver.m_runLock);
    m_driver.m_runOwner = std::this_thread::get_id();
}

QStringList STTN_onnx_strategy::RunHold::reasons() const
{
    std::lock_guard<std::mutex> lock(m_driver.m_runLock);
    return m_driver.m_runReasons;
}

int STTN_onnx_strategy::verifyModel(QString& error)
{
    // Never rebuilt under a run (between two of its regions).
    const std::unique_ptr<RunHold> run = reserveRun();
    std::lock_guard<std::mutex> lock(m_callLock);
    delete_SttnInfernOnnxClass_obj();
    init_SttnInfernOnnxClass_obj();
    if (m_ready)
        return 0;
    error = m_error;
    return -1;
}

void STTN_onnx_strategy::setTextDetector(PPOCR_onnx_strategy* detector)
{
    std::lock_guard<std::mutex> lock(m_callLock);
    m_ppocr_obj = detector;
}

// Opens once a frame reader has read its last frame, or has ended.
class STTN_onnx_strategy::ReadDone
{
public:
    void open()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }
    // False when `cancelled` answers true first.
    bool wait(const std::function<bool()>& cancelled)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_open) {
            if (cancelled())
                return false;
            m_changed.wait_for(guard, std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Reads and prepares the frames of the range, and up to kNeighbourFrames on
// each side of it, in order and about one batch ahead, so that decoding
// overlaps the model's run. One thread takes the frames from the producer
// (decoding stays in order); the scaling and masking of each runs on
// helpers beside it, so that the decoder never waits for them. Nothing of the
// caller's (callbacks, the filter's properties) is touched from these threads.
class STTN_onnx_strategy::FrameReader
{
public:
    // `after` (when given): the reader of the region before, whose frames
    // come from the same producers; this one reads once it is done.
    FrameReader(STTN_onnx_strategy& driver, Mlt::Producer& producer, Mlt::Playlist* track, int in, int first,
                std::vector<RegionAt> regions, std::vector<std::vector<RegionAt>> hidden, cv::Size profileSize,
                int dilation, std::shared_ptr<ReadDone> after = nullptr)
        : m_driver(driver)
        , m_producer(producer)
        , m_track(track)
        , m_in(in)
        , m_first(first)
        , m_regions(std::move(regions))
        , m_hidden(std::move(hidden))
        , m_profileSize(profileSize)
        , m_profileColorspace(colorspaceOf(producer))
        , m_dilation(dilation)
        , m_after(std::move(after))
    {
        for (int i = 0; i < kPreparers; ++i)
            m_preparers.emplace_back([this] { prepareLoop(); });
        m_thread = std::thread([this] { run(); });
    }

    ~FrameReader()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_cancel = true;
        }
        m_changed.notify_all();
        m_thread.join();
        for (std::thread& preparer : m_preparers)
            preparer.join();
        m_done->open();
    }

    // Opens when this reader has read all it will.
    std::shared_ptr<ReadDone> done() const { return m_done; }

    // The next frame, in order; false when it could not be read.
    bool next(BatchFrame& frame)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [this] { return !m_queue.empty() && m_queue.front()->ready; });
        const bool ok = m_queue.front()->ok;
        frame = std::move(m_queue.front()->frame);
        m_queue.pop_front();
        m_changed.notify_all();
        return ok;
    }

    // The images of the next `count` frames (fewer at the end), left in the queue.
    std::vector<Neighbour> peek(int count)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] {
            if (!m_finished && int(m_queue.size()) < count)
                return false;
            for (int i = 0; i < std::min(count, int(m_queue.size())); ++i)
                if (!m_queue[i]->ready)
                    return false;
            return true;
        });
        std::vector<Neighbour> images;
        for (int i = 0; i < std::min(count, int(m_queue.size())); ++i)
            if (m_queue[i]->ok)
                images.push_back(Neighbour::of(m_queue[i]->frame));
        return images;
    }

private:
    // Preparing a frame costs about a fifth of taking it: two helpers keep
    // up even when the machine is busy.
    static constexpr int kPreparers = 2;
    // Frames taken and not yet prepared: each holds its whole RGBA picture.
    static constexpr int kTakenAhead = 4;

    struct Entry
    {
        bool ready = false;
        bool ok = false;
        BatchFrame frame;
    };
    // A helper's working pictures, kept from frame to frame.
    struct Scratch
    {
        cv::Mat rgba;  // a converted picture
        cv::Mat small; // RGBA at the model's size
        cv::Mat mask;  // the region's mask at the frame's size
    };
    // A frame taken from the producer, waiting for its preparation.
    struct Taken
    {
        std::shared_ptr<Entry> entry;
        int position = 0;
        std::unique_ptr<Mlt::Frame> frame;
        uint8_t* image = nullptr;
        int width = 0;
        int height = 0;
        int matrix = 0; // the image is the clip's yuv420p picture in this matrix, to convert
    };

    void run()
    {
        if (m_after && !m_after->wait([this] {
                std::lock_guard<std::mutex> guard(m_lock);
                return m_cancel;
            }))
            return;
        m_after.reset();
        for (int i = 0; i < int(m_hidden.size()); ++i) {
            auto entry = std::make_shared<Entry>();
            {
                std::unique_lock<std::mutex> guard(m_lock);
                m_changed.wait(guard, [this] {
                    return m_cancel
                        || (int(m_queue.size()) < kBatchFrames + kNeighbourFrames
                            && int(m_taken.size()) + m_preparing < kTakenAhead);
                });
                if (m_cancel)
                    return;
                m_queue.push_back(entry);
            }
            Taken taken;
            taken.entry = entry;
            taken.position = m_first + i;
            try {
                take(taken);
            } catch (const std::exception& e) {
                qWarning() << "AI inpainting: frame" << m_first + i << "failed:" << e.what();
                taken.image = nullptr;
            }
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (taken.image)
                    m_taken.push_back(std::move(taken));
                else
                    entry->ready = true;
            }
            m_changed.notify_all();
        }
        {
            // Done once every taken frame is prepared.
            std::unique_lock<std::mutex> guard(m_lock);
            m_takingOver = true;
            m_changed.notify_all();
            m_changed.wait(guard, [this] { return m_cancel || (m_taken.empty() && m_preparing == 0); });
            if (m_cancel)
                return;
            m_finished = true;
        }
        m_changed.notify_all();
        m_done->open();
    }

    void prepareLoop()
    {
        ProducerRgba converter;
        // Reused: fresh full-size pictures every frame cost their page faults.
        Scratch scratch;
        for (;;) {
            Taken taken;
            {
                std::unique_lock<std::mutex> guard(m_lock);
                m_changed.wait(guard, [this] { return m_cancel || !m_taken.empty() || m_takingOver; });
                if (m_cancel || m_taken.empty())
                    return;
                taken = std::move(m_taken.front());
                m_taken.pop_front();
                ++m_preparing;
            }
            bool ok = false;
            BatchFrame frame;
            try {
                cv::Mat rgba(taken.height, taken.width, CV_8UC4, taken.image);
                if (taken.matrix) {
                    converter.convert(taken.image, taken.width, taken.height, taken.matrix, scratch.rgba);
                    rgba = scratch.rgba;
                }
                ok = prepare(taken, rgba, scratch, frame);
            } catch (const std::exception& e) {
                qWarning() << "AI inpainting: frame" << taken.position << "failed:" << e.what();
            }
            taken.frame.reset();
            {
                std::lock_guard<std::mutex> guard(m_lock);
                taken.entry->frame = std::move(frame);
                taken.entry->ok = ok;
                taken.entry->ready = true;
                --m_preparing;
            }
            m_changed.notify_all();
        }
    }

    // Decodes the frame at `position` (the producer's own work, in order):
    // as RGBA, or as the clip's yuv420p picture that a helper converts as the
    // clip would have.
    void take(Taken& t)
    {
        const int position = t.position;
        const bool inRange = position - m_in >= 0 && position - m_in < int(m_regions.size());
        t.width = m_profileSize.width;
        t.height = m_profileSize.height;
        if (!inRange && m_track) {
            const int clip = m_track->get_clip_index_at(position);
            std::unique_ptr<Mlt::ClipInfo> info(m_track->clip_info(clip));
            if (!info || !info->producer || m_track->is_blank(clip))
                return;
            const int matrix = ProducerRgba::matrixOf(*info->producer, m_profileColorspace);
            info->producer->seek(info->frame_in + position - info->start);
            t.frame.reset(info->producer->get_frame());
            if (t.frame && matrix) {
                mlt_image_format format = mlt_image_yuv420p;
                uint8_t* image = t.frame->get_image(format, t.width, t.height);
                if (image && format == mlt_image_yuv420p
                    && ProducerRgba::isOwnPicture(*t.frame, matrix, t.width, t.height)) {
                    t.image = image;
                    t.matrix = matrix;
                    return;
                }
                // A picture from the clip's cache, in the format it was made in.
            }
        } else {
            m_producer.seek(position);
            t.frame.reset(m_producer.get_frame());
        }
        // A frame rendered before (a thumbnail, the preview) comes back from
        // the producer's cache in the format it was made in: converted here.
        t.image = t.frame ? TimelineReader::rgbaImage(*t.frame, t.width, t.height) : nullptr;
    }

    // What the batch needs of a taken frame, from its RGBA picture.
    bool prepare(const Taken& t, const cv::Mat& rgba, Scratch& scratch, BatchFrame& f)
    {
        const int k = t.position - m_in;
        f.index = k;
        f.inRange = k >= 0 && k < int(m_regions.size());
        f.size = rgba.size();
        cv::resize(rgba, scratch.small, cv::Size(kSttnWidth, kSttnHeight), 0, 0, cv::INTER_LINEAR);
        cv::cvtColor(scratch.small, f.modelImage, cv::COLOR_RGBA2BGR);
        f.hiddenMask = hiddenAt(m_hidden[t.position - m_first], m_profileSize, f.size);
        if (!m_regions.empty() && f.size.width > kSttnWidth && f.size.height > kSttnHeight) {
            const RegionAt& nearest = m_regions[size_t(std::clamp(k, 0, int(m_regions.size()) - 1))];
            if (nearest.maskType == 0) {
                f.detailRect = regionRect(nearest, m_profileSize, f.size);
                if (!f.detailRect.empty())
                    cv::cvtColor(rgba(f.detailRect), f.detail, cv::COLOR_RGBA2BGR);
            }
        }
        if (!f.inRange)
            return true;

        const RegionAt& region = m_regions[k];
        f.rect = regionRect(region, m_profileSize, f.size);
        f.keepPicture = region.maskType == 0;
        scratch.mask.create(rgba.size(), CV_8U);
        scratch.mask.setTo(0);
        cv::Mat& mask = scratch.mask;
        if (region.maskType == 0) {
            mask(f.rect).setTo(255);
        } else if (region.maskType == 1) {
            // One detector serves the helpers in turn.
            std::lock_guard<std::mutex> guard(m_textMaskLock);
            cv::Mat picture = rgba;
            m_driver.getTextMask(picture, f.rect, mask, m_dilation);
        }
        cv::resize(mask, f.modelMask, cv::Size(kSttnWidth, kSttnHeight), 0, 0, cv::INTER_LINEAR);
        f.regionImage = rgba(f.rect).clone();
        f.regionMask = mask(f.rect).clone();
        return true;
    }

    STTN_onnx_strategy& m_driver;
    Mlt::Producer& m_producer;
    Mlt::Playlist* const m_track;
    const int m_in;
    const int m_first;
    const std::vector<RegionAt> m_regions;
    const std::vector<std::vector<RegionAt>> m_hidden;
    const cv::Size m_profileSize;
    const int m_profileColorspace;
    const int m_dilation;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Entry>> m_queue; // in order, prepared or not
    std::deque<Taken> m_taken;                  // waiting for a helper
    int m_preparing = 0;
    bool m_cancel = false;
    bool m_takingOver = false; // every frame taken
    bool m_finished = false;   // and prepared
    std::mutex m_textMaskLock;
    std::shared_ptr<ReadDone> m_after;
    const std::shared_ptr<ReadDone> m_done = std::make_shared<ReadDone>();
    std::vector<std::thread> m_preparers;
    std::thread m_thread;
};

// One region of a run: its range, and its frames being read.
struct STTN_onnx_strategy::RegionRun
{
    Mlt::Filter* filter = nullptr;
    int in = 0;
    int out = 0;
    int total = 0;
    int dilation = 0;
    std::vector<std::pair<const char*, QByteArray>> kept; // the filter's values before the run
    std::unique_ptr<Mlt::Playlist> track;
    std::unique_ptr<FrameReader> reader;
};


void STTN_onnx_strategy::processVideo(Mlt::Profile& profile, Mlt::Producer& producer, Mlt::Filter* filter,
                                      std::function<bool()> stop, std::function<void(int, int)> progress,
                                      QString patchDir)
{
    if (!filter || !filter->is_valid())
        return;
    processVideos(profile, producer, {{filter, [&patchDir] { return patchDir; }}}, std::move(stop),
                  progress ? std::function<void(int, int)>([&progress](int, int p) { progress(p, 0); })
                           : std::function<void(int, int)>());
}

void STTN_onnx_strategy::processVideos(Mlt::Profile& profile, Mlt::Producer& producer,
                                       const std::vector<RegionJob>& jobs, std::function<bool()> stop,
                                       std::function<void(int, int)> progress)
{
    std::lock_guard<std::mutex> lock(m_callLock);
    if (!m_ready) {
        // The regions stay as they were, still pending for a later run.
        qWarning() << "AI inpainting model not ready:" << m_error;
        for (const RegionJob& job : jobs)
            if (job.filter && job.filter->is_valid())
                noteRunProblem(QStringLiteral("AI 模型不可用：%1（%2）").arg(m_modelFolder, m_error));
        return;
    }
    m_stop_callback = std::move(stop);
    const cv::Size profileSize(profile.width(), profile.height());
    // A region that never starts (the run stopped first, or it has no
    // folder) keeps the filter as it was.
    auto putBack = [](std::unique_ptr<RegionRun>& run) {
        if (!run)
            return;
        run->reader.reset();
        // Rendering the region's frames first set up its filter, which marks
        // itself pending: that too is undone.
        for (const auto& kept : run->kept)
            run->filter->set(kept.first, kept.second.isNull() ? nullptr : kept.second.constData());
        run.reset();
    };
    // Out of memory or the like: the region stays pending.
    auto tryPrepare = [&](Mlt::Filter* filter, std::shared_ptr<ReadDone> after) -> std::unique_ptr<RegionRun> {
        try {
            return prepareRegion(profileSize, producer, filter, std::move(after));
        } catch (const std::exception& e) {
            qWarning() << "AI inpainting failed:" << e.what();
            filter->set("pixtype", 5);
            noteRunProblem(QStringLiteral("区域 %1-%2 的 AI 修复失败：%3")
                               .arg(filter->get_in()).arg(filter->get_out()).arg(QString::fromLocal8Bit(e.what())));
            return nullptr;
        }
    };
    std::unique_ptr<RegionRun> next;
    const int count = int(jobs.size());
    for (int k = 0; k < count; ++k) {
        if (stopRequested())
            break;
        Mlt::Filter* filter = jobs[size_t(k)].filter;
        if (!filter || !filter->is_valid())
            continue;
        std::unique_ptr<RegionRun> run;
        if (next && next->filter == filter) {
            run = std::move(next);
        } else {
            putBack(next);
            run = tryPrepare(filter, nullptr);
            if (!run)
                continue;
        }
        // The next region's frames are read while this one is inpainted,
        // unless the ranges meet: its frames are read through the timeline,
        // where this region is still being made.
        if (k + 1 < count) {
            Mlt::Filter* following = jobs[size_t(k + 1)].filter;
            if (following && following->is_valid() && run->reader
                && (following->get_in() > run->out || following->get_out() < run->in))
                next = tryPrepare(following, run->reader->done());
        }
        const RegionJob& job = jobs[size_t(k)];
        const QString patchDir = job.patchDir ? job.patchDir() : QString();
        if (patchDir.isEmpty()) {
            putBack(run);
        } else {
            m_progress_callback = progress
                ? std::function<void(int, int)>([&progress, k](int p, int) { progress(k, p); })
                : std::function<void(int, int)>();
            runRegion(*run, patchDir);
            m_progress_callback = nullptr;
        }
        if (job.finished)
            job.finished();
    }
    putBack(next);
    m_stop_callback = nullptr;
}

std::unique_ptr<STTN_onnx_strategy::RegionRun> STTN_onnx_strategy::prepareRegion(
    cv::Size profileSize, Mlt::Producer& producer, Mlt::Filter* filter, std::shared_ptr<ReadDone> after)
{
    auto run = std::make_unique<RegionRun>();
    run->filter = filter;
    for (const char* name : {"pixtype", "AIpatchingStatus", "AIPatchingMaskdilation_size"})
        run->kept.emplace_back(name, QByteArray(filter->get(name)));
    // A region can reach here from anywhere (an edit, a hand-made task), not
    // only through the project reader's checks: frames the timeline does not
    // have are neither read nor allocated for.
    int in = filter->get_in();
    int out = filter->get_out();
    if (in <= out) {
        const int clampedIn = std::max(0, in);
        const int clampedOut = std::min(out, producer.get_length() - 1);
        if (clampedIn != in || clampedOut != out) {
            qWarning() << "AI inpainting: region" << in << "to" << out << "reaches beyond the timeline of"
                       << producer.get_length() << "frames";
            // The region keeps only what it can cover, so that its patches can
            // all be written and it does not stay pending for ever.
            if (clampedIn <= clampedOut)
                filter->set_in_and_out(clampedIn, clampedOut);
            in = clampedIn;
            out = clampedOut;
        }
    }
    run->in = in;
    run->out = out;
    run->total = std::max(0, out - in + 1);
    // Rendered through the timeline, the region's own frames pass it untreated.
    filter->set("pixtype", 99);
    run->dilation = filter->get_int("AIPatchingMaskdilation_size");
    if (run->total == 0)
        return run;
    // The region of every frame, read here so that the reader leaves the filter alone.
    const int maskType = filter->get_int("AIPatchingMaskType");
    std::vector<RegionAt> regions(run->total);
    for (int k = 0; k < run->total; ++k) {
        regions[k] = regionAt(*filter, k);
        regions[k].maskType = maskType;
    }
    // Neighbours on each side, inside the producer; the region's own
    // frames also serve the batches before and after theirs.
    const int length = producer.get_length();
    const int first = std::max(0, in - kNeighbourFrames);
    const int last = std::max(out, std::min(length - 1, out + kNeighbourFrames));
    run->track = regionTrack(producer, *filter);
    run->reader = std::make_unique<FrameReader>(*this, producer, run->track.get(), in, first, std::move(regions),
                                                removalRegions(producer, first, last), profileSize, run->dilation,
                                                std::move(after));
    return run;
}

void STTN_onnx_strategy::runRegion(RegionRun& run, const QString& patchDir)
{
    Mlt::Filter* const filter = run.filter;
    const int in = run.in;
    const int out = run.out;
    const int total = run.total;
    m_batch_index = 1;
    m_batch_count = int(std::ceil(total / double(kBatchFrames)));

    bool stopped = false;
    int failures = 0;
    m_lastFailure.clear();
    m_writtenPatches.clear();
    m_patchWriteFailed = false;
    try {
        if (total > 0) {
            FrameReader& reader = *run.reader;
            std::vector<BatchFrame> batch;
            batch.reserve(kBatchFrames);
            std::deque<Neighbour> before;
            for (int p = std::max(0, in - kNeighbourFrames); p < in; ++p) {
                BatchFrame frame;
                if (reader.next(frame))
                    before.push_back(Neighbour::of(frame));
            }
            std::vector<Neighbour> batchNeighbours;
            for (int k = 0; k < total; ++k) {
                if (stopRequested()) {
                    std::cerr << "取消AI修补" << std::endl;
                    stopped = true;
                    break;
                }
                BatchFrame frame;
                if (reader.next(frame)) {
                    batchNeighbours.push_back(Neighbour::of(frame));
                    batch.push_back(std::move(frame));
                } else {
                    qWarning() << "AI inpainting: frame" << in + k << "cannot be read as RGBA; it gets no patch";
                    m_lastFailure = QStringLiteral("第 %1 帧无法读取").arg(in + k);
                    ++failures;
                }
                if (!batch.empty() && (k == total - 1 || int(batch.size()) == kBatchFrames)) {
                    Neighbours neighbours;
                    neighbours.before.assign(before.begin(), before.end());
                    neighbours.after = reader.peek(kNeighbourFrames);
                    if (!computeBatch(batch, neighbours, filter, in, patchDir, failures)) {
                        stopped = true;
                        break;
                    }
                    for (const Neighbour& n : batchNeighbours) {
                        before.push_back(n);
                        if (int(before.size()) > kNeighbourFrames)
                            before.pop_front();
                    }
                    batchNeighbours.clear();
                }
                qDebug() << "素材保存完成222";
            }
        }
    } catch (const std::exception& e) {
        // Out of memory or the like: the patches written so far stay, the region stays pending.
        qWarning() << "AI inpainting failed:" << e.what();
        m_lastFailure = QString::fromLocal8Bit(e.what());
        ++failures;
    }

    qDebug() << "准备素材完成";
    if (m_progress_callback)
        m_progress_callback(100, 0);
    // Even a stopped run leaves the region an AI region: "pixtype" 99 would
    // export it untreated. Its status says whether patches are still pending.
    filter->set("pixtype", 5);
    if (!stopped && !stopRequested() && failures == 0)
        filter->set("AIpatchingStatus", 0);
    else if (failures > 0)
        qWarning() << "AI inpainting:" << failures << "frames got no patch; the region stays pending";
    // A region whose patches did not all fit is done again as a whole: the
    // ones written would only keep the disk full.
    if (m_patchWriteFailed)
        removeWrittenPatches(*filter, in, patchDir);
    if (failures > 0)
        noteRunProblem(QStringLiteral("区域 %1-%2 有 %3 帧没有得到修补图像：%4")
                           .arg(in).arg(out).arg(failures).arg(m_lastFailure));
}

void STTN_onnx_strategy::removeWrittenPatches(Mlt::Filter& filter, int in, const QString& patchDir)
{
    const std::string folder = patchDir.toStdString();
    const mlt_animation keys = filter.get_animation("AIpatchingPatchFile");
    for (const int index : m_writtenPatches) {
        ::unlink((folder + "/" + patchName(in + index)).c_str());
        if (keys)
            mlt_animation_remove(keys, index);
    }
    m_writtenPatches.clear();
}

bool STTN_onnx_strategy::computeBatch(std::vector<BatchFrame>& batch, const Neighbours& neighbours,
                                      Mlt::Filter* filter, int in, const QString& patchDir, int& failures)
{
    const int count = int(batch.size());
    // The library takes the images themselves: no float copies of the batch.
    std::vector<cv::Mat> images(count), masks(count), results;
    for (int i = 0; i < count; ++i) {
        images[i] = batch[i].modelImage;
        masks[i] = batch[i].modelMask;
    }

    TemporalContext context;
    for (const Neighbour& n : neighbours.before) {
        context.before.push_back(n.image);
        context.beforeMasks.push_back(n.hidden);
    }
    for (const Neighbour& n : neighbours.after) {
        context.after.push_back(n.image);
        context.afterMasks.push_back(n.hidden);
    }
    context.keepPicture = batch.front().keepPicture;
    const cv::Size frame = batch.front().size;
    context.frameScale = std::min(double(frame.width) / kSttnWidth, double(frame.height) / kSttnHeight);
    SttnInfernOnnxClass_set_context_frames(m_sttn_obj, &context);
    SttnInfernOnnxClass_set_stop_callback(m_sttn_obj, STTN_my_stop_callback, this);
    SttnInfernOnnxClass_set_progress_callback(m_sttn_obj, STTN_my_progress_callback, this);
    const int result = run_SttnInfernOnnxClassImages(m_sttn_obj, images, masks, results);
    images.clear();
    masks.clear();
    for (BatchFrame& f : batch) {
        // The patch keeps the frame wherever the output equals this image.
        if (!f.keepPicture)
            f.modelImage.release();
        f.modelMask.release();
    }
    if (stopRequested()) {
        std::cerr << "取消AI修补" << std::endl;
        batch.clear();
        return false;
    }
    if (result != 0) {
        // The outputs are not filled: patches from them would be black.
        qWarning() << "AI inpainting: the library failed on a batch of" << count << "frames";
        m_lastFailure = QStringLiteral("AI 修复库处理 %1 帧时出错（返回 %2）").arg(count).arg(result);
        failures += count;
        batch.clear();
        return false;
    }

    // 1 written, 0 nothing to write (empty region), -1 failed.
    std::vector<int> written(count, 0);
    // Why a write failed, in the system's words ("No space left on device").
    std::vector<QString> writeErrors(count);
    for (int j = 0; j < count; ++j) {
        if (j >= int(results.size()) || results[j].type() != CV_8UC3 || results[j].cols != kSttnWidth
            || results[j].rows != kSttnHeight) {
            std::cerr << "Error: Invalid output size for frame " << j << std::endl;
            written[j] = -1;
        }
    }
    // A still camera's frames beside the caption show, at the frame's own
    // sharpness, what the library lent at the model's size. Where the output
    // is the picture of such a frame (no caption there, the same place, in
    // one shift of light), that frame's detail finer than the model's pixels
    // goes into the fill; elsewhere (a moving camera, a thing passing) none.
    const std::vector<const Neighbour*> lenders = [&] {
        std::vector<const Neighbour*> out;
        // Nearest first, from either side in turn.
        const size_t most = std::max(neighbours.before.size(), neighbours.after.size());
        for (size_t d = 0; d < most; ++d) {
            if (d < neighbours.before.size())
                out.push_back(&neighbours.before[neighbours.before.size() - 1 - d]);
            if (d < neighbours.after.size())
                out.push_back(&neighbours.after[d]);
        }
        return out;
    }();
    auto addLenderDetail = [&lenders](cv::Mat& region, const cv::Mat& output, const BatchFrame& f) {
        if (f.detail.empty() || f.modelImage.empty() || f.detailRect != f.rect)
            return;
        constexpr float kAgree = 6; // levels, after the shift of light
        const double sx = double(output.cols) / f.size.width, sy = double(output.rows) / f.size.height;
        const cv::Rect model = cv::Rect(cv::Point(int(std::floor(f.rect.x * sx)) - 1, int(std::floor(f.rect.y * sy)) - 1),
                                        cv::Point(int(std::ceil(f.rect.br().x * sx)) + 1, int(std::ceil(f.rect.br().y * sy)) + 1))
            & cv::Rect(0, 0, output.cols, output.rows);
        cv::Mat diff, c[3];
        cv::absdiff(output(model), f.modelImage(model), diff);
        cv::split(diff, c);
        const cv::Mat changed = cv::max(cv::max(c[0], c[1]), c[2]) > 2;
        const int replaced = cv::countNonZero(changed);
        if (replaced == 0)
            return;
        cv::Mat out;
        output(model).convertTo(out, CV_32FC3);
        const Neighbour* best = nullptr;
        cv::Mat bestAgree;
        int bestCount = 0;
        for (const Neighbour* n : lenders) {
            if (n->detail.empty() || n->detailRect != f.rect || cv::countNonZero(n->hidden(model)) > 0)
                continue;
            cv::Mat lent, d;
            n->image(model).convertTo(lent, CV_32FC3);
            cv::subtract(out, lent, d);
            const cv::Scalar shift = cv::mean(d, changed);
            cv::subtract(d, shift, d);
            cv::split(cv::abs(d), c);
            const cv::Mat agree = (cv::max(cv::max(c[0], c[1]), c[2]) <= kAgree) & changed;
            const int count = cv::countNonZero(agree);
            if (count > bestCount) {
                best = n;
                bestAgree = agree;
                bestCount = count;
            }
        }
        // Most of what was replaced is that frame's picture, or none is taken.
        if (!best || bestCount < replaced / 2)
            return;
        // A frame pixel takes the detail where every model pixel it draws on agrees.
        cv::erode(bestAgree, bestAgree, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
        cv::Mat agreeAll = cv::Mat::zeros(output.size(), CV_32F);
        bestAgree.convertTo(agreeAll(model), CV_32F, 1.0 / 255);
        const cv::Mat where = outputOverRegion(agreeAll, f.size, f.rect) > 0.999f;
        cv::Mat sharp, coarse, fine;
        best->detail.convertTo(sharp, CV_32FC3);
        outputOverRegion(best->image, f.size, f.rect).convertTo(coarse, CV_32FC3);
        region.convertTo(fine, CV_32FC3);
        fine += sharp - coarse;
        fine.convertTo(fine, CV_8UC3);
        fine.copyTo(region, where);
    };
    const std::string folder = patchDir.toStdString();
    // Frames smaller than the model come back through the scaling's inverse.
    const cv::Size size = batch.front().size;
    const bool scaledUp = size.width < kSttnWidth && size.height < kSttnHeight;
    const Unscale columns = scaledUp ? unscaleAxis(size.width, kSttnWidth) : Unscale();
    const Unscale rows = scaledUp ? unscaleAxis(size.height, kSttnHeight) : Unscale();
    parallelLoop(cv::Range(0, count), [&](const cv::Range& r) {
        for (int j = r.start; j < r.end; ++j) {
            const BatchFrame& f = batch[j];
            if (written[j] < 0 || f.rect.empty())
                continue;
            // OpenCV writes BGRA matrices as RGBA PNGs.
            cv::Mat patch, filled;
            cv::cvtColor(f.regionImage, patch, cv::COLOR_RGBA2BGRA);
            const cv::Mat& output = results[j];
            cv::Mat region = scaledUp && f.size == size ? sharpRegion(output, columns, rows, f.size, f.rect)
                                                        : outputOverRegion(output, f.size, f.rect);
            addLenderDetail(region, output, f);
            cv::cvtColor(region, filled, cv::COLOR_BGR2BGRA);
            if (f.keepPicture && !f.modelImage.empty()) {
                cv::Mat share = replacedShare(output, f.modelImage, f.size, f.rect);
                share.setTo(0, f.regionMask == 0);
                cv::Mat alpha, a, b;
                cv::merge(std::vector<cv::Mat>(4, share), alpha);
                patch.convertTo(a, CV_32FC4);
                filled.convertTo(b, CV_32FC4);
                a += (b - a).mul(alpha);
                a.convertTo(patch, CV_8UC4);
            } else {
                filled.copyTo(patch, f.regionMask);
            }
            cv::insertChannel(cv::Mat(patch.size(), CV_8U, cv::Scalar(255)), patch, 3);
            bool ok = false;
            const std::string path = folder + "/" + patchName(in + f.index);
            // Encoded here and written by writePatchFile, which keeps what the
            // system said when a write fails: a full disk is named as such.
            std::vector<uchar> png;
            try {
                ok = cv::imencode(".png", patch, png);
            } catch (const cv::Exception&) {
                ok = false;
            }
            if (ok) {
                const int error = writePatchFile(path, png);
                ok = error == 0;
                if (!ok)
                    writeErrors[j] = writeErrorText(error);
            }
            written[j] = ok ? 1 : -1;
            // The pixels the file holds, for an export beside this run.
            if (PatchHandOver::isOpen()) {
                cv::Mat pixels;
                if (ok)
                    cv::cvtColor(patch, pixels, cv::COLOR_BGRA2RGBA);
                PatchHandOver::put(QString::fromStdString(path), pixels);
            }
        }
    });

    for (int j = 0; j < count; ++j) {
        const BatchFrame& f = batch[j];
        if (written[j] > 0) {
            filter->anim_set("AIpatchingPatchFile", patchName(in + f.index).c_str(), f.index, 0);
            m_writtenPatches.push_back(f.index);
        } else if (written[j] < 0) {
            m_patchWriteFailed = m_patchWriteFailed || !writeErrors[j].isEmpty();
            // No key: the filter would otherwise look for a file that is not there.
            qWarning() << "AI inpainting: the patch of frame" << in + f.index << "cannot be written to" << patchDir;
            m_lastFailure = QStringLiteral("第 %1 帧的修补图像无法写入：%2").arg(in + f.index).arg(patchDir);
            if (!writeErrors[j].isEmpty())
                m_lastFailure += QStringLiteral("（%1）").arg(writeErrors[j]);
            ++failures;
        }
    }
    qDebug() << "素材保存完成" << count;
    // The blocks the batch frees serve the next one (see HeapPolicy).
    batch.clear();
    ++m_batch_index;
    return true;
}

void STTN_onnx_strategy::getTextMask(cv::Mat& frame, cv::Rect rect, cv::Mat& mask, int dilation)
{
    if (!m_ppocr_obj) {
        qWarning() << "❌ m_ppocr_obj对象为空：";
        return;
    }
    rect &= cv::Rect(0, 0, frame.cols, frame.rows);
    if (rect.empty()) {
        mask = cv::Mat::zeros(frame.size(), CV_8U);
        return;
    }
    const cv::Mat cut = frame(rect);
    const float s = std::min(float(kTextCanvasHeight) / cut.rows, float(kTextCanvasWidth) / cut.cols);
    const int newWidth = std::max(1, int(cut.cols * s));
    const int newHeight = std::max(1, int(cut.rows * s));
    cv::Mat canvas = cv::Mat::zeros(kTextCanvasHeight, kTextCanvasWidth, CV_8UC4);
    const int x0 = (kTextCanvasWidth - newWidth) / 2;
    const int y0 = (kTextCanvasHeight - newHeight) / 2;
    cv::resize(cut, canvas(cv::Rect(x0, y0, newWidth, newHeight)), cv::Size(newWidth, newHeight), 0, 0,
               cv::INTER_LINEAR);

    // Three normalised planes R, G, B; alpha is not used.
    const float mean[3] = {0.485f, 0.456f, 0.406f};
    const float stddev[3] = {0.229f, 0.224f, 0.225f};
    const std::size_t plane = std::size_t(kTextCanvasWidth) * kTextCanvasHeight;
    std::vector<float> input(3 * plane);
    cv::Mat scaled;
    canvas.convertTo(scaled, CV_32FC4, 1.0 / 255.0);
    std::vector<cv::Mat> channels;
    cv::split(scaled, channels);
    for (int c = 0; c < 3; ++c) {
        cv::Mat target(kTextCanvasHeight, kTextCanvasWidth, CV_32F, input.data() + c * plane);
        channels[c].convertTo(target, CV_32F, 1.0 / stddev[c], -mean[c] / stddev[c]);
    }
    std::vector<float> output(plane, 0.0f);
    m_ppocr_obj->runTextDetector_detect_Basic(&input, kTextCanvasHeight, kTextCanvasWidth, &output);

    const cv::Mat map(kTextCanvasHeight, kTextCanvasWidth, CV_32F, output.data());
    cv::Mat text = map > 0.5f;
    const int d = std::max(0, dilation);
    cv::dilate(text, text, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * d + 1, 2 * d + 1)));
    mask = cv::Mat::zeros(frame.size(), CV_8U);
    cv::resize(text(cv::Rect(x0, y0, newWidth, newHeight)), mask(rect), rect.size(), 0, 0, cv::INTER_LINEAR);
}

bool STTN_my_stop_callback(void* user)
{
    auto* driver = static_cast<STTN_onnx_strategy*>(user);
    return driver && driver->stopRequested();
}

void STTN_my_progress_callback(float p, void* user)
{
    auto* driver = static_cast<STTN_onnx_strategy*>(user);
    if (!driver || !driver->m_progress_callback)
        return;
    const double share = double(driver->m_batch_index) / driver->m_batch_count;
    driver->m_progress_callback(int(share * double(p) * 100.0) - 1, 0);
}

void mat_to_chw_mask(const cv::Mat& mask, std::vector<float>& out)
{
    sttnMaskTensorFromMask(mask, out);
}
