// The preview consumer of a task: frames while enabled, transport, speed
// doubling and halving, coalesced refreshes.

#include "TaskFixture.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;
using fenra::test::importTask;

namespace {
QString fixturePath()
{
    FixtureVideoSpec spec;
    spec.frames = 75;
    return FixtureVideo::make(spec);
}

// Counts the frames handed to the preview and frees them, as the preview does.
struct FrameSink : QObject
{
    QList<int> positions;
    explicit FrameSink(DraftContentObj& task)
    {
        connect(&task, &DraftContentObj::onShowFrame, this, [](void* frame) {
            delete static_cast<Mlt::Frame*>(frame);
        });
        connect(&task, &DraftContentObj::frameDisplayed, this, [this](int p) { positions << p; });
    }
};
} // namespace

TEST(Preview, FramesFlowOnlyWhileEnabled)
{
    auto task = importTask(fixturePath());
    ASSERT_EQ(task->showPreview(), 0);
    FrameSink sink(*task);
    task->play(1.0);
    QTest::qWait(400);
    EXPECT_TRUE(sink.positions.isEmpty());

    // A seek shows the frame it lands on.
    task->previewEnabled = true;
    task->seek(5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sink.positions.contains(5); }, 120000));
    // Frames the consumer had queued while playing may still arrive; once they
    // are through, the preview rests on the frame sought.
    EXPECT_TRUE(QTest::qWaitFor([&] { return task->currentFrame == 5; }, 120000)) << task->currentFrame;
    QTest::qWait(100);

    sink.positions.clear();
    task->play(1.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sink.positions.size() >= 10; }, 120000));
    task->pause();
    ASSERT_GE(sink.positions.size(), 10);
    EXPECT_GT(sink.positions.last(), sink.positions.first());
    EXPECT_EQ(task->get_speed(), 0.0);

    task->previewEnabled = false;
    QTest::qWait(100);
    const int count = sink.positions.size();
    task->play(1.0);
    QTest::qWait(400);
    EXPECT_EQ(sink.positions.size(), count);
}

TEST(Preview, PlaysWithoutASoundDevice)
{
    // An audio driver that does not exist: the preview falls back to silence.
    qputenv("SDL_AUDIODRIVER", "no-such-driver");
    auto task = importTask(fixturePath());
    ASSERT_EQ(task->showPreview(), 0);
    ASSERT_NE(task->previewConsumer, nullptr);
    FrameSink sink(*task);
    task->previewEnabled = true;
    QTest::qWait(100);  // the import's refresh stops the consumer once it has shown its frame
    task->play(1.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sink.positions.size() >= 5; }, 120000));
    EXPECT_EQ(task->currentFrame, sink.positions.last());
}

TEST(Preview, SeekAndStep)
{
    auto task = importTask(fixturePath());
    ASSERT_EQ(task->showPreview(), 0);
    task->seek(10);
    EXPECT_EQ(task->gerPosition(), 10);
    EXPECT_EQ(task->currentFrame, 10);
    task->NextFrame();
    EXPECT_EQ(task->gerPosition(), 11);
    task->previousFrame();
    task->previousFrame();
    EXPECT_EQ(task->gerPosition(), 9);

    task->seek(0);
    task->previousFrame();
    EXPECT_EQ(task->currentFrame, -1);
    EXPECT_EQ(task->model->tractor()->position(), 0);

    task->stop();
    EXPECT_TRUE(task->previewConsumer->is_stopped());
    EXPECT_EQ(task->gerPosition(), 0);

    // Pause resumes after the last frame the consumer showed.
    task->seek(20);
    task->play(1.0);
    // A loaded machine may take a while to start the consumer's thread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return task->previewConsumer->position() > 20; }, 120000));
    task->pause();
    EXPECT_EQ(task->get_speed(), 0.0);
    EXPECT_GT(task->gerPosition(), 20);

    // A still timeline stays where it was put, though the consumer (held
    // here, as a loaded machine keeps it behind) has not shown that frame.
    task->previewEnabled = true;
    task->seek(5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return task->previewConsumer->position() == 5; }, 120000));
    DraftContentObj::PreviewHold hold(*task);
    task->seek(40);
    task->pause();
    EXPECT_EQ(task->gerPosition(), 40);
}

