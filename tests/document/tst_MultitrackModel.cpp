// Tracks, rows, roles, uuids, lookups and MLT XML of the timeline model.

#include "TimelineTestKit.h"
#include "engines/ProducerGate.h"
#include "support/FixtureVideo.h"

using namespace fenra::test;
using Roles = MultitrackModel::Roles;

namespace {
// Rows run from the top track down, while MLT indices run from the bottom up with the background
// at 0. Row 0 is therefore MLT track 2 and row 1 is MLT track 1.
const int V2 = 0;
const int V1 = 1;

QVariant role(MultitrackModel& model, const QModelIndex& index, int r)
{
    return model.data(index, r);
}
} // namespace

TEST(MultitrackModelLayout, StandardLayoutRowsAndTrackRoles)
{
    Timeline t;
    MultitrackModel& m = t.model;
    ASSERT_EQ(m.rowCount(), 2);
    ASSERT_EQ(m.trackList().size(), 2);
    EXPECT_EQ(m.trackList()[V2].number, 1);
    EXPECT_EQ(m.trackList()[V2].mlt_index, 2);
    EXPECT_EQ(m.trackList()[V1].number, 0);
    EXPECT_EQ(m.trackList()[V1].mlt_index, 1);
    EXPECT_EQ(m.tractor()->get_int("vantrel"), 1);
    EXPECT_TRUE(t.profile.is_explicit());

    // The background is a track of the tractor but has no row in the model, which is why two rows
    // go with MLT indices 1 and 2.
    std::unique_ptr<Mlt::Producer> background(m.tractor()->track(0));
    EXPECT_STREQ(background->get("id"), "background");

    struct Expect {
        int row;
        const char* name;
        bool top, first;
    };
    for (const Expect& e : {Expect{V2, "V2", true, false}, Expect{V1, "V1", false, true}}) {
        const QModelIndex track = m.index(e.row, 0);
        EXPECT_EQ(role(m, track, Qt::DisplayRole).toString(), e.name);
        EXPECT_EQ(role(m, track, Roles::NameRole).toString(), e.name);
        EXPECT_EQ(role(m, track, Roles::IsTopVideoRole).toBool(), e.top);
        EXPECT_EQ(role(m, track, Roles::IsTopVideoAliasRole).toBool(), e.top);
        EXPECT_EQ(role(m, track, Roles::IsFirstVideoRole).toBool(), e.first);
        EXPECT_FALSE(role(m, track, Roles::IsLastAudioRole).toBool());
        EXPECT_FALSE(role(m, track, Roles::IsAudioRole).toBool());
        EXPECT_EQ(role(m, track, Roles::ReservedFalseRole), QVariant(false));
        EXPECT_EQ(role(m, track, Roles::DurationRole).toInt(), 1);
        // Start and blank belong to clip rows; a track row answers them with an invalid QVariant,
        // not with 0 or false.
        EXPECT_FALSE(role(m, track, Roles::StartRole).isValid());
        EXPECT_FALSE(role(m, track, Roles::IsBlankRole).isValid());
        EXPECT_EQ(m.parent(track), QModelIndex());
    }
    // Only the first video track's blend is disabled.
    std::unique_ptr<Mlt::Transition> v1Blend(m.getVideoBlendTransition(1));
    // The lookup takes an MLT track index, not a row, so 2 means V2.
    std::unique_ptr<Mlt::Transition> v2Blend(m.getVideoBlendTransition(2));
    ASSERT_NE(v1Blend, nullptr);
    ASSERT_NE(v2Blend, nullptr);
    EXPECT_EQ(v1Blend->get_int("disable"), 1);
    EXPECT_EQ(v2Blend->get_int("disable"), 0);
    // V2's picture is blended onto V1 (MLT track 1), whereas its sound mix below goes straight to
    // the background, track 0.
    EXPECT_EQ(v2Blend->get_a_track(), 1);
    std::unique_ptr<Mlt::Transition> mix(m.getTransition("mix", 2));
    ASSERT_NE(mix, nullptr);
    EXPECT_EQ(mix->get_a_track(), 0);

    // Empty tracks hold their one-frame placeholder.
    EXPECT_EQ(m.getDuration(), 1);
    EXPECT_EQ(describe(m, V1), "_1");
    // The first call answers with a row and the second with an MLT index. Both are 1 here only
    // because V1 happens to have the same number in either scheme.
    EXPECT_EQ(m.bottomVideoTrackIndex(), V1);
    EXPECT_EQ(m.bottomVideoTrackMltIndex(), 1);
    // A row that does not exist gives -1.
    EXPECT_EQ(m.mltIndexForTrack(5), -1);

    // Audio rows come after the video rows, so the first one is row 2. As the sole audio track it
    // is both first and last.
    const int audio = m.addAudioTrack();
    EXPECT_EQ(audio, 2);
    const QModelIndex a1 = m.index(audio, 0);
    EXPECT_EQ(role(m, a1, Roles::NameRole).toString(), "A1");
    EXPECT_TRUE(role(m, a1, Roles::IsAudioRole).toBool());
    EXPECT_TRUE(role(m, a1, Roles::IsFirstAudioRole).toBool());
    EXPECT_TRUE(role(m, a1, Roles::IsLastAudioRole).toBool());
    // 1 is MLT's hide value for a track whose picture is hidden and whose sound is kept.
    EXPECT_EQ(role(m, a1, Roles::IsHiddenRole).toInt(), 1);
    EXPECT_FALSE(role(m, a1, Roles::IsTopVideoRole).toBool());
}

