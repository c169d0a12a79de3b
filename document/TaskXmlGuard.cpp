#include "document/TaskXmlGuard.h"

#include "document/MediaProbe.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Profile bounds: a picture side up to kMaxMediaSide, 1 to 240 frames per second.
constexpr double kMaxFps = 240.0;

struct Element
{
    QString kind;  // producer, playlist, tractor, multitrack, filter, transition
    QString id;
    QString service;
    QString resource;
    QStringList refs;  // ids of producers it holds (entries, tracks)
};

// An MLT time value: frames, or "hh:mm:ss.mmm" / "hh:mm:ss:ff" clock text.
// -1 when it cannot be read.
double framesOf(const QString& value, double fps)
{
    bool ok = false;
    const double plain = value.toDouble(&ok);
    if (ok)
        return plain;
    const QStringList parts = value.split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 4)
        return -1;
    double seconds = 0;
    for (int i = 0; i < std::min<int>(3, parts.size()); ++i) {
        const double v = parts[i].toDouble(&ok);
        if (!ok)
            return -1;
        seconds = seconds * 60 + v;
    }
    if (parts.size() == 4) {
        const double f = parts[3].toDouble(&ok);
        return ok ? seconds * fps + f : -1;
    }
    return seconds * fps;
}

bool isTimeProperty(const QString& name)
{
    return name == QLatin1String("in") || name == QLatin1String("out") || name == QLatin1String("length");
}

} // namespace

