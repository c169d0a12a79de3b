#include "engines/TaskServices.h"

#include "engines/PictureFile.h"
#include "engines/TaskWeight.h"
#include "settings/RegularFile.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mlt++/Mlt.h>

namespace {

constexpr double kMaxFps = 240.0;
constexpr int kMaxDepth = 64;
constexpr qint64 kMaxLumaFileBytes = 64LL * 1024 * 1024;

const QSet<QString>& serviceElements()
{
    static const QSet<QString> names{"producer", "playlist", "tractor", "multitrack", "filter", "transition"};
    return names;
}

// The elements a task's elements may stand in, as MLT's XML writer places
// them (a cut's filters in its <entry> or <track>). MLT's reader takes a
// service in other places too, and frees some of those twice.
bool placeAccepted(const QString& element, const QString& parent)
{
    static const QHash<QString, QSet<QString>> places{
        {"profile", {"mlt"}},
        {"producer", {"mlt"}},
        {"playlist", {"mlt"}},
        {"tractor", {"mlt"}},
        {"multitrack", {"tractor"}},
        {"filter", {"producer", "playlist", "tractor", "entry", "track"}},
        {"transition", {"tractor"}},
        {"entry", {"playlist"}},
        {"blank", {"playlist"}},
        {"track", {"tractor", "multitrack"}},
    };
    const auto it = places.constFind(element);
    return it == places.cend() || it->contains(parent);
}

// A value shown in a reason: short, on one line.
QString shown(const QString& value)
{
    QString text = value.left(80);
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return value.size() > 80 ? text + QStringLiteral("...") : text;
}

// What a text that MLT's loader would open as a producer is, when it is no
// plain file: the reason a file property may not hold it.
QString loaderKind(const QString& value)
{
    const QString trimmed = value.trimmed();
    if (trimmed.startsWith(QLatin1Char('<')))
        return QStringLiteral("an MLT document");
    static const QRegularExpression documents(QStringLiteral("\\.(mlt|westley|kdenlive|kino|xml|jfx|jef|story|graphics|melt|inigo)$"),
                                              QRegularExpression::CaseInsensitiveOption);
    if (documents.match(trimmed).hasMatch())
        return QStringLiteral("an MLT document");
    if (hasUrlScheme(trimmed))
        return QStringLiteral("a URL or producer factory");
    return QString();
}

// A number of the profile as MLT's XML reader takes it: C's strtol with the
// base the text names ("0x" hex, a leading 0 octal, so "080" is 0), cut to an int.
int profileNumber(const QString& value)
{
    return int(std::strtol(value.toUtf8().constData(), nullptr, 0));
}

QString lumaMapProblem(const QString& value)
{
    if (value.isEmpty())
        return QString();
    // MLT's own maps, looked up by name in its data folder.
    static const QRegularExpression named(QStringLiteral("^%[A-Za-z0-9_-]{1,64}\\.pgm$"));
    if (named.match(value).hasMatch())
        return QString();
    const QString kind = loaderKind(value);
    if (!kind.isEmpty())
        return kind + QStringLiteral(", not a luma image file");
    // Anything but ".pgm" (exactly) makes MLT's luma open the file as a producer.
    if (!value.endsWith(QLatin1String(".pgm")) || value.contains(QLatin1Char('%')))
        return QStringLiteral("not a luma image file (.pgm)");
    if (!QFileInfo(value).isAbsolute())
        return QStringLiteral("not an absolute path");
    const RegularFileRead file = readRegularFileHead(value, 2);
    using Status = RegularFileRead::Status;
    const bool opened = file.status == Status::Read || file.status == Status::ReadFailed;
    if (!opened || file.size > kMaxLumaFileBytes)
        return QStringLiteral("not a regular file of a luma image");
    if (file.data != QByteArrayLiteral("P5"))
        return QStringLiteral("not a luma image file (.pgm)");
    return QString();
}

// A picture for MLT's "pixbuf": an absolute path, then the remix's rule for
// its materials (engines/PictureFile), so that a saved remix opens again.
QString pictureResourceProblem(const QString& value)
{
    if (!QFileInfo(value).isAbsolute()) {
        const QString kind = loaderKind(value);
        return kind.isEmpty() ? QStringLiteral("not an absolute path") : kind + QStringLiteral(", not a picture file");
    }
    // A missing picture shows nothing; anything but a regular file could block.
    if (!QFileInfo::exists(value))
        return pictureNameProblem(value);
    return pictureProblem(value);
}

QString formProblem(TaskFileForm form, const QString& value)
{
    switch (form) {
    case TaskFileForm::MediaFile:
        return QString();
    case TaskFileForm::Colour: {
        static const QRegularExpression colour(
            QStringLiteral("^((#|0x)[0-9A-Fa-f]{1,8}|[0-9]{1,10}|[A-Za-z]{1,32})?(@[0-9.]{1,8})?$"));
        return colour.match(value).hasMatch() ? QString() : QStringLiteral("not a colour");
    }
    case TaskFileForm::PictureFile:
        return pictureResourceProblem(value);
    case TaskFileForm::ColourProducer: {
        static const QRegularExpression colour(
            QStringLiteral("^(colou?r:((#|0x)[0-9A-Fa-f]{1,8}|[0-9]{1,10}|[A-Za-z]{1,32}))?$"));
        return colour.match(value).hasMatch() ? QString() : QStringLiteral("not a colour producer");
    }
    case TaskFileForm::LumaMap:
        return lumaMapProblem(value);
    case TaskFileForm::LoaderFactory:
        return value.isEmpty() || value == QLatin1String("loader") ? QString()
                                                                     : QStringLiteral("not MLT's default factory");
    case TaskFileForm::Nothing:
        if (value.isEmpty())
            return QString();
        return loaderKind(value).isEmpty() ? QStringLiteral("not used by the program")
                                           : loaderKind(value) + QStringLiteral(", not used by the program");
    case TaskFileForm::LocalFolder:
        if (value.isEmpty())
            return QString();
        if (hasUrlScheme(value) || !QFileInfo(value).isAbsolute())
            return QStringLiteral("not an absolute local folder");
        // A folder that is gone may come back (the project code decides); a
        // file is no folder.
        if (QFileInfo::exists(value) && !QFileInfo(value).isDir())
            return QStringLiteral("not a folder");
        return QString();
    case TaskFileForm::Refused:
        return QStringLiteral("not accepted in a task");
    }
    return QStringLiteral("not accepted in a task");
}

// Attributes MLT reads from the elements that are no services.
bool attributeAccepted(const QString& element, const QString& attribute)
{
    static const QHash<QString, QSet<QString>> accepted{
        {"mlt", {"LC_NUMERIC", "version", "title", "root", "producer", "parent", "in", "out"}},
        {"profile",
         {"description", "width", "height", "progressive", "sample_aspect_num", "sample_aspect_den",
          "display_aspect_num", "display_aspect_den", "frame_rate_num", "frame_rate_den", "colorspace"}},
        {"entry", {"producer", "in", "out", "repeat"}},
        {"track", {"producer", "hide", "in", "out"}},
        {"blank", {"length"}},
        {"property", {"name"}},
        {"properties", {"name"}},
    };
    return accepted.value(element).contains(attribute);
}

// The most filters of `spans` acting on one frame, as MLT's service applies
// its filters: a filter of in and out 0 acts on every frame, one of out 0
// from its in on, one whose out lies before its in on none.
struct Span
{
    qint64 in = 0;
    qint64 out = 0;
    int weight = 1;
    int drawKb = 0;
    int drawUs = 0;
};

// What a filter acting on a frame weighs among the others (TaskServices.h).
int filterWeight(const QString& service)
{
    if (service.startsWith(QLatin1String("avfilter.")))
        return 64;
    if (service == QLatin1String("text") || service == QLatin1String("affine"))
        return 8;
    return 1;
}

int mostAtOnce(const std::vector<Span>& spans, int Span::*weightOf = &Span::weight)
{
    std::vector<std::pair<qint64, int>> edges;  // (frame, weight starting, or ending before it)
    edges.reserve(2 * spans.size());
    for (const Span& span : spans) {
        const int weight = span.*weightOf;
        if (weight == 0)
            continue;
        if (span.in == 0 && span.out == 0)
            edges.push_back({std::numeric_limits<qint64>::min(), weight});
        else if (span.out == 0)
            edges.push_back({span.in, weight});
        else if (span.out >= span.in)
            edges.push_back({span.in, weight}), edges.push_back({span.out + 1, -weight});
    }
    // At one frame the ends come before the starts.
    std::sort(edges.begin(), edges.end());
    qint64 acting = 0;
    qint64 most = 0;
    for (const auto& edge : edges) {
        acting += edge.second;
        most = std::max(most, acting);
    }
    return int(std::min<qint64>(most, std::numeric_limits<int>::max()));
}

// The filters acting at once and the depth along the chains of services the
// text plays one inside another, walked without recursion (a chain may be
// long, and one service played from many entries is weighed once); false
// when a service plays itself, named in *looped.
bool weighChains(TaskXmlScan& scan, QString* looped)
{
    const QList<TaskXmlElement>& elements = scan.elements;
    const auto isPlayable = [](const QString& kind) {
        return kind == QLatin1String("producer") || kind == QLatin1String("playlist")
            || kind == QLatin1String("tractor") || kind == QLatin1String("multitrack");
    };
    QHash<QString, int> byId;
    for (int i = 0; i < elements.size(); ++i) {
        if (!elements[i].id.isEmpty() && isPlayable(elements[i].kind))
            byId.insert(elements[i].id, i);
    }
    // The spans of each service's own filters and of each cut's.
    std::vector<std::vector<Span>> own(size_t(elements.size()));
    std::vector<std::vector<Span>> cut(size_t(scan.cuts));
    // A tractor's transitions draw on its frame as its filters do, and
    // count among none of the filters.
    for (const TaskXmlElement& e : elements) {
        const bool filter = e.kind == QLatin1String("filter");
        if ((!filter && e.kind != QLatin1String("transition")) || e.owner < 0)
            continue;
        const Span span{framesOf(e.properties.value(QStringLiteral("in")), scan.fps),
                        framesOf(e.properties.value(QStringLiteral("out")), scan.fps),
                        filter ? filterWeight(e.service) : 0, e.drawKb, e.drawUs};
        if (e.cut >= 0)
            cut[size_t(e.cut)].push_back(span);
        else
            own[size_t(e.owner)].push_back(span);
    }
    // For each weight (the filters, and what those that draw take): the
    // most of it acting at once in each cut and below each service.
    constexpr int kWeights = 3;
    int Span::*const weights[kWeights] = {&Span::weight, &Span::drawKb, &Span::drawUs};
    std::vector<std::array<int, kWeights>> cutAtOnce(cut.size());
    for (size_t c = 0; c < cut.size(); ++c)
        for (int w = 0; w < kWeights; ++w)
            cutAtOnce[c][size_t(w)] = mostAtOnce(cut[c], weights[w]);

    enum : char { Unseen, Open, Done };
    std::vector<char> state(size_t(elements.size()), Unseen);
    std::vector<std::array<int, kWeights>> atOnce(size_t(elements.size()), std::array<int, kWeights>{});
    std::vector<int> depth(size_t(elements.size()), 0);
    // Services reached from each, a service played from many entries once
    // for each, as MLT's own walks reach them.
    std::vector<qint64> reached(size_t(elements.size()), 0);
    std::vector<int> ownFilters(size_t(elements.size()), 0);
    std::vector<int> cutFilters(cut.size(), 0);
    for (const TaskXmlElement& e : elements) {
        if (e.kind == QLatin1String("filter") && e.owner >= 0)
            ++(e.cut >= 0 ? cutFilters[size_t(e.cut)] : ownFilters[size_t(e.owner)]);
    }
    constexpr qint64 kMany = std::numeric_limits<int>::max();
    std::vector<std::pair<int, int>> path;  // (element, next ref)
    for (int root = 0; root < elements.size(); ++root) {
        if (state[size_t(root)] != Unseen || !isPlayable(elements[root].kind))
            continue;
        state[size_t(root)] = Open;
        path.push_back({root, 0});
        while (!path.empty()) {
            auto& [node, next] = path.back();
            const TaskXmlElement& e = elements[node];
            if (next < e.refs.size()) {
                const int child = byId.value(e.refs[next], -1);
                ++next;
                if (child < 0)
                    continue;
                if (state[size_t(child)] == Open) {
                    *looped = elements[child].id;
                    return false;
                }
                if (state[size_t(child)] == Unseen) {
                    state[size_t(child)] = Open;
                    path.push_back({child, 0});
                }
                continue;
            }
            std::array<qint64, kWeights> below{};
            int deepest = 0;
            qint64 all = 1 + ownFilters[size_t(node)];
            // A playlist plays one entry at a time; a tractor draws the
            // picture of a track below another only for a transition that
            // lays them together, which weighs that picture itself.
            for (int k = 0; k < e.refs.size(); ++k) {
                const int child = byId.value(e.refs[k], -1);
                if (child < 0)
                    continue;
                const int c = k < e.refCuts.size() ? e.refCuts[k] : -1;
                for (size_t w = 0; w < kWeights; ++w)
                    below[w] = std::max<qint64>(below[w], qint64(c >= 0 ? cutAtOnce[size_t(c)][w] : 0)
                                                              + atOnce[size_t(child)][w]);
                deepest = std::max(deepest, depth[size_t(child)]);
                all = std::min(kMany, all + 1 + (c >= 0 ? cutFilters[size_t(c)] : 0) + reached[size_t(child)]);
            }
            // A producer draws its own picture under its filters.
            const bool producer = e.kind == QLatin1String("producer");
            const std::array<qint64, kWeights> drawn{0, producer ? e.drawKb : 0, producer ? e.drawUs : 0};
            for (int w = 0; w < kWeights; ++w)
                atOnce[size_t(node)][size_t(w)] = int(std::min<qint64>(
                    kMany, mostAtOnce(own[size_t(node)], weights[w]) + below[size_t(w)] + drawn[size_t(w)]));
            depth[size_t(node)] = deepest + 1;
            reached[size_t(node)] = all;
            state[size_t(node)] = Done;
            scan.counts.filtersAtOnce = std::max(scan.counts.filtersAtOnce, atOnce[size_t(node)][0]);
            scan.counts.drawnKb = std::max(scan.counts.drawnKb, atOnce[size_t(node)][1]);
            scan.counts.drawnUs = std::max(scan.counts.drawnUs, atOnce[size_t(node)][2]);
            scan.counts.depth = std::max(scan.counts.depth, depth[size_t(node)]);
            scan.counts.reached = int(std::max<qint64>(scan.counts.reached, all));
            path.pop_back();
        }
    }
    return true;
}

} // namespace

