#include "document/TaskXmlGuard.h"

#include "document/MediaProbe.h"
#include "engines/TaskWeight.h"
#include "engines/MltXmlPieces.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

namespace {

bool isTimeProperty(const QString& name)
{
    return name == QLatin1String("in") || name == QLatin1String("out") || name == QLatin1String("length");
}

bool isServiceElement(const QString& name)
{
    return name == QLatin1String("producer") || name == QLatin1String("playlist") || name == QLatin1String("tractor")
        || name == QLatin1String("multitrack") || name == QLatin1String("filter")
        || name == QLatin1String("transition");
}

// A time value written as the plain frame count MLT reads from it, at most
// `max`; a negative attribute value becomes 0. An empty property stays empty.
QString clampedTime(const QString& value, double fps, double max, bool attribute)
{
    if (value.trimmed().isEmpty() && !attribute)
        return value;
    const qint64 f = framesOf(value, fps);
    if (attribute && f < 0)
        return QStringLiteral("0");
    return QString::number(std::min<double>(f, std::floor(max)), 'f', 0);
}

// How often an entry plays: its "repeat" as MLT reads it, at least once.
double repeatOf(const QString& value)
{
    bool ok = false;
    const double repeat = value.trimmed().toDouble(&ok);
    return ok && std::isfinite(repeat) ? std::max(1.0, std::floor(repeat)) : 1.0;
}

// An in or out point of an entry or track of a clip of `length` frames, as
// MLT takes it: within the clip; `absent` when it is not given.
double cutPoint(const QXmlStreamAttributes& cut, const char* key, double fps, double length, double absent)
{
    const QString value = cut.value(QLatin1String(key)).toString();
    return value.isEmpty() ? absent : std::clamp<double>(framesOf(value, fps), 0, length - 1);
}

// Whether a filter of `filter`'s in and out acts on a frame before `bound`,
// as MLT's service applies its filters: in and out 0 on every frame, out 0
// from the in on, else from the in to the out.
bool actsBefore(const TaskXmlElement& filter, double fps, double bound)
{
    const qint64 in = framesOf(filter.properties.value(QStringLiteral("in")), fps);
    const qint64 out = framesOf(filter.properties.value(QStringLiteral("out")), fps);
    if (out == 0)
        return in < bound;
    return in < bound && out >= std::max<qint64>(in, 0);
}

// The frames such a cut plays once: MLT swaps an out before the in.
double playedFrames(const QXmlStreamAttributes& cut, double fps, double length)
{
    return std::abs(cutPoint(cut, "out", fps, length, length - 1) - cutPoint(cut, "in", fps, length, 0)) + 1;
}

// The media of a task's clips, each probed before MLT opens it, at the
// absolute path MLT will open (the document's root resolved here, so that
// MLT resolves nothing); its real length bounds its clip, and what opening
// it takes weighs the task.
struct TaskMedia
{
    QString error;  // the first medium refused, or the check cancelled
    QString media;  // that medium, as the task names it
    bool cancelled = false;
    QHash<int, QString> paths;     // element index -> the path written for MLT
    QHash<int, double> frames;     // element index -> frames at the profile's rate
    QHash<QString, double> framesById;
    qint64 kb = 0;  // what the clips take beyond what they weigh unprobed
    qint64 us = 0;
    int pictureKb = 0;  // what decoding a picture of the largest takes
    int pictureUs = 0;
};

TaskMedia probeTaskMedia(const TaskXmlScan& scan, const std::function<bool()>& cancelled)
{
    TaskMedia result;
    QHash<QString, MediaInfo> probed;  // by path: a task names one clip from many producers
    for (int i = 0; i < scan.elements.size(); ++i) {
        const TaskXmlElement& e = scan.elements[i];
        if (e.kind != QLatin1String("producer") || !e.service.startsWith(QLatin1String("avformat")))
            continue;
        const QString resource = e.properties.value(QStringLiteral("resource"));
        QString path = qualifiedResource(scan.root, resource);
        if (!path.isEmpty() && !hasUrlScheme(path))
            path = QFileInfo(path).absoluteFilePath();
        auto known = probed.constFind(path);
        if (known == probed.cend()) {
            if (cancelled && cancelled()) {
                result.cancelled = true;
                result.error = QStringLiteral("the opening was cancelled");
                return result;
            }
            // A clip may be a sound file (a remix's music).
            known = probed.insert(path, probeClipMedia(path));
        }
        const MediaInfo& media = *known;
        if (!media.usable()) {
            result.error = QStringLiteral("media refused: %1: %2").arg(resource, media.error);
            result.media = resource;
            return result;
        }
        const double frames =
            std::max(1.0, std::ceil(double(media.frames) * scan.fps * media.fpsDen / media.fpsNum));
        result.paths.insert(i, path);
        result.frames.insert(i, frames);
        if (!e.id.isEmpty())
            result.framesById.insert(e.id, frames);
        // MLT opens a media producer for each, however many name one file.
        const ClipFile file{media.width, media.height, media.codec, media.bytes, media.frames, media.keyInterval};
        int kb = 0;
        int us = 0;
        weighClip(file, &kb, &us);
        result.kb += kb - kUnprobedClipKb;
        result.us += us - kUnprobedClipUs;
        weighClipPicture(file, &kb, &us);
        result.pictureKb = std::max(result.pictureKb, kb);
        result.pictureUs = std::max(result.pictureUs, us);
    }
    return result;
}

// `counts` with its clips weighed by their files.
void addClipWeights(TaskCounts& counts, const TaskMedia& media)
{
    constexpr qint64 most = std::numeric_limits<int>::max();
    counts.weightKb = int(std::clamp<qint64>(counts.weightKb + media.kb, 0, most));
    counts.weightUs = int(std::clamp<qint64>(counts.weightUs + media.us, 0, most));
    // A frame drawn decodes a picture of a clip.
    counts.drawnKb = int(std::min<qint64>(qint64(counts.drawnKb) + media.pictureKb, most));
    counts.drawnUs = int(std::min<qint64>(qint64(counts.drawnUs) + media.pictureUs, most));
}

} // namespace

