/*
 * Keeps an MLT tractor as the timeline and shows it as a two-level Qt item model: tracks on top,
 * and under each track its playlist entries followed by the filters attached to that playlist.
 * trackList_ maps model rows to MLT track indices, with video rows first from the top layer down
 * and audio rows after them; a background track sits in the tractor but has no row. Edits reach a
 * track through playlistOf, wrap each MLT change in the matching Qt row signals, tidy blanks where
 * needed and mostly end in modified(), which re-fits the background's length. Cross-fades are
 * playlist entries of their own, built by makeMix and re-timed or removed by the transition
 * methods. Row numbers hold only until the next edit, since merging blanks and splitting clips
 * shift them, so code that continues after an edit looks entries up again by frame position.
 */
#include "document/MultitrackModel.h"

#include "document/SegmentData.h"
#include "engines/FenraMlt.h"
#include "engines/MltXmlPieces.h"

#include <QDebug>
#include <QThreadPool>
#include <algorithm>
#include <functional>

namespace {
// Marks an index as a track row. Entry and filter rows carry their track's row number in the same
// field instead, which is how parent() finds the way back.
constexpr quintptr kTrackId = quintptr(-1);
// MLT's XML writer skips names that begin with an underscore, so a uuid kept here does not travel
// into a copy made through XML.
const char kUuidProperty[] = "_vantrel:uuid";
// makeMix sets this on the tractor of a cross-fade entry, and isTransition recognises the entry by
// it.
const char kTransitionProperty[] = "vantrel:transition";

// Tells a property that is set, even to "0" or to empty text, from one that is absent; get_int
// could not, as it gives 0 for both.
bool hasProperty(Mlt::Properties& properties, const char* name)
{
    return properties.get(name) != nullptr;
}

// Walks the tractor's chain of planted services (newest first) and hands each
// of the given type to `visit` until it returns true.
void visitPlanted(Mlt::Tractor& tractor, mlt_service_type type,
                  const std::function<bool(Mlt::Service&)>& visit)
{
    // Planting puts a service between the tractor and what was connected before, so following
    // producer() leads from the newest planted service down towards the multitrack.
    std::unique_ptr<Mlt::Service> service(tractor.producer());
    while (service && service->is_valid()) {
        if (service->type() == type && visit(*service))
            return;
        // The next wrapper is fetched from the current one before reset() frees the current one,
        // so the walk never reads a freed wrapper.
        service.reset(service->producer());
    }
}

// A new wrapper of the first planted service of a type with the given
// "mlt_service" on the given track, or null.
template <class T, class TrackOf>
T* findPlanted(Mlt::Tractor* tractor, mlt_service_type type, const QString& name, int track,
               TrackOf trackOf)
{
    if (!tractor)
        return nullptr;
    // Held in a variable so that the bytes outlive the lambda calls that compare against them.
    const QByteArray wanted = name.toUtf8();
    T* found = nullptr;
    visitPlanted(*tractor, type, [&](Mlt::Service& service) {
        T candidate(service);
        if (qstrcmp(candidate.get("mlt_service"), wanted.constData()) != 0 || trackOf(candidate) != track)
            return false;
        // A heap wrapper around the same MLT service; whoever asked for it has to delete it. As
        // the walk goes newest first, the latest planted match wins.
        found = new T(candidate);
        return true;
    });
    return found;
}

// The parent producer of an entry's cut, as a new wrapper.
std::unique_ptr<Mlt::Producer> parentOf(Mlt::Producer& cut)
{
    // Playlist entries are cuts: they hold their own in and out, while source length, filters on
    // the source and the cross-fade mark live on the parent.
    return std::make_unique<Mlt::Producer>(cut.get_parent());
}
} // namespace

// ---------------------------------------------------------------------------
// Construction and life

MultitrackModel::MultitrackModel(QObject* parent)
    : QAbstractItemModel(parent)
{
    // Each emission of modified() therefore re-fits the black background clip. An edit that stays
    // silent leaves the background at its former length until the next one.
    connect(this, &MultitrackModel::modified, this, &MultitrackModel::adjustBackgroundDuration);
}

// The tractor and metadata wrappers are raw owned pointers, and close() is what frees them. It
// also resets the model and emits closed(), so listeners still hear of it.
MultitrackModel::~MultitrackModel()
{
    if (tractor_)
        close();
    qDebug() << "清理MultitrackModel 内存";
}

// Chooses the profile later MLT objects are built with. A given profile is only borrowed and must
// outlive its use here; null selects a profile the model owns.
void MultitrackModel::createOrsetProfile(Mlt::Profile* profile)
{
    if (profile) {
        profile_ = profile;
    } else {
        // Kept once made: the MLT objects already built hold on to it.
        if (!ownProfile_)
            ownProfile_ = std::make_unique<Mlt::Profile>();
        profile_ = ownProfile_.get();
    }
}

// One call does one step: with no tractor it builds one holding just the background, and with a
// tractor but no rows it adds the first video track. A caller that needs a track right away checks
// trackList_ afterwards, as getTrackPlaylist and appendClip do.
int MultitrackModel::createIfNeeded()
{
    if (!profile_)
        createOrsetProfile(nullptr);
    if (!tractor_) {
        tractor_ = new Mlt::Tractor(*profile_);
        // An explicit profile is one MLT regards as chosen, so loading XML later, as copyOf does,
        // does not replace its settings.
        profile_->set_explicit(1);
        tractor_->set("vantrel", 1);
        addBackgroundTrack();
    } else if (trackList_.isEmpty()) {
        addVideoTrack();
    }
    return 1;
}

// Sends no model signals, so callers put it between beginResetModel and endResetModel. The
// wrappers go together with trackList_, whose MLT indices mean nothing without the tractor.
void MultitrackModel::deleteTractor()
{
    delete metadataProducer_;
    metadataProducer_ = nullptr;
    delete tractor_;
    tractor_ = nullptr;
    trackList_.clear();
}

// Replaces the timeline with a producer that must be a tractor. The old timeline is dropped before
// the new one is checked, so a refused producer leaves the model empty rather than unchanged.
void MultitrackModel::load(Mlt::Producer* producer, Mlt::Profile* profile)
{
    if (tractor_) {
        beginResetModel();
        deleteTractor();
        endResetModel();
    }
    profile_ = profile;
    // MLT tells a tractor by its "resource"; anything else must not be taken for one.
    if (!producer || !producer->is_valid() || !profile_
        || producer->type() != mlt_service_tractor_type)
        return;
    producer->set("mlt_type", "mlt_producer");
    producer->set("resource", "<tractor>");
    profile_->set_explicit(1);

    auto* tractor = new Mlt::Tractor(*producer);
    if (!tractor->is_valid()) {
        delete tractor;
        return;
    }
    tractor_ = tractor;

    // The tracks are gathered into a local list first, because Qt must be told of the rows by
    // beginInsertRows before rowCount() starts to report them.
    QList<Track> list;
    refreshTrackList(list);
    if (!list.isEmpty()) {
        beginInsertRows(QModelIndex(), 0, int(list.size()) - 1);
        trackList_ = list;
        endInsertRows();
    }
    // Called directly, because loading does not emit modified().
    adjustBackgroundDuration();
    // Null when the project carries no such producer; getBackgroundMetadata then makes one on
    // first demand.
    metadataProducer_ = getBackgroundFromXML(tractor_);
    emit created();
    emit filteredChanged();
    emit scaleFactorChanged();
}

void MultitrackModel::close()
{
    if (!tractor_)
        return;
    beginResetModel();
    deleteTractor();
    endResetModel();
    emit closed();
}

// Sorts the tractor's tracks into rows in two passes. Video tracks are prepended, so the highest
// MLT index comes out on top, and audio tracks are appended. With the background at 0, video at 1
// and 2 and audio at 3, the rows become V2, V1, A1.
void MultitrackModel::refreshTrackList(QList<Track>& list)
{
    std::vector<std::unique_ptr<Mlt::Producer>> tracks;
    QStringList ids;
    for (int i = 0; i < tractor_->count(); ++i) {
        std::unique_ptr<Mlt::Producer> track(tractor_->track(i));
        // A bad track becomes a null entry instead of being left out, so that position i in both
        // lists stays the MLT track index.
        if (track && !track->is_valid())
            track.reset();
        ids << (track ? QString::fromUtf8(track->get("id")) : QString());
        tracks.push_back(std::move(track));
    }
    // A track called "playlist1" is passed over in the audio pass only in projects that also hold
    // a "black_track".
    const bool blackTrack = ids.contains(QStringLiteral("black_track"));
    // Names stored in the project are kept; only a track without one gets the kind's letter and
    // its number counted from 1.
    auto nameIfUnnamed = [](Mlt::Producer& track, const char* prefix, int n) {
        if (QString::fromUtf8(track.get("vantrel:name")).isEmpty())
            track.set("vantrel:name", (prefix + QString::number(n)).toUtf8().constData());
    };

    int v = 0;
    for (int i = 0; i < int(tracks.size()); ++i) {
        Mlt::Producer* track = tracks[i].get();
        if (!track || ids[i] == QLatin1String("black_track") || ids[i] == QLatin1String("background")
            || hasProperty(*track, "vantrel:playlist") || hasProperty(*track, "vantrel:audio"))
            continue;
        // A track without a video mark is judged by MLT's "hide" bits, 1 for the picture and 2 for
        // the sound. The sound bit is masked off, so hide 0 and hide 2 both count as video: muting
        // a track does not change its kind.
        if (!hasProperty(*track, "vantrel:video") && (track->get_int("hide") & ~2) != 0)
            continue;
        ++v;
        // The stored number starts at 0 and counts from the bottom layer up, while the shown name
        // starts at 1.
        list.insert(0, Track{VideoTrackType, v - 1, i});
        nameIfUnnamed(*track, "V", v);
        if (v == 1) {
            std::unique_ptr<Mlt::Transition> blend(getVideoBlendTransition(1));
            if (blend)
                blend->set("disable", 1);
        }
    }

    int a = 0;
    for (int i = 0; i < int(tracks.size()); ++i) {
        Mlt::Producer* track = tracks[i].get();
        if (!track || ids[i] == QLatin1String("black_track") || ids[i] == QLatin1String("main_bin")
            || ids[i] == QLatin1String("main bin") || (ids[i] == QLatin1String("playlist1") && blackTrack)
            || hasProperty(*track, "vantrel:playlist") || hasProperty(*track, "vantrel:video"))
            continue;
        // The counterpart for audio: with the sound bit masked off, the picture must be hidden, so
        // hide 1 and hide 3 are audio tracks.
        if (!hasProperty(*track, "vantrel:audio") && (track->get_int("hide") & ~2) != 1)
            continue;
        ++a;
        list.append(Track{AudioTrackType, a - 1, i});
        nameIfUnnamed(*track, "A", a);
    }
}

// ---------------------------------------------------------------------------
// Tracks

namespace {
// Sums a track's sound onto track 0. Every track added later gets its own mix, so without this
// call a new track would be silent. When the "mix" service is missing, the track is simply left
// without one.
void plantMix(Mlt::Tractor& tractor, Mlt::Profile& profile, int bTrack)
{
    Mlt::Transition mix(profile, "mix");
    qDebug() << "mix transition" << (mix.is_valid() ? "true" : "false");
    if (!mix.is_valid())
        return;
    // always_active makes the transition run over the whole timeline whatever its in and out are,
    // and sum adds the samples instead of fading between the two tracks.
    mix.set("always_active", 1);
    mix.set("sum", 1);
    tractor.plant_transition(mix, 0, bTrack);
}

// The video blend; "qtblend" stands in when cairoblend is missing.
std::unique_ptr<Mlt::Transition> makeBlend(Mlt::Profile& profile)
{
    // The result is never null but may be invalid when neither service is installed, so callers
    // test is_valid() before planting it.
    auto blend = std::make_unique<Mlt::Transition>(profile, "frei0r.cairoblend");
    if (blend->is_valid()) {
        blend->set("threads", 0);
    } else {
        blend = std::make_unique<Mlt::Transition>(profile, "qtblend");
        if (blend->is_valid())
            blend->debug("Object");
        qDebug() << "混合Transition";
    }
    qDebug() << "blend transition" << (blend->is_valid() ? "true" : "false");
    return blend;
}
} // namespace

// Puts a new video track on top of the others and returns its row, 0. Without a tractor it only
// has createIfNeeded build one and adds no track in that call.
int MultitrackModel::addVideoTrack()
{
    if (!tractor_) {
        createIfNeeded();
        return 0;
    }
    // The count before adding is the index the new track will get, which places it after all
    // present tracks, audio tracks included.
    const int i = tractor_->count();
    Mlt::Playlist playlist(*profile_);
    playlist.set("vantrel:video", 1);
    // The argument is the blank's last frame, so 0 gives one frame. This placeholder keeps an
    // empty track from having no entries; removeBlankPlaceholder takes it out before the first
    // clip is appended.
    playlist.blank(0);
    tractor_->set_track(playlist, i);

    // The cache of open avformat decoders grows with the thread pool and the track count, so that
    // decoders in use are not closed and reopened all the time. A pool of 8 threads with 3 tracks
    // gives 8 + 6 = 14; the floor is 4.
    const int threads = QThreadPool::globalInstance()->maxThreadCount() + 2 * tractor_->count();
    mlt_service_cache_set_size(tractor_->get_service(), "producer_avformat", std::max(4, threads));

    plantMix(*tractor_, *profile_, i);

    // Counted before the new row exists, so the count is also the new track's number from 0.
    int videoTracks = 0;
    for (const Track& t : trackList_)
        videoTracks += t.type == VideoTrackType;
    std::unique_ptr<Mlt::Transition> blend = makeBlend(*profile_);
    if (blend->is_valid()) {
        // The first video track has only the background below it and needs no blending; each later
        // one starts with its blend on.
        blend->set("disable", 1);
        if (videoTracks > 0)
            blend->set("disable", 0);
        // Blends go onto the bottom video track, or onto track 0 when this is the first video
        // track. The new track is not yet in trackList_, so it cannot pick itself.
        const int a = bottomVideoTrackMltIndex() < 0 ? 0 : bottomVideoTrackMltIndex();
        tractor_->plant_transition(*blend, a, i);
    }

    // The wrapper still refers to the playlist now inside the tractor, so properties set after
    // set_track reach the live track.
    playlist.set("vantrel:name", QStringLiteral("V%1").arg(videoTracks + 1).toUtf8().constData());
    // Existing numbers stay as they are, because video numbers count from the bottom and the new
    // track joins at the top.
    beginInsertRows(QModelIndex(), 0, 0);
    trackList_.insert(0, Track{VideoTrackType, videoTracks, i});
    endInsertRows();
    emit modified();
    return 0;
}

