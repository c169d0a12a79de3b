// Project files: a task with removal filters saved and read back elsewhere,
// the project and AI patch folders, and project files that must be refused.

#include "TaskFixture.h"
#include "filters/catalogue/FilterConfig.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "support/FileSystemLacks.h"
#include "support/FileTree.h"
#include "support/LinkLayouts.h"
#include "support/SmallDisk.h"
#include "settings/RegularFile.h"
#include "settings/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using fenra::test::clipTrack;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;
using fenra::test::importTask;
using fenra::test::setRegionRect;

namespace {
// The removal filter itself: a project accepts only the program's own services.
// The document only stores, reloads and names folders for its properties.
const char kRemovalService[] = "Fenra.fullPixType";

// The removal filter's properties that a project must carry unchanged.
const char* const kFilterProperties[] = {
    "mlt_service", "pixtype", "av.x", "av.y", "av.w", "av.h", "medianBlur_ksize", "color",
    "av.sizeX", "cv_inpaint_type", "Mask_Blur_size", "AIpatchingStatus", "AIPatchingMaskType",
};

class OtherTask : public TaskBasis
{
public:
    OtherTask() : TaskBasis("other", "") {}
    void openEdit() override {}
};

QString fixturePath()
{
    FixtureVideoSpec spec;
    spec.frames = 50;
    return FixtureVideo::make(spec);
}

std::unique_ptr<Mlt::Filter> addRemovalFilter(DraftContentObj& task, int in, int out, const char* x)
{
    auto filter = std::make_unique<Mlt::Filter>(task.profile, kRemovalService);
    EXPECT_TRUE(filter->is_valid());
    filter->set("pixtype", 5);
    setRegionRect(*filter, x, "0=0.7;40=0.72", "0=0.5", "0=0.1");
    filter->set("medianBlur_ksize", 60);
    filter->set("color", "#ffffff");
    filter->set("av.sizeX", 50);
    filter->set("cv_inpaint_type", 1);
    filter->set("Mask_Blur_size", 4);
    filter->set("AIpatchingStatus", 1);
    filter->set("AIPatchingMaskType", 0);
    filter->set_in_and_out(in, out);
    EXPECT_GE(task.model->playlistAddFilter(task.model->rowCount() - 1, *filter, false, true), 0);
    return filter;
}

std::vector<std::unique_ptr<Mlt::Filter>> clipFilters(DraftContentObj& task)
{
    Mlt::Playlist track = clipTrack(task);
    std::vector<std::unique_ptr<Mlt::Filter>> filters;
    for (int i = 0; i < track.filter_count(); ++i)
        filters.emplace_back(track.filter(i));
    return filters;
}

std::vector<std::unique_ptr<DraftContentObj>> own(const std::vector<TaskBasis*>& tasks)
{
    std::vector<std::unique_ptr<DraftContentObj>> owned;
    for (TaskBasis* t : tasks) {
        auto* d = dynamic_cast<DraftContentObj*>(t);
        EXPECT_NE(d, nullptr);
        owned.emplace_back(d);
    }
    return owned;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray projectJson(const QJsonValue& version, const QJsonArray& entries)
{
    QJsonObject root;
    root[QStringLiteral("version")] = version;
    root[QStringLiteral("project_contents")] = entries;
    return QJsonDocument(root).toJson();
}

QJsonObject entry(const QJsonValue& index, const QJsonValue& xml)
{
    QJsonObject e;
    e[QStringLiteral("index")] = index;
    e[QStringLiteral("xml")] = xml;
    return e;
}

// The writers of a task to a file: in a project, and its text alone.
struct TaskWriter
{
    const char* name;
    std::function<bool(const QString& path, QString* reason)> save;
};
std::vector<TaskWriter> taskWriters(DraftContentObj& task)
{
    return {
        {"project", [&task](const QString& path, QString* reason) {
             return ProjectFile::saveProject({&task}, path.toStdString(), reason) == 0;
         }},
        {"task text", [&task](const QString& path, QString*) { return task.saveXML(path); }},
    };
}

// Restores the working directory when the test leaves.
struct WorkingDirectory
{
    QString saved = QDir::currentPath();
    ~WorkingDirectory() { QDir::setCurrent(saved); }
};
} // namespace

TEST(ProjectFile, TaskWithFiltersRoundTripsFromAnotherWorkingDirectory)
{
    WorkingDirectory keep;
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("a/media")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("b")));
    const QString video = dir.filePath(QStringLiteral("a/media/clip.mp4"));
    ASSERT_TRUE(QFile::copy(fixturePath(), video));
    ASSERT_TRUE(QDir::setCurrent(dir.filePath(QStringLiteral("a"))));

    auto task = importTask(QStringLiteral("media/clip.mp4"));
    task->setName("renamed");
    task->set_State(3);
    task->analyseState = 3;
    task->exportFileState = 1;
    task->analyseIntime = 5;
    task->analyseOuttime = -1;
    task->analysefullType = 2;
    task->analyseSubRecModeType = 1;
    task->cropRect = {0.4, 0.6, 0.3, 0.2};
    Mlt::Properties range;
    range.set("In", 3);
    range.set("Out", 40);
    task->private_fenras_Properties.set("Task::OutRegionInOut", range);
    Mlt::Properties preset;
    preset.set("pixtype", 1);
    preset.set("medianBlur_ksize", 31);
    task->private_fenras_Properties.set("analyseFullTypePresetProperties", preset);
    auto first = addRemovalFilter(*task, 0, 24, "0=0.1;10=0.2;24=0.3");
    auto second = addRemovalFilter(*task, 30, 49, "0=0.6");
    second->set("pixtype", 1);

    const QString path = dir.filePath(QStringLiteral("a/My.Project.fenrapro"));
    const QString projectFolder = dir.filePath(QStringLiteral("a/My.Project"));
    task->Project_setProject_out_filePATH(path);
    EXPECT_TRUE(QDir(projectFolder).exists());
    const QString patches = task->Project_getAIpatching_PATH(first.get());
    const QString uuid = FilterConfig::getFilterUuid(*first).toString(QUuid::WithoutBraces);
    EXPECT_EQ(uuid.size(), 36);
    EXPECT_EQ(patches, projectFolder + QStringLiteral("/Resources/AIpatching/") + uuid);
    EXPECT_TRUE(QDir(patches).exists());
    EXPECT_EQ(QString::fromUtf8(first->get("AIpatchingPatchDir")), patches);
    EXPECT_EQ(task->Project_getAIpatching_PATH(first.get()), patches);

    OtherTask other;
    ASSERT_EQ(ProjectFile::saveProject({&other, task.get()}, path.toStdString()), 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray json = file.readAll();
    EXPECT_TRUE(json.startsWith("{\n    \"project_contents\": [\n"));
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(root.keys(), (QStringList{"project_contents", "version"}));
    EXPECT_EQ(root.value("version").toDouble(), 1.1);
    const QJsonArray contents = root.value("project_contents").toArray();
    ASSERT_EQ(contents.size(), 1);
    EXPECT_EQ(contents[0].toObject().value("index").toInt(), 1);

    ASSERT_TRUE(QDir::setCurrent(dir.filePath(QStringLiteral("b"))));
    std::string error;
    auto loaded = own(ProjectFile::readProject(path.toStdString(), error));
    EXPECT_EQ(error, "");
    ASSERT_EQ(loaded.size(), 1u);
    DraftContentObj& copy = *loaded[0];
    EXPECT_EQ(copy.getName(), "renamed");
    EXPECT_EQ(copy.getState(), 3);
    EXPECT_EQ(copy.analyseState, 3);
    EXPECT_EQ(copy.exportFileState, 1);
    EXPECT_EQ(copy.analyseIntime, 5);
    EXPECT_EQ(copy.analyseOuttime, -1);
    EXPECT_EQ(copy.analysefullType, 2);
    EXPECT_EQ(copy.analyseSubRecModeType, 1);
    EXPECT_EQ(copy.cropRect, (QList<double>{0.4, 0.6, 0.3, 0.2}));
    int in = 0, out = 0;
    DraftContentObj_get_OutRegionInOut(in, out, copy.private_fenras_Properties);
    EXPECT_EQ(in, 3);
    EXPECT_EQ(out, 40);
    std::unique_ptr<Mlt::Properties> copiedPreset(
        copy.private_fenras_Properties.get_props("analyseFullTypePresetProperties"));
    ASSERT_TRUE(copiedPreset && copiedPreset->is_valid());
    EXPECT_EQ(copiedPreset->get_int("medianBlur_ksize"), 31);

    EXPECT_EQ(copy.profile.width(), 320);
    EXPECT_EQ(copy.profile.height(), 180);
    EXPECT_EQ(copy.model->getDuration(), 50);
    EXPECT_EQ(copy.model->rowCount(), 2);
    Mlt::Playlist clips = clipTrack(copy);
    ASSERT_EQ(clips.count(), 1);
    std::unique_ptr<Mlt::Producer> clip(clips.get_clip(0));
    Mlt::Producer source(clip->get_parent());
    EXPECT_EQ(QFileInfo(QString::fromUtf8(source.get("resource"))).canonicalFilePath(),
              QFileInfo(video).canonicalFilePath());

    const auto before = clipFilters(*task);
    const auto after = clipFilters(copy);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i]->get_in(), before[i]->get_in());
        EXPECT_EQ(after[i]->get_out(), before[i]->get_out());
        for (const char* name : kFilterProperties)
            EXPECT_STREQ(after[i]->get(name), before[i]->get(name)) << name;
    }

    // The patch folder travels with the filter and is used again.
    EXPECT_EQ(QString::fromUtf8(after[0]->get("AIpatchingPatchDir")), patches);
    copy.Project_setProject_out_filePATH(path);
    EXPECT_EQ(copy.Project_getAIpatching_PATH(after[0].get()), patches);
    EXPECT_EQ(after[1]->get("AIpatchingPatchDir"), nullptr);
    const QString fresh = copy.Project_getAIpatching_PATH(after[1].get());
    EXPECT_TRUE(fresh.startsWith(projectFolder + QStringLiteral("/Resources/AIpatching/")));
    EXPECT_NE(fresh, patches);
    EXPECT_TRUE(QDir(fresh).exists());
}

