// The batch processor's walk over the task list, through its seam: which
// tasks run, in what order, with which stop pointer, and when the walk ends.

#include "workspace/SR_TaskProcessor_QT.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Walks the batch processor's loop over fake tasks in the test's own thread. A Batch holds the
// tasks, the list, the lock and the stop flag; its walk() hands them to the processor with a
// callback that notes the task's index, checks the lock and the stop pointer, and then calls onRun
// to set the task's end state. A test fills in states, replaces onRun where a run has to do more,
// walks, and compares what ran with the states left. The last test calls run() itself and counts
// its end signal.
class FakeTask : public TaskBasis
{
public:
    explicit FakeTask(int state) : TaskBasis("fake", "") { set_State(state); }
    void openEdit() override {}
};

struct Batch
{
    // Holding each task by pointer keeps its address when the vector grows, so the raw pointers in
    // the list stay valid when a task is added in mid-walk.
    std::vector<std::unique_ptr<FakeTask>> owned;
    QList<FakeTask*> list;
    QMutex lock;
    std::atomic<bool> stop{false};
    QList<int> ran;  // indexes of the tasks run, in order
    // Called for each run task, with its index; by default it finishes.
    std::function<void(int, FakeTask*)> onRun = [](int, FakeTask* t) { t->set_State(3); };

    explicit Batch(const QList<int>& states)
    {
        for (int s : states)
            add(s);
    }
    void add(int state)
    {
        owned.push_back(std::make_unique<FakeTask>(state));
        list << owned.back().get();
    }
    QList<int> states() const
    {
        QList<int> s;
        for (FakeTask* t : list)
            s << t->getState();
        return s;
    }
    void walk()
    {
        SR_TaskProcessor_QT::walk<FakeTask>(&list, &lock, &stop, [this](FakeTask* t) {
            // Found by address, so tasks with equal states still get their own index.
            const int i = int(list.indexOf(t));
            ran << i;
            // The lock is free while a task runs.
            EXPECT_TRUE(lock.tryLock());
            // Given back before onRun, which may take the lock itself: a QMutex is not recursive,
            // so the appending test would hang here.
            lock.unlock();
            EXPECT_EQ(t->stopFlag, &stop);
            onRun(i, t);
        });
    }
};

} // namespace

TEST(BatchProcessor, RunsOnlyWaitingTasksInOrder)
{
    struct Case
    {
        QList<int> states;
        QList<int> ran;
        QList<int> after;
    };
    // Only state 1 runs: {1, 3, 1} runs indexes 0 and 2 and passes over 1, while a 2 stays a 2.
    const Case cases[] = {
        {{}, {}, {}},
        {{3, 4, 5, 0}, {}, {3, 4, 5, 0}},
        {{1, 3, 1}, {0, 2}, {3, 3, 3}},
        {{1, 1, 1}, {0, 1, 2}, {3, 3, 3}},
        {{2, 1}, {1}, {2, 3}},
    };
    for (const Case& c : cases) {
        Batch batch(c.states);
        batch.walk();
        EXPECT_EQ(batch.ran, c.ran) << "case with " << c.states.size() << " tasks";
        EXPECT_EQ(batch.states(), c.after);
        for (FakeTask* t : batch.list)
            EXPECT_EQ(t->stopFlag, nullptr);
    }
}

TEST(BatchProcessor, StopDuringATaskEndsTheBatchAfterIt)
{
    Batch batch({1, 1, 1});
    batch.onRun = [&](int i, FakeTask* t) {
        if (i == 1) {
            // Set while index 1 runs: that task still gets its own end state, and index 2 keeps
            // its 1.
            batch.stop = true;
            t->set_State(4);  // the task saw the flag
        } else {
            t->set_State(3);
        }
    };
    batch.walk();
    EXPECT_EQ(batch.ran, (QList<int>{0, 1}));
    EXPECT_EQ(batch.states(), (QList<int>{3, 4, 1}));
    EXPECT_EQ(batch.list[1]->stopFlag, nullptr);
}

TEST(BatchProcessor, StopSetBeforeASkippedEntryEndsBeforeTheNextWaitingTask)
{
    Batch batch({3, 1});
    batch.stop = true;
    batch.walk();
    EXPECT_TRUE(batch.ran.isEmpty());
    EXPECT_EQ(batch.states(), (QList<int>{3, 1}));
}

TEST(BatchProcessor, TaskAppendedDuringTheBatchRunsInIt)
{
    Batch batch({1});
    batch.onRun = [&](int i, FakeTask* t) {
        if (i == 0) {
            // Adding takes the lock as another thread would. The walk must also see the longer
            // list after the task returns, or index 1 would stay at 1.
            QMutexLocker locker(&batch.lock);
            batch.add(1);
        }
        t->set_State(3);
    };
    batch.walk();
    EXPECT_EQ(batch.ran, (QList<int>{0, 1}));
    EXPECT_EQ(batch.states(), (QList<int>{3, 3}));
}

TEST(BatchProcessor, RunReportsTheEndOnceAlsoWithoutAList)
{
    std::atomic<bool> stop{false};
    SR_TaskProcessor_QT processor(nullptr, &stop);
    QSignalSpy completed(&processor, &SR_TaskProcessor_QT::completedSig);
    processor.run();
    EXPECT_EQ(completed.count(), 1);

    QList<DraftContentObj*> empty;
    QMutex lock;
    processor.tasks = &empty;
    processor.tasksLock = &lock;
    // The same processor runs again, now with an empty list; the spy was not cleared, so the count
    // goes from 1 to 2.
    processor.run();
    EXPECT_EQ(completed.count(), 2);
}
