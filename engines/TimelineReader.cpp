#include "engines/TimelineReader.h"

#include "engines/FenraMlt.h"
#include "engines/MltXmlPieces.h"
#include "engines/TaskServices.h"

#include <QByteArray>
#include <QDebug>
#include <QSet>
#include <QThread>
#include <functional>
#include <mlt++/Mlt.h>

namespace {

// Every producer and filter under `service`: tracks, playlist entries, the
// producers behind cuts and the filters attached to any of them.
void visit(Mlt::Service& service, QSet<void*>& seen, const std::function<void(Mlt::Service&)>& action)
{
    if (!service.is_valid() || seen.contains(service.get_service()))
        return;
    seen.insert(service.get_service());
    action(service);
    for (int i = 0; i < service.filter_count(); ++i) {
        std::unique_ptr<Mlt::Filter> filter(service.filter(i));
        if (filter)
            visit(*filter, seen, action);
    }
    switch (service.type()) {
    case mlt_service_tractor_type: {
        Mlt::Tractor tractor(service);
        for (int i = 0; i < tractor.count(); ++i) {
            std::unique_ptr<Mlt::Producer> track(tractor.track(i));
            if (track)
                visit(*track, seen, action);
        }
        break;
    }
    case mlt_service_playlist_type: {
        Mlt::Playlist playlist(service);
        for (int i = 0; i < playlist.count(); ++i) {
            std::unique_ptr<Mlt::Producer> clip(playlist.get_clip(i));
            if (clip)
                visit(*clip, seen, action);
        }
        break;
    }
    case mlt_service_producer_type: {
        Mlt::Producer producer(service);
        if (producer.is_cut()) {
            Mlt::Producer parent(producer.get_parent());
            visit(parent, seen, action);
        }
        break;
    }
    default:
        break;
    }
}

void visit(Mlt::Service& service, const std::function<void(Mlt::Service&)>& action)
{
    QSet<void*> seen;
    visit(service, seen, action);
}

// The forms of a property that names a file a task reads.
bool namesReadFile(TaskFileForm form)
{
    return form == TaskFileForm::MediaFile || form == TaskFileForm::PictureFile || form == TaskFileForm::LumaMap;
}

bool serviceStartsWith(Mlt::Service& service, const char* prefix)
{
    const char* name = service.get("mlt_service");
    return name && qstrncmp(name, prefix, qstrlen(prefix)) == 0;
}

} // namespace

TimelineReader::TimelineReader(Mlt::Profile& profile, const QString& xml, int decoderThreads)
{
    if (xml.isEmpty())
        return;
    m_copy = ownXmlProducer(profile, xml);
    if (!m_copy->is_valid()) {
        m_copy.reset();
        return;
    }
    const int threads = decoderThreads > 0 ? decoderThreads : qBound(1, QThread::idealThreadCount(), 16);
    visit(*m_copy, [threads](Mlt::Service& service) {
        if (!serviceStartsWith(service, "avformat"))
            return;
        // MLT decodes on one thread by default, and seeks whenever it skips
        // more than a few frames. A seek decodes again from the previous key
        // frame, which costs more than reading a hundred frames on, so the
        // sampled reading goes forward without seeking.
        service.set("threads", threads);
        service.set("seek_threshold", 128);
    });
}

TimelineReader::~TimelineReader()
{
    stop();
    if (m_thread.joinable())
        m_thread.join();
    m_ready.clear();
    releaseCopy();
}

bool TimelineReader::isValid() const
{
    return m_copy != nullptr;
}

int TimelineReader::length() const
{
    return m_copy ? m_copy->get_length() : 0;
}

void TimelineReader::leaveOutRemovalFilters()
{
    if (!m_copy)
        return;
    visit(*m_copy, [](Mlt::Service& service) {
        if (service.type() == mlt_service_filter_type && qstrcmp(service.get("mlt_service"), "Fenra.fullPixType") == 0)
            service.set("disable", 1);
    });
}

void TimelineReader::readOneFrame()
{
    if (!m_copy)
        return;
    visit(*m_copy, [](Mlt::Service& service) {
        if (!serviceStartsWith(service, "avformat"))
            return;
        // MLT seeks a stream with B-frames two seconds before the frame asked
        // when it plays at most at normal speed (to play on smoothly): at 4K,
        // fifty frames decoded for one. Faster, it seeks the key frame before it.
        service.set("_speed", 2);
        // Nor is a copy kept of the frame, which nothing asks again.
        service.set("noimagecache", 1);
    });
}

void TimelineReader::start(int first, int step, int count, int ahead, Format format)
{
    if (!m_copy || m_thread.joinable()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
        return;
    }
    m_copy->set_speed(1);
    m_thread = std::thread(&TimelineReader::readAll, this, first, qMax(1, step), count, qMax(1, ahead), format);
}

