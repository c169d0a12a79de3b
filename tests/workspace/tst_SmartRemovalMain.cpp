// The editor window: binding a task once, title, closing.

#include "document/TaskFixture.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "workspace/SmartRemovalMain.h"

#include <QTest>
#include <gtest/gtest.h>

using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;
using fenra::test::importTask;

namespace {
QString fixturePath()
{
    FixtureVideoSpec spec;
    spec.frames = 50;
    return FixtureVideo::make(spec);
}
} // namespace

TEST(SmartRemovalMain, BindsOneTaskForItsWholeLife)
{
    auto first = importTask(fixturePath());
    first->setName("第一个任务");
    auto second = importTask(fixturePath());
    second->setName("second");

    SmartRemovalMain window;
    EXPECT_EQ(window.windowTitle(), "Form");
    EXPECT_EQ(window.loadOBJ(nullptr), -1);
    EXPECT_EQ(window.loadOBJ(first.get()), 0);
    EXPECT_EQ(window.windowTitle(), "第一个任务");
    EXPECT_EQ(window.loadOBJ(second.get()), -1);
    EXPECT_EQ(window.windowTitle(), "第一个任务");
    EXPECT_EQ(window.task(), first.get());
}