TEST(ProjectFile, EmptyListAndUnwritablePath)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.fenrapro"));
    ASSERT_EQ(ProjectFile::saveProject({}, path.toStdString()), 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(root.value("version").toDouble(), -1.0);
    EXPECT_TRUE(root.value("project_contents").toArray().isEmpty());
    std::string error;
    EXPECT_TRUE(ProjectFile::readProject(path.toStdString(), error).empty());
    EXPECT_EQ(error, "");

    const QString unwritable = dir.filePath(QStringLiteral("missing/folder/p.fenrapro"));
    EXPECT_EQ(ProjectFile::saveProject({}, unwritable.toStdString()), -1);
    EXPECT_FALSE(QFile::exists(unwritable));
}

// The writer itself, called without the page, never puts a project in
// place of a file a task reads (under any name), nor beside a file that
// holds its project folder's name (the video clip.mp4 beside
// clip.mp4.fenrapro): -1, the reason naming the path, nothing written.
TEST(ProjectFile, TheWriterRefusesATasksFileAndAFolderNameAFileHas)
{
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("sample.mp4"));
    ASSERT_TRUE(QFile::copy(fixturePath(), video));
    QFile videoFile(video);
    ASSERT_TRUE(videoFile.open(QIODevice::ReadOnly));
    const QByteArray videoBytes = videoFile.readAll();
    videoFile.close();
    auto task = importTask(video);
    ASSERT_EQ(task->getName(), "sample");
    const QString hardLink = dir.filePath(QStringLiteral("hard.fenrapro"));
    ASSERT_EQ(::link(QFile::encodeName(video).constData(), QFile::encodeName(hardLink).constData()), 0);
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("dangling"))));
    const QString source = QStringLiteral(" 是任务“sample”的源文件,不能被替换。请另选文件名。");
    const QString folder = QStringLiteral(" 已被一个文件占用，不能用作工程文件夹（存放 AI 补丁）。请换一个工程名。");
    const struct
    {
        const char* name;
        QString path;
        QString reason;
    } cases[] = {
        {"the task's video", video, video + source},
        {"a hard link of it", hardLink, hardLink + source},
        {"the video's name as the project folder's", dir.filePath(QStringLiteral("sample.mp4.fenrapro")), video + folder},
        {"a dangling link's name as the project folder's", dir.filePath(QStringLiteral("dangling.fenrapro")),
         dir.filePath(QStringLiteral("dangling")) + folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool existed = QFileInfo::exists(c.path);
        QString reason;
        EXPECT_EQ(ProjectFile::saveProject({task.get()}, c.path.toStdString(), &reason), -1);
        EXPECT_EQ(reason.toStdString(), c.reason.toStdString());
        EXPECT_EQ(QFileInfo::exists(c.path), existed);
    }
    ASSERT_TRUE(videoFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(videoFile.readAll(), videoBytes);
    EXPECT_FALSE(QFileInfo(dir.filePath(QStringLiteral("dangling"))).exists());

    // Another name beside the video is written.
    const QString project = dir.filePath(QStringLiteral("sample.fenrapro"));
    EXPECT_EQ(ProjectFile::saveProject({task.get()}, project.toStdString()), 0);
    EXPECT_TRUE(QFileInfo(project).isFile());
}

// A save that does not fit on the disk fails, says the disk is full, and
// keeps the older file to the byte: a short text as well, which fits in a
// writer's buffer and meets the full disk only when it is flushed.
TEST(ProjectFile, AFullDiskKeepsTheOlderFile)
{
    auto task = importTask(fixturePath());
    for (const TaskWriter& w : taskWriters(*task)) {
        SCOPED_TRACE(w.name);
        fenra::test::SmallDisk disk;
        if (!disk.mounted())
            GTEST_SKIP() << "no small disk to fill: " << disk.whyNotMounted().toStdString();
        const QString path = disk.filePath(QStringLiteral("older.fenrapro"));
        // The older file: the same task with a removal region more.
        {
            auto older = importTask(fixturePath());
            addRemovalFilter(*older, 0, 20, "0=0.1");
            ASSERT_EQ(ProjectFile::saveProject({older.get()}, path.toStdString()), 0);
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray older = file.readAll();
        file.close();
        ASSERT_FALSE(older.isEmpty());
        ASSERT_TRUE(disk.fill());
        const QStringList before = QDir(disk.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        QString reason;
        EXPECT_FALSE(w.save(path, &reason));
        if (std::string(w.name) == "project")
            EXPECT_EQ(reason, writeErrorText(ENOSPC));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), older);
        EXPECT_EQ(QDir(disk.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }
}

// A project or task text saved under a link goes to the file the link leads
// to, which is refused as it would be named itself (a read-only one keeps
// its bytes, "文件为只读"); the link stays a link, and nothing is made
// beside it.
TEST(ProjectFile, ASaveGoesWhereALinkLeads)
{
    auto task = importTask(fixturePath());
    for (const TaskWriter& w : taskWriters(*task)) {
        for (const mode_t mode : {mode_t(0644), mode_t(0444)}) {
            SCOPED_TRACE(std::string(w.name) + (mode == 0444 ? ", read-only" : ""));
            QTemporaryDir dir;
            QTemporaryDir elsewhere;
            const QString real = elsewhere.filePath(QStringLiteral("real.fenrapro"));
            const QString link = dir.filePath(QStringLiteral("linked.fenrapro"));
            ASSERT_TRUE(writeFile(real, "older"));
            ASSERT_EQ(chmod(QFile::encodeName(real).constData(), mode), 0);
            ASSERT_TRUE(QFile::link(real, link));

            QString reason;
            EXPECT_EQ(w.save(link, &reason), mode != 0444);
            if (mode == 0444 && std::string(w.name) == "project")
                EXPECT_EQ(reason, QStringLiteral("文件为只读"));
            EXPECT_EQ(QFileInfo(link).symLinkTarget(), real);
            QFile file(real);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray held = file.readAll();
            if (mode == 0444)
                EXPECT_EQ(held, "older");
            else
                EXPECT_TRUE(held.contains(std::string(w.name) == "project" ? "project_contents" : "<mlt"));
            const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
            EXPECT_EQ(QDir(dir.path()).entryList(all), QStringList{"linked.fenrapro"});
            EXPECT_EQ(QDir(elsewhere.path()).entryList(all), QStringList{"real.fenrapro"});
        }
    }
}

// A name the kernel refuses (a missing folder before "..", a file used as a
// folder) is refused with the kernel's reason, and so is what is no regular
// file (a FIFO, a device), named or behind a link: nothing is written or
// replaced anywhere.
TEST(ProjectFile, ASaveRefusesWhatTheKernelRefusesAndWhatIsNoRegularFile)
{
    auto task = importTask(fixturePath());
    const struct
    {
        QStringList lines;
        QString name;
    } cases[] = {
        {{"f v.mp4", "l p.fenrapro gone/../v.mp4"}, "p.fenrapro"},
        {{"f victim", "d sub"}, "sub/nofolder/../../victim"},
        {{"f file", "l link file"}, "link/p.fenrapro"},
        {{"p fifo.fenrapro"}, "fifo.fenrapro"},
        {{"c null.fenrapro"}, "null.fenrapro"},
        {{"c null", "l p.fenrapro null"}, "p.fenrapro"},
    };
    for (const TaskWriter& w : taskWriters(*task)) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(w.name) + ": " + (c.lines.join(" | ") + " :: " + c.name).toStdString());
            QTemporaryDir kernelTop;
            QTemporaryDir top;
            QString why;
            if (!fenra::test::makeLayout(kernelTop.path(), c.lines, &why)) {
                if (why.startsWith(QLatin1Char('c')) && why.contains(QStringLiteral("Operation not permitted")))
                    continue; // no devices may be made here
                FAIL() << why.toStdString();
            }
            ASSERT_TRUE(fenra::test::makeLayout(top.path(), c.lines, &why)) << why.toStdString();
            const fenra::test::KernelWrite kernel = fenra::test::kernelWrites(kernelTop.path(), c.name, "new");
            ASSERT_TRUE(kernel.error || !kernel.regular);
            const QStringList before = fenra::test::tree(top.path());
            QString reason;
            EXPECT_FALSE(w.save(top.filePath(c.name), &reason));
            if (std::string(w.name) == "project")
                EXPECT_EQ(reason, writeErrorText(kernel.regular ? kernel.error : kNotRegularFile));
            EXPECT_EQ(fenra::test::tree(top.path()).join(", ").toStdString(), before.join(", ").toStdString());
            EXPECT_EQ(fenra::test::filesHolding(top.path(), "old").size(), c.lines.filter(QRegularExpression("^f ")).size());
        }
    }
}

