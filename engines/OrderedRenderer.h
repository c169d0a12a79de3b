#pragma once

// Renders a run of frames of an MLT producer on several threads of its own and
// hands them over in order. Frames are taken from the producer in order (one
// thread at a time), their images rendered side by side, so that decoding the
// next frame overlaps the filters of the ones before it; at most `threads` + 2
// frames are held at once.
//
// Decoding must stay in order: a video producer asked for an earlier frame
// than the one it decoded last seeks back to a key frame. decodeInOrder() puts
// a gate under the timeline's video clips that lets each decode wait for the
// one before it.

#include <framework/mlt.h>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Mlt {
class Producer;
class Service;
} // namespace Mlt

class OrderedRenderer
{
public:
    // One rendered frame; closes the MLT frame with it.
    struct Frame
    {
        ~Frame();
        mlt_frame frame = nullptr;
        uint8_t* image = nullptr;
        mlt_image_format format = mlt_image_none;
        int width = 0;
        int height = 0;
        int error = 0;   // the image fetch's result
        int index = 0;   // 0 for the first frame of the run
    };

    // Asked before frame `index` of the run is taken from the producer, in
    // order, on the thread that takes it; it may wait (until `cancelled`,
    // set when the renderer stops). False ends the run there (refused()).
    using Gate = std::function<bool(int index, const std::atomic<bool>& cancelled)>;

    // Frames first .. first + count - 1 of `producer`, in `format` at width x height.
    OrderedRenderer(Mlt::Producer& producer, int first, int count, int threads, mlt_image_format format, int width,
                    int height, Gate gate = {});
    ~OrderedRenderer();
    OrderedRenderer(const OrderedRenderer&) = delete;
    OrderedRenderer& operator=(const OrderedRenderer&) = delete;

    // The next frame in order. Waits at most `waitMilliseconds`: null with
    // `timedOut` set when it is not ready yet; null without it after the last.
    std::unique_ptr<Frame> next(int waitMilliseconds, bool& timedOut);
    // Ends the workers; frames not taken are dropped.
    void stop();
    // The gate ended the run: next() gives no frame from the refused one on.
    bool refused() const { return m_refused; }

    // How the gated clips decode.
    struct Decoding
    {
        // Decoder threads of each clip (its "threads"); 0 leaves the clip's own.
        int threads = 0;
        // Whether a clip keeps copies of its last images for repeated access;
        // a run that takes each frame once only pays for the copies.
        bool cacheImages = true;
    };

    // Gates the decoding of every video clip under `service` (a tractor, a
    // playlist or a clip); the gates live as long as the clips. Call before
    // the first frame: the clips read `decoding` when they open their decoders.
    static void decodeInOrder(Mlt::Service& service, const Decoding& decoding);
    static void decodeInOrder(Mlt::Service& service) { decodeInOrder(service, Decoding()); }

private:
    void work();
    std::unique_ptr<Frame> render(mlt_frame frame, int index) const;

    Mlt::Producer& m_producer;
    const int m_first;
    int m_count; // cut short when the gate refuses a frame (under m_lock)
    const mlt_image_format m_format;
    const int m_width;
    const int m_height;
    const int m_capacity;

    // Taking a frame waits while the clip decodes the one before (MLT's
    // avformat producer holds its service lock while decoding), so it holds
    // m_takeLock only: handing rendered frames over never waits for it.
    std::mutex m_takeLock;
    std::mutex m_lock;
    std::condition_variable m_room;  // the taking worker waits for a free slot
    std::condition_variable m_ready; // the caller waits for the next frame
    int m_taken = 0;     // frames handed to workers
    int m_delivered = 0; // frames handed to the caller
    bool m_stopping = false;
    const Gate m_gate;
    std::atomic<bool> m_gateCancelled{false};
    std::atomic<bool> m_refused{false};
    std::vector<std::unique_ptr<Frame>> m_slots; // index % capacity
    std::vector<std::thread> m_workers;
};
