// The analysis tab: an analysis from "分析" makes removal regions that the
// preview then shows erased; a missing text detector is an error that leaves
// the analysis pending; presets; the range controls.

#include "document/RegionFixtures.h"
#include "settings/Settings_info.h"
#include "support/DraftFixture.h"
#include "support/MltTestEnv.h"
#include "ui_VideoAnalyseVC.h"
#include "ui_TaskCustomItem.h"
#include "ui_VideoAttributeVC.h"
#include "workspace/AnalysisPresets.h"
#include "workspace/SR_TaskCustomItem.h"
#include "workspace/SR_TaskQListWidget.h"
#include "workspace/SmartRemovalMain.h"
#include "workspace/VideoAnalyseVC.h"
#include "workspace/VideoAttributeVC.h"
#include "workspace/VideoDisplay.h"
#include "timeline/BasicSegmentItem.h"
#include "timeline/VideoTimeVC.h"
#include "ui_VideoTimeVC.h"
#include "workspace/CropItem.h"

#include <QFile>
#include <QSet>
#include <QLabel>
#include <QGraphicsVideoItem>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoSink>
#include <gtest/gtest.h>

using namespace fenra::test;

namespace {
struct Warnings
{
    QStringList seen;
    Warnings()
    {
        VideoAnalyseVC::warn = [this](QWidget*, const QString& title, const QString& text) {
            seen << title + QLatin1Char('|') + text;
        };
    }
    ~Warnings()
    {
        VideoAnalyseVC::warn = [](QWidget*, const QString&, const QString&) {};
    }
};

// Pixels of the box where `a` differs from `b` by more than 48 on a channel.
int inkPixels(const QImage& a, const QImage& b, const QRect& box)
{
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            if (std::abs(p.red() - q.red()) > 48 || std::abs(p.green() - q.green()) > 48 ||
                std::abs(p.blue() - q.blue()) > 48)
                ++count;
        }
    return count;
}
// The task's row in the batch list, which no batch polls meanwhile.
struct BatchRow
{
    explicit BatchRow(DraftContentObj* task) : listed{task}
    {
        list.addData(&listed);
        list.reloadData();
    }
    QLabel* info() { return list.rowWidget(0)->ui->info_label; }

    QList<DraftContentObj*> listed;
    SR_TaskQListWidget list;
};

// The task in an editor window on show, its tab "分析" chosen; null when
// the window could not show it.
VideoAnalyseVC* openOnAnalysisTab(SmartRemovalMain& window, DraftContentObj& task)
{
    if (window.loadOBJ(&task) != 0)
        return nullptr;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return nullptr;
    window.attributePanel()->form()->tabWidget->setCurrentIndex(1);
    return window.attributePanel()->analyseTab();
}
} // namespace

