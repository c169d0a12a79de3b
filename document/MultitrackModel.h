#pragma once

// The Qt item model over the MLT multitrack of one task.
//
// The model owns the task's tractor. Its playlists are the tracks (top-level
// rows), their entries are the clips and blanks (child rows 0..count-1), and
// the filters attached to a track's playlist follow as filter rows
// (count..count+f-1). MLT track 0 is a hidden background playlist that holds a
// colour clip as long as the timeline and the task's metadata producer.
//
// Every operation reports failure by -1, false, null, an invalid value or by
// doing nothing; none throws. Every edit ends with modified(). GUI thread only.

#include "engines/TaskServices.h"

#include <QAbstractItemModel>
#include <QList>
#include <QString>
#include <QUuid>
#include <memory>
#include <mlt++/Mlt.h>
#include <vector>

enum TrackType {
    AudioTrackType = 3,
    VideoTrackType = 4,
};

struct Track
{
    TrackType type = VideoTrackType;
    int number = 0;     // 0-based among the tracks of its kind ("V1" is 0)
    int mlt_index = 0;  // index of the track's playlist in the tractor
};

class MultitrackModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Roles {
        NameRole = Qt::UserRole + 1,  // 257
        ResourceRole = 259,           // only announced in change notifications
        ServiceRole = 260,            // only announced in change notifications
        IsBlankRole = 261,
        StartRole = 262,
        DurationRole = 263,
        InPointRole = 264,
        OutPointRole = 265,
        FramerateRole = 266,
        IsMuteRole = 267,
        IsHiddenRole = 268,
        IsAudioRole = 269,
        TrimNotifyRole = 270,         // only announced in change notifications
        ReservedFalseRole = 271,
        IsLockedRole = 272,
        SplitPartRole = 273,          // only announced in change notifications
        ThumbnailRole = 275,          // only announced in change notifications
        IsTopVideoRole = 278,
        IsTopVideoAliasRole = 279,
        IsFirstVideoRole = 280,
        IsFirstAudioRole = 281,
        IsLastAudioRole = 282,
        LengthRole = 384,
        RowKindRole = 385,            // 0 clip row, 1 filter row
        FilterRole = 386,             // void*: a new Mlt::Filter*, the receiver deletes it
        ProducerRole = 387,           // void*: a new Mlt::Producer*, the receiver deletes it
        UuidRole = 388,
    };

    explicit MultitrackModel(QObject* parent = nullptr);
    ~MultitrackModel() override;

    // Life of the multitrack.
    void createOrsetProfile(Mlt::Profile* profile);
    int createIfNeeded();
    void load(Mlt::Producer* producer, Mlt::Profile* profile);
    void close();
    Mlt::Tractor* tractor() const { return tractor_; }
    const QList<Track>& trackList() const { return trackList_; }

    // Tracks.
    int addVideoTrack();
    int addAudioTrack();
    int insertTrack(int trackIndex, TrackType type);
    void addBackgroundTrack();
    int bottomVideoTrackIndex() const;
    int bottomVideoTrackMltIndex() const;
    // The clip track: the bottom video track, which holds the task's clips
    // and its removal filters. Audio rows (a remix's music) lie below it, and
    // the rows above may be more video tracks, so that neither the last row
    // nor the row's number as an MLT track index names it. The last row when
    // there is no video track; -1, -1 without tracks.
    struct ClipTrack
    {
        int row = -1;       // in the track list (the model's top rows)
        int mltIndex = -1;  // among the tractor's tracks (a copy made from the XML has the same)
    };
    ClipTrack clipTrack() const;
    // Where the content of a track ends: the frame after its last clip that
    // is no blank; 0 for a track without one.
    int contentEnd(int trackIndex) const;
    // The video's length in frames: where the clip track's content ends.
    // Nothing the editor adds or moves (a region, a caption) reaches past it.
    int videoLength() const;
    // First and last frame (inclusive) of `length` frames wanted from
    // `start`, as the editor places them within the video: from `start`
    // when they fit, else ending on the video's last frame (started earlier
    // to keep their length), the whole video when it is shorter. Without a
    // video last < first.
    struct Span
    {
        int first = 0;
        int last = -1;
    };
    Span spanWithinVideo(int start, int length) const;
    // The filters attached to the clip track, in attachment order, each at
    // its index among the track's filters: new wrappers, never null.
    std::vector<std::unique_ptr<Mlt::Filter>> clipTrackFilters() const;
    int mltIndexForTrack(int trackIndex) const;
    // New wrappers that the caller deletes; null when there is none.
    Mlt::Transition* getTransition(const QString& name, int mltIndex) const;
    Mlt::Transition* getVideoBlendTransition(int mltIndex) const;
    void refreshVideoBlendTransitions();

    // Background and metadata. The metadata producer belongs to the model.
    Mlt::Producer* getBackgroundMetadata();
    Mlt::Producer* getBackgroundFromXML(Mlt::Tractor* tractor);
    int loadMetadataBackgroundFromXML();

    // Lookups.
    int clipIndex(int trackIndex, int position);
    std::unique_ptr<Mlt::ClipInfo> getClipInfo(int trackIndex, int clipIndex);
    std::unique_ptr<Mlt::ClipInfo> findClipByUuid(const QUuid& uuid, int& trackIndex, int& clipIndex);
    int clipIndex_fromUuid(QString uuid, int& trackIndex, int& clipIndex);
    QModelIndex makeIndex(int trackIndex, int clipIndex) const;
    // New wrappers that the caller deletes; null when there is none.
    Mlt::Filter* getFilter(const QString& name, Mlt::Service* service) const;
    Mlt::Filter* getFilter(const QString& name, int trackIndex) const;
    bool isTransition(Mlt::Playlist& playlist, int clipIndex) const;

    // MLT XML of a service; empty for a null or invalid service.
    QString XML(Mlt::Service* service = nullptr, bool withProfile = false, bool withMetadata = true);

    // Clip edits that are not slots.
    void adjustServiceFilterDurations(Mlt::Service& service, int duration);

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

