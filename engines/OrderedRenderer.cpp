/*
 * Worker threads take frames from one MLT producer in turn, render the images side by side and
 * leave them in a ring of slots, from which next() hands them out in order. m_taken and
 * m_delivered, both under m_lock, bound how far the workers run ahead of the caller. Separately,
 * decodeInOrder() walks the service graph and attaches a filter to the video clips it finds, which
 * holds back an image fetch, for a limited time, until the position before it is done. It has to
 * run before an OrderedRenderer is built, since the constructor already renders a frame.
 */
#include "engines/OrderedRenderer.h"

#include <chrono>
#include <cstring>
#include <mlt++/Mlt.h>
#include <unordered_set>
#include <vector>

namespace {

// How long a decode waits for the one before it. A clip whose positions jump
// (a cut inside a long timeline) goes on after this wait.
constexpr auto kGateWait = std::chrono::milliseconds(250);

// One per gated clip. `next` is one past the highest position whose fetch has finished, so it does
// not go down when the clip is played from an earlier place.
struct DecodeGate
{
    std::mutex lock;
    std::condition_variable changed;
    mlt_position next = -1; // unknown until the first decode
};

// With next at 6, positions up to 6 pass at once and 7 waits until 6 is done. After a jump to 50
// the wait runs out, the fetch goes on anyway and next becomes 51.
int gateGetImage(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int writable)
{
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    auto* gate = static_cast<DecodeGate*>(mlt_properties_get_data(MLT_FILTER_PROPERTIES(filter), "gate", nullptr));
    const mlt_position position = mlt_frame_original_position(frame);
    if (gate) {
        std::unique_lock<std::mutex> guard(gate->lock);
        gate->changed.wait_for(guard, kGateWait, [&] { return gate->next < 0 || position <= gate->next; });
    }
    const int error = mlt_frame_get_image(frame, image, format, width, height, writable);
    if (gate) {
        std::lock_guard<std::mutex> guard(gate->lock);
        // Reached after a failed fetch too, so the following frame need not wait out the limit.
        if (position + 1 > gate->next)
            gate->next = position + 1;
        gate->changed.notify_all();
    }
    return error;
}

mlt_frame gateProcess(mlt_filter filter, mlt_frame frame)
{
    // MLT pops these in reverse: the callback comes off first and then pops its filter, so the
    // filter has to be pushed before it.
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, gateGetImage);
    return frame;
}

void deleteGate(void* gate)
{
    delete static_cast<DecodeGate*>(gate);
}

bool decodesVideo(mlt_service service)
{
    const char* id = mlt_properties_get(MLT_SERVICE_PROPERTIES(service), "mlt_service");
    return mlt_service_identify(service) == mlt_service_chain_type
        || (id && std::strncmp(id, "avformat", 8) == 0);
}

void gate(mlt_service service, const OrderedRenderer::Decoding& decoding)
{
    mlt_properties properties = MLT_SERVICE_PROPERTIES(service);
    // A second call on a marked clip changes neither its gate nor its decoder settings.
    if (mlt_properties_get_int(properties, "_fenra.decode_gate"))
        return;
    // A chain decodes in its source producer, which reads the settings.
    mlt_properties decoder = properties;
    if (mlt_service_identify(service) == mlt_service_chain_type) {
        mlt_producer source = mlt_chain_get_source(reinterpret_cast<mlt_chain>(service));
        decoder = source ? MLT_PRODUCER_PROPERTIES(source) : nullptr;
    }
    if (decoder && decoding.threads > 0)
        mlt_properties_set_int(decoder, "threads", decoding.threads);
    if (decoder && !decoding.cacheImages)
        mlt_properties_set_int(decoder, "noimagecache", 1);
    mlt_filter filter = mlt_filter_new();
    if (!filter)
        return;
    filter->process = gateProcess;
    mlt_properties_set_data(MLT_FILTER_PROPERTIES(filter), "gate", new DecodeGate, 0, deleteGate, nullptr);
    mlt_properties_set(MLT_FILTER_PROPERTIES(filter), "mlt_service", "fenra.decode_gate");
    mlt_service_attach(service, filter);
    // Attaching took a reference of its own; this drops ours, and the filter then lives and dies
    // with the clip, taking its DecodeGate along through deleteGate.
    mlt_filter_close(filter);
    mlt_properties_set_int(properties, "_fenra.decode_gate", 1);
}