TEST(VideoAnalyseVC, AnalysisFromTheTabErasesTheSubtitlesInThePreview)
{
    Warnings warnings;
    const FixtureVideoSpec spec = sameHeightSubtitlesVideo();
    auto task = importTask(FixtureVideo::make(spec));
    task->analyseState = 1;
    SmartRemovalMain window;
    VideoAnalyseVC* tab = openOnAnalysisTab(window, *task);
    ASSERT_NE(tab, nullptr);
    BatchRow row(task.get());
    QLabel* info = row.info();
    EXPECT_TRUE(info->text().contains("a_state: 1")) << info->text().toStdString();

    // The batch took the task after the tab was last made editable: refused.
    const int state = task->state.load();
    ASSERT_TRUE(task->claimForRun());
    QTest::mouseClick(tab->form()->toolButton, Qt::LeftButton);
    EXPECT_EQ(tab->progressDialog(), nullptr);
    EXPECT_FALSE(task->hasJob());
    ASSERT_EQ(warnings.seen.size(), 1);
    EXPECT_EQ(warnings.seen[0], QStringLiteral("提示|批量处理正在运行此任务，请稍后再试。"));
    warnings.seen.clear();
    task->state = state;

    QTest::mouseClick(tab->form()->toolButton, Qt::LeftButton);
    ASSERT_NE(tab->progressDialog(), nullptr);
    EXPECT_EQ(tab->progressDialog()->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(task->hasJob());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->isAnalysing(); }, 120000));
    EXPECT_TRUE(warnings.seen.isEmpty()) << warnings.seen.join(';').toStdString();
    EXPECT_FALSE(task->hasJob());
    EXPECT_EQ(tab->progressDialog(), nullptr);
    EXPECT_EQ(task->analyseState.load(), 3);
    EXPECT_EQ(tab->form()->progressBar->value(), 100);
    EXPECT_EQ(tab->form()->comboBox_analyse_State->currentText(), "完成");
    ASSERT_FALSE(removalFilters(*task).isEmpty());
    // The row says so too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return info->text().contains("a_state: 3"); }, 120000))
        << info->text().toStdString();

    // The preview shows the subtitle of frame 15 erased.
    const int n = 15;
    task->seek(n);
    QVideoSink* sink = window.preview()->videoItem()->videoSink();
    ASSERT_TRUE(QTest::qWaitFor([&] { return task->currentFrame == n; }, 120000));
    QTest::qWait(300);
    QImage shown = sink->videoFrame().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(spec.width, spec.height));
    const QImage subtitled = FixtureVideo::frame(FixtureVideo::make(spec), n);
    const QImage clean = FixtureVideo::frame(FixtureVideo::clean(spec), n);
    const QRect ink = FixtureVideo::differenceBox(subtitled, clean);
    ASSERT_TRUE(ink.isValid());
    const int before = inkPixels(subtitled, clean, ink);
    const int after = inkPixels(shown, clean, ink);
    EXPECT_LT(after, before / 10) << before << " " << after;
}

namespace {

// 640 x 360, 4 s on a flat colour: captions on two rows, an upper and a
// lower one, on the same frames.
FixtureVideoSpec twoRowsVideo()
{
    FixtureVideoSpec spec = threeSubtitlesVideo();
    spec.background = FixtureBackground::Flat;
    spec.subtitles = {
        {QStringLiteral("上面一行第一句"), 5, 29, 220, 110, 28},  {QStringLiteral("下面一行第一句"), 5, 29, 220, 292, 28},
        {QStringLiteral("上面一行第二句"), 40, 64, 220, 110, 28}, {QStringLiteral("下面一行第二句"), 40, 64, 220, 292, 28},
        {QStringLiteral("上面一行第三句"), 75, 92, 220, 110, 28}, {QStringLiteral("下面一行第三句"), 75, 92, 220, 292, 28},
    };
    return spec;
}

// The rectangle of the preview's picture over the fractions `r` of the frame.
QRect onPicture(SmartRemovalMain& window, const QRectF& r)
{
    const QRectF b = window.preview()->videoItem()->boundingRect();
    return QRectF(b.x() + r.x() * b.width(), b.y() + r.y() * b.height(), r.width() * b.width(),
                  r.height() * b.height())
        .toRect();
}

QList<BasicSegmentItem*> regionSegments(SmartRemovalMain& window)
{
    QList<BasicSegmentItem*> list;
    for (BasicSegmentItem* s : window.segmentTimeline()->segments())
        if (s->clipType == BasicSegmentItem::FilterSegment)
            list << s;
    std::sort(list.begin(), list.end(), [](BasicSegmentItem* a, BasicSegmentItem* b) { return a->start < b->start; });
    return list;
}

} // namespace