// Adds an audio track as the last row and returns that row. Without a tractor it does nothing and
// returns 0.
int MultitrackModel::addAudioTrack()
{
    if (!tractor_)
        return 0;
    const int i = tractor_->count();
    Mlt::Playlist playlist(*profile_);
    playlist.set("vantrel:audio", 1);
    // Hides the picture, which is also how refreshTrackList knows an audio track whose own mark is
    // absent.
    playlist.set("hide", 1);
    playlist.blank(0);
    tractor_->set_track(playlist, i);
    plantMix(*tractor_, *profile_, i);

    int audioTracks = 0;
    for (const Track& t : trackList_)
        audioTracks += t.type == AudioTrackType;
    playlist.set("vantrel:name", QStringLiteral("A%1").arg(audioTracks + 1).toUtf8().constData());
    const int row = int(trackList_.size());
    beginInsertRows(QModelIndex(), row, row);
    trackList_.append(Track{AudioTrackType, audioTracks, i});
    endInsertRows();
    emit modified();
    return row;
}

// Inserts a track so that it takes row trackIndex. Index 0 and a timeline without rows are left to
// addVideoTrack, and an audio track past the end to addAudioTrack; what remains goes between
// existing tracks and renumbers them.
int MultitrackModel::insertTrack(int trackIndex, TrackType type)
{
    if (!tractor_ || trackIndex < 1) {
        addVideoTrack();
        return 0;
    }
    const int rows = int(trackList_.size());
    if (rows == 0) {
        addVideoTrack();
        return 0;
    }
    if (type == AudioTrackType && trackIndex >= rows)
        return addAudioTrack();

    const Track& reference = trackList_.at(std::min(trackIndex, rows - 1));
    // A row further up is a higher MLT track for video, so the new track goes just above the
    // reference, while audio takes the reference's own index. With V3, V2, V1 at MLT 3, 2, 1, a
    // video track at row 1 refers to V2 and gets MLT index 3.
    const int mltIndex = reference.mlt_index + (type == VideoTrackType ? 1 : 0);
    // The new track's number among its kind: video rows count down from the top,
    // audio rows count up.
    int number = 0;
    // In that example two video tracks lie below index 3, so the new number is 2 and its name V3,
    // and the old V3 becomes V4.
    for (int r = 0; r < rows; ++r) {
        const Track& t = trackList_.at(r);
        if (t.type == type && t.mlt_index < mltIndex)
            ++number;
    }

    for (int r = 0; r < rows; ++r) {
        Track& t = trackList_[r];
        if (t.type == type && t.number >= number) {
            // The tractor still has its old layout here, so the track has to be fetched before its
            // mlt_index is raised further down.
            std::unique_ptr<Mlt::Producer> track(tractor_->track(t.mlt_index));
            const QString prefix = type == VideoTrackType ? QStringLiteral("V") : QStringLiteral("A");
            // Only a track that still bears the name made from its number is renamed; a name
            // someone chose stays.
            const bool defaultName = track
                && QString::fromUtf8(track->get("vantrel:name")) == prefix + QString::number(t.number + 1);
            ++t.number;
            if (defaultName) {
                track->set("vantrel:name", (prefix + QString::number(t.number + 1)).toUtf8().constData());
                const QModelIndex idx = index(r, 0);
                // Announced while mlt_index still has its old value, since data() reads the name
                // through the tractor, which has not shifted yet.
                emit dataChanged(idx, idx, {NameRole});
            }
        }
        // Applies to both kinds, as the tracks of both share one MLT numbering.
        if (t.mlt_index >= mltIndex)
            ++t.mlt_index;
    }

    // The nearest video track under the new one, or 0, the background, when there is none.
    int below = 0;
    for (const Track& t : trackList_) {
        if (t.type == VideoTrackType && t.mlt_index < mltIndex)
            below = std::max(below, t.mlt_index);
    }

    Mlt::Playlist playlist(*profile_);
    if (type == VideoTrackType) {
        playlist.set("vantrel:video", 1);
    } else {
        playlist.set("vantrel:audio", 1);
        playlist.set("hide", 1);
    }
    playlist.blank(0);
    // insert_track moves the later tracks up, so the mix and the blend are planted only
    // afterwards, when mltIndex names the new track.
    tractor_->insert_track(playlist, mltIndex);
    plantMix(*tractor_, *profile_, mltIndex);
    if (type == VideoTrackType) {
        std::unique_ptr<Mlt::Transition> blend = makeBlend(*profile_);
        if (blend->is_valid()) {
            // Number 0 means the new track is the bottom video track, with nothing to blend onto.
            blend->set("disable", number == 0 ? 1 : 0);
            tractor_->plant_transition(*blend, below, mltIndex);
        }
    }
    playlist.set("vantrel:name", QStringLiteral("%1%2")
                                     .arg(type == VideoTrackType ? "V" : "A")
                                     .arg(number + 1)
                                     .toUtf8()
                                     .constData());

    beginInsertRows(QModelIndex(), trackIndex, trackIndex);
    trackList_.insert(trackIndex, Track{type, number, mltIndex});
    endInsertRows();
    // Must follow the insertion into trackList_, because it works out the bottom video track from
    // that list.
    refreshVideoBlendTransitions();
    emit modified();
    return trackIndex;
}

// Lays the black track under everything. createIfNeeded calls it on a fresh tractor, so it lands
// at index 0, where adjustBackgroundDuration and the mixes expect it.
void MultitrackModel::addBackgroundTrack()
{
    Mlt::Playlist playlist(*profile_);
    // refreshTrackList skips the track by this id, and getBackgroundMetadata finds it by the same
    // id.
    playlist.set("id", "background");
    Mlt::Producer clip(*profile_, "color:0");
    clip.set("mlt_image_format", "rgba");
    clip.set("length", 1);
    clip.set("out", 9999);
    clip.set("id", "black");
    // MLT passes properties prefixed "set." on to each frame. With test_audio at 0 the clip's
    // silence counts as real sound.
    clip.set("set.test_audio", 0);
    playlist.append(clip);
    tractor_->set_track(playlist, tractor_->count());
}

// Gives a playlist to work on, creating the tractor and a first video track when they are absent.
// A row that does not exist yields an invalid playlist, not an exception, so callers check
// is_valid().
Mlt::Playlist MultitrackModel::getTrackPlaylist(int trackIndex)
{
    if (!tractor_)
        createIfNeeded();
    if (trackList_.isEmpty())
        addVideoTrack();
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    // The cast picks the constructor that takes an MLT playlist; a bare nullptr would fit several.
    if (!playlist)
        return Mlt::Playlist(static_cast<mlt_playlist>(nullptr));
    return Mlt::Playlist(*playlist);
}

// The common way from a model row to its track. The returned wrapper shares the live playlist, so
// changes through it alter the timeline. Null means no tractor, a row out of range or a track that
// is not a playlist.
std::unique_ptr<Mlt::Playlist> MultitrackModel::playlistOf(int trackIndex) const
{
    if (!tractor_ || trackIndex < 0 || trackIndex >= trackList_.size())
        return nullptr;
    std::unique_ptr<Mlt::Producer> track(tractor_->track(trackList_.at(trackIndex).mlt_index));
    if (!track || !track->is_valid())
        return nullptr;
    auto playlist = std::make_unique<Mlt::Playlist>(*track);
    if (!playlist->is_valid())
        return nullptr;
    return playlist;
}

// Video rows run from the top layer down, so the last video row found is the bottom one; -1 when
// there is none.
int MultitrackModel::bottomVideoTrackIndex() const
{
    int row = -1;
    for (int r = 0; r < trackList_.size(); ++r) {
        if (trackList_.at(r).type == VideoTrackType)
            row = r;
    }
    return row;
}

// The track that carries the main clips: the bottom video track or, in a timeline with audio only,
// the last row. With no rows at all a default ClipTrack comes back.
MultitrackModel::ClipTrack MultitrackModel::clipTrack() const
{
    int row = bottomVideoTrackIndex();
    if (row < 0)
        row = int(trackList_.size()) - 1;
    return row < 0 ? ClipTrack() : ClipTrack{row, trackList_.at(row).mlt_index};
}

// The frame just after the last entry that is not blank, so blanks at the end do not count: a
// 100-frame clip followed by a 20-frame blank gives 100. A track that is missing or holds only
// blanks gives 0.
int MultitrackModel::contentEnd(int trackIndex) const
{
    const std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    for (int i = playlist ? playlist->count() - 1 : -1; i >= 0; --i) {
        if (playlist->is_blank(i))
            continue;
        const std::unique_ptr<Mlt::ClipInfo> info(playlist->clip_info(i));
        return info ? info->start + info->frame_count : 0;
    }
    return 0;
}

// Measures the clip track alone; getDuration, by contrast, takes the longest of all listed tracks
// and includes their blanks.
int MultitrackModel::videoLength() const
{
    return contentEnd(clipTrack().row);
}

// Fits a span into the video by moving its start before cutting its length. With 100 frames of
// video, start 90 and length 30 give first = 70 and the span 70 to 99. A length below 1 is raised
// to 1, and with no video the result is 0 to -1, an empty span.
MultitrackModel::Span MultitrackModel::spanWithinVideo(int start, int length) const
{
    const int video = videoLength();
    const int frames = std::min(std::max(length, 1), video);
    const int first = std::clamp(start, 0, video - frames);
    return Span{first, first + frames - 1};
}

// Returns the filters attached to the clip track's playlist, in the order they were attached. The
// caller owns the wrappers, while the filters stay attached.
std::vector<std::unique_ptr<Mlt::Filter>> MultitrackModel::clipTrackFilters() const
{
    std::vector<std::unique_ptr<Mlt::Filter>> filters;
    const std::unique_ptr<Mlt::Playlist> playlist = playlistOf(clipTrack().row);
    for (int i = 0; playlist && i < playlist->filter_count(); ++i)
        filters.emplace_back(playlist->filter(i));
    return filters;
}

// The same track as bottomVideoTrackIndex, as a tractor index; -1 without a video track.
int MultitrackModel::bottomVideoTrackMltIndex() const
{
    const int row = bottomVideoTrackIndex();
    return row < 0 ? -1 : trackList_.at(row).mlt_index;
}

// Translates a model row into the tractor's numbering, which differs because video rows run
// backwards and the background has no row.
int MultitrackModel::mltIndexForTrack(int trackIndex) const
{
    if (trackIndex < 0 || trackIndex >= trackList_.size())
        return -1;
    return trackList_.at(trackIndex).mlt_index;
}

// Finds a planted transition by service name and by its B track, the upper one it lays onto
// another. The caller deletes the wrapper; null when there is none.
Mlt::Transition* MultitrackModel::getTransition(const QString& name, int mltIndex) const
{
    return findPlanted<Mlt::Transition>(tractor_, mlt_service_transition_type, name, mltIndex,
                                        [](Mlt::Transition& t) { return t.get_b_track(); });
}

Mlt::Transition* MultitrackModel::getVideoBlendTransition(int mltIndex) const
{
    // A project may have been saved with any of these blends, so each name is tried in turn and
    // the first one present on the track wins.
    for (const char* name : {"frei0r.cairoblend", "movit.overlay", "qtblend"}) {
        if (Mlt::Transition* transition = getTransition(QLatin1String(name), mltIndex))
            return transition;
    }
    return nullptr;
}

// Brings the blends in line with trackList_ after a track was inserted between others.
void MultitrackModel::refreshVideoBlendTransitions()
{
    const int bottom = bottomVideoTrackMltIndex();
    for (const Track& t : trackList_) {
        if (t.type != VideoTrackType)
            continue;
        std::unique_ptr<Mlt::Transition> blend(getVideoBlendTransition(t.mlt_index));
        if (!blend || !blend->is_valid())
            continue;
        // A blend onto track 0 goes onto the background and is left alone. The others are pointed
        // at the present bottom video track, whose index may have moved.
        if (blend->get_a_track() != 0)
            blend->set("a_track", bottom);
        // Clearing the property switches the blend on. Number 0, the bottom video track, has its
        // blend off.
        if (t.number != 0)
            blend->set("disable", nullptr);
        else
            blend->set("disable", 1);
    }
}

// ---------------------------------------------------------------------------
// Background and metadata

Mlt::Producer* MultitrackModel::getBackgroundMetadata()
{
    // The producer is made once and kept. It stays owned by the model, so callers must not delete
    // it, and it is gone after close() or a new load(). Null means there is no tractor or no
    // background playlist.
    if (metadataProducer_)
        return metadataProducer_;
    if (!tractor_)
        return nullptr;
    for (int i = 0; i < tractor_->count(); ++i) {
        std::unique_ptr<Mlt::Producer> track(tractor_->track(i));
        if (!track || qstrcmp(track->get("id"), "background") != 0)
            continue;
        Mlt::Playlist playlist(*track);
        if (!playlist.is_valid())
            return nullptr;
        metadataProducer_ = new Mlt::Producer(*profile_, "color:0");
        metadataProducer_->set("id", "Metadata:BackgroundMetadataId");
        metadataProducer_->set("set.test_audio", 0);
        metadataProducer_->set("length", 0);
        metadataProducer_->set("version", 1);
        metadataProducer_->set("cropRect::0", -1.0);
        metadataProducer_->set("Task::state", -1);
        // It joins the background playlist after the black clip, which is how it gets saved with
        // the project.
        playlist.append(*metadataProducer_);
        // The new entry lengthens the background, so the black clip has to shrink at once to keep
        // the total equal to the timeline.
        adjustBackgroundDuration();
        return metadataProducer_;
    }
    return nullptr;
}

Mlt::Producer* MultitrackModel::getBackgroundFromXML(Mlt::Tractor* tractor)
{
    return MultitrackModel_getBackgroundFromXML(tractor);
}

// Reads the metadata producer from the tractor again and replaces the held one. When nothing is
// found it returns -1 and keeps the held one; pointers handed out before a successful call are no
// longer valid.
int MultitrackModel::loadMetadataBackgroundFromXML()
{
    if (!tractor_)
        return -1;
    Mlt::Producer* producer = getBackgroundFromXML(tractor_);
    if (!producer)
        return -1;
    delete metadataProducer_;
    metadataProducer_ = producer;
    return 1;
}