// A project saved through a link has its project folder, and the AI
// patches in it, beside the file it wrote, not beside the link.
TEST(ProjectFile, AProjectSavedThroughALinkHasItsFolderBesideTheFileWritten)
{
    auto task = importTask(fixturePath());
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString real = elsewhere.filePath(QStringLiteral("real.fenrapro"));
    const QString link = dir.filePath(QStringLiteral("linked.fenrapro"));
    ASSERT_TRUE(writeFile(real, "older"));
    ASSERT_TRUE(QFile::link(real, link));
    ASSERT_EQ(ProjectFile::saveProject({task.get()}, link.toStdString()), 0);
    task->Project_setProject_out_filePATH(link);
    EXPECT_TRUE(QFileInfo(elsewhere.filePath(QStringLiteral("real"))).isDir());
    EXPECT_TRUE(task->Project_getAIpatchingRoot_PATH().startsWith(elsewhere.filePath(QStringLiteral("real/"))))
        << task->Project_getAIpatchingRoot_PATH().toStdString();
    EXPECT_EQ(fenra::test::tree(dir.path()), QStringList{QStringLiteral("linked.fenrapro")});
}

TEST(ProjectFile, PatchFoldersWithoutProjectLieInTheOutputFolder)
{
    QTemporaryDir dir;
    auto task = importTask(fixturePath());
    auto filter = addRemovalFilter(*task, 0, 10, "0=0.5");
    // No project and no output folder: no folder at all, rather than one at "/".
    EXPECT_EQ(task->Project_getAIpatching_PATH(filter.get()), QString());
    task->setOutPathDir(dir.path().toStdString());
    const QString folder = task->Project_getAIpatching_PATH(filter.get());
    EXPECT_TRUE(folder.startsWith(dir.path() + QStringLiteral("/Resources/AIpatching/")));
    EXPECT_TRUE(QDir(folder).exists());

    // A folder named from elsewhere is not used; the filter gets a fresh one.
    filter->set("AIpatchingPatchDir", "/etc/fenra-foreign");
    const QString replaced = task->Project_getAIpatching_PATH(filter.get());
    EXPECT_TRUE(replaced.startsWith(dir.path() + QStringLiteral("/Resources/AIpatching/")));
    EXPECT_EQ(QString::fromUtf8(filter->get("AIpatchingPatchDir")), replaced);
}