// The children of a track row are its playlist entries, blanks included, followed by its filters.
// Here rows 0 and 1 are the gap and the red clip, and rows 2 and 3 are the two filters.
TEST(MultitrackModelLayout, ClipAndFilterRowsAnswerTheirRoles)
{
    Timeline t;
    MultitrackModel& m = t.model;
    t.fill(V1, {blank(10), clip("red", 5, 54)});
    Mlt::Filter first(t.profile, "brightness");
    Mlt::Filter second(t.profile, "brightness");
    first.set_in_and_out(3, 12);
    // Passing 0 puts the filter under V1, although V1's row is 1. The return value is the filter's
    // row below the track, counted after the two playlist entries.
    EXPECT_EQ(m.playlistAddFilter(0, first), 2);
    EXPECT_EQ(m.playlistAddFilter(0, second), 3);

    const QModelIndex track = m.index(V1, 0);
    ASSERT_EQ(m.rowCount(track), 4);
    EXPECT_FALSE(m.index(4, 0, track).isValid());
    EXPECT_FALSE(m.index(0, 1, track).isValid());
    EXPECT_EQ(m.columnCount(track), 1);

    const QModelIndex gap = m.index(0, 0, track);
    EXPECT_TRUE(role(m, gap, Roles::IsBlankRole).toBool());
    EXPECT_EQ(role(m, gap, Roles::NameRole).toString(), "in: 0 - 9 d:(10) raw_s:(0) ...is_blank(1)");

    const QModelIndex red = m.index(1, 0, track);
    EXPECT_EQ(m.parent(red), track);
    EXPECT_EQ(m.rowCount(red), 0);
    EXPECT_FALSE(m.index(0, 0, red).isValid());
    // The text pairs the timeline start, 10, with the clip's source out point, 54, and not with
    // its timeline end, 59. The duration is 54 - 5 + 1 = 50.
    EXPECT_EQ(role(m, red, Roles::NameRole).toString(), "in: 10 - 54 d:(50) raw_s:(5) ...is_blank(0)");
    EXPECT_FALSE(role(m, red, Roles::IsBlankRole).toBool());
    EXPECT_EQ(role(m, red, Roles::StartRole).toInt(), 10);
    EXPECT_EQ(role(m, red, Roles::DurationRole).toInt(), 50);
    EXPECT_EQ(role(m, red, Roles::InPointRole).toInt(), 5);
    EXPECT_EQ(role(m, red, Roles::OutPointRole).toInt(), 54);
    // The length is that of the whole source and does not shrink with the in and out points.
    EXPECT_EQ(role(m, red, Roles::LengthRole).toInt(), 200);
    EXPECT_FLOAT_EQ(role(m, red, Roles::FramerateRole).toFloat(), float(t.profile.fps()));
    EXPECT_EQ(role(m, red, Roles::RowKindRole).toInt(), 0);
    EXPECT_FALSE(role(m, red, Roles::FilterRole).isValid());
    EXPECT_FALSE(role(m, red, Roles::IsMuteRole).isValid());
    // The role hands out a heap-allocated wrapper as a void pointer and the caller owns it, so it
    // goes straight into a unique_ptr. FilterRole below works the same way.
    std::unique_ptr<Mlt::Producer> producer(
        static_cast<Mlt::Producer*>(role(m, red, Roles::ProducerRole).value<void*>()));
    ASSERT_NE(producer, nullptr);
    // The playlist holds a cut; the resource is a property of the producer it was cut from, hence
    // parent().
    EXPECT_STREQ(producer->parent().get("resource"), "red");

    const QModelIndex filterRow = m.index(2, 0, track);
    EXPECT_EQ(role(m, filterRow, Roles::RowKindRole).toInt(), 1);
    EXPECT_EQ(role(m, filterRow, Roles::NameRole).toString(), "lj: 3 - 12");
    EXPECT_EQ(role(m, filterRow, Roles::StartRole).toInt(), 3);
    // Both ends count: 12 - 3 + 1 = 10.
    EXPECT_EQ(role(m, filterRow, Roles::DurationRole).toInt(), 10);
    EXPECT_EQ(role(m, filterRow, Roles::IsBlankRole), QVariant(false));
    // Adding a filter does not give it a uuid; ensureHasUuid does that on request.
    EXPECT_EQ(role(m, filterRow, Roles::UuidRole).toString(), QString());
    std::unique_ptr<Mlt::Filter> filter(
        static_cast<Mlt::Filter*>(role(m, filterRow, Roles::FilterRole).value<void*>()));
    ASSERT_NE(filter, nullptr);
    // The wrappers differ, but both must refer to the same MLT filter, so that a change made
    // through the role reaches the one on the track.
    EXPECT_EQ(filter->get_filter(), first.get_filter());

    for (int unused : {258, 259, 260, 270, 273, 274, 275, 276, 277, 383, 389, 1000})
        EXPECT_FALSE(role(m, red, unused).isValid()) << unused;

    // Frame 12 lies in the red clip, which covers 10 to 59. A frame past the end gives the number
    // of entries, 2, and an unknown track gives -1.
    EXPECT_EQ(m.clipIndex(V1, 12), 1);
    EXPECT_EQ(m.clipIndex(V1, 500), 2);
    EXPECT_EQ(m.clipIndex(7, 0), -1);
    // Index 2 is a filter's row in the model but not a playlist entry, so there is no clip info
    // for it.
    EXPECT_EQ(m.getClipInfo(V1, 2), nullptr);
    EXPECT_EQ(m.getClipInfo(V1, -1), nullptr);
    EXPECT_EQ(m.getClipInfo(V1, 1)->start, 10);
}