// Makes the background exactly as long as the longest listed track by resizing the first entry of
// track 0. It runs on each modified(), so it must not emit modified() itself.
void MultitrackModel::adjustBackgroundDuration()
{
    if (!tractor_)
        return;
    // A timeline with no frames leaves the black clip as it is.
    const int duration = getDuration();
    if (duration < 1)
        return;
    std::unique_ptr<Mlt::Producer> track(tractor_->track(0));
    if (!track)
        return;
    Mlt::Playlist playlist(*track);
    if (!playlist.is_valid() || playlist.count() < 1)
        return;
    std::unique_ptr<Mlt::Producer> clip(playlist.get_clip(0));
    if (!clip || !clip->is_valid())
        return;
    // The metadata's entry (a frame, after the black clip) counts in the
    // tractor's length: the black clip leaves room for it, or the timeline
    // would end one frame past its last picture, on the background.
    int after = 0;
    for (int i = 1; i < playlist.count(); ++i)
        after += playlist.clip_length(i);
    // With a timeline of 500 frames and a one-frame metadata entry, black is 499 and the clip runs
    // from 0 to 498. It keeps at least one frame.
    const int black = std::max(1, duration - after);
    std::unique_ptr<Mlt::Producer> parent = parentOf(*clip);
    // Most edits do not change the length; leaving here spares them a needless durationChanged().
    if (playlist.clip_length(0) == black && parent->get_length() >= black)
        return;
    // The length is stored as clock time, which MLT turns back into frames at the profile's rate.
    // It is copied because the returned text belongs to the producer.
    const QByteArray length = parent->frames_to_time(black, mlt_time_clock);
    // The source has to grow before its cut and the playlist entry, since MLT limits an entry's
    // range to the length of its parent.
    parent->set("length", length.constData());
    parent->set_in_and_out(0, black - 1);
    clip->set("length", length.constData());
    clip->set_in_and_out(0, black - 1);
    playlist.resize_clip(0, 0, black - 1);
    emit durationChanged();
}

// Only tracks with a row count. The background is left out, or it could never get shorter again,
// as its own length would hold the maximum up.
int MultitrackModel::getDuration() const
{
    if (!tractor_)
        return 0;
    int duration = 0;
    for (int r = 0; r < trackList_.size(); ++r) {
        std::unique_ptr<Mlt::Playlist> playlist = playlistOf(r);
        if (playlist)
            duration = std::max(duration, playlist->get_playtime());
    }
    return duration;
}

// ---------------------------------------------------------------------------
// Lookups

int MultitrackModel::clipIndex(int trackIndex, int position)
{
    // Follows MLT for positions off the track: past the end the result is the entry count, not -1.
    // -1 means that there is no such track.
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    return playlist ? playlist->get_clip_index_at(position) : -1;
}

// Null for a row that is negative or past the last entry, so a filter row never yields clip info.
// The caller owns the copy, which does not follow later edits.
std::unique_ptr<Mlt::ClipInfo> MultitrackModel::getClipInfo(int trackIndex, int clipIndex)
{
    if (trackIndex < 0 || clipIndex < 0)
        return nullptr;
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (!playlist || clipIndex >= playlist->count())
        return nullptr;
    return std::unique_ptr<Mlt::ClipInfo>(playlist->clip_info(clipIndex));
}

// The two references serve as the loop counters, so they mean something only when a clip is
// returned; after a failed search they hold where the loops ended.
std::unique_ptr<Mlt::ClipInfo> MultitrackModel::findClipByUuid(const QUuid& wanted, int& trackIndex,
                                                               int& clipIndex)
{
    if (wanted.isNull())
        return nullptr;
    for (trackIndex = 0; trackIndex < trackList_.size(); ++trackIndex) {
        std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
        if (!playlist)
            continue;
        for (clipIndex = 0; clipIndex < playlist->count(); ++clipIndex) {
            std::unique_ptr<Mlt::ClipInfo> info(playlist->clip_info(clipIndex));
            if (!info)
                continue;
            // The id may sit on the source or on the cut, and either one counts as a match.
            if ((info->producer && uuid(*info->producer) == wanted)
                || (info->cut && uuid(*info->cut) == wanted))
                return info;
        }
    }
    return nullptr;
}

// Searches through the model's rows rather than MLT, so filter rows are compared as well, by their
// "clipuuid" text. For clips, wanted has to be in QUuid's text form with braces. The outputs stay
// untouched when -1 is returned.
int MultitrackModel::clipIndex_fromUuid(QString wanted, int& trackIndex, int& clipIndex)
{
    for (int t = 0; t < rowCount(); ++t) {
        const QModelIndex track = index(t, 0);
        for (int c = 0; c < rowCount(track); ++c) {
            if (index(c, 0, track).data(UuidRole).toString() == wanted) {
                trackIndex = t;
                clipIndex = c;
                return 0;
            }
        }
    }
    return -1;
}

// Invalid when the track or the row does not exist, since index() checks both.
QModelIndex MultitrackModel::makeIndex(int trackIndex, int clipIndex) const
{
    return index(clipIndex, 0, index(trackIndex, 0));
}

Mlt::Filter* MultitrackModel::getFilter(const QString& name, Mlt::Service* service) const
{
    if (!service || !service->is_valid())
        return nullptr;
    const QByteArray wanted = name.toUtf8();
    for (int i = 0; i < service->filter_count(); ++i) {
        std::unique_ptr<Mlt::Filter> filter(service->filter(i));
        if (!filter || !filter->is_valid())
            continue;
        // The application's own filter name goes before the MLT service name, so several named
        // filters built on one service can be told apart. A filter with a name of its own is no
        // longer found by its service.
        const char* own = filter->get("vantrel:filter");
        const char* id = (own && *own) ? own : filter->get("mlt_service");
        // Ownership of the wrapper passes to the caller; the filter itself stays attached.
        if (qstrcmp(id, wanted.constData()) == 0)
            return filter.release();
    }
    return nullptr;
}

// Looks at filters planted on the tractor itself, unlike the overload above, which searches the
// filters attached to one service.
Mlt::Filter* MultitrackModel::getFilter(const QString& name, int trackIndex) const
{
    return findPlanted<Mlt::Filter>(tractor_, mlt_service_filter_type, name, trackIndex,
                                    [](Mlt::Filter& f) { return f.get_track(); });
}

// Rows outside the playlist give false, so callers can ask about clipIndex - 1 and clipIndex + 1
// without checking the bounds first.
bool MultitrackModel::isTransition(Mlt::Playlist& playlist, int clipIndex) const
{
    if (clipIndex < 0 || clipIndex >= playlist.count())
        return false;
    std::unique_ptr<Mlt::Producer> clip(playlist.get_clip(clipIndex));
    if (!clip || !clip->is_valid())
        return false;
    // The mark is on the tractor, while the playlist entry is only a cut of it.
    std::unique_ptr<Mlt::Producer> parent = parentOf(*clip);
    return parent->is_valid() && hasProperty(*parent, kTransitionProperty);
}

// ---------------------------------------------------------------------------
// Uuids

QUuid MultitrackModel::uuid(Mlt::Properties& properties) const
{
    const char* text = properties.get(kUuidProperty);
    if (!text)
        return QUuid();
    // Trimming removes the newline that setUuid adds. Text that cannot be parsed gives a null
    // QUuid, the same as an absent property.
    return QUuid::fromString(QString::fromLatin1(text).trimmed());
}

void MultitrackModel::setUuid(Mlt::Properties& properties, QUuid uid) const
{
    properties.set(kUuidProperty, (uid.toByteArray() + '\n').constData());
}

// Creates an id only when the property is absent. Text that is present but unreadable is kept, and
// a null QUuid is returned for it.
QUuid MultitrackModel::ensureHasUuid(Mlt::Properties& properties) const
{
    if (properties.get(kUuidProperty))
        return uuid(properties);
    const QUuid uid = QUuid::createUuid();
    setUuid(properties, uid);
    return uid;
}

// ---------------------------------------------------------------------------
// Serialisation

QString MultitrackModel::XML(Mlt::Service* service, bool withProfile, bool withMetadata)
{
    if (!service || !service->is_valid())
        return QString();
    if (!profile_)
        createOrsetProfile(nullptr);
    // A target name without a dot makes the XML consumer write into its own property of that name
    // instead of into a file; the text is read from there at the end.
    Mlt::Consumer consumer(*profile_, "xml", "string");
    if (!consumer.is_valid())
        return QString();
    // Cleared for the time of writing so that the service's in and out are written, then put back,
    // as the service is the live one.
    const int ignorePoints = service->get_int("ignore_points");
    if (ignorePoints)
        service->set("ignore_points", 0);
    consumer.set("time_format", "clock");
    if (!withMetadata)
        consumer.set("no_meta", 1);
    consumer.set("no_profile", withProfile ? 0 : 1);
    // Lets properties whose names begin with this prefix, such as track names and marks, into the
    // XML.
    consumer.set("store", "vantrel");
    // With an empty root, file paths are written as they are and not made relative to a folder.
    consumer.set("root", "");
    consumer.connect(*service);
    // The XML consumer does its whole work inside start(), so the text is ready when the call
    // returns.
    consumer.start();
    if (ignorePoints)
        service->set("ignore_points", ignorePoints);
    return QString::fromUtf8(consumer.get("string"));
}

// ---------------------------------------------------------------------------
// Item model

QModelIndex MultitrackModel::index(int row, int column, const QModelIndex& parent) const
{
    // Track rows get kTrackId and child rows the row of their track, so a child index is tied to
    // its track's row and goes stale when tracks are inserted above it.
    if (column != 0 || row < 0)
        return QModelIndex();
    if (!parent.isValid()) {
        if (row < trackList_.size())
            return createIndex(row, column, kTrackId);
        return QModelIndex();
    }
    // Only tracks have children; entries and filters are leaves.
    if (parent.internalId() != kTrackId)
        return QModelIndex();
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(parent.row());
    if (!playlist)
        return QModelIndex();
    // Entries take rows 0 to count - 1 and the filters follow. With 5 entries and 2 filters, the
    // filters are rows 5 and 6.
    if (row < playlist->count() + playlist->filter_count())
        return createIndex(row, column, quintptr(parent.row()));
    return QModelIndex();
}

// Rebuilds the track's index from the number stored in the child, without a lookup in MLT.
QModelIndex MultitrackModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == kTrackId)
        return QModelIndex();
    return createIndex(int(child.internalId()), 0, kTrackId);
}

int MultitrackModel::rowCount(const QModelIndex& parent) const
{
    if (!tractor_)
        return 0;
    if (!parent.isValid())
        return int(trackList_.size());
    // Entries and filters report no children, which ends a view's descent at the second level.
    if (parent.internalId() != kTrackId)
        return 0;
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(parent.row());
    return playlist ? playlist->count() + playlist->filter_count() : 0;
}

int MultitrackModel::columnCount(const QModelIndex&) const
{
    return 1;
}

// True for the highest number of a kind: the top video row, or the audio row furthest down.
bool MultitrackModel::isLastOfKind(const Track& track) const
{
    return std::none_of(trackList_.cbegin(), trackList_.cend(), [&](const Track& other) {
        return other.type == track.type && other.number > track.number;
    });
}

QVariant MultitrackModel::data(const QModelIndex& index, int role) const
{
    if (!tractor_ || !index.isValid())
        return QVariant();

    if (index.internalId() == kTrackId) {
        const int row = index.row();
        // An index kept from before a change may point past the present list.
        if (row >= trackList_.size())
            return QVariant();
        const Track& t = trackList_.at(row);
        std::unique_ptr<Mlt::Producer> track(tractor_->track(t.mlt_index));
        if (!track || !track->is_valid())
            return QVariant();
        switch (role) {
        case Qt::DisplayRole:
        case NameRole:
            return QString::fromUtf8(track->get("vantrel:name"));
        case DurationRole:
            return track->get_playtime();
        case IsMuteRole:
            // In MLT's "hide", bit 2 silences the sound and bit 1 hides the picture. The masked
            // integer is returned, so a muted track yields 2, not true.
            return track->get_int("hide") & 2;
        case IsHiddenRole:
            return track->get_int("hide") & 1;
        case IsAudioRole:
            return t.type == AudioTrackType;
        case ReservedFalseRole:
            return false;
        case IsLockedRole:
            return track->get_int("vantrel:lock");
        case IsTopVideoRole:
        case IsTopVideoAliasRole:
            return t.type == VideoTrackType && isLastOfKind(t);
        case IsFirstVideoRole:
            return t.number == 0 && t.type == VideoTrackType;
        case IsFirstAudioRole:
            return t.number == 0 && t.type == AudioTrackType;
        case IsLastAudioRole:
            return t.type == AudioTrackType && isLastOfKind(t);
        default:
            return QVariant();
        }
    }

    // For child rows the internal id is the row of their track.
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(int(index.internalId()));
    if (!playlist)
        return QVariant();
    const int row = index.row();
    const int count = playlist->count();

    // Rows past the last entry are filters, numbered from the entry count on.
    if (row >= count) {
        std::unique_ptr<Mlt::Filter> filter(playlist->filter(row - count));
        if (!filter || !filter->is_valid())
            return QVariant();
        switch (role) {
        case Qt::DisplayRole:
        case NameRole:
            return QStringLiteral("lj: %1 - %2").arg(filter->get_in()).arg(filter->get_out());
        case IsBlankRole:
            return false;
        // A filter's place on the track is its in point, since it is attached to the whole
        // playlist and not to one entry.
        case StartRole:
            return filter->get_in();
        case DurationRole:
            return filter->get_length();
        case InPointRole:
        case OutPointRole:
        case FramerateRole:
        case LengthRole:
            return 0;
        // The row kind is 1 for a filter and 0 for a playlist entry; views tell the two sorts of
        // children apart by it.
        case RowKindRole:
            return 1;
        case FilterRole:
            // Each request makes a fresh wrapper and hands it over as a bare pointer. The receiver
            // casts it back to Mlt::Filter and has to delete it.
            return QVariant::fromValue(static_cast<void*>(filter.release()));
        case UuidRole:
            // Filters carry their id as plain text under another property name than the clips,
            // whose id is read by uuid().
            return QString::fromUtf8(filter->get("clipuuid"));
        default:
            return QVariant();
        }
    }

    std::unique_ptr<Mlt::ClipInfo> info(playlist->clip_info(row));
    if (!info)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        // Free of the entry's start: views compare a row's display text across
        // inserts and removals before it.
        return QStringLiteral("d:(%1) raw_s:(%2) ...is_blank(%3)")
            .arg(info->frame_count)
            .arg(info->frame_in)
            .arg(playlist->is_blank(row) ? 1 : 0);
    case NameRole:
        return QStringLiteral("in: %1 - %2 d:(%3) raw_s:(%4) ...is_blank(%5)")
            .arg(info->start)
            .arg(info->frame_out)
            .arg(info->frame_count)
            .arg(info->frame_in)
            .arg(playlist->is_blank(row) ? 1 : 0);
    case IsBlankRole:
        return playlist->is_blank(row);
    case StartRole:
        return info->start;
    case DurationRole:
        return info->frame_count;
    case InPointRole:
        return info->frame_in;
    case OutPointRole:
        return info->frame_out;
    case FramerateRole:
        return info->fps;
    case LengthRole:
        return info->length;
    case RowKindRole:
        return 0;
    case ProducerRole: {
        // A new wrapper around the live cut for each request; as with the filter, the receiver
        // becomes its owner.
        auto* producer = new Mlt::Producer(*info->cut);
        qDebug() << "真实地址2" << static_cast<void*>(producer) << producer->get("clipuuid");
        return QVariant::fromValue(static_cast<void*>(producer));
    }
    case UuidRole:
        return uuid(*info->cut);
    default:
        return QVariant();
    }
}