TEST(ProjectFile, MalformedProjectsAreRefusedOrSkipped)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    const QString video = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(QFile::copy(fixturePath(), video));

    QString goodXml, outsideXml, runningXml;
    {
        auto task = importTask(video);
        goodXml = task->saveXML();
        task->set_State(2);
        runningXml = task->saveXML();
        task->set_State(1);
        auto filter = addRemovalFilter(*task, 0, 10, "0=0.5");
        filter->set("AIpatchingPatchDir", (dir.path() + QStringLiteral("/p/../../outside")).toUtf8().constData());
        outsideXml = task->saveXML();
    }
    ASSERT_FALSE(goodXml.isEmpty());
    QString missingXml = goodXml;
    missingXml.replace(QStringLiteral("clip.mp4"), QStringLiteral("gone.mp4"));
    const QString loneClip = QStringLiteral(
        "<mlt><producer id=\"p\"><property name=\"resource\">red</property>"
        "<property name=\"mlt_service\">color</property></producer></mlt>");
    QString trackWithoutProducer = goodXml;
    trackWithoutProducer.replace(QStringLiteral("<track producer="), QStringLiteral("<track prdoucer="));
    const QJsonValue good(goodXml);

    struct Case {
        const char* name;
        QByteArray content;
        size_t tasks;
        const char* error;  // expected part of the error text; "" for none
        int state = 1;      // of the tasks read
        QString kept = {};  // a text that cannot be read, kept as it is by the first task
    };
    const Case cases[] = {
        {"not JSON", "{ this is not json", 0, "工程文件已损坏，不是有效的 JSON 数据（第 3 字节处）"},
        {"JSON array root", "[1, 2]", 0, "工程文件已损坏：没有有效的版本号"},
        {"no contents", projectJson(1.1, {}).replace("project_contents", "contents"), 0, "工程文件已损坏：没有任务列表"},
        {"version too high", projectJson(1.2, {entry(0, good)}), 0, "高版本工程文件需要用大于1.2版本软件打开"},
        {"version as string", projectJson(QStringLiteral("1.1"), {entry(0, good)}), 0,
         "工程文件已损坏：没有有效的版本号"},
        {"older version", projectJson(1, {entry(0, good)}), 1, ""},
        {"broken XML", projectJson(1.1, {entry(0, QStringLiteral("<mlt><tractor")), entry(1, good)}), 2, "", 1,
         QStringLiteral("<mlt><tractor")},
        {"XML without timeline", projectJson(1.1, {entry(0, loneClip)}), 1, "", 1, loneClip},
        {"track without producer", projectJson(1.1, {entry(0, trackWithoutProducer)}), 1, "", 1,
         trackWithoutProducer},
        {"index as string", projectJson(1.1, {entry(QStringLiteral("0"), good), entry(1, good)}), 1,
         "工程文件中有一个任务的内容无效"},
        {"entry not an object", projectJson(1.1, {QJsonValue(3), entry(1, good)}), 1, "工程文件中有一个任务的内容无效"},
        {"missing media", projectJson(1.1, {entry(0, missingXml)}), 1, "", 5},
        {"patch folder outside", projectJson(1.1, {entry(0, outsideXml)}), 1, ""},
        {"saved while running", projectJson(1.1, {entry(0, runningXml)}), 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(path, c.content));
        std::string error;
        auto tasks = own(ProjectFile::readProject(path.toStdString(), error));
        EXPECT_EQ(tasks.size(), c.tasks);
        if (*c.error)
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        else
            EXPECT_EQ(error, "");
        for (auto& task : tasks) {
            if (!c.kept.isEmpty() && task == tasks.front()) {
                // Not opened, shown in the error state with its reason, saved as read.
                EXPECT_TRUE(task->isUnopened());
                EXPECT_FALSE(task->waitsForMedia());
                EXPECT_EQ(task->getState(), 5);
                EXPECT_FALSE(task->unreadReason().isEmpty());
                EXPECT_EQ(task->saveXML(), c.kept);
                continue;
            }
            EXPECT_EQ(task->getState(), c.state);
            // A folder outside the project is kept on record but never made
            // or written: the region waits for its patches again.
            for (auto& filter : clipFilters(*task)) {
                EXPECT_STREQ(filter->get("AIpatchingPatchDir"),
                             (dir.path() + QStringLiteral("/p/../../outside")).toUtf8().constData());
                EXPECT_TRUE(DraftContentObj::isPendingAIRegion(*filter));
            }
        }
        EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/../outside")));
    }

    std::string error;
    EXPECT_TRUE(ProjectFile::readProject(dir.filePath("absent.fenrapro").toStdString(), error).empty());
    EXPECT_EQ(error, ("无法读取工程文件：" + systemErrorText(ENOENT)).toStdString());
}