bool isTaskService(const QString& element, const QString& service)
{
    static const QSet<QString> producers{"avformat", "avformat-novalidate", "color", "colour", "blank"};
    static const QSet<QString> filters{"Fenra.fullPixType", "Fenra.fullcolor", "Fenra.tracker", "swresample", "text"};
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

TaskXmlCheck checkTaskXml(const QString& xml)
{
    TaskXmlCheck result;
    auto refuse = [&result](const QString& why) {
        result.error = why;
        result.xml.clear();
        return result;
    };

    // Pass 1: structure, services, references, profile, media.
    static const QSet<QString> serviceElements{"producer", "playlist", "tractor", "multitrack", "filter",
                                               "transition"};
    static const QSet<QString> plainElements{"mlt", "profile", "property", "properties", "entry", "track", "blank"};
    QXmlStreamReader reader(xml);
    QList<Element> stack;
    QHash<QString, Element> byId;
    QList<Element> all;
    QString propertyName;
    QString propertyText;
    bool inProperty = false;
    double fps = 25;
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD)
            return refuse(QStringLiteral("XML document type declarations (entities) are not accepted"));
        if (token == QXmlStreamReader::EntityReference)
            return refuse(QStringLiteral("XML entity references are not accepted"));
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > 64)
                return refuse(QStringLiteral("XML nested too deeply"));
            const QString name = reader.name().toString();
            const QXmlStreamAttributes attributes = reader.attributes();
            if (name == QLatin1String("profile")) {
                const double w = attributes.value(QStringLiteral("width")).toDouble();
                const double h = attributes.value(QStringLiteral("height")).toDouble();
                const double num = attributes.value(QStringLiteral("frame_rate_num")).toDouble();
                const double den = attributes.value(QStringLiteral("frame_rate_den")).toDouble();
                if (!(w >= 2 && w <= kMaxMediaSide && h >= 2 && h <= kMaxMediaSide))
                    return refuse(QStringLiteral("profile size %1x%2 out of bounds").arg(w).arg(h));
                if (!(num > 0 && den > 0 && num / den >= 1 && num / den <= kMaxFps))
                    return refuse(QStringLiteral("profile frame rate %1/%2 out of bounds").arg(num).arg(den));
                for (const char* key : {"sample_aspect", "display_aspect"}) {
                    const QString n = QString::fromLatin1(key) + QStringLiteral("_num");
                    const QString d = QString::fromLatin1(key) + QStringLiteral("_den");
                    if (attributes.hasAttribute(n) || attributes.hasAttribute(d)) {
                        const double an = attributes.value(n).toDouble();
                        const double ad = attributes.value(d).toDouble();
                        if (!(an > 0 && ad > 0 && an / ad > 0.01 && an / ad < 100))
                            return refuse(QStringLiteral("profile aspect ratio %1/%2 out of bounds").arg(an).arg(ad));
                    }
                }
                fps = num / den;
            } else if (serviceElements.contains(name)) {
                Element e;
                e.kind = name;
                e.id = attributes.value(QStringLiteral("id")).toString();
                if (!attributes.value(QStringLiteral("mlt_service")).isEmpty())
                    e.service = attributes.value(QStringLiteral("mlt_service")).toString();
                stack.append(e);
            } else if (name == QLatin1String("entry") || name == QLatin1String("track")) {
                if (stack.isEmpty())
                    return refuse(QStringLiteral("<%1> outside a playlist or tractor").arg(name));
                stack.last().refs << attributes.value(QStringLiteral("producer")).toString();
            } else if (name == QLatin1String("property")) {
                inProperty = true;
                propertyName = attributes.value(QStringLiteral("name")).toString();
                propertyText.clear();
            } else if (!plainElements.contains(name)) {
                return refuse(QStringLiteral("XML element <%1> is not accepted").arg(name));
            }
        } else if (token == QXmlStreamReader::Characters && inProperty) {
            propertyText += reader.text();
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            const QString name = reader.name().toString();
            if (name == QLatin1String("property")) {
                inProperty = false;
                if (!stack.isEmpty()) {
                    if (propertyName == QLatin1String("mlt_service"))
                        stack.last().service = propertyText;
                    else if (propertyName == QLatin1String("resource"))
                        stack.last().resource = propertyText;
                }
            } else if (serviceElements.contains(name) && !stack.isEmpty()) {
                Element e = stack.takeLast();
                if (!isTaskService(e.kind, e.service))
                    return refuse(QStringLiteral("service not accepted: %1 \"%2\"").arg(e.kind, e.service));
                if (!e.id.isEmpty())
                    byId.insert(e.id, e);
                all.append(e);
                // A service inside another (a filter of a producer, a track of a multitrack).
                if (!stack.isEmpty() && (e.kind == QLatin1String("multitrack")))
                    stack.last().refs += e.refs;
            }
        }
    }
    if (reader.hasError())
        return refuse(QStringLiteral("XML error: %1").arg(reader.errorString()));

    // No playlist or tractor may reach itself: MLT would recurse until the stack ends.
    QHash<QString, int> mark;  // 1 on the path, 2 done
    std::function<bool(const QString&)> cycles = [&](const QString& id) -> bool {
        if (mark.value(id) == 1)
            return true;
        if (mark.value(id) == 2 || !byId.contains(id))
            return false;
        mark[id] = 1;
        for (const QString& ref : byId.value(id).refs) {
            if (cycles(ref))
                return true;
        }
        mark[id] = 2;
        return false;
    };
    for (const Element& e : all) {
        if (!e.id.isEmpty() && cycles(e.id))
            return refuse(QStringLiteral("\"%1\" contains itself").arg(e.id));
    }

    // Media: each probed before MLT opens it; its real length bounds its clip.
    QHash<QString, double> mediaFrames;  // producer id -> frames at the profile's rate
    double longest = 0;
    int pieces = 1;
    for (const Element& e : all) {
        pieces += e.refs.size();
        if (!e.service.startsWith(QLatin1String("avformat")))
            continue;
        const MediaInfo media = probeMedia(e.resource);
        if (!media.usable()) {
            refuse(QStringLiteral("media refused: %1: %2").arg(e.resource, media.error));
            result.media = e.resource;
            return result;
        }
        const double frames = std::ceil(double(media.frames) * fps * media.fpsDen / media.fpsNum);
        mediaFrames.insert(e.id, std::max(1.0, frames));
        longest = std::max(longest, frames);
    }
    // Everything else (blanks, colour clips, filters, the timeline) stays
    // within what all the pieces together could span.
    const double bound = std::max(1.0, longest) * pieces + 1;

    // Pass 2: the same text with every length and range clamped.
    QXmlStreamReader in(xml);
    QString out;
    QXmlStreamWriter writer(&out);
    QString owner;       // id of the service whose property is being written
    QString ownerKind;
    QStringList owners;  // ids along the open service elements
    QString pendingName;
    bool property = false;
    while (!in.atEnd()) {
        const QXmlStreamReader::TokenType token = in.readNext();
        switch (token) {
        case QXmlStreamReader::StartDocument:
            writer.writeStartDocument(in.documentVersion().toString().isEmpty() ? QStringLiteral("1.0")
                                                                                : in.documentVersion().toString());
            break;
        case QXmlStreamReader::StartElement: {
            const QString name = in.name().toString();
            QXmlStreamAttributes attributes = in.attributes();
            const QString id = attributes.value(QStringLiteral("id")).toString();
            if (serviceElements.contains(name))
                owners << id;
            const QString producer = attributes.value(QStringLiteral("producer")).toString();
            const double limit = name == QLatin1String("entry") && mediaFrames.contains(producer)
                ? mediaFrames.value(producer)
                : (serviceElements.contains(name) && mediaFrames.contains(id) ? mediaFrames.value(id) : bound);
            QXmlStreamAttributes clamped;
            for (const QXmlStreamAttribute& a : attributes) {
                const QString key = a.name().toString();
                QString value = a.value().toString();
                if (isTimeProperty(key) && name != QLatin1String("profile")) {
                    const double f = framesOf(value, fps);
                    const double max = key == QLatin1String("length") ? limit : limit - 1;
                    if (f < 0 || !std::isfinite(f))
                        value = QStringLiteral("0");
                    else if (f > max)
                        value = QString::number(qint64(max));
                }
                clamped.append(key, value);
            }
            writer.writeStartElement(name);
            writer.writeAttributes(clamped);
            if (name == QLatin1String("property")) {
                property = true;
                pendingName = attributes.value(QStringLiteral("name")).toString();
            }
            break;
        }
        case QXmlStreamReader::Characters: {
            QString text = in.text().toString();
            if (property && isTimeProperty(pendingName) && !owners.isEmpty()) {
                const QString self = owners.last();
                const double limit = mediaFrames.contains(self) ? mediaFrames.value(self) : bound;
                const double f = framesOf(text.trimmed(), fps);
                const double max = pendingName == QLatin1String("length") ? limit : limit - 1;
                if (f > max)
                    text = QString::number(qint64(max));
                else if (f < 0 && !text.trimmed().isEmpty() && !std::isfinite(f))
                    text = QStringLiteral("0");
            }
            writer.writeCharacters(text);
            break;
        }
        case QXmlStreamReader::EndElement: {
            const QString name = in.name().toString();
            if (name == QLatin1String("property"))
                property = false;
            if (serviceElements.contains(name) && !owners.isEmpty())
                owners.removeLast();
            writer.writeEndElement();
            break;
        }
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::EndDocument:
        default:
            break;
        }
    }
    writer.writeEndDocument();
    Q_UNUSED(owner);
    Q_UNUSED(ownerKind);
    result.xml = out;
    return result;
}