public slots:
    Mlt::Profile* getProfile() const { return profile_; }
    Mlt::Playlist getTrackPlaylist(int trackIndex);
    int getDuration() const;

    // Uuids: "_vantrel:uuid", the braced uuid text and a newline.
    QUuid uuid(Mlt::Properties& properties) const;
    void setUuid(Mlt::Properties& properties, QUuid uid) const;
    QUuid ensureHasUuid(Mlt::Properties& properties) const;

    // Clip edits. trackIndex is a top-level row, clipIndex an entry of its playlist.
    int appendClip(int trackIndex, Mlt::Producer& clip, bool seek = true, bool notify = true);
    int insertClip(int trackIndex, Mlt::Producer& clip, int position, bool rippleAllTracks,
                   bool seek = true, bool notify = true);
    int overwriteClip(int trackIndex, Mlt::Producer& clip, int position, bool seek = true);
    QString overwrite(int trackIndex, Mlt::Producer& clip, int position, bool seek = true,
                      bool notify = true);
    void liftClip(int trackIndex, int clipIndex);
    void removeClip(int trackIndex, int clipIndex, bool rippleAllTracks);
    void splitClip(int trackIndex, int clipIndex, int position);
    // What splitClip(trackIndex, clipIndex, ...) adds to the task, counted as
    // a project's reader counts it: an entry and, for a clip, a copy of its
    // source with all that source plays, and the copies of its cut's filters
    // that the editor gives the new part.
    TaskCounts splitCounts(int trackIndex, int clipIndex);
    int trimClipIn(int trackIndex, int clipIndex, int delta, bool ripple, bool rippleAllTracks);
    int trimClipOut(int trackIndex, int clipIndex, int delta, bool ripple, bool rippleAllTracks);
    bool moveClip(int fromTrack, int toTrack, int clipIndex, int position, bool ripple,
                  bool rippleAllTracks);
    void moveClipToEnd(Mlt::Playlist& playlist, int trackIndex, int clipIndex, int position,
                       bool ripple, bool rippleAllTracks);
    void moveClipInBlank(Mlt::Playlist& playlist, int trackIndex, int clipIndex, int position,
                         bool ripple, bool rippleAllTracks);
    void removeRegion(int trackIndex, int position, int length);
    void insertOrAdjustBlankAt(QList<int> tracks, int position, int length);
    void consolidateBlanks(Mlt::Playlist& playlist, int trackIndex);
    void removeBlankPlaceholder(Mlt::Playlist& playlist, int trackIndex);
    void clearMixReferences(int trackIndex, int clipIndex);
    void notifyClipIn(int trackIndex, int clipIndex);
    void notifyClipOut(int trackIndex, int clipIndex);
    int filterIn(Mlt::Playlist& playlist, int clipIndex);
    int filterOut(Mlt::Playlist& playlist, int clipIndex);
    // Rebuilds a track from SegmentData pointers (null entries are skipped). A
    // timeline item hands static_cast<SegmentData*>(item), the address of its
    // record part, never its own address.
    int setClipIn_Out(int trackIndex, QList<void*>& ptr_list);

    // Cross-fade entries. The trim operations take the transition entry's
    // index; their validity checks take the index of the clip whose edge is
    // dragged (the transition lies at clipIndex + 1 for "In", clipIndex - 1 for "Out").
    bool addTransitionValid(int fromTrack, int toTrack, int clipIndex, int position, bool ripple);
    int addTransition(int trackIndex, int clipIndex, int position, bool ripple, bool rippleAllTracks);
    int my_addTransition(int trackIndex, int clipIndex, int position, bool ripple,
                         bool rippleAllTracks, Mlt::Transition& dissolve);
    void removeTransition(int trackIndex, int clipIndex);
    bool trimTransitionInValid(int trackIndex, int clipIndex, int delta);
    bool trimTransitionOutValid(int trackIndex, int clipIndex, int delta);
    void trimTransitionIn(int trackIndex, int clipIndex, int delta, bool slip = false);
    void trimTransitionOut(int trackIndex, int clipIndex, int delta, bool slip = false);
    bool addTransitionByTrimInValid(int trackIndex, int clipIndex, int delta);
    bool addTransitionByTrimOutValid(int trackIndex, int clipIndex, int delta);
    int addTransitionByTrimIn(int trackIndex, int clipIndex, int delta);
    void addTransitionByTrimOut(int trackIndex, int clipIndex, int delta);
    bool removeTransitionByTrimInValid(int trackIndex, int clipIndex, int delta);
    bool removeTransitionByTrimOutValid(int trackIndex, int clipIndex, int delta);
    void removeTransitionByTrimIn(int trackIndex, int clipIndex, int delta);
    void removeTransitionByTrimOut(int trackIndex, int clipIndex, int delta);

    // Filters attached to the clip track (clipTrack).
    int playlistAddFilter(int trackIndex, Mlt::Filter& filter, bool seek = true, bool notify = true);
    int setFilterIn_Out(Mlt::Filter* filter, int in, int out);
    // Takes over and deletes the wrapper when the filter is found.
    int removeFilterClip(Mlt::Filter* filter);

