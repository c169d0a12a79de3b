/*
 * Puts typed getters and setters in front of two SettingsFile stores, so callers deal in values
 * such as QColor or QKeySequence lists and need no access to the stores. Code reaches the object
 * through singleton(), because the constructors are private. A subset of the settings is also
 * published as Qt properties, where a NOTIFY signal tells bindings to read again; the rest are
 * plain C++ calls. The layout, shortcut and column methods take a name as well, so one method
 * serves many entries.
 */
#pragma once

// The process-wide preferences store: the main settings store (the
// application's default scope, or "vantrel.ini" in a redirected data folder),
// a second store for recently used files, and the application data folder
// below which the presets live. GUI thread only. A store file that cannot be
// read is replaced for the run by a fresh one, with a warning
// (settingsFileForThisRun); the data folder stays.

#include "settings/SettingsFile.h"

#include <QByteArray>
#include <QColor>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

// Bindings to the properties below refresh only when the NOTIFY signal is emitted, so a setter
// behind such a property has to emit it on a change. playerAudioChannels and playerGPU have no
// WRITE, which makes them read-only to QML although C++ setters exist. appDataLocation is
// CONSTANT: it has no signal, and a binding that has read it is not told of a different folder
// later.
class VantrelSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool timelineDragScrub READ timelineDragScrub WRITE setTimelineDragScrub NOTIFY timelineDragScrubChanged)
    Q_PROPERTY(bool timelineShowWaveforms READ timelineShowWaveforms WRITE setTimelineShowWaveforms NOTIFY
                   timelineShowWaveformsChanged)
    Q_PROPERTY(bool timelineShowThumbnails READ timelineShowThumbnails WRITE setTimelineShowThumbnails NOTIFY
                   timelineShowThumbnailsChanged)
    Q_PROPERTY(bool timelineRipple READ timelineRipple WRITE setTimelineRipple NOTIFY timelineRippleChanged)
    Q_PROPERTY(bool timelineRippleAllTracks READ timelineRippleAllTracks WRITE setTimelineRippleAllTracks NOTIFY
                   timelineRippleAllTracksChanged)
    Q_PROPERTY(bool timelineRippleMarkers READ timelineRippleMarkers WRITE setTimelineRippleMarkers NOTIFY
                   timelineRippleMarkersChanged)
    Q_PROPERTY(bool timelineSnap READ timelineSnap WRITE setTimelineSnap NOTIFY timelineSnapChanged)
    Q_PROPERTY(bool timelineScrollZoom READ timelineScrollZoom WRITE setTimelineScrollZoom NOTIFY
                   timelineScrollZoomChanged)
    Q_PROPERTY(bool timelineFramebufferWaveform READ timelineFramebufferWaveform WRITE
                   setTimelineFramebufferWaveform NOTIFY timelineFramebufferWaveformChanged)
    Q_PROPERTY(QString openPath READ openPath WRITE setOpenPath NOTIFY openPathChanged)
    Q_PROPERTY(QString savePath READ savePath WRITE setSavePath NOTIFY savePathChanged)
    Q_PROPERTY(QString playlistThumbnails READ playlistThumbnails WRITE setPlaylistThumbnails NOTIFY
                   playlistThumbnailsChanged)
    Q_PROPERTY(QString viewMode READ viewMode WRITE setViewMode NOTIFY viewModeChanged)
    Q_PROPERTY(int playerAudioChannels READ playerAudioChannels NOTIFY playerAudioChannelsChanged)
    Q_PROPERTY(bool playerGPU READ playerGPU NOTIFY playerGpuChanged)
    Q_PROPERTY(double audioInDuration READ audioInDuration WRITE setAudioInDuration NOTIFY audioInDurationChanged)
    Q_PROPERTY(double audioOutDuration READ audioOutDuration WRITE setAudioOutDuration NOTIFY audioOutDurationChanged)
    Q_PROPERTY(double videoInDuration READ videoInDuration WRITE setVideoInDuration NOTIFY videoInDurationChanged)
    Q_PROPERTY(double videoOutDuration READ videoOutDuration WRITE setVideoOutDuration NOTIFY videoOutDurationChanged)
    Q_PROPERTY(bool smallIcons READ smallIcons WRITE setSmallIcons NOTIFY smallIconsChanged)
    Q_PROPERTY(bool askOutputFilter READ askOutputFilter WRITE setAskOutputFilter NOTIFY askOutputFilterChanged)
    Q_PROPERTY(QString appDataLocation READ appDataLocation CONSTANT)
    Q_PROPERTY(TimelineScrolling timelineScrolling READ timelineScrolling WRITE setTimelineScrolling NOTIFY
                   timelineScrollingChanged)
    Q_PROPERTY(bool timelineRectangleSelect READ timelineRectangleSelect WRITE setTimelineRectangleSelect NOTIFY
                   timelineRectangleSelectChanged)
    Q_PROPERTY(bool keyframesDragScrub READ keyframesDragScrub WRITE setKeyframesDragScrub NOTIFY
                   keyframesDragScrubChanged)

