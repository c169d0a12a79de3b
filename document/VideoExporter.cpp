#include "document/VideoExporter.h"

#include "engines/FenraMlt.h"
#include "engines/TimelineReader.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mlt++/Mlt.h>
#include <mutex>

namespace {

// What the consumer's thread reports while the calling thread waits.
struct RunState
{
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<int> shown{0};
    std::atomic<bool> fatal{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> starting{false};
    int total = 0;
    const std::function<void(int, int)>* progress = nullptr;
};

void onFrameShow(mlt_properties, void* object, mlt_event_data)
{
    auto* state = static_cast<RunState*>(object);
    const int shown = ++state->shown;
    if (*state->progress)
        (*state->progress)(shown, state->total);
}

void onFatalError(mlt_properties, void* object, mlt_event_data)
{
    static_cast<RunState*>(object)->fatal = true;
}

void onStopped(mlt_properties, void* object, mlt_event_data)
{
    auto* state = static_cast<RunState*>(object);
    std::lock_guard<std::mutex> guard(state->lock);
    state->ended = true;
    state->changed.notify_all();
}

// The avformat consumer marks itself running only after creating its thread,
// and that thread leaves its frame loop at once if it gets there first (no
// frame written), after which the late mark leaves the consumer "running"
// with no thread at all. The thread is stored just before it is created:
// mark the consumer running at that moment instead.
void onPropertyChanged(mlt_properties owner, void* object, mlt_event_data data)
{
    auto* state = static_cast<RunState*>(object);
    const char* name = mlt_event_data_to_string(data);
    if (state->starting && name && std::strcmp(name, "thread") == 0
        && mlt_properties_get_data(owner, "thread", nullptr))
        mlt_properties_set_int(owner, "running", 1);
}

// The avformat consumer drops a video stream whose encoder cannot be opened
// and goes on with the audio alone: the written file must hold a picture.
bool hasVideoStream(const QString& path)
{
    Mlt::Profile profile;
    Mlt::Producer probe(profile, "avformat", QFile::encodeName(path).constData());
    if (!probe.is_valid())
        return false;
    const int streams = probe.get_int("meta.media.nb_streams");
    for (int i = 0; i < streams; ++i) {
        const QByteArray key = QByteArray("meta.media.") + QByteArray::number(i) + ".stream.type";
        if (qstrcmp(probe.get(key.constData()), "video") == 0)
            return true;
    }
    return false;
}

} // namespace

VideoExporter::VideoExporter(const Mlt::Profile& profile, QString xml, int duration, QString path,
                             const ExportEncoding& encoding)
    : m_profile(profile)
    , m_encoding(encoding)
    , m_xml(std::move(xml))
    , m_duration(duration)
    , m_path(std::move(path))
{
}

VideoExporter::Result VideoExporter::fail(const QString& reason)
{
    m_error = reason;
    qWarning() << "Export failed:" << reason;
    return Failed;
}

VideoExporter::Result VideoExporter::run()
{
    m_error.clear();
    m_frames = 0;
    if (m_stop && m_stop())
        return Stopped;

    const QFileInfo target(m_path);
    const QString folder = target.absolutePath();
    if (target.fileName().isEmpty())
        return fail(QStringLiteral("no output file name: %1").arg(m_path));
    if (!QDir(folder).exists())
        return fail(QStringLiteral("the output folder does not exist: %1").arg(folder));
    if (target.isDir())
        return fail(QStringLiteral("the output path is a folder: %1").arg(m_path));

    // Hidden, beside the target, with the target's suffix.
    const QString suffix = target.suffix();
    QTemporaryFile part(folder + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX")
                        + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix));
    if (!part.open())
        return fail(QStringLiteral("cannot write in %1: %2").arg(folder, part.errorString()));
    part.close();
    const QString partPath = part.fileName();

    // MLT's encoder thread crashes when the video encoder refuses to open,
    // which libx264 does in 4:2:0 for an odd size.
    if (m_profile.width() % 2 || m_profile.height() % 2 || m_profile.width() <= 0 || m_profile.height() <= 0)
        return fail(QStringLiteral("the frame size %1x%2 cannot be encoded: width and height must be even")
                        .arg(m_profile.width())
                        .arg(m_profile.height()));

    Mlt::Profile profile;
    profile.set_width(m_profile.width());
    profile.set_height(m_profile.height());
    profile.set_frame_rate(m_profile.frame_rate_num(), m_profile.frame_rate_den());
    profile.set_sample_aspect(m_profile.sample_aspect_num(), m_profile.sample_aspect_den());
    profile.set_display_aspect(m_profile.display_aspect_num(), m_profile.display_aspect_den());
    profile.set_progressive(m_profile.progressive());
    profile.set_colorspace(m_profile.colorspace());
    profile.set_explicit(1);

