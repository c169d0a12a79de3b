// Commands of the panel from its context menu, keys and tool bar: split,
// enable, disable, delete, export range and export, subtitle, shot split.

#include "PanelFixture.h"
#include "document/TaskFixture.h"
#include "document/MultitrackModel.h"
#include "engines/TaskServices.h"
#include "support/TemporarySettingsHome.h"
#include "timeline/FilterPropertyClipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <functional>
#include <sys/stat.h>
#include "ui_VideoTimeVC.h"

using namespace fenra::test;

namespace {

int filterRows(DraftContentObj& task)
{
    const int row = clipRow(task);
    return task.model->rowCount(task.model->index(row, 0)) - task.model->getTrackPlaylist(row).count();
}

// Whether a progress window is on screen, asked when a message comes up.
bool progressShown()
{
    const QList<QWidget*> windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(),
                       [](QWidget* w) { return qobject_cast<QProgressDialog*>(w) && w->isVisible(); });
}

// The export button clicked, its file dialog answered with `path`; what the
// panel says, and the export's end, recorded.
struct ClickedExport
{
    ClickedExport(Panel& p, const QString& path)
        : finished(&p.panel, &VideoTimeVC::exportFinished)
    {
        p.panel.showMessage = [this](QWidget*, const QString& text) { messages << text; };
        p.panel.askExportPath = [path](QWidget*) { return path; };
        p.panel.findChild<QToolButton*>(QStringLiteral("toolButton_export"))->click();
    }
    QStringList messages;
    QSignalSpy finished;
};

// A filter attached to the clip's own cut, under a known uuid.
QUuid attachToClip(DraftContentObj& task, const char* service)
{
    Mlt::Playlist playlist = task.model->getTrackPlaylist(clipRow(task));
    std::unique_ptr<Mlt::Producer> cut(playlist.get_clip(0));
    Mlt::Filter filter(task.profile, service);
    const QUuid id = QUuid::createUuid();
    task.model->setUuid(filter, id);
    cut->attach(filter);
    return id;
}

// First and last frame of the overlay track's first caption; {0, -1} without one.
QPair<int, int> captionSpan(DraftContentObj& task)
{
    Mlt::Playlist overlay = task.model->getTrackPlaylist(0);
    for (int i = 0; i < overlay.count(); ++i) {
        if (overlay.is_blank(i))
            continue;
        std::unique_ptr<Mlt::ClipInfo> info(overlay.clip_info(i));
        return {info->start, info->start + info->frame_count - 1};
    }
    return {0, -1};
}

// The tool bar's two additions, with the playhead and the frame on show at `frame`.
void addRegionAndCaptionAt(Panel& p, int frame)
{
    p.panel.timeline->indicator->SetFrame(frame);
    p.task->currentFrame = frame;
    p.panel.findChild<QToolButton*>(QStringLiteral("toolButton_addFilter"))->click();
    p.settle();
    p.panel.findChild<QToolButton*>(QStringLiteral("add_subtitles_toolButton"))->click();
    p.settle();
}

QList<QUuid> clipFilterUuids(DraftContentObj& task, int clip, const char* service)
{
    QList<QUuid> ids;
    std::unique_ptr<Mlt::ClipInfo> info = task.model->getClipInfo(clipRow(task), clip);
    for (int i = 0; info && i < info->cut->filter_count(); ++i) {
        std::unique_ptr<Mlt::Filter> f(info->cut->filter(i));
        if (qstrcmp(f->get("mlt_service"), service) == 0)
            ids << task.model->uuid(*f);
    }
    return ids;
}

TEST(TimelineCommands, MenuOffersSegmentEntriesOnlyWithASelection)
{
    Panel p;
    p.bind();
    p.chooseFromMenu(QString());
    p.contextMenu(QPoint(5, 5));
    EXPECT_EQ(p.lastMenu, QStringList({"设置选区入点", "设置选区出点", "取消选区", "分割(off)", "启用(off)",
                                       "停用(off)", "删除(off)", "拷贝滤镜属性(off)", "粘贴滤镜属性(off)",
                                       "智能镜头分割(off)"}));
}

TEST(TimelineCommands, SplitFromTheMenuGivesTheLeftPieceFilterCopiesOfItsOwn)
{
    Panel p;
    const QUuid original = attachToClip(*p.task, "brightness");
    p.bind();
    BasicSegmentItem* clip = p.ofType(BasicSegmentItem::ClipSegment).first();
    const QUuid clipId = clip->uuid;
    p.selectOnly({clip});
    p.panel.timeline->indicator->SetFrame(20);
    p.chooseFromMenu(QStringLiteral("分割"));
    p.contextMenu(p.at(clip, 0.5));
    p.settle();
    EXPECT_EQ(describe(*p.task->model, clipRow(*p.task)).count('['), 2);
    const QList<BasicSegmentItem*> clips = p.ofType(BasicSegmentItem::ClipSegment);
    ASSERT_EQ(clips.size(), 2);
    EXPECT_EQ(clips[0]->start, 0);
    EXPECT_EQ(clips[0]->duration, 20);
    EXPECT_EQ(clips[1]->start, 20);
    // The right piece is the clip's own cut: its uuid and filter stay.
    EXPECT_EQ(clips[1]->uuid, clipId);
    EXPECT_EQ(clipFilterUuids(*p.task, 1, "brightness"), QList<QUuid>{original});
    const QList<QUuid> left = clipFilterUuids(*p.task, 0, "brightness");
    ASSERT_EQ(left.size(), 1);
    EXPECT_FALSE(left[0].isNull());
    EXPECT_NE(left[0], original);
}