// ---------------------------------------------------------------------------
// Clip editing: helpers

void MultitrackModel::emitDataChanged(int trackIndex, int row, const QList<int>& roles)
{
    // Rows that do not exist are passed over, so callers may announce a neighbour without checking
    // that there is one.
    const QModelIndex idx = makeIndex(trackIndex, row);
    if (idx.isValid())
        emit dataChanged(idx, idx, roles);
}

void MultitrackModel::emitSeekedToEnd(Mlt::Playlist& playlist, int row, bool seek)
{
    // The frame right after the entry, where the next clip would start.
    emit seeked(playlist.clip_start(row) + playlist.clip_length(row), seek);
}

// Has to come before the entry leaves the playlist. The wrapper is destroyed when this returns, so
// a slot may use the pointer only during the signal.
void MultitrackModel::emitRemoving(Mlt::Playlist& playlist, int row)
{
    std::unique_ptr<Mlt::Producer> clip(playlist.get_clip(row));
    emit removing(clip.get());
}

// Puts a clip into the playlist at a row, or at its end when the row equals the entry count, and
// announces the new row.
void MultitrackModel::placeClip(Mlt::Playlist& playlist, int trackIndex, int row, Mlt::Producer& clip)
{
    // The playlist gets a new cut of the parent; the caller keeps its producer.
    const int in = clip.get_in();
    const int out = clip.get_out();
    // The wanted range was read just before; from here the caller's producer covers its whole
    // source, and only the playlist's new cut has the range. A caller that needs the old in or out
    // must read them earlier.
    clip.set_in_and_out(0, clip.get_length() - 1);
    Mlt::Producer parent(clip.get_parent());
    beginInsertRows(index(trackIndex, 0), row, row);
    // MLT's insert is for places before an existing entry; the place after the last one needs
    // append.
    if (row >= playlist.count())
        playlist.append(parent, in, out);
    else
        playlist.insert(parent, row, in, out);
    endInsertRows();
}

// length counts frames and has to be at least 1, while MLT wants the last frame, hence the
// subtraction.
void MultitrackModel::insertBlank(Mlt::Playlist& playlist, int trackIndex, int row, int length)
{
    beginInsertRows(index(trackIndex, 0), row, row);
    playlist.insert_blank(row, length - 1);
    endInsertRows();
}

// Later entries move up by one row and start earlier; nothing fills the gap here.
void MultitrackModel::removeEntry(Mlt::Playlist& playlist, int trackIndex, int row)
{
    beginRemoveRows(index(trackIndex, 0), row, row);
    playlist.remove(row);
    endRemoveRows();
}

// in and out are source frames, both inclusive; a blank of n frames is written as 0 to n - 1.
// Entries after this one shift in time without an announcement of their own.
void MultitrackModel::resizeEntry(Mlt::Playlist& playlist, int trackIndex, int row, int in, int out,
                                  const QList<int>& roles)
{
    playlist.resize_clip(row, in, out);
    emitDataChanged(trackIndex, row, roles);
}

// Swaps a clip for a blank of equal length, so everything behind it keeps its place. The row count
// does not change, so a data change is announced and no row signals.
void MultitrackModel::liftEntry(Mlt::Playlist& playlist, int trackIndex, int row)
{
    emitRemoving(playlist, row);
    // MLT hands back the removed producer in a new wrapper, which is freed at once.
    delete playlist.replace_with_blank(row);
    emitDataChanged(trackIndex, row, {ResourceRole, ServiceRole, IsBlankRole, ThumbnailRole});
}

void MultitrackModel::appendGapAndClip(Mlt::Playlist& playlist, int trackIndex, Mlt::Producer& clip,
                                       int position)
{
    // Goes first, or the placeholder's frame would count as content: on an empty track a clip for
    // frame 50 then gets a gap of 50 - 0 and becomes row 1. When the position is not past the end,
    // no blank is added and the clip follows directly.
    removeBlankPlaceholder(playlist, trackIndex);
    const int gap = position - playlist.get_playtime();
    if (gap >= 1)
        insertBlank(playlist, trackIndex, playlist.count(), gap);
    placeClip(playlist, trackIndex, playlist.count(), clip);
}

bool MultitrackModel::trimHead(Mlt::Producer& clip, int& position, int& length)
{
    // The part before frame 0 is dropped from the clip's head.
    if (position >= 0)
        return false;
    // A clip from 5 to 104 placed at -10 becomes 15 to 104: its length drops from 100 to 90 and
    // its position becomes 0. placementTrack has already refused clips that would lose all their
    // frames this way.
    clip.set_in_and_out(clip.get_in() - position, clip.get_out());
    length += position;
    position = 0;
    return true;
}

// Returns the row of an entry that begins exactly at position, splitting the one that covers it if
// need be: with one 100-frame clip, position 40 gives row 1. The position must lie inside the
// track. -1 means the split failed and nothing was changed.
int MultitrackModel::entryStartingAt(Mlt::Playlist& playlist, int trackIndex, int position,
                                     bool headTrimmed, bool announceRight)
{
    const int i = playlist.get_clip_index_at(position);
    if (position > playlist.clip_start(i)) {
        if (!splitAt(playlist, trackIndex, i, position))
            return -1;
        emitDataChanged(trackIndex, i, {DurationRole});
        if (announceRight)
            emitDataChanged(trackIndex, i + 1, {DurationRole});
        return i + 1;
    }
    if (headTrimmed)
        emitDataChanged(trackIndex, i, {InPointRole, DurationRole});
    return i;
}

bool MultitrackModel::splitAt(Mlt::Playlist& playlist, int trackIndex, int clipIndex, int position)
{
    // splitClip reports nothing, so success shows in the entry count growing.
    const int count = playlist.count();
    splitClip(trackIndex, clipIndex, position);
    return playlist.count() > count;
}

void MultitrackModel::removeFrames(Mlt::Playlist& playlist, int trackIndex, int row, int position,
                                   int frames, bool announce)
{
    // Entry `row` starts at `position`; whole entries go, a partly covered one is split first.
    while (frames >= 1 && row < playlist.count()) {
        // When fewer frames are left than the entry has, the split makes the entry at row exactly
        // that long. For entries of 30 and 50 and frames = 45, the first goes whole, the second is
        // split after 15 and its left part goes, so 35 remain.
        if (frames < playlist.clip_length(row) && !splitAt(playlist, trackIndex, row, position + frames)) {
            // No copy for the left part: drop the covered head in place.
            std::unique_ptr<Mlt::ClipInfo> info(playlist.clip_info(row));
            resizeEntry(playlist, trackIndex, row, info->frame_in + frames, info->frame_out,
                        {DurationRole, InPointRole});
            return;
        }
        // Neither row nor position advances, because the next entry slides into the same row and
        // starts at the same frame.
        frames -= playlist.clip_length(row);
        // Needs the neighbours at their present rows, so it comes before the removal.
        clearMixReferences(trackIndex, row);
        if (announce)
            emitRemoving(playlist, row);
        removeEntry(playlist, trackIndex, row);
    }
}

// Copies a source by writing it to XML and loading that again, which gives a producer with filters
// of its own that can be changed apart from the original. Null when either step fails; callers
// make the copy before they touch the track.
std::unique_ptr<Mlt::Producer> MultitrackModel::copyOf(Mlt::Producer& parent)
{
    const QString xml = XML(&parent, false, true);
    if (xml.isEmpty())
        return nullptr;
    std::unique_ptr<Mlt::Producer> copy = ownXmlProducer(*profile_, xml);
    if (!copy->is_valid())
        return nullptr;
    return copy;
}

// The rows that follow a ripple edit: all but the edited one and those that are locked.
QList<int> MultitrackModel::rippleTracks(int trackIndex) const
{
    QList<int> tracks;
    for (int t = 0; t < trackList_.size(); ++t) {
        if (t == trackIndex)
            continue;
        std::unique_ptr<Mlt::Producer> track(tractor_->track(trackList_.at(t).mlt_index));
        if (track && track->is_valid() && track->get_int("vantrel:lock") == 0)
            tracks.append(t);
    }
    return tracks;
}

// ---------------------------------------------------------------------------
// Clip editing

void MultitrackModel::consolidateBlanks(Mlt::Playlist& playlist, int trackIndex)
{
    // After a merge i stays, because the next entry has moved into its place and may be blank too.
    // Blanks of 10, 20 and 5 become 30 and then 35.
    for (int i = 1; i < playlist.count();) {
        if (playlist.is_blank(i - 1) && playlist.is_blank(i)) {
            const int length = playlist.clip_length(i - 1) + playlist.clip_length(i);
            resizeEntry(playlist, trackIndex, i - 1, 0, length - 1, {DurationRole});
            removeEntry(playlist, trackIndex, i);
        } else {
            ++i;
        }
    }
    // Runs after the merging, so one removal is enough to rid the track of blanks at its end.
    if (playlist.count() > 0 && playlist.is_blank(playlist.count() - 1))
        removeEntry(playlist, trackIndex, playlist.count() - 1);
    // A track that lost everything gets its one-frame placeholder back, the same state as a newly
    // added track.
    if (playlist.count() == 0) {
        beginInsertRows(index(trackIndex, 0), 0, 0);
        playlist.blank(0);
        endInsertRows();
    }
}

// A lone blank counts as the placeholder whatever its length, so appending to such a track starts
// at frame 0.
void MultitrackModel::removeBlankPlaceholder(Mlt::Playlist& playlist, int trackIndex)
{
    if (playlist.count() == 1 && playlist.is_blank(0))
        removeEntry(playlist, trackIndex, 0);
}

// Drops the links that MLT's own mixes keep on an entry and both its neighbours, so that none
// refers to a clip about to go. For the first entry it does nothing.
void MultitrackModel::clearMixReferences(int trackIndex, int clipIndex)
{
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (!playlist || clipIndex < 1)
        return;
    std::unique_ptr<Mlt::Producer> previous(playlist->get_clip(clipIndex - 1));
    if (!previous || !previous->is_valid())
        return;
    previous->set("mix_in", nullptr, 0);
    previous->set("mix_out", nullptr, 0);
    std::unique_ptr<Mlt::Producer> clip(playlist->get_clip(clipIndex));
    if (clip && clip->is_valid()) {
        // This link is kept on the source and not on the cut, unlike the two others.
        parentOf(*clip)->set("mlt_mix", nullptr, 0);
        clip->set("mix_in", nullptr, 0);
        clip->set("mix_out", nullptr, 0);
    }
    std::unique_ptr<Mlt::Producer> next(playlist->get_clip(clipIndex + 1));
    if (next && next->is_valid()) {
        next->set("mix_in", nullptr, 0);
        next->set("mix_out", nullptr, 0);
    }
}

// The common opening of insertClip, overwriteClip and overwrite. It makes sure that a tractor
// exists, sets length to the clip's frames and returns null when the placement is to be refused,
// before the track is altered.
std::unique_ptr<Mlt::Playlist> MultitrackModel::placementTrack(int trackIndex, Mlt::Producer& clip,
                                                              int position, int& length)
{
    createIfNeeded();
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (!playlist || !clip.is_valid())
        return nullptr;
    length = clip.get_playtime();
    // A clip that would end before frame 0 has nothing left to place.
    if (length < 1 || position + length <= 0)
        return nullptr;
    return playlist;
}

// Adds a clip directly after the last entry and returns its row, or -1 for a missing track or a
// clip without frames. notify only governs the closing signals; the row insertion is announced
// either way.
int MultitrackModel::appendClip(int trackIndex, Mlt::Producer& clip, bool seek, bool notify)
{
    if (!tractor_)
        createIfNeeded();
    if (trackList_.isEmpty())
        addVideoTrack();
    qDebug() << "轨道数" << mltIndexForTrack(trackIndex);
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (!playlist || !clip.is_valid() || clip.get_playtime() < 1)
        return -1;
    // Comes after the checks, so that a refused clip leaves the placeholder in place.
    removeBlankPlaceholder(*playlist, trackIndex);
    const int row = playlist->count();
    placeClip(*playlist, trackIndex, row, clip);
    if (notify) {
        emit appended(trackIndex, row);
        emit modified();
        emitSeekedToEnd(*playlist, row, seek);
    }
    return row;
}

// Puts a clip in at a position and pushes what follows back. A clip under the position is split
// around the new one. Returns the row, or -1 when nothing was inserted.
int MultitrackModel::insertClip(int trackIndex, Mlt::Producer& clip, int position,
                                bool rippleAllTracks, bool seek, bool notify)
{
    int length = 0;
    std::unique_ptr<Mlt::Playlist> playlist = placementTrack(trackIndex, clip, position, length);
    if (!playlist)
        return -1;
    const bool headTrimmed = trimHead(clip, position, length);

    int row;
    // The track's last frame already counts as the end, so that no one-frame piece is split off.
    // This covers the empty track as well: its placeholder gives a playtime of 1, and position 0
    // meets the limit of 0.
    if (position >= playlist->get_playtime() - 1) {
        appendGapAndClip(*playlist, trackIndex, clip, position);
        row = playlist->count() - 1;
    } else {
        row = entryStartingAt(*playlist, trackIndex, position, headTrimmed, true);
        if (row < 0)
            return -1;
        // A blank handed in as a clip becomes a real playlist blank, so later edits can merge it
        // and grow into it.
        if (qstrcmp(clip.get("mlt_service"), "blank") == 0)
            insertBlank(*playlist, trackIndex, row, length);
        else
            placeClip(*playlist, trackIndex, row, clip);
    }

    // The other unlocked tracks get the same number of frames at the same place, which keeps them
    // in step. Both values are those left after trimHead.
    if (rippleAllTracks)
        insertOrAdjustBlankAt(rippleTracks(trackIndex), position, length);
    if (notify) {
        emit inserted(trackIndex, row);
        emit modified();
        emitSeekedToEnd(*playlist, row, seek);
    }
    return row;
}

