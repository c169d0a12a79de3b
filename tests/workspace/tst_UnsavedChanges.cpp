// What counts as a change of the batch list since its last save or open,
// on real tasks: each change a task counts itself, the texts of the tasks an
// editor was opened on, tasks at work, and the list itself.

#include "document/MultitrackModel.h"
#include "document/TaskFixture.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "workspace/AnalysisSettingsClip.h"
#include "workspace/MyClipData.h"
#include "workspace/UnsavedChanges.h"

#include <functional>
#include <gtest/gtest.h>

using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;
using fenra::test::importTask;

namespace {

QString video()
{
    FixtureVideoSpec spec;
    spec.width = 320;
    spec.height = 180;
    spec.frames = 20;
    spec.audio = false;
    return FixtureVideo::make(spec);
}

// The region last added to the task's clip track.
std::unique_ptr<Mlt::Filter> lastRegion(DraftContentObj& task)
{
    Mlt::Playlist clips = task.model->getTrackPlaylist(task.model->rowCount() - 1);
    return std::unique_ptr<Mlt::Filter>(clips.filter(clips.filter_count() - 1));
}

} // namespace

// Each case changes the second of two tasks (it holds one region) after
// the list was marked clean; `watched` says whether an editor was opened on
// it first.
TEST(UnsavedChanges, EachKindOfChangeCountsAndASaveClearsIt)
{
    const struct {
        const char* name;
        bool watched;
        bool changes;
        std::function<void(DraftContentObj&)> change;
    } cases[] = {
        {"nothing", false, false, [](DraftContentObj&) {}},
        {"nothing, with an editor", true, false, [](DraftContentObj&) {}},
        {"finished by the batch", false, true, [](DraftContentObj& t) { t.set_State(3); }},
        {"the same state again", false, false, [](DraftContentObj& t) { t.set_stateWaiting(); }},
        {"analysed", false, true, [](DraftContentObj& t) { t.setAnalyseState(3); }},
        {"reset while nothing was done", false, false, [](DraftContentObj& t) { t.setResetObj(); }},
        {"a region added", false, true,
         [](DraftContentObj& t) {
             QList<QRect> rects{QRect(40, 120, 200, 30)};
             ASSERT_EQ(t.create_FilterToObj(0, 9, rects, 320, 180), 0);
         }},
        {"analysis settings pasted", false, true,
         [](DraftContentObj& t) {
             MyClipData data;
             data.cropRect = {0.5, 0.5, 0.2, 0.1};
             AnalysisSettingsClip::apply(data, t);
         }},
        {"fast mode switched in an editor", true, true, [](DraftContentObj& t) { t.analyseSubRecModeType = 1; }},
        {"the crop rectangle dragged in an editor", true, true,
         [](DraftContentObj& t) { t.cropRect = {0.4, 0.7, 0.3, 0.1}; }},
        {"a region's rectangle moved in an editor", true, true,
         [](DraftContentObj& t) {
             // Set straight on the filter, as the preview's handles do.
             lastRegion(t)->set("rect", "10 10 100 20");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = importTask(video());
        auto second = importTask(video());
        QList<QRect> rects{QRect(40, 120, 200, 30)};
        ASSERT_EQ(second->create_FilterToObj(0, 9, rects, 320, 180), 0);
        const QList<DraftContentObj*> tasks{first.get(), second.get()};
        UnsavedChanges changes;
        changes.listChanged();
        EXPECT_TRUE(changes.changed(tasks));
        changes.markClean(tasks);
        EXPECT_FALSE(changes.changed(tasks));
        if (c.watched)
            changes.watchEditor(second.get());
        c.change(*second);
        EXPECT_EQ(changes.changed(tasks), c.changes);
        changes.markClean(tasks);
        EXPECT_FALSE(changes.changed(tasks));
    }
}

// The list's own changes, and tasks at work, count whatever the tasks hold.
TEST(UnsavedChanges, TheListAndTasksAtWork)
{
    auto first = importTask(video());
    auto second = importTask(video());
    UnsavedChanges changes;
    changes.markClean({first.get(), second.get()});
    EXPECT_FALSE(changes.changed({first.get(), second.get()}));
    EXPECT_TRUE(changes.changed({first.get()}));                 // one removed
    EXPECT_TRUE(changes.changed({second.get(), first.get()}));   // another order
    auto third = importTask(video());
    EXPECT_TRUE(changes.changed({first.get(), third.get()}));    // one replaced
    changes.watchEditor(second.get());
    second->beginJob();                                          // an editor job
    EXPECT_TRUE(changes.changed({first.get(), second.get()}));
    second->endJob();
    EXPECT_FALSE(changes.changed({first.get(), second.get()}));
    changes.listChanged();
    EXPECT_TRUE(changes.changed({first.get(), second.get()}));
}