// "分析" frame by frame with the search box over the upper row of captions
// makes a region per caption there. By hand, one of them is moved on the
// preview (another only looked at) and a region is added with "添加遮罩滤镜".
// The search box moved down
// to the lower row, "分析" in fast mode: the band over the lower row takes
// the place of the upper row's regions, the two regions of the user stay,
// and the timeline shows those three.
TEST(VideoAnalyseVC, AnalysingAgainReplacesTheEarlierRegionsAndKeepsTheUsers)
{
    Warnings warnings;
    const FixtureVideoSpec spec = twoRowsVideo();
    auto task = importTask(FixtureVideo::make(spec));
    SmartRemovalMain window;
    VideoAnalyseVC* tab = openOnAnalysisTab(window, *task);
    ASSERT_NE(tab, nullptr);
    CropItem* searchBox = window.preview()->analyseCropItem();
    ASSERT_TRUE(QTest::qWaitFor([&] { return searchBox->isVisible(); }, 10000));
    const auto analyse = [&] {
        QTest::mouseClick(tab->form()->toolButton, Qt::LeftButton);
        ASSERT_TRUE(tab->isAnalysing());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->isAnalysing(); }, 120000));
        EXPECT_EQ(task->analyseState.load(), 3);
    };

    emit searchBox->cropUpdate(onPicture(window, QRectF(0, 80.0 / 360, 1, 100.0 / 360)));
    ASSERT_NEAR(task->cropRect[1], 130.0 / 360, 0.01);
    tab->form()->is_SubRecMode_checkBox->click();
    ASSERT_EQ(task->analyseSubRecModeType, 1);
    analyse();
    const auto upper = removalFilters(*task);
    QStringList found;
    for (const auto& f : upper)
        found << describeRegion(*f, spec.width, spec.height);
    ASSERT_EQ(upper.size(), 3) << found.join(QStringLiteral("; ")).toStdString();
    for (const auto& f : upper)
        ASSERT_LT(regionOf(*f, spec.width, spec.height).bottom(), 180);
    ASSERT_EQ(regionSegments(window).size(), 3);

    // The last region only shown (its rectangle and form), the first moved
    // down a little on the preview.
    emit window.segmentTimeline()->clicked_FilterClit_sig(regionSegments(window).last());
    ASSERT_TRUE(window.preview()->filterCropItem()->isVisible());
    BasicSegmentItem* first = regionSegments(window).first();
    emit window.segmentTimeline()->clicked_FilterClit_sig(first);
    CropItem* rectangle = window.preview()->filterCropItem();
    ASSERT_TRUE(rectangle->isVisible());
    const QRectF was = regionOf(*upper[0], 1, 1);
    emit rectangle->cropUpdate(onPicture(window, was.translated(0, 0.02)));
    ASSERT_NEAR(upper[0]->get_double("av.y"), was.y() + 0.02, 0.01);
    // A region of the user's own at the playhead.
    QTest::mouseClick(window.segmentTimeline()->ui->toolButton_addFilter, Qt::LeftButton);
    const auto byHand = removalFilters(*task);
    ASSERT_EQ(byHand.size(), 4);
    const std::string added = describeRegion(*byHand[3], spec.width, spec.height).toStdString();
    const std::string moved = describeRegion(*upper[0], spec.width, spec.height).toStdString();

    emit searchBox->cropUpdate(onPicture(window, QRectF(0, 0.5, 1, 0.5)));
    tab->form()->is_SubRecMode_checkBox->click();
    ASSERT_EQ(task->analyseSubRecModeType, 0);
    analyse();
    EXPECT_TRUE(warnings.seen.isEmpty()) << warnings.seen.join(';').toStdString();
    const auto now = removalFilters(*task);
    QStringList regions;
    for (const auto& f : now)
        regions << describeRegion(*f, spec.width, spec.height);
    ASSERT_EQ(now.size(), 3) << regions.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(now[0]->get_filter(), upper[0]->get_filter());
    EXPECT_EQ(describeRegion(*now[0], spec.width, spec.height).toStdString(), moved);
    EXPECT_EQ(now[1]->get_filter(), byHand[3]->get_filter());
    EXPECT_EQ(describeRegion(*now[1], spec.width, spec.height).toStdString(), added);
    const QRectF band = regionOf(*now[2], spec.width, spec.height);
    EXPECT_EQ(now[2]->get_in(), 0);
    EXPECT_EQ(now[2]->get_out(), spec.frames - 1);
    EXPECT_GT(band.top(), 270);
    EXPECT_LT(band.top(), 300);
    EXPECT_EQ(band.width(), spec.width);

    // The timeline shows the task's regions, no more.
    QSet<mlt_filter> shown;
    for (BasicSegmentItem* segment : regionSegments(window))
        if (segment->filter)
            shown.insert(segment->filter->get_filter());
    EXPECT_EQ(regionSegments(window).size(), 3);
    EXPECT_EQ(shown, QSet<mlt_filter>({now[0]->get_filter(), now[1]->get_filter(), now[2]->get_filter()}));
}