TEST(MultitrackModelUuid, TextFormAndLookups)
{
    Timeline t;
    MultitrackModel& m = t.model;
    t.fill(V1, {clip("red", 0, 49), clip("green", 0, 49)});

    Mlt::Properties properties;
    const QUuid id = QUuid::createUuid();
    m.setUuid(properties, id);
    const QByteArray stored = properties.get("_vantrel:uuid");
    // A uuid in braces has 38 characters, and the stored form ends in a newline, which makes 39.
    EXPECT_EQ(stored.size(), 39);
    EXPECT_EQ(stored, id.toByteArray() + '\n');
    EXPECT_EQ(m.uuid(properties), id);
    // An existing uuid is returned as it is and its stored text is not rewritten; a new one is
    // made only where none is present.
    EXPECT_EQ(m.ensureHasUuid(properties), id);
    EXPECT_EQ(QByteArray(properties.get("_vantrel:uuid")), stored);
    Mlt::Properties garbage;
    garbage.set("_vantrel:uuid", "not a uuid");
    // Text that cannot be parsed reads as a null uuid, the same as a missing one.
    EXPECT_TRUE(m.uuid(garbage).isNull());
    Mlt::Properties fresh;
    const QUuid made = m.ensureHasUuid(fresh);
    EXPECT_FALSE(made.isNull());
    EXPECT_EQ(m.uuid(fresh), made);

    Mlt::Playlist playlist = m.getTrackPlaylist(V1);
    std::unique_ptr<Mlt::ClipInfo> green(playlist.clip_info(1));
    const QUuid greenId = m.ensureHasUuid(*green->cut);
    // This uuid sits on the source producer, while green's sits on the cut. The lookup has to find
    // a clip by either.
    const QUuid redSource = m.ensureHasUuid(*std::unique_ptr<Mlt::ClipInfo>(playlist.clip_info(0))->producer);
    int track = -1, clipIndex = -1;
    auto found = m.findClipByUuid(greenId, track, clipIndex);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(track, V1);
    EXPECT_EQ(clipIndex, 1);
    found = m.findClipByUuid(redSource, track, clipIndex);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(clipIndex, 0);
    // An object without a uuid also reads back as null, so a null uuid must not be allowed to
    // match anything.
    EXPECT_EQ(m.findClipByUuid(QUuid(), track, clipIndex), nullptr);

    Mlt::Filter filter(t.profile, "brightness");
    const QUuid filterId = m.ensureHasUuid(filter);
    m.playlistAddFilter(0, filter);
    // The filter has a valid uuid and is on a track, but the search covers clips only.
    EXPECT_EQ(m.findClipByUuid(filterId, track, clipIndex), nullptr);

    // The return value is a status, 0 or -1. The clip's index comes back through the last
    // argument.
    EXPECT_EQ(m.clipIndex_fromUuid(greenId.toString(), track, clipIndex), 0);
    EXPECT_EQ(track, V1);
    EXPECT_EQ(clipIndex, 1);
    EXPECT_EQ(m.clipIndex_fromUuid(QUuid::createUuid().toString(), track, clipIndex), -1);
}

