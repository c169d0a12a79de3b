/*
 * Builds remixes of small generated videos and looks at the timeline, the rendered frames, the
 * exported sound and the reopened project. A typical test writes materials to the fixture's
 * temporary folder, collects them with libraryOf, sets the options and calls build, or
 * buildFromShots when the shots are to be given rather than detected; the result lies in task.
 * Rows are counted from the top, so overlay and stickers come before the shots and music comes
 * after them. One test replays the draws of the seeded generator, so their order in the builder is
 * checked too.
 */
#include "RemixFixtures.h"
#include "document/TaskFixture.h"
#include "document/RowPictures.h"
#include "engines/Analyse_Mlt_TransNetV2.h"
#include "engines/PictureFile.h"
#include "engines/TaskServices.h"
#include "remix/MaterialLibraryUtil.h"
#include "remix/VideorRemixingOBJ.h"
#include "support/Bounded.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace fenra::test;

namespace {

// A cut is the first frame of a new shot. The defaults thus give the shots 0 to 16, 17 to 37 and
// 38 to 59, and an empty list gives one shot over the whole video.
FixtureVideoSpec cutsSpec(int fps = 25, int frames = 60, QList<int> cuts = {17, 38})
{
    FixtureVideoSpec spec;
    spec.fps = fps;
    spec.frames = frames;
    spec.background = FixtureBackground::Shots;
    spec.cuts = cuts;
    return spec;
}

// One colour, no cut: the detector finds a single shot.
FixtureVideoSpec flatSpec(int width = 320, int height = 180, int frames = 30)
{
    FixtureVideoSpec spec;
    spec.width = width;
    spec.height = height;
    spec.frames = frames;
    spec.background = FixtureBackground::Flat;
    spec.flatColor = QStringLiteral("0x4070a0");
    // Without sound of its own, so that whatever the export of the music test plays comes from the
    // added tone.
    spec.audio = false;
    return spec;
}
// The same colour as flatColor in flatSpec. The pixel checks compare against it, so the two must
// change together.
const QColor kFlat(0x40, 0x70, 0xa0);

// Holds what a build needs and leaves behind. GoogleTest makes a new fixture object for each test,
// so each starts with the same seed; several builds within one test go on drawing from the same
// generator.
class RemixBuilder : public ::testing::Test
{
protected:
    // Builds `path` with the given options and library.
    bool build(const QString& path, VideorRemixingOBJ_Parameters options = {}, ProducerGroup* library = nullptr)
    {
        // A new task for every build, because a build fills an empty timeline; the task of an
        // earlier build is freed here. The library is passed as a pointer and must live as long as
        // the builder uses it.
        task = newTask();
        builder.m_parameters = options;
        builder.m_library = library;
        builder.m_random = &random;
        QString source = path;
        return builder.run_from_filePath(*task, source, &error);
    }
    // Renders at the profile's own size, so that a pixel position in the image is a position in
    // the project, and sticker coordinates can be used as they are.
    QImage frame(int position)
    {
        return task->readTimelineImage(position, task->profile.width(), task->profile.height());
    }

    QTemporaryDir dir;
    // The zoom test makes a second generator with this same number to repeat the draws. Changing
    // it here alone breaks that test.
    QRandomGenerator random{20240601};
    VideorRemixingOBJ builder;
    std::unique_ptr<DraftContentObj> task;
    QString error;
};

TEST_F(RemixBuilder, EveryOptionOffPutsOnePlaylistPerShotInOrder)
{
    const QString path = FixtureVideo::make(cutsSpec());
    ASSERT_TRUE(build(path)) << error.toStdString();
    ASSERT_EQ(task->model->rowCount(), 1);
    const RemixShots expected{{0, 16}, {17, 37}, {38, 59}};
    // With every option off the shots' track is the sole row, hence row 0. Its entries are
    // playlists of their own, one per shot, which later carry that shot's filters.
    Mlt::Playlist track = task->model->getTrackPlaylist(0);
    ASSERT_EQ(track.count(), 3);
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<Mlt::Playlist> shot = clipPlaylist(*task, 0, i);
        ASSERT_TRUE(shot);
        EXPECT_EQ(filterServices(*shot), QStringList());
        ASSERT_EQ(shot->count(), 1);
        std::unique_ptr<Mlt::ClipInfo> cut(shot->clip_info(0));
        // In and out are frames of the source video, both included: the second shot 17 to 37 is 21
        // frames long, and 17 + 21 + 22 gives the 60 of the timeline.
        EXPECT_EQ(cut->frame_in, expected[size_t(i)].first) << i;
        EXPECT_EQ(cut->frame_out, expected[size_t(i)].second) << i;
        // Canonical paths are compared, since the resource may reach the file through a link or
        // another spelling of the folder.
        EXPECT_EQ(QFileInfo(QString::fromUtf8(cut->resource)).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
    }
    EXPECT_EQ(task->model->getDuration(), 60);
    EXPECT_EQ(QString::fromStdString(task->getName()), QFileInfo(path).baseName());
    EXPECT_EQ(task->getState(), 1);
}

TEST_F(RemixBuilder, ASourceOfThirtyFramesASecondKeepsItsWholeLength)
{
    const QString path = FixtureVideo::make(cutsSpec(30, 90, {45}));
    ASSERT_TRUE(build(path)) << error.toStdString();
    // The profile takes the rate of the source. At 25 frames a second the same three seconds would
    // be 75 frames and the end of the video would be counted wrongly.
    EXPECT_EQ(task->profile.frame_rate_num() / task->profile.frame_rate_den(), 30);
    EXPECT_EQ(task->model->getDuration(), 90);
    std::unique_ptr<Mlt::Playlist> last = clipPlaylist(*task, 0, task->model->getTrackPlaylist(0).count() - 1);
    ASSERT_TRUE(last);
    std::unique_ptr<Mlt::ClipInfo> cut(last->clip_info(0));
    // Frame 89 is the last of 90, so nothing is lost at the end of the last shot.
    EXPECT_EQ(cut->frame_out, 89);
}

TEST_F(RemixBuilder, MirrorOnAOneShotClipFlipsTheRenderedFrame)
{
    const QString path = FixtureVideo::make(cutsSpec(25, 30, {}));
    VideorRemixingOBJ_Parameters options;
    options.is_add_mirror = true;
    ASSERT_TRUE(build(path, options)) << error.toStdString();
    std::unique_ptr<Mlt::Playlist> shot = clipPlaylist(*task, 0, 0);
    ASSERT_TRUE(shot);
    EXPECT_EQ(filterServices(*shot), QStringList{QStringLiteral("avfilter.hflip")});
    // Brought to the 32-bit format before the comparison. The size is checked next, because both
    // pictures are read over the same rectangle.
    const QImage rendered = frame(10).convertToFormat(QImage::Format_RGB32);
    const QImage source = FixtureVideo::frame(path, 10);
    ASSERT_FALSE(rendered.isNull());
    ASSERT_EQ(rendered.size(), source.size());
    const QRect all = source.rect();
    // Both bounds are needed. Close to the mirrored source shows the flip; far from the source as
    // it is shows that the picture is not symmetric, without which the first check would pass
    // unflipped as well.
    EXPECT_LT(meanDifference(rendered, source.mirrored(true, false), all), 3.0);
    EXPECT_GT(meanDifference(rendered, source, all), 20.0);
}

TEST_F(RemixBuilder, ZoomRectanglesStayWithinTheirBoundsBeforeTheMirror)
{
    const QString path = FixtureVideo::make(cutsSpec());
    VideorRemixingOBJ_Parameters options;
    options.is_add_Filter_affine_xy = true;
    options.is_add_mirror = true;
    ASSERT_TRUE(build(path, options)) << error.toStdString();
    // The same draws again: two per zoom, then one for the mirror.
    QRandomGenerator again(20240601);
    // The rectangle is measured against the profile's size, which the build has set from the
    // video, so it is read after the build.
    const double W = task->profile.width();
    const double H = task->profile.height();
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<Mlt::Playlist> shot = clipPlaylist(*task, 0, i);
        ASSERT_TRUE(shot);
        // The three draws must come in the builder's order: scale, shift, mirror, shot after shot.
        // One more draw in the builder, or two exchanged, would shift every value after it.
        // generateDouble lies in 0 to 1 without 1, so the scale reaches 0.98 but not 1.18, and the
        // shift reaches -20 but not 20.
        const double scale = 0.98 + again.generateDouble() * (1.18 - 0.98);
        const double shift = again.generateDouble() * 40 - 20;
        // The remainders 0, 1 and 2 become 0, 1 and 0, so two draws in three mirror the shot.
        const bool mirrored = again.generate() % 3 % 2 == 0;
        QStringList filters{QStringLiteral("affine")};
        if (mirrored)
            filters << QStringLiteral("avfilter.hflip");
        EXPECT_EQ(filterServices(*shot), filters) << i;
        // Filter 0 is the zoom, as the list compared above has it first. The order matters: the
        // mirror then flips the picture already zoomed and shifted.
        std::unique_ptr<Mlt::Filter> affine(shot->filter(0));
        const mlt_rect r = affine->get_rect("transition.rect");
        const double s = r.w / W;
        // The distance from the centred place. With W = 320 and a width of 352 the scale is 1.1
        // and the centred x is -16, so an x of -6 means a shift of 10.
        const double dx = r.x - (W / 2 - r.w / 2);
        const double dy = r.y - (H / 2 - r.h / 2);
        EXPECT_GE(s, 0.98);
        EXPECT_LT(s, 1.18);
        EXPECT_NEAR(r.h / H, s, 1e-6);
        EXPECT_GE(dx, -20.0);
        EXPECT_LT(dx, 20.0);
        // One draw serves both axes, so the picture moves along the diagonal.
        EXPECT_NEAR(dx, dy, 1e-6);
        EXPECT_NEAR(s, scale, 1e-6);
        EXPECT_NEAR(dx, shift, 1e-6);
        EXPECT_EQ(r.o, 1.0);
        EXPECT_EQ(affine->get_int("transition.fill"), 1);
        EXPECT_EQ(affine->get_int("transition.distort"), 0);
    }
}

