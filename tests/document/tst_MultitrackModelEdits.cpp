// Clip edits on the standard layout: the resulting playlist and the order of
// notifications and signals, with the item model tester watching.

#include "TimelineTestKit.h"
#include "document/SegmentData.h"

#include <functional>

using namespace fenra::test;

namespace {

// Runs clip edits against a timeline model and checks the playlist they leave, the value they
// return and the notifications they send. A table of cases feeds one parameterised test, which
// fills a track, performs a single edit and compares text descriptions. The separate tests after
// it check what such text can't show: which producer or cut survives, where uuids and filters go,
// and which frames sit inside a cross-fade. Checkers and logs are attached after the starting
// tracks are filled where the setup should stay out of the record.
const int V2 = 0;
// Model rows count from the top, so V2 is row 0 and V1 row 1. The first number in signal lines
// such as "ins 1:0" is this row.
const int V1 = 1;

// One row of the table: a starting track, an edit, and all that must be observable afterwards.
struct EditCase
{
    const char* name;
    std::vector<Piece> before;  // the clip track
    // Takes the Timeline as an argument because the table is built before any test has one.
    std::function<int(Timeline&)> edit;
    // Whatever the lambda returns: an entry index or -1 for appends, inserts, overwrites and
    // trims, 0 or 1 for moves cast from bool, and a plain 0 where the model call returns nothing.
    int result;
    // Notation of describe(): "red[0-39]" is a clip with inclusive in and out points, "_20" a
    // blank of 20 frames. A track without clips reads "_1", its one-frame placeholder.
    const char* after;
    // Compared as a whole list, so a missing, extra or reordered notification fails the case. An
    // empty list means the edit must leave no trace at all.
    QStringList signalLines;
    // V2 is never filled by the table, so it keeps its placeholder unless the edit moves a clip
    // there, as MoveToOtherTrack does.
    const char* afterV2 = "_1";
};

// A fresh colour producer; the model takes new cuts of it.
std::unique_ptr<Mlt::Producer> source(Timeline& t, const char* color, int in, int out)
{
    // Callers dereference the returned temporary inside the model call. It lives until that full
    // expression ends, so the reference is valid for the call but not afterwards.
    return colorProducer(t.profile, color, in, out);
}

// Role list expected on the row where a clip turns into a blank. Lifts and non-ripple moves share
// it, since such a move starts by lifting the clip.
const QString lift = QStringLiteral("259,260,261,275");

// In the "seeked" lines the first number is the frame just after the placed clip. Inserting 10
// frames at 40 gives 50, and an insert at -5 that loses its first 5 of 20 frames gives 15. Moves
// follow the same sum: 50 frames moved to 200 give 250.
std::vector<EditCase> editCases()
{
    // Limits worth knowing before changing a case: inserting at frame 99 of a 100-frame clip
    // appends, while overwriting there cuts the clip to 0-98. A positive trim shortens the clip at
    // either end and a negative one lengthens it, up to the source's limits and the neighbouring
    // blank: asked for -5 with in point 2, the clip grows by 2 and a blank of 10 becomes 8. A trim
    // clamped to nothing still reports "data" and "modified", whereas a refused edit reports
    // nothing.
    return {
        {"AppendReplacesPlaceholder", {},
         [](Timeline& t) { return t.model.appendClip(V1, *source(t, "red", 0, 99)); },
         0, "red[0-99]",
         {"rem 1:0", "ins 1:0", "appended 1 0", "modified", "seeked 100 1"}},
        {"AppendWithoutNotify", {clip("red", 0, 49)},
         [](Timeline& t) { return t.model.appendClip(V1, *source(t, "blue", 0, 9), true, false); },
         1, "red[0-49] blue[0-9]",
         {"ins 1:1"}},
        {"InsertSplitsTheClipUnderIt", {clip("red", 0, 99)},
         [](Timeline& t) { return t.model.insertClip(V1, *source(t, "blue", 0, 9), 40, false); },
         1, "red[0-39] blue[0-9] red[40-99]",
         {"ins 1:0", "data 1:1 263,264,273", "modified", "data 1:0 263", "data 1:1 263", "ins 1:1",
          "inserted 1 1", "modified", "seeked 50 1"}},
        {"InsertAtClipBoundary", {clip("red", 0, 49), clip("green", 0, 49)},
         [](Timeline& t) { return t.model.insertClip(V1, *source(t, "blue", 0, 9), 50, false); },
         1, "red[0-49] blue[0-9] green[0-49]",
         {"ins 1:1", "inserted 1 1", "modified", "seeked 60 1"}},
        {"InsertAtLastFrameAppends", {clip("red", 0, 99)},
         [](Timeline& t) { return t.model.insertClip(V1, *source(t, "blue", 0, 9), 99, false); },
         1, "red[0-99] blue[0-9]",
         {"ins 1:1", "inserted 1 1", "modified", "seeked 110 1"}},
        {"InsertPastTheEndAddsGap", {clip("red", 0, 79)},
         [](Timeline& t) { return t.model.insertClip(V1, *source(t, "blue", 0, 9), 100, false); },
         2, "red[0-79] _20 blue[0-9]",
         {"ins 1:1", "ins 1:2", "inserted 1 2", "modified", "seeked 110 1"}},
        {"InsertBeforeFrameZeroTrimsHead", {clip("red", 0, 49)},
         [](Timeline& t) { return t.model.insertClip(V1, *source(t, "blue", 0, 19), -5, false); },
         0, "blue[5-19] red[0-49]",
         {"data 1:0 263,264", "ins 1:0", "inserted 1 0", "modified", "seeked 15 1"}},
        {"InsertEndingBeforeFrameZeroIsRefused", {clip("red", 0, 49)},
         [](Timeline& t) { return t.model.insertClip(V1, *source(t, "blue", 0, 9), -10, false); },
         -1, "red[0-49]", {}},
        {"OverwriteInsideBlank", {clip("red", 0, 49), blank(50), clip("green", 0, 49)},
         [](Timeline& t) { return t.model.overwriteClip(V1, *source(t, "blue", 0, 19), 60); },
         2, "red[0-49] _10 blue[0-19] _20 green[0-49]",
         {"ins 1:1", "data 1:2 263,264,273", "modified", "data 1:1 263", "data 1:2 263", "ins 1:2",
          "modified", "seeked 80 1"}},
        {"OverwriteFillsBlankExactly", {clip("red", 0, 49), blank(50), clip("green", 0, 49)},
         [](Timeline& t) { return t.model.overwriteClip(V1, *source(t, "blue", 0, 49), 50); },
         1, "red[0-49] blue[0-49] green[0-49]",
         {"rem 1:1", "ins 1:1", "modified", "seeked 100 1"}},
        {"OverwriteMiddleOfClipKeepsTailFrames", {clip("red", 0, 99)},
         [](Timeline& t) { return t.model.overwriteClip(V1, *source(t, "blue", 0, 9), 20); },
         1, "red[0-19] blue[0-9] red[30-99]",
         {"ins 1:0", "data 1:1 263,264,273", "modified", "data 1:0 263", "data 1:1 263,264", "ins 1:1",
          "modified", "seeked 30 1"}},
        {"OverwriteAcrossBoundaryIsRefused", {clip("red", 0, 49), clip("green", 0, 49)},
         [](Timeline& t) { return t.model.overwriteClip(V1, *source(t, "blue", 0, 29), 40); },
         -1, "red[0-49] green[0-49]", {}},
        {"OverwritePastEndAcrossBoundaryIsRefused", {clip("red", 0, 49), clip("green", 0, 49)},
         [](Timeline& t) { return t.model.overwriteClip(V1, *source(t, "blue", 0, 99), 40); },
         -1, "red[0-49] green[0-49]", {}},
        {"OverwriteLastFrame", {clip("red", 0, 99)},
         [](Timeline& t) { return t.model.overwriteClip(V1, *source(t, "blue", 0, 9), 99); },
         1, "red[0-98] blue[0-9]",
         {"ins 1:0", "data 1:1 263,264,273", "modified", "data 1:0 263", "rem 1:1", "ins 1:1", "modified",
          "seeked 109 1"}},
        {"OverwritePastTheEnd", {clip("red", 0, 49)},
         [](Timeline& t) { return t.model.overwriteClip(V1, *source(t, "blue", 0, 9), 60, false); },
         2, "red[0-49] _10 blue[0-9]",
         {"ins 1:1", "ins 1:2", "modified"}},
        {"LiftMiddleClip", {clip("red", 0, 49), clip("green", 0, 49), clip("blue", 0, 49)},
         [](Timeline& t) { t.model.liftClip(V1, 1); return 0; },
         0, "red[0-49] _50 blue[0-49]",
         {"removing", "data 1:1 " + lift, "modified"}},
        {"LiftMergesBlanks", {clip("red", 0, 49), blank(50), clip("blue", 0, 49)},
         [](Timeline& t) { t.model.liftClip(V1, 0); return 0; },
         0, "_100 blue[0-49]",
         {"removing", "data 1:0 " + lift, "data 1:0 263", "rem 1:1", "modified"}},
        {"LiftOnlyClipLeavesPlaceholder", {clip("red", 0, 49)},
         [](Timeline& t) { t.model.liftClip(V1, 0); return 0; },
         0, "_1",
         {"removing", "data 1:0 " + lift, "rem 1:0", "ins 1:0", "modified"}},
        {"RemoveClosesGap", {clip("red", 0, 49), clip("green", 0, 49), clip("blue", 0, 49)},
         [](Timeline& t) { t.model.removeClip(V1, 1, false); return 0; },
         0, "red[0-49] blue[0-49]",
         {"removing", "rem 1:1", "modified"}},
        {"RemoveOutsideTrackDoesNothing", {clip("red", 0, 49)},
         [](Timeline& t) { t.model.removeClip(V1, 3, false); t.model.removeClip(7, 0, false); return 0; },
         0, "red[0-49]", {}},
        {"SplitAtTimelineFrame", {clip("red", 10, 109)},
         [](Timeline& t) { t.model.splitClip(V1, 0, 30); return 0; },
         0, "red[10-39] red[40-109]",
         {"ins 1:0", "data 1:1 263,264,273", "modified"}},
        {"SplitAtClipStartDoesNothing", {clip("red", 0, 99)},
         [](Timeline& t) { t.model.splitClip(V1, 0, 0); return 0; },
         0, "red[0-99]", {}},
        {"TrimInAfterClipInsertsBlank", {clip("red", 0, 49), clip("green", 0, 49)},
         [](Timeline& t) { return t.model.trimClipIn(V1, 1, 10, false, false); },
         2, "red[0-49] _10 green[10-49]",
         {"data 1:1 263,264", "ins 1:1", "modified"}},
        {"TrimInGrowsOnlyIntoBlank", {clip("red", 0, 49), blank(3), clip("green", 10, 49)},
         [](Timeline& t) { return t.model.trimClipIn(V1, 2, -5, false, false); },
         1, "red[0-49] green[7-49]",
         {"data 1:2 263,264", "rem 1:1", "modified"}},
        {"TrimInStopsAtSourceStart", {blank(10), clip("green", 2, 49)},
         [](Timeline& t) { return t.model.trimClipIn(V1, 1, -5, false, false); },
         1, "_8 green[0-49]",
         {"data 1:1 263,264", "data 1:0 263", "modified"}},
        {"TrimInCannotPushTheClipBefore", {clip("red", 0, 49), clip("green", 10, 49)},
         [](Timeline& t) { return t.model.trimClipIn(V1, 1, -5, false, false); },
         1, "red[0-49] green[10-49]",
         {"data 1:1 263,264", "modified"}},
        {"TrimInKeepsOneFrame", {clip("red", 0, 49)},
         [](Timeline& t) { return t.model.trimClipIn(V1, 0, 80, false, false); },
         1, "_49 red[49-49]",
         {"data 1:0 263,264", "ins 1:0", "modified"}},
        {"TrimOutOfLastClipStopsAtSourceEnd", {clip("green", 60, 79, 100)},
         [](Timeline& t) { return t.model.trimClipOut(V1, 0, -50, false, false); },
         0, "green[60-99]",
         {"data 1:0 263,265", "modified"}},
        {"TrimOutBeforeClipInsertsBlank", {clip("red", 0, 49), clip("green", 0, 49)},
         [](Timeline& t) { return t.model.trimClipOut(V1, 0, 10, false, false); },
         0, "red[0-39] _10 green[0-49]",
         {"ins 1:1", "data 1:0 263,265", "modified"}},
        {"TrimOutGrowsOnlyIntoBlank", {clip("red", 0, 49), blank(3), clip("green", 0, 49)},
         [](Timeline& t) { return t.model.trimClipOut(V1, 0, -5, false, false); },
         0, "red[0-52] green[0-49]",
         {"rem 1:1", "data 1:0 263,265", "modified"}},
        {"TrimOutCannotPushTheClipAfter", {clip("red", 0, 49), clip("green", 0, 49)},
         [](Timeline& t) { return t.model.trimClipOut(V1, 0, -5, false, false); },
         0, "red[0-49] green[0-49]",
         {"data 1:0 263,265", "modified"}},
        {"TrimOnMissingEntryFails", {clip("red", 0, 49)},
         [](Timeline& t) { return t.model.trimClipOut(V1, 4, 5, false, false); },
         -1, "red[0-49]", {}},
        {"MoveLaterOnSameTrack", {clip("red", 0, 49), clip("green", 0, 49), clip("blue", 0, 49)},
         [](Timeline& t) { return int(t.model.moveClip(V1, V1, 1, 200, false, false)); },
         1, "red[0-49] _50 blue[0-49] _50 green[0-49]",
         {"removing", "data 1:1 " + lift, "ins 1:3", "ins 1:4", "overWritten 1 4", "modified",
          "seeked 250 0"}},
        {"MoveIntoBlankBefore", {clip("red", 0, 49), blank(50), clip("blue", 0, 49)},
         [](Timeline& t) { return int(t.model.moveClip(V1, V1, 2, 50, false, false)); },
         1, "red[0-49] blue[0-49]",
         {"removing", "data 1:2 " + lift, "data 1:1 263", "rem 1:2", "rem 1:1", "ins 1:1",
          "overWritten 1 1", "modified", "seeked 100 0"}},
        {"MovePartlyBeforeFrameZero", {clip("red", 0, 49), clip("green", 0, 49)},
         [](Timeline& t) { return int(t.model.moveClip(V1, V1, 1, -10, false, false)); },
         1, "green[10-49] red[40-49]",
         {"removing", "data 1:1 " + lift, "rem 1:1", "data 1:0 263,264", "ins 1:0", "data 1:1 263,264,273",
          "modified", "rem 1:0", "ins 1:0", "overWritten 1 0", "modified", "seeked 40 0"}},
        {"MoveEndingBeforeFrameZeroKeepsClip", {clip("red", 0, 49), clip("green", 0, 49)},
         [](Timeline& t) { return int(t.model.moveClip(V1, V1, 1, -60, false, false)); },
         0, "red[0-49] green[0-49]", {}},
        {"MoveToMissingTrackKeepsClip", {clip("red", 0, 49)},
         [](Timeline& t) { return int(t.model.moveClip(V1, 5, 0, 10, false, false)); },
         0, "red[0-49]", {}},
        {"MoveToOtherTrack", {clip("red", 0, 49)},
         [](Timeline& t) { return int(t.model.moveClip(V1, V2, 0, 10, false, false)); },
         1, "_1",
         {"removing", "data 1:0 " + lift, "rem 1:0", "ins 1:0", "rem 0:0", "ins 0:0", "ins 0:1",
          "overWritten 0 1", "modified", "seeked 60 0"},
         "_10 red[0-49]"},
        {"RippleMoveWithinBlanks", {clip("red", 0, 49), blank(20), clip("green", 0, 49), blank(20), clip("blue", 0, 9)},
         [](Timeline& t) { return int(t.model.moveClip(V1, V1, 2, 60, true, false)); },
         1, "red[0-49] _10 green[0-49] _20 blue[0-9]",
         {"data 1:1 263", "modified"}},
        {"RippleMovePastTheEnd", {clip("red", 0, 49), clip("green", 0, 49), clip("blue", 0, 9)},
         [](Timeline& t) { return int(t.model.moveClip(V1, V1, 0, 200, true, false)); },
         1, "green[0-49] blue[0-9] _140 red[0-49]",
         {"ins 1:3", "move 1:0>4", "modified"}},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EditCase. Without it a failure would print the raw bytes of the struct instead of the case name.
void PrintTo(const EditCase& c, std::ostream* os)
{
    *os << c.name;
}

// Holds no state: the Timeline is built in the test body, so no case sees the edits of another.
class ClipEdits : public ::testing::TestWithParam<EditCase>
{
};

// Expectations are non-fatal, so one run shows every mismatch of a case, the wrong playlist along
// with the wrong signals.
TEST_P(ClipEdits, PlaylistAndSignals)
{
    const EditCase& c = GetParam();
    Timeline t;
    // Must come before the log is created, or the notifications from filling the track would be
    // counted as part of the edit.
    t.fill(V1, c.before);
    // Not used by name below, but it has to exist while the edit runs in order to watch the model.
    ModelChecker checker(&t.model);
    SignalLog log(t.model);

    // The edit happens inside this expectation, so the checks of track contents and signals have
    // to follow it.
    EXPECT_EQ(c.edit(t), c.result);
    EXPECT_EQ(describe(t.model, V1), QLatin1String(c.after));
    // Catches an edit that spills onto the other track.
    EXPECT_EQ(describe(t.model, V2), QLatin1String(c.afterV2));
    EXPECT_EQ(log.lines, c.signalLines);
    EXPECT_EQ(ModelChecker::complaints(), QStringList());
}

// The case name becomes the last part of the test name, so names must be unique and made of
// letters, digits or underscores. GoogleTest rejects duplicates.
INSTANTIATE_TEST_SUITE_P(Timeline, ClipEdits, ::testing::ValuesIn(editCases()),
                         [](const ::testing::TestParamInfo<EditCase>& info) { return info.param.name; });

} // namespace

// Pins down which side of a split is the original: the right part keeps the old cut and producer
// with their uuid, and the left part is a new copy. Code that holds on to a clip's producer
// therefore follows the right part.
TEST(ClipEditing, SplitKeepsUuidAndFiltersOnTheRightPart)
{
    Timeline t;
    t.fill(V1, {clip("red", 0, 99)});
    // Wraps the model's own playlist, so reading clip_info through it after the split shows the
    // new entries.
    Mlt::Playlist playlist = t.model.getTrackPlaylist(V1);
    // The wrappers in this snapshot hold references. The old cut and producer thus stay alive, and
    // their addresses can be compared after the split.
    std::unique_ptr<Mlt::ClipInfo> before(playlist.clip_info(0));
    // The uuid is set on the cut, not on the shared producer, so it follows the playlist entry.
    const QUuid id = t.model.ensureHasUuid(*before->cut);
    Mlt::Filter brightness(t.profile, "brightness");
    // A recognisable value, looked up again on the copy at the end.
    brightness.set("level", 0.5);
    before->producer->attach(brightness);
    Mlt::Filter fadeIn(t.profile, "brightness");
    // Both filters are the same MLT service. This property is what lets getFilter tell the fade-in
    // from the plain brightness filter.
    fadeIn.set("vantrel:filter", "fadeInBrightness");
    before->producer->attach(fadeIn);

    t.model.splitClip(V1, 0, 30);

    std::unique_ptr<Mlt::ClipInfo> left(playlist.clip_info(0));
    std::unique_ptr<Mlt::ClipInfo> right(playlist.clip_info(1));
    // Compares the underlying MLT pointers, because clip_info creates new C++ wrappers on each
    // call and their addresses would always differ.
    EXPECT_EQ(right->cut->get_producer(), before->cut->get_producer());
    EXPECT_EQ(right->producer->get_producer(), before->producer->get_producer());
    // The original cut is now entry 1, so its uuid is found there, and the new left entry has none
    // until one is asked for.
    EXPECT_EQ(t.model.makeIndex(V1, 1).data(MultitrackModel::UuidRole).toUuid(), id);
    EXPECT_TRUE(t.model.makeIndex(V1, 0).data(MultitrackModel::UuidRole).toUuid().isNull());
    EXPECT_NE(left->producer->get_producer(), before->producer->get_producer());

    // The right part keeps its filters except the fade-in; the copy carries the
    // producer's filters as MLT XML holds them.
    std::unique_ptr<Mlt::Filter> kept(t.model.getFilter("brightness", right->producer));
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->get_filter(), brightness.get_filter());
    // The unique_ptr takes the returned wrapper, so it is freed even when the lookup unexpectedly
    // finds something.
    EXPECT_EQ(std::unique_ptr<Mlt::Filter>(t.model.getFilter("fadeInBrightness", right->producer)), nullptr);
    std::unique_ptr<Mlt::Filter> copied(t.model.getFilter("brightness", left->producer));
    ASSERT_NE(copied, nullptr);
    EXPECT_DOUBLE_EQ(copied->get_double("level"), 0.5);
    // Equal level but a different filter: later changes to the right part's brightness must not
    // reach the left part.
    EXPECT_NE(copied->get_filter(), brightness.get_filter());
}

// Replaces one clip by consecutive shots. The lift leaves a blank of 100 frames, which shrinks to
// 70, then 30, then vanishes, while green keeps its start at frame 100.
TEST(ClipEditing, ShotSplitLiftsThenOverwritesShotByShot)
{
    Timeline t;
    t.fill(V1, {clip("red", 0, 99), clip("green", 0, 49)});
    ModelChecker checker(&t.model);
    t.model.liftClip(V1, 0);
    // Ranges are half-open while MLT out points are inclusive, hence end - 1 below: 30 to 70
    // becomes red[30-69], 40 frames. The first element names the pair type and the braced ones
    // after it convert to that.
    for (auto [start, end] : {std::pair{0, 30}, {30, 70}, {70, 100}}) {
        auto shot = colorProducer(t.profile, "red", start, end - 1);
        // A refused overwrite returns -1. The start frame is streamed to show which shot failed.
        EXPECT_GE(t.model.overwriteClip(V1, *shot, start, true), 0) << start;
    }
    EXPECT_EQ(describe(t.model, V1), "red[0-29] red[30-69] red[70-99] green[0-49]");
    EXPECT_EQ(ModelChecker::complaints(), QStringList());
}

// Rebuilds a whole track from a list of segments, then empties it with an empty list.
TEST(ClipEditing, SetClipInOutRebuildsTrackFromSegments)
{
    Timeline t;
    t.fill(V1, {clip("red", 0, 99), clip("green", 0, 49)});
    const QModelIndex red = t.model.makeIndex(V1, 0);
    const QModelIndex green = t.model.makeIndex(V1, 1);
    Mlt::Playlist playlist = t.model.getTrackPlaylist(V1);
    std::unique_ptr<Mlt::Producer> redCut(playlist.get_clip(0));
    const QUuid redId = t.model.ensureHasUuid(*redCut);

    auto producerOf = [](const QModelIndex& index) {
        return static_cast<Mlt::Producer*>(index.data(MultitrackModel::ProducerRole).value<void*>());
    };
    // The numbers are start frame, length and source in point: 20 frames from source frame 5 give
    // red[5-24], placed at 10 behind a blank of 10.
    SegmentData first(producerOf(red), 10, 20, 5, redId);
    // Red ends before frame 30 and green starts at 40, so the rebuild has to add the second blank
    // of 10 itself.
    SegmentData second(producerOf(green), 40, 30, 0);
    // The null entry checks that it is skipped and doesn't abort the rebuild or leave a gap.
    QList<void*> segments{&first, nullptr, &second};

    ModelChecker checker(&t.model);
    SignalLog log(t.model);
    EXPECT_EQ(t.model.setClipIn_Out(V1, segments), 0);
    EXPECT_EQ(describe(t.model, V1), "_10 red[5-24] _10 green[0-29]");
    // Entry 0 is the leading blank, so red is entry 1. Its uuid comes back through the segment,
    // because the old entries were removed.
    EXPECT_EQ(t.model.makeIndex(V1, 1).data(MultitrackModel::UuidRole).toUuid(), redId);
    // The rebuild is announced as one removal and one insertion with a change on the track's own
    // row, not clip by clip.
    EXPECT_EQ(log.lines, QStringList({"rem 1:0", "ins 1:0", "data top:1 262,263", "modified"}));
    EXPECT_EQ(ModelChecker::complaints(), QStringList());

    // With no segments the track falls back to its placeholder and the call still succeeds,
    // whereas a row that doesn't exist gives -1.
    QList<void*> none;
    EXPECT_EQ(t.model.setClipIn_Out(V1, none), 0);
    EXPECT_EQ(describe(t.model, V1), "_1");
    EXPECT_EQ(t.model.setClipIn_Out(9, none), -1);
}

// Chains many kinds of edit and checks rules that must hold whatever the exact result. Indexes in
// later calls refer to the entries left by the earlier ones, so adding or reordering a step
// changes what the rest act on.
TEST(ClipEditing, ModelTesterFindsNothingThroughASequenceOfEdits)
{
    Timeline t;
    ModelChecker checker(&t.model);
    auto red = colorProducer(t.profile, "red", 0, 99);
    auto blue = colorProducer(t.profile, "blue", 0, 29);
    auto green = colorProducer(t.profile, "green", 10, 59);
    t.model.appendClip(V1, *red);
    t.model.appendClip(V1, *green);
    // Frame 20 lies inside red, which becomes two entries: red[0-19] blue[0-29] red[20-99], with
    // green after them.
    t.model.insertClip(V1, *blue, 20, false);
    t.model.overwrite(V1, *blue, 90, true, true);
    t.model.splitClip(V1, 0, 10);
    t.model.trimClipIn(V1, 1, 4, false, false);
    // The split and the trim before this leave red[0-9] _4 red[14-19] at the head of the track.
    // Taking 3 frames off the first clip widens that blank to 7.
    t.model.trimClipOut(V1, 0, 3, false, false);
    t.model.liftClip(V1, 3);
    t.model.moveClip(V1, V2, 1, 15, false, false);
    t.model.moveClip(V1, V1, 0, 170, false, false);
    t.model.insertClip(V1, *red, 5, true);
    t.model.removeRegion(V1, 30, 25);
    t.model.insertOrAdjustBlankAt({V1, V2}, 12, 6);
    t.model.removeClip(V1, 0, false);
    t.model.addAudioTrack();
    // The audio track was added below the two video tracks, so it is row 2.
    t.model.appendClip(2, *blue);
    t.model.moveClip(V2, V2, 1, 300, true, true);
    EXPECT_EQ(ModelChecker::complaints(), QStringList());
    // Canonical blanks: never two in a row, never one at the end.
    for (int track = 0; track < t.model.rowCount(); ++track) {
        Mlt::Playlist playlist = t.model.getTrackPlaylist(track);
        // Even a track without clips holds its placeholder. Fatal, since the next check indexes
        // with count() - 1.
        ASSERT_GT(playlist.count(), 0);
        // A single entry is exempt, because the placeholder of an empty track is itself a blank in
        // last position.
        EXPECT_TRUE(!playlist.is_blank(playlist.count() - 1) || playlist.count() == 1) << track;
        for (int i = 1; i < playlist.count(); ++i)
            EXPECT_FALSE(playlist.is_blank(i - 1) && playlist.is_blank(i)) << track << ' ' << i;
    }
}

// The background track has to be as long as the timeline, and durationChanged has to fire when the
// length changes but not on other edits.
TEST(ClipEditing, BackgroundFollowsTheTimeline)
{
    Timeline t;
    int changes = 0;
    QObject::connect(&t.model, &MultitrackModel::durationChanged, [&] { ++changes; });
    auto red = colorProducer(t.profile, "red", 0, 99);
    t.model.appendClip(V1, *red);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(t.model.getDuration(), 100);
    // Index 0 in the tractor is the background, not model row 0. The wrapper is fetched once and
    // still shows later lengths, because it refers to the same MLT producer.
    std::unique_ptr<Mlt::Producer> background(t.model.tractor()->track(0));
    EXPECT_EQ(background->get_playtime(), 100);
    t.model.splitClip(V1, 0, 50);  // same length: nothing to stretch
    EXPECT_EQ(changes, 1);
    // Lifting the last clip leaves no trailing blank, so the timeline shrinks from 100 to 50
    // frames.
    t.model.liftClip(V1, 1);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(background->get_playtime(), 50);
}

namespace {
// The two cuts inside a cross-fade entry, as "in-out in-out".
QString crossFadeCuts(MultitrackModel& model, int row)
{
    // Both helpers read V1 and expect the row to hold a cross-fade, as the entry's parent is
    // opened as a tractor.
    Mlt::Playlist playlist = model.getTrackPlaylist(V1);
    std::unique_ptr<Mlt::Producer> entry(playlist.get_clip(row));
    Mlt::Tractor tractor(entry->parent());
    // Track 0 carries the end of the clip before and track 1 the start of the clip after.
    std::unique_ptr<Mlt::Producer> tail(tractor.track(0));
    std::unique_ptr<Mlt::Producer> head(tractor.track(1));
    return QStringLiteral("%1-%2 %3-%4").arg(tail->get_in()).arg(tail->get_out()).arg(head->get_in()).arg(head->get_out());
}

// Lists the transitions planted in a cross-fade by walking upstream from the tractor. The walk
// meets the last one planted first, so prepending restores the planting order.
QStringList servicesInside(MultitrackModel& model, int row)
{
    Mlt::Playlist playlist = model.getTrackPlaylist(V1);
    std::unique_ptr<Mlt::Producer> entry(playlist.get_clip(row));
    Mlt::Tractor tractor(entry->parent());
    QStringList services;
    std::unique_ptr<Mlt::Service> service(tractor.producer());
    while (service && service->is_valid()) {
        // The chain also contains services that are not transitions, and these are passed over.
        if (service->type() == mlt_service_transition_type)
            services.prepend(QString::fromUtf8(service->get("mlt_service")));
        // The next service is fetched before reset deletes the current wrapper.
        service.reset(service->producer());
    }
    return services;
}
} // namespace

// Dragging green's in point 10 frames earlier over red turns the overlap into a cross-fade: red
// gives its frames 40-49 and green the frames 10-19 before its in point. The length stays at 90,
// as 40 + 10 + 40.
TEST(CrossFades, TrimInAddsWidensAndRemovesACrossFade)
{
    Timeline t;
    t.fill(V1, {clip("red", 0, 49), clip("green", 20, 59)});
    ModelChecker checker(&t.model);
    SignalLog log(t.model);

    EXPECT_TRUE(t.model.addTransitionByTrimInValid(V1, 1, -10));
    EXPECT_FALSE(t.model.addTransitionByTrimInValid(V1, 1, -30));  // green has 20 frames before its in
    EXPECT_EQ(t.model.addTransitionByTrimIn(V1, 1, -10), 1);
    EXPECT_EQ(describe(t.model, V1), "red[0-39] X10 green[20-59]");
    EXPECT_EQ(crossFadeCuts(t.model, 1), "40-49 10-19");
    EXPECT_EQ(servicesInside(t.model, 1), QStringList({"luma", "mix"}));
    EXPECT_EQ(t.model.getDuration(), 90);
    EXPECT_EQ(log.take(), QStringList({"data 1:0 263,265", "ins 1:1", "data 1:1 270", "modified"}));

    // One addition per drag until the clip is notified.
    EXPECT_FALSE(t.model.addTransitionByTrimInValid(V1, 2, -5));
    // Green has moved from entry 1 to entry 2, since the cross-fade now sits in between. This
    // notification ends the drag and permits another addition.
    t.model.notifyClipIn(V1, 2);
    EXPECT_TRUE(t.model.addTransitionByTrimInValid(V1, 2, -5));

    // The validity check takes the clip before the cross-fade, entry 0, while the trim itself
    // takes the cross-fade, entry 1.
    EXPECT_TRUE(t.model.trimTransitionInValid(V1, 0, -5));
    // Widening by 5 takes frames 35-39 from red and 5-9 from green's source, so both cuts grow at
    // their start.
    t.model.trimTransitionIn(V1, 1, -5);
    EXPECT_EQ(describe(t.model, V1), "red[0-34] X15 green[20-59]");
    EXPECT_EQ(crossFadeCuts(t.model, 1), "35-49 5-19");
    EXPECT_EQ(t.model.getDuration(), 90);

    // Plain removal gives no frames back to the clips: red stays at 0-34 and the 15 frames of the
    // cross-fade disappear from the track.
    t.model.removeTransition(V1, 1);
    EXPECT_EQ(describe(t.model, V1), "red[0-34] green[20-59]");
    EXPECT_EQ(ModelChecker::complaints(), QStringList());
}

// The mirror case: red runs on past its out point with frames 50-59, and the cross-fade uses up
// green's first 10 frames, 20-29.
TEST(CrossFades, TrimOutAddsAndNarrowsACrossFade)
{
    Timeline t;
    t.fill(V1, {clip("red", 0, 49), clip("green", 20, 59)});
    ModelChecker checker(&t.model);
    EXPECT_TRUE(t.model.addTransitionByTrimOutValid(V1, 0, -10));
    t.model.addTransitionByTrimOut(V1, 0, -10);
    EXPECT_EQ(describe(t.model, V1), "red[0-49] X10 green[30-59]");
    EXPECT_EQ(crossFadeCuts(t.model, 1), "50-59 20-29");
    t.model.notifyClipOut(V1, 0);
    // Here the check takes the clip after the cross-fade, entry 2, and the trim again takes the
    // cross-fade.
    EXPECT_TRUE(t.model.trimTransitionOutValid(V1, 2, 4));
    t.model.trimTransitionOut(V1, 1, 4);
    // Narrowing by 4 returns those frames to green, whose in point goes from 30 to 26. The total
    // remains 50 + 6 + 34 = 90.
    EXPECT_EQ(describe(t.model, V1), "red[0-49] X6 green[26-59]");
    EXPECT_EQ(crossFadeCuts(t.model, 1), "50-55 20-25");
    EXPECT_EQ(t.model.getDuration(), 90);

    // Trimming back past it gives the frames to the clip after.
    EXPECT_TRUE(t.model.removeTransitionByTrimOutValid(V1, 0, 6));
    // Takes the index of the clip before the cross-fade. With a delta of 0 red keeps its out point
    // and green gets its remaining 6 frames back, starting at 20 again.
    t.model.removeTransitionByTrimOut(V1, 0, 0);
    EXPECT_EQ(describe(t.model, V1), "red[0-49] green[20-59]");
    EXPECT_EQ(ModelChecker::complaints(), QStringList());
}

// Undoes a cross-fade while the in point is still being dragged.
TEST(CrossFades, RemoveByTrimInGivesFramesBack)
{
    Timeline t;
    t.fill(V1, {clip("red", 0, 49), clip("green", 20, 59)});
    ModelChecker checker(&t.model);
    t.model.addTransitionByTrimIn(V1, 1, -10);
    // The check has a side effect: a true answer uses up the pending state, so the same question
    // asked again is answered with false.
    EXPECT_TRUE(t.model.removeTransitionByTrimInValid(V1, 2, 3));
    EXPECT_FALSE(t.model.removeTransitionByTrimInValid(V1, 2, 3));  // no longer pending
    // Red gets its frames 40-49 back, and green's in point ends 3 frames after where it began,
    // leaving a blank of 3.
    t.model.removeTransitionByTrimIn(V1, 2, 3);
    EXPECT_EQ(describe(t.model, V1), "red[0-49] _3 green[23-59]");
    EXPECT_EQ(ModelChecker::complaints(), QStringList());
}

// Dropping a clip partly onto its neighbour makes the overlap a cross-fade, for a move to the left
// and then for one to the right.
TEST(CrossFades, MovingAClipOntoItsNeighbour)
{
    Timeline t;
    t.fill(V1, {clip("red", 0, 49), blank(10), clip("green", 0, 49)});
    ModelChecker checker(&t.model);
    EXPECT_FALSE(t.model.addTransitionValid(V1, V2, 2, 40, false));
    EXPECT_FALSE(t.model.addTransitionValid(V1, V1, 2, 55, false));  // lands in the blank
    EXPECT_TRUE(t.model.addTransitionValid(V1, V1, 2, 40, false));
    // Green moves from 60 to 40, overlapping red by 10 frames. The result is the entry index of
    // the cross-fade.
    EXPECT_EQ(t.model.addTransition(V1, 2, 40, false, false), 1);
    EXPECT_EQ(describe(t.model, V1), "red[0-39] X10 green[10-49]");
    // Green's own entry starts behind the cross-fade, at 40 + 10, although the clip was dropped at
    // 40.
    EXPECT_EQ(t.model.makeIndex(V1, 2).data(MultitrackModel::StartRole).toInt(), 50);

    t.fill(V1, {clip("red", 0, 49), clip("green", 0, 49), clip("blue", 0, 49)});
    EXPECT_TRUE(t.model.addTransitionValid(V1, V1, 0, 5, false));
    EXPECT_FALSE(t.model.addTransitionValid(V1, V1, 0, 5, true));
    // Moving red to 5 leaves a blank in front, so the cross-fade becomes entry 2. The overlap with
    // green is 5 frames, from 50 to 54.
    EXPECT_EQ(t.model.addTransition(V1, 0, 5, false, false), 2);
    EXPECT_EQ(describe(t.model, V1), "_5 red[0-44] X5 green[5-49] blue[0-49]");
    // Blue must not shift: 5 + 45 + 5 + 45 puts it at 100, where it started.
    EXPECT_EQ(t.model.makeIndex(V1, 4).data(MultitrackModel::StartRole).toInt(), 100);
}

// A split gives the left part a new producer. A cross-fade in front of it must then take its
// second cut from that producer, or it would keep using the one that now belongs to the right
// part.
TEST(CrossFades, SplitAfterACrossFadeRelinksIt)
{
    Timeline t;
    t.fill(V1, {clip("red", 0, 49), clip("green", 20, 59)});
    t.model.addTransitionByTrimIn(V1, 1, -10);
    Mlt::Playlist playlist = t.model.getTrackPlaylist(V1);
    // Taken before the split to remember green's original producer.
    std::unique_ptr<Mlt::ClipInfo> green(playlist.clip_info(2));
    // Green's entry starts at frame 50, so splitting at 70 leaves 20 frames, 20-39, on the left.
    t.model.splitClip(V1, 2, 70);
    EXPECT_EQ(describe(t.model, V1), "red[0-39] X10 green[20-39] green[40-59]");

    std::unique_ptr<Mlt::ClipInfo> left(playlist.clip_info(2));
    std::unique_ptr<Mlt::Producer> entry(playlist.get_clip(1));
    Mlt::Tractor tractor(entry->parent());
    std::unique_ptr<Mlt::Producer> head(tractor.track(1));
    // The track holds a cut, so parent() is needed to reach the producer it was taken from.
    EXPECT_EQ(head->parent().get_producer(), left->producer->get_producer());
    EXPECT_NE(head->parent().get_producer(), green->producer->get_producer());
    // Changing the producer must leave the frame ranges of both cuts as they were.
    EXPECT_EQ(crossFadeCuts(t.model, 1), "40-49 10-19");
}

// Adds a cross-fade from a transition supplied by the caller. Its 8 frames come from inside the
// two clips, the last 8 of red and the first 8 of green, so neither needs spare source frames.
TEST(CrossFades, OwnDissolveBetweenTwoClips)
{
    Timeline t;
    t.fill(V1, {clip("red", 0, 49), clip("green", 0, 49)});
    Mlt::Transition dissolve(t.profile, "luma");
    EXPECT_EQ(t.model.my_addTransition(V1, 0, 8, false, false, dissolve), 0);
    Mlt::Playlist playlist = t.model.getTrackPlaylist(V1);
    // Fatal, because the checks after it read entry 1 as the cross-fade.
    ASSERT_EQ(playlist.count(), 3);
    EXPECT_EQ(playlist.clip_length(1), 8);
    EXPECT_EQ(crossFadeCuts(t.model, 1), "42-49 0-7");
    EXPECT_TRUE(servicesInside(t.model, 1).contains("luma"));
    EXPECT_EQ(t.model.my_addTransition(9, 0, 8, false, false, dissolve), -1);
}
