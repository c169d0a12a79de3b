#include "engines/LazyAudioMix.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <framework/mlt.h>
#include <mutex>
#include <new>

namespace {

const char kMix[] = "mix";
std::atomic<bool> g_enabled{false};
std::once_flag g_installed;
// Set while a stand-in asks the factory for MLT's own mix.
thread_local bool t_makingMix = false;

struct LazyMix
{
    std::mutex mutex; // making the mix and passing properties to it
    std::atomic<mlt_transition> made{nullptr};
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

mlt_transition madeMix(mlt_transition standIn)
{
    LazyMix* state = stateOf(standIn);
    if (mlt_transition mix = state->made.load(std::memory_order_acquire))
        return mix;
    std::lock_guard<std::mutex> lock(state->mutex);
    mlt_transition mix = state->made.load(std::memory_order_relaxed);
    if (!mix) {
        mix = makeMix(standIn);
        state->made.store(mix, std::memory_order_release);
    }
    return mix;
}

// Settings changed later (in and out points, levels) reach the mix.
void passChange(mlt_properties owner, void* standIn, mlt_event_data data)
{
    const char* name = mlt_event_data_to_string(data);
    if (!isSetting(name))
        return;
    LazyMix* state = stateOf(static_cast<mlt_transition>(standIn));
    std::lock_guard<std::mutex> lock(state->mutex);
    if (mlt_transition mix = state->made.load(std::memory_order_relaxed))
        mlt_properties_pass_property(MLT_TRANSITION_PROPERTIES(mix), owner, name);
}

// What the mix's own processing would push, run when the sound is asked for.
int mixWhenHeard(mlt_frame a, void** buffer, mlt_audio_format* format, int* frequency, int* channels,
                 int* samples)
{
    auto b = static_cast<mlt_frame>(mlt_frame_pop_audio(a));
    auto standIn = static_cast<mlt_transition>(mlt_frame_pop_audio(a));
    mlt_transition mix = madeMix(standIn);
    if (!mix) // out of memory: the lower track's sound alone
        return mlt_frame_get_audio(a, buffer, format, frequency, channels, samples);
    mix->process(mix, a, b);
    auto getAudio = reinterpret_cast<mlt_get_audio>(mlt_frame_pop_audio(a));
    return getAudio ? getAudio(a, buffer, format, frequency, channels, samples) : 1;
}

mlt_frame processStandIn(mlt_transition standIn, mlt_frame a, mlt_frame b)
{
    mlt_transition mix = stateOf(standIn)->made.load(std::memory_order_acquire);
    // A mix with a level counts the frames as they are made, not as their
    // sound is asked for.
    if (!mix && mlt_properties_get(MLT_TRANSITION_PROPERTIES(standIn), "start"))
        mix = madeMix(standIn);
    if (mix)
        return mix->process(mix, a, b);
    mlt_frame_push_audio(a, standIn);
    mlt_frame_push_audio(a, b);
    mlt_frame_push_audio(a, reinterpret_cast<void*>(mixWhenHeard));
    return a;
}

void closeStandIn(mlt_transition standIn)
{
    LazyMix* state = stateOf(standIn);
    if (mlt_transition mix = state->made.load())
        mlt_transition_close(mix);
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
    return isLazyAudioMix(transition) && stateOf(transition)->made.load() != nullptr;
}
