#include "engines/MltXmlPieces.h"

#include "engines/ProducerGate.h"
#include "engines/StorableText.h"
#include "engines/TaskServices.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <mlt++/Mlt.h>

void writePropertyValue(QXmlStreamWriter& writer, QString& out, const QString& value)
{
    if (value.isEmpty())
        return;
    const PropertyForm form = propertyForm(value);
    if (form == PropertyForm::Text) {
        // As MLT writes it: the writer would make each quote a reference.
        writer.writeCharacters(QString());
        out += xmlText(value);
        return;
    }
    if (form == PropertyForm::Attribute) {
        writer.writeAttribute(QStringLiteral("value"), value);
        return;
    }
    // The longest head within an attribute's bytes, cut between characters.
    const QByteArray bytes = value.toUtf8();
    qsizetype head = kMaxAttributeBytes;
    while (head > 0 && (uchar(bytes[head]) & 0xC0) == 0x80)
        --head;
    writer.writeAttribute(QStringLiteral("value"), QString::fromUtf8(bytes.constData(), head));
    writer.writeCharacters(QString());
    const QString rest = QString::fromUtf8(bytes.constData() + head, bytes.size() - head);
    QString section;
    qsizetype sectionBytes = 0;
    const auto flush = [&] {
        if (!section.isEmpty())
            out += QStringLiteral("<![CDATA[") + section + QStringLiteral("]]>");
        section.clear();
        sectionBytes = 0;
    };
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QChar c = rest[i];
        if (c == QLatin1Char('\r')) {
            // A section would read it as a line feed.
            flush();
            out += QStringLiteral("&#13;");
            continue;
        }
        // "]]>" would end the section: its ">" starts the next one.
        if (c == QLatin1Char('>') && section.endsWith(QLatin1String("]]")))
            flush();
        // Whole characters only: a surrogate pair stays in one section.
        if (sectionBytes >= kMaxSectionBytes && !c.isLowSurrogate())
            flush();
        section += c;
        sectionBytes += c.unicode() < 0x80 ? 1 : 3;
    }
    flush();
}

namespace {

// Whether some property of `xml` is read in many pieces as it stands.
bool holdsManyPieces(const QString& xml)
{
    // Every reference starts with "&"; without one only a long value is.
    if (!xml.contains(QLatin1Char('&')) && 3LL * xml.size() <= kMaxPlainPropertyBytes)
        return false;
    QXmlStreamReader reader(xml);
    QString value;
    bool inProperty = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // A value given as the attribute was written so (MLT's writer
            // never does).
            inProperty = reader.name() == QLatin1String("property")
                && !reader.attributes().hasAttribute(QStringLiteral("value"));
            value.clear();
            break;
        case QXmlStreamReader::Characters:
            if (inProperty)
                value += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            if (inProperty && propertyForm(value) != PropertyForm::Text)
                return true;
            inProperty = false;
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace

QString inFewPieces(const QString& xml)
{
    if (!holdsManyPieces(xml))
        return xml;
    QXmlStreamReader in(xml);
    QString out;
    QXmlStreamWriter writer(&out);
    QString value;
    bool inProperty = false;
    while (!in.atEnd()) {
        switch (in.readNext()) {
        case QXmlStreamReader::StartDocument:
            writer.writeStartDocument(QStringLiteral("1.0"));
            break;
        case QXmlStreamReader::StartElement: {
            writer.writeStartElement(in.name().toString());
            inProperty = in.name() == QLatin1String("property");
            value.clear();
            for (const QXmlStreamAttribute& a : in.attributes()) {
                // A property's value is written with its text, at its end.
                if (inProperty && a.name() == QLatin1String("value"))
                    value = a.value().toString();
                else
                    writer.writeAttribute(a.name().toString(), a.value().toString());
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (inProperty)
                value += in.text();
            else
                writer.writeCharacters(in.text().toString());
            break;
        case QXmlStreamReader::EndElement:
            if (inProperty)
                writePropertyValue(writer, out, value);
            inProperty = false;
            writer.writeEndElement();
            break;
        default:
            break;
        }
    }
    writer.writeEndDocument();
    // Unreadable as XML: MLT is handed what it was given, and says so.
    return in.hasError() ? xml : out;
}

std::unique_ptr<Mlt::Producer> ownXmlProducer(Mlt::Profile& profile, const QString& xml)
{
    const QByteArray text = inFewPieces(xml).toUtf8();
    const OwnMltXml own;
    return std::make_unique<Mlt::Producer>(profile, "xml-string", text.constData());
}