// Gates every producer that decodes video under `root`: tracks, playlist
// entries and the producers behind cuts, each once (a playlist may be played
// from many entries), with a list of its own rather than recursion.
void gateAll(mlt_service root, const OrderedRenderer::Decoding& decoding)
{
    std::unordered_set<mlt_service> seen;
    std::vector<mlt_service> pending{root};
    while (!pending.empty()) {
        const mlt_service service = pending.back();
        pending.pop_back();
        if (!service || seen.count(service))
            continue;
        seen.insert(service);
        switch (mlt_service_identify(service)) {
        case mlt_service_tractor_type: {
            mlt_multitrack tracks = mlt_tractor_multitrack(reinterpret_cast<mlt_tractor>(service));
            for (int i = tracks ? mlt_multitrack_count(tracks) - 1 : -1; i >= 0; --i)
                pending.push_back(MLT_PRODUCER_SERVICE(mlt_multitrack_track(tracks, i)));
            break;
        }
        case mlt_service_playlist_type: {
            auto playlist = reinterpret_cast<mlt_playlist>(service);
            for (int i = mlt_playlist_count(playlist) - 1; i >= 0; --i) {
                mlt_producer clip = mlt_playlist_get_clip(playlist, i);
                if (clip && !mlt_playlist_is_blank(playlist, i))
                    pending.push_back(MLT_PRODUCER_SERVICE(mlt_producer_cut_parent(clip)));
            }
            break;
        }
        case mlt_service_producer_type:
        case mlt_service_chain_type: {
            auto producer = reinterpret_cast<mlt_producer>(service);
            // Cuts of one clip share their parent's decoder, so the gate goes on the parent.
            if (mlt_producer_is_cut(producer))
                pending.push_back(MLT_PRODUCER_SERVICE(mlt_producer_cut_parent(producer)));
            else if (decodesVideo(service))
                gate(service, decoding);
            break;
        }
        default:
            break;
        }
    }
}

} // namespace

OrderedRenderer::Frame::~Frame()
{
    if (frame)
        mlt_frame_close(frame);
}

// Blocks until the first frame is rendered on the calling thread; the workers start after that, so
// nothing here needs a lock. With 4 threads there are 6 slots, and a thread count below 1 counts
// as 1. m_capacity must stay declared before m_slots, which is sized from it.
OrderedRenderer::OrderedRenderer(Mlt::Producer& producer, int first, int count, int threads,
                                 mlt_image_format format, int width, int height, Gate gate)
    : m_producer(producer)
    , m_first(first)
    , m_count(count)
    , m_format(format)
    , m_width(width)
    , m_height(height)
    , m_capacity(std::max(1, threads) + 2)
    , m_slots(m_capacity)
    , m_gate(std::move(gate))
{
    if (m_count <= 0)
        return;
    if (m_gate && !m_gate(0, m_gateCancelled)) {
        m_refused = true;
        // m_count still holds the full run here, so this flag is what makes next() return null.
        m_stopping = true;
        return;
    }
    // The first frame alone: the decode gates learn where the run starts.
    mlt_frame frame = nullptr;
    m_producer.seek(m_first);
    mlt_service_get_frame(m_producer.get_service(), &frame, 0);
    m_slots[0] = render(frame, 0);
    m_taken = 1;
    for (int i = 0; i < std::max(1, threads); ++i)
        m_workers.emplace_back([this] { work(); });
}

OrderedRenderer::~OrderedRenderer()
{
    stop();
}