TEST(TimelineCommands, DisableEnableAndDeleteFromTheMenu)
{
    Panel p;
    addRemoval(*p.task, 0, 29);
    addRemoval(*p.task, 10, 39);
    p.bind();
    const QRect region(40, 30, 60, 30);
    const QImage filtered = renderTask(*p.task, 5);
    QList<BasicSegmentItem*> filters = p.ofType(BasicSegmentItem::FilterSegment);
    ASSERT_EQ(filters.size(), 2);
    p.selectOnly({filters[0]});

    p.chooseFromMenu(QStringLiteral("停用"));
    p.contextMenu(QPoint(5, 5));
    EXPECT_EQ(filters[0]->getMltService()->get_int("disable"), 1);
    EXPECT_EQ(filters[0]->disabled, 1);
    const QImage plain = renderTask(*p.task, 5);
    EXPECT_GT(meanDifference(filtered, plain, region), 8.0);

    p.chooseFromMenu(QStringLiteral("启用"));
    p.contextMenu(QPoint(5, 5));
    EXPECT_EQ(filters[0]->getMltService()->get_int("disable"), 0);
    EXPECT_LT(meanDifference(filtered, renderTask(*p.task, 5), region), 1.0);

    // The receivers of a deleted segment are told it is gone.
    QSignalSpy clicked(&p.panel, &VideoTimeVC::clicked_FilterClit_sig);
    QTest::mouseClick(p.viewport(), Qt::LeftButton, {}, p.at(filters[1], 0.5));
    ASSERT_EQ(clicked.size(), 1);
    p.selectOnly(filters);
    p.chooseFromMenu(QStringLiteral("删除"));
    p.contextMenu(QPoint(5, 5));
    p.settle();
    EXPECT_EQ(filterRows(*p.task), 0);
    EXPECT_TRUE(p.ofType(BasicSegmentItem::FilterSegment).isEmpty());
    ASSERT_EQ(clicked.size(), 2);
    EXPECT_EQ(clicked.last().at(0).value<BasicSegmentItem*>(), nullptr);
    EXPECT_LT(meanDifference(plain, renderTask(*p.task, 5), region), 1.0);
}

TEST(TimelineCommands, RegionKeysAndMenu)
{
    Panel p;
    p.bind();
    Indicator* playhead = p.panel.timeline->indicator;
    int in = 0;
    int out = 0;
    struct Step { int frame; int key; int in, out; };
    // Out is exclusive; an in point alone keeps the last frame.
    const QList<Step> steps{{10, Qt::Key_I, 10, 60}, {29, Qt::Key_O, 10, 30}, {5, Qt::Key_O, -1, -1},
                            {40, Qt::Key_O, 0, 41}, {45, Qt::Key_I, -1, -1}};
    for (const Step& s : steps) {
        playhead->SetFrame(s.frame);
        QTest::keyClick(p.panel.view, s.key);
        p.task->get_OutRegionInOut(in, out);
        EXPECT_EQ(in, s.in) << s.frame;
        EXPECT_EQ(out, s.out) << s.frame;
    }
    playhead->SetFrame(20);
    QTest::keyClick(p.panel.view, Qt::Key_I);
    EXPECT_EQ(p.panel.timeline->regionInOutItemShow->rect().width(), 400);
    p.chooseFromMenu(QStringLiteral("取消选区"));
    p.contextMenu(QPoint(5, 5));
    p.task->get_OutRegionInOut(in, out);
    EXPECT_EQ(QPoint(in, out), QPoint(-1, -1));
    EXPECT_EQ(p.panel.timeline->regionInOutItemShow->rect().width(), 0);
}

TEST(TimelineCommands, ExportOfTheRangeWritesExactlyItsFrames)
{
    Panel p(smallClip(60, true));
    p.bind();
    QTemporaryDir dir;
    QStringList messages;
    p.panel.showMessage = [&](QWidget*, const QString& text) { messages << text; };
    p.panel.askExportPath = [&](QWidget*) { return dir.filePath(QStringLiteral("range")); };
    p.panel.timeline->indicator->SetFrame(12);
    QTest::keyClick(p.panel.view, Qt::Key_I);
    p.panel.timeline->indicator->SetFrame(31);
    QTest::keyClick(p.panel.view, Qt::Key_O);

    QSignalSpy finished(&p.panel, &VideoTimeVC::exportFinished);
    p.panel.findChild<QToolButton*>(QStringLiteral("toolButton_export"))->click();
    EXPECT_TRUE(p.task->isBusy());
    ASSERT_TRUE(finished.wait(120000));
    EXPECT_EQ(finished.last().at(0).toInt(), int(DraftContentObj::ExportFinished));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(' ').toStdString();
    EXPECT_FALSE(p.task->isBusy());
    EXPECT_EQ(p.task->stopFlag, nullptr);

    // ".mp4" was appended; frames 12 .. 31 and nothing else.
    const QString path = dir.filePath(QStringLiteral("range.mp4"));
    const FixtureProbe probe = FixtureVideo::probe(path);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.frames, 20);
    const QList<QImage> sourceFrames = FixtureVideo::frames(FixtureVideo::make(smallClip(60, true)), 0, 60);
    const QList<QImage> written = FixtureVideo::frames(path, 0, 20);
    ASSERT_EQ(sourceFrames.size(), 60);
    ASSERT_EQ(written.size(), 20);
    const QRect all(0, 0, 160, 96);
    auto closest = [&](const QImage& image) {
        int best = -1;
        double bestDiff = 1e9;
        for (int n = 0; n < sourceFrames.size(); ++n) {
            const double d = meanDifference(image, sourceFrames[n], all);
            if (d < bestDiff) {
                bestDiff = d;
                best = n;
            }
        }
        return best;
    };
    const QImage& first = written.first();
    const QImage& last = written.last();
    EXPECT_EQ(closest(first), 12);
    EXPECT_EQ(closest(last), 31);
}

