#include "document/VideoExporter.h"

#include "document/ExportEncoder.h"
#include "document/MediaProbe.h"
#include "document/OutputFile.h"
#include "document/SourceFiles.h"
#include "engines/FenraMlt.h"
#include "engines/OrderedRenderer.h"
#include "engines/MltXmlPieces.h"
#include "engines/TimelineReader.h"
#include "settings/RegularFile.h"
#include "settings/WholeFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mlt++/Mlt.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}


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

namespace {

// The most sound channels any of the clips holds (0 without sound). MLT's
// resampler would make a mono clip stereo at -3 dB (the centre mix level), so
// the sound is asked with the channels it has and the encoder copies mono onto
// every channel at its own level.
int clipAudioChannels(const QStringList& files)
{
    int most = 0;
    for (const QString& file : files) {
        AVFormatContext* context = nullptr;
        if (avformat_open_input(&context, QFile::encodeName(file).constData(), nullptr, nullptr) < 0)
            continue;
        if (avformat_find_stream_info(context, nullptr) >= 0) {
            const int stream = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
            if (stream >= 0)
                most = std::max(most, context->streams[stream]->codecpar->ch_layout.nb_channels);
        }
        avformat_close_input(&context);
    }
    return most;
}

} // namespace

VideoExporter::Result VideoExporter::run()
{
    m_error.clear();
    m_frames = 0;
    if (m_stop && m_stop())
        return Stopped;

    if (QFileInfo(m_path).fileName().isEmpty())
        return fail(QStringLiteral("没有输出文件名：%1").arg(m_path));
    // What the finished file replaces (never one its owner made read-only,
    // never anything but a regular file, and one replaced passes on its mode,
    // ACL, owner and group), where the kernel opens that name: the video is
    // written there and a link at the path stays.
    const ReplacedFile replaced = replacedFile(m_path);
    const auto refused = [this](int code) {
        return fail(QStringLiteral("无法替换输出文件：%1（%2）").arg(m_path, writeErrorText(code)));
    };
    if (replaced.error == kReadOnlyFile || replaced.error == kNotRegularFile)
        return refused(replaced.error);
    if (replaced.missingFolder)
        return fail(QStringLiteral("输出目录不存在：%1").arg(QFileInfo(m_path).path()));
    if (replaced.error == EISDIR)
        return fail(QStringLiteral("输出路径是一个文件夹：%1").arg(m_path));
    // A name too long is said below with the folder's limit.
    if (replaced.error && !(replaced.error == ENAMETOOLONG && replaced.folder.get() >= 0))
        return fail(QStringLiteral("无法写入输出文件：%1（%2）").arg(m_path, writeErrorText(replaced.error)));
    if (replaced.path.isEmpty())
        return fail(QStringLiteral("无法确定输出文件所在文件夹的名称（名称不是有效的文字，或系统无法说出）：%1").arg(m_path));
    // The folder is held from here to the end: renamed, or a link put in
    // its place, the video still goes where the name led when it began.
    const int folder = replaced.folder.get();

    const long limit = fpathconf(folder, _PC_NAME_MAX);
    const int nameBytes = int(replaced.name.size());
    if (limit > 0 && nameBytes > limit)
        return fail(QStringLiteral("输出文件名太长：%1（%2 字节，这个文件夹最多 %3 字节）")
                        .arg(m_path)
                        .arg(nameBytes)
                        .arg(limit));
    // What the finished file may replace: what has the name now (a file the
    // user chose to overwrite), held open so that no other file can pass
    // for it; nothing else.
    OutputFile::HeldFile replaceable;
    if (replaced.exists) {
        replaceable = OutputFile::HeldFile::at(folder, replaced.name);
        if (!OutputFile::same(replaceable.id(), {replaced.device, replaced.inode, true}))
            return fail(QStringLiteral("导出期间另一个文件占用了这个文件名：%1").arg(replaced.path));
    }

    // Hidden, beside the target.
    // Locked while it is written: a killed export leaves it unlocked, and the
    // next export into the folder removes it.
    OutputFile::removeStaleWorkingFiles(folder);
    OutputFile::WorkingFile part;
    QString partError;
    if (!part.create(folder, replaced.name, &partError, asideMode(replaced),
                     QFileInfo(replaced.path).path()))
        return fail(partError);

    // libx264 refuses 4:2:0 pictures of an odd size.
    if (m_profile.width() % 2 || m_profile.height() % 2 || m_profile.width() <= 0 || m_profile.height() <= 0)
        return fail(QStringLiteral("画面尺寸 %1x%2 无法编码：宽和高必须是偶数")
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

    // The clips' files were probed when the task was loaded and what MLT
    // learnt is in the XML: the copy loads them without opening them, or MLT
    // would probe each file (decoding several frames) once more here before
    // opening it again for the first frame. Whether every file can still be
    // read is asked beside the first frame instead. A timeline with chains,
    // whose sources that check does not reach, loads as it is.
    QString xml = m_xml;
    const bool unprobed = !xml.contains(QLatin1String("<chain"));
    if (unprobed)
        xml.replace(QLatin1String("<property name=\"mlt_service\">avformat</property>"),
                    QLatin1String("<property name=\"mlt_service\">avformat-novalidate</property>"));
    const std::unique_ptr<Mlt::Producer> copy = ownXmlProducer(profile, xml);
    if (!copy->is_valid() || copy->type() != mlt_service_tractor_type)
        return fail(QStringLiteral("任务的时间线无法读取"));
    Mlt::Tractor tractor(*copy);
    // Never in place of a file the timeline reads (its video, a picture, a
    // sound file), under whatever name.
    for (const QString& file : TimelineReader::readFiles(tractor)) {
        const SourceFiles::Source read = SourceFiles::source(QStringLiteral("导出读取的文件"), file);
        if (SourceFiles::is(m_path, read))
            return fail(SourceFiles::refusal(m_path, read));
    }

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
        return fail(QStringLiteral("没有可导出的画面"));
    m_frames = last - first + 1;

    Mlt::Playlist playlist(profile);
    playlist.append(tractor, first, last);
    // Audio at the encoder's rate and channels, whatever the clips hold.
    Mlt::Filter resample(profile, "swresample");
    if (resample.is_valid())
        playlist.attach(resample);
    // Each frame is decoded once, in order: the clips' caches of recent
    // images would only copy every picture.
    OrderedRenderer::Decoding decoding;
    decoding.threads = m_encoding.decodeThreads;
    decoding.cacheImages = false;
    OrderedRenderer::decodeInOrder(tractor, decoding);

    // The file keeps the source's colour tags: MLT would otherwise have an
    // untagged HD source tagged BT.709. Its pictures are then written in the
    // matrix those tags are read with, whatever the task's profile says.
    const QStringList files = TimelineReader::clipFiles(tractor);
    if (!files.isEmpty())
        m_sourceTags = sourceColourTags(files.first());
    const int sourceChannels = clipAudioChannels(files);
    m_audioRequest = sourceChannels > 0 ? std::min(sourceChannels, m_encoding.audioChannels)
                                        : m_encoding.audioChannels;
    if (m_sourceTags && sourceMatrix(*m_sourceTags))
        profile.set_colorspace(sourceMatrix(*m_sourceTags));

    std::future<QString> unreadable;
    if (unprobed)
        unreadable = std::async(std::launch::async, [files = TimelineReader::clipFiles(tractor)] {
            for (const QString& file : files)
                if (!mediaReadable(file))
                    return file;
            return QString();
        });

    qDebug() << "输出路径" << m_path;
    const Result result = encode(playlist, tractor, first, part, unreadable);
    playlist.clear();
    TimelineReader::releaseRemovalFilters(tractor);
    if (result != Finished)
        return result;

    // What is checked is what is published: the part, through its descriptor.
    if (!ExportEncoder::holdsPicture(part.descriptor()))
        return fail(QStringLiteral("写出的文件中没有可读的画面：%1（磁盘已满，或没有 %2 编码器？）")
                        .arg(m_path, QLatin1String(m_encoding.videoCodec)));
    // The target's access as it is now, when the video takes its place: an
    // owner who narrowed it (or made the file read-only) during the export
    // keeps it so. A target gone meanwhile leaves what it had.
    // What else has the name by now is publish's to refuse.
    const ReplacedFile now = replacedFile(OutputFile::throughFolder(folder, replaced.name, replaced.path));
    const bool stillThere = now.exists && OutputFile::same(replaceable.id(), {now.device, now.inode, true});
    if (stillThere && now.error == kReadOnlyFile)
        return refused(now.error);
    // Mode, owner and ACL once the bytes are written: a write by a user
    // clears set-id bits.
    if (const int code = takePlaceOf(part.descriptor(), stillThere ? now : replaced))
        return fail(
            QStringLiteral("输出目录无法写入：%1（%2）").arg(QFileInfo(replaced.path).path(), writeErrorText(code)));
    if (::fsync(part.descriptor()) != 0)
        return fail(QStringLiteral("无法写入输出文件：%1（%2）").arg(m_path, writeErrorText(errno)));
    QString error;
    if (!OutputFile::publish(part, replaced.name, replaceable, replaced.path, &error))
        return fail(error);
    qDebug() << "完成" << m_path;
    return Finished;
}

VideoExporter::Result VideoExporter::encode(Mlt::Producer& timeline, Mlt::Tractor& copy, int first,
                                            const OutputFile::WorkingFile& part, std::future<QString>& unreadable)
{
    // Written through the part's own descriptor, which holds its lock from
    // its birth to its end: no name (which without /proc could only be
    // rebuilt) leads the video elsewhere, and no other descriptor of the
    // file is ever closed (where flock is a POSIX lock of the process, as
    // over NFS, that would let the lock go). Messages name the user's file.
    const int partFd = part.descriptor();
    const int width = m_profile.width();
    const int height = m_profile.height();
    const double fps = double(m_profile.frame_rate_num()) / m_profile.frame_rate_den();
    ExportEncoder::Video video;
    video.width = width;
    video.height = height;
    video.frameRateNum = m_profile.frame_rate_num();
    video.frameRateDen = m_profile.frame_rate_den();
    video.sampleAspectNum = m_profile.sample_aspect_num();
    video.sampleAspectDen = m_profile.sample_aspect_den();
    // The colour space the timeline renders in (see run()).
    const mlt_profile rendering = timeline.get_profile();
    video.colorspace = rendering ? rendering->colorspace : m_profile.colorspace();
    // The source's range; every picture is written at it (ExportEncoder).
    const bool knownRange = m_sourceTags && m_sourceTags->range != AVCOL_RANGE_UNSPECIFIED;
    video.fullRange = knownRange && m_sourceTags->range == AVCOL_RANGE_JPEG;
    video.sourceTags = m_sourceTags;
    // The encoder opens while the first frame renders, on the profile's
    // colour space; should the first frame say otherwise, it opens again on
    // the frame's, and on its range too when the source names none.
    auto encoder = std::make_unique<ExportEncoder>();
    std::future<bool> opening = std::async(std::launch::async, [&encoder, partFd, video, this] {
        return encoder->open(partFd, m_path, video, m_encoding);
    });
    OrderedRenderer::Gate gate;
    if (m_gate)
        gate = [this, &copy, first](int index, const std::atomic<bool>& cancelled) {
            return m_gate(first + index, copy, cancelled);
        };
    OrderedRenderer renderer(timeline, 0, m_frames, m_encoding.renderThreads, mlt_image_yuv420p, width, height,
                             std::move(gate));
    bool opened = false;
    for (int written = 0; written < m_frames;) {
        if (m_stop && m_stop())
            return Stopped;
        if (unreadable.valid()) {
            if (unreadable.wait_for(std::chrono::milliseconds(kStopPollMilliseconds)) != std::future_status::ready)
                continue;
            const QString file = unreadable.get();
            if (!file.isEmpty()) {
                const QString why = probeClipMedia(file).error;
                return fail(QStringLiteral("视频片段无法读取：%1").arg(file)
                            + (why.isEmpty() ? QString() : QStringLiteral("（%1）").arg(why)));
            }
        }
        bool waiting = false;
        const std::unique_ptr<OrderedRenderer::Frame> frame = renderer.next(kStopPollMilliseconds, waiting);
        if (waiting)
            continue;
        if (!frame && renderer.refused())
            return m_stop && m_stop() ? Stopped
                                      : fail(QStringLiteral("第 %1 帧的 AI 修复没有完成，不能导出").arg(first + written));
        if (!frame)
            return fail(QStringLiteral("渲染在第 %1 帧停止（共 %2 帧）").arg(written).arg(m_frames));
        if (frame->error || !frame->image || frame->format != mlt_image_yuv420p || frame->width != width
            || frame->height != height)
            return fail(QStringLiteral("第 %1 帧无法渲染").arg(written));

        mlt_properties properties = MLT_FRAME_PROPERTIES(frame->frame);
        if (!opened) {
            ExportEncoder::Video own = video;
            own.colorspace = mlt_properties_get_int(properties, "colorspace");
            if (own.colorspace <= 0)
                own.colorspace = video.colorspace;
            if (!knownRange)
                own.fullRange = mlt_properties_get_int(properties, "full_range") != 0;
            bool ok = opening.get();
            if (own.colorspace != video.colorspace || own.fullRange != video.fullRange) {
                encoder = std::make_unique<ExportEncoder>();
                ok = encoder->open(partFd, m_path, own, m_encoding);
            }
            if (!ok)
                return fail(encoder->error());
            opened = true;
        }
        if (!encoder->writeVideo(frame->image, frame->frame))
            return fail(QStringLiteral("编码写入失败：%1（%2）").arg(m_path, encoder->error()));

        // Audio is taken in order, here: its decoder moves on with every frame.
        mlt_audio_format format = mlt_audio_float;
        int frequency = ExportEncoder::kSampleRate;
        int channels = m_audioRequest;
        int samples = mlt_audio_calculate_frame_samples(float(fps), frequency, written);
        void* audio = nullptr;
        if (mlt_frame_get_audio(frame->frame, &audio, &format, &frequency, &channels, &samples) != 0)
            audio = nullptr; // silence of the frame's length
        if (frequency != ExportEncoder::kSampleRate)
            return fail(QStringLiteral("第 %1 帧的声音采样率 %2 Hz 无法编码").arg(written).arg(frequency));
        if (!encoder->writeAudio(audio, format, samples, channels))
            return fail(QStringLiteral("编码写入失败：%1（%2）").arg(m_path, encoder->error()));

        ++written;
        if (m_progress)
            m_progress(written, m_frames);
    }
    renderer.stop();
    if (!opened || !encoder->finish())
        return fail(QStringLiteral("编码写入失败：%1（%2）").arg(m_path, encoder->error()));
    return Finished;
}
