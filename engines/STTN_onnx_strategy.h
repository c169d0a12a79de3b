#pragma once

// Drives the video inpainting library for one removal filter at a time: reads
// the frames of the filter's range through MLT, masks the region of each,
// inpaints them in batches of 90 and writes the region of every finished frame
// as a patch image ("%06d.png" of its position) that the filter overlays.
//
// One object serves the whole process (instance()); its calls are serialised,
// so at most one processVideo or verifyModel runs at a time. A run over
// several regions (a batch step, an editor job) holds the driver as a whole
// (RunHold): no other run interleaves its regions or swaps the text detector
// before it ends.

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <thread>
#include <vector>

namespace Mlt {
class Filter;
class Producer;
class Profile;
} // namespace Mlt

class PPOCR_onnx_strategy;

class STTN_onnx_strategy : public QObject
{
    Q_OBJECT
public:
    // Frames gathered for one call of the library.
    static constexpr int kBatchFrames = 90;

    // The process-wide driver, made (and its model loaded) on first use.
    static STTN_onnx_strategy* instance();

    // Model from "models/AIONNX" beside the program.
    explicit STTN_onnx_strategy(QObject* parent = nullptr);
    // Model from another folder.
    explicit STTN_onnx_strategy(const QString& modelFolder, QObject* parent = nullptr);
    ~STTN_onnx_strategy() override;

    // Creates the library's model with the stored GPU settings.
    void init_SttnInfernOnnxClass_obj();
    // Rebuilds the model; 0 when it is ready, else -1 with the reason in error.
    int verifyModel(QString& error);
    // Computes and records the patches of the filter's range (see the file's
    // comment). stop and progress may be empty; progress receives (percent, 0)
    // and ends with 100. The filter ends with "pixtype" 5, stopped or not; its
    // "AIpatchingStatus" becomes 0 only when every patch was written. Without
    // a ready model the filter is left as it was.
    void processVideo(Mlt::Profile& profile, Mlt::Producer& producer, Mlt::Filter* filter,
                      std::function<bool()> stop, std::function<void(int, int)> progress, QString patchDir);
    // One region of processVideos: its filter and the folder of its patches,
    // asked for when the region's turn comes (empty: the region is skipped
    // and left as it was).
    struct RegionJob
    {
        Mlt::Filter* filter = nullptr;
        std::function<QString()> patchDir;
        // Called (when set) once the region is over, done or not, on the
        // calling thread; not for regions a stop leaves unstarted.
        std::function<void()> finished;
    };
    // processVideo for each region in turn, as one call: the frames of the
    // next region are read while the current one is inpainted (unless their
    // ranges meet). A stop ends the run before the next region. progress
    // receives (region's index, percent of that region).
    void processVideos(Mlt::Profile& profile, Mlt::Producer& producer, const std::vector<RegionJob>& jobs,
                       std::function<bool()> stop, std::function<void(int, int)> progress);
    // The detected text inside rect of an RGBA frame, grown by `dilation`
    // pixels on every side, as an 8-bit mask of the frame's size.
    void getTextMask(cv::Mat& frame, cv::Rect rect, cv::Mat& mask, int dilation);
    // Frees the library's model; the driver is not ready afterwards.
    void delete_SttnInfernOnnxClass_obj();

    // The detector behind mask type 1 (not owned; may be null). Waits for a
    // running call to end.
    void setTextDetector(PPOCR_onnx_strategy* detector);
    bool isReady() const { return m_ready; }

    // A run's hold on the whole driver. Taken on one thread, it may be handed
    // to the thread that does the work (adopt); a thread that holds it may
    // take it again (nested holds end with the outermost one).
    class RunHold
    {
    public:
        ~RunHold();
        RunHold(const RunHold&) = delete;
        RunHold& operator=(const RunHold&) = delete;
        // The calling thread becomes the holder.
        void adopt();
        // Why regions of this run were left without all their patches, in
        // the order the problems arose.
        QStringList reasons() const;

    private:
        friend class STTN_onnx_strategy;
        RunHold(STTN_onnx_strategy& driver, bool nested) : m_driver(driver), m_nested(nested) {}
        STTN_onnx_strategy& m_driver;
        bool m_nested;
    };
    // Waits until no other run holds the driver; null when `stop` answers
    // true meanwhile.
    std::unique_ptr<RunHold> reserveRun(const std::function<bool()>& stop = {});
    // Null at once when another run holds the driver.
    std::unique_ptr<RunHold> tryReserveRun();
    // Records why a region of the current run got no patches (the
    // document's own refusals, e.g. no patch folder).
    void noteRunProblem(const QString& reason);

private:
    friend bool STTN_my_stop_callback(void* user);
    friend void STTN_my_progress_callback(float p, void* user);

    struct BatchFrame;
    struct Neighbour;
    struct Neighbours;
    class ReadDone;
    class FrameReader;
    struct RegionRun;
    // Clamps the region to the producer, marks it in the making and starts
    // reading its frames (once the reader `after`, if any, is done).
    std::unique_ptr<RegionRun> prepareRegion(cv::Size profileSize, Mlt::Producer& producer, Mlt::Filter* filter,
                                             std::shared_ptr<ReadDone> after);
    // Inpaints a prepared region and writes its patches.
    void runRegion(RegionRun& run, const QString& patchDir);
    // Runs one batch, with the frames read before and after it as sources,
    // and writes its patches; false when the run must end (stopped, or the
    // library failed).
    bool computeBatch(std::vector<BatchFrame>& batch, const Neighbours& neighbours, Mlt::Filter* filter, int in,
                      const QString& patchDir, int& failures);
    // Removes the patch files and keys this region's run wrote.
    void removeWrittenPatches(Mlt::Filter& filter, int in, const QString& patchDir);
    bool stopRequested() const { return m_stop_callback && m_stop_callback(); }

    void* m_sttn_obj = nullptr;
    PPOCR_onnx_strategy* m_ppocr_obj = nullptr;
    std::atomic<bool> m_ready{false};
    QString m_error;
    QString m_lastFailure;  // the last frame failure of the running processVideo
    std::vector<int> m_writtenPatches;  // the positions in range whose patches the running region wrote
    bool m_patchWriteFailed = false;    // a patch of the running region could not be written
    std::function<bool()> m_stop_callback;
    std::function<void(int, int)> m_progress_callback;
    int m_batch_index = 1;
    int m_batch_count = 1;
    QString m_modelFolder;
    std::mutex m_callLock; // one processVideo or verifyModel at a time

    // The run hold: the holder thread, its nesting depth, the problems noted.
    mutable std::mutex m_runLock;
    std::condition_variable m_runFree;
    bool m_runHeld = false;
    std::thread::id m_runOwner;
    int m_runDepth = 0;
    QStringList m_runReasons;
};

// Trampolines handed to the library; user is the driver.
bool STTN_my_stop_callback(void* user);
void STTN_my_progress_callback(float p, void* user);

// 8-bit mask to the library's mask tensor: 1 above 128, else 0, row by row.
void mat_to_chw_mask(const cv::Mat& mask, std::vector<float>& out);