TEST(MultitrackModelXml, NullServiceGivesEmptyText)
{
    Timeline t;
    EXPECT_TRUE(t.model.XML(nullptr).isEmpty());
    // A default-constructed producer wraps no MLT service, so it is a non-null pointer that must
    // be treated like null.
    Mlt::Producer invalid;
    EXPECT_TRUE(t.model.XML(&invalid).isEmpty());
    EXPECT_FALSE(t.model.XML(t.model.tractor()).isEmpty());
}

// Builds a timeline by edits, writes it as XML, loads that into a second model and compares the
// two row by row.
TEST(MultitrackModelXml, RoundTripKeepsTracksClipsFiltersAndProperties)
{
    FixtureVideoSpec spec;
    spec.frames = 40;
    spec.audio = false;
    const QString video = FixtureVideo::make(spec);
    ASSERT_FALSE(video.isEmpty());

    Timeline t;
    MultitrackModel& m = t.model;
    Mlt::Producer source(t.profile, video.toUtf8().constData());
    ASSERT_TRUE(source.is_valid());
    source.set_in_and_out(0, 39);
    ASSERT_EQ(m.appendClip(V1, source), 0);
    auto red = colorProducer(t.profile, "red", 0, 19);
    // The video ends at frame 39, so inserting at 50 leaves a blank of 10 frames as entry 1 and
    // makes red entry 2.
    ASSERT_EQ(m.insertClip(V1, *red, 50, false), 2);
    m.splitClip(V1, 0, 15);

    Mlt::Filter box(t.profile, "avfilter.drawbox");
    ASSERT_TRUE(box.is_valid());
    box.set("av.color", "red");
    box.set("_fenraFilter::rootClip", "{root}");
    box.set_in_and_out(4, 30);
    Mlt::Filter brightness(t.profile, "brightness");
    brightness.set("level", 0.25);
    brightness.set_in_and_out(10, 60);
    m.ensureHasUuid(box);
    m.playlistAddFilter(0, box);
    m.playlistAddFilter(0, brightness);

    Mlt::Producer* metadata = m.getBackgroundMetadata();
    ASSERT_NE(metadata, nullptr);
    // The second call returns the same object, so values set through the pointer are those that
    // the XML carries. The test does not delete it.
    EXPECT_EQ(m.getBackgroundMetadata(), metadata);
    // The fields start at -1, so the values set below cannot be mistaken for defaults after the
    // reload.
    EXPECT_EQ(metadata->get_double("cropRect::0"), -1.0);
    EXPECT_EQ(metadata->get_int("Task::state"), -1);
    metadata->set("Task::state", 2);
    metadata->set("Task::DraftName", "字幕任务");
    metadata->set("cropRect::0", 0.25);

    const QString xml = m.XML(m.tractor());
    ASSERT_FALSE(xml.isEmpty());
    // MLT does not write properties whose names start with an underscore, so the uuid stays out of
    // the text.
    EXPECT_FALSE(xml.contains("_vantrel:uuid"));

    MultitrackModel loaded;
    SignalLog log(loaded);
    const OwnMltXml own;  // the model's own text, any service in it
    Mlt::Producer producer(t.profile, "xml-string", xml.toUtf8().constData());
    ASSERT_TRUE(producer.is_valid());
    loaded.load(&producer, &t.profile);
    ModelChecker checker(&loaded);
    // Loading must be announced by a single signal, not by one for each of the two tracks.
    EXPECT_EQ(log.lines, QStringList({"ins top:0"}));

    ASSERT_EQ(loaded.rowCount(), 2);
    for (int row : {V2, V1}) {
        EXPECT_EQ(loaded.index(row, 0).data(Roles::NameRole), m.index(row, 0).data(Roles::NameRole));
        EXPECT_EQ(loaded.trackList()[row].mlt_index, m.trackList()[row].mlt_index);
        EXPECT_EQ(loaded.trackList()[row].number, m.trackList()[row].number);
        EXPECT_EQ(loaded.rowCount(loaded.index(row, 0)), m.rowCount(m.index(row, 0)));
    }
    EXPECT_EQ(describe(loaded, V1), describe(m, V1));
    EXPECT_EQ(loaded.getDuration(), m.getDuration());

    const QModelIndex track = loaded.index(V1, 0);
    // Filter rows follow the playlist entries, so the entry count is the row of the first filter
    // and count + 1 that of the second, in the order they were added.
    const int count = loaded.getTrackPlaylist(V1).count();
    std::unique_ptr<Mlt::Filter> boxBack(
        static_cast<Mlt::Filter*>(loaded.index(count, 0, track).data(Roles::FilterRole).value<void*>()));
    std::unique_ptr<Mlt::Filter> brightnessBack(
        static_cast<Mlt::Filter*>(loaded.index(count + 1, 0, track).data(Roles::FilterRole).value<void*>()));
    ASSERT_NE(boxBack, nullptr);
    ASSERT_NE(brightnessBack, nullptr);
    EXPECT_STREQ(boxBack->get("mlt_service"), "avfilter.drawbox");
    EXPECT_STREQ(boxBack->get("av.color"), "red");
    EXPECT_EQ(boxBack->get_in(), 4);
    EXPECT_EQ(boxBack->get_out(), 30);
    EXPECT_STREQ(brightnessBack->get("mlt_service"), "brightness");
    EXPECT_DOUBLE_EQ(brightnessBack->get_double("level"), 0.25);
    EXPECT_EQ(brightnessBack->get_in(), 10);

    // Private "_" properties stay with the live objects; a reloaded service gets a new uuid.
    EXPECT_EQ(boxBack->get("_fenraFilter::rootClip"), nullptr);
    EXPECT_TRUE(loaded.uuid(*boxBack).isNull());
    EXPECT_FALSE(loaded.ensureHasUuid(*boxBack).isNull());

    Mlt::Producer* metadataBack = loaded.getBackgroundMetadata();
    ASSERT_NE(metadataBack, nullptr);
    EXPECT_EQ(metadataBack->get_int("Task::state"), 2);
    EXPECT_STREQ(metadataBack->get("Task::DraftName"), "字幕任务");
    EXPECT_DOUBLE_EQ(metadataBack->get_double("cropRect::0"), 0.25);
    // Returns 1 when the loaded timeline has metadata; the next test gets -1 from one that has
    // none.
    EXPECT_EQ(loaded.loadMetadataBackgroundFromXML(), 1);
    EXPECT_EQ(ModelChecker::complaints(), QStringList());
}