    const QByteArray xml = m_xml.toUtf8();
    Mlt::Producer copy(profile, "xml-string", xml.constData());
    if (!copy.is_valid() || copy.type() != mlt_service_tractor_type)
        return fail(QStringLiteral("the timeline cannot be read"));
    Mlt::Tractor tractor(copy);

    int first = 0;
    int last = std::min(tractor.get_length(), m_duration) - 1;
    {
        std::unique_ptr<Mlt::Producer> metadata(MultitrackModel_getBackgroundFromXML(&tractor));
        std::unique_ptr<Mlt::Properties> bag(metadata ? DraftContentObj_getFenras_Properties_root(metadata.get())
                                                      : nullptr);
        int in = -1;
        int out = -1;
        if (bag && bag->is_valid())
            DraftContentObj_get_OutRegionInOut(in, out, *bag);
        // The range's out point is the frame after its last one.
        if (in >= 0 && out >= 0) {
            first = std::max(first, in);
            last = std::min(last, out - 1);
        }
    }
    if (last < first)
        return fail(QStringLiteral("nothing to export"));
    m_frames = last - first + 1;

    Mlt::Playlist playlist(profile);
    playlist.append(tractor, first, last);

    Mlt::Consumer consumer(profile, "avformat", QFile::encodeName(partPath).constData());
    if (!consumer.is_valid()) {
        TimelineReader::releaseRemovalFilters(tractor);
        return fail(QStringLiteral("the video encoder is not available"));
    }
    const ExportEncoding& e = m_encoding;
    if (!suffix.isEmpty())
        consumer.set("f", suffix.toUtf8().constData());
    consumer.set("vcodec", e.videoCodec);
    consumer.set("acodec", e.audioCodec);
    consumer.set("pix_fmt", e.pixelFormat);
    consumer.set("crf", e.crf);
    consumer.set("preset", e.preset);
    consumer.set("channels", e.audioChannels);
    consumer.set("real_time", -e.renderThreads);
    consumer.set("meta.preset.extension", suffix.toUtf8().constData());
    Mlt::Filter resample(profile, "swresample");
    if (resample.is_valid())
        consumer.attach(resample);

    RunState state;
    state.total = m_frames;
    state.progress = &m_progress;
    bool stopped = false;
    {
        std::unique_ptr<Mlt::Event> shown(consumer.listen("consumer-frame-show", &state,
                                                          reinterpret_cast<mlt_listener>(onFrameShow)));
        std::unique_ptr<Mlt::Event> fatal(consumer.listen("consumer-fatal-error", &state,
                                                          reinterpret_cast<mlt_listener>(onFatalError)));
        std::unique_ptr<Mlt::Event> ended(consumer.listen("consumer-stopped", &state,
                                                          reinterpret_cast<mlt_listener>(onStopped)));
        std::unique_ptr<Mlt::Event> changed(consumer.listen("property-changed", &state,
                                                            reinterpret_cast<mlt_listener>(onPropertyChanged)));
        consumer.connect(playlist);
        qDebug() << "输出路径" << m_path;
        state.starting = true;
        const int started = consumer.start();
        state.starting = false;
        if (started == 0) {
            std::unique_lock<std::mutex> guard(state.lock);
            // The thread's "consumer-stopped" is the last thing it does.
            while (!state.ended && !consumer.is_stopped()) {
                if (m_stop && m_stop()) {
                    stopped = true;
                    break;
                }
                state.changed.wait_for(guard, std::chrono::milliseconds(kStopPollMilliseconds));
            }
        } else {
            state.fatal = true;
        }
        // Ends the consumer's thread (or waits for it after the last frame).
        consumer.stop();
        consumer.disconnect_all_producers();
    }
    TimelineReader::releaseRemovalFilters(tractor);

    if (stopped)
        return Stopped;
    if (state.fatal)
        return fail(QStringLiteral("the encoder failed writing %1").arg(m_path));
    if (state.shown < m_frames)
        return fail(QStringLiteral("the encoder stopped after %1 of %2 frames").arg(state.shown).arg(m_frames));
    if (!hasVideoStream(partPath))
        return fail(QStringLiteral("the written file holds no readable picture (disk full, or no %1 encoder?)")
                        .arg(QLatin1String(e.videoCodec)));
    if (std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(m_path).constData()) != 0)
        return fail(QStringLiteral("cannot rename the finished file to %1").arg(m_path));
    part.setAutoRemove(false);
    qDebug() << "完成" << m_path;
    return Finished;
}