TEST(TimelineCommands, ExportFailureShowsItsReasonAndABusyTaskIsRefused)
{
    Panel p;
    p.bind();
    QStringList messages;
    int asked = 0;
    // The export's progress window is closed before the message about it.
    p.panel.showMessage = [&](QWidget*, const QString& text) {
        EXPECT_FALSE(progressShown()) << text.toStdString();
        messages << text;
    };
    p.panel.askExportPath = [&](QWidget*) {
        ++asked;
        return QStringLiteral("/proc/no-such-folder/out.mp4");
    };
    QToolButton* button = p.panel.findChild<QToolButton*>(QStringLiteral("toolButton_export"));

    p.task->beginJob();
    button->click();
    p.task->endJob();
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(messages.size(), 1);

    // The batch takes the task while the file dialog is open: the export
    // starts nothing and leaves the batch's stop flag alone.
    const int state = p.task->state.load();
    std::atomic<bool> batchStop{false};
    p.panel.askExportPath = [&](QWidget*) {
        ++asked;
        EXPECT_TRUE(p.task->claimForRun());
        p.task->stopFlag = &batchStop;
        return QStringLiteral("/proc/no-such-folder/out.mp4");
    };
    button->click();
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[1], messages[0]);
    EXPECT_FALSE(p.task->hasJob());
    EXPECT_EQ(p.task->stopFlag, &batchStop);
    EXPECT_EQ(p.panel.findChild<QProgressDialog*>(), nullptr);
    p.task->stopFlag = nullptr;
    p.task->state = state;
    messages.clear();
    p.panel.askExportPath = [&](QWidget*) {
        ++asked;
        return QStringLiteral("/proc/no-such-folder/out.mp4");
    };

    QSignalSpy finished(&p.panel, &VideoTimeVC::exportFinished);
    button->click();
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_EQ(finished.last().at(0).toInt(), int(DraftContentObj::ExportFailed));
    const QString reason = finished.last().at(2).toString();
    EXPECT_FALSE(reason.isEmpty());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("导出失败："))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(reason));
}

// The export proposes a free name: a file of the task's name that an
// earlier export left in Downloads is passed over, not offered for replacing.
TEST(TimelineCommands, TheExportProposesAFreeName)
{
    ASSERT_EQ(QDir::homePath(), useTemporarySettingsHome());
    const QDir downloads(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    ASSERT_TRUE(downloads.mkpath(QStringLiteral(".")));
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("clipA.mp4"));
    ASSERT_TRUE(QFile::copy(FixtureVideo::make(smallClip()), video));
    Panel p(video);
    p.bind();
    const QString earlier = downloads.filePath(QStringLiteral("clipA.mp4"));
    for (const QString& taken : {earlier, downloads.filePath(QStringLiteral("clipA_1.mp4"))}) {
        QFile made(taken);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        made.write("an earlier export");
    }
    EXPECT_EQ(p.panel.suggestedExportPath().toStdString(), downloads.filePath(QStringLiteral("clipA_2.mp4")).toStdString());
    ASSERT_TRUE(QFile::remove(earlier));
    EXPECT_EQ(p.panel.suggestedExportPath().toStdString(), earlier.toStdString());
}

// The export's file dialog speaks the window's language and starts at the
// proposed name.
TEST(TimelineCommands, TheExportDialogOffersMp4VideosInChinese)
{
    ASSERT_EQ(QDir::homePath(), useTemporarySettingsHome());
    Panel p;
    p.bind();
    QStringList filters;
    QStringList proposed;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        filters = dialog->nameFilters();
        proposed = dialog->selectedFiles();
        dialog->reject();
    });
    watch.start(20);
    EXPECT_EQ(p.panel.askExportPath(&p.panel).toStdString(), "");
    watch.stop();
    EXPECT_EQ(filters.join(" | ").toStdString(), "MP4 视频 (*.mp4)");
    EXPECT_EQ(proposed.join(" | ").toStdString(), p.panel.suggestedExportPath().toStdString());
}

