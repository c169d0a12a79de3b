/*
 * Checks the base class of tasks through a bare subclass: the values a new task starts with, the
 * state changes up to finish, cancel, error and reset, and the search for a free output name in a
 * folder. States are plain ints that index the list of state names, so 3 is the fourth name, 完成.
 */
#include "document/TaskBasis.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
class Task : public TaskBasis
{
public:
    Task() : TaskBasis("a task", "about it") {}
    void openEdit() override {}
};
} // namespace

TEST(TaskBasis, StartsUnknownAndNamed)
{
    Task task;
    EXPECT_EQ(task.getName(), "a task");
    EXPECT_EQ(task.getDescription(), "about it");
    EXPECT_EQ(task.getState(), 0);
    EXPECT_EQ(task.getProgress(), 0.0);
    EXPECT_EQ(task.stopFlag, nullptr);
    EXPECT_EQ(task.getThumbnail(), nullptr);
    EXPECT_EQ(task.getShowInfo(), "info");
    EXPECT_EQ(task.getDurationInfo(), "00");
    EXPECT_EQ(task.setUrl("/v.mp4"), 0);
    EXPECT_EQ(task.getUrl(), "/v.mp4");
    EXPECT_EQ(TaskBasis::getStateNameList(),
              (std::vector<std::string>{"未知", "读取", "运行中", "完成", "取消", "错误"}));
}

TEST(TaskBasis, FinishingDependsOnStateAndStopFlag)
{
    struct Case {
        int state;
        int stop;  // -1 no flag, 0 lowered, 1 raised
        int finished;
    };
    // A raised flag turns states 1 and 2 into 4; otherwise only 2 moves on, to 3, while 1 and 3
    // stay as they are.
    const Case cases[] = {
        {1, -1, 1}, {1, 0, 1}, {2, -1, 3}, {2, 0, 3}, {2, 1, 4}, {1, 1, 4}, {3, -1, 3},
    };
    for (const Case& c : cases) {
        Task task;
        std::atomic<bool> flag{c.stop == 1};
        // With -1 the pointer stays null, so finishing must also work without a flag.
        if (c.stop >= 0)
            task.stopFlag = &flag;
        task.set_State(c.state);
        task.set_stateFinished();
        EXPECT_EQ(task.getState(), c.finished) << "state " << c.state << " stop " << c.stop;
    }

    Task task;
    task.set_stateStart();
    EXPECT_EQ(task.getState(), 2);
    task.set_stateCancel();
    EXPECT_EQ(task.getState(), 4);
    task.set_stateError();
    EXPECT_EQ(task.getState(), 5);
    task.setResetObj();
    EXPECT_EQ(task.getState(), 1);
}

TEST(TaskBasis, FreeOutputNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string d = dir.path().toStdString();
    EXPECT_EQ(TaskBasis::getAvailableFilePath(d, "clip", "mp4"), d + "/clip.mp4");
    EXPECT_EQ(TaskBasis::getAvailableFilePath_no_ext_qt(d, "clip", "mp4"), d + "/clip.");

    for (const char* name : {"clip.mp4", "clip_1.mp4", "clip_2.mov"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QDir(dir.path()).mkdir(QStringLiteral("clip_3"));
    EXPECT_TRUE(TaskBasis::fileExists(d + "/clip.mp4"));
    EXPECT_FALSE(TaskBasis::fileExists(d + "/clip_2.mp4"));
    // clip and clip_1 are taken as mp4; clip_2 exists only as mov, so clip_2.mp4 is free.
    EXPECT_EQ(TaskBasis::getAvailableFilePath(d, "clip", "mp4"), d + "/clip_2.mp4");
    // True means free here: the name is compared without its extension, so clip_2.mov takes clip_2
    // and the next search ends at clip_3.
    EXPECT_FALSE(TaskBasis::fileExists_qt(d, "clip_2"));
    EXPECT_TRUE(TaskBasis::fileExists_qt(d, "clip_3"));  // a folder is not a file
    EXPECT_EQ(TaskBasis::getAvailableFilePath_no_ext_qt(d, "clip", "mp4"), d + "/clip_3.");
}
