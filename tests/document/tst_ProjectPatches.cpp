// AI patches made before a project had a file (they lie beside the output)
// move into the project's folder when the project is first saved, so that the
// project finds them when it is opened again; a project renamed, moved or
// copied keeps its AI work, and one whose patches are gone inpaints again.

#include "TaskFixture.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

using fenra::test::clipTrack;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;
using fenra::test::importTask;
using fenra::test::layoutName;
using fenra::test::taskIn;
using fenra::test::TrackLayout;

namespace {

// Attaches an AI region to the track in the model's last row and returns a handle to it. The
// handle shares its properties with the attached filter, so a test sees a folder that the task
// records later and can set one itself. No patch folder is recorded here.
std::unique_ptr<Mlt::Filter> addRegion(DraftContentObj& task)
{
    auto filter = std::make_unique<Mlt::Filter>(task.profile, "Fenra.fullPixType");
    filter->set("pixtype", 5);
    // Zero is the status that runAISTTN_Local leaves on a region it has filled, as the first test
    // checks, so these regions pass for finished ones.
    filter->set("AIpatchingStatus", 0);
    // Both ends are inclusive: 0 to 9 covers the whole ten-frame video.
    filter->set_in_and_out(0, 9);
    EXPECT_GE(task.model->playlistAddFilter(task.model->rowCount() - 1, *filter, false, true), 0);
    return filter;
}

// Reads the folder from a filter fetched anew from the clip track, not from the handle of
// addRegion, so it also works on a reopened task. The region has to be the track's first filter. A
// track without filters gives an empty string, which fails the callers' path checks.
QString firstRegionDir(DraftContentObj& task)
{
    Mlt::Playlist track = clipTrack(task);
    std::unique_ptr<Mlt::Filter> filter(track.filter(0));
    return filter ? QString::fromUtf8(filter->get("AIpatchingPatchDir")) : QString();
}

// A task of a ten-frame video, imported.
std::unique_ptr<DraftContentObj> tenFrameTask()
{
    FixtureVideoSpec spec;
    spec.frames = 10;
    return importTask(FixtureVideo::make(spec));
}

// A patch image in `folder`, as the AI fill leaves one there.
bool writePatch(const QString& folder)
{
    // The folder has to exist, since opening the file does not create it. The bytes are no real
    // image: the tests that use it look for the file itself or expect the export to refuse.
    QFile patch(folder + QStringLiteral("/000000.png"));
    if (!patch.open(QIODevice::WriteOnly))
        return false;
    patch.write("patch");
    return true;
}

// Copies a project file and its folder to another place under another name.
void copyProject(const QString& from, const QString& to)
{
    // A project's folder stands beside its file under the file's name without the last suffix:
    // a/Show.fenrapro has a/Show.
    const QString fromFolder = QFileInfo(from).absolutePath() + QLatin1Char('/') + QFileInfo(from).completeBaseName();
    const QString toFolder = QFileInfo(to).absolutePath() + QLatin1Char('/') + QFileInfo(to).completeBaseName();
    // A failed ASSERT returns from this helper but not from the test, which then goes on to open
    // the copy.
    ASSERT_TRUE(QDir().mkpath(toFolder));
    ASSERT_TRUE(QFile::copy(from, to));
    // Directories are listed along with the files so that they can be made in the target, because
    // QFile::copy does not create missing folders.
    QDirIterator it(fromFolder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Cutting off the source folder's length leaves the rest with its leading slash:
        // a/Show/Resources becomes /Resources and, appended, b/Copy/Resources.
        const QString target = toFolder + path.mid(fromFolder.size());
        if (it.fileInfo().isDir())
            ASSERT_TRUE(QDir().mkpath(target));
        else
            ASSERT_TRUE(QFile::copy(path, target));
    }
}

// Opens a project that must hold exactly one task. "Only" means the single task, not write
// protection: callers export, save and run the result. The caller owns the task. The result is
// null when nothing was read or the task is of another type, so callers assert it first.
std::unique_ptr<DraftContentObj> readOnlyTask(const QString& project)
{
    std::string error;
    std::vector<TaskBasis*> read = ProjectFile::readProject(project.toStdString(), error);
    EXPECT_EQ(read.size(), 1u) << error;
    EXPECT_EQ(error, "");
    return std::unique_ptr<DraftContentObj>(read.empty() ? nullptr : dynamic_cast<DraftContentObj*>(read[0]));
}

// Largest mean difference of two frame lists, frame by frame.
double largestDifference(const QList<QImage>& a, const QList<QImage>& b)
{
    // Lists that cannot be compared count as hugely different, so an upper bound fails instead of
    // passing on zero frames.
    if (a.size() != b.size() || a.isEmpty())
        return 1e9;
    double worst = 0;
    for (int n = 0; n < a.size(); ++n) {
        // RGB32 gives both images four bytes per pixel in the same order, which the byte loop
        // below relies on. The fourth byte is the same in both and adds nothing, yet it counts in
        // the divisor: a difference of 4 in red, green and blue gives 12 / 4 = 3.
        const QImage x = a[n].convertToFormat(QImage::Format_RGB32);
        const QImage y = b[n].convertToFormat(QImage::Format_RGB32);
        if (x.size() != y.size())
            return 1e9;
        double sum = 0;
        for (int row = 0; row < x.height(); ++row) {
            const uchar* p = x.constScanLine(row);
            const uchar* q = y.constScanLine(row);
            for (int i = 0; i < x.width() * 4; ++i)
                sum += std::abs(int(p[i]) - int(q[i]));
        }
        // The worst frame counts, not the average: one frame off by 10 among twenty equal ones
        // gives 10, where an average would give 0.5 and hide it.
        worst = std::max(worst, sum / (x.width() * x.height() * 4.0));
    }
    return worst;
}

} // namespace

