// Many tasks in one process, as the batch page holds them: tasks made one after
// another and a large project read and deleted again and again, without a
// crash, a hang, a thread per idle task or sound buffers before sound plays.
// FENRA_LOAD_ROUNDS sets the number of rounds (the suite runs few; a sanitizer
// build runs twenty).

#include "TaskFixture.h"
#include "engines/LazyAudioMix.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <dirent.h>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;
using fenra::test::importTask;

namespace {
int rounds()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("FENRA_LOAD_ROUNDS", &ok);
    return ok && n > 0 ? n : 1;
}

int threadCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

QString smallVideo()
{
    FixtureVideoSpec spec;
    spec.width = 160;
    spec.height = 90;
    spec.frames = 25;
    return FixtureVideo::make(spec);
}
} // namespace

TEST(TaskLoad, ManyTasksMadeInOneProcess)
{
    const QString video = smallVideo();
    ASSERT_FALSE(video.isEmpty());
    // Warm-up: the first task starts what the process keeps (decoder threads
    // of the pool, fonts).
    importTask(video).reset();
    for (int round = 0; round < rounds(); ++round) {
        std::vector<std::unique_ptr<DraftContentObj>> tasks;
        int threadsAt20 = 0;
        for (int i = 0; i < 50; ++i) {
            tasks.push_back(importTask(video));
            ASSERT_EQ(tasks.back()->model->getDuration(), 25);
            ASSERT_FALSE(tasks.back()->hasPreview());
            ASSERT_FALSE(tasks.back()->thumbnail.isNull());
            if (i == 19)
                threadsAt20 = threadCount();
        }
        // No consumer, no audio device, no thread per idle task: the open
        // decoders (and their threads) are bounded by MLT's producer cache.
        EXPECT_LE(threadCount(), threadsAt20 + 2) << "round " << round;
        QCoreApplication::processEvents();
        tasks.clear();
    }
}

TEST(TaskLoad, OnePreviewAtATime)
{
    const QString video = smallVideo();
    std::vector<std::unique_ptr<DraftContentObj>> tasks;
    for (int i = 0; i < 6; ++i)
        tasks.push_back(importTask(video));
    // An editor going through the tasks: each shown task takes the preview,
    // the one shown before lets it go; some are destroyed while playing.
    for (int round = 0; round < 3; ++round) {
        for (auto& task : tasks) {
            ASSERT_EQ(task->showPreview(), 0);
            task->previewEnabled = true;
            task->play(1.0);
            int shown = 0;
            for (const auto& other : tasks)
                shown += other->hasPreview();
            EXPECT_EQ(shown, 1);
            QTest::qWait(5);
        }
    }
    tasks.back()->play(1.0);
    tasks.clear();
}

TEST(TaskLoad, LargeProjectReadAndDeleted)
{
    const QString video = smallVideo();
    auto task = importTask(video);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("load.fenrapro"));
    ASSERT_EQ(ProjectFile::saveProject({task.get()}, path.toStdString()), 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QJsonObject entry = root.value(QStringLiteral("project_contents")).toArray().first().toObject();
    QJsonArray contents;
    for (int i = 0; i < 200; ++i) {
        QJsonObject copy = entry;
        copy[QStringLiteral("index")] = i;
        contents.append(copy);
    }
    root[QStringLiteral("project_contents")] = contents;
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(root).toJson());
    file.close();

    int threadsAfterFirst = 0;
    for (int round = 0; round < rounds(); ++round) {
        std::string error;
        std::vector<TaskBasis*> tasks = ProjectFile::readProject(path.toStdString(), error);
        ASSERT_EQ(tasks.size(), 200u) << error;
        if (round == 0)
            threadsAfterFirst = threadCount();
        EXPECT_LE(threadCount(), threadsAfterFirst + 2) << "round " << round;
        for (TaskBasis* loaded : tasks)
            EXPECT_FALSE(static_cast<DraftContentObj*>(loaded)->hasPreview());
        for (TaskBasis* loaded : tasks)
            delete loaded;
    }
}

namespace {
double rms(const std::vector<float>& sound)
{
    double sum = 0;
    for (float s : sound)
        sum += double(s) * s;
    return sound.empty() ? 0 : std::sqrt(sum / sound.size());
}

// The mixes of a task's two tracks.
std::vector<std::unique_ptr<Mlt::Transition>> mixesOf(DraftContentObj& task)
{
    std::vector<std::unique_ptr<Mlt::Transition>> mixes;
    for (int track : {1, 2})
        mixes.emplace_back(task.model->getTransition(QStringLiteral("mix"), track));
    return mixes;
}

// The mix inside the cross-fade entry `row` of the clip track.
std::unique_ptr<Mlt::Transition> crossFadeMix(DraftContentObj& task, int row)
{
    std::unique_ptr<Mlt::Producer> entry(fenra::test::clipTrack(task).get_clip(row));
    Mlt::Tractor fade(entry->parent());
    for (std::unique_ptr<Mlt::Service> s(fade.producer()); s && s->is_valid(); s.reset(s->producer()))
        if (s->type() == mlt_service_transition_type && qstrcmp(s->get("mlt_service"), "mix") == 0)
            return std::make_unique<Mlt::Transition>(*s);
    return nullptr;
}
} // namespace