// Stickers of one colour over a flat video: which corners they cover.
struct StickerCase
{
    const char* name;
    int pictures;
    bool unreadableFirst;
    // Listed in the order the stickers take them: top left, bottom left, top right, bottom right.
    // The count is also the number of sticker tracks expected.
    QList<QPoint> covered;  // corners as (right?, bottom?)
};

class Stickers : public RemixBuilder, public ::testing::WithParamInterface<StickerCase>
{
};

TEST_P(Stickers, TakeTheCornersInOrder)
{
    // Two pictures take the two left corners, and six fill the four corners with two left over. An
    // unreadable file uses up no corner: the good picture beside it still lands at the top left.
    const StickerCase c = GetParam();
    const QColor magenta(255, 0, 255);
    QStringList files;
    for (int i = 0; i < c.pictures; ++i)
        files << flatPicture(dir.path(), QStringLiteral("s%1.png").arg(i), magenta);
    if (c.unreadableFirst) {
        // Neither producer opens it, whichever place the draw gives it.
        const QString bad = QDir(dir.path()).filePath(QStringLiteral("broken.png"));
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
        f.close();
        files.prepend(bad);
    }
    ProducerGroup library = libraryOf(files);
    VideorRemixingOBJ_Parameters options;
    options.is_add_PNG_TT = true;
    ASSERT_TRUE(build(FixtureVideo::make(flatSpec()), options, &library)) << error.toStdString();
    // One row for the shots and one for each sticker placed. A refused picture leaves no empty
    // track behind.
    ASSERT_EQ(task->model->rowCount(), 1 + c.covered.size());
    const QImage image = frame(5);
    ASSERT_FALSE(image.isNull());
    // 0.8 of the sticker over 0.2 of the video.
    const QColor blended(int(0.8 * 255 + 0.2 * kFlat.red()), int(0.2 * kFlat.green()),
                         int(0.8 * 255 + 0.2 * kFlat.blue()));
    // With kFlat at (64, 112, 160) and magenta, the blend is (216, 22, 236). The tolerance of 6
    // leaves room for rounding and colour conversion.
    for (int right = 0; right < 2; ++right)
        for (int bottom = 0; bottom < 2; ++bottom) {
            // In a frame 180 high the upper squares span rows 0 to 99 and the lower ones 80 to
            // 179, so they overlap. Their centres at rows 50 and 130 lie outside the shared rows,
            // where two stickers would blend twice.
            const QPoint centre(right ? image.width() - 50 : 50, bottom ? image.height() - 50 : 50);
            const bool covered = c.covered.contains(QPoint(right, bottom));
            EXPECT_TRUE(near(image.pixel(centre), covered ? blended : kFlat, 6))
                << c.name << " corner " << right << bottom << " " << std::hex << image.pixel(centre);
            // Just outside the 100 x 100 square: the video.
            const QPoint outside(right ? image.width() - 105 : 104, bottom ? image.height() - 105 : 104);
            EXPECT_TRUE(near(image.pixel(outside), kFlat, 6)) << c.name << " outside " << right << bottom;
        }
    // The task's thumbnail shows them too, at the row's size.
    const QImage thumbnail = *task->getThumbnail();
    // The thumbnail keeps the frame's proportions within the row's box, so the centre of the first
    // sticker is scaled down by the same ratio to find its pixel.
    ASSERT_EQ(thumbnail.size(), image.size().scaled(RowPictures::kThumbnailSize, Qt::KeepAspectRatio));
    const QPoint sticker(50 * thumbnail.width() / image.width(), 50 * thumbnail.height() / image.height());
    EXPECT_TRUE(near(thumbnail.pixel(sticker), blended, 6)) << std::hex << thumbnail.pixel(sticker);
    // Each sticker track: one playlist from frame 0 to D - 2, one picture not repeated.
    const int D = task->model->getDuration();
    // The sticker tracks lie above the shots, so the rows from 0 up to their number are theirs.
    for (int t = 0; t < c.covered.size(); ++t) {
        std::unique_ptr<Mlt::ClipInfo> span = task->model->getClipInfo(t, 0);
        EXPECT_EQ(span->frame_in, 0);
        // The end is included and stays one frame short of the timeline's last: with D = 30 the
        // last frame is 29 and the sticker ends at 28.
        EXPECT_EQ(span->frame_out, D - 2);
        std::unique_ptr<Mlt::Playlist> sticker = clipPlaylist(*task, t, 0);
        ASSERT_TRUE(sticker);
        ASSERT_EQ(sticker->count(), 1);
        std::unique_ptr<Mlt::ClipInfo> info(sticker->clip_info(0));
        EXPECT_EQ(info->repeat, 1);
        // Both filters sit on the picture inside the playlist, not on the playlist itself, so they
        // are looked up through the clip's producer.
        EXPECT_EQ(filterServices(*info->producer), (QStringList{QStringLiteral("affine"), QStringLiteral("brightness")}));
    }
}