// Downloaded videos live in Downloads, where the export is proposed: the
// proposal is never the task's own video, nor a link; and a file the task
// reads, under any name, is refused with the reason before anything starts.
TEST(TimelineCommands, TheExportNeverReplacesTheTasksVideo)
{
    ASSERT_EQ(QDir::homePath(), useTemporarySettingsHome());
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    ASSERT_TRUE(QDir().mkpath(downloads));
    const QString video = QDir(downloads).filePath(QStringLiteral("clip.mp4"));
    QFile::remove(video);
    ASSERT_TRUE(QFile::copy(FixtureVideo::make(smallClip()), video));
    QFile file(video);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    const QString link = QDir(downloads).filePath(QStringLiteral("clip_1.mp4"));
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(video, link));

    Panel p(video);
    p.bind();
    ASSERT_EQ(p.task->getName(), "clip");
    EXPECT_EQ(p.panel.suggestedExportPath(), QDir(downloads).filePath(QStringLiteral("clip_2.mp4")));

    QStringList messages;
    QString answer;
    p.panel.showMessage = [&](QWidget*, const QString& text) { messages << text; };
    p.panel.askExportPath = [&](QWidget*) { return answer; };
    QStringList askedToReplace;
    bool replace = false;
    p.panel.askReplace = [&](QWidget*, const QString& path) {
        askedToReplace << path;
        return replace;
    };
    QSignalSpy finished(&p.panel, &VideoTimeVC::exportFinished);
    for (const QString& path : {video, link, QDir(downloads).filePath(QStringLiteral("clip_1"))}) {
        answer = path;
        p.panel.findChild<QToolButton*>(QStringLiteral("toolButton_export"))->click();
        EXPECT_FALSE(p.task->isBusy());
        EXPECT_EQ(p.panel.findChild<QProgressDialog*>(), nullptr);
    }
    const QStringList refusals{
        "导出失败：" + video + " 是任务“clip”的源文件,不能被替换。请另选文件名。",
        "导出失败：" + link + " 是任务“clip”的源文件,不能被替换。请另选文件名。",
        "导出失败：" + link + " 是任务“clip”的源文件,不能被替换。请另选文件名。",
    };
    EXPECT_EQ(messages, refusals);
    // A source is refused without asking whether to replace it.
    EXPECT_TRUE(askedToReplace.isEmpty()) << askedToReplace.join(' ').toStdString();
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 0);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    file.close();
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    // Any other file that exists is replaced only when the user says so,
    // asked once, by the export itself.
    const QString other = QDir(downloads).filePath(QStringLiteral("older.mp4"));
    QFile::remove(other);
    {
        QFile older(other);
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("an older export");
    }
    answer = other;
    p.panel.findChild<QToolButton*>(QStringLiteral("toolButton_export"))->click();
    EXPECT_EQ(askedToReplace, QStringList{other});
    EXPECT_EQ(p.panel.findChild<QProgressDialog*>(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(QFileInfo(other).size(), qint64(qstrlen("an older export")));
    // One its owner made read-only is refused without a question; one
    // replaced keeps its mode.
    const QByteArray otherName = QFile::encodeName(other);
    ASSERT_EQ(chmod(otherName.constData(), 0444), 0);
    replace = true;
    messages.clear();
    p.panel.findChild<QToolButton*>(QStringLiteral("toolButton_export"))->click();
    EXPECT_EQ(messages, QStringList{"导出失败：" + other + "\n文件为只读"});
    EXPECT_EQ(askedToReplace, QStringList{other});
    EXPECT_EQ(p.panel.findChild<QProgressDialog*>(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(QFileInfo(other).size(), qint64(qstrlen("an older export")));
    ASSERT_EQ(chmod(otherName.constData(), 0640), 0);
    p.panel.findChild<QToolButton*>(QStringLiteral("toolButton_export"))->click();
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_EQ(finished.last().at(0).toInt(), int(DraftContentObj::ExportFinished)) << finished.last().at(2).toString().toStdString();
    EXPECT_GT(QFileInfo(other).size(), qint64(qstrlen("an older export")));
    EXPECT_EQ(askedToReplace.size(), 2);
    struct stat replaced {};
    ASSERT_EQ(stat(otherName.constData(), &replaced), 0);
    EXPECT_EQ(replaced.st_mode & 07777, mode_t(0640));
    QFile::remove(other);
    QFile::remove(link);
    QFile::remove(video);
}

TEST(TimelineCommands, SubtitleGoesOnTheOverlayTrackOverTheVideo)
{
    Panel p(smallClip(100));
    addRemoval(*p.task, 5, 44);
    p.bind();
    const QString clipTrack = describe(*p.task->model, clipRow(*p.task));
    const QImage before = renderTask(*p.task, 30);
    p.panel.timeline->indicator->SetFrame(10);
    p.task->currentFrame = 10;
    p.panel.findChild<QToolButton*>(QStringLiteral("add_subtitles_toolButton"))->click();
    p.settle();
    // The clip track and its removal filter stay where they were.
    EXPECT_EQ(describe(*p.task->model, clipRow(*p.task)), clipTrack);
    ASSERT_EQ(filterRows(*p.task), 1);
    BasicSegmentItem* removal = p.ofType(BasicSegmentItem::FilterSegment).first();
    EXPECT_EQ(removal->start, 5);
    EXPECT_EQ(removal->duration, 40);
    // "V2": a blank of 10, then the 61-frame subtitle clip with its text filter.
    std::unique_ptr<Mlt::ClipInfo> info = p.task->model->getClipInfo(0, p.task->model->clipIndex(0, 10));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->start, 10);
    EXPECT_EQ(info->frame_count, 61);
    ASSERT_EQ(info->cut->filter_count(), 1);
    std::unique_ptr<Mlt::Filter> text(info->cut->filter(0));
    EXPECT_STREQ(text->get("mlt_service"), "text");
    EXPECT_STREQ(text->get("argument"), "默认字幕内容");
    BasicSegmentItem* subtitle = nullptr;
    for (BasicSegmentItem* s : p.ofType(BasicSegmentItem::ClipSegment))
        if (s->isSubtitle)
            subtitle = s;
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->start, 10);
    EXPECT_EQ(subtitle->y() + subtitle->rect().height(), 30 + 70);
    // The text over the lower part of the picture; the video shows elsewhere.
    const QImage after = renderTask(*p.task, 30);
    EXPECT_GT(meanDifference(before, after, QRect(32, 77, 96, 19)), 10.0);
    EXPECT_LT(meanDifference(before, after, QRect(0, 0, 160, 25)), 1.0);
}

// What the tool bar adds never reaches past the video: a region (31
// frames) and a caption (61) from the frame on show when they fit, else
// ending on the last frame, started earlier to keep their length; a video
// shorter than either gets the whole video. The task keeps its length.
TEST(TimelineCommands, AdditionsEndOnTheVideosLastFrameAtTheLatest)
{
    const struct
    {
        const char* name;
        int frames; // of the video
        int at;     // the playhead and the frame on show
        QPair<int, int> region;
        QPair<int, int> caption;
    } cases[] = {
        {"from the middle", 150, 20, {20, 50}, {20, 80}},
        {"near the end", 150, 100, {100, 130}, {89, 149}},
        {"on the last frame", 150, 149, {119, 149}, {89, 149}},
        {"past the last frame", 150, 150, {119, 149}, {89, 149}},
        {"a video shorter than both", 20, 19, {0, 19}, {0, 19}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Panel p(smallClip(c.frames));
        p.bind();
        QStringList messages;
        p.panel.showMessage = [&](QWidget*, const QString& text) { messages << text; };
        addRegionAndCaptionAt(p, c.at);
        EXPECT_TRUE(messages.isEmpty()) << messages.join(' ').toStdString();
        const auto filters = p.task->model->clipTrackFilters();
        ASSERT_EQ(filters.size(), 1u);
        EXPECT_EQ(qMakePair(filters[0]->get_in(), filters[0]->get_out()), c.region);
        EXPECT_EQ(captionSpan(*p.task), c.caption);
        EXPECT_EQ(p.task->model->getDuration(), c.frames);
        // The segments the panel shows agree.
        const QList<BasicSegmentItem*> regions = p.ofType(BasicSegmentItem::FilterSegment);
        ASSERT_EQ(regions.size(), 1);
        EXPECT_EQ(regions[0]->start, c.region.first);
        EXPECT_EQ(regions[0]->start + regions[0]->duration - 1, c.region.second);
        QList<BasicSegmentItem*> captions;
        for (BasicSegmentItem* s : p.ofType(BasicSegmentItem::ClipSegment))
            if (s->isSubtitle)
                captions << s;
        ASSERT_EQ(captions.size(), 1);
        EXPECT_EQ(captions[0]->start, c.caption.first);
        EXPECT_EQ(captions[0]->start + captions[0]->duration - 1, c.caption.second);
    }
}

// A caption inserted where it would push a later one past the video's end
// is refused, with the reason; one that pushes it within the video is added.
TEST(TimelineCommands, ACaptionThatWouldPushAnotherPastTheEndIsRefused)
{
    Panel p(smallClip(150));
    p.bind();
    QStringList messages;
    p.panel.showMessage = [&](QWidget*, const QString& text) { messages << text; };
    addRegionAndCaptionAt(p, 10); // a caption over 10..70
    p.panel.timeline->indicator->SetFrame(5);
    p.task->currentFrame = 5;
    p.panel.findChild<QToolButton*>(QStringLiteral("add_subtitles_toolButton"))->click();
    p.settle();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(' ').toStdString();
    // The first pushed to 71..131.
    EXPECT_EQ(p.task->model->contentEnd(0), 132);
    p.panel.timeline->indicator->SetFrame(0);
    p.task->currentFrame = 0;
    const QString before = describe(*p.task->model, 0);
    p.panel.findChild<QToolButton*>(QStringLiteral("add_subtitles_toolButton"))->click();
    p.settle();
    EXPECT_EQ(messages, QStringList({"无法添加字幕：插入后，后面的片段会被推到视频结尾之后"}));
    EXPECT_EQ(describe(*p.task->model, 0), before);
    EXPECT_EQ(p.task->model->getDuration(), 150);
}

// A region and a caption added on the last frame leave the export as long
// as the video, its last frame the video's own and not black.
TEST(TimelineCommands, TheExportAfterAdditionsOnTheLastFrameHasNoBlackTail)
{
    const FixtureVideoSpec spec = smallClip(150);
    Panel p(spec);
    p.bind();
    addRegionAndCaptionAt(p, 149);
    QTemporaryDir dir;
    ClickedExport run(p, dir.filePath(QStringLiteral("whole.mp4")));
    ASSERT_TRUE(run.finished.wait(120000));
    ASSERT_EQ(run.finished.last().at(0).toInt(), int(DraftContentObj::ExportFinished))
        << run.messages.join(' ').toStdString();
    const QString path = dir.filePath(QStringLiteral("whole.mp4"));
    const FixtureProbe probe = FixtureVideo::probe(path);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.frames, 150);
    const QList<QImage> source = FixtureVideo::frames(FixtureVideo::make(spec), 149, 1);
    const QList<QImage> written = FixtureVideo::frames(path, probe.frames - 1, 1);
    ASSERT_EQ(source.size(), 1);
    ASSERT_EQ(written.size(), 1);
    // The top of the picture: the video's, where neither caption nor region lies.
    QImage black(written[0].size(), QImage::Format_RGB32);
    black.fill(Qt::black);
    EXPECT_GT(meanDifference(written[0], black, QRect(0, 0, 160, 25)), 30.0);
    EXPECT_LT(meanDifference(written[0], source[0], QRect(0, 0, 160, 25)), 6.0);
}

TEST(TimelineCommands, ShotSplitKeepsTheTaskWithinTheEntriesAProjectHolds)
{
    FixtureVideoSpec spec = smallClip(60);
    spec.background = FixtureBackground::Shots;
    spec.cuts = {17, 38};
    // What leaves room for one more entry: one cut of two.
    // Gaps on two upper tracks, after `shots` shots of a remix on the clip
    // track (each in a playlist of its own, whose entries count too).
    const auto fill = [](DraftContentObj& task, int shots) {
        MultitrackModel& m = *task.model;
        const int row = clipRow(task);
        Mlt::Playlist track = m.getTrackPlaylist(row);
        std::unique_ptr<Mlt::ClipInfo> info(track.clip_info(0));
        Mlt::Producer source(info->producer);
        for (int i = 0; i < shots; ++i) {
            std::unique_ptr<Mlt::Producer> cut(source.cut(i, i));
            Mlt::Playlist shot(task.profile);
            shot.append(*cut);
            m.appendClip(row, shot, false, false);
        }
        m.addVideoTrack();
        m.addVideoTrack();
        Mlt::Tractor& tractor = *m.tractor();
        std::unique_ptr<Mlt::Producer> upper(tractor.track(tractor.count() - 1));
        std::unique_ptr<Mlt::Producer> second(tractor.track(tractor.count() - 2));
        Mlt::Playlist gaps[] = {Mlt::Playlist(*upper), Mlt::Playlist(*second)};
        const int missing = kMaxTaskEntries - 1 - task.counts().entries;
        for (int i = 0; i < missing; ++i)
            gaps[i % 2].blank(0);
    };
    const struct
    {
        const char* name;
        int shots;
    } layouts[] = {
        {"gaps alone", 0},
        {"a remix's shots and gaps", 10},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Panel p(spec);
        fill(*p.task, layout.shots);
        ASSERT_EQ(p.task->counts().entries, kMaxTaskEntries - 1);
        QStringList messages;
        p.panel.showMessage = [&](QWidget*, const QString& text) {
            EXPECT_FALSE(progressShown()) << text.toStdString();
            messages << text;
        };
        p.bind();
        BasicSegmentItem* clip = nullptr;
        for (BasicSegmentItem* s : p.ofType(BasicSegmentItem::ClipSegment))
            if (s->duration == 60)
                clip = s;
        ASSERT_NE(clip, nullptr);
        p.selectOnly({clip});
        QSignalSpy done(&p.panel, &VideoTimeVC::shotSplitFinished);
        p.chooseFromMenu(QStringLiteral("智能镜头分割"));
        p.contextMenu(QPoint(5, 5));
        ASSERT_TRUE(done.wait(120000));
        p.settle();
        QList<QPair<qint64, qint64>> pieces;
        for (BasicSegmentItem* s : p.ofType(BasicSegmentItem::ClipSegment))
            if (s->duration > 1)
                pieces << qMakePair(s->start, s->duration);
        EXPECT_EQ(pieces, (QList<QPair<qint64, qint64>>{{0, 17}, {17, 43}}));
        EXPECT_EQ(p.task->counts().entries, kMaxTaskEntries);
        EXPECT_EQ(messages, QStringList{"任务已到工程能打开的上限：1 个镜头并入了前一个镜头"});

        // Saved, it opens again.
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("p.fenrapro")).toStdString();
        ASSERT_EQ(ProjectFile::saveProject({p.task.get()}, path), 0);
        std::string error;
        std::vector<TaskBasis*> read = ProjectFile::readProject(path, error);
        ASSERT_EQ(read.size(), 1u) << error;
        std::unique_ptr<DraftContentObj> reopened(dynamic_cast<DraftContentObj*>(read.front()));
        EXPECT_FALSE(reopened->isUnopened()) << reopened->getOutInfo();
    }
}