// One export made straight after the AI fill is the reference. After each change on disk the
// project is opened again, its region must name the patch folder beside the new project file, and
// a new export must match the reference. The last part removes some patches and lets the batch
// restore them.
TEST(ProjectPatches, RenamedMovedAndCopiedProjectsKeepTheirAIWorkAndLostPatchesAreRedone)
{
    QTemporaryDir dir;
    FixtureVideoSpec spec;
    spec.width = 160;
    spec.height = 96;
    spec.frames = 20;
    spec.audio = false;
    spec.subtitles = {{QStringLiteral("字幕"), 0, 19, 50, 60, 22}};
    const QString video = dir.filePath(QStringLiteral("clip.mp4"));
    // The video lies outside the project folders and stays put, so the steps below change the
    // place of the project and its patches but not of the source.
    ASSERT_TRUE(QFile::copy(FixtureVideo::make(spec), video));
    const QString project = dir.filePath(QStringLiteral("a/Show.fenrapro"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("a"))));

    auto task = importTask(video);
    // Set before the AI fill, so that the patches go straight into a/Show and not into an output
    // folder.
    task->Project_setProject_out_filePATH(project);
    std::unique_ptr<Mlt::Filter> region(task->create_Filter(0, spec.frames - 1));
    ASSERT_TRUE(region);
    region->set("pixtype", 5);
    region->set("av.x", 0.25);
    region->set("av.y", 0.55);
    region->set("av.w", 0.5);
    region->set("av.h", 0.35);
    ASSERT_GE(task->model->playlistAddFilter(task->model->rowCount() - 1, *region, false, true), 0);
    task->runAISTTN_Local(region.get(), {}, {});
    ASSERT_EQ(region->get_int("AIpatchingStatus"), 0);
    const QString patches = QString::fromUtf8(region->get("AIpatchingPatchDir"));
    // The part of the path that survives each step: /Resources/AIpatching/ and the region's own
    // folder name. Only the project folder in front of it changes.
    const QString uuidFolder = QStringLiteral("/Resources/AIpatching/") + QFileInfo(patches).fileName();
    ASSERT_EQ(patches, dir.filePath(QStringLiteral("a/Show")) + uuidFolder);
    ASSERT_EQ(ProjectFile::saveProject({task.get()}, project.toStdString()), 0);
    QString error;
    ASSERT_EQ(task->ExportVideo(dir.filePath(QStringLiteral("reference.mp4")), nullptr, &error),
              DraftContentObj::ExportFinished)
        << error.toStdString();
    const QList<QImage> reference = FixtureVideo::frames(dir.filePath(QStringLiteral("reference.mp4")), 0, spec.frames);
    ASSERT_EQ(reference.size(), spec.frames);
    // The AI work shows: the export is not the subtitled source.
    EXPECT_GT(largestDifference(reference, FixtureVideo::frames(video, 0, spec.frames)), 0.5);
    // The task ends before its files are moved; from here on, what a reopened task knows comes
    // from disk.
    task.reset();

    struct Step
    {
        const char* name;
        QString project;      // opened after the step
        QString patchFolder;  // where its region finds its patches
    };
    const QString copied = dir.filePath(QStringLiteral("b/Copy.fenrapro"));
    const QString renamed = dir.filePath(QStringLiteral("a/Renamed.fenrapro"));
    const QString moved = dir.filePath(QStringLiteral("c/Renamed.fenrapro"));
    const QString lone = dir.filePath(QStringLiteral("d/Lone.fenrapro"));
    // The order matters, as each step works on what the earlier ones left: the copy leaves a/Show
    // in place for the rename, the move takes a/Renamed, and the lone file is copied from c.
    const Step steps[] = {
        {"copied with its folder", copied, dir.filePath(QStringLiteral("b/Copy")) + uuidFolder},
        {"renamed", renamed, dir.filePath(QStringLiteral("a/Renamed")) + uuidFolder},
        {"moved", moved, dir.filePath(QStringLiteral("c/Renamed")) + uuidFolder},
        {"file copied alone", lone, dir.filePath(QStringLiteral("d/Lone")) + uuidFolder},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The step is chosen by its project path, and the last branch takes whatever is left, so a
        // new step needs a branch of its own before it.
        if (step.project == copied) {
            copyProject(project, copied);
        } else if (step.project == renamed) {
            // The file and its folder are two entries on disk and are renamed one after the other;
            // the folder has to follow the file's new base name.
            ASSERT_TRUE(QFile::rename(project, renamed));
            ASSERT_TRUE(QDir().rename(dir.filePath(QStringLiteral("a/Show")), dir.filePath(QStringLiteral("a/Renamed"))));
        } else if (step.project == moved) {
            ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("c"))));
            ASSERT_TRUE(QFile::rename(renamed, moved));
            ASSERT_TRUE(QDir().rename(dir.filePath(QStringLiteral("a/Renamed")), dir.filePath(QStringLiteral("c/Renamed"))));
        } else {
            ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("d"))));
            // No folder goes along, so the patches have to come from the place the file has on
            // record. That is c/Renamed, because the move step saved the project after reopening
            // it.
            ASSERT_TRUE(QFile::copy(moved, lone));
        }
        auto reopened = readOnlyTask(step.project);
        ASSERT_TRUE(reopened);
        Mlt::Playlist track = clipTrack(*reopened);
        // The region was attached last, so it is the last filter of the track.
        std::unique_ptr<Mlt::Filter> found(track.filter(track.filter_count() - 1));
        EXPECT_EQ(QString::fromUtf8(found->get("AIpatchingPatchDir")).toStdString(), step.patchFolder.toStdString());
        const QString out = QFileInfo(step.project).absolutePath() + QStringLiteral("/out.mp4");
        ASSERT_EQ(reopened->ExportVideo(out, nullptr, &error), DraftContentObj::ExportFinished) << error.toStdString();
        // The same bound of 0.5 that the reference had to exceed against the subtitled source.
        EXPECT_LT(largestDifference(FixtureVideo::frames(out, 0, spec.frames), reference), 0.5);
        // Saved in place, the project records where its patches are now.
        ASSERT_EQ(ProjectFile::saveProject({reopened.get()}, step.project.toStdString()), 0);
    }
    // The project of the lone file never touches the folder it copied from.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("c/Renamed")) + uuidFolder).entryList(QDir::Files).size(), spec.frames);

    // Patches deleted: the region keeps its folder on record; an export
    // refuses with the reason; the batch inpaints it again.
    const QString gone = dir.filePath(QStringLiteral("c/Renamed")) + uuidFolder;
    // The names come sorted, so this removes the sixth to eighth patch and leaves 17 of 20: the
    // folder is still there but incomplete.
    for (const QString& file : QDir(gone).entryList(QDir::Files).mid(5, 3))
        ASSERT_TRUE(QFile::remove(gone + QLatin1Char('/') + file));
    auto damaged = readOnlyTask(moved);
    ASSERT_TRUE(damaged);
    Mlt::Playlist track = clipTrack(*damaged);
    std::unique_ptr<Mlt::Filter> pending(track.filter(track.filter_count() - 1));
    EXPECT_EQ(QString::fromUtf8(pending->get("AIpatchingPatchDir")).toStdString(), gone.toStdString());
    const QString refused = dir.filePath(QStringLiteral("refused.mp4"));
    EXPECT_EQ(damaged->ExportVideo(refused, nullptr, &error), DraftContentObj::ExportFailed);
    EXPECT_TRUE(error.contains(QStringLiteral("缺少修补图像"))) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(refused));
    ASSERT_EQ(ProjectFile::saveProject({damaged.get()}, moved.toStdString()), 0);
    QFile saved(moved);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Searched as raw UTF-8 bytes: saving a region that lacks patches must not drop its folder
    // from the project file.
    EXPECT_TRUE(saved.readAll().contains(gone.toUtf8()));

    damaged->setOutPathDir(dir.filePath(QStringLiteral("c")).toStdString());
    // 3 is the value that a finished region analysis leaves, so the task enters the batch with its
    // analysis marked as done.
    damaged->analyseState = 3;
    damaged->set_stateWaiting();
    damaged->runMain();
    EXPECT_EQ(damaged->getState(), 3) << damaged->getOutInfo();
    // Back to 20 files in the same folder: the missing patches were made again in place, not in a
    // new folder.
    EXPECT_EQ(QDir(gone).entryList(QDir::Files).size(), spec.frames);
    ASSERT_EQ(damaged->outFiles.size(), 1u);
    // The bound is wider than the 0.5 above because the region was inpainted anew here, while the
    // earlier exports reused the same patches.
    EXPECT_LT(largestDifference(FixtureVideo::frames(QString::fromStdString(damaged->outFiles[0]), 0, spec.frames),
                                reference),
              2.0);
}