namespace {

// The top video track's playlist (the row above the clip track).
Mlt::Playlist upperTrack(DraftContentObj& task, int above = 1)
{
    return task.model->getTrackPlaylist(task.model->clipTrack().row - above);
}

// Adds `count` gaps of a frame, in turns on the `tracks` tracks above the clip's.
void addGaps(DraftContentObj& task, int count, int tracks)
{
    std::vector<std::unique_ptr<Mlt::Playlist>> playlists;
    for (int t = 1; t <= tracks; ++t) {
        Mlt::Playlist playlist = upperTrack(task, t);
        playlists.push_back(std::make_unique<Mlt::Playlist>(playlist));
    }
    for (int i = 0; i < count; ++i)
        playlists[size_t(i % tracks)]->blank(0);
}

// A filter on the clip track whose property takes the task's text to `text`
// characters.
void longText(DraftContentObj& task, int text)
{
    Mlt::Filter filter(task.profile, "brightness");
    filter.set("level", "");
    clipTrack(task).attach(filter);
    filter.set("level", QByteArray(text - task.counts().text, '1').constData());
}

} // namespace

// What the editor and the batch can make of a task may pass what a project
// opens: a save never writes such a project (the file it would replace stays
// as it was) and says why in the user's words; one at every bound is saved
// and opens again whole.
TEST(ProjectFile, ASaveWritesOnlyWhatTheReaderOpens)
{
    QTemporaryDir dir;
    const QString video = fixturePath();
    using Tasks = std::vector<std::unique_ptr<DraftContentObj>>;
    const auto one = [&video](Tasks& tasks) -> DraftContentObj& {
        tasks.push_back(importTask(video));
        return *tasks.back();
    };
    const struct
    {
        const char* name;
        std::function<void(Tasks&, int past)> make;  // `past`: 1 past the bound, 0 at it
        QString refusal;  // of the project past the bound
        bool reopen;      // whether the project at the bound is read back
    } cases[] = {
        {"entries",
         [&](Tasks& tasks, int past) {
             DraftContentObj& task = one(tasks);
             task.model->addVideoTrack();
             addGaps(task, kMaxTaskEntries + past - task.counts().entries, 2);
         },
         "第 1 个任务“%1”的片段、空白和轨道合计超过 5000 个，工程保存后将无法再打开", true},
        {"entries of one track",
         [&](Tasks& tasks, int past) {
             DraftContentObj& task = one(tasks);
             addGaps(task, kMaxPlaylistEntries + past - upperTrack(task).count(), 1);
         },
         "第 1 个任务“%1”的一条轨道上的片段和空白超过 2500 个，工程保存后将无法再打开", false},
        {"services",
         [&](Tasks& tasks, int past) {
             DraftContentObj& task = one(tasks);
             Mlt::Playlist track = clipTrack(task);
             for (int i = kMaxTaskServices + past - task.counts().services; i > 0; --i) {
                 Mlt::Filter filter(task.profile, "brightness");
                 filter.set_in_and_out(i % 49 + 1, i % 49 + 1);
                 track.attach(filter);
             }
         },
         "第 1 个任务“%1”的片段、滤镜和转场合计超过 8000 个，工程保存后将无法再打开", true},
        {"producers",
         [&](Tasks& tasks, int past) {
             DraftContentObj& task = one(tasks);
             for (int i = kMaxTaskProducers + past - task.counts().producers; i > 0; --i) {
                 Mlt::Producer colour(task.profile, "color", "#00000000");
                 colour.set_in_and_out(0, 0);
                 task.model->appendClip(0, colour, false, false);
             }
         },
         "第 1 个任务“%1”的素材超过 1000 个，工程保存后将无法再打开", false},
        {"transitions",
         [&](Tasks& tasks, int past) {
             DraftContentObj& task = one(tasks);
             const int transitions = task.counts().transitions;
             for (int i = transitions; i < kMaxTaskTransitions + past; i += 2)
                 task.model->addVideoTrack();
         },
         "第 1 个任务“%1”的转场超过 256 个，工程保存后将无法再打开", false},
        {"filters acting at once",
         [&](Tasks& tasks, int past) {
             DraftContentObj& task = one(tasks);
             std::unique_ptr<Mlt::Producer> cut(clipTrack(task).get_clip(0));
             for (int i = kMaxFiltersAtOnce + past - task.counts().filtersAtOnce; i > 0; --i) {
                 Mlt::Filter filter(task.profile, "brightness");
                 cut->attach(filter);
             }
         },
         "第 1 个任务“%1”的同一帧上起作用的滤镜超过 256 个，工程保存后将无法再打开", true},
        {"text",
         [&](Tasks& tasks, int past) { longText(one(tasks), kMaxTaskText + past); },
         "第 1 个任务“%1”的文本超过 4M 个字符，工程保存后将无法再打开", false},
        {"tasks",
         [&](Tasks& tasks, int past) {
             for (int i = 0; i < ProjectFile::kMaxProjectTasks + past; ++i) {
                 tasks.push_back(std::make_unique<DraftContentObj>());
                 tasks.back()->initMultitrackModel();
             }
         },
         "工程有 1001 个任务，超过一次能打开的 1000 个", false},
        {"what the tasks take together",
         [&](Tasks& tasks, int past) {
             // Each at the text's bound: 98 MB as estimated.
             for (int i = 0; i < 7 + past; ++i)
                 longText(one(tasks), kMaxTaskText);
         },
         "工程中的任务合计超过能打开的上限（打开后约占 720 MB 内存，或打开约需 20 秒），从第 8 个任务“%1”起将无法再打开", true},
    };
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("the project saved before\n");
        }
        Tasks past;
        c.make(past, 1);
        std::vector<TaskBasis*> records;
        for (const auto& task : past)
            records.push_back(task.get());
        EXPECT_NE(ProjectFile::saveProject(records, path.toStdString()), 0);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "the project saved before\n");
        file.close();
        const QString name = QString::fromStdString(past.back()->getName());
        EXPECT_EQ(ProjectFile::projectSaveRefusal(records), c.refusal.contains(QLatin1String("%1")) ? c.refusal.arg(name) : c.refusal);
        past.clear();

        Tasks within;
        c.make(within, 0);
        records.clear();
        for (const auto& task : within)
            records.push_back(task.get());
        ASSERT_EQ(ProjectFile::saveProject(records, path.toStdString()), 0)
            << ProjectFile::projectSaveRefusal(records).toStdString();
        if (!c.reopen)
            continue;
        std::string error;
        std::vector<TaskBasis*> read = ProjectFile::readProject(path.toStdString(), error);
        ASSERT_EQ(read.size(), within.size()) << error;
        for (TaskBasis* t : read) {
            std::unique_ptr<DraftContentObj> task(dynamic_cast<DraftContentObj*>(t));
            EXPECT_FALSE(task->isUnopened()) << task->getOutInfo();
        }
    }
}