// Replaces frames inside a single entry, a clip or a blank, without moving what follows. Returns
// the row, or -1 with the track unchanged when the covered part crosses an entry border.
int MultitrackModel::overwriteClip(int trackIndex, Mlt::Producer& clip, int position, bool seek)
{
    int length = 0;
    std::unique_ptr<Mlt::Playlist> playlist = placementTrack(trackIndex, clip, position, length);
    if (!playlist)
        return -1;
    const int playtime = playlist->get_playtime();
    // One slot only: the covered part of the track must lie inside one entry.
    const int first = std::max(position, 0);
    if (first < playtime) {
        // Only the frames that exist on the track are compared, so a clip may stick out past the
        // end.
        const int last = std::min(position + length - 1, playtime - 1);
        if (playlist->get_clip_index_at(first) != playlist->get_clip_index_at(last))
            return -1;
    }
    const bool headTrimmed = trimHead(clip, position, length);

    int i;
    if (position < playtime) {
        i = entryStartingAt(*playlist, trackIndex, position, headTrimmed, false);
        if (i < 0)
            return -1;
        // What is left of the entry behind the new clip. For a 100-frame clip with 30 frames laid
        // at 40, the split leaves 60 and rest is 30: the tail starts 30 source frames later, and
        // the new clip goes in front of it.
        const int rest = playlist->clip_length(i) - length;
        if (rest < 1) {
            clearMixReferences(trackIndex, i);
            removeEntry(*playlist, trackIndex, i);
        } else if (playlist->is_blank(i)) {
            resizeEntry(*playlist, trackIndex, i, 0, rest - 1, {DurationRole});
        } else {
            // The covered head of a clip goes; its tail keeps its source frames.
            std::unique_ptr<Mlt::ClipInfo> info(playlist->clip_info(i));
            resizeEntry(*playlist, trackIndex, i, info->frame_in + length, info->frame_out,
                        {DurationRole, InPointRole});
        }
        // In each of the three cases i is the right row: the old entry has either gone or been
        // shortened to start after the new clip.
        placeClip(*playlist, trackIndex, i, clip);
    } else {
        appendGapAndClip(*playlist, trackIndex, clip, position);
        i = playlist->count() - 1;
    }

    emit modified();
    if (seek)
        emitSeekedToEnd(*playlist, i, true);
    return i;
}

// Lays a clip over any number of entries and returns, as XML, a playlist of the entries it
// touched. When the placement is refused, that playlist is empty.
QString MultitrackModel::overwrite(int trackIndex, Mlt::Producer& clip, int position, bool seek,
                                   bool notify)
{
    int length = 0;
    std::unique_ptr<Mlt::Playlist> playlist = placementTrack(trackIndex, clip, position, length);
    Mlt::Playlist collection(*profile_);
    if (!playlist)
        return XML(&collection);

    // Must precede the reading of playtime, so that an empty track takes the append path and its
    // placeholder is not collected.
    removeBlankPlaceholder(*playlist, trackIndex);
    const bool headTrimmed = trimHead(clip, position, length);

    int i;
    const int playtime = playlist->get_playtime();
    if (position < playtime) {
        i = playlist->get_clip_index_at(position);
        const int last = playlist->get_clip_index_at(std::min(position + length - 1, playtime - 1));
        // Collected before any split, so each touched entry goes in with its full range and not
        // just its covered frames. With A at 0 to 49 and B at 50 to 149, a 30-frame clip at 40
        // yields both whole.
        for (int k = i; k <= last; ++k) {
            std::unique_ptr<Mlt::ClipInfo> info(playlist->clip_info(k));
            if (playlist->is_blank(k))
                collection.blank(info->frame_count - 1);
            else
                collection.append(*info->producer, info->frame_in, info->frame_out);
        }
        i = entryStartingAt(*playlist, trackIndex, position, headTrimmed, false);
        if (i < 0)
            return XML(&collection);
        // Stops by itself at the track's end when the clip reaches past it. The last argument
        // keeps removing() from being emitted for the overwritten entries.
        removeFrames(*playlist, trackIndex, i, position, length, false);
        placeClip(*playlist, trackIndex, i, clip);
    } else {
        appendGapAndClip(*playlist, trackIndex, clip, position);
        i = playlist->count() - 1;
    }

    if (notify) {
        emit overWritten(trackIndex, i);
        emit modified();
        emitSeekedToEnd(*playlist, i, seek);
    }
    return XML(&collection);
}

// Takes a clip out and leaves a hole, so later clips stay in place. The hole may then merge with
// blanks beside it, or vanish at the track's end, so row numbers can change.
void MultitrackModel::liftClip(int trackIndex, int clipIndex)
{
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (!playlist || clipIndex < 0 || clipIndex >= playlist->count())
        return;
    clearMixReferences(trackIndex, clipIndex);
    liftEntry(*playlist, trackIndex, clipIndex);
    consolidateBlanks(*playlist, trackIndex);
    emit modified();
}

// Takes an entry out and closes the gap: what follows on this track starts earlier. Other tracks
// are not touched.
void MultitrackModel::removeClip(int trackIndex, int clipIndex, bool)
{
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (!playlist || clipIndex < 0 || clipIndex >= playlist->count())
        return;
    clearMixReferences(trackIndex, clipIndex);
    emitRemoving(*playlist, clipIndex);
    removeEntry(*playlist, trackIndex, clipIndex);
    consolidateBlanks(*playlist, trackIndex);
    emit modified();
}

// Foretells what splitClip would add to the timeline, so that a caller can hold it against limits
// before splitting. Splitting a blank adds one entry and no producer.
TaskCounts MultitrackModel::splitCounts(int trackIndex, int clipIndex)
{
    TaskCounts added;
    added.entries = 1;
    added.playlistEntries = 1;
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (!playlist || clipIndex < 0 || clipIndex >= playlist->count() || playlist->is_blank(clipIndex))
        return added;
    std::unique_ptr<Mlt::ClipInfo> info(playlist->clip_info(clipIndex));
    if (!info || !info->producer)
        return added;
    // Counts the same XML that copyOf would load, as the left part of a split is such a copy.
    // Filters on the cut are not in the source's XML and are added separately.
    const TaskCounts copy = scanTaskXml(XML(info->producer, false, true)).counts;
    added.entries += copy.entries;
    added.services += copy.services + (info->cut ? info->cut->filter_count() : 0);
    added.producers += copy.producers;
    added.transitions += copy.transitions;
    return added;
}

// Cuts an entry in two at a timeline position. The left part is a fresh copy put in front, and the
// right part keeps the original source. A position on the entry's border, or a failed copy,
// changes nothing.
void MultitrackModel::splitClip(int trackIndex, int clipIndex, int position)
{
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (!playlist || clipIndex < 0 || clipIndex >= playlist->count())
        return;
    std::unique_ptr<Mlt::ClipInfo> info(playlist->clip_info(clipIndex));
    if (!info)
        return;
    // For an entry starting at 200 with source frames 10 to 109, position 240 gives left = 40: the
    // parts become 10 to 49 and 50 to 109.
    const int left = position - info->start;
    // Both parts must keep at least one frame.
    if (left < 1 || left >= info->frame_count)
        return;
    const int in = info->frame_in;
    const int out = info->frame_out;

    if (playlist->is_blank(clipIndex)) {
        // The new blank goes in front, so the old one is now at clipIndex + 1 and keeps the
        // remaining frames.
        insertBlank(*playlist, trackIndex, clipIndex, left);
        playlist->resize_clip(clipIndex + 1, 0, info->frame_count - left - 1);
    } else {
        // Made before the first change, so that a failure leaves the track as it was.
        std::unique_ptr<Mlt::Producer> copy = copyOf(*info->producer);
        if (!copy)
            return;
        if (clipIndex > 0 && isTransition(*playlist, clipIndex - 1)) {
            // The cross-fade before now leads into the left part.
            std::unique_ptr<Mlt::Producer> mix(playlist->get_clip(clipIndex - 1));
            Mlt::Tractor tractor(mix->parent());
            std::unique_ptr<Mlt::Producer> head(tractor.track(1));
            if (head && head->is_valid()) {
                // The cross-fade's incoming picture was cut from the original source, which now
                // belongs to the right part. It is cut anew from the copy with the same range, so
                // that it matches the clip it leads into.
                std::unique_ptr<Mlt::Producer> cut(copy->cut(head->get_in(), head->get_out()));
                tractor.set_track(*cut, 1);
            }
        }
        // A fade-out belongs to the end of the clip, which is now in the right part, so the left
        // copy loses it.
        for (const char* name : {"fadeOutVolume", "fadeOutBrightness", "fadeOutMovit"}) {
            std::unique_ptr<Mlt::Filter> filter(getFilter(QLatin1String(name), copy.get()));
            if (filter)
                copy->detach(*filter);
        }
        // Likewise the fade-in belongs to the left part, so the original, now on the right, gives
        // it up.
        for (const char* name : {"fadeInVolume", "fadeInBrightness", "fadeInMovit"}) {
            std::unique_ptr<Mlt::Filter> filter(getFilter(QLatin1String(name), info->producer));
            if (filter)
                info->producer->detach(*filter);
        }
        beginInsertRows(index(trackIndex, 0), clipIndex, clipIndex);
        playlist->insert(*copy, clipIndex, in, in + left - 1);
        endInsertRows();
        // The resize is announced by the common signal below, which serves the blank case as well.
        playlist->resize_clip(clipIndex + 1, in + left, out);
    }
    emitDataChanged(trackIndex, clipIndex + 1, {DurationRole, InPointRole, SplitPartRole});
    emit modified();
}

// The checks both trims share. Returns the edited track's playlist, or null when the row, the clip
// or its info is missing, and fills others with the unlocked rows that a ripple over all tracks
// must follow.
std::unique_ptr<Mlt::Playlist> MultitrackModel::trimTarget(int trackIndex, int clipIndex, bool ripple,
                                                          bool rippleAllTracks, QList<int>& others)
{
    std::unique_ptr<Mlt::Playlist> target;
    for (int t = 0; t < trackList_.size(); ++t) {
        std::unique_ptr<Mlt::Producer> track(tractor_->track(trackList_.at(t).mlt_index));
        const bool locked = track && track->get_int("vantrel:lock") != 0;
        if (t != trackIndex) {
            if (ripple && rippleAllTracks && track && !locked)
                others.append(t);
            continue;
        }
        // A lock on the edited track stops the trim only when all tracks ripple.
        if (rippleAllTracks && locked)
            continue;
        std::unique_ptr<Mlt::Playlist> playlist = playlistOf(t);
        if (!playlist) {
            qDebug() << "Invalid Playlist" << t;
            continue;
        }
        if (clipIndex < 0 || clipIndex >= playlist->count()) {
            qDebug() << "Invalid Clip Index" << clipIndex;
            continue;
        }
        if (!std::unique_ptr<Mlt::ClipInfo>(playlist->clip_info(clipIndex))) {
            qDebug() << "Invalid clip info";
            continue;
        }
        target = std::move(playlist);
    }
    return target;
}

// A positive delta means that the edited clip got shorter, so the others lose as many frames; a
// negative one means it grew, and they get blanks. The two positions differ because removal and
// insertion start at different frames.
void MultitrackModel::rippleOthers(const QList<int>& others, int removeAt, int insertAt, int delta)
{
    if (delta > 0) {
        for (int t : others)
            removeRegion(t, removeAt, delta);
    } else if (delta < 0 && !others.isEmpty()) {
        insertOrAdjustBlankAt(others, insertAt, -delta);
    }
}

// Moves a clip's start by delta frames: positive shortens it, negative brings back earlier source
// frames. The request is narrowed to what is possible rather than refused. Returns the clip's row,
// which changes when a blank before it appears or vanishes.
int MultitrackModel::trimClipIn(int trackIndex, int clipIndex, int delta, bool ripple,
                                bool rippleAllTracks)
{
    QList<int> others;
    std::unique_ptr<Mlt::Playlist> playlist = trimTarget(trackIndex, clipIndex, ripple, rippleAllTracks, others);
    if (!playlist)
        return -1;
    std::unique_ptr<Mlt::ClipInfo> info(playlist->clip_info(clipIndex));
    int result = clipIndex;
    const int start = info->start;
    const int in = info->frame_in;
    const int out = info->frame_out;
    // The source has nothing before frame 0.
    if (in + delta < 0)
        delta = -in;
    const bool blankBefore = clipIndex > 0 && playlist->is_blank(clipIndex - 1);
    const int blankLength = blankBefore ? playlist->clip_length(clipIndex - 1) : 0;
    // Without ripple a clip grows only into the blank before it, and it keeps one frame.
    if (delta < 0 && blankBefore && blankLength < -delta)
        delta = -blankLength;
    if (delta < 0 && !ripple && !blankBefore)
        delta = 0;
    // Cut down so that in lands on out, which leaves one frame.
    if (in + delta > out)
        delta = out - in;

    resizeEntry(*playlist, trackIndex, clipIndex, in + delta, out, {DurationRole, InPointRole});
    // Without ripple the clip's end stays put on the timeline, so the space before it takes up the
    // change.
    if (!ripple) {
        if (blankBefore) {
            // A blank of 10 with delta -10 is used up and goes, which moves the clip up one row.
            if (blankLength + delta < 1) {
                removeEntry(*playlist, trackIndex, clipIndex - 1);
                result = clipIndex - 1;
            } else {
                resizeEntry(*playlist, trackIndex, clipIndex - 1, 0, blankLength + delta - 1, {DurationRole});
            }
        } else if (delta > 0) {
            // With no blank to widen, a new one takes the freed frames: source 20 to 99 with delta
            // 30 becomes 50 to 99 behind a 30-frame blank.
            insertBlank(*playlist, trackIndex, clipIndex, delta);
            result = clipIndex + 1;
        }
    }
    emit modified();
    rippleOthers(others, start, start, delta);
    return result;
}