// Without a project path the patches start under the output folder. Adopting them has to move the
// files, update the region's record and clear the emptied folders, before the save writes that
// record.
TEST(ProjectPatches, PatchesMadeBeforeTheFirstSaveAreFoundAfterReopening)
{
    QTemporaryDir dir;
    auto task = tenFrameTask();
    const QString output = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(output));
    task->setOutPathDir(output.toStdString());

    auto region = addRegion(*task);
    // Gives the region its folder and creates it, as writePatch needs it to exist.
    const QString before = task->Project_getAIpatching_PATH(region.get());
    ASSERT_TRUE(before.startsWith(output + QStringLiteral("/Resources/AIpatching/")));
    ASSERT_TRUE(writePatch(before));

    const QString project = dir.filePath(QStringLiteral("p/Show.fenrapro"));
    // Only the parent of the project is made here; p/Show and the folders below it are left to the
    // adoption.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("p"))));
    task->Project_adoptPatchFolders(project);
    const QString after = firstRegionDir(*task);
    EXPECT_TRUE(after.startsWith(dir.filePath(QStringLiteral("p/Show/Resources/AIpatching/")))) << after.toStdString();
    EXPECT_TRUE(QFile::exists(after + QStringLiteral("/000000.png")));
    EXPECT_FALSE(QDir(before).exists());
    // The output folder keeps no empty patch folders behind.
    EXPECT_FALSE(QFileInfo::exists(output + QStringLiteral("/Resources"))) << output.toStdString();
    EXPECT_TRUE(QFileInfo(output).isDir());
    // Asking again must return the adopted folder, not start another one for the same region.
    EXPECT_EQ(task->Project_getAIpatching_PATH(region.get()), after);

    ASSERT_EQ(ProjectFile::saveProject({task.get()}, project.toStdString()), 0);
    std::string error;
    std::vector<TaskBasis*> read = ProjectFile::readProject(project.toStdString(), error);
    ASSERT_EQ(read.size(), 1u) << error;
    std::unique_ptr<DraftContentObj> copy(dynamic_cast<DraftContentObj*>(read[0]));
    ASSERT_TRUE(copy);
    EXPECT_EQ(firstRegionDir(*copy), after);
}

