#pragma once

// What a task's MLT XML may hold, read the way MLT's XML reader reads it: the
// elements and attributes it knows, the services a task's timeline is made
// of, and for each of those services the properties that name a file, a URL
// or a factory, allowed only in the program's own forms. A task text from
// outside (a project file) and every document MLT is asked to make a producer
// from while the program runs (engines/ProducerGate) are held to the same
// rules.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

namespace Mlt {
class Tractor;
} // namespace Mlt

// Largest picture side of a task's profile (and of its media).
constexpr int kMaxTaskPictureSide = 8192;

// Most playlist entries, gaps and tractor tracks a task may hold: MLT's
// playlist and multitrack take time for each one times their number (5,000
// in one playlist take seconds to read, 20,000 minutes).
constexpr int kMaxTaskEntries = 5000;

// Playlist entries, gaps and tracks of a task's timeline, counted as a
// project's reader counts them against kMaxTaskEntries.
int timelineEntries(Mlt::Tractor& tractor);

// Whether `path` starts with a scheme such as "http:" or "pipe:", which FFmpeg
// would take as a protocol and MLT's loader as a service.
bool hasUrlScheme(const QString& path);

// Services a task's timeline is made of: the program's own filters and
// transitions and those of the standard timeline layout.
bool isTaskService(const QString& element, const QString& service);

// The forms a file-naming property of a task service may take.
enum class TaskFileForm {
    MediaFile,      // a local video (or a sound file), checked by the media probe
    PictureFile,    // an absolute local picture file, by its content (engines/PictureFile)
    ColourProducer, // empty, or "colour:" / "color:" and a colour text
    Colour,         // a colour text ("#00000000", "0x000000ff", "black", "0")
    LumaMap,        // empty, "%name.pgm" (MLT's own maps) or an absolute .pgm file
    LoaderFactory,  // empty or "loader", MLT's default producer factory
    Nothing,        // empty: the program never sets it
    LocalFolder,    // empty or an absolute local folder
    Refused,        // never in a task
};

struct TaskFileProperty
{
    const char* element;   // producer, filter or transition
    const char* service;   // "*": every service of that element
    const char* property;  // a trailing '*' matches a prefix ("producer.*")
    TaskFileForm form;
};

// Every property of a task service that names a file, a URL or a factory.
const std::vector<TaskFileProperty>& taskFileProperties();

// Why `value` may not stand in the service's property; empty when it may.
// MediaFile values are left to the media probe.
QString taskPropertyProblem(const QString& element, const QString& service, const QString& property,
                            const QString& value);

// A resource as MLT's XML reader resolves it against the document's root.
QString qualifiedResource(const QString& root, const QString& resource);

struct TaskXmlElement
{
    QString kind;  // producer, playlist, tractor, multitrack, filter, transition
    QString id;
    QString service;
    QHash<QString, QString> properties;  // attributes and <property> values, as MLT sets them
    QStringList refs;                    // ids of the producers it holds (entries, tracks)
};

struct TaskXmlScan
{
    QString error;  // why the text is refused; empty when it may be read
    double fps = 25;
    QString root;                    // the <mlt> element's root folder
    QList<TaskXmlElement> elements;  // the services, in the order they open
};

// Reads the structure of a task text without making anything: elements,
// attributes, services and their file-naming properties, the profile.
TaskXmlScan scanTaskXml(const QString& xml);