// Moves a clip's end: a positive delta shortens it and a negative one lengthens it, within the
// limits of the source and the neighbour. The clip's row never changes, as only entries behind it
// come or go.
int MultitrackModel::trimClipOut(int trackIndex, int clipIndex, int delta, bool ripple,
                                 bool rippleAllTracks)
{
    QList<int> others;
    std::unique_ptr<Mlt::Playlist> playlist = trimTarget(trackIndex, clipIndex, ripple, rippleAllTracks, others);
    if (!playlist)
        return -1;
    std::unique_ptr<Mlt::ClipInfo> info(playlist->clip_info(clipIndex));
    const int end = info->start + info->frame_count;
    const int in = info->frame_in;
    const int out = info->frame_out;
    // The source ends at length - 1. With length 100, out 79 and delta -30, the new end would be
    // 109, so delta becomes -20 and out 99.
    if (info->length <= out - delta)
        delta = out - info->length + 1;
    const bool hasNext = clipIndex + 1 < playlist->count();
    const bool blankAfter = hasNext && playlist->is_blank(clipIndex + 1);
    const int blankLength = blankAfter ? playlist->clip_length(clipIndex + 1) : 0;
    // Without ripple a clip grows only into the blank after it (or past the
    // track's end), and it keeps one frame.
    if (delta < 0 && blankAfter && blankLength < -delta)
        delta = -blankLength;
    if (delta < 0 && !ripple && hasNext && !blankAfter)
        delta = 0;
    // The end may not pass the in point, so one frame is kept.
    if (out - delta < in)
        delta = out - in;

    // Without ripple the next clip must not move, so the blank behind takes up the difference. The
    // last entry needs none: the track just ends sooner or later.
    if (!ripple) {
        if (blankAfter) {
            if (blankLength + delta < 1)
                removeEntry(*playlist, trackIndex, clipIndex + 1);
            else
                resizeEntry(*playlist, trackIndex, clipIndex + 1, 0, blankLength + delta - 1, {DurationRole});
        } else if (delta > 0 && hasNext) {
            insertBlank(*playlist, trackIndex, clipIndex + 1, delta);
        }
    }
    resizeEntry(*playlist, trackIndex, clipIndex, in, out - delta, {DurationRole, OutPointRole});
    emit modified();
    // The frames cut off are those from end - delta up to end; when the clip grows, the others get
    // their blank at its old end.
    rippleOthers(others, end - delta, end, delta);
    return clipIndex;
}

// Moves a clip within a track or to another one. It returns false, with nothing changed, for a
// blank, a missing track or a copy that cannot be made.
bool MultitrackModel::moveClip(int fromTrack, int toTrack, int clipIndex, int position, bool ripple,
                               bool rippleAllTracks)
{
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(fromTrack);
    std::unique_ptr<Mlt::ClipInfo> info = getClipInfo(fromTrack, clipIndex);
    if (!playlist || !info || !playlistOf(toTrack) || playlist->is_blank(clipIndex))
        return false;
    const int length = info->frame_count;
    // A clip that would end before frame 0 stays where it is.
    if (position + length <= 0)
        return false;
    // Two of the paths below take the original out and place this copy, so it must exist before
    // anything is removed.
    std::unique_ptr<Mlt::Producer> copy = copyOf(*info->producer);
    if (!copy)
        return false;
    clearMixReferences(fromTrack, clipIndex);
    // The placing methods read the range and the length from the clip itself.
    copy->set_in_and_out(info->frame_in, info->frame_out);

    // Without ripple the old place becomes a blank and the clip covers whatever lies at the new
    // place; no other clip shifts in time.
    if (!ripple) {
        liftEntry(*playlist, fromTrack, clipIndex);
        consolidateBlanks(*playlist, fromTrack);
        overwrite(toTrack, *copy, position, false, true);
        return true;
    }

    const int start = info->start;
    if (fromTrack == toTrack) {
        // Here the entry is moved by shifting rows, and the copy is not used.
        if (position >= playlist->get_playtime()) {
            moveClipToEnd(*playlist, fromTrack, clipIndex, position, ripple, rippleAllTracks);
            emit modified();
            return true;
        }
        // The new place covers only blanks and the clip itself.
        const int first = playlist->get_clip_index_at(position);
        const int last = playlist->get_clip_index_at(position + length - 1);
        bool free = position >= 0;
        // The loop is also held below the entry count, because a clip reaching past the track's
        // end makes last equal to that count.
        for (int k = first; free && k <= last && k < playlist->count(); ++k)
            free = k == clipIndex || playlist->is_blank(k);
        if (free) {
            moveClipInBlank(*playlist, fromTrack, clipIndex, position, ripple, rippleAllTracks);
            emit modified();
            return true;
        }
    }
    // The general ripple move: the clip leaves and the gap closes, on the other tracks too if
    // wanted, and only then is it inserted. The position therefore counts on the track as it is
    // after the removal.
    emitRemoving(*playlist, clipIndex);
    removeEntry(*playlist, fromTrack, clipIndex);
    consolidateBlanks(*playlist, fromTrack);
    if (rippleAllTracks) {
        for (int t : rippleTracks(fromTrack))
            removeRegion(t, start, length);
    }
    insertClip(toTrack, *copy, position, rippleAllTracks, false, true);
    return true;
}

// Moves a clip behind all others by shifting its row, so the entry itself survives. Without ripple
// a blank keeps its old place; with ripple the later entries close up.
void MultitrackModel::moveClipToEnd(Mlt::Playlist& playlist, int trackIndex, int clipIndex,
                                    int position, bool ripple, bool rippleAllTracks)
{
    std::unique_ptr<Mlt::ClipInfo> info(playlist.clip_info(clipIndex));
    if (!info)
        return;
    const int length = info->frame_count;
    const int start = info->start;
    int row = clipIndex;
    if (!ripple) {
        // Keep the clip's place as a blank.
        if (row > 0 && playlist.is_blank(row - 1)) {
            resizeEntry(playlist, trackIndex, row - 1, 0, playlist.clip_length(row - 1) + length - 1,
                        {DurationRole});
        } else {
            // Inserted in front of the clip, which therefore sits one row further down.
            insertBlank(playlist, trackIndex, row, length);
            ++row;
        }
    }
    // The track's length without the clip is where it would start by itself. With 300 frames, a
    // 100-frame clip and position 350, the gap is 350 - 200 = 150.
    const int gap = position - (playlist.get_playtime() - length);
    if (gap >= 1)
        insertBlank(playlist, trackIndex, playlist.count(), gap);
    const int last = playlist.count() - 1;
    if (row != last) {
        const QModelIndex track = index(trackIndex, 0);
        // Qt names the row in front of which the moved one lands, counted before the move, hence
        // last + 1; MLT takes the final row, last.
        beginMoveRows(track, row, row, track, last + 1);
        playlist.move(row, last);
        endMoveRows();
    }
    // Needed since the removal can bring two blanks together where the clip was.
    consolidateBlanks(playlist, trackIndex);
    if (ripple && rippleAllTracks) {
        for (int t : rippleTracks(trackIndex))
            removeRegion(t, start, length);
    }
}

// Slides a clip within the blanks around it by growing one and shrinking the other. With 20 frames
// before, 30 after and a shift of 10, they become 30 and 20.
void MultitrackModel::moveClipInBlank(Mlt::Playlist& playlist, int trackIndex, int clipIndex,
                                      int position, bool ripple, bool rippleAllTracks)
{
    std::unique_ptr<Mlt::ClipInfo> info(playlist.clip_info(clipIndex));
    if (!info)
        return;
    const int start = info->start;
    const int delta = position - start;
    const bool blankBefore = clipIndex > 0 && playlist.is_blank(clipIndex - 1);
    const int before = blankBefore ? playlist.clip_length(clipIndex - 1) : 0;
    const bool isLast = clipIndex == playlist.count() - 1;
    const bool blankAfter = !isLast && playlist.is_blank(clipIndex + 1);
    const int after = blankAfter ? playlist.clip_length(clipIndex + 1) : 0;
    // Leaves everything alone when the blank on that side is too short. To the right there is no
    // limit for the last clip, nor with ripple, where later entries move along.
    if (delta == 0 || delta < -before || (!ripple && !isLast && delta > after))
        return;

    int row = clipIndex;
    if (blankBefore) {
        // The blank in front is used up, so its row goes and the clip moves up one.
        if (before + delta < 1) {
            removeEntry(playlist, trackIndex, row - 1);
            --row;
        } else {
            resizeEntry(playlist, trackIndex, row - 1, 0, before + delta - 1, {DurationRole});
        }
    } else if (delta > 0) {
        // There was no blank in front to widen, so a new one pushes the clip to the right.
        insertBlank(playlist, trackIndex, row, delta);
        ++row;
    }
    if (!ripple && !isLast) {
        if (blankAfter) {
            if (after - delta < 1)
                removeEntry(playlist, trackIndex, row + 1);
            else
                resizeEntry(playlist, trackIndex, row + 1, 0, after - delta - 1, {DurationRole});
        } else if (delta < 0) {
            // A clip that moved left with a clip directly behind it leaves a hole, which is filled
            // so that the neighbour stays put.
            insertBlank(playlist, trackIndex, row + 1, -delta);
        }
    }
    // The other tracks get delta frames at the clip's old start, or lose the same number just in
    // front of it.
    if (ripple && rippleAllTracks) {
        const QList<int> others = rippleTracks(trackIndex);
        if (delta > 0) {
            insertOrAdjustBlankAt(others, start, delta);
        } else {
            for (int t : others)
                removeRegion(t, start + delta, -delta);
        }
    }
}

// Cuts a span of frames out of one track and closes the gap. A span starting past the end does
// nothing, and one reaching beyond it is shortened.
void MultitrackModel::removeRegion(int trackIndex, int position, int length)
{
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (!playlist || position < 0 || length < 1)
        return;
    int i = playlist->get_clip_index_at(position);
    if (i >= playlist->count())
        return;
    // Holds back the playlist's own MLT events until the whole span is out; the Qt row signals are
    // not affected.
    playlist->block();
    int remaining = std::min(length, playlist->get_playtime() - position);
    bool cut = true;
    // After the split the span begins with the right part, one row further on. If the split
    // failed, nothing is removed.
    if (position > playlist->clip_start(i)) {
        cut = splitAt(*playlist, trackIndex, i, position);
        ++i;
    }
    if (cut)
        removeFrames(*playlist, trackIndex, i, position, remaining, true);
    playlist->unblock();
    // The cut may have brought two blanks together or left one at the end.
    consolidateBlanks(*playlist, trackIndex);
}

// Pushes each given track back by length frames at a position. It prefers to lengthen a blank that
// ends there or lies there, and splits a clip only when there is none, so two blanks do not end up
// side by side.
void MultitrackModel::insertOrAdjustBlankAt(QList<int> tracks, int position, int length)
{
    for (int t : tracks) {
        std::unique_ptr<Mlt::Playlist> playlist = playlistOf(t);
        if (!playlist)
            continue;
        const int count = playlist->count();
        // The entry holding the frame before the position. Past the track's end MLT answers with
        // the entry count, which the next test excludes.
        const int previous = position > 0 ? playlist->get_clip_index_at(position - 1) : -1;
        if (previous >= 0 && previous < count && playlist->is_blank(previous)) {
            resizeEntry(*playlist, t, previous, 0, playlist->clip_length(previous) + length - 1,
                        {DurationRole});
            continue;
        }
        int at = playlist->get_clip_index_at(position);
        if (at < count && playlist->is_blank(at)) {
            resizeEntry(*playlist, t, at, 0, playlist->clip_length(at) + length - 1, {DurationRole});
            continue;
        }
        // Past the end there is nothing to push back.
        if (length <= 0 || at >= count)
            continue;
        if (position > playlist->clip_start(at)) {
            // A track whose clip cannot be split is skipped, and the rest still get their blank.
            if (!splitAt(*playlist, t, at, position))
                continue;
            ++at;
        }
        insertBlank(*playlist, t, at, length);
    }
}

// Announces a finished trim and clears transitionPending_. That flag is set when a trim makes or
// alters a cross-fade; until it is cleared, the checks for further cross-fade trims answer false.
void MultitrackModel::notifyClipIn(int trackIndex, int clipIndex)
{
    if (trackIndex >= 0 && trackIndex < trackList_.size() && clipIndex >= 0)
        emitDataChanged(trackIndex, clipIndex, {TrimNotifyRole});
    transitionPending_ = false;
}

void MultitrackModel::notifyClipOut(int trackIndex, int clipIndex)
{
    notifyClipIn(trackIndex, clipIndex);
}

// The first source frame a clip shows, counting the part inside a cross-fade before it: a clip
// whose in is 30 behind a 10-frame cross-fade gives 20. -1 when there is no such clip.
int MultitrackModel::filterIn(Mlt::Playlist& playlist, int clipIndex)
{
    std::unique_ptr<Mlt::ClipInfo> info(clipIndex >= 0 ? playlist.clip_info(clipIndex) : nullptr);
    if (!info)
        return -1;
    int in = info->frame_in;
    if (isTransition(playlist, clipIndex - 1))
        in -= playlist.clip_length(clipIndex - 1);
    return in;
}

// The same for the end: a cross-fade after the clip holds its last frames, so its length is added
// to out.
int MultitrackModel::filterOut(Mlt::Playlist& playlist, int clipIndex)
{
    std::unique_ptr<Mlt::ClipInfo> info(clipIndex >= 0 ? playlist.clip_info(clipIndex) : nullptr);
    if (!info)
        return -1;
    int out = info->frame_out;
    if (isTransition(playlist, clipIndex + 1))
        out += playlist.clip_length(clipIndex + 1);
    return out;
}

// Keeps filters that span the whole service spanning it after its length changed. With a recorded
// end of 99 and a new duration of 150, a filter from 0 to 99 becomes 0 to 149, while one from 0 to
// 49 stays.
void MultitrackModel::adjustServiceFilterDurations(Mlt::Service& service, int duration)
{
    // Asked separately because an unset property reads as 0, and a filter ending at frame 0 would
    // then seem to match.
    const bool hasOldOut = hasProperty(service, "_vantrel:filter_out");
    const int oldOut = service.get_int("_vantrel:filter_out");
    for (int i = 0; i < service.filter_count(); ++i) {
        std::unique_ptr<Mlt::Filter> filter(service.filter(i));
        // Filters that MLT's loader attached on its own are not part of the edit.
        if (!filter || !filter->is_valid() || filter->get_int("_loader") != 0)
            continue;
        if (hasOldOut && filter->get_out() == oldOut)
            filter->set_in_and_out(std::max(filter->get_in(), 0), duration - 1);
        else if (filter->get_in() < 0)
            filter->set_in_and_out(0, duration - 1);
    }
    // Remembered for the next call, which recognises the full-length filters by it.
    service.set("_vantrel:filter_out", duration - 1);
}

