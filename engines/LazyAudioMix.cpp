#include "engines/LazyAudioMix.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <framework/mlt.h>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

namespace {

const char kMix[] = "mix";
std::atomic<bool> g_enabled{false};
std::once_flag g_installed;
// Set while a stand-in asks the factory for MLT's own mix.
thread_local bool t_makingMix = false;

struct LazyMix
{
    std::mutex mutex; // the mix, made, handed out, passed settings or let go
    mlt_transition made = nullptr;
};

LazyMix* stateOf(mlt_transition standIn)
{
    return static_cast<LazyMix*>(standIn->child);
}

// The transition's own settings; "_" names are each object's private state.
bool isSetting(const char* name)
{
    return name && name[0] != '_';
}

// Under the stand-in's lock.
mlt_transition makeMix(mlt_transition standIn)
{
    mlt_properties from = MLT_TRANSITION_PROPERTIES(standIn);
    t_makingMix = true;
    mlt_transition mix = mlt_factory_transition(mlt_service_profile(MLT_TRANSITION_SERVICE(standIn)), kMix, nullptr);
    t_makingMix = false;
    if (!mix)
        return nullptr;
    mlt_properties to = MLT_TRANSITION_PROPERTIES(mix);
    for (int i = 0; i < mlt_properties_count(from); ++i) {
        const char* name = mlt_properties_get_name(from, i);
        if (isSetting(name))
            mlt_properties_pass_property(to, from, name);
    }
    return mix;
}

// The mix with a reference for the caller (closed with mlt_transition_close),
// made first when `make`; null when there is none.
mlt_transition heldMix(mlt_transition standIn, bool make)
{
    LazyMix* state = stateOf(standIn);
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->made && make)
        state->made = makeMix(standIn);
    if (state->made)
        mlt_properties_inc_ref(MLT_TRANSITION_PROPERTIES(state->made));
    return state->made;
}

// Settings changed later (in and out points, levels) reach the mix.
void passChange(mlt_properties owner, void* standIn, mlt_event_data data)
{
    const char* name = mlt_event_data_to_string(data);
    if (!isSetting(name))
        return;
    LazyMix* state = stateOf(static_cast<mlt_transition>(standIn));
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->made)
        mlt_properties_pass_property(MLT_TRANSITION_PROPERTIES(state->made), owner, name);
}

// What the mix's own processing would push, run when the sound is asked for.
int mixWhenHeard(mlt_frame a, void** buffer, mlt_audio_format* format, int* frequency, int* channels,
                 int* samples)
{
    auto b = static_cast<mlt_frame>(mlt_frame_pop_audio(a));
    auto standIn = static_cast<mlt_transition>(mlt_frame_pop_audio(a));
    mlt_transition mix = heldMix(standIn, true);
    if (!mix) // out of memory: the lower track's sound alone
        return mlt_frame_get_audio(a, buffer, format, frequency, channels, samples);
    mix->process(mix, a, b);
    auto getAudio = reinterpret_cast<mlt_get_audio>(mlt_frame_pop_audio(a));
    const int error = getAudio ? getAudio(a, buffer, format, frequency, channels, samples) : 1;
    mlt_transition_close(mix);
    return error;
}

mlt_frame processStandIn(mlt_transition standIn, mlt_frame a, mlt_frame b)
{
    // A mix with a level counts the frames as they are made, not as their
    // sound is asked for.
    const bool hasLevel = mlt_properties_get(MLT_TRANSITION_PROPERTIES(standIn), "start") != nullptr;
    if (mlt_transition mix = heldMix(standIn, hasLevel)) {
        // The frame keeps the mix it was handed to until it is closed, even
        // when the stand-in lets the mix go meanwhile.
        char key[48];
        std::snprintf(key, sizeof key, "_lazy_audio_mix.%p", static_cast<void*>(standIn));
        mlt_properties_set_data(MLT_FRAME_PROPERTIES(a), key, mix, 0,
                                reinterpret_cast<mlt_destructor>(mlt_transition_close), nullptr);
        return mix->process(mix, a, b);
    }
    mlt_frame_push_audio(a, standIn);
    mlt_frame_push_audio(a, b);
    mlt_frame_push_audio(a, reinterpret_cast<void*>(mixWhenHeard));
    return a;
}