public:
    // The values follow from position: NoScrolling is 0, CenterPlayhead 1, PageScrolling 2 and
    // SmoothScrolling 3. Inserting a mode before the end renumbers those after it, which changes
    // the meaning of a number kept anywhere else, so add new ones last.
    enum TimelineScrolling { NoScrolling, CenterPlayhead, PageScrolling, SmoothScrolling };
    // Registers the enum with the meta-object system, so that the timelineScrolling property can
    // be used by enumerator name as well as by number.
    Q_ENUM(TimelineScrolling)

    // The process-wide instance, made on first use; never null. A later call
    // may replace it, so callers never keep the pointer.
    static VantrelSettings* singleton();
    // The redirected data folder when one is set, else the platform's
    // writable application-local data folder. Creates nothing.
    QString appDataLocation() const;
    // Static, so it can be called before singleton() has made an instance, whereas
    // setAppDataLocally() needs one.
    static void setAppDataForSession(const QString& dir);
    // Fetch the instance again through singleton() after changing the folder, and ask
    // appDataLocation() anew, since a path string taken earlier is a copy that does not follow the
    // change.
    void setAppDataLocally(const QString& dir);
    void sync();
    // Invokable, so QML can call it by name; sync() is reachable from C++ only.
    Q_INVOKABLE void reset();
    // True when SDL_AUDIODRIVER is set.
    static bool log();

    // Layouts are addressed by name, and each one pairs a geometry with a state. The list returned
    // is a copy, so changing it leaves the saved layouts alone.
    QStringList layouts() const;
    // Both blobs are QByteArray, so swapping geometry and state still compiles; keep the order
    // shown. The bool result is the only report to the caller, as no signal announces a change of
    // layouts.
    bool setLayout(const QString& name, const QByteArray& geometry, const QByteArray& state);
    bool removeLayout(const QString& name);
    // Not const, unlike most getters here, so neither this nor layoutState() can be called through
    // a const reference or pointer.
    QByteArray layoutGeometry(const QString& name);
    QByteArray layoutState(const QString& name);

    // Returns a list by value. To add an entry, take the list, edit the copy and hand the whole of
    // it back to setRecent().
    QStringList recent() const;
    void setRecent(const QStringList& list);
    // Kept apart from recent() with a setter of its own, and not const, so it needs a mutable
    // instance.
    QStringList projects();
    void setProjects(const QStringList& list);
    // A getter for a flag, paired with setClearRecent(); it is not the call that empties the list.
    // clearShortcuts(), named alike, is an action.
    bool clearRecent() const;
    void setClearRecent(bool clear);

    // One action name maps to a list, so an action can have several key sequences; an empty list
    // is a valid argument to setShortcuts() as far as the type goes.
    QList<QKeySequence> shortcuts(const QString& name) const;
    void setShortcuts(const QString& name, const QList<QKeySequence>& shortcuts);
    void clearShortcuts(const QString& name);

    // The per-name flags from here to the loudness meters have no change signal, so a view that is
    // already open has to read them again itself to notice a change made elsewhere.
    bool markersColumn(const QString& name) const;
    void setMarkersColumn(const QString& name, bool visible);
    bool playlistColumn(const QString& name) const;
    void setPlaylistColumn(const QString& name, bool visible);
    bool subtitlesColumn(const QString& name) const;
    void setSubtitlesColumn(const QString& name, bool visible);
    bool loudnessScopeShowMeter(const QString& meter) const;
    void setLoudnessScopeShowMeter(const QString& meter, bool show);
    QString filterFavorite(const QString& filterName) const;
    // Both arguments are strings, so a swapped call compiles; the filter name comes first, as in
    // the getter.
    void setFilterFavorite(const QString& filterName, const QString& value);

    // General
    QString language() const;
    void setLanguage(const QString& language);
    double imageDuration() const;
    void setImageDuration(double seconds);
    QString openPath() const;
    void setOpenPath(const QString& path);
    QString savePath() const;
    void setSavePath(const QString& path);
    QString theme() const;
    void setTheme(const QString& theme);
    // The getter and setter differ in type: the setter takes a string and the getter gives a
    // QThread::Priority, so the result of one cannot be passed to the other. QThread is included
    // in full for this nested enum, which a forward declaration could not supply.
    QThread::Priority jobPriority() const;
    void setJobPriority(const QString& priority);
    bool showTitleBars() const;
    void setShowTitleBars(bool show);
    bool showToolBar() const;
    void setShowToolBar(bool show);
    bool textUnderIcons() const;
    void setTextUnderIcons(bool show);
    bool smallIcons() const;
    void setSmallIcons(bool small);
    QByteArray windowGeometry() const;
    void setWindowGeometry(const QByteArray& geometry);
    // A second geometry beside windowGeometry(), with its own setter; windowStateDefault() does
    // the same for the state. Setting one of a pair is a separate call from setting the other.
    QByteArray windowGeometryDefault() const;
    void setWindowGeometryDefault(const QByteArray& geometry);
    QByteArray windowState() const;
    void setWindowState(const QByteArray& state);
    QByteArray windowStateDefault() const;
    void setWindowStateDefault(const QByteArray& state);
    QString viewMode() const;
    void setViewMode(const QString& mode);
    QString exportFrameSuffix() const;
    void setExportFrameSuffix(const QString& suffix);

    // Encode
    QString encodePath() const;
    void setEncodePath(const QString& path);
    bool encodeFreeSpaceCheck() const;
    void setEncodeFreeSpaceCheck(bool check);
    bool encodeUseHardware() const;
    void setEncodeUseHardware(bool use);
    QStringList encodeHardware() const;
    void setEncodeHardware(const QStringList& codecs);
    bool encodeAdvanced() const;
    void setEncodeAdvanced(bool advanced);
    bool convertAdvanced() const;
    void setConvertAdvanced(bool advanced);
    bool showConvertClipDialog() const;
    void setShowConvertClipDialog(bool show);
    bool encodeParallelProcessing() const;
    void setEncodeParallelProcessing(bool parallel);

    // Player
    int playerAudioChannels() const;
    void setPlayerAudioChannels(int channels);
    QString playerDeinterlacer() const;
    void setPlayerDeinterlacer(const QString& deinterlacer);
    QString playerExternal() const;
    void setPlayerExternal(const QString& external);
    bool playerGPU() const;
    void setPlayerGPU(bool gpu);
    // Has no setter in this class, so callers can only query it.
    bool playerWarnGPU() const;
    bool playerJACK() const;
    void setPlayerJACK(bool jack);
    QString playerInterpolation() const;
    void setPlayerInterpolation(const QString& interpolation);
    int playerKeyerMode() const;
    void setPlayerKeyerMode(int mode);
    bool playerMuted() const;
    void setPlayerMuted(bool muted);
    QString playerProfile() const;
    void setPlayerProfile(const QString& profile);
    bool playerProgressive() const;
    void setPlayerProgressive(bool progressive);
    bool playerRealtime() const;
    void setPlayerRealtime(bool realtime);
    bool playerScrubAudio() const;
    void setPlayerScrubAudio(bool scrub);
    int playerVolume() const;
    void setPlayerVolume(int volume);
    float playerZoom() const;
    void setPlayerZoom(float zoom);
    int playerPreviewScale() const;
    void setPlayerPreviewScale(int scale);
    // Whole milliseconds, while the jump below and the fade durations are seconds in a double:
    // half a second is 500 here and 0.5 there.
    int playerVideoDelayMs() const;
    void setPlayerVideoDelayMs(int ms);
    double playerJumpSeconds() const;
    void setPlayerJumpSeconds(double seconds);
    QString playerAudioDriver() const;
    void setPlayerAudioDriver(const QString& driver);

    // Playlist
    QString playlistThumbnails() const;
    void setPlaylistThumbnails(const QString& size);
    bool playlistAutoplay() const;
    void setPlaylistAutoplay(bool autoplay);

    // Timeline
    bool timelineDragScrub() const;
    void setTimelineDragScrub(bool drag);
    bool timelineShowWaveforms() const;
    void setTimelineShowWaveforms(bool show);
    bool timelineShowThumbnails() const;
    void setTimelineShowThumbnails(bool show);
    bool timelineRipple() const;
    void setTimelineRipple(bool ripple);
    bool timelineRippleAllTracks() const;
    void setTimelineRippleAllTracks(bool ripple);
    bool timelineRippleMarkers() const;
    void setTimelineRippleMarkers(bool ripple);
    bool timelineSnap() const;
    void setTimelineSnap(bool snap);
    int timelineTrackHeight() const;
    void setTimelineTrackHeight(int height);
    bool timelineScrollZoom() const;
    void setTimelineScrollZoom(bool zoom);
    bool timelineFramebufferWaveform() const;
    void setTimelineFramebufferWaveform(bool framebuffer);
    int timelineAudioReferenceTrack() const;
    void setTimelineAudioReferenceTrack(int track);
    double timelineAudioReferenceSpeedRange() const;
    void setTimelineAudioReferenceSpeedRange(double range);
    bool timelinePreviewTransition() const;
    void setTimelinePreviewTransition(bool preview);
    // Has a change signal but no Q_PROPERTY, so C++ can connect to it while QML cannot bind to the
    // value.
    bool timelineAutoAddTracks() const;
    void setTimelineAutoAddTracks(bool autoAdd);
    bool timelineRectangleSelect() const;
    void setTimelineRectangleSelect(bool select);
    TimelineScrolling timelineScrolling() const;
    void setTimelineScrolling(TimelineScrolling mode);

    // Filters
    double audioInDuration() const;
    void setAudioInDuration(double seconds);
    double audioOutDuration() const;
    void setAudioOutDuration(double seconds);
    double videoInDuration() const;
    void setVideoInDuration(double seconds);
    double videoOutDuration() const;
    void setVideoOutDuration(double seconds);
    bool askOutputFilter() const;
    void setAskOutputFilter(bool ask);

    // Markers
    int markersSortColumn() const;
    void setMarkersSortColumn(int column);
    Qt::SortOrder markersSortOrder() const;
    void setMarkersSortOrder(Qt::SortOrder order);
    QColor markersColor() const;
    void setMarkersColor(const QColor& color);

    // Start-up and upgrades
    int drawMethod() const;
    void setDrawMethod(int method);
    bool noUpgrade() const;
    void setNoUpgrade(bool value);
    bool checkUpgradeAutomatic() const;
    void setCheckUpgradeAutomatic(bool value);
    bool askUpgradeAutomatic() const;
    void setAskUpgradeAutomatic(bool value);
    bool askChangeVideoMode() const;
    void setAskChangeVideoMode(bool value);
    int layoutMode() const;
    void setLayoutMode(int mode);

    // Folders and tools
    QString projectsFolder() const;
    void setProjectsFolder(const QString& path);
    QString audioInput() const;
    void setAudioInput(const QString& name);
    QString videoInput() const;
    void setVideoInput(const QString& name);
    QString glaxnimatePath() const;
    void setGlaxnimatePath(const QString& path);
    bool exportRangeMarkers() const;
    void setExportRangeMarkers(bool value);

    // Proxies
    bool proxyEnabled() const;
    void setProxyEnabled(bool enabled);
    QString proxyFolder() const;
    void setProxyFolder(const QString& path);
    bool proxyUseProjectFolder() const;
    void setProxyUseProjectFolder(bool use);
    bool proxyUseHardware() const;
    void setProxyUseHardware(bool use);

    // Slide shows: the default is the caller's.
    double slideshowClipDuration(double defaultClipDuration) const;
    void setSlideshowClipDuration(double seconds);
    // The fallback is passed in on each call, so callers of the same setting should agree on it:
    // with nothing stored, two that pass 1 and 2 may see different values.
    int slideshowAspectConversion(int defaultAspectConversion) const;
    void setSlideshowAspectConversion(int conversion);
    int slideshowZoomPercent(int defaultZoomPercent) const;
    void setSlideshowZoomPercent(int percent);
    double slideshowTransitionDuration(double defaultTransitionDuration) const;
    void setSlideshowTransitionDuration(double seconds);
    QString slideshowTransitionStyle(const QString& defaultTransitionStyle) const;
    void setSlideshowTransitionStyle(const QString& style);
    int slideshowTransitionSoftness(int defaultTransitionSoftness) const;
    void setSlideshowTransitionSoftness(int softness);

    bool keyframesDragScrub() const;
    void setKeyframesDragScrub(bool drag);

    // Subtitles and notes
    bool subtitlesTrackTimeline() const;
    void setSubtitlesTrackTimeline(bool track);
    bool subtitlesShowPrevNext() const;
    void setSubtitlesShowPrevNext(bool show);
    QString whisperExe() const;
    void setWhisperExe(const QString& path);
    QString whisperModel() const;
    void setWhisperModel(const QString& path);
    int notesZoom() const;
    void setNotesZoom(int zoom);

    int undoLimit() const;
    void setUndoLimit(int limit);
    bool warnLowMemory() const;
    void setWarnLowMemory(bool warn);
    // Counted in minutes, unlike the other times in this class.
    int backupPeriod() const;
    void setBackupPeriod(int minutes);
    int timeFormat() const;
    void setTimeFormat(int format);

    ~VantrelSettings() override;