// Saved into another project (its own file refused, say), a task takes
// copies of its project's patch folders: the project it was in keeps its
// own, whole.
TEST(ProjectPatches, AnotherProjectsFoldersAreCopiedAndItKeepsThem)
{
    QTemporaryDir dir;
    auto task = tenFrameTask();
    const QString first = dir.filePath(QStringLiteral("Locked.fenrapro"));
    task->Project_setProject_out_filePATH(first);
    auto region = addRegion(*task);
    const QString before = task->Project_getAIpatching_PATH(region.get());
    ASSERT_TRUE(before.startsWith(dir.filePath(QStringLiteral("Locked/Resources/AIpatching/"))));
    ASSERT_TRUE(writePatch(before));

    // The source folder belongs to a project this time, so the patch has to exist in both places
    // afterwards, unlike the move out of the output folder in the test above.
    EXPECT_EQ(task->Project_adoptPatchFolders(dir.filePath(QStringLiteral("Other.fenrapro"))), 1);
    const QString after = firstRegionDir(*task);
    EXPECT_TRUE(after.startsWith(dir.filePath(QStringLiteral("Other/Resources/AIpatching/")))) << after.toStdString();
    EXPECT_TRUE(QFile::exists(after + QStringLiteral("/000000.png")));
    EXPECT_TRUE(QFile::exists(before + QStringLiteral("/000000.png")));
}

