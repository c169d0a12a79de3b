/*
 * Keeps the program's preferences in settings files and gives them out through typed getters and
 * setters. singleton() builds the one shared object on first use and chooses its folder: the
 * session folder, then a folder named in the default settings, then the default location. The
 * constructors open two stores, store for the preferences and recentStore for the recent lists,
 * and carry over an older layout and recent list before anyone reads them. Most getters look the
 * key up on each call and supply the default themselves; many setters emit a signal once the value
 * is stored.
 */
#include "settings/VantrelSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStandardPaths>
#include <memory>

namespace {

// Names another settings folder: setAppDataLocally() writes it to the default settings and
// singleton() follows it from there.
const QString kAppDataDirKey = QStringLiteral("appdatadir");
// Begins with a slash because it is appended directly to a folder path: "/data/v" becomes
// "/data/v/vantrel.ini".
const QString kIniSuffix = QStringLiteral("/vantrel.ini");
const QString kRecentIni = QStringLiteral("recent.ini");
const QString kRecentKey = QStringLiteral("recent");
const QString kProjectsKey = QStringLiteral("projects");
constexpr int kMaxTrackHeight = 125;
constexpr int kMaxRecent = 100;
// QSettings' INI writer refuses longer values.
constexpr int kMaxRecentEntryLength = 32766;

// Owns the shared object. A static inside a function is built at its first use, so singleton()
// works however the static objects of different source files are ordered. Resetting the holder
// deletes the object it held, and pointers handed out earlier end with it.
std::unique_ptr<VantrelSettings>& instanceHolder()
{
    static std::unique_ptr<VantrelSettings> holder;
    return holder;
}

QString& sessionFolder()
{
    static QString folder;
    return folder;
}

QString moviesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
}

} // namespace

// Returns the shared object, which the holder keeps owning, so callers must not delete it. The
// folder is decided once, when the object is built; a redirect written later has no effect on the
// object already there.
VantrelSettings* VantrelSettings::singleton()
{
    auto& holder = instanceHolder();
    if (holder)
        return holder.get();
    if (!sessionFolder().isEmpty()) {
        holder.reset(new VantrelSettings(sessionFolder()));
        return holder.get();
    }
    holder.reset(new VantrelSettings());
    const QString redirect = holder->store.value(kAppDataDirKey).toString();
    // Followed only if the settings file is already there; a folder that was moved or unplugged
    // leaves the default object in use. One step is taken: an appdatadir key inside the new
    // folder's file is not followed.
    if (!redirect.isEmpty() && QFile::exists(redirect + kIniSuffix))
        holder.reset(new VantrelSettings(redirect));
    return holder.get();
}

// Default location. appDataDir stays empty, which is how appDataLocation() knows to ask
// QStandardPaths. The migrations sit in the body because they need both stores open.
VantrelSettings::VantrelSettings()
    : QObject()
    , store()
    , recentStore(QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(kRecentIni))
{
    migrateLayout();
    migrateRecent();
}

// Custom location: the settings, the recent lists and the application data folder are all dir,
// which appDataLocation() then returns.
VantrelSettings::VantrelSettings(const QString& dir)
    : QObject()
    , store(dir + kIniSuffix)
    , appDataDir(dir)
    , recentStore(QDir(dir).filePath(kRecentIni))
{
    migrateLayout();
    migrateRecent();
}

VantrelSettings::~VantrelSettings() = default;