// Every edit that adds to a task counts what the project reader would: one
// that would take the task past a bound is refused with the reason, and the
// task stays as it was (a saved project of it would not open again).
TEST(TimelineCommands, EditsPastWhatAProjectOpensAreRefusedWithTheReason)
{
    const auto atTheEntriesBound = [](DraftContentObj& task) {
        task.model->addVideoTrack();
        Mlt::Tractor& tractor = *task.model->tractor();
        std::unique_ptr<Mlt::Producer> upper(tractor.track(tractor.count() - 1));
        std::unique_ptr<Mlt::Producer> second(tractor.track(tractor.count() - 2));
        Mlt::Playlist gaps[] = {Mlt::Playlist(*upper), Mlt::Playlist(*second)};
        const int missing = kMaxTaskEntries - task.counts().entries;
        for (int i = 0; i < missing; ++i)
            gaps[i % 2].blank(0);
    };
    const QString afterwards = QStringLiteral("，工程保存后将无法再打开");
    const struct
    {
        const char* name;
        std::function<void(DraftContentObj&)> prepare;
        std::function<void(Panel&)> edit;
        QString message;
    } cases[] = {
        {"split (H)", atTheEntriesBound,
         [](Panel& p) {
             BasicSegmentItem* clip = p.ofType(BasicSegmentItem::ClipSegment).first();
             p.selectOnly({clip});
             p.panel.timeline->indicator->SetFrame(20);
             QTest::keyClick(&p.panel, Qt::Key_H);
         },
         "无法分割：任务的片段、空白和轨道合计超过 5000 个" + afterwards},
        {"subtitle", atTheEntriesBound,
         [](Panel& p) { p.panel.findChild<QToolButton*>(QStringLiteral("add_subtitles_toolButton"))->click(); },
         "无法添加字幕：任务的片段、空白和轨道合计超过 5000 个" + afterwards},
        {"video track",
         [](DraftContentObj& task) {
             for (int t = task.counts().transitions; t < kMaxTaskTransitions - 1; t += 2)
                 task.model->addVideoTrack();
         },
         [](Panel& p) {
             p.panel.findChild<QToolButton*>(QStringLiteral("toolButton_AddVideoTrack_timelin"))->click();
         },
         "无法添加视频轨道：任务的转场超过 256 个" + afterwards},
        {"removal filter",
         [](DraftContentObj& task) {
             Mlt::Playlist track = task.model->getTrackPlaylist(clipRow(task));
             std::unique_ptr<Mlt::Producer> cut(track.get_clip(0));
             for (int i = kMaxFiltersAtOnce - task.counts().filtersAtOnce; i > 0; --i) {
                 Mlt::Filter filter(task.profile, "brightness");
                 cut->attach(filter);
             }
         },
         [](Panel& p) { p.panel.findChild<QToolButton*>(QStringLiteral("toolButton_addFilter"))->click(); },
         "无法添加遮罩滤镜：任务的同一帧上起作用的滤镜超过 256 个" + afterwards},
        {"paste",
         [](DraftContentObj& task) {
             addRemoval(task, 5, 25);
             Mlt::Filter filter(task.profile, "brightness");
             filter.set("level", "");
             task.model->getTrackPlaylist(clipRow(task)).attach(filter);
             filter.set("level", QByteArray(kMaxTaskText - 1000 - task.counts().text, '1').constData());
         },
         [](Panel& p) {
             BasicSegmentItem* region = nullptr;
             for (BasicSegmentItem* s : p.ofType(BasicSegmentItem::FilterSegment))
                 if (qstrcmp(s->getMltService()->get("mlt_service"), "Fenra.fullPixType") == 0)
                     region = s;
             ASSERT_NE(region, nullptr);
             p.selectOnly({region});
             const QList<CopiedFilter> copied{
                 {QStringLiteral("Fenra.fullPixType"), {{QStringLiteral("av.x"), QString(2000, QLatin1Char('1'))}}}};
             QGuiApplication::clipboard()->setText(FilterPropertyClipboard::encode(copied));
             p.panel.choosePaste = [](const QList<CopiedFilter>&, QList<PasteChoice>* choices) {
                 *choices = {PasteChoice{0, {QStringLiteral("av.x")}}};
                 return true;
             };
             p.chooseFromMenu(QStringLiteral("粘贴滤镜属性"));
             p.contextMenu(QPoint(5, 5));
         },
         "无法粘贴滤镜属性：任务的文本超过 4M 个字符" + afterwards},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Panel p;
        c.prepare(*p.task);
        QStringList messages;
        p.panel.showMessage = [&](QWidget*, const QString& text) { messages << text; };
        p.bind();
        const QString before = p.task->saveXML();
        c.edit(p);
        p.settle();
        EXPECT_EQ(messages, QStringList{c.message});
        EXPECT_EQ(p.task->saveXML(), before);
    }
}

