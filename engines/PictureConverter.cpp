#include "engines/PictureConverter.h"

#include <QByteArray>
#include <framework/mlt.h>
#include <mutex>

namespace {

const char kOwnConverter[] = "_fenra.converter";

bool madeByLoader(const char* name)
{
    return qstrcmp(name, "loader") == 0 || qstrcmp(name, "loader-nogl") == 0 || qstrcmp(name, "abnormal") == 0;
}

// The loader puts its image converter after its normalisers, just before its
// sound converter: the colours of a task read from a project depend on that
// order, so the converter given to its clip goes there too.
void placeAsTheLoaderDoes(mlt_producer producer)
{
    mlt_service service = MLT_PRODUCER_SERVICE(producer);
    const int count = mlt_service_filter_count(service);
    int own = -1;
    for (int i = 0; i < count && own < 0; ++i)
        if (mlt_properties_get_int(MLT_FILTER_PROPERTIES(mlt_service_filter(service, i)), kOwnConverter))
            own = i;
    if (own < 0)
        return;
    int to = count - 1;
    if (to > own && qstrcmp(mlt_properties_get(MLT_FILTER_PROPERTIES(mlt_service_filter(service, to)), "mlt_service"),
                            "audioconvert") == 0)
        --to;
    if (to != own)
        mlt_service_move_filter(service, own, to);
}

void onProducerMade(mlt_properties, void*, mlt_event_data data)
{
    auto* made = static_cast<mlt_factory_event_data*>(mlt_event_data_to_object(data));
    if (!made || !made->service || !made->name)
        return;
    const mlt_producer producer = *static_cast<mlt_producer*>(made->service);
    if (!producer)
        return;
    if (madeByLoader(made->name)) {
        placeAsTheLoaderDoes(producer);
        return;
    }
    if (qstrncmp(made->name, "avformat", 8) != 0)
        return;
    // The factory gives a producer its profile only after this event. FFmpeg's
    // converter reads its own profile's colour space for a frame the producer
    // left untagged (one it could not decode), so it gets a profile of its own
    // until then.
    mlt_profile profile = mlt_service_profile(MLT_PRODUCER_SERVICE(producer));
    mlt_profile own = profile ? nullptr : mlt_profile_init(nullptr);
    // The loader's own choice: FFmpeg's converter, MLT's when it is missing.
    mlt_filter converter = mlt_factory_filter(profile ? profile : own, "avcolor_space", nullptr);
    if (!converter)
        converter = mlt_factory_filter(profile ? profile : own, "imageconvert", nullptr);
    if (!converter) {
        if (own)
            mlt_profile_close(own);
        return;
    }
    if (own)
        mlt_properties_set_data(MLT_FILTER_PROPERTIES(converter), "_fenra.profile", own, 0,
                                reinterpret_cast<mlt_destructor>(mlt_profile_close), nullptr);
    // Marked as the loader marks its filters: a loader that made the clip
    // keeps this one, and the XML writer leaves it out.
    mlt_properties_set_int(MLT_FILTER_PROPERTIES(converter), "_loader", 1);
    mlt_properties_set_int(MLT_FILTER_PROPERTIES(converter), kOwnConverter, 1);
    mlt_producer_attach(producer, converter);
    mlt_filter_close(converter);
}

} // namespace

void installPictureConverterRule()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        mlt_events_listen(mlt_factory_event_object(), nullptr, "producer-create-done", onProducerMade);
    });
}