qint64 framesOf(const QString& value, double fps)
{
    const QByteArray text = value.toUtf8();
    mlt_property property = mlt_property_init();
    if (!property)
        return 0;
    mlt_property_set_string(property, text.constData());
    const mlt_position frames = mlt_property_get_position(property, fps, nullptr);
    mlt_property_close(property);
    return frames;
}

TaskCounts& TaskCounts::operator+=(const TaskCounts& other)
{
    entries += other.entries;
    playlistEntries += other.playlistEntries;
    services += other.services;
    producers += other.producers;
    weightKb = int(std::min<qint64>(std::numeric_limits<int>::max(), qint64(weightKb) + other.weightKb));
    weightUs = int(std::min<qint64>(std::numeric_limits<int>::max(), qint64(weightUs) + other.weightUs));
    filters += other.filters;
    transitions += other.transitions;
    filtersAtOnce += other.filtersAtOnce;
    drawnKb = int(std::min<qint64>(std::numeric_limits<int>::max(), qint64(drawnKb) + other.drawnKb));
    drawnUs = int(std::min<qint64>(std::numeric_limits<int>::max(), qint64(drawnUs) + other.drawnUs));
    depth += other.depth;
    reached += other.reached;
    text += other.text;
    return *this;
}

PropertyForm propertyForm(const QString& value)
{
    const bool referenced = value.contains(QLatin1Char('&')) || value.contains(QLatin1Char('<'))
        || value.contains(QLatin1Char('>')) || value.contains(QLatin1Char('\r'));
    // Three bytes of UTF-8 at most a UTF-16 unit.
    const qint64 most = 3LL * value.size();
    if (!referenced && most <= kMaxPlainPropertyBytes)
        return PropertyForm::Text;
    if (most <= kMaxAttributeBytes || value.toUtf8().size() <= kMaxAttributeBytes)
        return PropertyForm::Attribute;
    return PropertyForm::AttributeAndSections;
}

