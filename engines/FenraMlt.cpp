#include "engines/FenraMlt.h"

#include "engines/CustomFilter.h"
#include "engines/LazyAudioMix.h"
#include "engines/PictureConverter.h"
#include "engines/ProducerGate.h"
#include "engines/SourceColour.h"
#include "engines/FullColorFilter.h"
#include "engines/LumaTransition.h"
#include "engines/filter_tracker.h"

#include <QDebug>
#include <clocale>
#include <cstdlib>
#include <fontconfig/fontconfig.h>
#include <mlt++/Mlt.h>
#include <vector>

namespace {
bool g_started = false;

struct FenraService {
    mlt_service_type type;
    const char* id;
    mlt_register_callback factory;
};

// The program's own services, registered in this order.
std::vector<FenraService> fenraServiceTable()
{
    return {
        {mlt_service_filter_type, "Fenra.fullcolor", reinterpret_cast<mlt_register_callback>(filter_fullcolor_init)},
        {mlt_service_filter_type, "Fenra.fullPixType",
         reinterpret_cast<mlt_register_callback>(filter_fullPixType_init)},
        {mlt_service_transition_type, "Fenra.luma", reinterpret_cast<mlt_register_callback>(transition_luma_init)},
        {mlt_service_filter_type, "Fenra.tracker", reinterpret_cast<mlt_register_callback>(filter_tracker_init)},
    };
}
} // namespace

bool FenraMltStarted()
{
    return g_started;
}

void FenrainitMlt(QString path)
{
    // Debian's "qt" and "glaxnimate" MLT modules are built on Qt 5; loading them
    // into this Qt 6 process would crash. A deny list the user set wins.
    if (qEnvironmentVariableIsEmpty("MLT_REPOSITORY_DENY"))
        qputenv("MLT_REPOSITORY_DENY", "libmltqt:libmltglaxnimate");
    // SDL, started by the preview's audio output, would otherwise turn SIGINT
    // and SIGTERM into events that nobody reads: the program could not be ended.
    qputenv("SDL_NO_SIGNAL_HANDLERS", "1");
    // QCoreApplication takes the user's locale; MLT parses "0.4" with the C one.
    std::setlocale(LC_NUMERIC, "C");
    // Pango (MLT's text services, probed below) loads the font configuration
    // on a thread of its own, reading the environment all the while: a later
    // setenv() could free the array under it. Loaded here, that thread finds
    // it done and ends at once.
    FcInit();

    const QByteArray dir = path.toUtf8();
    Mlt::Repository* repository = Mlt::Factory::init(path.isEmpty() ? nullptr : dir.constData());
    if (!repository)
        return;
    // Before anything is made: no producer ever escapes the gate.
    installProducerGate();
    installSourceColourRule();
    installPictureConverterRule();
    g_started = true;

    for (const auto& service : fenraServiceTable()) {
        repository->register_service(service.type, service.id, service.factory);
    }
    installLazyAudioMix();

    Mlt::Profile profile;
    {
        Mlt::Filter probe(profile, "Fenra.tracker");
        qDebug() << "是否可以用" << probe.is_valid();
    }
    {
        Mlt::Filter probe(profile, "text");
        qDebug() << "text是否可以用" << probe.is_valid();
    }
    {
        Mlt::Transition probe(profile, "Fenra.luma");
        qDebug() << "Fenra.luma是否可以用:" << probe.is_valid();
    }
    {
        Mlt::Transition probe(profile, "frei0r.cairoblend");
        qDebug() << "frei0r.cairoblend是否可以用:" << probe.is_valid();
    }
}

void convert_mlt_to_qimage_rgba(uint8_t* image, QImage* out, int width, int height)
{
    *out = QImage(image, width, height, width * 4, QImage::Format_RGBA8888);
}

void convert_qimage_to_mlt_rgba(QImage*, uint8_t*, int, int)
{
}

QString mltColorToHex(const mlt_color& color)
{
    return QStringLiteral("0x%1%2%3")
        .arg(color.r, 2, 16, QLatin1Char('0'))
        .arg(color.g, 2, 16, QLatin1Char('0'))
        .arg(color.b, 2, 16, QLatin1Char('0'));
}

QString mltColorWithAlphaToHex(const mlt_color& color, unsigned char alpha)
{
    return mltColorToHex(color) + QStringLiteral("@%1").arg(alpha / 255.0, 0, 'f', 2);
}

Mlt::Properties* DraftContentObj_getFenras_Properties_root(Mlt::Producer* producer)
{
    if (producer && producer->is_valid()) {
        Mlt::Properties* bag = producer->get_props("DraftContentObj::private_fenras_Properties");
        if (bag && bag->is_valid()) {
            bag->debug("Object");
            return bag;
        }
        delete bag;
    }
    return new Mlt::Properties();
}

void DraftContentObj_get_OutRegionInOut(int& in, int& out, Mlt::Properties& bag)
{
    in = -1;
    out = -1;
    Mlt::Properties* range = bag.get_props("Task::OutRegionInOut");
    if (range && range->is_valid()) {
        in = range->get_int("In");
        out = range->get_int("Out");
    }
    delete range;
}

Mlt::Producer* MultitrackModel_getBackgroundFromXML(Mlt::Tractor* tractor)
{
    if (!tractor || !tractor->is_valid() || tractor->count() <= 0)
        return nullptr;
    for (int i = 0; i < tractor->count(); ++i) {
        Mlt::Producer* track = tractor->track(i);
        if (!track)
            continue;
        const char* id = track->get("id");
        if (!id || qstrcmp(id, "background") != 0) {
            delete track;
            continue;
        }
        Mlt::Playlist playlist(*track);
        delete track;
        for (int c = 0; c < playlist.count(); ++c) {
            Mlt::Producer* clip = playlist.get_clip(c);
            if (!clip)
                continue;
            mlt_producer parent = clip->is_cut() ? clip->get_parent() : clip->get_producer();
            const char* pid = mlt_properties_get(MLT_PRODUCER_PROPERTIES(parent), "id");
            if (pid && qstrcmp(pid, "Metadata:BackgroundMetadataId") == 0) {
                // A new wrapper (the caller deletes it) of a producer the tractor keeps.
                Mlt::Producer* result = new Mlt::Producer(parent);
                delete clip;
                return result;
            }
            delete clip;
        }
        return nullptr;
    }
    return nullptr;
}