// Two regions whose folders must not be taken over: one lies outside the output folder, the other
// is a link inside it. Neither the records nor the entries on disk may change.
TEST(ProjectPatches, FoldersOutsideTheTaskAndLinksStayWhereTheyAre)
{
    QTemporaryDir dir;
    auto task = tenFrameTask();
    const QString output = dir.filePath(QStringLiteral("out"));
    task->setOutPathDir(output.toStdString());
    const QString foreign = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(foreign));
    // The link sits where the task's own patch folders lie, so its path alone looks like one that
    // would be moved; what sets it apart is that it is a link.
    const QString linked = output + QStringLiteral("/Resources/AIpatching/link");
    ASSERT_TRUE(QDir().mkpath(output + QStringLiteral("/Resources/AIpatching")));
    ASSERT_TRUE(QFile::link(foreign, linked));

    auto first = addRegion(*task);
    // Set by hand, since Project_getAIpatching_PATH would give the region a folder of the task's
    // own.
    first->set("AIpatchingPatchDir", foreign.toUtf8().constData());
    auto second = addRegion(*task);
    second->set("AIpatchingPatchDir", linked.toUtf8().constData());

    task->Project_adoptPatchFolders(dir.filePath(QStringLiteral("Show.fenrapro")));
    EXPECT_EQ(QString::fromUtf8(first->get("AIpatchingPatchDir")), foreign);
    EXPECT_EQ(QString::fromUtf8(second->get("AIpatchingPatchDir")), linked);
    EXPECT_TRUE(QDir(foreign).exists());
    // Checks the entry itself, not its target: a real folder put in its place would fail here.
    EXPECT_TRUE(QFileInfo(linked).isSymLink());
    // The task takes on the new project path even though no folder was moved.
    EXPECT_EQ(task->projectFilePath, dir.filePath(QStringLiteral("Show.fenrapro")));
}

// Whatever tracks lie above or below the clip track, its AI regions are the
// ones looked at: a region whose patches lie in another project's folder is
// found and copied into this project, is pending again without all its
// patches, and an export refuses it with the reason.
TEST(ProjectPatches, RegionsWithoutPatchesAreFoundInEveryTrackLayout)
{
    FixtureVideoSpec spec;
    spec.frames = 10;
    const QString video = FixtureVideo::make(spec);
    for (TrackLayout layout : {TrackLayout::Imported, TrackLayout::ThreeVideo, TrackLayout::OneVideoAndAudio,
                               TrackLayout::ImportedAndAudio}) {
        SCOPED_TRACE(layoutName(layout));
        // A new folder for each layout, so that patches copied in one round cannot satisfy the
        // checks of the next.
        QTemporaryDir dir;
        auto task = taskIn(layout, video);
        auto region = addRegion(*task);
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString stored = dir.filePath(QStringLiteral("Other/Resources/AIpatching/")) + uuid;
        ASSERT_TRUE(QDir().mkpath(stored));
        // One patch for a region of ten frames: enough to show that the folder is copied, too few
        // for the region to count as filled.
        ASSERT_TRUE(writePatch(stored));
        region->set("AIpatchingPatchDir", stored.toUtf8().constData());

        const QString project = dir.filePath(QStringLiteral("Show.fenrapro"));
        task->resolvePatchFolders(project);
        // The folder keeps its own name and only the project in front of it changes, from Other to
        // Show.
        const QString own = dir.filePath(QStringLiteral("Show/Resources/AIpatching/")) + uuid;
        EXPECT_EQ(QString::fromUtf8(region->get("AIpatchingPatchDir")).toStdString(), own.toStdString());
        EXPECT_TRUE(QFileInfo::exists(own + QStringLiteral("/000000.png")));
        // addRegion gave it the status of a finished region, so it is the nine missing patches
        // that make it pending.
        EXPECT_TRUE(DraftContentObj::isPendingAIRegion(*region));

        QString error;
        const QString refused = dir.filePath(QStringLiteral("refused.mp4"));
        EXPECT_EQ(task->ExportVideo(refused, nullptr, &error), DraftContentObj::ExportFailed);
        // The message counts regions, not frames: nine frames lack a patch, but they belong to one
        // region.
        EXPECT_TRUE(error.contains(QStringLiteral("1 个 AI 消除区域缺少修补图像"))) << error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(refused));
    }
}