namespace {

struct TaskBound
{
    int TaskCounts::*count;
    int most;
    const char* reason;   // for the log, %1 the bound (over `unit`)
    const char* text;     // for the user
    int unit = 1;
    // Counted as the text is written, whatever its files hold: the reader
    // leaves out entries and filters past the task's length, never these.
    bool asWritten = false;
};

const std::vector<TaskBound>& taskBounds()
{
    static const std::vector<TaskBound> bounds{
        {&TaskCounts::entries, kMaxTaskEntries, "more than %1 playlist entries, gaps and tracks",
         "片段、空白和轨道合计超过 %1 个"},
        {&TaskCounts::playlistEntries, kMaxPlaylistEntries, "more than %1 entries and gaps in one playlist",
         "一条轨道上的片段和空白超过 %1 个"},
        {&TaskCounts::services, kMaxTaskServices, "more than %1 producers, playlists, tractors, filters and transitions",
         "片段、滤镜和转场合计超过 %1 个"},
        {&TaskCounts::producers, kMaxTaskProducers, "more than %1 producers", "素材超过 %1 个", 1, true},
        {&TaskCounts::transitions, kMaxTaskTransitions, "more than %1 transitions", "转场超过 %1 个", 1, true},
        {&TaskCounts::filtersAtOnce, kMaxFiltersAtOnce, "more than %1 filters acting on one frame",
         "同一帧上起作用的滤镜超过 %1 个"},
        {&TaskCounts::depth, kMaxTaskDepth, "more than %1 services played one inside another",
         "片段一层套一层超过 %1 层"},
        {&TaskCounts::reached, kMaxTaskReached, "more than %1 services reached through its entries",
         "片段经过各处引用展开后超过 %1 个"},
        {&TaskCounts::text, kMaxTaskText, "a task text of more than %1 M characters", "文本超过 %1M 个字符",
         1 << 20, true},
    };
    return bounds;
}

} // namespace

