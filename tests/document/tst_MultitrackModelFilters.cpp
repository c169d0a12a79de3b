// Filter rows on the clip track: attaching, ranges, removal and its
// "closeObj" events, with a filter registered here that owns an object the
// way the removal filter does.

#include "TimelineTestKit.h"

#include <framework/mlt.h>
#include <string>

using namespace fenra::test;
using Roles = MultitrackModel::Roles;

namespace {
const int V1 = 1;

// What the owning filters saw, in order.
std::vector<std::string>& closedLabels()
{
    static std::vector<std::string> labels;
    return labels;
}

struct OwnedObject
{
    static int& alive()
    {
        static int count = 0;
        return count;
    }
    OwnedObject() { ++alive(); }
    ~OwnedObject() { --alive(); }
};

void onCloseObj(mlt_properties owner, void*, mlt_event_data)
{
    const char* label = mlt_properties_get(owner, "label");
    closedLabels().push_back(label ? label : "");
    mlt_properties_set_data(owner, "_owned", nullptr, 0, nullptr, nullptr);
}

void* createOwnerFilter(mlt_profile, mlt_service_type, const char*, const void*)
{
    mlt_filter filter = mlt_filter_new();
    if (!filter)
        return nullptr;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_events_register(properties, "closeObj");
    mlt_events_listen(properties, properties, "closeObj", mlt_listener(onCloseObj));
    mlt_properties_set_data(properties, "_owned", new OwnedObject, 0,
                            [](void* object) { delete static_cast<OwnedObject*>(object); }, nullptr);
    return filter;
}

class FilterRows : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        mlt_repository_register(mlt_factory_repository(), mlt_service_filter_type, "fenratest.owner",
                                createOwnerFilter);
    }

    void SetUp() override
    {
        t.fill(V1, {clip("red", 0, 99)});
        closedLabels().clear();
    }

    std::unique_ptr<Mlt::Filter> owner(const char* label)
    {
        auto filter = std::make_unique<Mlt::Filter>(t.profile, "fenratest.owner");
        filter->set("label", label);
        return filter;
    }

    Timeline t;
};
} // namespace

TEST_F(FilterRows, AttachingAppendsRowsAfterTheClips)
{
    ModelChecker checker(&t.model);
    SignalLog log(t.model);
    Mlt::Filter first(t.profile, "brightness");
    Mlt::Filter second(t.profile, "avfilter.drawbox");
    first.set_in_and_out(10, 29);
    EXPECT_EQ(t.model.playlistAddFilter(0, first), 1);
    EXPECT_EQ(t.model.playlistAddFilter(0, second, true, false), 2);
    EXPECT_EQ(t.model.playlistAddFilter(0, first), -1);  // already attached
    EXPECT_EQ(log.lines, QStringList({"ins 1:1", "addFilter 1 1", "modified", "ins 1:2"}));

    const QModelIndex row = t.model.makeIndex(V1, 1);
    EXPECT_EQ(row.data(Roles::RowKindRole).toInt(), 1);
    EXPECT_EQ(row.data(Roles::StartRole).toInt(), 10);
    EXPECT_EQ(row.data(Roles::DurationRole).toInt(), 20);

    // A clip inserted before them moves the filter rows down.
    auto blue = colorProducer(t.profile, "blue", 0, 9);
    t.model.insertClip(V1, *blue, 0, false);
    EXPECT_EQ(t.model.makeIndex(V1, 2).data(Roles::StartRole).toInt(), 10);
    EXPECT_EQ(t.model.rowCount(t.model.index(V1, 0)), 4);
    EXPECT_EQ(ModelChecker::complaints(), QStringList());
}