// A caption pasted onto a text filter is weighed as the project save weighs
// the task, drawing included: pasted at the save's own bound, refused one
// past it with the reason and the task as it was, and the task pasted at the
// bound is written and opens again. The paste weighed the text's length only.
TEST(TimelineCommands, FilterPropertiesPastedAreWeighedAsTheSaveWeighsTheTask)
{
    Panel p;
    // An outlined caption: what drawing it takes grows with its characters.
    Mlt::Filter text(p.task->profile, "text");
    text.set("argument", "字幕");
    text.set("outline", "1");
    text.set_in_and_out(0, 59);
    p.task->model->playlistAddFilter(clipRow(*p.task), text);
    QStringList messages;
    p.panel.showMessage = [&](QWidget*, const QString& message) { messages << message; };
    p.bind();
    const auto caption = [](int n) { return QByteArray(n, 'a'); };
    const int bound = largestSaved(*p.task, 1000, 1000000, [&](int n) { text.set("argument", caption(n).constData()); });
    ASSERT_GT(bound, 1000);
    text.set("argument", "字幕");
    BasicSegmentItem* segment = nullptr;
    for (BasicSegmentItem* s : p.ofType(BasicSegmentItem::FilterSegment))
        if (s->filter && s->filter->get_filter() == text.get_filter())
            segment = s;
    ASSERT_NE(segment, nullptr);
    p.panel.choosePaste = [](const QList<CopiedFilter>&, QList<PasteChoice>* choices) {
        *choices = {PasteChoice{0, {QStringLiteral("argument")}}};
        return true;
    };
    const auto paste = [&](int n) {
        const QList<CopiedFilter> copied{{QStringLiteral("text"), {{QStringLiteral("argument"), QString::fromLatin1(caption(n))}}}};
        QGuiApplication::clipboard()->setText(FilterPropertyClipboard::encode(copied));
        p.selectOnly({segment});
        p.chooseFromMenu(QStringLiteral("粘贴滤镜属性"));
        p.contextMenu(QPoint(5, 5));
        p.settle();
    };

    paste(bound);
    EXPECT_EQ(messages, QStringList());
    EXPECT_EQ(QByteArray(text.get("argument")), caption(bound));
    {
        QTemporaryDir dir;
        QString refusal;
        const auto read = savedAndReopened({p.task.get()}, dir.filePath(QStringLiteral("p.fenrapro")), &refusal);
        ASSERT_EQ(read.size(), 1u) << refusal.toStdString();
        ASSERT_FALSE(read[0]->isUnopened()) << read[0]->getOutInfo();
        Mlt::Playlist track = read[0]->model->getTrackPlaylist(clipRow(*read[0]));
        QByteArray back;
        for (int i = 0; i < track.filter_count(); ++i) {
            std::unique_ptr<Mlt::Filter> f(track.filter(i));
            if (qstrcmp(f->get("mlt_service"), "text") == 0)
                back = f->get("argument");
        }
        EXPECT_EQ(back, caption(bound));
    }

    text.set("argument", "字幕");
    const QString before = p.task->saveXML();
    paste(bound + 1);
    EXPECT_EQ(messages, QStringList{QStringLiteral("无法粘贴滤镜属性：任务的打开所需（绘制文字在内）超过工程能打开的上限"
                                                   "（约 %1 MB 内存，或 %2 秒处理器时间），工程保存后将无法再打开")
                                        .arg(ProjectFile::kMaxProjectMemoryKb >> 10)
                                        .arg(ProjectFile::kMaxProjectOpenMs / 1000)});
    EXPECT_TRUE(p.task->saveXML() == before);
}