QString taskBoundsProblem(const TaskCounts& counts)
{
    for (const TaskBound& bound : taskBounds()) {
        if (counts.*bound.count > bound.most)
            return QString::fromLatin1(bound.reason).arg(bound.most / bound.unit);
    }
    return QString();
}

QString writtenBoundsProblem(const TaskCounts& counts)
{
    for (const TaskBound& bound : taskBounds()) {
        if (bound.asWritten && counts.*bound.count > bound.most)
            return QString::fromLatin1(bound.reason).arg(bound.most / bound.unit);
    }
    return QString();
}

QString taskBoundsText(const TaskCounts& counts)
{
    for (const TaskBound& bound : taskBounds()) {
        if (counts.*bound.count > bound.most)
            return QString::fromUtf8(bound.text).arg(bound.most / bound.unit);
    }
    return QString();
}

int taskRoom(const TaskCounts& used, const TaskCounts& each, const TaskCounts& reserve)
{
    int room = std::numeric_limits<int>::max();
    for (const TaskBound& bound : taskBounds()) {
        if (each.*bound.count > 0)
            room = std::min(room, (bound.most - reserve.*bound.count - used.*bound.count) / each.*bound.count);
    }
    return room;
}

bool nameMatches(const char* pattern, const QString& name)
{
    const QLatin1String head(pattern);
    if (head.endsWith(QLatin1Char('*')))
        return name.startsWith(head.chopped(1));
    return name == head;
}