// MLT's "mix" holds about 9 MB of sample buffers from the start: an idle
// task's mixes make them only when sound passes, and the task saves the same
// XML and gives the same sound as with MLT's own mixes.
TEST(TaskLoad, AudioMixesHoldNoBuffersUntilSoundPasses)
{
    const QString video = smallVideo();
    struct Restore
    {
        ~Restore() { setLazyAudioMixEnabled(true); }
    } restore;
    QString xml[2];
    std::vector<float> sound[2];
    for (bool lazy : {false, true}) {
        SCOPED_TRACE(lazy ? "stand-ins" : "MLT's mixes");
        setLazyAudioMixEnabled(lazy);
        auto task = importTask(video);
        auto mixes = mixesOf(*task);
        for (auto& mix : mixes) {
            ASSERT_TRUE(mix && mix->is_valid());
            EXPECT_EQ(isLazyAudioMix(mix->get_transition()), lazy);
            // The thumbnail's frame went through them, pictures only.
            EXPECT_FALSE(audioMixMade(mix->get_transition()));
        }
        xml[lazy] = task->saveXML();
        sound[lazy] = fenra::test::renderSound(*task->model->tractor(), 0, 25);
        // The clip's track mixed; MLT passes over the mix of the empty track.
        EXPECT_EQ(audioMixMade(mixes[0]->get_transition()), lazy);
    }
    EXPECT_EQ(xml[true], xml[false]);
    ASSERT_EQ(sound[true].size(), sound[false].size());
    EXPECT_EQ(sound[true], sound[false]);
    // The clip's tone (its first 0.2 s) over the silent background track.
    const std::vector<float> tone(sound[true].begin(), sound[true].begin() + 5 * 1920 * 2);
    EXPECT_GT(rms(tone), 0.05);

    // Read back: stand-ins again, not made, and the same timeline written.
    DraftContentObj copy;
    ASSERT_EQ(copy.openXMLfromStr(xml[true]), 0);
    for (auto& mix : mixesOf(copy)) {
        ASSERT_TRUE(mix && mix->is_valid());
        EXPECT_TRUE(isLazyAudioMix(mix->get_transition()));
        EXPECT_FALSE(audioMixMade(mix->get_transition()));
    }
    const QString saved = copy.saveXML();
    const QString tractor = QStringLiteral("<tractor");
    EXPECT_EQ(saved.mid(saved.indexOf(tractor)), xml[true].mid(xml[true].indexOf(tractor)));
}

// A task shown and left again holds no mix buffers either: the preview's
// sound makes them (a cross-fade's at its first frame), letting the preview go
// lets them go.
TEST(TaskLoad, AudioMixesGoWithThePreview)
{
    const QString video = smallVideo();
    auto first = importTask(video);
    auto second = importTask(video);
    const auto clipMix = [](DraftContentObj& task) { return std::move(mixesOf(task)[0]); };
    const auto first1 = clipMix(*first);
    const auto second1 = clipMix(*second);
    ASSERT_TRUE(first1 && second1);
    const int clips = first->model->rowCount() - 1;
    first->model->splitClip(clips, 0, 12);
    ASSERT_EQ(first->model->addTransitionByTrimIn(clips, 1, -5), 1);
    const auto fade = crossFadeMix(*first, 1);
    ASSERT_TRUE(fade && isLazyAudioMix(fade->get_transition()));

    ASSERT_EQ(first->showPreview(), 0);
    first->play(1.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return audioMixMade(first1->get_transition()); }, 120000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return audioMixMade(fade->get_transition()); }, 120000));

    ASSERT_EQ(second->showPreview(), 0);
    EXPECT_FALSE(first->hasPreview());
    EXPECT_FALSE(audioMixMade(first1->get_transition()));
    EXPECT_FALSE(audioMixMade(fade->get_transition()));
    second->play(1.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return audioMixMade(second1->get_transition()); }, 120000));

    // Shown again, it mixes again.
    ASSERT_EQ(first->showPreview(), 0);
    EXPECT_FALSE(audioMixMade(second1->get_transition()));
    first->seek(0);
    first->play(1.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return audioMixMade(first1->get_transition()); }, 120000));
}