void closeStandIn(mlt_transition standIn)
{
    LazyMix* state = stateOf(standIn);
    if (state->made)
        mlt_transition_close(state->made);
    delete state;
    standIn->child = nullptr;
    standIn->close = nullptr;
    mlt_transition_close(standIn);
}

// Set up as MLT's mix sets itself up; the factory adds the rest.
mlt_transition makeStandIn(const char* arg)
{
    auto standIn = static_cast<mlt_transition>(std::calloc(1, sizeof(struct mlt_transition_s)));
    if (!standIn)
        return nullptr;
    auto* state = new (std::nothrow) LazyMix;
    if (!state || mlt_transition_init(standIn, state) != 0) {
        delete state;
        std::free(standIn);
        return nullptr;
    }
    standIn->process = processStandIn;
    standIn->close = closeStandIn;
    mlt_properties properties = MLT_TRANSITION_PROPERTIES(standIn);
    if (arg)
        mlt_properties_set_double(properties, "start", std::atof(arg));
    // Sound only, as MLT's mix tells the framework.
    mlt_properties_set_int(properties, "_transition_type", 2);
    mlt_events_listen(properties, standIn, "property-changed", passChange);
    return standIn;
}

void onTransitionRequest(mlt_properties, void*, mlt_event_data data)
{
    if (t_makingMix || !g_enabled.load())
        return;
    auto* request = static_cast<mlt_factory_event_data*>(mlt_event_data_to_object(data));
    if (!request || !request->name || std::strcmp(request->name, kMix) != 0 || !request->service)
        return;
    auto* service = static_cast<mlt_transition*>(request->service);
    if (!*service)
        *service = makeStandIn(static_cast<const char*>(request->input));
}

} // namespace

void installLazyAudioMix()
{
    std::call_once(g_installed, [] {
        mlt_events_listen(mlt_factory_event_object(), nullptr, "transition-create-request", onTransitionRequest);
        g_enabled = true;
    });
}

void setLazyAudioMixEnabled(bool enabled)
{
    g_enabled = enabled;
}

bool isLazyAudioMix(mlt_transition transition)
{
    return transition && transition->process == processStandIn;
}

bool audioMixMade(mlt_transition transition)
{
    if (!isLazyAudioMix(transition))
        return false;
    LazyMix* state = stateOf(transition);
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->made != nullptr;
}

namespace {

void releaseMix(mlt_transition transition)
{
    LazyMix* state = stateOf(transition);
    mlt_transition mix = nullptr;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        std::swap(mix, state->made);
    }
    if (mix)
        mlt_transition_close(mix);
}

// The transitions planted on a tractor, then down its tracks: a cross-fade is
// a tractor of its own inside a playlist entry, with its own mix. Each
// service once (a tractor may be played from many entries), with a list of
// its own rather than recursion.
void releaseBelow(mlt_service root)
{
    std::unordered_set<mlt_service> seen;
    std::vector<mlt_service> pending{root};
    while (!pending.empty()) {
        mlt_service service = pending.back();
        pending.pop_back();
        for (; service && seen.count(service) == 0; service = mlt_service_producer(service)) {
            seen.insert(service);
            switch (mlt_service_identify(service)) {
            case mlt_service_transition_type: {
                auto transition = static_cast<mlt_transition>(service->child);
                if (isLazyAudioMix(transition))
                    releaseMix(transition);
                break;
            }
            case mlt_service_multitrack_type: {
                auto tracks = static_cast<mlt_multitrack>(service->child);
                for (int i = 0; i < mlt_multitrack_count(tracks); ++i)
                    if (mlt_producer track = mlt_multitrack_track(tracks, i))
                        pending.push_back(MLT_PRODUCER_SERVICE(mlt_producer_cut_parent(track)));
                break;
            }
            case mlt_service_playlist_type: {
                auto playlist = static_cast<mlt_playlist>(service->child);
                for (int i = 0; i < mlt_playlist_count(playlist); ++i) {
                    mlt_producer clip = mlt_playlist_get_clip(playlist, i);
                    mlt_producer parent = clip ? mlt_producer_cut_parent(clip) : nullptr;
                    if (parent && mlt_service_identify(MLT_PRODUCER_SERVICE(parent)) == mlt_service_tractor_type)
                        pending.push_back(MLT_PRODUCER_SERVICE(parent));
                }
                break;
            }
            default:
                break;
            }
        }
    }
}

} // namespace

void releaseAudioMixes(mlt_service timeline)
{
    releaseBelow(timeline);
}