bool hasUrlScheme(const QString& path)
{
    const int colon = path.indexOf(QLatin1Char(':'));
    if (colon < 1)
        return false;
    for (int i = 0; i < colon; ++i) {
        const QChar c = path.at(i);
        if (!(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('.') || c == QLatin1Char('-')
              || c == QLatin1Char('_')))
            return false;
    }
    return true;
}

bool isTaskService(const QString& element, const QString& service)
{
    // pixbuf and the filters after "text" make a remix (remix/VideorRemixingOBJ).
    static const QSet<QString> producers{"avformat", "avformat-novalidate", "color", "colour", "blank", "pixbuf"};
    static const QSet<QString> filters{"Fenra.fullPixType", "Fenra.fullcolor", "Fenra.tracker", "swresample", "text",
                                       "affine", "brightness", "avfilter.hflip", "avfilter.volume",
                                       "cairoblend_mode"};
    static const QSet<QString> transitions{"mix", "frei0r.cairoblend", "qtblend", "Fenra.luma", "luma"};
    if (element == QLatin1String("producer"))
        return producers.contains(service);
    if (element == QLatin1String("filter"))
        return filters.contains(service);
    if (element == QLatin1String("transition"))
        return transitions.contains(service);
    if (element == QLatin1String("playlist"))
        return service.isEmpty() || service == QLatin1String("playlist");
    if (element == QLatin1String("tractor"))
        return service.isEmpty() || service == QLatin1String("tractor");
    if (element == QLatin1String("multitrack"))
        return service.isEmpty() || service == QLatin1String("multitrack");
    return false;
}

const std::vector<TaskFileProperty>& taskFileProperties()
{
    // From MLT's metadata of each service (resource, factory, producer.*) and
    // from what MLT's XML reader makes of a producer ("src" stands for
    // "resource"); the program's own services read the folders named here.
    static const std::vector<TaskFileProperty> table{
        {"producer", "avformat", "resource", TaskFileForm::MediaFile},
        {"producer", "avformat-novalidate", "resource", TaskFileForm::MediaFile},
        {"producer", "color", "resource", TaskFileForm::Colour},
        {"producer", "colour", "resource", TaskFileForm::Colour},
        {"producer", "blank", "resource", TaskFileForm::Nothing},
        {"producer", "pixbuf", "resource", TaskFileForm::PictureFile},
        {"producer", "*", "src", TaskFileForm::Refused},
        {"filter", "Fenra.fullPixType", "AIpatchingPatchDir", TaskFileForm::LocalFolder},
        {"filter", "Fenra.tracker", "modelsfolder", TaskFileForm::LocalFolder},
        // The "affine" filter opens its background through MLT's loader.
        {"filter", "affine", "background", TaskFileForm::ColourProducer},
        {"transition", "luma", "resource", TaskFileForm::LumaMap},
        {"transition", "luma", "factory", TaskFileForm::LoaderFactory},
        {"transition", "luma", "producer.*", TaskFileForm::Refused},
        {"transition", "Fenra.luma", "resource", TaskFileForm::Nothing},
        {"transition", "Fenra.luma", "factory", TaskFileForm::LoaderFactory},
    };
    return table;
}

QString taskPropertyProblem(const QString& element, const QString& service, const QString& property,
                            const QString& value)
{
    for (const TaskFileProperty& row : taskFileProperties()) {
        if (element != QLatin1String(row.element))
            continue;
        if (qstrcmp(row.service, "*") != 0 && service != QLatin1String(row.service))
            continue;
        if (!nameMatches(row.property, property))
            continue;
        const QString problem = formProblem(row.form, value);
        if (problem.isEmpty())
            return QString();
        return QStringLiteral("%1 \"%2\" property \"%3\" refused (%4): %5")
            .arg(element, service, property, problem, shown(value));
    }
    return QString();
}