INSTANTIATE_TEST_SUITE_P(, Stickers,
                         ::testing::Values(StickerCase{"two", 2, false, {{0, 0}, {0, 1}}},
                                           StickerCase{"six", 6, false, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
                                           StickerCase{"unreadable", 1, true, {{0, 0}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemixBuilder, TheBottomRightStickerOfA720pFrameStartsAt1180x620)
{
    QStringList files;
    for (int i = 0; i < 4; ++i)
        files << flatPicture(dir.path(), QStringLiteral("s%1.png").arg(i), Qt::yellow);
    ProducerGroup library = libraryOf(files);
    VideorRemixingOBJ_Parameters options;
    options.is_add_PNG_TT = true;
    ASSERT_TRUE(build(FixtureVideo::make(flatSpec(1280, 720, 10)), options, &library)) << error.toStdString();
    // Four stickers and the track of the shots.
    ASSERT_EQ(task->model->rowCount(), 5);
    // The last placed sticker is the top track.
    std::unique_ptr<Mlt::Playlist> sticker = clipPlaylist(*task, 0, 0);
    ASSERT_TRUE(sticker);
    std::unique_ptr<Mlt::ClipInfo> info(sticker->clip_info(0));
    std::unique_ptr<Mlt::Filter> affine = firstFilter(*info->producer, "affine");
    ASSERT_TRUE(affine);
    // The rectangle is written x/y:width x height and then the opacity. 1280 - 100 = 1180 and 720
    // - 100 = 620 put the square into the corner without a margin.
    EXPECT_STREQ(affine->get("transition.rect"), "1180/620:100x100 1");
    const QImage image = frame(3);
    // (1230, 670) is the centre of the square; (1175, 670) lies 5 pixels left of its edge and must
    // show the bare video.
    EXPECT_FALSE(near(image.pixel(1230, 670), kFlat, 6));
    EXPECT_TRUE(near(image.pixel(1175, 670), kFlat, 6));
}

TEST_F(RemixBuilder, AShortVideoStickerIsRepeatedAndCutToTheTimeline)
{
    // 100 frames against a timeline of 250, so one pass of the sticker cannot cover it.
    FixtureVideoSpec stickerSpec = flatSpec(100, 100, 100);
    stickerSpec.flatColor = QStringLiteral("0xff00ff");
    ProducerGroup library = libraryOf({FixtureVideo::make(stickerSpec)});
    VideorRemixingOBJ_Parameters options;
    options.is_add_PNG_TT = true;
    ASSERT_TRUE(build(FixtureVideo::make(flatSpec(320, 180, 250)), options, &library)) << error.toStdString();
    ASSERT_EQ(task->model->getDuration(), 250);
    std::unique_ptr<Mlt::Playlist> sticker = clipPlaylist(*task, 0, 0);
    ASSERT_TRUE(sticker);
    std::unique_ptr<Mlt::ClipInfo> info(sticker->clip_info(0));
    // 250 / 100 + 1 = 3 passes give 300 frames, more than needed; the span on the track cuts them
    // at frame 248. Frame 230, rendered below, falls into the third pass, which begins at 200.
    EXPECT_EQ(info->repeat, 3);
    std::unique_ptr<Mlt::ClipInfo> span = task->model->getClipInfo(0, 0);
    EXPECT_EQ(span->frame_in, 0);
    EXPECT_EQ(span->frame_out, 248);
    // Still on show after the video's first 100 frames.
    EXPECT_FALSE(near(frame(230).pixel(50, 50), kFlat, 6));
}

TEST_F(RemixBuilder, TheOverlayIsAddedToThePictureBelow)
{
    // The picture is 64 x 36, the same 16:9 as the video but five times smaller, so it must be
    // enlarged to reach the points near the edges.
    ProducerGroup library = libraryOf({}, {flatPicture(dir.path(), QStringLiteral("white.png"), Qt::white, 64, 36)});
    VideorRemixingOBJ_Parameters options;
    options.is_add_PNG_FILL = true;
    ASSERT_TRUE(build(FixtureVideo::make(flatSpec()), options, &library)) << error.toStdString();
    ASSERT_EQ(task->model->rowCount(), 2);
    std::unique_ptr<Mlt::Playlist> overlay = clipPlaylist(*task, 0, 0);
    ASSERT_TRUE(overlay);
    // The order is the order of processing: the placing comes before the blend mode, and the
    // brightness that sets the strength comes last.
    EXPECT_EQ(filterServices(*overlay), (QStringList{QStringLiteral("avfilter.volume"), QStringLiteral("affine"),
                                                     QStringLiteral("cairoblend_mode"), QStringLiteral("brightness")}));
    // Added at 0.1: each channel grows by a tenth of white, over the whole frame.
    const QColor added(kFlat.red() + 25, kFlat.green() + 25, kFlat.blue() + 25);
    // A tenth of 255 is 25, so (64, 112, 160) becomes (89, 137, 185). Ordinary blending at the
    // same strength would darken the video's share first and give (83, 126, 169), which the
    // tolerance of 4 tells apart.
    const QImage image = frame(5);
    // Two points near opposite corners and the middle, to show that the whole frame is covered.
    for (const QPoint p : {QPoint(5, 5), QPoint(160, 90), QPoint(314, 174)})
        EXPECT_TRUE(near(image.pixel(p), added, 4)) << std::hex << image.pixel(p);
}

} // namespace

namespace {

// The root of the mean square of the samples from `from` up to, but without, `to`. An empty range
// gives 0 instead of a division by zero, and the sum is kept in double so that many small squares
// do not get lost.
double rms(const std::vector<float>& sound, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(sound[i]) * sound[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

TEST_F(RemixBuilder, MusicLiesOnATrackOfItsOwnAndIsHeardInTheExport)
{
    // Half a second of tone under a silent clip of 1.2 s: repeated to cover it.
    ProducerGroup library = libraryOf({}, {}, {toneFile(dir.path(), QStringLiteral("tone.wav"), 0.5)});
    // The video has no sound and no other option is on, so a second track can come from the music
    // alone.
    VideorRemixingOBJ_Parameters options;
    options.is_add_BJ_MP3 = true;
    ASSERT_TRUE(build(FixtureVideo::make(flatSpec()), options, &library)) << error.toStdString();
    const QList<Track>& tracks = task->model->trackList();
    ASSERT_EQ(tracks.size(), 2);
    EXPECT_EQ(tracks[0].type, VideoTrackType);
    EXPECT_EQ(tracks[1].type, AudioTrackType);
    EXPECT_EQ(task->model->getTrackPlaylist(0).count(), 1);  // the one shot
    std::unique_ptr<Mlt::Playlist> music = clipPlaylist(*task, 1, 0);
    ASSERT_TRUE(music);
    std::unique_ptr<Mlt::ClipInfo> tone(music->clip_info(0));
    // The whole-number division plus one makes the passes cover the timeline. Half a second is 12
    // or 13 frames at 25 a second; either way 30 / length + 1 is 3.
    EXPECT_EQ(tone->repeat, 30 / tone->producer->get_length() + 1);
    // Ends at D - 2 like a sticker: 28 for a timeline of 30 frames.
    EXPECT_EQ(task->model->getClipInfo(1, 0)->frame_out, 28);

    const QString out = QDir(dir.path()).filePath(QStringLiteral("remix.mp4"));
    QString exportError;
    // The export is checked through the written file, since a track can look right in the model
    // and still be silent once encoded.
    ASSERT_EQ(task->ExportVideo(out, nullptr, &exportError), DraftContentObj::ExportFinished)
        << exportError.toStdString();
    const FixtureProbe probe = FixtureVideo::probe(out);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.audioCodec, QStringLiteral("aac"));
    // A profile of its own, so reading the export back does not depend on the task's settings.
    Mlt::Profile profile;
    Mlt::Producer exported(profile, "avformat", out.toUtf8().constData());
    ASSERT_TRUE(exported.is_valid());
    const std::vector<float> sound = renderSound(exported, 0, 28);
    ASSERT_FALSE(sound.empty());
    // Heard in the first half second and again in its repeat; quiet (0.1).
    const size_t half = sound.size() / 2;
    EXPECT_GT(rms(sound, 0, half), 0.002);
    EXPECT_GT(rms(sound, half, sound.size()), 0.002);
    // The upper bound shows that the music was turned down.
    EXPECT_LT(rms(sound, 0, sound.size()), 0.05);
}

TEST_F(RemixBuilder, NoTimerFilterAnywhereWithEveryOptionOn)
{
    ProducerGroup library =
        libraryOf({flatPicture(dir.path(), QStringLiteral("s.png"), Qt::red)},
                  {flatPicture(dir.path(), QStringLiteral("f.png"), Qt::gray)},
                  {toneFile(dir.path(), QStringLiteral("tone.wav"), 1)});
    // Five flags for the five stages: zoom, mirror, stickers, overlay and music.
    VideorRemixingOBJ_Parameters all{true, true, true, true, true};
    ASSERT_TRUE(build(FixtureVideo::make(cutsSpec()), all, &library)) << error.toStdString();
    EXPECT_EQ(task->model->rowCount(), 4);  // overlay, sticker, shots, music
    // The saved XML holds the filters of nested playlists and clips too, so one text search covers
    // every level that filterServices would have to visit one by one.
    const QString xml = task->saveXML();
    EXPECT_TRUE(xml.contains(QStringLiteral("cairoblend_mode")));
    EXPECT_FALSE(xml.contains(QStringLiteral("timer")));
}

// A remix saved in a project opens again with every stage's services.
TEST_F(RemixBuilder, ARemixWithEveryOptionOpensAgainFromItsProject)
{
    const QColor magenta(255, 0, 255);
    ProducerGroup library = libraryOf({flatPicture(dir.path(), QStringLiteral("s.png"), magenta)},
                                      {flatPicture(dir.path(), QStringLiteral("f.png"), Qt::gray)},
                                      {toneFile(dir.path(), QStringLiteral("tone.wav"), 0.5)});
    VideorRemixingOBJ_Parameters all{true, true, true, true, true};
    ASSERT_TRUE(build(FixtureVideo::make(flatSpec()), all, &library)) << error.toStdString();
    const QString project = QDir(dir.path()).filePath(QStringLiteral("remix.fenrapro"));
    // The project gets plain pointers; the task stays owned by the fixture.
    std::vector<TaskBasis*> saved{task.get()};
    ASSERT_EQ(ProjectFile::saveProject(saved, project.toStdString()), 0);
    std::string readError;
    std::vector<TaskBasis*> read = ProjectFile::readProject(project.toStdString(), readError);
    ASSERT_EQ(read.size(), 1u) << readError;
    // The reader hands over plain pointers to new tasks. Taking ownership at once frees the task
    // even when a later assertion leaves the test.
    std::unique_ptr<DraftContentObj> back(static_cast<DraftContentObj*>(read[0]));
    EXPECT_EQ(readError, "");
    EXPECT_EQ(back->getState(), 1) << back->getOutInfo();
    EXPECT_EQ(back->model->rowCount(), task->model->rowCount());
    EXPECT_EQ(back->model->trackList().last().type, AudioTrackType);
    EXPECT_EQ(back->model->getDuration(), task->model->getDuration());
    // The one sticker lies in the top left 100 x 100, so that square shows the zoom or mirror, the
    // overlay and the sticker together. Both frames are rendered before the sizes are compared, as
    // the difference needs equal sizes.
    const QImage before = frame(5);
    const QImage after = back->readTimelineImage(5, back->profile.width(), back->profile.height());
    ASSERT_EQ(after.size(), before.size());
    EXPECT_LT(meanDifference(after.convertToFormat(QImage::Format_RGB32), before.convertToFormat(QImage::Format_RGB32),
                             QRect(0, 0, 100, 100)),
              3.0);
}

// The files a remix's task reads are its video, its pictures and its sound,
// whether the task is open or waits, unopened, for one of them: no writer
// of the program may put a file in their place.
TEST_F(RemixBuilder, ItsTaskReadsTheVideoThePicturesAndTheSound)
{
    const QString sticker = flatPicture(dir.path(), QStringLiteral("s.png"), Qt::magenta);
    const QString overlay = flatPicture(dir.path(), QStringLiteral("f.png"), Qt::gray);
    const QString tone = toneFile(dir.path(), QStringLiteral("tone.wav"), 0.5);
    ProducerGroup library = libraryOf({sticker}, {overlay}, {tone});
    VideorRemixingOBJ_Parameters all{true, true, true, true, true};
    const QString video = FixtureVideo::make(flatSpec());
    ASSERT_TRUE(build(video, all, &library)) << error.toStdString();
    // Makes two lists comparable whatever their order and spelling. canonicalFilePath gives an
    // empty string for a file that is not there, so the files must exist when this runs.
    const auto sorted = [](QStringList files) {
        for (QString& file : files)
            file = QFileInfo(file).canonicalFilePath();
        files.sort();
        return files;
    };
    // One of each kind, which leaves nothing to chance: with a single material per list, the draw
    // cannot pick another.
    const QStringList expected = sorted({video, sticker, overlay, tone});
    EXPECT_EQ(sorted(task->mediaFiles()), expected);

    const QString project = QDir(dir.path()).filePath(QStringLiteral("remix.fenrapro"));
    std::vector<TaskBasis*> saved{task.get()};
    ASSERT_EQ(ProjectFile::saveProject(saved, project.toStdString()), 0);
    // The sound is moved between saving and reading, so the project is read while one of its files
    // is missing and the task stays unopened.
    const QString away = tone + QStringLiteral(".away");
    ASSERT_TRUE(QFile::rename(tone, away));
    std::string readError;
    std::vector<TaskBasis*> read = ProjectFile::readProject(project.toStdString(), readError);
    ASSERT_EQ(read.size(), 1u) << readError;
    std::unique_ptr<DraftContentObj> waiting(static_cast<DraftContentObj*>(read[0]));
    ASSERT_TRUE(waiting->isUnopened());
    // Put back before the lists are compared, or the sound's path would turn empty in sorted. The
    // task has not been opened by this: its list has to come from what the project stored.
    ASSERT_TRUE(QFile::rename(away, tone));
    EXPECT_EQ(sorted(waiting->mediaFiles()), expected);
}

// The most shots a remix keeps, each zoomed and mirrored, with every option
// stage after them, still open from the project: the task's count takes the
// entries of the shots' own playlists as the project reader does.
TEST_F(RemixBuilder, TheMostShotsWithEveryOptionOpenAgainFromTheProject)
{
    ProducerGroup library = libraryOf({flatPicture(dir.path(), QStringLiteral("s.png"), Qt::magenta)},
                                      {flatPicture(dir.path(), QStringLiteral("f.png"), Qt::gray)},
                                      {toneFile(dir.path(), QStringLiteral("tone.wav"), 0.5)});
    // Fifty shots more than are kept. With a frame each, the last kept shot has to take in 51
    // frames.
    const int frames = VideorRemixingOBJ::kMaxShots + 50;
    const QString video = FixtureVideo::make(flatSpec(160, 90, frames));
    RemixShots shots;
    // The shots are given by hand, because the detector would find a single shot in a video of one
    // colour.
    for (int i = 0; i < frames; ++i)
        shots.push_back({i, i});
    task = newTask();
    builder.m_parameters = VideorRemixingOBJ_Parameters{true, true, true, true, true};
    builder.m_library = &library;
    builder.m_random = &random;
    ASSERT_TRUE(builder.buildFromShots(*task, video, shots, &error)) << error.toStdString();
    // Overlay and stickers push the shots' track down, so its row is asked for instead of taken as
    // 0.
    EXPECT_EQ(task->model->getTrackPlaylist(task->model->clipTrack().row).count(), VideorRemixingOBJ::kMaxShots);
    // The same bound is checked on the finished task here and by the reader below. A remix that
    // passed one and failed the other could be saved but not opened.
    EXPECT_TRUE(taskBoundsProblem(task->counts()).isEmpty()) << taskBoundsProblem(task->counts()).toStdString();
    const std::string project = QDir(dir.path()).filePath(QStringLiteral("remix.fenrapro")).toStdString();
    ASSERT_EQ(ProjectFile::saveProject({task.get()}, project), 0);
    std::string readError;
    std::vector<TaskBasis*> read = ProjectFile::readProject(project, readError);
    ASSERT_EQ(read.size(), 1u) << readError;
    std::unique_ptr<DraftContentObj> back(static_cast<DraftContentObj*>(read[0]));
    // An unopened task would come back as an entry too, so the number of tasks read does not prove
    // that this one opened.
    EXPECT_FALSE(back->isUnopened()) << back->getOutInfo();
    EXPECT_EQ(back->model->getDuration(), task->model->getDuration());
}

// One picture rule for a material and for a project's picture: what the
// remix admits, by its bytes and whatever its name, its saved project opens
// again; a picture whose header declares more than the bound is refused by
// both, from its header alone.
TEST_F(RemixBuilder, WhatTheRemixAdmitsItsProjectOpensAgain)
{
    // Three pictures whose names say nothing or the wrong thing: no suffix, a PNG named .mp4, and
    // a real WebP. The verdict has to come from their bytes.
    const QString noSuffix = flatPicture(dir.path(), QStringLiteral("sticker"), Qt::red, 8, 8);
    const QString namedMp4 = flatPicture(dir.path(), QStringLiteral("still.png"), Qt::green, 8, 8);
    ASSERT_TRUE(QFile::rename(namedMp4, QDir(dir.path()).filePath(QStringLiteral("still.mp4"))));
    const QString webp = QDir(dir.path()).filePath(QStringLiteral("s.webp"));
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::blue);
    ASSERT_TRUE(small.save(webp, "WEBP"));
    const QString bound = QStringLiteral("超过 4000 万像素");
    // The bound in the messages is 40 million pixels. 65535 x 1000, the smallest of the oversized
    // ones, declares 65.5 million, and 30000 x 20000 declares 600 million.
    const struct
    {
        QString path;
        // Left empty for the files that are judged only by whether both checks agree. A BMP stored
        // from the top down declares a negative height: -20000 must be read as 20000 and not slip
        // under the bound.
        QSize declared;  // valid for a bomb
    } cases[] = {
        {noSuffix, {}},
        {QDir(dir.path()).filePath(QStringLiteral("still.mp4")), {}},
        {webp, {}},
        {flatPicture(dir.path(), QStringLiteral("s.png"), Qt::gray, 8, 8), {}},
        {textFile(dir.path(), QStringLiteral("text.png"), "no picture\n"), {}},
        {headerBomb(dir.path(), QStringLiteral("bomb.jpg"), "jpeg", 30000, 20000), {30000, 20000}},
        {headerBomb(dir.path(), QStringLiteral("bomb.gif"), "gif", 65535, 1000), {65535, 1000}},
        {headerBomb(dir.path(), QStringLiteral("bomb.bmp"), "bmp", 30000, 20000), {30000, 20000}},
        {headerBomb(dir.path(), QStringLiteral("top-down.bmp"), "bmp", 30000, -20000), {30000, 20000}},
        {headerBomb(dir.path(), QStringLiteral("lossy.webp"), "webp-vp8", 16000, 16000), {16000, 16000}},
        {headerBomb(dir.path(), QStringLiteral("lossless.webp"), "webp-vp8l", 16384, 16384), {16384, 16384}},
        {headerBomb(dir.path(), QStringLiteral("extended.webp"), "webp-vp8x", 100000, 100000), {100000, 100000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const MaterialCheck material = checkMaterial(c.path);
        const QString project = taskPropertyProblem("producer", "pixbuf", "resource", c.path);
        // States no verdict of its own, only that both give the same one: a material is usable
        // exactly when the project check finds no problem.
        EXPECT_EQ(material.usable(), project.isEmpty()) << material.error.toStdString() << " / "
                                                        << project.toStdString();
        if (!c.declared.isValid())
            continue;
        QFile file(c.path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.readAll();
        // The whole file is shorter than 64 bytes, so it holds a header and no picture. The size
        // can therefore come from nothing but the header.
        EXPECT_LT(head.size(), 64);
        EXPECT_EQ(declaredPictureSize(head, sniffPicture(head)), c.declared);
        EXPECT_TRUE(material.error.contains(bound)) << material.error.toStdString();
        EXPECT_TRUE(project.contains(bound)) << project.toStdString();
    }

    // Stickers MLT's picture reader opens here (its WebP reader is not
    // installed), saved in a project and read back.
    ProducerGroup library = libraryOf({noSuffix, QDir(dir.path()).filePath(QStringLiteral("still.mp4"))});
    VideorRemixingOBJ_Parameters options;
    options.is_add_PNG_TT = true;
    ASSERT_TRUE(build(FixtureVideo::make(flatSpec()), options, &library)) << error.toStdString();
    // Checked before the rows, so a refused sticker is reported with its reason and not just as a
    // missing track.
    EXPECT_TRUE(builder.m_refusedMaterials.isEmpty()) << builder.m_refusedMaterials.join('\n').toStdString();
    ASSERT_EQ(task->model->rowCount(), 3);
    const QString path = QDir(dir.path()).filePath(QStringLiteral("remix.fenrapro"));
    std::vector<TaskBasis*> saved{task.get()};
    ASSERT_EQ(ProjectFile::saveProject(saved, path.toStdString()), 0);
    std::string readError;
    std::vector<TaskBasis*> read = ProjectFile::readProject(path.toStdString(), readError);
    ASSERT_EQ(read.size(), 1u) << readError;
    std::unique_ptr<DraftContentObj> back(static_cast<DraftContentObj*>(read[0]));
    EXPECT_FALSE(back->isUnopened()) << back->unreadReason().toStdString();
    EXPECT_EQ(back->model->rowCount(), task->model->rowCount());
}

// A WebP picture, which MLT's picture reader cannot open here, is refused
// with the reason by the remix and by the project alike, where it would
// otherwise leave its sticker blank without a word.
TEST_F(RemixBuilder, AWebpPictureIsRefusedWithTheReason)
{
    // Named .png but saved as WebP below, so a check that went by the suffix would let it through.
    const QString webp = QDir(dir.path()).filePath(QStringLiteral("sticker.png"));
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::blue);
    ASSERT_TRUE(small.save(webp, "WEBP"));
    const QString reason = QStringLiteral("WebP 图片无法打开(图片读取器不支持 WebP),请换用 PNG 或 JPEG");
    EXPECT_EQ(checkMaterial(webp).error, reason);
    const QString project = taskPropertyProblem("producer", "pixbuf", "resource", webp);
    // The project check sets the same reason in brackets within a longer message, so the text is
    // searched, not compared as a whole.
    EXPECT_TRUE(project.contains(QLatin1Char('(') + reason + QLatin1Char(')'))) << project.toStdString();

    ProducerGroup library = libraryOf({webp});
    VideorRemixingOBJ_Parameters options;
    options.is_add_PNG_TT = true;
    builder.m_parameters = options;
    builder.m_library = &library;
    builder.m_random = &random;
    task = newTask();
    // The build succeeds although its one material is refused: the stage is left out and the shots
    // remain. {0, 29} is the whole video of 30 frames.
    ASSERT_TRUE(builder.buildFromShots(*task, FixtureVideo::make(flatSpec()), {{0, 29}}, &error))
        << error.toStdString();
    EXPECT_EQ(task->model->rowCount(), 1); // the shots alone
    // An entry is the path, a colon and the reason, and it must be the only one.
    EXPECT_EQ(builder.m_refusedMaterials, QStringList{webp + QStringLiteral(": ") + reason});
}

// A video or material whose path a project file cannot hold is refused with
// the reason; the remix made of the rest saves and opens again whole.
TEST_F(RemixBuilder, PathsATaskCouldNotKeepAreRefusedWithTheReason)
{
    // The placeholder takes the code point of the first offending character, such as U+0004, since
    // the character itself would be invisible in the message.
    const QString reason = QStringLiteral("路径含有工程文件无法保存的字符（%1），请先给文件或文件夹改名");
    // Control characters are legal in file names on Linux but cannot be written in XML 1.0, not
    // even as references. A different one in each name shows which file a message is about.
    const QString sticker = flatPicture(dir.path(), QStringLiteral("s\x01.png"), Qt::red);
    const QString overlay = flatPicture(dir.path(), QStringLiteral("f\x02.png"), Qt::gray);
    const QString music = toneFile(dir.path(), QStringLiteral("t\x03.wav"), 0.5);
    const QString video = QDir(dir.path()).filePath(QStringLiteral("v\x04.mp4"));
    ASSERT_TRUE(QFile::copy(FixtureVideo::make(flatSpec()), video));
    // A refused video fails the build, as there is nothing to cut. A refused material further down
    // is merely left out.
    EXPECT_FALSE(build(video));
    EXPECT_TRUE(error.contains(reason.arg("U+0004"))) << error.toStdString();

    // The check every material goes through, picture or sound.
    EXPECT_EQ(checkMaterial(overlay).error, reason.arg("U+0002"));
    // Sound gets the same reason behind a prefix of its own, so the two kinds are compared with
    // different texts.
    EXPECT_EQ(checkMaterial(music).error, QStringLiteral("不支持本文件：") + reason.arg("U+0003"));

    ProducerGroup library = libraryOf({sticker});
    VideorRemixingOBJ_Parameters options;
    options.is_add_PNG_TT = true;
    ASSERT_TRUE(build(FixtureVideo::make(flatSpec()), options, &library)) << error.toStdString();
    EXPECT_TRUE(builder.m_refusedMaterials.contains(sticker + QStringLiteral(": ") + reason.arg("U+0001")))
        << builder.m_refusedMaterials.join('\n').toStdString();
    const QString path = QDir(dir.path()).filePath(QStringLiteral("remix.fenrapro"));
    QString refusal;
    // Saved and read back to show that the refused path left no trace in the task that would spoil
    // the project.
    const auto read = fenra::test::savedAndReopened({task.get()}, path, &refusal);
    ASSERT_EQ(read.size(), 1u) << refusal.toStdString();
    EXPECT_FALSE(read[0]->isUnopened()) << read[0]->getOutInfo();
    EXPECT_EQ(read[0]->model->getDuration(), task->model->getDuration());
}

// What makes a build fail, and that it leaves the task as it was.
struct FailureCase
{
    const char* name;
    bool notMedia;
    // Given to buildFromShots directly. The case that is not a video has a valid range, so it must
    // fail at the file and not for want of shots.
    RemixShots shots;
};

class BuildFailures : public RemixBuilder, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(BuildFailures, LeaveTheTaskUntouched)
{
    const FailureCase c = GetParam();
    QString path = FixtureVideo::make(cutsSpec());
    if (c.notMedia) {
        path = QDir(dir.path()).filePath(QStringLiteral("notes.mp4"));
        // The file is closed at the end of this block, which writes the buffered text before
        // anything reads it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a video at all");
    }
    task = newTask();
    // Taken before the attempt. The failed build must not have set the profile to the video's size
    // or put anything on the timeline.
    const int width = task->profile.width();
    const int duration = task->model->getDuration();
    // Detection has to fail on such a file as well: it gives no shots, not a single shot over the
    // whole length.
    if (c.notMedia)
        EXPECT_TRUE(VideorRemixingOBJ::detectShots(path, {}, {}, &error).empty());
    EXPECT_FALSE(builder.buildFromShots(*task, path, c.shots, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(task->profile.width(), width);
    EXPECT_EQ(task->model->getDuration(), duration);
    // A new task has one empty row and the name "unname"; both must still be there.
    EXPECT_EQ(task->model->rowCount(), 1);
    EXPECT_EQ(task->getName(), "unname");
    EXPECT_TRUE(task->getUrl().empty());
}

// The video has frames 0 to 59. {60, 80} begins just past the end and {12, 3} ends before it
// begins, so neither leaves a usable range.
INSTANTIATE_TEST_SUITE_P(, BuildFailures,
                         ::testing::Values(FailureCase{"notMedia", true, {{0, 10}}},
                                           FailureCase{"noShots", false, {}},
                                           FailureCase{"shotsPastTheEnd", false, {{60, 80}, {12, 3}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Materials that would block the build or decode to gigabytes are refused,
// with the reason, before anything opens them, whichever stage draws them;
// the build stays within 200 MB meanwhile.
TEST_F(RemixBuilder, HostileMaterialsAreRefusedUnopened)
{
    const QString video = FixtureVideo::make(flatSpec());
    // The playlists below name this FIFO as their segment. Opening a FIFO for reading waits until
    // something writes to it, so a build that followed the playlist would hang.
    const QString segment = QFileInfo(fifoFile(dir.path(), QStringLiteral("segment.ts"))).fileName();
    const QString notMaterial = QStringLiteral("素材不是可识别的图片、视频或声音文件");
    // A small picture whose name the picture reader would take for other
    // files: `other` lies beside it in a folder of its own, a FIFO or a
    // picture that decodes to 6 GB.
    const auto nameFor = [&](const char* folder, const char* name, const char* other, bool bomb) {
        const QString path = QDir(dir.path()).filePath(QLatin1String(folder));
        EXPECT_TRUE(QDir().mkpath(path));
        if (bomb)
            pngBomb(path, QLatin1String(other), 60000, 60000);
        else
            fifoFile(path, QLatin1String(other));
        return flatPicture(path, QLatin1String(name), Qt::red, 8, 8);
    };
    const QString sequence = QStringLiteral("图片名含有 %，会被读作一串图片");
    const struct {
        const char* name;
        QString path;
        QString reason;
    } cases[] = {
        {"picture declaring 30000x30000", pngBomb(dir.path(), QStringLiteral("bomb.png"), 30000, 30000),
         QStringLiteral("图片尺寸 30000x30000 超过 4000 万像素")},
        {"HLS playlist named .png",
         textFile(dir.path(), QStringLiteral("hls.png"),
                  "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + segment.toUtf8() + "\n#EXT-X-ENDLIST\n"),
         notMaterial},
        {"HLS playlist named .mp3",
         textFile(dir.path(), QStringLiteral("hls.mp3"),
                  "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + segment.toUtf8() + "\n#EXT-X-ENDLIST\n"),
         notMaterial},
        {"concat list named .png",
         textFile(dir.path(), QStringLiteral("list.png"), "ffconcat version 1.0\nfile '" + segment.toUtf8() + "'\n"),
         notMaterial},
        {"FIFO named .png", fifoFile(dir.path(), QStringLiteral("fifo.png")), QStringLiteral("素材不是普通文件")},
        {"sequence name beside a FIFO", nameFor("fifo", "s%d.png", "s0.png", false), sequence},
        {"sequence name beside a picture bomb", nameFor("bomb", "s%d.png", "s1.png", true), sequence},
        {"folder name beside a FIFO", nameFor("folder", ".all.png", "fifo.png", false),
         QStringLiteral("图片名含有 /.all.，会被读作整个文件夹")},
    };
    double peakGrowth = 0;
    for (const auto& c : cases)
        for (int stage = 0; stage < 3; ++stage) {
            SCOPED_TRACE(std::string(c.name) + " in stage " + std::to_string(stage));
            VideorRemixingOBJ_Parameters options;
            options.is_add_PNG_TT = stage == 0;
            options.is_add_PNG_FILL = stage == 1;
            options.is_add_BJ_MP3 = stage == 2;
            QStringList lists[3];
            lists[stage] << c.path;
            ProducerGroup library = libraryOf(lists[0], lists[1], lists[2]);
            builder.m_parameters = options;
            builder.m_library = &library;
            builder.m_random = &random;
            task = newTask();
            bool built = false;
            // Made just before the build, so the growth it reports is that of this build and not
            // of the files prepared above.
            const PeakMemory peak;
            // The result is carried out through built, which stays false unless the call inside
            // comes to its end.
            bounded(c.name, [&] { built = builder.buildFromShots(*task, video, {{0, 29}}, &error); });
            peakGrowth = std::max(peakGrowth, peak.growthMegabytes());
            EXPECT_LT(peak.growthMegabytes(), 200);
            // The build must succeed without the material; a refusal is reported in
            // m_refusedMaterials and not through error.
            ASSERT_TRUE(built) << error.toStdString();
            EXPECT_EQ(task->model->rowCount(), 1); // the shots alone
            EXPECT_EQ(builder.m_refusedMaterials, QStringList{c.path + QStringLiteral(": ") + c.reason});
        }
    // Keeps the largest growth of the 24 builds in the test report, where a slow rise shows before
    // the limit is reached.
    RecordProperty("peakGrowthMegabytes", QString::number(peakGrowth, 'f', 1).toStdString());
}

// A material is opened as the container its bytes show, whatever its name.
TEST_F(RemixBuilder, AMaterialIsOpenedAsWhatItsBytesShow)
{
    FixtureVideoSpec stickerSpec = flatSpec(100, 100, 50);
    const QString clip = FixtureVideo::make(stickerSpec);
    const QString videoNamedPng = QDir(dir.path()).filePath(QStringLiteral("moving.png"));
    // A copy, as the generated video itself keeps its name for other uses.
    ASSERT_TRUE(QFile::copy(clip, videoNamedPng));
    const QString pictureNamedMp4 = QDir(dir.path()).filePath(QStringLiteral("still.mp4"));
    ASSERT_TRUE(QFile::rename(flatPicture(dir.path(), QStringLiteral("still.png"), Qt::magenta), pictureNamedMp4));
    const struct {
        QString path;
        // The MLT service expected to open it: avformat for the moving picture, pixbuf for the
        // still one, each against what the suffix suggests.
        const char* service;
    } cases[] = {{videoNamedPng, "avformat"}, {pictureNamedMp4, "pixbuf"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ProducerGroup library = libraryOf({c.path});
        VideorRemixingOBJ_Parameters options;
        options.is_add_PNG_TT = true;
        builder.m_parameters = options;
        builder.m_library = &library;
        task = newTask();
        ASSERT_TRUE(builder.buildFromShots(*task, FixtureVideo::make(flatSpec()), {{0, 29}}, &error));
        EXPECT_TRUE(builder.m_refusedMaterials.isEmpty()) << builder.m_refusedMaterials.join('\n').toStdString();
        ASSERT_EQ(task->model->rowCount(), 2);
        std::unique_ptr<Mlt::Playlist> sticker = clipPlaylist(*task, 0, 0);
        ASSERT_TRUE(sticker);
        std::unique_ptr<Mlt::ClipInfo> info(sticker->clip_info(0));
        // The playlist holds a cut of the producer. The service that opened the file is a property
        // of its parent.
        Mlt::Producer parent(info->producer->parent());
        EXPECT_STREQ(parent.get("mlt_service"), c.service);
    }
}

// A remix keeps at most kMaxShots shots, the rest of the video joined to the
// last one kept, so that its saved project stays within a task's entries.
TEST(RemixShotsWithin, TheShotsPastTheBoundJoinTheLastKept)
{
    const struct
    {
        RemixShots shots;
        // The number of shots to keep. With 2 of the four shots, {0, 9} stays and {10, 19} is
        // stretched to 39; with 1 the first takes in everything. A list exactly as long as the
        // bound comes back unchanged.
        size_t most;
        RemixShots kept;
    } cases[] = {
        {{{0, 9}, {10, 19}, {20, 29}}, 3, {{0, 9}, {10, 19}, {20, 29}}},
        {{{0, 9}, {10, 19}, {20, 29}, {30, 39}}, 2, {{0, 9}, {10, 39}}},
        {{{0, 9}, {10, 19}}, 1, {{0, 19}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shotsWithin(c.shots, c.most), c.kept);
    // The most a remix holds, two entries each, leaves room for its option stages.
    EXPECT_LE(2 * VideorRemixingOBJ::kMaxShots + 64, kMaxTaskEntries);
}

// The build counts the shots it joined to the last one kept: none while
// every shot is a clip of its own, the rest of the video's past the bound.
TEST_F(RemixBuilder, TheBuildCountsTheShotsItJoined)
{
    const int many = VideorRemixingOBJ::kMaxShots + 7;
    // The joined count is given as a range: past the bound at least 7 must be joined, and at most
    // all but one, since one clip remains.
    const struct
    {
        int shots;
        int leastJoined;
        int mostJoined;
    } cases[] = {{3, 0, 0}, {many, 7, many - 1}};
    const QString path = FixtureVideo::make(flatSpec(64, 36, many));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shots);
        RemixShots shots;
        for (int i = 0; i < c.shots; ++i)
            shots.push_back({i, i});
        task = newTask();
        // Set to a value no build can give, so that a build which forgot to write the count would
        // fail the checks.
        builder.m_joinedShots = -1;
        ASSERT_TRUE(builder.buildFromShots(*task, path, shots, &error)) << error.toStdString();
        const int clips = task->model->getTrackPlaylist(0).count();
        // Every shot without a clip of its own counts as joined: three shots in three clips give
        // 0.
        EXPECT_EQ(builder.m_joinedShots, c.shots - clips);
        EXPECT_GE(builder.m_joinedShots, c.leastJoined);
        EXPECT_LE(builder.m_joinedShots, c.mostJoined);
        // The last clip reaches the last joined shot.
        std::unique_ptr<Mlt::Playlist> last = clipPlaylist(*task, 0, clips - 1);
        ASSERT_TRUE(last);
        std::unique_ptr<Mlt::ClipInfo> cut(last->clip_info(0));
        // Shots have one frame each, so the last one is frame shots - 1. The clip must end there:
        // nothing is dropped when shots are joined, and for three shots it ends at 2 although the
        // video goes on.
        EXPECT_EQ(cut->frame_out, c.shots - 1);
    }
}

TEST(RemixDetection, StopsWhenAsked)
{
    const QString path = FixtureVideo::make(cutsSpec());
    QString error;
    int polls = 0;
    // The first five questions are answered with no and the sixth with yes, so the detector is
    // stopped in the middle of its work and not before it begins. Shots found up to then are not
    // handed out: the list is empty and the error says that detection was stopped.
    const RemixShots shots = VideorRemixingOBJ::detectShots(path, [&] { return ++polls > 5; }, {}, &error);
    EXPECT_TRUE(shots.empty());
    EXPECT_EQ(error, QStringLiteral("镜头检测已停止"));
}

} // namespace
