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

// Largest picture side of a task's profile (and of its media).
constexpr int kMaxTaskPictureSide = 8192;

// What a task's text may hold, as MLT is handed it. MLT's reader takes time
// for each entry of a playlist times their number (2,500 in one playlist take
// 3 s) and for each service times all of them (8,000 take 3 s); it opens a
// file for every media producer; and it renders a frame by one nested call
// for each link of a chain of playlists, each transition of a tractor and
// each filter acting on the frame, a few hundred bytes of stack each (about
// 1.2 kB for "text" and "affine"), so that 256 filters, 256 transitions and
// 32 links stay within half a megabyte. A filter acting on a frame also keeps
// what it rendered: "text" and "affine" about 200 kB each, and an FFmpeg
// filter a graph of 1.6 MB that takes 60 ms to make; they weigh 8 and 64
// among the filters acting at once.
constexpr int kMaxTaskEntries = 5000;       // playlist entries, gaps and tractor tracks
constexpr int kMaxPlaylistEntries = 2500;   // entries and gaps of one playlist
constexpr int kMaxTaskServices = 8000;      // producers, playlists, tractors, filters, transitions
constexpr int kMaxTaskProducers = 1000;
constexpr int kMaxTaskTransitions = 256;
constexpr int kMaxFiltersAtOnce = 256;      // filters that may act on one frame along a chain, weighed
constexpr int kMaxTaskDepth = 32;           // services played one inside another
// Services reached through the entries, a service played from many entries
// once for each: MLT walks a task so (a playlist played twice by each of a
// chain of 28 is 2^28 walks).
constexpr int kMaxTaskReached = 20000;

// What a task's reader reads before it cuts the task to its length: the
// entries past it are left out, but read all the same; and the characters of
// the text, which the reader holds a few times over.
constexpr int kMaxTaskEntriesRead = 20000;
constexpr int kMaxTaskText = 4 << 20;

// How the task reader hands MLT a property's text. MLT's XML reader joins
// the pieces libxml2 gives it one by one, copying all it holds each time: a
// character reference is a piece of its own, text beyond ASCII comes in
// pieces of 300 bytes, so a long value is read in time that grows with its
// square. A value of few pieces stays text; any other is the property's
// "value" attribute, which libxml2 decodes whole, up to the bytes it reads
// in one attribute; what is past them follows as CDATA sections (a carriage
// return, which a section cannot hold, as a reference between two).
constexpr int kMaxPlainPropertyBytes = 64 * 1024;
constexpr int kMaxAttributeBytes = 9000000;     // libxml2 reads at most 10,000,000
constexpr int kMaxSectionBytes = 4 * 1024 * 1024;
enum class PropertyForm { Text, Attribute, AttributeAndSections };
PropertyForm propertyForm(const QString& value);

// What a task text holds, counted as its reader bounds it.
struct TaskCounts
{
    int entries = 0;          // playlist entries, gaps and tractor tracks
    int playlistEntries = 0;  // entries and gaps of the fullest playlist
    int services = 0;         // producers, playlists, tractors, multitracks, filters, transitions
    int producers = 0;
    int filters = 0;
    int transitions = 0;
    int filtersAtOnce = 0;    // the filters acting on one frame along one chain, weighed, at most
    int depth = 0;            // the longest chain of services played one inside another
    int reached = 0;          // services reached through the entries, once for each
    int text = 0;             // characters of the text
    // What its services take once opened, as measured of each kind (a
    // picture by the size and depth its header declares): kB held, and the
    // microseconds of a core that opening them and showing the task take.
    int weightKb = 0;
    int weightUs = 0;
    // What drawing the frame of the most text acting at once takes (kB at
    // its peak, microseconds of a core): opening a task draws a frame for
    // its picture, the editor another for its first frame.
    int drawnKb = 0;
    int drawnUs = 0;

    TaskCounts& operator+=(const TaskCounts& other);
};

// Why a task of `counts` may not be handed to MLT; empty when it may.
QString taskBoundsProblem(const TaskCounts& counts);

// The same for the bounds a task's text passes as it is written, whatever
// its files hold (its producers, transitions and characters): checked before
// any file is opened.
QString writtenBoundsProblem(const TaskCounts& counts);

// The same reason in the user's words, for an edit or a save refused.
QString taskBoundsText(const TaskCounts& counts);

// How many more pieces of `each` a task of `used` takes before it passes a
// bound, every bound kept `reserve` short of itself (negative when it is past
// one already); INT_MAX when `each` counts toward none.
int taskRoom(const TaskCounts& used, const TaskCounts& each, const TaskCounts& reserve = {});

// Whether `name` matches `pattern`, whose trailing '*' matches a prefix
// ("producer.*", "avformat*").
bool nameMatches(const char* pattern, const QString& name);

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
    QList<int> refCuts;                  // for each ref, its cut's filters (TaskXmlScan::cuts), or -1
    int owner = -1;                      // a filter's or transition's service (an element index)
    int cut = -1;                        // a filter's cut, when it stands in an entry or a track
    int drawKb = 0;                      // what a filter draws on each frame it acts on
    int drawUs = 0;
};

struct TaskXmlScan
{
    QString error;  // why the text is refused; empty when it may be read
    double fps = 25;
    int width = kMaxTaskPictureSide;   // the profile's frame, the largest until it is read
    int height = kMaxTaskPictureSide;
    QString root;                    // the <mlt> element's root folder
    QList<TaskXmlElement> elements;  // the services, in the order they open
    int cuts = 0;                    // entries and tracks that hold filters
    TaskCounts counts;
};

// What a scan may read of a task before it refuses it: the task's own bounds,
// or less when a project's other tasks took part of the project's.
struct TaskReadLimits
{
    int entries = kMaxTaskEntriesRead;
    int services = kMaxTaskServices;
    int text = kMaxTaskText;
    bool valueAttributes = false;  // a property's value in its "value" attribute, as the reader writes it
};

// Reads the structure of a task text without making anything: elements,
// attributes, services and their file-naming properties, the profile, and
// its counts. It stops, refusing the text, as soon as it reads more than
// `limits` allow, and refuses a playlist or tractor that holds itself.
TaskXmlScan scanTaskXml(const QString& xml, const TaskReadLimits& limits = {});

// A time value as MLT reads it (its property parser: "0x" hex, "#" colours,
// ":" and ";" time codes and "." clocks at `fps`, else the leading decimal
// digits, wrapped to 32 bits).
qint64 framesOf(const QString& value, double fps);