void OrderedRenderer::stop()
{
    // Set before joining: a worker may be waiting inside the gate, where the condition variables
    // do not reach it.
    m_gateCancelled = true;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
        m_room.notify_all();
        m_ready.notify_all();
    }
    // Joined without m_lock, which a worker needs to get past its last frame. The emptied list
    // lets the destructor call stop() again after an explicit stop.
    for (std::thread& worker : m_workers)
        worker.join();
    m_workers.clear();
    for (auto& slot : m_slots)
        slot.reset();
}

std::unique_ptr<OrderedRenderer::Frame> OrderedRenderer::render(mlt_frame frame, int index) const
{
    auto out = std::make_unique<Frame>();
    out->frame = frame;
    out->index = index;
    if (!frame) {
        // A missing frame still becomes a Frame, or next() would time out on this index again and
        // again.
        out->error = 1;
        return out;
    }
    out->format = m_format;
    out->width = m_width;
    out->height = m_height;
    out->error = mlt_frame_get_image(frame, &out->image, &out->format, &out->width, &out->height, 0);
    return out;
}

void OrderedRenderer::work()
{
    for (;;) {
        int index = 0;
        mlt_frame frame = nullptr;
        {
            // One worker at a time takes the next frame, so they leave the
            // producer in order.
            std::lock_guard<std::mutex> taking(m_takeLock);
            {
                std::unique_lock<std::mutex> guard(m_lock);
                // Keeps two live frames out of one slot. With 6 slots and 10 frames delivered, 10
                // to 15 may be taken; 16 would land in slot 4, where frame 10 still belongs, and
                // waits until that one is handed over.
                m_room.wait(guard, [&] {
                    return m_stopping || m_taken >= m_count || m_taken < m_delivered + m_capacity;
                });
                if (m_stopping || m_taken >= m_count)
                    return;
                index = m_taken++;
            }
            // Called under m_takeLock but not m_lock, so next() keeps delivering while the gate
            // waits.
            if (m_gate && !m_gate(index, m_gateCancelled)) {
                // The frames before this one are still handed over.
                std::lock_guard<std::mutex> guard(m_lock);
                m_refused = true;
                // Refusing index 7 leaves frames 0 to 6 to deliver; the other workers then find
                // m_taken at 8, past the count, and leave.
                m_count = index;
                m_ready.notify_all();
                return;
            }
            m_producer.seek(m_first + index);
            mlt_service_get_frame(m_producer.get_service(), &frame, 0);
        }
        std::unique_ptr<Frame> rendered = render(frame, index);
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopping)
            return;
        m_slots[index % m_capacity] = std::move(rendered);
        // A frame finished early wakes nobody: it lies in its slot until next() gets to it and
        // finds its condition already true.
        if (index == m_delivered)
            m_ready.notify_one();
    }
}

std::unique_ptr<OrderedRenderer::Frame> OrderedRenderer::next(int waitMilliseconds, bool& timedOut)
{
    timedOut = false;
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_delivered >= m_count || m_stopping)
        return nullptr;
    // This reference fits only while m_delivered stands still, so one thread at a time may call
    // next().
    std::unique_ptr<Frame>& slot = m_slots[m_delivered % m_capacity];
    if (!m_ready.wait_for(guard, std::chrono::milliseconds(waitMilliseconds), [&] {
            return m_stopping || m_delivered >= m_count || (slot && slot->index == m_delivered);
        })) {
        timedOut = true;
        return nullptr;
    }
    if (m_stopping || m_delivered >= m_count)
        return nullptr;
    std::unique_ptr<Frame> frame = std::move(slot);
    ++m_delivered;
    // Only the worker taking the next frame waits for room.
    m_room.notify_one();
    return frame;
}

void OrderedRenderer::decodeInOrder(Mlt::Service& service, const Decoding& decoding)
{
    gateAll(service.get_service(), decoding);
}