// A task whose text the reader would not open is never saved with success:
// the save reads the very text it writes as the reader does, and says why.
// A task without such text saves and opens again whole.
TEST(ProjectFile, ASaveRefusesWhatTheReaderWouldNotOpen)
{
    QTemporaryDir dir;
    const QString video = fixturePath();
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    const struct
    {
        const char* name;
        const char* service;
        const char* property;
        QString value;
        QString refusal;  // after the task's name; empty when it saves
    } cases[] = {
        {"a caption's vertical tab", "text", "argument", QStringLiteral("第一行\v第二行"),
         "含有工程文件无法保存的字符（U+000B），工程保存后将无法再打开"},
        {"a control character", "text", "argument", QStringLiteral("a\x01" "b"),
         "含有工程文件无法保存的字符（U+0001），工程保存后将无法再打开"},
        {"a noncharacter", "brightness", "level", QStringLiteral("1") + QChar(0xFFFF),
         "含有工程文件无法保存的字符（U+FFFF），工程保存后将无法再打开"},
        {"a service the reader refuses", "greyscale", "level", QStringLiteral("1"), "保存后将无法再打开："},
        {"line breaks, tabs and quotes", "text", "argument", QStringLiteral("第一行\n\t“二” \"三\" <&>"), QString()},
        {"characters newer than Qt's Unicode tables, noncharacters XML holds", "text", "argument",
         QString::fromUcs4(U"\U0001FA77\U0001FAE8\U0001F6DC \U00031350\U0002EBF0 \u0378\uFDD0\U0010FFFF"), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("the project saved before\n");
        }
        std::unique_ptr<DraftContentObj> task = importTask(video);
        Mlt::Filter filter(task->profile, c.service);
        ASSERT_TRUE(filter.is_valid());
        filter.set(c.property, c.value.toUtf8().constData());
        clipTrack(*task).attach(filter);
        QString refusal;
        const auto read = fenra::test::savedAndReopened({task.get()}, path, &refusal);
        if (!c.refusal.isEmpty()) {
            EXPECT_TRUE(read.empty());
            const QString named = QStringLiteral("第 1 个任务“%1”").arg(QString::fromStdString(task->getName()));
            EXPECT_TRUE(refusal.startsWith(named + c.refusal)) << refusal.toStdString();
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), "the project saved before\n");
            continue;
        }
        ASSERT_EQ(read.size(), 1u) << refusal.toStdString();
        ASSERT_FALSE(read[0]->isUnopened()) << read[0]->getOutInfo();
        Mlt::Playlist track = clipTrack(*read[0]);
        std::unique_ptr<Mlt::Filter> back(track.filter(track.filter_count() - 1));
        ASSERT_TRUE(back && back->is_valid());
        EXPECT_EQ(QString::fromUtf8(back->get(c.property)), c.value);
    }
}