// The clip track is the bottom video track in every layout a task comes in:
// video tracks added above it (the editor's "添加视频轨道", a remix's
// stickers) and an audio row below it (a remix's music) leave it where it is,
// and filters go to it. Its row and its MLT index differ in most layouts.
TEST(ClipTrack, IsTheBottomVideoTrackInEveryLayout)
{
    const struct
    {
        const char* name;
        int videoTracks;
        bool audio;
        int row;
    } layouts[] = {
        {"one video track", 1, false, 0},
        {"one video track, audio below", 1, true, 0},
        {"two video tracks", 2, false, 1},
        {"three video tracks", 3, false, 2},
        {"two video tracks, audio below", 2, true, 1},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Mlt::Profile profile;
        MultitrackModel model;
        model.createOrsetProfile(&profile);
        model.createIfNeeded();
        for (int i = 0; i < layout.videoTracks; ++i)
            model.addVideoTrack();
        int audio = -1;
        if (layout.audio)
            audio = model.addAudioTrack();

        const MultitrackModel::ClipTrack track = model.clipTrack();
        EXPECT_EQ(track.row, layout.row);
        // The first video track made, above the background track.
        EXPECT_EQ(track.mltIndex, 1);
        EXPECT_EQ(model.mltIndexForTrack(track.row), track.mltIndex);

        Mlt::Filter first(profile, "brightness");
        Mlt::Filter second(profile, "avfilter.drawbox");
        EXPECT_GE(model.playlistAddFilter(0, first), 0);
        EXPECT_GE(model.playlistAddFilter(0, second), 0);
        const auto filters = model.clipTrackFilters();
        ASSERT_EQ(filters.size(), 2u);
        EXPECT_EQ(filters[0]->get_filter(), first.get_filter());
        EXPECT_EQ(filters[1]->get_filter(), second.get_filter());
        // The same track seen from MLT, as a copy of the timeline finds it.
        std::unique_ptr<Mlt::Producer> mltTrack(model.tractor()->track(track.mltIndex));
        ASSERT_TRUE(mltTrack && mltTrack->is_valid());
        EXPECT_EQ(mltTrack->filter_count(), 2);
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_EQ(model.getTrackPlaylist(row).filter_count(), row == track.row ? 2 : 0) << row;
        if (audio >= 0)
            EXPECT_EQ(audio, model.rowCount() - 1);
    }
    // Without tracks there is none, and no filter.
    MultitrackModel empty;
    EXPECT_EQ(empty.clipTrack().row, -1);
    EXPECT_EQ(empty.clipTrack().mltIndex, -1);
    EXPECT_TRUE(empty.clipTrackFilters().empty());
}

TEST_F(FilterRows, RangeChangeIsADataChange)
{
    Mlt::Filter filter(t.profile, "brightness");
    t.model.playlistAddFilter(0, filter);
    ModelChecker checker(&t.model);
    SignalLog log(t.model);

    Mlt::Filter other(filter.get_filter());  // a second wrapper of the same filter
    EXPECT_EQ(t.model.setFilterIn_Out(&other, 5, 44), 0);
    EXPECT_EQ(log.take(), QStringList({"data 1:1 0,257,262,263", "modified"}));
    EXPECT_EQ(t.model.makeIndex(V1, 1).data(Roles::NameRole).toString(), "lj: 5 - 44");
    EXPECT_EQ(t.model.rowCount(t.model.index(V1, 0)), 2);

    Mlt::Filter loose(t.profile, "brightness");
    EXPECT_EQ(t.model.setFilterIn_Out(&loose, 3, 7), 0);
    EXPECT_EQ(loose.get_in(), 3);
    EXPECT_EQ(loose.get_out(), 7);
    EXPECT_EQ(log.take(), QStringList({"modified"}));
    EXPECT_EQ(t.model.setFilterIn_Out(nullptr, 0, 1), -1);
    EXPECT_EQ(log.take(), QStringList());
    EXPECT_EQ(ModelChecker::complaints(), QStringList());
}

TEST_F(FilterRows, RemovalClosesSubFiltersFirstAndFreesTheObjects)
{
    auto kept = owner("kept");
    auto removed = owner("main");
    auto subA = owner("subA");
    auto subB = owner("subB");
    removed->attach(*subA);
    removed->attach(*subB);
    subA.reset();
    subB.reset();
    EXPECT_EQ(t.model.playlistAddFilter(0, *removed), 1);
    EXPECT_EQ(t.model.playlistAddFilter(0, *kept), 2);
    const int aliveBefore = OwnedObject::alive();

    ModelChecker checker(&t.model);
    SignalLog log(t.model);
    // The model takes over this second wrapper; ours goes out of scope first.
    auto* wrapper = new Mlt::Filter(removed->get_filter());
    removed.reset();
    EXPECT_EQ(t.model.removeFilterClip(wrapper), 0);

    EXPECT_EQ(closedLabels(), std::vector<std::string>({"subA", "subB", "main"}));
    EXPECT_EQ(OwnedObject::alive(), aliveBefore - 3);
    EXPECT_EQ(log.lines, QStringList({"rem 1:1", "modified"}));
    const QModelIndex moved = t.model.makeIndex(V1, 1);
    std::unique_ptr<Mlt::Filter> now(static_cast<Mlt::Filter*>(moved.data(Roles::FilterRole).value<void*>()));
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->get_filter(), kept->get_filter());
    EXPECT_EQ(t.model.rowCount(t.model.index(V1, 0)), 2);
    EXPECT_EQ(ModelChecker::complaints(), QStringList());

    // A filter that no track holds: -1, nothing fired, the wrapper stays ours.
    auto stray = owner("stray");
    EXPECT_EQ(t.model.removeFilterClip(stray.get()), -1);
    EXPECT_EQ(closedLabels().size(), 3u);
    EXPECT_STREQ(stray->get("label"), "stray");
}