// Rebuilds a track from SegmentData pointers, which must be in order of start because they are not
// sorted here. Null or empty segments and those without a valid producer are left out. Returns 0,
// or -1 for a missing track.
int MultitrackModel::setClipIn_Out(int trackIndex, QList<void*>& ptr_list)
{
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (!playlist)
        return -1;

    // The new entries: a blank (no producer) or a producer with its in and out.
    struct Entry {
        std::unique_ptr<Mlt::Producer> producer;
        int in = 0;
        int out = 0;
    };
    // The whole new content is prepared before the track is cleared, so the old entries are
    // dropped only once the new list is ready.
    std::vector<Entry> entries;
    qint64 end = 0;
    for (void* pointer : ptr_list) {
        auto* segment = static_cast<SegmentData*>(pointer);
        if (!segment || segment->duration < 1)
            continue;
        Mlt::Service* service = segment->getMltService();
        if (!service || !service->is_valid())
            continue;
        auto producer = std::make_unique<Mlt::Producer>(*service);
        if (!producer->is_valid())
            continue;
        // end is the frame after the last segment. Segments at 0 with 50 frames and at 80 give a
        // gap of 30, stored as out = 29.
        if (segment->start > end)
            entries.push_back(Entry{nullptr, 0, int(segment->start - end) - 1});
        qDebug() << "uuid" << producer->get("clipuuid");
        const int in = int(segment->in);
        const int out = int(segment->in + segment->duration - 1);
        producer->set_in_and_out(in, out);
        entries.push_back(Entry{std::move(producer), in, out});
        // A segment that starts before the previous one ends is placed right after it, so end goes
        // on from the later of the two.
        end = std::max(end, segment->start) + segment->duration;
    }
    // An empty track keeps its one-frame placeholder.
    if (entries.empty())
        entries.push_back(Entry{nullptr, 0, 0});

    const QModelIndex track = index(trackIndex, 0);
    const int oldCount = playlist->count();
    // Only the entries are cleared; filters attached to the playlist stay and move down to follow
    // the new ones.
    if (oldCount > 0) {
        beginRemoveRows(track, 0, oldCount - 1);
        playlist->clear();
        endRemoveRows();
    }
    beginInsertRows(track, 0, int(entries.size()) - 1);
    for (Entry& entry : entries) {
        if (entry.producer)
            playlist->append(*entry.producer, entry.in, entry.out);
        else
            playlist->blank(entry.out);
    }
    endInsertRows();
    emit dataChanged(track, track, {StartRole, DurationRole});
    emit modified();
    return 0;
}

// ---------------------------------------------------------------------------
// Cross-fade entries
//
// A cross-fade entry is a tractor with the tail of the outgoing clip on track 0
// and the head of the incoming clip on track 1. The neighbours are resized
// before the entry is inserted, so that each row notification sees its
// neighbours as they will stay.

namespace {
// Says where the frames of a cross-fade come from. In each case the outgoing clip gives or adds
// length frames, and so does the incoming one.
enum class MixKind {
    Overlap,  // both clips give up `length` frames; the track gets shorter
    ExtendIn, // the incoming clip starts `length` frames earlier in its source
    ExtendOut // the outgoing clip ends `length` frames later in its source
};
} // namespace

// Builds a cross-fade between the clips at clipIndex and clipIndex + 1 and returns its row, or -1
// with nothing changed. kind holds a MixKind as an int, as that type is known only in this file.
// It does not emit modified(); callers do.
int MultitrackModel::makeMix(Mlt::Playlist& playlist, int trackIndex, int clipIndex, int length,
                             int kind)
{
    const MixKind mixKind = static_cast<MixKind>(kind);
    if (length < 1 || clipIndex < 0 || clipIndex + 1 >= playlist.count()
        || playlist.is_blank(clipIndex) || playlist.is_blank(clipIndex + 1)
        || isTransition(playlist, clipIndex) || isTransition(playlist, clipIndex + 1))
        return -1;
    std::unique_ptr<Mlt::ClipInfo> a(playlist.clip_info(clipIndex));
    std::unique_ptr<Mlt::ClipInfo> b(playlist.clip_info(clipIndex + 1));
    // The starting values are those for Overlap. Two clips of source 0 to 99 with length 10 give a
    // tail of 90 to 99, a head of 0 to 9 and neighbours of 0 to 89 and 10 to 99: 200 frames become
    // 190.
    int aIn = a->frame_out - length + 1, aOut = a->frame_out, newAOut = a->frame_out - length;
    int bIn = b->frame_in, bOut = b->frame_in + length - 1, newBIn = b->frame_in + length;
    switch (mixKind) {
    case MixKind::Overlap:
        break;
    case MixKind::ExtendIn:
        // With the incoming clip at in 20 and length 10, the head is 10 to 19 and the clip keeps
        // its in. Only the outgoing clip gives up frames, so the track's length stays the same.
        bIn = b->frame_in - length;
        bOut = b->frame_in - 1;
        newBIn = b->frame_in;
        break;
    case MixKind::ExtendOut:
        // With the outgoing clip at out 79 and length 10, the tail is 80 to 89 and the clip keeps
        // its out. Here the incoming clip gives up its first ten frames.
        aIn = a->frame_out + 1;
        aOut = a->frame_out + length;
        newAOut = a->frame_out;
        break;
    }
    // Each neighbour must keep at least one frame, and the borrowed frames must exist in the
    // source. This runs before anything is built or resized.
    if (newAOut < a->frame_in || newBIn > b->frame_out || bIn < 0 || aOut > a->length - 1)
        return -1;

    Mlt::Tractor tractor(*profile_);
    std::unique_ptr<Mlt::Producer> tail(a->producer->cut(aIn, aOut));
    std::unique_ptr<Mlt::Producer> head(b->producer->cut(bIn, bOut));
    tractor.set_track(*tail, 0);
    tractor.set_track(*head, 1);
    tractor.set(kTransitionProperty, "lumaMix");
    Mlt::Transition luma(*profile_, "luma");
    // Fades the picture from track 0 to track 1; without the service the entry is still made.
    if (luma.is_valid()) {
        luma.set("alpha_over", 1);
        luma.set("fix_background_alpha", 1);
        luma.set_in_and_out(0, length - 1);
        tractor.plant_transition(luma, 0, 1);
    }
    // The argument -1 asks MLT's mix for a cross-fade of the sound over the transition's length,
    // unlike the summing mix of whole tracks.
    Mlt::Transition audio(*profile_, "mix", "-1");
    if (audio.is_valid()) {
        audio.set_in_and_out(0, length - 1);
        tractor.plant_transition(audio, 0, 1);
    }

    // A neighbour whose range stays as it was is neither touched nor announced.
    if (newAOut != a->frame_out)
        resizeEntry(playlist, trackIndex, clipIndex, a->frame_in, newAOut,
                    {OutPointRole, DurationRole});
    if (newBIn != b->frame_in)
        resizeEntry(playlist, trackIndex, clipIndex + 1, newBIn, b->frame_out,
                    {StartRole, DurationRole, InPointRole});
    const int row = clipIndex + 1;
    beginInsertRows(index(trackIndex, 0), row, row);
    playlist.insert(tractor, row, 0, length - 1);
    endInsertRows();
    emitDataChanged(trackIndex, row, {TrimNotifyRole});
    return row;
}

// Tells whether dropping a clip at position would overlap a neighbour in a way addTransition can
// turn into a cross-fade. It changes nothing and applies only within one track.
bool MultitrackModel::addTransitionValid(int fromTrack, int toTrack, int clipIndex, int position,
                                         bool ripple)
{
    if (fromTrack != toTrack)
        return false;
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(fromTrack);
    if (!playlist || clipIndex < 0 || clipIndex >= playlist->count()
        || playlist->is_blank(clipIndex) || isTransition(*playlist, clipIndex))
        return false;
    const int count = playlist->count();
    const int length = playlist->clip_length(clipIndex);
    const int target = playlist->get_clip_index_at(position);
    // A single blank between the clips may be bridged, so the neighbour looked at can lie two rows
    // away.
    int previous = clipIndex - 1;
    if (previous >= 0 && playlist->is_blank(previous))
        --previous;
    int next = clipIndex + 1;
    if (next < count && playlist->is_blank(next))
        ++next;

    // Dropped to the left: the clip has to start inside the previous clip, after its first frame,
    // and still reach past its end. The overlap then leaves both of them some frames.
    if (target < clipIndex) {
        if (previous < 0 || target >= count)
            return false;
        const int previousEnd = playlist->clip_start(previous) + playlist->clip_length(previous);
        if (position + length <= previousEnd)
            return false;
        return position > playlist->clip_start(previous) && !playlist->is_blank(target)
            && !isTransition(*playlist, previous);
    }
    if (ripple || next >= count)
        return false;
    // Dropped to the right: the clip's last frame must fall inside the next clip but before its
    // last frame, so that one frame of the next clip is left over. Ripple is refused for this
    // direction.
    const int last = position + length - 1;
    const int lastIndex = playlist->get_clip_index_at(last);
    const int nextStart = playlist->clip_start(next);
    return position < nextStart && last >= nextStart && lastIndex == next
        && last < nextStart + playlist->clip_length(next) - 1 && !isTransition(*playlist, next);
}

// Drags a clip onto its neighbour and turns the overlap into a cross-fade. Returns the row of the
// cross-fade or -1. Entries further along keep their time, because a blank makes up for the frames
// the overlap takes away.
int MultitrackModel::addTransition(int trackIndex, int clipIndex, int position, bool ripple,
                                   bool rippleAllTracks)
{
    if (!addTransitionValid(trackIndex, trackIndex, clipIndex, position, ripple))
        return -1;
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    const int start = playlist->clip_start(clipIndex);
    const int length = playlist->clip_length(clipIndex);
    int row = -1;
    if (position < start) {
        // Close any blank before the clip, then overlap the clip before it.
        if (playlist->is_blank(clipIndex - 1)) {
            // The previous clip's end. Moving there closes the blank and removes its row.
            const int closed = start - playlist->clip_length(clipIndex - 1);
            moveClipInBlank(*playlist, trackIndex, clipIndex, closed, false, rippleAllTracks);
        }
        // Looked up anew, since closing the blank changed the rows; the clip's last frame at the
        // wanted position surely lies inside it.
        int clip = playlist->get_clip_index_at(position + length - 1);
        // A clip now starting at 100 and dropped at 90 overlaps by 10 frames.
        const int overlap = playlist->clip_start(clip) - position;
        row = makeMix(*playlist, trackIndex, clip - 1, overlap, int(MixKind::Overlap));
        if (row < 0)
            return -1;
        clip = row + 1;
        // The overlap shortened the track: later entries keep their places.
        if (clip + 1 < playlist->count()) {
            if (playlist->is_blank(clip + 1))
                resizeEntry(*playlist, trackIndex, clip + 1, 0,
                            playlist->clip_length(clip + 1) + overlap - 1, {DurationRole});
            else
                insertBlank(*playlist, trackIndex, clip + 1, overlap);
        }
    } else {
        // Close any blank after the clip, then overlap the clip after it.
        int next = clipIndex + 1;
        int clip = clipIndex;
        // First the clip is moved up against the next one, so the two are neighbours as makeMix
        // requires.
        if (playlist->is_blank(next)) {
            const int nextStart = playlist->clip_start(next + 1);
            moveClipInBlank(*playlist, trackIndex, clipIndex, nextStart - length, false,
                            rippleAllTracks);
            clip = playlist->get_clip_index_at(nextStart - 1);
        }
        const int nextStart = playlist->clip_start(clip) + playlist->clip_length(clip);
        // How far the clip's wanted end reaches into the next clip.
        const int overlap = position + length - nextStart;
        // Shift the clip so that it starts at the new position.
        if (clip > 0 && playlist->is_blank(clip - 1)) {
            resizeEntry(*playlist, trackIndex, clip - 1, 0, playlist->clip_length(clip - 1) + overlap - 1,
                        {DurationRole});
        } else {
            insertBlank(*playlist, trackIndex, clip, overlap);
            ++clip;
        }
        row = makeMix(*playlist, trackIndex, clip, overlap, int(MixKind::Overlap));
        if (row < 0)
            return -1;
    }
    emit modified();
    return row;
}

// Here position is the cross-fade's length in frames, not a place on the track. The given
// transition is planted on top of the picture and sound fades from makeMix. Returns 0 on success,
// not the row.
int MultitrackModel::my_addTransition(int trackIndex, int clipIndex, int position, bool, bool,
                                      Mlt::Transition& dissolve)
{
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (!playlist)
        return -1;
    const int row = makeMix(*playlist, trackIndex, clipIndex, position, int(MixKind::Overlap));
    if (row < 0)
        return -1;
    if (dissolve.is_valid()) {
        std::unique_ptr<Mlt::Producer> entry(playlist->get_clip(row));
        // The playlist holds a cut, and transitions have to be planted on the tractor behind it.
        Mlt::Tractor tractor(entry->parent());
        dissolve.set_in_and_out(0, position - 1);
        tractor.plant_transition(dissolve, 0, 1);
    }
    emit modified();
    return 0;
}

// Removes a cross-fade entry alone. The neighbours keep their shortened ranges, so the track loses
// as many frames as the cross-fade had; removeTransitionByTrimIn and removeTransitionByTrimOut are
// the ones that give the frames back.
void MultitrackModel::removeTransition(int trackIndex, int clipIndex)
{
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (!playlist || !isTransition(*playlist, clipIndex))
        return;
    clearMixReferences(trackIndex, clipIndex);
    emitRemoving(*playlist, clipIndex);
    removeEntry(*playlist, trackIndex, clipIndex);
    // The two clips now lie side by side, the incoming one having moved into the removed row.
    emitDataChanged(trackIndex, clipIndex - 1, {OutPointRole, DurationRole});
    emitDataChanged(trackIndex, clipIndex, {InPointRole, DurationRole});
    emit modified();
}