TaskXmlCheck checkTaskXml(const QString& xml, const std::function<bool()>& cancelled)
{
    TaskXmlCheck result;
    auto refuse = [&result](const QString& why) {
        result.error = why;
        result.xml.clear();
        return result;
    };

    // Pass 1: structure, services and their file-naming properties, profile.
    const TaskXmlScan scan = scanTaskXml(xml);
    if (!scan.error.isEmpty())
        return refuse(scan.error);
    // What no file changes is refused before any is opened.
    if (const QString problem = writtenBoundsProblem(scan.counts); !problem.isEmpty())
        return refuse(problem);
    const double fps = scan.fps;

    const TaskMedia media = probeTaskMedia(scan, cancelled);
    if (!media.error.isEmpty()) {
        refuse(media.error);
        result.media = media.media;
        result.cancelled = media.cancelled;
        return result;
    }
    const QHash<int, QString>& mediaPaths = media.paths;
    const QHash<int, double>& mediaFrames = media.frames;
    const QHash<QString, double>& framesById = media.framesById;
    // Everything else (blanks, still pictures, repeats, filters, the
    // timeline) stays within twice what the media clips fill laid end to
    // end, each played once: the clips and as much again of gaps. Every
    // playlist is cut to that bound as it is written, so the task's length
    // grows with its clips, never with their square.
    double fill = 0;
    {
        QXmlStreamReader cuts(xml);
        while (!cuts.atEnd()) {
            if (cuts.readNext() != QXmlStreamReader::StartElement
                || (cuts.name() != QLatin1String("entry") && cuts.name() != QLatin1String("track")))
                continue;
            const QXmlStreamAttributes attributes = cuts.attributes();
            const double frames = framesById.value(attributes.value(QStringLiteral("producer")).toString(), 0);
            if (frames > 0)
                fill += playedFrames(attributes, fps, frames);
        }
    }
    const double bound = std::max(1.0, 2 * fill);

    // Pass 2: the same text with every length and range clamped, the root
    // emptied and the media paths absolute.
    QXmlStreamReader in(xml);
    QString out;
    QXmlStreamWriter writer(&out);
    QList<int> owners;    // element indices along the open service elements
    QList<double> spans;  // frames each open playlist holds so far
    QHash<QString, double> spanById;  // frames each written playlist holds
    int opened = 0;       // service elements opened so far
    QString propertyName;
    QString propertyText;
    bool property = false;
    auto limitOf = [&](int index) { return mediaFrames.contains(index) ? mediaFrames.value(index) : bound; };
    while (!in.atEnd()) {
        const QXmlStreamReader::TokenType token = in.readNext();
        switch (token) {
        case QXmlStreamReader::StartDocument:
            writer.writeStartDocument(QStringLiteral("1.0"));
            break;
        case QXmlStreamReader::StartElement: {
            const QString name = in.name().toString();
            const QXmlStreamAttributes attributes = in.attributes();
            const bool service = isServiceElement(name);
            if (service) {
                // Each service is the scan's next one; a text read otherwise
                // would have its media probed at one path and opened at another.
                if (opened >= scan.elements.size() || scan.elements[opened].kind != name)
                    return refuse(QStringLiteral("the XML could not be read twice alike"));
                // A filter acting on no frame the task plays is left out:
                // clamped, it would act on the last frame with every other
                // such filter.
                if (name == QLatin1String("filter") && !actsBefore(scan.elements[opened], fps, bound)) {
                    ++opened;
                    in.skipCurrentElement();
                    break;
                }
                owners << opened++;
                spans << 0;
            }
            double limit = bound;
            if (name == QLatin1String("entry"))
                limit = framesById.value(attributes.value(QStringLiteral("producer")).toString(), bound);
            else if (service)
                limit = limitOf(owners.last());
            QXmlStreamAttributes rewritten;
            for (const QXmlStreamAttribute& a : attributes) {
                const QString key = a.name().toString();
                QString value = a.value().toString();
                if (name == QLatin1String("mlt") && key == QLatin1String("root"))
                    continue;
                // A property's value is written again with its text, below.
                if (name == QLatin1String("property") && key == QLatin1String("value"))
                    continue;
                if (service && key == QLatin1String("resource") && mediaPaths.contains(owners.last()))
                    value = mediaPaths.value(owners.last());
                else if (isTimeProperty(key) && name != QLatin1String("profile"))
                    value = clampedTime(value, fps, key == QLatin1String("length") ? limit : limit - 1, true);
                rewritten.append(key, value);
            }
            // What a playlist plays is cut where it would pass the bound, and
            // what would start past it left out (MLT's reader takes time for
            // every entry and blank of a playlist times their number).
            if ((name == QLatin1String("entry") || name == QLatin1String("blank")) && !spans.isEmpty()) {
                const double room = std::max(0.0, bound - spans.last());
                const auto set = [&rewritten](const char* key, double frames) {
                    QXmlStreamAttributes kept;
                    for (const QXmlStreamAttribute& a : rewritten)
                        if (a.name() != QLatin1String(key))
                            kept.append(a);
                    kept.append(QLatin1String(key), QString::number(frames, 'f', 0));
                    rewritten = kept;
                };
                bool left = false;
                if (name == QLatin1String("blank")) {
                    // MLT adds a blank only for its length.
                    if (rewritten.hasAttribute(QStringLiteral("length"))) {
                        const double frames = std::clamp<double>(
                            framesOf(rewritten.value(QStringLiteral("length")).toString(), fps), 0, room);
                        set("length", frames);
                        spans.last() += frames;
                        left = frames < 1;
                    }
                } else if (room < 1) {
                    left = true;
                } else {
                    const QString ref = attributes.value(QStringLiteral("producer")).toString();
                    const double length = std::max(1.0, framesById.value(ref, spanById.value(ref, bound)));
                    const double each = playedFrames(rewritten, fps, length);
                    double times = repeatOf(rewritten.value(QStringLiteral("repeat")).toString());
                    if (each > room) {
                        // What is left of the bound, played once.
                        const double first = std::min(cutPoint(rewritten, "in", fps, length, 0),
                                                      cutPoint(rewritten, "out", fps, length, length - 1));
                        set("in", first);
                        set("out", first + room - 1);
                        times = 1;
                        spans.last() += room;
                    } else {
                        times = std::min(times, std::floor(room / each));
                        spans.last() += each * times;
                    }
                    if (rewritten.hasAttribute(QStringLiteral("repeat")))
                        set("repeat", times);
                }
                if (left) {
                    // The services inside it (a cut's filters) are counted
                    // all the same: `opened` indexes the scan's elements.
                    for (int level = 1; level > 0 && !in.atEnd();) {
                        const QXmlStreamReader::TokenType skipped = in.readNext();
                        if (skipped == QXmlStreamReader::StartElement) {
                            ++level;
                            if (isServiceElement(in.name().toString()))
                                ++opened;
                        } else if (skipped == QXmlStreamReader::EndElement) {
                            --level;
                        }
                    }
                    break;
                }
            }
            if (name == QLatin1String("mlt"))
                rewritten.append(QStringLiteral("root"), QString());
            // A profile MLT does not take as given is made again from a frame
            // drawn of the whole task as it opens (every text, transition and
            // clip on it, kept by the task), not weighed: the task is read at
            // the profile its bounds were counted at, rounded to even sides
            // as that would have.
            if (name == QLatin1String("profile") && !rewritten.hasAttribute(QStringLiteral("description"))) {
                QXmlStreamAttributes given;
                for (const QXmlStreamAttribute& a : rewritten) {
                    const QString key = a.name().toString();
                    if (key == QLatin1String("width") || key == QLatin1String("height")) {
                        const int side = int(std::strtol(a.value().toUtf8().constData(), nullptr, 0));
                        given.append(key, QString::number((side + 1) / 2 * 2));
                    } else {
                        given.append(a);
                    }
                }
                given.append(QStringLiteral("description"), QStringLiteral("automatic"));
                rewritten = given;
            }
            writer.writeStartElement(name);
            writer.writeAttributes(rewritten);
            if (name == QLatin1String("property")) {
                property = true;
                propertyName = attributes.value(QStringLiteral("name")).toString();
                propertyText = attributes.value(QStringLiteral("value")).toString();
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (property)
                propertyText += in.text();
            else
                writer.writeCharacters(in.text().toString());
            break;
        case QXmlStreamReader::EndElement: {
            const QString name = in.name().toString();
            if (name == QLatin1String("property")) {
                property = false;
                QString text = propertyText;
                if (!owners.isEmpty()) {
                    const int self = owners.last();
                    if (propertyName == QLatin1String("resource") && mediaPaths.contains(self))
                        text = mediaPaths.value(self);
                    else if (isTimeProperty(propertyName))
                        text = clampedTime(text, fps,
                                           propertyName == QLatin1String("length") ? limitOf(self) : limitOf(self) - 1,
                                           false);
                }
                writePropertyValue(writer, out, text);
            }
            if (isServiceElement(name) && !owners.isEmpty()) {
                const TaskXmlElement& e = scan.elements[owners.takeLast()];
                const double span = spans.takeLast();
                if (e.kind == QLatin1String("playlist") && !e.id.isEmpty())
                    spanById.insert(e.id, span);
            }
            writer.writeEndElement();
            break;
        }
        default:
            break;
        }
    }
    writer.writeEndDocument();
    // What MLT is handed, counted as it will read it: what was left out no
    // longer counts, ranges cut to the task's length do as they were cut.
    // Its length is the text's as given: the rewrite writes each quote of a
    // property as "&quot;", which the bound on the text's length is not about.
    TaskReadLimits rewritten;
    rewritten.text = std::numeric_limits<int>::max();
    rewritten.valueAttributes = true;
    TaskXmlScan handed = scanTaskXml(out, rewritten);
    if (!handed.error.isEmpty())
        return refuse(handed.error);
    handed.counts.text = scan.counts.text;
    if (const QString problem = taskBoundsProblem(handed.counts); !problem.isEmpty())
        return refuse(problem);
    result.xml = out;
    result.counts = handed.counts;
    addClipWeights(result.counts, media);
    result.pictureKb = media.pictureKb;
    result.pictureUs = media.pictureUs;
    return result;
}

TaskXmlCheck weighTaskXml(const QString& xml, const TaskReadLimits& limits, const std::function<bool()>& cancelled)
{
    TaskXmlCheck result;
    const TaskXmlScan scan = scanTaskXml(xml, limits);
    result.counts = scan.counts;
    result.error = scan.error;
    if (result.error.isEmpty())
        result.error = writtenBoundsProblem(scan.counts);
    if (!result.error.isEmpty())
        return result;
    // Past a bound as written: the reader first leaves out what lies past
    // the task's length, and refuses only what is past one still.
    if (!taskBoundsProblem(scan.counts).isEmpty()) {
        result = checkTaskXml(xml, cancelled);
        result.xml.clear();
        return result;
    }
    const TaskMedia media = probeTaskMedia(scan, cancelled);
    result.error = media.error;
    result.media = media.media;
    result.cancelled = media.cancelled;
    addClipWeights(result.counts, media);
    result.pictureKb = media.pictureKb;
    result.pictureUs = media.pictureUs;
    return result;
}