// Base folder for files kept beside the settings, such as the default of proxyFolder().
QString VantrelSettings::appDataLocation() const
{
    if (!appDataDir.isEmpty())
        return appDataDir;
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

// Moves the settings to dir for this run; the choice itself is stored nowhere. An object that
// exists is replaced at once, so pointers from singleton() must be fetched again and signal
// connections made anew. Without one, the next singleton() call picks the folder up. dir should
// not be empty, as an empty folder counts as none set.
void VantrelSettings::setAppDataForSession(const QString& dir)
{
    sessionFolder() = dir;
    auto& holder = instanceHolder();
    if (holder)
        holder.reset(new VantrelSettings(dir));
}

// Makes dir the settings folder for later runs. A settings file already in dir is kept as it is;
// otherwise the current values are copied there first, because singleton() ignores a redirect
// whose file does not exist. The object in use keeps its old store.
void VantrelSettings::setAppDataLocally(const QString& dir)
{
    const QString path = dir + kIniSuffix;
    if (!QFile::exists(path)) {
        SettingsFile copy(path);
        const QStringList keys = store.allKeys();
        for (const QString& key : keys)
            copy.setValue(key, store.value(key));
    }
    // Opened anew rather than using store, which may already be the file of a custom folder, while
    // singleton() reads the redirect from the default settings.
    SettingsFile defaults;
    defaults.setValue(kAppDataDirKey, dir);
}

void VantrelSettings::sync()
{
    store.sync();
}

// Removes the preferences key by key, from a list taken beforehand so that removing does not
// disturb the walk. Getters then give their defaults. The recent lists are in recentStore and
// survive. No signal is emitted.
void VantrelSettings::reset()
{
    const QStringList keys = store.allKeys();
    for (const QString& key : keys)
        store.remove(key);
}

// True as soon as SDL_AUDIODRIVER exists in the environment, even with an empty value;
// playerAudioDriver() uses it to decide whether the variable overrides the stored name.
bool VantrelSettings::log()
{
    return qEnvironmentVariableIsSet("SDL_AUDIODRIVER");
}

// Saves the window layout found under the unnumbered keys as a named layout. The presence of
// geometry2, which setWindowGeometry() writes, marks the work as done; until then each new object
// runs this again, and setLayout() overwrites an entry of the same name instead of listing it
// twice.
void VantrelSettings::migrateLayout()
{
    if (store.contains(QStringLiteral("geometry2")))
        return;
    const QByteArray geometry = store.value(QStringLiteral("geometry")).toByteArray();
    const QByteArray state = store.value(QStringLiteral("windowState")).toByteArray();
    setLayout(tr("Old (before v23) Layout"), geometry, state);
    setLayoutMode(2);
    store.sync();
}

// Copies the recent list from the preferences into recentStore. It runs only while recentStore has
// no list and the old one has entries, so a newer list is not overwritten. The old key is left in
// store.
void VantrelSettings::migrateRecent()
{
    const QStringList old = store.value(kRecentKey).toStringList();
    if (!recent().isEmpty() || old.isEmpty())
        return;
    QStringList list;
    for (const QString& entry : old) {
        // One overlong entry could keep the whole list from being saved, so it is dropped. Of
        // duplicates the first keeps its place.
        if (entry.size() > kMaxRecentEntryLength || list.contains(entry))
            continue;
        // Entries are dropped from the front: of 103 different usable ones the first 3 go and the
        // last 100 stay in order.
        while (list.size() >= kMaxRecent)
            list.removeFirst();
        list.append(entry);
    }
    setRecent(list);
    recentStore.sync();
    store.sync();
}

// Layouts

QStringList VantrelSettings::layouts() const
{
    QStringList result;
    const QStringList all = store.value(QStringLiteral("layout/layouts")).toStringList();
    for (const QString& name : all) {
        if (!name.startsWith(QLatin1String("__")))
            result.append(name);
    }
    return result;
}

// Stores or replaces a layout and returns true if the name was not listed before. The list is
// written only for a new name; geometry and state are overwritten each time.
bool VantrelSettings::setLayout(const QString& name, const QByteArray& geometry, const QByteArray& state)
{
    QStringList list = layouts();
    const bool isNew = !list.contains(name);
    if (isNew) {
        list.append(name);
        store.setValue(QStringLiteral("layout/layouts"), list);
    }
    // The two-argument arg() fills both places in one pass, so a name that itself contains %2
    // stays intact; chained calls would replace it. The name Edit gives layout/Edit_geometry and
    // layout/Edit_state.
    store.setValue(QStringLiteral("layout/%1_%2").arg(name, QStringLiteral("geometry")), geometry);
    store.setValue(QStringLiteral("layout/%1_%2").arg(name, QStringLiteral("state")), state);
    return isNew;
}

// Returns false and changes nothing if the name is not listed. Otherwise the list entry goes
// together with both keys that setLayout() wrote, so no geometry or state is left behind without a
// name.
bool VantrelSettings::removeLayout(const QString& name)
{
    QStringList list = layouts();
    if (!list.contains(name))
        return false;
    list.removeAll(name);
    if (list.isEmpty())
        store.remove(QStringLiteral("layout/layouts"));
    else
        store.setValue(QStringLiteral("layout/layouts"), list);
    store.remove(QStringLiteral("layout/%1_%2").arg(name, QStringLiteral("geometry")));
    store.remove(QStringLiteral("layout/%1_%2").arg(name, QStringLiteral("state")));
    return true;
}

QByteArray VantrelSettings::layoutGeometry(const QString& name)
{
    return store.value(QStringLiteral("layout/%1_%2").arg(name, QStringLiteral("geometry"))).toByteArray();
}

QByteArray VantrelSettings::layoutState(const QString& name)
{
    return store.value(QStringLiteral("layout/%1_%2").arg(name, QStringLiteral("state"))).toByteArray();
}

// Recent lists

QStringList VantrelSettings::recent() const
{
    return recentStore.value(kRecentKey).toStringList();
}

// An empty list removes the key whatever the option says, so the list can be emptied at any time.
// Entries are stored only while clearRecent() is off; with it on the call leaves the file as it
// was.
void VantrelSettings::setRecent(const QStringList& list)
{
    if (list.isEmpty())
        recentStore.remove(kRecentKey);
    else if (!clearRecent())
        recentStore.setValue(kRecentKey, list);
}

// The project list is filled on demand: while it is empty it is rebuilt from the recent files.
// From a.mlt, b.mp4 and c.MLT only a.mlt is taken, as the ending is compared with case. Not const,
// because the result is stored.
QStringList VantrelSettings::projects()
{
    QStringList list = recentStore.value(kProjectsKey).toStringList();
    if (list.isEmpty()) {
        const QStringList all = recent();
        for (const QString& entry : all) {
            if (entry.endsWith(QLatin1String(".mlt")))
                list.append(entry);
        }
        // If nothing matched, this removes the key and the next call searches again. With
        // clearRecent() on nothing is stored either, but the caller still gets the list.
        setProjects(list);
    }
    return list;
}

void VantrelSettings::setProjects(const QStringList& list)
{
    if (list.isEmpty())
        recentStore.remove(kProjectsKey);
    else if (!clearRecent())
        recentStore.setValue(kProjectsKey, list);
}

// Only asks for the option, it clears nothing. The option is a preference and so sits in store,
// while the lists it governs are in recentStore.
bool VantrelSettings::clearRecent() const
{
    return store.value(QStringLiteral("clearRecent"), false).toBool();
}

void VantrelSettings::setClearRecent(bool clear)
{
    store.setValue(QStringLiteral("clearRecent"), clear);
}

// Shortcuts: "first||second" in the portable text form.

QList<QKeySequence> VantrelSettings::shortcuts(const QString& name) const
{
    // An empty result means that no text is stored under the name. A stored entry comes back as
    // two sequences, since setShortcuts() writes the separator even for a single one: "Ctrl+S||"
    // splits into Ctrl+S and an empty sequence.
    QList<QKeySequence> result;
    const QString text = store.value(QStringLiteral("shortcuts/") + name, QString()).toString();
    if (text.isEmpty())
        return result;
    const QStringList parts = text.split(QStringLiteral("||"));
    for (const QString& part : parts)
        result.append(QKeySequence::fromString(part, QKeySequence::PortableText));
    return result;
}

// Keeps the first two sequences and ignores further ones. An empty list is stored as "||" and not
// as nothing, so shortcuts() can tell an action stripped of its keys (two empty sequences) from
// one never changed (an empty list).
void VantrelSettings::setShortcuts(const QString& name, const QList<QKeySequence>& shortcuts)
{
    QString text;
    if (!shortcuts.isEmpty())
        text = shortcuts[0].toString(QKeySequence::PortableText);
    text += QStringLiteral("||");
    if (shortcuts.size() > 1)
        text += shortcuts[1].toString(QKeySequence::PortableText);
    store.setValue(QStringLiteral("shortcuts/") + name, text);
}

// Forgets the stored entry, after which shortcuts() returns an empty list; storing an empty list
// would not do the same.
void VantrelSettings::clearShortcuts(const QString& name)
{
    store.remove(QStringLiteral("shortcuts/") + name);
}

// Columns and favourites

bool VantrelSettings::markersColumn(const QString& name) const
{
    // A column counts as visible until it is hidden, so a newly added name needs no entry. A name
    // spelled differently from the one used when storing silently reads as true.
    return store.value(QStringLiteral("markers/columns/") + name, true).toBool();
}

void VantrelSettings::setMarkersColumn(const QString& name, bool visible)
{
    store.setValue(QStringLiteral("markers/columns/") + name, visible);
}

bool VantrelSettings::playlistColumn(const QString& name) const
{
    return store.value(QStringLiteral("playlist/columns/") + name, true).toBool();
}

void VantrelSettings::setPlaylistColumn(const QString& name, bool visible)
{
    store.setValue(QStringLiteral("playlist/columns/") + name, visible);
}

bool VantrelSettings::subtitlesColumn(const QString& name) const
{
    return store.value(QStringLiteral("subtitles/columns/") + name, true).toBool();
}

void VantrelSettings::setSubtitlesColumn(const QString& name, bool visible)
{
    store.setValue(QStringLiteral("subtitles/columns/") + name, visible);
}

bool VantrelSettings::loudnessScopeShowMeter(const QString& meter) const
{
    return store.value(QStringLiteral("scope/loudness/") + meter, true).toBool();
}

void VantrelSettings::setLoudnessScopeShowMeter(const QString& meter, bool show)
{
    store.setValue(QStringLiteral("scope/loudness/") + meter, show);
}

QString VantrelSettings::filterFavorite(const QString& filterName) const
{
    // The value is free text, not a flag; an empty string stands for no stored entry as well as
    // for one stored empty.
    return store.value(QStringLiteral("filter/favorite/") + filterName, QString()).toString();
}

void VantrelSettings::setFilterFavorite(const QString& filterName, const QString& value)
{
    store.setValue(QStringLiteral("filter/favorite/") + filterName, value);
}

// General

QString VantrelSettings::language() const
{
    // The system's locale name is the default, for example de_DE. A bare en is turned into en_US
    // on the way out; the stored text is not touched.
    const QString value = store.value(QStringLiteral("language"), QLocale::system().name()).toString();
    return value == QLatin1String("en") ? QStringLiteral("en_US") : value;
}

void VantrelSettings::setLanguage(const QString& language)
{
    store.setValue(QStringLiteral("language"), language);
}

double VantrelSettings::imageDuration() const
{
    return store.value(QStringLiteral("imageDuration"), 4.0).toDouble();
}

void VantrelSettings::setImageDuration(double seconds)
{
    store.setValue(QStringLiteral("imageDuration"), seconds);
}

QString VantrelSettings::openPath() const
{
    return store.value(QStringLiteral("openPath"), moviesFolder()).toString();
}

// The value is stored before the signal goes out, so a slot that calls openPath() gets the new
// one. The other setters with signals keep this order. There is no comparison with the old value
// here: setting the same path again emits again.
void VantrelSettings::setOpenPath(const QString& path)
{
    store.setValue(QStringLiteral("openPath"), path);
    emit openPathChanged();
}

QString VantrelSettings::savePath() const
{
    return store.value(QStringLiteral("savePath"), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
        .toString();
}

void VantrelSettings::setSavePath(const QString& path)
{
    store.setValue(QStringLiteral("savePath"), path);
    emit savePathChanged();
}

QString VantrelSettings::theme() const
{
    return store.value(QStringLiteral("theme"), QStringLiteral("dark")).toString();
}

void VantrelSettings::setTheme(const QString& theme)
{
    store.setValue(QStringLiteral("theme"), theme);
}

// Turns the stored text into a thread priority. Only the exact text low, also the default, gives
// LowPriority; normal, high or a misspelling all give NormalPriority.
QThread::Priority VantrelSettings::jobPriority() const
{
    const QString priority = store.value(QStringLiteral("jobPriority"), QStringLiteral("low")).toString();
    return priority == QLatin1String("low") ? QThread::LowPriority : QThread::NormalPriority;
}

void VantrelSettings::setJobPriority(const QString& priority)
{
    store.setValue(QStringLiteral("jobPriority"), priority);
}

bool VantrelSettings::showTitleBars() const
{
    return store.value(QStringLiteral("titleBars"), true).toBool();
}

void VantrelSettings::setShowTitleBars(bool show)
{
    store.setValue(QStringLiteral("titleBars"), show);
}

bool VantrelSettings::showToolBar() const
{
    return store.value(QStringLiteral("toolBar"), true).toBool();
}

void VantrelSettings::setShowToolBar(bool show)
{
    store.setValue(QStringLiteral("toolBar"), show);
}

bool VantrelSettings::textUnderIcons() const
{
    return store.value(QStringLiteral("textUnderIcons"), true).toBool();
}

void VantrelSettings::setTextUnderIcons(bool show)
{
    store.setValue(QStringLiteral("textUnderIcons"), show);
}

bool VantrelSettings::smallIcons() const
{
    return store.value(QStringLiteral("smallIcons"), false).toBool();
}

void VantrelSettings::setSmallIcons(bool small)
{
    store.setValue(QStringLiteral("smallIcons"), small);
    emit smallIconsChanged();
}

QByteArray VantrelSettings::windowGeometry() const
{
    // The numbered key keeps this apart from geometry, which only migrateLayout() reads. Empty
    // until the first setWindowGeometry().
    return store.value(QStringLiteral("geometry2")).toByteArray();
}

// Also ends the migration: once this key exists, migrateLayout() returns at its first test.
void VantrelSettings::setWindowGeometry(const QByteArray& geometry)
{
    store.setValue(QStringLiteral("geometry2"), geometry);
}

QByteArray VantrelSettings::windowGeometryDefault() const
{
    return store.value(QStringLiteral("geometryDefault")).toByteArray();
}

void VantrelSettings::setWindowGeometryDefault(const QByteArray& geometry)
{
    store.setValue(QStringLiteral("geometryDefault"), geometry);
}

QByteArray VantrelSettings::windowState() const
{
    return store.value(QStringLiteral("windowState2")).toByteArray();
}

void VantrelSettings::setWindowState(const QByteArray& state)
{
    store.setValue(QStringLiteral("windowState2"), state);
}

QByteArray VantrelSettings::windowStateDefault() const
{
    return store.value(QStringLiteral("windowStateDefault")).toByteArray();
}

void VantrelSettings::setWindowStateDefault(const QByteArray& state)
{
    store.setValue(QStringLiteral("windowStateDefault"), state);
}

QString VantrelSettings::viewMode() const
{
    return store.value(QStringLiteral("playlist/viewMode"), QString()).toString();
}

void VantrelSettings::setViewMode(const QString& mode)
{
    store.setValue(QStringLiteral("playlist/viewMode"), mode);
    emit viewModeChanged();
}

QString VantrelSettings::exportFrameSuffix() const
{
    return store.value(QStringLiteral("exportFrameSuffix"), QStringLiteral(".png")).toString();
}

void VantrelSettings::setExportFrameSuffix(const QString& suffix)
{
    store.setValue(QStringLiteral("exportFrameSuffix"), suffix);
}

// Encode

QString VantrelSettings::encodePath() const
{
    return store.value(QStringLiteral("encode/path"), moviesFolder()).toString();
}

void VantrelSettings::setEncodePath(const QString& path)
{
    store.setValue(QStringLiteral("encode/path"), path);
}

bool VantrelSettings::encodeFreeSpaceCheck() const
{
    return store.value(QStringLiteral("encode/freeSpaceCheck"), true).toBool();
}

void VantrelSettings::setEncodeFreeSpaceCheck(bool check)
{
    store.setValue(QStringLiteral("encode/freeSpaceCheck"), check);
}

bool VantrelSettings::encodeUseHardware() const
{
    return store.value(QStringLiteral("encode/useHardware"), false).toBool();
}

void VantrelSettings::setEncodeUseHardware(bool use)
{
    store.setValue(QStringLiteral("encode/useHardware"), use);
}

QStringList VantrelSettings::encodeHardware() const
{
    // Without a default argument a missing key converts to an empty list, so callers can loop over
    // the result without a test.
    return store.value(QStringLiteral("encode/hardware")).toStringList();
}

void VantrelSettings::setEncodeHardware(const QStringList& codecs)
{
    store.setValue(QStringLiteral("encode/hardware"), codecs);
}

bool VantrelSettings::encodeAdvanced() const
{
    return store.value(QStringLiteral("encode/advanced"), false).toBool();
}

void VantrelSettings::setEncodeAdvanced(bool advanced)
{
    store.setValue(QStringLiteral("encode/advanced"), advanced);
}

bool VantrelSettings::convertAdvanced() const
{
    return store.value(QStringLiteral("convertAdvanced"), false).toBool();
}

void VantrelSettings::setConvertAdvanced(bool advanced)
{
    store.setValue(QStringLiteral("convertAdvanced"), advanced);
}

bool VantrelSettings::showConvertClipDialog() const
{
    return store.value(QStringLiteral("showConvertClipDialog"), true).toBool();
}

void VantrelSettings::setShowConvertClipDialog(bool show)
{
    store.setValue(QStringLiteral("showConvertClipDialog"), show);
}

bool VantrelSettings::encodeParallelProcessing() const
{
    return store.value(QStringLiteral("encode/parallelProcessing"), false).toBool();
}

void VantrelSettings::setEncodeParallelProcessing(bool parallel)
{
    store.setValue(QStringLiteral("encode/parallelProcessing"), parallel);
}

// Player

int VantrelSettings::playerAudioChannels() const
{
    // Stereo until stored otherwise. playerAudioDriver() calls this to choose its fallback, so the
    // count also affects the driver name.
    return store.value(QStringLiteral("player/audioChannels"), 2).toInt();
}

void VantrelSettings::setPlayerAudioChannels(int channels)
{
    store.setValue(QStringLiteral("player/audioChannels"), channels);
    emit playerAudioChannelsChanged(channels);
}

// Two stored names, yadif and yadif-nospatial, are answered as onefield, the default; other text
// is passed through unchecked. The file keeps the old text until the setter overwrites it.
QString VantrelSettings::playerDeinterlacer() const
{
    const QString value = store.value(QStringLiteral("player/deinterlacer"), QStringLiteral("onefield")).toString();
    if (value == QLatin1String("yadif") || value == QLatin1String("yadif-nospatial"))
        return QStringLiteral("onefield");
    return value;
}

void VantrelSettings::setPlayerDeinterlacer(const QString& deinterlacer)
{
    store.setValue(QStringLiteral("player/deinterlacer"), deinterlacer);
}

// A stored sdi reads as empty, the same as when the key is missing.
QString VantrelSettings::playerExternal() const
{
    const QString value = store.value(QStringLiteral("player/external"), QString()).toString();
    return value == QLatin1String("sdi") ? QString() : value;
}

void VantrelSettings::setPlayerExternal(const QString& external)
{
    store.setValue(QStringLiteral("player/external"), external);
}

bool VantrelSettings::playerGPU() const
{
    return store.value(QStringLiteral("player/gpu2"), false).toBool();
}

void VantrelSettings::setPlayerGPU(bool gpu)
{
    store.setValue(QStringLiteral("player/gpu2"), gpu);
    emit playerGpuChanged();
}

bool VantrelSettings::playerWarnGPU() const
{
    return false;
}

bool VantrelSettings::playerJACK() const
{
    return store.value(QStringLiteral("player/jack"), false).toBool();
}

void VantrelSettings::setPlayerJACK(bool jack)
{
    store.setValue(QStringLiteral("player/jack"), jack);
}

QString VantrelSettings::playerInterpolation() const
{
    return store.value(QStringLiteral("player/interpolation"), QStringLiteral("bilinear")).toString();
}

void VantrelSettings::setPlayerInterpolation(const QString& interpolation)
{
    store.setValue(QStringLiteral("player/interpolation"), interpolation);
}

int VantrelSettings::playerKeyerMode() const
{
    return store.value(QStringLiteral("player/keyer"), 0).toInt();
}

void VantrelSettings::setPlayerKeyerMode(int mode)
{
    store.setValue(QStringLiteral("player/keyer"), mode);
}

bool VantrelSettings::playerMuted() const
{
    return store.value(QStringLiteral("player/muted"), false).toBool();
}

void VantrelSettings::setPlayerMuted(bool muted)
{
    store.setValue(QStringLiteral("player/muted"), muted);
}

QString VantrelSettings::playerProfile() const
{
    return store.value(QStringLiteral("player/profile"), QString()).toString();
}

void VantrelSettings::setPlayerProfile(const QString& profile)
{
    store.setValue(QStringLiteral("player/profile"), profile);
}

bool VantrelSettings::playerProgressive() const
{
    return store.value(QStringLiteral("player/progressive"), true).toBool();
}

void VantrelSettings::setPlayerProgressive(bool progressive)
{
    store.setValue(QStringLiteral("player/progressive"), progressive);
}

bool VantrelSettings::playerRealtime() const
{
    return store.value(QStringLiteral("player/realtime"), true).toBool();
}

void VantrelSettings::setPlayerRealtime(bool realtime)
{
    store.setValue(QStringLiteral("player/realtime"), realtime);
}

bool VantrelSettings::playerScrubAudio() const
{
    return store.value(QStringLiteral("player/scrubAudio"), true).toBool();
}

void VantrelSettings::setPlayerScrubAudio(bool scrub)
{
    store.setValue(QStringLiteral("player/scrubAudio"), scrub);
}

// The default of 88 counts only for a missing key: a stored text that is no number converts to 0.
// No range is enforced here or in the setter.
int VantrelSettings::playerVolume() const
{
    return store.value(QStringLiteral("player/volume"), 88).toInt();
}

void VantrelSettings::setPlayerVolume(int volume)
{
    store.setValue(QStringLiteral("player/volume"), volume);
}

float VantrelSettings::playerZoom() const
{
    return store.value(QStringLiteral("player/zoom"), 0.0f).toFloat();
}

void VantrelSettings::setPlayerZoom(float zoom)
{
    store.setValue(QStringLiteral("player/zoom"), zoom);
}

int VantrelSettings::playerPreviewScale() const
{
    return store.value(QStringLiteral("player/previewScale"), 0).toInt();
}

void VantrelSettings::setPlayerPreviewScale(int scale)
{
    store.setValue(QStringLiteral("player/previewScale"), scale);
}

int VantrelSettings::playerVideoDelayMs() const
{
    return store.value(QStringLiteral("player/videoDelayMs"), 0).toInt();
}

void VantrelSettings::setPlayerVideoDelayMs(int ms)
{
    store.setValue(QStringLiteral("player/videoDelayMs"), ms);
}

double VantrelSettings::playerJumpSeconds() const
{
    return store.value(QStringLiteral("player/jumpSeconds"), 60.0).toDouble();
}

void VantrelSettings::setPlayerJumpSeconds(double seconds)
{
    store.setValue(QStringLiteral("player/jumpSeconds"), seconds);
}

// A stored name only: Fenra's player opens no device by it ("winmm" and
// "directsound" are the key's defaults by channel count). SDL's own
// variable, when set, wins.
QString VantrelSettings::playerAudioDriver() const
{
    // Tested first, so the stored name is not even read while the variable is set. If it is set
    // but empty, the result is empty and no fallback applies.
    if (log())
        return qEnvironmentVariable("SDL_AUDIODRIVER");
    // Depends on the channel count at the time of the call: 2 channels give winmm, 6 give
    // directsound. It is not written back, so it follows a later change of the count.
    const QString fallback =
        playerAudioChannels() < 3 ? QStringLiteral("winmm") : QStringLiteral("directsound");
    return store.value(QStringLiteral("player/audioDriver"), fallback).toString();
}

void VantrelSettings::setPlayerAudioDriver(const QString& driver)
{
    store.setValue(QStringLiteral("player/audioDriver"), driver);
}

// Playlist

QString VantrelSettings::playlistThumbnails() const
{
    return store.value(QStringLiteral("playlist/thumbnails"), QStringLiteral("small")).toString();
}

void VantrelSettings::setPlaylistThumbnails(const QString& size)
{
    store.setValue(QStringLiteral("playlist/thumbnails"), size);
    emit playlistThumbnailsChanged();
}

bool VantrelSettings::playlistAutoplay() const
{
    return store.value(QStringLiteral("playlist/autoplay"), true).toBool();
}

void VantrelSettings::setPlaylistAutoplay(bool autoplay)
{
    store.setValue(QStringLiteral("playlist/autoplay"), autoplay);
}

// Timeline

bool VantrelSettings::timelineDragScrub() const
{
    return store.value(QStringLiteral("timeline/dragScrub"), false).toBool();
}

// Emits on each call, even with an unchanged value; the same goes for the other timeline setters
// with a signal except setTimelineAutoAddTracks().
void VantrelSettings::setTimelineDragScrub(bool drag)
{
    store.setValue(QStringLiteral("timeline/dragScrub"), drag);
    emit timelineDragScrubChanged();
}

bool VantrelSettings::timelineShowWaveforms() const
{
    return store.value(QStringLiteral("timeline/waveforms"), true).toBool();
}

void VantrelSettings::setTimelineShowWaveforms(bool show)
{
    store.setValue(QStringLiteral("timeline/waveforms"), show);
    emit timelineShowWaveformsChanged();
}

bool VantrelSettings::timelineShowThumbnails() const
{
    return store.value(QStringLiteral("timeline/thumbnails"), true).toBool();
}

void VantrelSettings::setTimelineShowThumbnails(bool show)
{
    store.setValue(QStringLiteral("timeline/thumbnails"), show);
    emit timelineShowThumbnailsChanged();
}

bool VantrelSettings::timelineRipple() const
{
    return store.value(QStringLiteral("timeline/ripple"), false).toBool();
}

void VantrelSettings::setTimelineRipple(bool ripple)
{
    store.setValue(QStringLiteral("timeline/ripple"), ripple);
    emit timelineRippleChanged();
}

bool VantrelSettings::timelineRippleAllTracks() const
{
    return store.value(QStringLiteral("timeline/rippleAllTracks"), false).toBool();
}

void VantrelSettings::setTimelineRippleAllTracks(bool ripple)
{
    store.setValue(QStringLiteral("timeline/rippleAllTracks"), ripple);
    emit timelineRippleAllTracksChanged();
}

bool VantrelSettings::timelineRippleMarkers() const
{
    return store.value(QStringLiteral("timeline/rippleMarkers"), false).toBool();
}

void VantrelSettings::setTimelineRippleMarkers(bool ripple)
{
    store.setValue(QStringLiteral("timeline/rippleMarkers"), ripple);
    emit timelineRippleMarkersChanged();
}

bool VantrelSettings::timelineSnap() const
{
    return store.value(QStringLiteral("timeline/snap"), true).toBool();
}

void VantrelSettings::setTimelineSnap(bool snap)
{
    store.setValue(QStringLiteral("timeline/snap"), snap);
    emit timelineSnapChanged();
}

// Bounded on reading as well, because a file edited by hand may hold more: 200 in the file reads
// as 125, a missing key as 50. There is no lower bound, so 0 or less passes through.
int VantrelSettings::timelineTrackHeight() const
{
    return qMin(store.value(QStringLiteral("timeline/trackHeight"), 50).toInt(), kMaxTrackHeight);
}

void VantrelSettings::setTimelineTrackHeight(int height)
{
    store.setValue(QStringLiteral("timeline/trackHeight"), qMin(height, kMaxTrackHeight));
}

bool VantrelSettings::timelineScrollZoom() const
{
    return store.value(QStringLiteral("timeline/scrollZoom"), true).toBool();
}

void VantrelSettings::setTimelineScrollZoom(bool zoom)
{
    store.setValue(QStringLiteral("timeline/scrollZoom"), zoom);
    emit timelineScrollZoomChanged();
}

bool VantrelSettings::timelineFramebufferWaveform() const
{
    return store.value(QStringLiteral("timeline/framebufferWaveform"), true).toBool();
}

void VantrelSettings::setTimelineFramebufferWaveform(bool framebuffer)
{
    store.setValue(QStringLiteral("timeline/framebufferWaveform"), framebuffer);
    emit timelineFramebufferWaveformChanged();
}

int VantrelSettings::timelineAudioReferenceTrack() const
{
    return store.value(QStringLiteral("timeline/audioReferenceTrack"), 0).toInt();
}

void VantrelSettings::setTimelineAudioReferenceTrack(int track)
{
    store.setValue(QStringLiteral("timeline/audioReferenceTrack"), track);
}

double VantrelSettings::timelineAudioReferenceSpeedRange() const
{
    return store.value(QStringLiteral("timeline/audioReferenceSpeedRange"), 0.0).toDouble();
}

void VantrelSettings::setTimelineAudioReferenceSpeedRange(double range)
{
    store.setValue(QStringLiteral("timeline/audioReferenceSpeedRange"), range);
}

bool VantrelSettings::timelinePreviewTransition() const
{
    return store.value(QStringLiteral("timeline/previewTransition"), true).toBool();
}

void VantrelSettings::setTimelinePreviewTransition(bool preview)
{
    store.setValue(QStringLiteral("timeline/previewTransition"), preview);
}

bool VantrelSettings::timelineAutoAddTracks() const
{
    return store.value(QStringLiteral("timeline/autoAddTracks"), false).toBool();
}

void VantrelSettings::setTimelineAutoAddTracks(bool autoAdd)
{
    // The one timeline setter that stops when nothing changes. The comparison is with the
    // effective value, so setting false while the key is missing writes nothing and emits nothing.
    if (autoAdd == timelineAutoAddTracks())
        return;
    store.setValue(QStringLiteral("timeline/autoAddTracks"), autoAdd);
    emit timelineAutoAddTracksChanged();
}

bool VantrelSettings::timelineRectangleSelect() const
{
    return store.value(QStringLiteral("timeline/rectangleSelect"), true).toBool();
}

void VantrelSettings::setTimelineRectangleSelect(bool select)
{
    store.setValue(QStringLiteral("timeline/rectangleSelect"), select);
    emit timelineRectangleSelectChanged();
}

// The old boolean "timeline/centerPlayhead" wins while it is there.
VantrelSettings::TimelineScrolling VantrelSettings::timelineScrolling() const
{
    // The old key counts only when true: then the result is CenterPlayhead whatever
    // timeline/scrolling holds. If it is false or missing, the newer key decides, with
    // PageScrolling as its default.
    const QString old = QStringLiteral("timeline/centerPlayhead");
    if (store.contains(old) && store.value(old).toBool())
        return CenterPlayhead;
    // The number is cast without a check, so only values of the enum may be stored under this key.
    return TimelineScrolling(store.value(QStringLiteral("timeline/scrolling"), int(PageScrolling)).toInt());
}

void VantrelSettings::setTimelineScrolling(TimelineScrolling mode)
{
    // Must go before the new mode can count: a leftover true would make timelineScrolling() answer
    // CenterPlayhead for any mode. It happens before the signal, so slots read the mode just set.
    store.remove(QStringLiteral("timeline/centerPlayhead"));
    store.setValue(QStringLiteral("timeline/scrolling"), int(mode));
    emit timelineScrollingChanged();
}

// Filters

double VantrelSettings::audioInDuration() const
{
    // Seconds. Audio and video, in and out, have four separate keys, each 1.0 by default; changing
    // one leaves the others alone.
    return store.value(QStringLiteral("filter/audioInDuration"), 1.0).toDouble();
}

void VantrelSettings::setAudioInDuration(double seconds)
{
    store.setValue(QStringLiteral("filter/audioInDuration"), seconds);
    emit audioInDurationChanged();
}

double VantrelSettings::audioOutDuration() const
{
    return store.value(QStringLiteral("filter/audioOutDuration"), 1.0).toDouble();
}

void VantrelSettings::setAudioOutDuration(double seconds)
{
    store.setValue(QStringLiteral("filter/audioOutDuration"), seconds);
    emit audioOutDurationChanged();
}

double VantrelSettings::videoInDuration() const
{
    return store.value(QStringLiteral("filter/videoInDuration"), 1.0).toDouble();
}

void VantrelSettings::setVideoInDuration(double seconds)
{
    store.setValue(QStringLiteral("filter/videoInDuration"), seconds);
    emit videoInDurationChanged();
}

double VantrelSettings::videoOutDuration() const
{
    return store.value(QStringLiteral("filter/videoOutDuration"), 1.0).toDouble();
}

void VantrelSettings::setVideoOutDuration(double seconds)
{
    store.setValue(QStringLiteral("filter/videoOutDuration"), seconds);
    emit videoOutDurationChanged();
}

bool VantrelSettings::askOutputFilter() const
{
    return store.value(QStringLiteral("filter/askOutput"), true).toBool();
}

void VantrelSettings::setAskOutputFilter(bool ask)
{
    store.setValue(QStringLiteral("filter/askOutput"), ask);
    emit askOutputFilterChanged();
}

// Markers

int VantrelSettings::markersSortColumn() const
{
    // -1, which no column index can have, stands for no column chosen yet.
    return store.value(QStringLiteral("markers/sortColumn"), -1).toInt();
}

void VantrelSettings::setMarkersSortColumn(int column)
{
    store.setValue(QStringLiteral("markers/sortColumn"), column);
}

Qt::SortOrder VantrelSettings::markersSortOrder() const
{
    // Stored as the number of the enum: 0 is ascending, the default, and 1 descending. Other
    // numbers are cast unchecked.
    return Qt::SortOrder(store.value(QStringLiteral("markers/sortOrder"), 0).toInt());
}

void VantrelSettings::setMarkersSortOrder(Qt::SortOrder order)
{
    store.setValue(QStringLiteral("markers/sortOrder"), int(order));
}

QColor VantrelSettings::markersColor() const
{
    // QColor reads names such as green as well as the #rrggbb form the setter writes. Text it
    // cannot read gives an invalid colour, not the default.
    return QColor(store.value(QStringLiteral("markers/color"), QStringLiteral("green")).toString());
}

void VantrelSettings::setMarkersColor(const QColor& color)
{
    // name() writes #rrggbb without the alpha part: a half transparent red is stored as #ff0000
    // and comes back opaque.
    store.setValue(QStringLiteral("markers/color"), color.name());
}

// Start-up and upgrades

int VantrelSettings::drawMethod() const
{
    return store.value(QStringLiteral("opengl"), 16).toInt();
}

void VantrelSettings::setDrawMethod(int method)
{
    store.setValue(QStringLiteral("opengl"), method);
}

// noUpgrade, checkUpgradeAutomatic and askUpgradeAutomatic are three separate keys; none of these
// getters takes the others into account, so a caller has to combine them.
bool VantrelSettings::noUpgrade() const
{
    return store.value(QStringLiteral("noupgrade"), false).toBool();
}

void VantrelSettings::setNoUpgrade(bool value)
{
    store.setValue(QStringLiteral("noupgrade"), value);
}

bool VantrelSettings::checkUpgradeAutomatic() const
{
    return store.value(QStringLiteral("checkUpgradeAutomatic"), false).toBool();
}

void VantrelSettings::setCheckUpgradeAutomatic(bool value)
{
    store.setValue(QStringLiteral("checkUpgradeAutomatic"), value);
}

bool VantrelSettings::askUpgradeAutomatic() const
{
    // The key is spelled askUpgradeAutmatic here and in the setter. The two must stay the same,
    // and changing the spelling would turn answers already stored back to the default.
    return store.value(QStringLiteral("askUpgradeAutmatic"), true).toBool();
}

void VantrelSettings::setAskUpgradeAutomatic(bool value)
{
    store.setValue(QStringLiteral("askUpgradeAutmatic"), value);
}

bool VantrelSettings::askChangeVideoMode() const
{
    return store.value(QStringLiteral("askChangeVideoMode"), true).toBool();
}

void VantrelSettings::setAskChangeVideoMode(bool value)
{
    store.setValue(QStringLiteral("askChangeVideoMode"), value);
}

// -1 means that no mode is stored. Since the constructors run migrateLayout(), an object whose
// store lacks geometry2 starts with 2 here.
int VantrelSettings::layoutMode() const
{
    return store.value(QStringLiteral("layout/mode"), -1).toInt();
}

void VantrelSettings::setLayoutMode(int mode)
{
    store.setValue(QStringLiteral("layout/mode"), mode);
}

// Folders and tools

QString VantrelSettings::projectsFolder() const
{
    return store.value(QStringLiteral("projectsFolder"), moviesFolder()).toString();
}

void VantrelSettings::setProjectsFolder(const QString& path)
{
    store.setValue(QStringLiteral("projectsFolder"), path);
}

QString VantrelSettings::audioInput() const
{
    return store.value(QStringLiteral("audioInput"), QStringLiteral("default")).toString();
}

void VantrelSettings::setAudioInput(const QString& name)
{
    store.setValue(QStringLiteral("audioInput"), name);
}

QString VantrelSettings::videoInput() const
{
    return store.value(QStringLiteral("videoInput"), QString()).toString();
}

void VantrelSettings::setVideoInput(const QString& name)
{
    store.setValue(QStringLiteral("videoInput"), name);
}

QString VantrelSettings::glaxnimatePath() const
{
    // By default the program is expected next to this executable. Only the path is built; whether
    // the file exists is not checked.
    return store
        .value(QStringLiteral("glaxnimatePath"),
               QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("glaxnimate")))
        .toString();
}

void VantrelSettings::setGlaxnimatePath(const QString& path)
{
    store.setValue(QStringLiteral("glaxnimatePath"), path);
}

bool VantrelSettings::exportRangeMarkers() const
{
    return store.value(QStringLiteral("exportRangeMarkers"), true).toBool();
}

void VantrelSettings::setExportRangeMarkers(bool value)
{
    store.setValue(QStringLiteral("exportRangeMarkers"), value);
}

// Proxies

bool VantrelSettings::proxyEnabled() const
{
    return store.value(QStringLiteral("proxy/enabled"), false).toBool();
}

void VantrelSettings::setProxyEnabled(bool enabled)
{
    store.setValue(QStringLiteral("proxy/enabled"), enabled);
}

// Despite being const this may create a folder: proxies under appDataLocation() is made if
// missing, even when another folder is stored and returned. For /data/v the default is
// /data/v/proxies.
QString VantrelSettings::proxyFolder() const
{
    QDir dir(appDataLocation());
    const QString sub = QStringLiteral("proxies");
    // cd() moves only if the folder exists. After mkpath() it is tried again; if creating fails,
    // dir still points to the data folder, which then becomes the default itself.
    if (!dir.cd(sub)) {
        if (dir.mkpath(sub))
            dir.cd(sub);
    }
    return store.value(QStringLiteral("proxy/folder"), dir.path()).toString();
}

void VantrelSettings::setProxyFolder(const QString& path)
{
    store.setValue(QStringLiteral("proxy/folder"), path);
}

bool VantrelSettings::proxyUseProjectFolder() const
{
    return store.value(QStringLiteral("proxy/useProjectFolder"), true).toBool();
}

void VantrelSettings::setProxyUseProjectFolder(bool use)
{
    store.setValue(QStringLiteral("proxy/useProjectFolder"), use);
}

bool VantrelSettings::proxyUseHardware() const
{
    return store.value(QStringLiteral("proxy/useHardware"), false).toBool();
}

void VantrelSettings::setProxyUseHardware(bool use)
{
    store.setValue(QStringLiteral("proxy/useHardware"), use);
}

// Slide shows

double VantrelSettings::slideshowClipDuration(double defaultClipDuration) const
{
    // The slide show getters take their default from the caller instead of fixing it here; it is
    // used until a value is stored, and it is not saved by reading.
    return store.value(QStringLiteral("slideshow/clipDuration"), defaultClipDuration).toDouble();
}

void VantrelSettings::setSlideshowClipDuration(double seconds)
{
    store.setValue(QStringLiteral("slideshow/clipDuration"), seconds);
}

int VantrelSettings::slideshowAspectConversion(int defaultAspectConversion) const
{
    return store.value(QStringLiteral("slideshow/aspectConversion"), defaultAspectConversion).toInt();
}

void VantrelSettings::setSlideshowAspectConversion(int conversion)
{
    store.setValue(QStringLiteral("slideshow/aspectConversion"), conversion);
}

int VantrelSettings::slideshowZoomPercent(int defaultZoomPercent) const
{
    return store.value(QStringLiteral("slideshow/zoomPercent"), defaultZoomPercent).toInt();
}

void VantrelSettings::setSlideshowZoomPercent(int percent)
{
    store.setValue(QStringLiteral("slideshow/zoomPercent"), percent);
}

double VantrelSettings::slideshowTransitionDuration(double defaultTransitionDuration) const
{
    return store.value(QStringLiteral("slideshow/transitionDuration"), defaultTransitionDuration).toDouble();
}

void VantrelSettings::setSlideshowTransitionDuration(double seconds)
{
    store.setValue(QStringLiteral("slideshow/transitionDuration"), seconds);
}

QString VantrelSettings::slideshowTransitionStyle(const QString& defaultTransitionStyle) const
{
    return store.value(QStringLiteral("slideshow/transitionStyle"), defaultTransitionStyle).toString();
}

void VantrelSettings::setSlideshowTransitionStyle(const QString& style)
{
    store.setValue(QStringLiteral("slideshow/transitionStyle"), style);
}

int VantrelSettings::slideshowTransitionSoftness(int defaultTransitionSoftness) const
{
    return store.value(QStringLiteral("slideshow/transitionSoftness"), defaultTransitionSoftness).toInt();
}

void VantrelSettings::setSlideshowTransitionSoftness(int softness)
{
    store.setValue(QStringLiteral("slideshow/transitionSoftness"), softness);
}

bool VantrelSettings::keyframesDragScrub() const
{
    return store.value(QStringLiteral("keyframes/dragScrub"), false).toBool();
}

void VantrelSettings::setKeyframesDragScrub(bool drag)
{
    store.setValue(QStringLiteral("keyframes/dragScrub"), drag);
    emit keyframesDragScrubChanged();
}

// Subtitles and notes

bool VantrelSettings::subtitlesTrackTimeline() const
{
    return store.value(QStringLiteral("subtitles/trackTimeline"), true).toBool();
}

void VantrelSettings::setSubtitlesTrackTimeline(bool track)
{
    store.setValue(QStringLiteral("subtitles/trackTimeline"), track);
}

bool VantrelSettings::subtitlesShowPrevNext() const
{
    return store.value(QStringLiteral("subtitles/showPrevNext"), true).toBool();
}

void VantrelSettings::setSubtitlesShowPrevNext(bool show)
{
    store.setValue(QStringLiteral("subtitles/showPrevNext"), show);
}

// A stored path only: Fenra starts no transcriber, so the default need not
// exist.
QString VantrelSettings::whisperExe() const
{
    return store
        .value(QStringLiteral("subtitles/whisperExe"),
               QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("whisper.cpp-main.exe")))
        .toString();
}