// Changes an existing cross-fade. inDelta moves its left edge and outDelta its right edge inwards,
// and the neighbours take up the difference, so the track's length stays. With slip, length and
// neighbours stay and only the source ranges shift.
void MultitrackModel::retimeTransition(Mlt::Playlist& playlist, int trackIndex, int transitionIndex,
                                       int inDelta, int outDelta, bool slip)
{
    const int t = transitionIndex;
    if (!isTransition(playlist, t) || t < 1 || t + 1 >= playlist.count())
        return;
    std::unique_ptr<Mlt::Producer> entry(playlist.get_clip(t));
    Mlt::Tractor tractor(entry->parent());
    std::unique_ptr<Mlt::Producer> tail(tractor.track(0));
    std::unique_ptr<Mlt::Producer> head(tractor.track(1));
    std::unique_ptr<Mlt::ClipInfo> before(playlist.clip_info(t - 1));
    std::unique_ptr<Mlt::ClipInfo> after(playlist.clip_info(t + 1));
    if (!tail || !head || !before || !after)
        return;

    const int length = playlist.clip_length(t);
    // A 20-frame cross-fade with inDelta 5 becomes 15 frames: tail and head start 5 frames later
    // and the clip before gains 5 frames.
    const int newLength = slip ? length : length - inDelta - outDelta;
    const int shift = slip ? inDelta - outDelta : 0;
    const int tailIn = tail->get_in() + (slip ? shift : inDelta);
    const int tailOut = tail->get_out() + (slip ? shift : -outDelta);
    const int headIn = head->get_in() + (slip ? shift : inDelta);
    const int headOut = head->get_out() + (slip ? shift : -outDelta);
    const int beforeOut = before->frame_out + (slip ? 0 : inDelta);
    const int afterIn = after->frame_in - (slip ? 0 : outDelta);
    // All new ranges are checked before the first change, so a request that does not fit leaves
    // everything as it was.
    if (newLength < 1 || tailIn < 0 || headIn < 0 || tailOut > tail->get_length() - 1
        || headOut > head->get_length() - 1 || beforeOut < before->frame_in
        || beforeOut > before->length - 1 || afterIn < 0 || afterIn > after->frame_out)
        return;

    // Mix references would make MLT resize the neighbours on its own.
    clearMixReferences(trackIndex, t);
    playlist.block();
    tail->set_in_and_out(tailIn, tailOut);
    head->set_in_and_out(headIn, headOut);
    const QByteArray clock = tractor.frames_to_time(newLength, mlt_time_clock);
    // The new length has to be set both on the tractor and on its cut in the playlist, as each
    // keeps its own.
    for (Mlt::Producer* producer : {static_cast<Mlt::Producer*>(&tractor), entry.get()}) {
        producer->set("length", clock.constData());
        producer->set_in_and_out(0, newLength - 1);
    }
    std::unique_ptr<Mlt::Multitrack> multitrack(tractor.multitrack());
    if (multitrack)
        multitrack->set_in_and_out(0, newLength - 1);
    // Returning false makes the walk go on, so that all planted transitions, picture and sound
    // alike, get the new length.
    visitPlanted(tractor, mlt_service_transition_type, [&](Mlt::Service& service) {
        Mlt::Transition(service).set_in_and_out(0, newLength - 1);
        return false;
    });
    playlist.unblock();

    // A neighbour is resized only when its edge moved; the cross-fade's own entry follows in any
    // case.
    if (!slip && inDelta != 0)
        resizeEntry(playlist, trackIndex, t - 1, before->frame_in, beforeOut, {OutPointRole, DurationRole});
    resizeEntry(playlist, trackIndex, t, 0, newLength - 1, {DurationRole, TrimNotifyRole});
    if (!slip && outDelta != 0)
        resizeEntry(playlist, trackIndex, t + 1, afterIn, after->frame_out,
                    {StartRole, InPointRole, DurationRole});
    emit modified();
}

// Moves the left edge only. clipIndex is the row of the cross-fade itself, while the matching
// check below takes the row of the clip in front of it.
void MultitrackModel::trimTransitionIn(int trackIndex, int clipIndex, int delta, bool slip)
{
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (playlist)
        retimeTransition(*playlist, trackIndex, clipIndex, delta, 0, slip);
}

// Moves the right edge only, again by the row of the cross-fade.
void MultitrackModel::trimTransitionOut(int trackIndex, int clipIndex, int delta, bool slip)
{
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (playlist)
        retimeTransition(*playlist, trackIndex, clipIndex, 0, delta, slip);
}

// clipIndex is the outgoing clip and the cross-fade follows it. A positive delta gives the clip
// frames from the cross-fade, which must keep one: of 10 frames, 9 may go. The clip's source has
// to reach far enough as well.
bool MultitrackModel::trimTransitionInValid(int trackIndex, int clipIndex, int delta)
{
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (transitionPending_ || !playlist || clipIndex < 0 || !isTransition(*playlist, clipIndex + 1))
        return false;
    std::unique_ptr<Mlt::ClipInfo> clip(playlist->clip_info(clipIndex));
    return playlist->clip_length(clipIndex + 1) - delta >= 1 && clip->frame_count + delta >= 1
        && clip->frame_out + delta <= clip->length - 1;
}

// The mirror case: clipIndex is the incoming clip, which grows towards the cross-fade in front of
// it and so needs source frames before its in point.
bool MultitrackModel::trimTransitionOutValid(int trackIndex, int clipIndex, int delta)
{
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (transitionPending_ || !playlist || clipIndex < 1 || clipIndex >= playlist->count()
        || !isTransition(*playlist, clipIndex - 1))
        return false;
    std::unique_ptr<Mlt::ClipInfo> clip(playlist->clip_info(clipIndex));
    return playlist->clip_length(clipIndex - 1) - delta >= 1 && clip->frame_count + delta >= 1
        && clip->frame_in - delta >= 0;
}

// Asks whether stretching a clip's start over the clip before it may make a cross-fade. delta is
// negative, as the clip grows. An existing cross-fade there is accepted outright, since it will
// only be re-timed.
bool MultitrackModel::addTransitionByTrimInValid(int trackIndex, int clipIndex, int delta)
{
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (transitionPending_ || !playlist || delta >= 0 || clipIndex < 1
        || clipIndex >= playlist->count() || playlist->is_blank(clipIndex)
        || playlist->is_blank(clipIndex - 1))
        return false;
    if (isTransition(*playlist, clipIndex - 1))
        return true;
    std::unique_ptr<Mlt::ClipInfo> clip(playlist->clip_info(clipIndex));
    // The new head needs that many source frames before in, and the clip before must be longer
    // than the cross-fade.
    return clip->frame_in >= -delta && playlist->clip_length(clipIndex - 1) > -delta;
}

// The same question for a clip's end stretched over the next clip; here the source must go on far
// enough beyond out.
bool MultitrackModel::addTransitionByTrimOutValid(int trackIndex, int clipIndex, int delta)
{
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (transitionPending_ || !playlist || delta >= 0 || clipIndex < 0
        || clipIndex + 1 >= playlist->count() || playlist->is_blank(clipIndex)
        || playlist->is_blank(clipIndex + 1))
        return false;
    if (isTransition(*playlist, clipIndex + 1))
        return true;
    std::unique_ptr<Mlt::ClipInfo> clip(playlist->clip_info(clipIndex));
    return clip->frame_out - delta <= clip->length - 1 && playlist->clip_length(clipIndex + 1) > -delta;
}

// Makes a cross-fade before the clip, or widens the one that is there, without changing the
// track's length. Returns its row, or -1 when nothing was done.
int MultitrackModel::addTransitionByTrimIn(int trackIndex, int clipIndex, int delta)
{
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    int row = -1;
    if (playlist && clipIndex > 0 && isTransition(*playlist, clipIndex - 1)) {
        // While the flag is set, an existing cross-fade is left alone; notifyClipIn or a removal
        // check clears it.
        if (!transitionPending_) {
            retimeTransition(*playlist, trackIndex, clipIndex - 1, delta, 0, false);
            row = clipIndex - 1;
        }
    } else if (playlist) {
        // The sign turns round because makeMix wants a length: delta -8 makes an 8-frame
        // cross-fade.
        row = makeMix(*playlist, trackIndex, clipIndex - 1, -delta, int(MixKind::ExtendIn));
        if (row >= 0)
            emit modified();
    }
    transitionPending_ = true;
    return row;
}

// The counterpart at the clip's end: the clip runs on in its source, and the next one gives up its
// first frames.
void MultitrackModel::addTransitionByTrimOut(int trackIndex, int clipIndex, int delta)
{
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (playlist && isTransition(*playlist, clipIndex + 1)) {
        if (!transitionPending_)
            retimeTransition(*playlist, trackIndex, clipIndex + 1, 0, delta, false);
    } else if (playlist) {
        if (makeMix(*playlist, trackIndex, clipIndex, -delta, int(MixKind::ExtendOut)) >= 0)
            emit modified();
    }
    transitionPending_ = true;
}

// Besides answering, it clears transitionPending_, so asking twice can give two answers. Just
// after a cross-fade was made by trimming, any positive delta takes it back; otherwise delta must
// cover its whole length.
bool MultitrackModel::removeTransitionByTrimInValid(int trackIndex, int clipIndex, int delta)
{
    const bool pending = transitionPending_;
    transitionPending_ = false;
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (!playlist || clipIndex < 1 || !isTransition(*playlist, clipIndex - 1))
        return false;
    return pending ? delta > 0 : delta >= playlist->clip_length(clipIndex - 1);
}

// The same for the cross-fade behind the clip, with the same effect on the flag.
bool MultitrackModel::removeTransitionByTrimOutValid(int trackIndex, int clipIndex, int delta)
{
    const bool pending = transitionPending_;
    transitionPending_ = false;
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (!playlist || clipIndex < 0 || !isTransition(*playlist, clipIndex + 1))
        return false;
    return pending ? delta > 0 : delta >= playlist->clip_length(clipIndex + 1);
}

// Undoes the cross-fade in front of a clip by giving its frames back to the outgoing clip, two
// rows up. With an outgoing clip of 0 to 89 and a 10-frame cross-fade, that clip becomes 0 to 99.
// The rest of the trim then goes to the clip itself.
void MultitrackModel::removeTransitionByTrimIn(int trackIndex, int clipIndex, int delta)
{
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (!playlist || clipIndex < 2 || !isTransition(*playlist, clipIndex - 1))
        return;
    // Length and start are read before the lift, since the rows are different afterwards.
    const int length = makeIndex(trackIndex, clipIndex - 1).data(DurationRole).toInt();
    const int clipStart = playlist->clip_start(clipIndex);
    clearMixReferences(trackIndex, clipIndex - 1);
    liftClip(trackIndex, clipIndex - 1);
    // Grows the outgoing clip into the blank the lift left, which uses the blank up and removes
    // its row.
    trimClipOut(trackIndex, clipIndex - 2, -length, false, false);
    notifyClipIn(trackIndex, clipIndex - 2);
    if (delta != 0) {
        // The clip itself has not moved in time, so its start frame finds it under its new row.
        const int clip = playlist->get_clip_index_at(clipStart);
        trimClipIn(trackIndex, clip, delta, false, false);
        notifyClipIn(trackIndex, clip);
    }
}

// The mirror case: the cross-fade behind a clip goes, and the incoming clip gets its first frames
// back before the rest of the trim is applied to the outgoing clip.
void MultitrackModel::removeTransitionByTrimOut(int trackIndex, int clipIndex, int delta)
{
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (!playlist || clipIndex < 0 || clipIndex + 2 >= playlist->count()
        || !isTransition(*playlist, clipIndex + 1))
        return;
    const int length = makeIndex(trackIndex, clipIndex + 1).data(DurationRole).toInt();
    const int nextStart = playlist->clip_start(clipIndex + 2);
    clearMixReferences(trackIndex, clipIndex + 1);
    liftClip(trackIndex, clipIndex + 1);
    const int next = playlist->get_clip_index_at(nextStart);
    // The returned row is used for the notice, because filling the blank moves the incoming clip
    // up.
    const int grown = trimClipIn(trackIndex, next, -length, false, false);
    notifyClipOut(trackIndex, grown);
    if (delta != 0) {
        trimClipOut(trackIndex, clipIndex, delta, false, false);
        notifyClipOut(trackIndex, clipIndex);
    }
}

// ---------------------------------------------------------------------------
// Filters on the clip track

int MultitrackModel::filterRow(int trackIndex, Mlt::Filter* filter) const
{
    // Compares the MLT filters behind the wrappers, as two wrappers of one filter are different
    // objects. The result counts among the filters only; the model row is this plus the track's
    // entry count. -1 when it is not attached.
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(trackIndex);
    if (!playlist || !filter)
        return -1;
    for (int i = 0; i < playlist->filter_count(); ++i) {
        std::unique_ptr<Mlt::Filter> attached(playlist->filter(i));
        if (attached && attached->get_filter() == filter->get_filter())
            return i;
    }
    return -1;
}

// Attaches a filter to the clip track, whatever track is passed in, and returns its model row. A
// tractor and a first track are made when absent.
int MultitrackModel::playlistAddFilter(int, Mlt::Filter& filter, bool, bool notify)
{
    if (!tractor_)
        createIfNeeded();
    if (trackList_.isEmpty())
        addVideoTrack();
    const int track = clipTrack().row;
    std::unique_ptr<Mlt::Playlist> playlist = playlistOf(track);
    // MLT refuses a second attachment of the same filter: no row to announce.
    if (!playlist || !filter.is_valid() || filterRow(track, &filter) >= 0)
        return -1;
    // A newly attached filter comes last among the filters, which themselves come after all
    // entries.
    const int row = playlist->filter_count() + playlist->count();
    beginInsertRows(index(track, 0), row, row);
    playlist->attach(filter);
    endInsertRows();
    if (notify) {
        emit addFilter_sig(track, row);
        emit modified();
    }
    return row;
}

// Sets a filter's range in frames and refreshes its row. A valid filter that is on no track is
// changed as well and modified() is still emitted, only without a row notice.
int MultitrackModel::setFilterIn_Out(Mlt::Filter* filter, int in, int out)
{
    if (!filter || !filter->is_valid())
        return -1;
    filter->set_in_and_out(in, out);
    for (int t = 0; t < trackList_.size(); ++t) {
        const int i = filterRow(t, filter);
        if (i < 0)
            continue;
        std::unique_ptr<Mlt::Playlist> playlist = playlistOf(t);
        emitDataChanged(t, playlist->count() + i, {Qt::DisplayRole, NameRole, StartRole, DurationRole});
        break;
    }
    emit modified();
    return 0;
}

// Detaches a filter and deletes the wrapper passed in, so the caller must not use it after a
// successful call. When -1 is returned, the filter was not found or not valid, and the caller
// still owns it.
int MultitrackModel::removeFilterClip(Mlt::Filter* filter)
{
    if (!filter || !filter->is_valid())
        return -1;
    for (int t = 0; t < trackList_.size(); ++t) {
        const int i = filterRow(t, filter);
        if (i < 0)
            continue;
        std::unique_ptr<Mlt::Playlist> playlist = playlistOf(t);
        const int row = playlist->count() + i;
        beginRemoveRows(index(t, 0), row, row);
        const int result = playlist->detach(*filter);
        // Filters nested in this one are told first, then the filter itself, while all of them
        // still exist, so that listeners to the event can let go of them.
        for (int k = 0; k < filter->filter_count(); ++k) {
            std::unique_ptr<Mlt::Filter> sub(filter->filter(k));
            if (!sub)
                continue;
            qDebug() << "删除" << sub->get("mlt_service");
            sub->fire_event("closeObj");
        }
        filter->fire_event("closeObj");
        // The wrapper goes only after its event was fired, and modified() follows once the row
        // removal is complete.
        delete filter;
        endRemoveRows();
        emit modified();
        return result;
    }
    return -1;
}