// A run that ends without reaching 100 (stopped while reading, or while
// paused) closes its dialog, ends the task's job and leaves the analysis
// pending with no region; pausing works again in the next run.
TEST(VideoAnalyseVC, RunEndingShortClosesItsDialog)
{
    Warnings warnings;
    FixtureVideoSpec spec = sameHeightSubtitlesVideo();
    spec.frames = 200;
    auto task = importTask(FixtureVideo::make(spec));
    SmartRemovalMain window;
    VideoAnalyseVC* tab = openOnAnalysisTab(window, *task);
    ASSERT_NE(tab, nullptr);
    BatchRow row(task.get());
    QLabel* info = row.info();
    EXPECT_TRUE(info->text().contains("a_state: 1")) << info->text().toStdString();
    int reports = 0;
    QObject::connect(&tab->analysisWorker(), &PPOCR_onnx_strategy_Worker::progress_sig, &window,
                     [&](int) { ++reports; });

    for (const bool pausedFirst : {true, false, true}) {
        task->analyseState = 1;
        task->analyseSubRecModeType = 1; // every frame: the run is long enough to stop
        reports = 0;
        QTest::mouseClick(tab->form()->toolButton, Qt::LeftButton);
        const QPointer<QProgressDialog> dialog = tab->progressDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        ASSERT_TRUE(QTest::qWaitFor([&] { return reports >= 2; }, 60000));
        if (pausedFirst) {
            QTest::mouseClick(tab->form()->toolButton_pause, Qt::LeftButton);
            QTest::qWait(100);
            const int at = reports;
            QTest::qWait(400);
            EXPECT_LE(reports, at + 1) << "still reading while paused";
        }
        tab->analysisWorker().stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->isAnalysing(); }, 120000)) << pausedFirst;
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 120000)) << pausedFirst;
        EXPECT_EQ(tab->progressDialog(), nullptr) << pausedFirst;
        EXPECT_LT(tab->form()->progressBar->value(), 100) << pausedFirst;
        EXPECT_FALSE(task->hasJob()) << pausedFirst;
        EXPECT_EQ(task->analyseState.load(), 1) << pausedFirst;
        EXPECT_TRUE(removalFilters(*task).isEmpty()) << pausedFirst;
    }
    EXPECT_TRUE(warnings.seen.isEmpty()) << warnings.seen.join(';').toStdString();
}