QString qualifiedResource(const QString& root, const QString& resource)
{
    if (root.isEmpty() || resource.isEmpty() || resource.startsWith(QLatin1Char('/'))
        || resource.contains(QLatin1Char(':')))
        return resource;
    return root + QLatin1Char('/') + resource;
}

TaskXmlScan scanTaskXml(const QString& xml, const TaskReadLimits& limits)
{
    TaskXmlScan scan;
    auto refuse = [&scan](const QString& why) {
        scan.error = why;
        scan.elements.clear();
        return scan;
    };

    struct Open
    {
        QString kind;  // a service element, or "entry" / "track" whose properties are the cut's
        int index = -1;  // in scan.elements, for a service element
        int owner = -1;  // for an entry or track: its service's element
        int ref = -1;    // and its place in that service's refs
    };
    std::vector<int> held;  // entries and gaps of each element (a playlist's)
    scan.counts.text = int(std::min<qsizetype>(xml.size(), std::numeric_limits<int>::max()));
    if (xml.size() > limits.text)
        return refuse(QStringLiteral("a task text of more than %1 M characters").arg(limits.text >> 20));
    QXmlStreamReader reader(xml);
    QList<Open> stack;
    QString propertyName;
    QString propertyText;
    bool inProperty = false;
    int bags = 0;  // open <properties> elements: their values are data, not the service's
    QStringList path;  // the open elements
    bool seenRoot = false;
    auto nearestService = [&]() -> TaskXmlElement* {
        for (int i = stack.size() - 1; i >= 0; --i) {
            if (stack[i].index >= 0)
                return &scan.elements[stack[i].index];
        }
        return nullptr;
    };

    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        switch (token) {
        case QXmlStreamReader::StartDocument: {
            // MLT's parser honours the declared encoding; this reader reads text.
            const QString encoding = reader.documentEncoding().toString();
            if (!encoding.isEmpty() && encoding.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) != 0)
                return refuse(QStringLiteral("XML encoding \"%1\" is not accepted").arg(shown(encoding)));
            break;
        }
        case QXmlStreamReader::DTD:
            return refuse(QStringLiteral("XML document type declarations (entities) are not accepted"));
        case QXmlStreamReader::EntityReference:
            return refuse(QStringLiteral("XML entity references are not accepted"));
        case QXmlStreamReader::StartElement: {
            if (path.size() >= kMaxDepth)
                return refuse(QStringLiteral("XML nested too deeply"));
            const QString name = reader.qualifiedName().toString();
            const QString parent = path.isEmpty() ? QString() : path.last();
            path << name;
            const int depth = int(path.size());
            if (name.contains(QLatin1Char(':')) || !reader.namespaceUri().isEmpty())
                return refuse(QStringLiteral("XML element <%1> is not accepted").arg(shown(name)));
            // MLT keeps the elements inside a property as its text.
            if (inProperty)
                return refuse(QStringLiteral("XML element <%1> inside a property is not accepted").arg(shown(name)));
            if (depth == 1 && name != QLatin1String("mlt"))
                return refuse(QStringLiteral("the XML is no MLT document"));
            const QXmlStreamAttributes attributes = reader.attributes();
            if (depth > 1 && !placeAccepted(name, parent))
                return refuse(QStringLiteral("XML element <%1> inside <%2> is not accepted").arg(name, shown(parent)));
            if (serviceElements().contains(name)) {
                // Counted as they open: a text of more is refused before it is held.
                if (++scan.counts.services > limits.services)
                    return refuse(QStringLiteral("more than %1 producers, playlists, tractors, filters and transitions")
                                      .arg(limits.services));
                TaskXmlElement e;
                e.kind = name;
                if (name == QLatin1String("producer"))
                    ++scan.counts.producers;
                else if (name == QLatin1String("transition"))
                    ++scan.counts.transitions;
                if (name == QLatin1String("filter") || name == QLatin1String("transition")) {
                    // Its service, or the cut of the entry or track it stands in.
                    for (int i = int(stack.size()) - 1; i >= 0 && e.owner < 0; --i) {
                        if (stack[i].index >= 0) {
                            e.owner = stack[i].index;
                        } else if (stack[i].owner >= 0 && i == int(stack.size()) - 1) {
                            TaskXmlElement& owner = scan.elements[stack[i].owner];
                            int& cut = owner.refCuts[stack[i].ref];
                            if (cut < 0)
                                cut = scan.cuts++;
                            e.owner = stack[i].owner;
                            e.cut = cut;
                        }
                    }
                }
                for (const QXmlStreamAttribute& a : attributes) {
                    const QString key = a.qualifiedName().toString();
                    const QString value = a.value().toString();
                    e.properties.insert(key, value);
                    if (key == QLatin1String("id"))
                        e.id = value;
                    else if (key == QLatin1String("mlt_service"))
                        e.service = value;
                }
                scan.elements.append(e);
                held.push_back(0);
                stack.append({name, int(scan.elements.size()) - 1});
                break;
            }
            if (name == QLatin1String("mlt") && depth != 1)
                return refuse(QStringLiteral("XML element <mlt> inside the document is not accepted"));
            static const QSet<QString> plainElements{"mlt", "profile", "entry", "track", "blank", "property",
                                                     "properties"};
            if (!plainElements.contains(name))
                return refuse(QStringLiteral("XML element <%1> is not accepted").arg(shown(name)));
            for (const QXmlStreamAttribute& a : attributes) {
                const QString key = a.qualifiedName().toString();
                // The reader's own rewrite hands MLT long values so.
                const bool value = limits.valueAttributes && name == QLatin1String("property")
                    && key == QLatin1String("value");
                if (!attributeAccepted(name, key) && !value)
                    return refuse(QStringLiteral("attribute \"%1\" of <%2> is not accepted").arg(shown(key), name));
            }
            if (name == QLatin1String("entry") || name == QLatin1String("blank") || name == QLatin1String("track")) {
                if (++scan.counts.entries > limits.entries)
                    return refuse(QStringLiteral("more than %1 playlist entries, gaps and tracks read")
                                      .arg(limits.entries));
                if (name != QLatin1String("track") && !stack.isEmpty() && stack.last().index >= 0) {
                    int& count = held[size_t(stack.last().index)];
                    scan.counts.playlistEntries = std::max(scan.counts.playlistEntries, ++count);
                }
            }
            if (name == QLatin1String("mlt")) {
                seenRoot = true;
                scan.root = attributes.value(QStringLiteral("root")).toString();
                // A locale name only: glibc would read a locale from a path.
                static const QRegularExpression locale(QStringLiteral("^[A-Za-z_]{1,32}([.@][A-Za-z0-9_-]{1,32}){0,2}$"));
                if (attributes.hasAttribute(QStringLiteral("LC_NUMERIC"))
                    && !locale.match(attributes.value(QStringLiteral("LC_NUMERIC")).toString()).hasMatch())
                    return refuse(QStringLiteral("LC_NUMERIC \"%1\" is not accepted")
                                      .arg(shown(attributes.value(QStringLiteral("LC_NUMERIC")).toString())));
            } else if (name == QLatin1String("profile")) {
                const auto number = [&attributes](const QString& key) {
                    return profileNumber(attributes.value(key).toString());
                };
                const double w = number(QStringLiteral("width"));
                const double h = number(QStringLiteral("height"));
                const double num = number(QStringLiteral("frame_rate_num"));
                const double den = number(QStringLiteral("frame_rate_den"));
                if (!(w >= 2 && w <= kMaxTaskPictureSide && h >= 2 && h <= kMaxTaskPictureSide))
                    return refuse(QStringLiteral("profile size %1x%2 out of bounds").arg(w).arg(h));
                if (!(num > 0 && den > 0 && num / den >= 1 && num / den <= kMaxFps))
                    return refuse(QStringLiteral("profile frame rate %1/%2 out of bounds").arg(num).arg(den));
                for (const char* key : {"sample_aspect", "display_aspect"}) {
                    const QString n = QString::fromLatin1(key) + QStringLiteral("_num");
                    const QString d = QString::fromLatin1(key) + QStringLiteral("_den");
                    if (attributes.hasAttribute(n) || attributes.hasAttribute(d)) {
                        const double an = number(n);
                        const double ad = number(d);
                        if (!(an > 0 && ad > 0 && an / ad > 0.01 && an / ad < 100))
                            return refuse(QStringLiteral("profile aspect ratio %1/%2 out of bounds").arg(an).arg(ad));
                    }
                }
                scan.fps = num / den;
                scan.width = int(w);
                scan.height = int(h);
            } else if (name == QLatin1String("entry") || name == QLatin1String("track")) {
                TaskXmlElement* owner = nearestService();
                if (!owner)
                    return refuse(QStringLiteral("<%1> outside a playlist or tractor").arg(name));
                owner->refs << attributes.value(QStringLiteral("producer")).toString();
                owner->refCuts << -1;
                int index = -1;
                for (int i = int(stack.size()) - 1; i >= 0 && index < 0; --i)
                    index = stack[i].index;
                stack.append({name, -1, index, int(owner->refs.size()) - 1});
            } else if (name == QLatin1String("property")) {
                inProperty = true;
                propertyName = attributes.value(QStringLiteral("name")).toString();
                // MLT sets the value first and adds the text after it.
                propertyText = attributes.value(QStringLiteral("value")).toString();
            } else if (name == QLatin1String("properties")) {
                ++bags;
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (inProperty)
                propertyText += reader.text();
            break;
        case QXmlStreamReader::EndElement: {
            if (!path.isEmpty())
                path.removeLast();
            const QString name = reader.qualifiedName().toString();
            if (name == QLatin1String("property")) {
                inProperty = false;
                const qint64 joinUs = propertyJoinUs(propertyText);
                scan.counts.weightUs = int(std::min<qint64>(std::numeric_limits<int>::max(), scan.counts.weightUs + joinUs));
                // Properties of a cut (inside <entry> or <track>) or of a bag
                // load nothing.
                if (bags > 0 || stack.isEmpty() || stack.last().index < 0)
                    break;
                TaskXmlElement& owner = scan.elements[stack.last().index];
                owner.properties.insert(propertyName, propertyText);
                if (propertyName == QLatin1String("mlt_service"))
                    owner.service = propertyText;
                else if (propertyName == QLatin1String("id"))
                    owner.id = propertyText;
            } else if (name == QLatin1String("properties")) {
                --bags;
            } else if (name == QLatin1String("entry") || name == QLatin1String("track")) {
                if (!stack.isEmpty())
                    stack.removeLast();
            } else if (serviceElements().contains(name) && !stack.isEmpty()) {
                const Open open = stack.takeLast();
                TaskXmlElement& e = scan.elements[open.index];
                if (!isTaskService(e.kind, e.service))
                    return refuse(QStringLiteral("service not accepted: %1 \"%2\"").arg(e.kind, shown(e.service)));
                for (auto it = e.properties.cbegin(); it != e.properties.cend(); ++it) {
                    const QString problem = taskPropertyProblem(e.kind, e.service, it.key(), it.value());
                    if (!problem.isEmpty())
                        return refuse(problem);
                }
                if (e.kind == QLatin1String("filter"))
                    ++scan.counts.filters;
                // MLT passes a service "disable"d by: it draws and keeps nothing.
                const bool disabled = e.kind != QLatin1String("producer")
                    && framesOf(e.properties.value(QStringLiteral("disable")), scan.fps) != 0;
                if (e.kind == QLatin1String("filter") && e.service == QLatin1String("text")) {
                    // What is not written keeps the filter's default ("text" is drawn).
                    TextFilterValues values;
                    const auto take = [&e](const char* name, QString& value) {
                        const auto it = e.properties.constFind(QLatin1String(name));
                        if (it != e.properties.cend())
                            value = *it;
                    };
                    take("argument", values.argument);
                    take("size", values.size);
                    take("outline", values.outline);
                    take("pad", values.pad);
                    take("family", values.family);
                    weighTextDrawing(values, scan.fps, scan.width, scan.height, &e.drawKb, &e.drawUs);
                } else if (!disabled) {
                    // The opening draws the row's picture, not a whole frame.
                    const double fit = std::min({1.0, double(kRowPictureWidth) / std::max(1, scan.width),
                                                 double(kRowPictureHeight) / std::max(1, scan.height)});
                    weighPictureDrawing(e.kind, e.service, int(std::ceil(scan.width * fit)),
                                        int(std::ceil(scan.height * fit)), &e.drawKb, &e.drawUs);
                }
                // A disabled one weighs as any other of its element.
                weighService(e.kind, disabled ? QString() : e.service, e.properties.value(QStringLiteral("resource")),
                             scan.counts);
                // Checked: only what is read later stays held.
                static const QStringList kept{QStringLiteral("resource"), QStringLiteral("in"), QStringLiteral("out")};
                for (auto it = e.properties.begin(); it != e.properties.end();)
                    it = kept.contains(it.key()) ? std::next(it) : e.properties.erase(it);
                // A multitrack's tracks are its tractor's.
                if (e.kind == QLatin1String("multitrack")) {
                    const QStringList refs = e.refs;
                    const QList<int> cuts = e.refCuts;
                    if (TaskXmlElement* parent = nearestService()) {
                        parent->refs += refs;
                        parent->refCuts += cuts;
                    }
                }
            }
            break;
        }
        default:
            break;
        }
    }
    if (reader.hasError())
        return refuse(QStringLiteral("XML error: %1").arg(reader.errorString()));
    if (!seenRoot)
        return refuse(QStringLiteral("the XML is no MLT document"));
    // No playlist or tractor may reach itself: MLT would recurse until the stack ends.
    QString looped;
    if (!weighChains(scan, &looped))
        return refuse(QStringLiteral("\"%1\" contains itself").arg(looped));
    return scan;
}

