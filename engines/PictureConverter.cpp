#include "engines/PictureConverter.h"

#include <QByteArray>
#include <framework/mlt.h>
#include <mutex>

namespace {

void onProducerMade(mlt_properties, void*, mlt_event_data data)
{
    auto* made = static_cast<mlt_factory_event_data*>(mlt_event_data_to_object(data));
    if (!made || !made->service || !made->name || qstrncmp(made->name, "avformat", 8) != 0)
        return;
    const mlt_producer producer = *static_cast<mlt_producer*>(made->service);
    if (!producer)
        return;
    mlt_profile profile = mlt_service_profile(MLT_PRODUCER_SERVICE(producer));
    // The loader's own choice: FFmpeg's converter, MLT's when it is missing.
    mlt_filter converter = mlt_factory_filter(profile, "avcolor_space", nullptr);
    if (!converter)
        converter = mlt_factory_filter(profile, "imageconvert", nullptr);
    if (!converter)
        return;
    // Marked as the loader marks its filters: the loader then keeps this one,
    // and the XML writer leaves it out.
    mlt_properties_set_int(MLT_FILTER_PROPERTIES(converter), "_loader", 1);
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