// The tractor is put together by hand, without track names or a background, so load has to supply
// the names itself.
TEST(MultitrackModelXml, LoadNamesUnnamedTracksAndRejectsNonTractors)
{
    Mlt::Profile profile;
    Mlt::Tractor tractor(profile);
    Mlt::Playlist first(profile), second(profile), audio(profile);
    first.blank(9);
    second.blank(4);
    // The hide value is all that sets this playlist apart from the second one, and it is what
    // makes the track A1 rather than V3.
    audio.set("hide", 1);
    audio.blank(4);
    tractor.set_track(first, 0);
    tractor.set_track(second, 1);
    tractor.set_track(audio, 2);

    MultitrackModel writer;
    // This model has loaded nothing, so it is given its profile directly before it writes the XML.
    writer.createOrsetProfile(&profile);
    const QString xml = writer.XML(&tractor);
    Mlt::Producer producer(profile, "xml-string", xml.toUtf8().constData());
    MultitrackModel model;
    model.load(&producer, &profile);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(0, 0).data(Roles::NameRole).toString(), "V2");
    EXPECT_EQ(model.index(1, 0).data(Roles::NameRole).toString(), "V1");
    EXPECT_EQ(model.index(2, 0).data(Roles::NameRole).toString(), "A1");
    // MLT track 1 is the upper video track. Its new name must be stored on the track itself, not
    // just shown by the model.
    std::unique_ptr<Mlt::Producer> written(model.tractor()->track(1));
    EXPECT_STREQ(written->get("vantrel:name"), "V2");
    // Without a background track there is nowhere to keep metadata, so null is returned and
    // callers have to check for it.
    EXPECT_EQ(model.getBackgroundMetadata(), nullptr);
    EXPECT_EQ(model.loadMetadataBackgroundFromXML(), -1);

    int closed = 0;
    QObject::connect(&model, &MultitrackModel::closed, [&] { ++closed; });
    // A plain producer is not a tractor. Loading it drops the timeline loaded before and leaves
    // the model empty.
    Mlt::Producer color(profile, "color", "red");
    model.load(&color, &profile);
    EXPECT_EQ(model.tractor(), nullptr);
    EXPECT_EQ(model.rowCount(), 0);
    model.close();
    // Neither the rejected load nor closing a model that has no tractor may emit closed.
    EXPECT_EQ(closed, 0);
}