TEST(Preview, SpeedTables)
{
    auto task = importTask(fixturePath());
    ASSERT_EQ(task->showPreview(), 0);
    Mlt::Tractor* tractor = task->model->tractor();
    struct Case {
        double start;
        bool forward;
        bool force;
        std::vector<double> speeds;  // after each press
    };
    const Case cases[] = {
        {0, true, false, {1, 2, 4}},
        {-4, true, false, {-2, -1, 0, 1}},
        {0, false, false, {-1, -2}},
        {3, false, false, {1, 0, -1}},
        {-8, true, true, {1}},
        {8, false, true, {-1}},
    };
    for (const Case& c : cases) {
        // A stopped consumer keeps the position still while the speeds change.
        task->stopPreview();
        tractor->seek(30);
        tractor->set_speed(c.start);
        for (double expected : c.speeds) {
            if (c.forward)
                task->fastForward(c.force);
            else
                task->rewind(c.force);
            EXPECT_EQ(task->get_speed(), expected) << "from " << c.start << (c.forward ? " forward" : " back");
            task->stopPreview();
        }
    }

    // Backward play from the last frame starts one frame earlier.
    task->stopPreview();
    tractor->seek(tractor->get_length() - 1);
    tractor->set_speed(2);
    task->rewind(false);
    EXPECT_EQ(tractor->position(), tractor->get_length() - 2);
}

TEST(Preview, RefreshRequestsAreCoalesced)
{
    auto task = importTask(fixturePath());
    ASSERT_EQ(task->showPreview(), 0);
    // The import's own refresh passes first, however late a loaded machine
    // runs its timer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !task->refreshTimer.isActive(); }, 120000));
    QSignalSpy refreshes(&task->refreshTimer, &QTimer::timeout);
    for (int i = 0; i < 20; ++i)
        task->showFrame();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !task->refreshTimer.isActive(); }, 120000));
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshes.count(), 1);
}

// While paused every frame asked for is shown: seeks in quick or slow
// succession (the consumer may be starting, showing, or resting), refreshes
// after an edit, and a refresh asked for while a reader holds the preview.
TEST(Preview, FramesAskedForWhilePausedAreShown)
{
    auto task = importTask(fixturePath());
    ASSERT_EQ(task->showPreview(), 0);
    FrameSink sink(*task);
    task->previewEnabled = true;
    QTest::qWait(200);

    int n = 3;
    for (const int gap : {0, 10, 30, 45, 60, 100}) {
        for (int k = 0; k < 3; ++k) {
            n = (n + 7) % 70;
            sink.positions.clear();
            task->seek(n);
            EXPECT_TRUE(QTest::qWaitFor([&] { return sink.positions.contains(n); }, 120000))
                << "frame " << n << " after a gap of " << gap << " ms";
            QTest::qWait(gap);
        }
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return task->currentFrame == n; }, 120000)) << task->currentFrame;

    // An edit asks for the same frame again, the consumer resting or stopped.
    for (const bool stopped : {false, true, false}) {
        QTest::qWait(100);
        if (stopped)
            task->stopPreview();
        sink.positions.clear();
        task->showFrame();
        EXPECT_TRUE(QTest::qWaitFor([&] { return sink.positions.contains(n); }, 120000)) << stopped;
    }

    // Asked for while held: shown when the hold ends.
    QTest::qWait(100);
    task->stopPreview();
    {
        DraftContentObj::PreviewHold hold(*task);
        sink.positions.clear();
        task->showFrame();
        QTest::qWait(150);
        EXPECT_TRUE(sink.positions.isEmpty()) << "shown while held";
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return sink.positions.contains(n); }, 120000));
}

// Play pressed right after a seek that stopped the playback: the consumer may
// still be showing a frame it made paused, and the frames must flow again.
// Reading the timeline while it plays holds the preview, which restarts its
// thread.
TEST(Preview, PlayRightAfterASeekPlays)
{
    auto task = importTask(fixturePath());
    ASSERT_EQ(task->showPreview(), 0);
    FrameSink sink(*task);
    task->previewEnabled = true;
    QTest::qWait(100);
    for (const int gap : {0, 1, 3, 6, 10, 20}) {
        for (int k = 0; k < 4; ++k) {
            task->play(1.0);
            ASSERT_FALSE(task->readTimelineImage(40, 32, 32).isNull());
            sink.positions.clear();
            ASSERT_TRUE(QTest::qWaitFor([&] { return sink.positions.size() >= 2; }, 120000));
            task->seek(10);
            QTest::qWait(gap);
            sink.positions.clear();
            task->play(1.0);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !sink.positions.isEmpty() && sink.positions.last() > 12; }, 120000))
                << "after a gap of " << gap << " ms, shown " << sink.positions.size() << " frames";
        }
    }
}