signals:
    void created();
    void aboutToClose();
    void closed();
    void modified();
    void seeked(int position, bool seekPlayer = true);
    void trackHeightChanged();
    void scaleFactorChanged();
    void showStatusMessage(QString);
    void durationChanged();
    void filteredChanged();
    void reloadRequested();
    void appended(int trackIndex, int clipIndex);
    void inserted(int trackIndex, int clipIndex);
    void overWritten(int trackIndex, int clipIndex);
    // The entry's producer; valid only during the emission.
    void removing(Mlt::Service* service);
    void noMoreEmptyTracks(bool isAudio);
    void addFilter_sig(int trackIndex, int clipIndex);

private slots:
    void adjustBackgroundDuration();

private:
    std::unique_ptr<Mlt::Playlist> playlistOf(int trackIndex) const;
    // No track of the same kind has a greater number.
    bool isLastOfKind(const Track& track) const;
    int filterRow(int trackIndex, Mlt::Filter* filter) const;
    void refreshTrackList(QList<Track>& list);
    void deleteTractor();
    std::unique_ptr<Mlt::Producer> copyOf(Mlt::Producer& parent);
    void placeClip(Mlt::Playlist& playlist, int trackIndex, int row, Mlt::Producer& clip);
    void insertBlank(Mlt::Playlist& playlist, int trackIndex, int row, int length);
    void appendGapAndClip(Mlt::Playlist& playlist, int trackIndex, Mlt::Producer& clip, int position);
    void removeEntry(Mlt::Playlist& playlist, int trackIndex, int row);
    void resizeEntry(Mlt::Playlist& playlist, int trackIndex, int row, int in, int out,
                     const QList<int>& roles);
    void liftEntry(Mlt::Playlist& playlist, int trackIndex, int row);
    void emitRemoving(Mlt::Playlist& playlist, int row);
    void emitDataChanged(int trackIndex, int row, const QList<int>& roles);
    void emitSeekedToEnd(Mlt::Playlist& playlist, int row, bool seek);
    // The track a clip goes to, with the clip's play time; null when there is
    // no such track or nothing of the clip would be on the timeline.
    std::unique_ptr<Mlt::Playlist> placementTrack(int trackIndex, Mlt::Producer& clip, int position,
                                                  int& length);
    bool trimHead(Mlt::Producer& clip, int& position, int& length);
    // The entry that starts at `position`, splitting the one under it; -1 when it cannot be split.
    int entryStartingAt(Mlt::Playlist& playlist, int trackIndex, int position, bool headTrimmed,
                        bool announceRight);
    bool splitAt(Mlt::Playlist& playlist, int trackIndex, int clipIndex, int position);
    void removeFrames(Mlt::Playlist& playlist, int trackIndex, int row, int position, int frames,
                      bool announce);
    int makeMix(Mlt::Playlist& playlist, int trackIndex, int clipIndex, int length, int kind);
    void retimeTransition(Mlt::Playlist& playlist, int trackIndex, int transitionIndex,
                          int inDelta, int outDelta, bool slip);
    QList<int> rippleTracks(int trackIndex) const;
    std::unique_ptr<Mlt::Playlist> trimTarget(int trackIndex, int clipIndex, bool ripple,
                                              bool rippleAllTracks, QList<int>& others);
    void rippleOthers(const QList<int>& others, int removeAt, int insertAt, int delta);

    Mlt::Producer* metadataProducer_ = nullptr;
    Mlt::Tractor* tractor_ = nullptr;
    QList<Track> trackList_;
    bool transitionPending_ = false;
    Mlt::Profile* profile_ = nullptr;
    std::unique_ptr<Mlt::Profile> ownProfile_;  // when no profile was handed in
};