namespace {
// The colour of the centre pixel of timeline frame n.
QColor frameColor(Mlt::Tractor& tractor, int n)
{
    tractor.seek(n);
    std::unique_ptr<Mlt::Frame> frame(tractor.get_frame());
    // get_image takes the format and size by reference and may change them, so the code below
    // checks the format and uses the width that came back.
    mlt_image_format format = mlt_image_rgba;
    int width = 64;
    int height = 36;
    const uint8_t* image = frame->get_image(format, width, height);
    // An invalid colour equals none of the expected ones, so a failed render fails the comparison
    // instead of reading a null image.
    if (!image || format != mlt_image_rgba)
        return QColor();
    // RGBA takes 4 bytes a pixel. At 64 x 36 the centre is at (18 * 64 + 32) * 4 = 4736.
    const uint8_t* pixel = image + ((height / 2) * width + width / 2) * 4;
    return QColor(pixel[0], pixel[1], pixel[2]);
}
} // namespace

TEST(MultitrackModelRender, EditedTimelineRendersClipsAndFilterRanges)
{
    Timeline t;
    MultitrackModel& m = t.model;
    // Through MLT's loader, as the program opens media: it adds the image
    // format converters that the filters rely on.
    auto loaded = [&](const char* resource, int out) {
        auto producer = std::make_unique<Mlt::Producer>(t.profile, resource);
        // The out point is inclusive, so 49 gives a clip of 50 frames.
        producer->set_in_and_out(0, out);
        return producer;
    };
    auto red = loaded("color:red", 49);
    auto blue = loaded("color:blue", 49);
    m.appendClip(V1, *red);
    m.appendClip(V1, *blue);
    // Lifting leaves a blank of the same length, so blue stays at frame 50 instead of moving to 0.
    m.liftClip(V1, 0);
    auto green = loaded("color:0x00ff00ff", 19);
    // Green takes frames 10 to 29 of the 50-frame gap, which splits it into blanks of 10 and 20
    // frames.
    m.overwriteClip(V1, *green, 10);
    Mlt::Filter darken(t.profile, "brightness");
    darken.set("level", 0.0);
    m.playlistAddFilter(0, darken);
    // The range is in timeline frames, not in the clip's own: 70 to 79 are frames 20 to 29 of
    // blue.
    m.setFilterIn_Out(&darken, 70, 79);

    EXPECT_EQ(describe(m, V1), "_10 0x00ff00ff[0-19] _20 blue[0-49]");
    Mlt::Tractor& tractor = *m.tractor();
    EXPECT_EQ(frameColor(tractor, 15), QColor(0, 255, 0));
    // Blue is sampled before, within and after the filter's range. It must be black at 75 only,
    // where level 0 applies.
    EXPECT_EQ(frameColor(tractor, 60), QColor(0, 0, 255));
    EXPECT_EQ(frameColor(tractor, 75), QColor(0, 0, 0));
    EXPECT_EQ(frameColor(tractor, 85), QColor(0, 0, 255));
}