void TimelineReader::readAll(int first, int step, int count, int ahead, Format format)
{
    // The profile's size from the first frame on: asked for at 0 x 0, a
    // removal filter finds no rectangle to treat.
    const mlt_profile profile = mlt_service_profile(m_copy->get_service());
    int width = profile ? profile->width : 0;
    int height = profile ? profile->height : 0;
    for (int k = 0; k < count; ++k) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopped || int(m_ready.size()) < ahead; });
            if (m_stopped)
                break;
        }
        m_copy->seek(first + k * step);
        Picture picture;
        picture.frame.reset(m_copy->get_frame());
        if (!picture.frame || !picture.frame->is_valid()) {
            qWarning() << "TimelineReader: no frame at" << first + k * step;
            break;
        }
        // Then the size of the previous frame; 0 x 0 would give the frame's own.
        int w = width;
        int h = height;
        const bool yuv = format == Format::Yuv420p;
        uint8_t* data = imageAs(*picture.frame, yuv ? mlt_image_yuv420p : mlt_image_rgba, w, h);
        if (!data) {
            qWarning() << "TimelineReader: no picture at" << first + k * step;
            break;
        }
        width = w;
        height = h;
        picture.position = picture.frame->get_position();
        if (yuv) {
            // (mlt_image_format_planes of this MLT misplaces the V plane.)
            picture.yuv = Yuv420Image::over(data, w, h);
            picture.colour
                = YuvColour::of(picture.frame->get_int("colorspace"), picture.frame->get_int("full_range") != 0);
        } else {
            convert_mlt_to_qimage_rgba(data, &picture.image, w, h);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ready.push_back(std::move(picture));
        m_changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = true;
    m_changed.notify_all();
}

bool TimelineReader::next(Picture& picture)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_stopped || m_finished || !m_ready.empty(); });
    if (m_stopped || m_ready.empty())
        return false;
    picture = std::move(m_ready.front());
    m_ready.pop_front();
    m_changed.notify_all();
    return true;
}

void TimelineReader::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    m_changed.notify_all();
}

uint8_t* TimelineReader::rgbaImage(Mlt::Frame& frame, int& width, int& height)
{
    return imageAs(frame, mlt_image_rgba, width, height);
}

uint8_t* TimelineReader::imageAs(Mlt::Frame& frame, int wanted, int& width, int& height)
{
    mlt_frame raw = frame.get_frame();
    if (!raw)
        return nullptr;
    const mlt_image_format asked = mlt_image_format(wanted);
    mlt_image_format format = asked;
    uint8_t* data = frame.get_image(format, width, height);
    if (data && format != asked) {
        // A producer hands a cached image back in the format it was first made
        // in, and a timeline's frames carry no converter of their own (a
        // loader's normalisers add one to the clips it opens).
        // One for the process; its profile only gives frames without a
        // colour space a default one.
        static const mlt_filter converter = [] {
            mlt_profile profile = mlt_profile_init(nullptr);
            mlt_filter filter = mlt_factory_filter(profile, "avcolor_space", nullptr);
            return filter ? filter : mlt_factory_filter(profile, "imageconvert", nullptr);
        }();
        if (!raw->convert_image && converter)
            mlt_filter_process(converter, raw);
        if (raw->convert_image && raw->convert_image(raw, &data, &format, asked) != 0)
            data = nullptr;
    }
    return data && format == asked && width > 0 && height > 0 ? data : nullptr;
}

void TimelineReader::releaseCopy()
{
    if (!m_copy)
        return;
    releaseRemovalFilters(*m_copy);
    m_copy.reset();
}

void TimelineReader::releaseRemovalFilters(Mlt::Service& copy)
{
    visit(copy, [](Mlt::Service& service) {
        if (service.type() != mlt_service_filter_type || qstrcmp(service.get("mlt_service"), "Fenra.fullPixType") != 0)
            return;
        service.set("AIpatchingPatchDir", "");
        service.fire_event("closeObj");
    });
}

void TimelineReader::releaseDecoders(Mlt::Service& timeline)
{
    visit(timeline, [](Mlt::Service& service) {
        if (service.type() == mlt_service_producer_type && serviceStartsWith(service, "avformat"))
            mlt_service_cache_purge(service.get_service());
    });
}

QStringList TimelineReader::readFiles(Mlt::Service& timeline)
{
    QStringList files;
    const auto look = [&files](Mlt::Service& service, const char* element) {
        const char* name = service.get("mlt_service");
        for (const TaskFileProperty& row : taskFileProperties()) {
            if (!namesReadFile(row.form) || qstrcmp(row.element, element) != 0
                || (qstrcmp(row.service, "*") != 0 && qstrcmp(row.service, name) != 0))
                continue;
            const QString file = QString::fromUtf8(service.get(row.property));
            if (!file.isEmpty() && !files.contains(file))
                files << file;
        }
    };
    visit(timeline, [&look](Mlt::Service& service) {
        switch (service.type()) {
        case mlt_service_filter_type:
            look(service, "filter");
            break;
        case mlt_service_tractor_type: {
            // Its transitions, planted in its field.
            std::unique_ptr<Mlt::Service> planted(service.producer());
            while (planted && planted->is_valid()) {
                if (planted->type() == mlt_service_transition_type)
                    look(*planted, "transition");
                planted.reset(planted->producer());
            }
            break;
        }
        default:
            look(service, "producer");
            break;
        }
    });
    return files;
}

QStringList TimelineReader::readFiles(const QString& xml)
{
    QStringList files;
    const TaskXmlScan scan = scanTaskXml(xml);
    for (const TaskXmlElement& element : scan.elements) {
        for (const TaskFileProperty& row : taskFileProperties()) {
            if (!namesReadFile(row.form) || element.kind != QLatin1String(row.element)
                || (qstrcmp(row.service, "*") != 0 && element.service != QLatin1String(row.service)))
                continue;
            const QString file = qualifiedResource(scan.root, element.properties.value(QLatin1String(row.property)));
            if (!file.isEmpty() && !files.contains(file))
                files << file;
        }
    }
    return files;
}

QStringList TimelineReader::clipFiles(Mlt::Service& copy)
{
    QStringList files;
    visit(copy, [&files](Mlt::Service& service) {
        if (service.type() != mlt_service_producer_type || !serviceStartsWith(service, "avformat"))
            return;
        const QString file = QString::fromUtf8(service.get("resource"));
        if (!file.isEmpty() && !files.contains(file))
            files << file;
    });
    return files;
}