// Without its detector the analysis cannot find subtitles: "错误" with the
// reason, and the task's analysis stays pending for the batch. The models
// are found beside the program, so this runs in a copy of the test program
// without them.
TEST(VideoAnalyseVC, DISABLED_MissingModelChild)
{
    ASSERT_FALSE(QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/ppOCRModel")));
    Warnings warnings;
    FixtureVideoSpec spec;
    spec.frames = 10;
    spec.audio = false;
    auto task = importTask(FixtureVideo::make(spec));
    task->analyseState = 1;
    SmartRemovalMain window;
    ASSERT_EQ(window.loadOBJ(task.get()), 0);
    window.show();
    VideoAnalyseVC* tab = window.attributePanel()->analyseTab();
    QTest::mouseClick(tab->form()->toolButton, Qt::LeftButton);
    ASSERT_EQ(warnings.seen.size(), 1);
    EXPECT_TRUE(warnings.seen[0].startsWith(QStringLiteral("错误|")));
    EXPECT_TRUE(warnings.seen[0].contains(QStringLiteral("det.onnx"))) << warnings.seen[0].toStdString();
    EXPECT_EQ(tab->progressDialog(), nullptr);
    EXPECT_FALSE(tab->isAnalysing());
    EXPECT_FALSE(task->hasJob());
    QTest::qWait(200);
    EXPECT_EQ(task->analyseState.load(), 1);
    EXPECT_TRUE(removalFilters(*task).isEmpty());
}

TEST(VideoAnalyseVC, MissingModelIsAnError)
{
    const QString bin = QCoreApplication::applicationDirPath();
    QTemporaryDir dir;
    const QString copy = dir.filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    for (const QString& data : {QStringLiteral("mlt"), QStringLiteral("models")})
        if (QFileInfo::exists(bin + QLatin1Char('/') + data))
            QFile::link(bin + QLatin1Char('/') + data, dir.filePath(data));
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(copy, {QStringLiteral("--gtest_also_run_disabled_tests"),
                       QStringLiteral("--gtest_filter=VideoAnalyseVC.DISABLED_MissingModelChild")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.right(3000).toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.right(3000).toStdString();
}

TEST(VideoAnalyseVC, PresetsAreTheServiceFolderInNameOrder)
{
    QTemporaryDir root;
    QDir dir(root.path());
    ASSERT_TRUE(dir.mkpath(QStringLiteral("presets/Fenra.fullPixType")));
    const auto write = [&](const QString& path, const QByteArray& text) {
        QFile file(dir.filePath(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(QStringLiteral("presets/loose"), "pixtype=4\n");
    write(QStringLiteral("presets/Fenra.fullPixType/b 属性"), "pixtype=2\nMask_Blur_size=9\n");
    write(QStringLiteral("presets/Fenra.fullPixType/a"), "---\npixtype: 3\n...\n");
    write(QStringLiteral("presets/Fenra.fullPixType/(defaults)"), "pixtype=0\n");
    EXPECT_EQ(AnalysisPresets::list(root.path()), (QStringList{"", "(defaults)", "a", "b 属性"}));
    EXPECT_TRUE(AnalysisPresets::list(QStringLiteral("/nonexistent")).isEmpty());

    FixtureVideoSpec spec;
    spec.frames = 10;
    spec.audio = false;
    auto task = importTask(FixtureVideo::make(spec));
    Mlt::Properties chosen;
    chosen.set(AnalysisPresets::fileNameKey, "a");
    AnalysisPresets::store(*task, chosen);
    VideoAnalyseVC tab;
    tab.setDataRoot(root.path());
    tab.setDraftContentObj(task.get());
    QComboBox* combo = tab.form()->comboBox_analyseFullType;
    ASSERT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->currentText(), "a");

    combo->setCurrentIndex(3);
    auto stored = AnalysisPresets::stored(*task);
    EXPECT_EQ(stored->get_int("pixtype"), 2);
    EXPECT_EQ(stored->get_int("Mask_Blur_size"), 9);
    EXPECT_EQ(AnalysisPresets::storedName(*task), "b 属性");
    combo->setCurrentIndex(1);
    combo->setCurrentIndex(2);  // YAML
    EXPECT_EQ(AnalysisPresets::stored(*task)->get_int("pixtype"), 3);
    combo->setCurrentIndex(0);  // blank: an empty preset
    stored = AnalysisPresets::stored(*task);
    EXPECT_EQ(AnalysisPresets::storedName(*task), "");
    EXPECT_EQ(stored->get("pixtype"), nullptr);
}

// An analysis preset that is a FIFO, a sparse file of 1 TB or longer than a
// preset's lines loads as an empty preset at once, and the user is told.
TEST(VideoAnalyseVC, PresetFilesItCannotReadLoadEmpty)
{
    QStringList said;
    setSettingsWarningHandler([&](const QString& text) { said << text; });
    QTemporaryDir root;
    QDir dir(root.path());
    ASSERT_TRUE(dir.mkpath(QStringLiteral("presets/Fenra.fullPixType")));
    const QString folder = dir.filePath(QStringLiteral("presets/Fenra.fullPixType"));
    WatchedFifo fifo(folder + "/fifo");
    ASSERT_TRUE(fifo.made());
    {
        QFile sparse(folder + "/sparse");
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(qint64(1) << 40));
        QFile lines(folder + "/lines");
        ASSERT_TRUE(lines.open(QIODevice::WriteOnly));
        for (int i = 0; i < 1025; ++i)
            lines.write("pixtype=" + QByteArray::number(i % 5) + "\n");
    }
    const struct
    {
        const char* name;
        const char* warning;
    } cases[] = {
        {"fifo", "设置文件不是普通文件(是管道、设备或文件夹),无法读取:%1"},
        {"sparse", "设置文件过大(超过1 MB),无法读取:%1"},
        {"lines", "设置文件行数过多(超过1024行),无法读取:%1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        said.clear();
        const std::unique_ptr<Mlt::Properties> preset = AnalysisPresets::load(root.path(), c.name);
        ASSERT_TRUE(preset);
        EXPECT_EQ(preset->get("pixtype"), nullptr);
        EXPECT_STREQ(preset->get(AnalysisPresets::fileNameKey), c.name);
        EXPECT_EQ(said, QStringList{QString(c.warning).arg(folder + "/" + c.name) + "\n没有载入这个预设。"});
    }
    EXPECT_FALSE(fifo.heldAReader());
    setSettingsWarningHandler(nullptr);
}

TEST(VideoAnalyseVC, RangeControls)
{
    FixtureVideoSpec spec;
    spec.frames = 50;
    spec.audio = false;
    auto task = importTask(FixtureVideo::make(spec));
    VideoAnalyseVC tab;
    tab.setDraftContentObj(task.get());
    auto* f = tab.form();
    EXPECT_EQ(f->label_inouttime->text(), "in:0 - out:50");
    // The in-marker dragged to the middle.
    emit f->setOutIn_horizontalSlider->inTimeUpdate(0.5);
    EXPECT_EQ(task->getAnalyseInTime(), 25);
    EXPECT_EQ(f->label_inouttime->text(), "in:25 - out:50");
    // "|<-" at frame 40.
    task->seek(40);
    QTest::mouseClick(f->toolButton_setouttime, Qt::LeftButton);
    EXPECT_EQ(task->getAnalyseOutTime(), 40);
    EXPECT_DOUBLE_EQ(f->setOutIn_horizontalSlider->outRatio(), 0.8);
    // Fast mode and state.
    QTest::mouseClick(f->is_SubRecMode_checkBox, Qt::LeftButton);
    EXPECT_EQ(task->analyseSubRecModeType, 1);
    f->comboBox_analyse_State->setCurrentIndex(3);
    EXPECT_EQ(task->analyseState.load(), 3);

    // "->|" on a timeline without frames: nothing divides by its length.
    DraftContentObj empty;
    empty.initMultitrackModel();
    VideoAnalyseVC emptyTab;
    emptyTab.setDraftContentObj(&empty);
    QTest::mouseClick(emptyTab.form()->toolButton_setintime, Qt::LeftButton);
    EXPECT_TRUE(std::isfinite(emptyTab.form()->setOutIn_horizontalSlider->inRatio()));
    EXPECT_EQ(emptyTab.form()->setOutIn_horizontalSlider->inRatio(), 0.0);
}