// 添加字幕 weighs its caption as the project reader weighs a text filter:
// 8 among the filters acting on a frame (it counted 1), its drawing and its
// services. Beside 31 text filters acting on every frame of its track the
// caption makes 256, the bound, and the task is written and opens again;
// beside one more filter of any kind it is refused with the reason and the
// task stays as it was.
TEST(TimelineCommands, ACaptionAddedWeighsAsTheReaderWeighsAText)
{
    const QString afterwards = QStringLiteral("，工程保存后将无法再打开");
    const struct
    {
        int texts;
        int others;
    } cases[] = {{kMaxFiltersAtOnce / 8 - 1, 0}, {kMaxFiltersAtOnce / 8 - 1, 1}, {kMaxFiltersAtOnce / 8, 0}};
    for (const auto& beside : cases) {
        SCOPED_TRACE(beside.texts * 100 + beside.others);
        Panel p;
        Mlt::Playlist top = p.task->model->getTrackPlaylist(0);
        for (int i = 0; i < beside.texts; ++i) {
            Mlt::Filter text(p.task->profile, "text");
            text.set("argument", "x");
            top.attach(text);
        }
        for (int i = 0; i < beside.others; ++i) {
            Mlt::Filter other(p.task->profile, "brightness");
            top.attach(other);
        }
        QStringList messages;
        p.panel.showMessage = [&](QWidget*, const QString& message) { messages << message; };
        p.bind();
        const QString before = p.task->saveXML();
        p.panel.findChild<QToolButton*>(QStringLiteral("add_subtitles_toolButton"))->click();
        p.settle();
        if (beside.texts * 8 + beside.others + 8 > kMaxFiltersAtOnce) {
            EXPECT_EQ(messages, QStringList{"无法添加字幕：任务的同一帧上起作用的滤镜超过 256 个" + afterwards});
            EXPECT_TRUE(p.task->saveXML() == before);
            continue;
        }
        EXPECT_EQ(messages, QStringList());
        EXPECT_EQ(captionSpan(*p.task), qMakePair(0, 59));
        EXPECT_EQ(p.task->counts().filtersAtOnce, kMaxFiltersAtOnce);
        QTemporaryDir dir;
        QString refusal;
        const auto read = savedAndReopened({p.task.get()}, dir.filePath(QStringLiteral("p.fenrapro")), &refusal);
        ASSERT_EQ(read.size(), 1u) << refusal.toStdString();
        ASSERT_FALSE(read[0]->isUnopened()) << read[0]->getOutInfo();
        EXPECT_EQ(captionSpan(*read[0]), qMakePair(0, 59));
    }
}