signals:
    void openPathChanged();
    void savePathChanged();
    void timelineDragScrubChanged();
    void timelineShowWaveformsChanged();
    void timelineShowThumbnailsChanged();
    void timelineRippleChanged();
    void timelineRippleAllTracksChanged();
    void timelineRippleMarkersChanged();
    void timelineSnapChanged();
    void timelineScrollZoomChanged();
    void timelineFramebufferWaveformChanged();
    void playlistThumbnailsChanged();
    void viewModeChanged();
    void smallIconsChanged();
    void askOutputFilterChanged();
    void timelineScrollingChanged();
    void timelineAutoAddTracksChanged();
    void timelineRectangleSelectChanged();
    void timeFormatChanged();
    void keyframesDragScrubChanged();
    // The one signal that carries the new value; the others have no arguments, so their receivers
    // call the getter.
    void playerAudioChannelsChanged(int channels);
    // Spelled Gpu while the property is playerGPU. QML handlers take their name from the signal,
    // so the handler is onPlayerGpuChanged.
    void playerGpuChanged();
    void audioInDurationChanged();
    void audioOutDurationChanged();
    void videoInDurationChanged();
    void videoOutDurationChanged();

private:
    VantrelSettings();
    // Explicit, so a plain string never turns into a settings object by conversion. The parameter
    // has the same name as the member and hides it inside the constructor, where the member needs
    // this->.
    explicit VantrelSettings(const QString& appDataDir);
    void migrateLayout();
    void migrateRecent();

    // Members are built in declaration order whatever the initialiser list says: store, then
    // appDataDir, then recentStore, and destroyed in reverse. An initialiser for store must
    // therefore not read the other two.
    SettingsFile store;
    QString appDataDir;
    // Declared after appDataDir, so its initialiser may use the folder; moving it up would read a
    // string not yet constructed.
    SettingsFile recentStore;
};