void VantrelSettings::setWhisperExe(const QString& path)
{
    store.setValue(QStringLiteral("subtitles/whisperExe"), path);
}

QString VantrelSettings::whisperModel() const
{
    return QString();
}

void VantrelSettings::setWhisperModel(const QString& path)
{
    store.setValue(QStringLiteral("subtitles/whisperModel"), path);
}

int VantrelSettings::notesZoom() const
{
    return store.value(QStringLiteral("notes/zoom"), 0).toInt();
}

void VantrelSettings::setNotesZoom(int zoom)
{
    store.setValue(QStringLiteral("notes/zoom"), zoom);
}

int VantrelSettings::undoLimit() const
{
    // No lower bound is applied: a stored 0 or negative limit reaches the caller as it is.
    return store.value(QStringLiteral("undoLimit"), 50).toInt();
}

void VantrelSettings::setUndoLimit(int limit)
{
    store.setValue(QStringLiteral("undoLimit"), limit);
}

bool VantrelSettings::warnLowMemory() const
{
    return store.value(QStringLiteral("warnLowMemory"), true).toBool();
}

void VantrelSettings::setWarnLowMemory(bool warn)
{
    store.setValue(QStringLiteral("warnLowMemory"), warn);
}

int VantrelSettings::backupPeriod() const
{
    // Minutes: 1440 is 24 times 60, so the period is one day unless stored otherwise.
    return store.value(QStringLiteral("backupPeriod"), 1440).toInt();
}

void VantrelSettings::setBackupPeriod(int minutes)
{
    store.setValue(QStringLiteral("backupPeriod"), minutes);
}

int VantrelSettings::timeFormat() const
{
    return store.value(QStringLiteral("timeFormat"), 2).toInt();
}

// The format is stored as a bare number and announced without an argument; slots call timeFormat()
// to get it.
void VantrelSettings::setTimeFormat(int format)
{
    store.setValue(QStringLiteral("timeFormat"), format);
    emit timeFormatChanged();
}