TEST(TimelineCommands, ShotSplitAtTheCutsKeepsFiltersAndUuid)
{
    FixtureVideoSpec spec = smallClip(60);
    spec.background = FixtureBackground::Shots;
    spec.cuts = {17, 38};
    Panel p(spec);
    const QUuid filterId = attachToClip(*p.task, "brightness");
    addRemoval(*p.task, 0, 59);
    p.bind();
    BasicSegmentItem* clip = p.ofType(BasicSegmentItem::ClipSegment).first();
    const QUuid clipId = clip->uuid;
    p.selectOnly({clip, p.ofType(BasicSegmentItem::FilterSegment).first()});
    QSignalSpy done(&p.panel, &VideoTimeVC::shotSplitFinished);
    p.chooseFromMenu(QStringLiteral("智能镜头分割"));
    p.contextMenu(QPoint(5, 5));
    ASSERT_TRUE(done.wait(120000));
    p.settle();
    const QList<BasicSegmentItem*> clips = p.ofType(BasicSegmentItem::ClipSegment);
    ASSERT_EQ(clips.size(), 3);
    const QList<QPair<qint64, qint64>> shots{{0, 17}, {17, 21}, {38, 22}};
    QSet<QUuid> ids;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(clips[i]->start, shots[i].first);
        EXPECT_EQ(clips[i]->duration, shots[i].second);
        EXPECT_EQ(clips[i]->in, shots[i].first);
        ids.insert(clips[i]->uuid);
        const QList<QUuid> filters = clipFilterUuids(*p.task, 2 * 0 + i, "brightness");
        ASSERT_EQ(filters.size(), 1) << i;
        if (i == 0)
            EXPECT_EQ(filters[0], filterId);
        else
            EXPECT_NE(filters[0], filterId);
        ids.insert(filters[0]);
    }
    EXPECT_EQ(clips[0]->uuid, clipId);
    EXPECT_EQ(ids.size(), 6);
    EXPECT_EQ(filterRows(*p.task), 1);
    EXPECT_FALSE(p.task->isBusy());
}

TEST(TimelineCommands, CancellingAnExportStopsItWithItsOwnFlag)
{
    Panel p(smallClip(60, true));
    p.bind();
    QTemporaryDir dir;
    ClickedExport run(p, dir.filePath(QStringLiteral("stopped.mp4")));
    QProgressDialog* dialog = p.panel.findChild<QProgressDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->value(), 5);
    ASSERT_NE(p.task->stopFlag, nullptr);
    QPushButton* cancel = nullptr;
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("取消导出"))
            cancel = button;
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(run.finished.wait(60000));
    EXPECT_EQ(run.finished.last().at(0).toInt(), int(DraftContentObj::ExportStopped));
    EXPECT_TRUE(run.messages.isEmpty());
    EXPECT_EQ(p.task->stopFlag, nullptr);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("stopped.mp4"))));
}

} // namespace

// An AI run stopped part way leaves frames of its region without patches:
// the panel's export refuses with the reason and writes nothing, rather than
// a "finished" video with the subtitle and a "no cache" note on those frames.
TEST(TimelineCommands, ExportAfterAStoppedAIRunRefuses)
{
    Panel p(smallClip(40));
    QTemporaryDir dir;
    p.task->setOutPathDir(dir.filePath(QStringLiteral("out")).toStdString());
    addRemoval(*p.task, 0, 39);
    Mlt::Playlist track = p.task->model->getTrackPlaylist(clipRow(*p.task));
    std::unique_ptr<Mlt::Filter> region(track.filter(track.filter_count() - 1));
    ASSERT_TRUE(region && region->is_valid());
    region->set("pixtype", 5);
    int reports = 0;
    p.task->runAISTTN_Local(region.get(), [&] { return reports > 3; }, [&](int, int) { ++reports; });
    ASSERT_GT(reports, 3);
    EXPECT_NE(region->get_int("AIpatchingStatus"), 0);
    p.bind();

    ClickedExport run(p, dir.filePath(QStringLiteral("stopped-ai.mp4")));
    ASSERT_TRUE(run.finished.wait(60000));
    EXPECT_EQ(run.finished.last().at(0).toInt(), int(DraftContentObj::ExportFailed));
    ASSERT_EQ(run.messages.size(), 1);
    EXPECT_TRUE(run.messages[0].startsWith(QStringLiteral("导出失败：1 个 AI 消除区域缺少修补图像"))) << run.messages[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("stopped-ai.mp4"))));
}

// The preview reads the timeline in the decoder's own yuv420p, and the
// decoder keeps the pictures it made. A caption added over a frame already
// shown is blended over that frame's picture converted to RGBA, not over its
// yuv420p bytes read as RGBA (and far past them).
TEST(TimelineCommands, ACaptionOverAFrameTheDecoderStillHoldsBlendsOverThatPicture)
{
    for (const int shown : {40, 149}) {
        SCOPED_TRACE(shown);
        Panel p(smallClip(150));
        p.bind();
        Mlt::Tractor& tractor = *p.task->model->tractor();
        tractor.seek(shown);
        std::unique_ptr<Mlt::Frame> previewed(tractor.get_frame());
        mlt_image_format format = mlt_image_yuv420p;
        int width = 0;
        int height = 0;
        ASSERT_NE(previewed->get_image(format, width, height), nullptr);
        ASSERT_EQ(format, mlt_image_yuv420p);
        const QImage before = p.task->readTimelineImage(shown);
        ASSERT_FALSE(before.isNull());

        p.panel.timeline->indicator->SetFrame(shown);
        p.task->currentFrame = shown;
        p.panel.findChild<QToolButton*>(QStringLiteral("add_subtitles_toolButton"))->click();
        p.settle();
        // 61 frames from the frame shown, or ending on the video's last.
        ASSERT_EQ(p.task->model->contentEnd(0), std::min(shown + 61, 150));

        const QImage after = p.task->readTimelineImage(shown);
        ASSERT_EQ(after.size(), before.size());
        // The caption's box starts at 80% of the height: its white letters
        // show there, and nothing changes above it.
        const QRect above(0, 0, before.width(), before.height() * 3 / 4);
        const QRect box(0, before.height() * 4 / 5, before.width(), before.height() / 5);
        EXPECT_LE(FixtureVideo::largestDifference(after, before, above), 2);
        EXPECT_GT(FixtureVideo::largestDifference(after, before, box), 128);
    }
}
