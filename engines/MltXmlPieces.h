#pragma once

// How the program hands MLT's XML reader a text: every property's value in
// the form that reader joins in few pieces (engines/TaskServices:
// propertyForm). MLT's own writer puts a value as text, each "&", "<", ">"
// and carriage return a reference, and the reader joins the pieces one by
// one, copying all it holds each time: a caption of 800,000 pasted "&"
// would be read in 40 s wherever the program reads its own text again (an
// export, a motion tracking run, a copy of a clip or of the timeline).

#include <QString>
#include <memory>

class QXmlStreamWriter;
namespace Mlt {
class Producer;
class Profile;
} // namespace Mlt

// Writes `value` as the value of the property element `writer` has just
// opened into `out` (the writer's own string): as text while it is of few
// pieces, else as the element's "value" attribute, past an attribute's
// bytes the rest as CDATA sections.
void writePropertyValue(QXmlStreamWriter& writer, QString& out, const QString& value);

// The MLT XML text `xml` with every property's value so written; the text
// itself when none needs it.
QString inFewPieces(const QString& xml);

// A producer of the program's own MLT XML (a copy of a timeline or a clip it
// holds), read as it is (engines/ProducerGate: OwnMltXml) and handed to MLT
// in few pieces. Invalid when MLT cannot read it.
std::unique_ptr<Mlt::Producer> ownXmlProducer(Mlt::Profile& profile, const QString& xml);