// A project save killed as its new file was about to take the name leaves
// that file beside the project, hidden; the next save of the project, by
// either writer, removes it once no save holds it.
TEST(ProjectFile, TheNextSaveRemovesWhatAKilledSaveLeft)
{
    auto task = importTask(fixturePath());
    for (const TaskWriter& w : taskWriters(*task)) {
        SCOPED_TRACE(w.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
        ASSERT_TRUE(writeFile(path, "older"));
        // The save of an empty list in a child, which takes no media along.
        ASSERT_TRUE(fenra::test::killedAtItsRename([&] { ProjectFile::saveProject({}, path.toStdString()); }));
        const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        const QStringList left = QDir(dir.path()).entryList(all).filter(QRegularExpression("^\\.p\\.fenrapro\\.fenra-part-\\d{6}$"));
        ASSERT_EQ(left.size(), 1);
        // Some time later.
        const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir.filePath(left.first())).constData(), times, 0), 0);
        QString reason;
        EXPECT_TRUE(w.save(path, &reason)) << reason.toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList(all), QStringList{QStringLiteral("p.fenrapro")});
    }
}

// A project reached through a folder whose name is no text would have its
// project folder beside a file no text can name: the save says it cannot
// tell where, and nothing is written or made under another name.
TEST(ProjectFile, ASaveWhoseFolderCannotBeNamedIsRefused)
{
    auto task = importTask(fixturePath());
    QTemporaryDir dir;
    ASSERT_TRUE(fenra::test::makeLayout(dir.path(), {"d \\xff", "f \\xff/real.fenrapro", "l linked.fenrapro \\xff/real.fenrapro"}));
    const QList<QByteArray> before = fenra::test::snapshot(QFile::encodeName(dir.path()));
    QString reason;
    EXPECT_EQ(ProjectFile::saveProject({task.get()}, dir.filePath(QStringLiteral("linked.fenrapro")).toStdString(), &reason), -1);
    EXPECT_TRUE(reason.startsWith(QStringLiteral("无法确定工程文件所在文件夹的名称"))) << reason.toStdString();
    EXPECT_EQ(fenra::test::snapshot(QFile::encodeName(dir.path())), before);
    fenra::test::removeTree(dir.path());
}

// On a file system that can neither rename without replacing nor link (as
// some FUSE servers answer), both writers still make a new project and
// replace an older one.
TEST(ProjectFile, ASaveWorksWithoutRenameFlagsAndHardLinks)
{
    auto task = importTask(fixturePath());
    for (const TaskWriter& w : taskWriters(*task)) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(w.name) + (existing ? ", replacing" : ", new"));
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
            if (existing)
                ASSERT_TRUE(writeFile(path, "older"));
            fenra::test::FileSystemLacks lacks;
            lacks.renameFlags = true;
            lacks.hardLinks = true;
            QString reason;
            EXPECT_TRUE(w.save(path, &reason)) << reason.toStdString();
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_TRUE(file.readAll().contains(std::string(w.name) == "project" ? "project_contents" : "<mlt"));
            const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
            EXPECT_EQ(QDir(dir.path()).entryList(all), QStringList{QStringLiteral("p.fenrapro")});
        }
    }
}
