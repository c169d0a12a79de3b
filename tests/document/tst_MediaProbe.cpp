// Bad media, as an unlucky user or a hostile file gives them: each is refused
// with its reason by the one probe, by isLoadOK and by the import, quickly and
// without blocking; a task made from one ends in error when it is run.

#include "TaskFixture.h"
#include "document/MediaProbe.h"
#include "engines/StorableText.h"
#include "support/Bounded.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using fenra::test::bounded;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;
using fenra::test::importTask;

namespace {

// Returns the path it was given, so a table row can create its file and name it in one expression.
// An empty string means the file could not be opened for writing; callers that must not go on
// check for that.
QString writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(data);
    return path;
}

// Runs the ffmpeg command line tool and waits up to 60 seconds. The output path goes last, after
// the caller's arguments, as ffmpeg expects, and -y lets it overwrite. A tool that won't start,
// runs too long or exits with an error gives an empty string, so callers assert on the result
// before using it.
QString ffmpeg(const QStringList& args, const QString& out)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args + QStringList{out});
    // The wait comes first because an exit code means something only once the process has
    // finished.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString();
    return out;
}

// One row of the table below: a label for the failure messages, the file to offer, and what the
// refusal must say and be classed as.
struct BadMedia
{
    const char* name;
    QString path;
    const char* reason;  // part of the refusal text
    MediaProblem problem;
};

// A local HLS playlist of two one-second segments.
QString hlsPlaylist(const QString& path, const QString& first, const QString& second)
{
    // Both paths go in through one arg() call, which replaces the two markers in a single pass.
    // Chained calls would search the first path again, and a "%2" inside it would be replaced too.
    return writeFile(path, QStringLiteral("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                                          "#EXTINF:1.0,\n%1\n#EXTINF:1.0,\n%2\n#EXT-X-ENDLIST\n")
                               .arg(first, second)
                               .toUtf8());
}

} // namespace

TEST(MediaProbe, BadMediaIsRefusedWithItsReason)
{
    QTemporaryDir dir;
    FixtureVideoSpec spec;
    // These numbers come back at the end of the test, where the probe of the intact file must
    // report 160 by 90 and 25 frames.
    spec.width = 160;
    spec.height = 90;
    spec.frames = 25;
    const QString good = FixtureVideo::make(spec);
    ASSERT_FALSE(good.isEmpty());
    QFile source(good);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // The whole file is kept in memory so that prefixes of it can be written out: one half for the
    // truncated video, 200 bytes for the header alone.
    const QByteArray bytes = source.readAll();

    QByteArray noise(64 * 1024, '\0');
    // Noise without a random source, so each run probes the same bytes. Index 0 gives 13, index 1
    // gives 7932 % 251 = 151. The largest product, 65535 * 7919, is about 519 million and still
    // fits an int.
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    const QString fifo = dir.filePath(QStringLiteral("fifo.mp4"));
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // probe that opened it before checking the kind of file would hang.
    ASSERT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    const QString png = dir.filePath(QStringLiteral("still.png"));
    ASSERT_TRUE(picture.save(png));
    const QString pngAsVideo = dir.filePath(QStringLiteral("still.mp4"));
    // The same picture bytes under a video's suffix: the verdict has to come from the content,
    // since both names must be refused as a picture.
    ASSERT_TRUE(QFile::copy(png, pngAsVideo));
    const QString audio = ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"},
                                 dir.filePath(QStringLiteral("tone.m4a")));
    ASSERT_FALSE(audio.isEmpty());
    QDir().mkpath(dir.filePath(QStringLiteral("folder.mp4")));
    // A 14 KB text file: FFmpeg's "tty" reader shows a ".txt" as a picture.
    QByteArray text;
    // Each pass adds 44 or 45 bytes, and the loop stops at the first line that reaches 14336, so
    // the text ends on a whole line.
    for (int i = 0; text.size() < 14 * 1024; ++i)
        text += QByteArrayLiteral("2024-05-01 12:00:") + QByteArray::number(i % 60) + " worker started, all fine\n";
    // A real, playable segment. The playlists that name it are therefore refused for being
    // playlists, not because all their segments are bad.
    const QString segment = ffmpeg({"-i", good, "-c", "copy", "-f", "mpegts"}, dir.filePath(QStringLiteral("seg0.ts")));
    ASSERT_FALSE(segment.isEmpty());
    const QString fifoSegment = dir.filePath(QStringLiteral("fifo.ts"));
    ASSERT_EQ(mkfifo(fifoSegment.toUtf8().constData(), 0600), 0);
    // A Matroska file cut short: its index (cues) is at the end, and gone.
    const QString mkv = ffmpeg({"-i", good, "-c", "copy"}, dir.filePath(QStringLiteral("whole.mkv")));
    ASSERT_FALSE(mkv.isEmpty());
    QFile whole(mkv);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray mkvBytes = whole.readAll();

    // The literal is split because a hex escape takes as many hex digits as follow it. Written in
    // one piece, "\x01b" would be the single character U+001B instead of U+0001 followed by a "b".
    const QString controlName = dir.filePath(QStringLiteral("a\x01" "b.mp4"));
    ASSERT_TRUE(QFile::copy(good, controlName));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("d\x1b"))));
    // No split is needed here: the slash is not a hex digit, so it ends the escape.
    const QString controlFolder = dir.filePath(QStringLiteral("d\x1b/good.mp4"));
    ASSERT_TRUE(QFile::copy(good, controlFolder));

    // Many rows write their file while the array is being built, so all that they refer to must
    // exist by now. Reasons are matched as substrings, so a row may hold the full message or just
    // its telling part.
    const BadMedia cases[] = {
        {"a control character in its name", controlName, "不支持本文件：路径含有工程文件无法保存的字符（U+0001）",
         MediaProblem::Unsupported},
        {"a control character in its folder", controlFolder, "路径含有工程文件无法保存的字符（U+001B）",
         MediaProblem::Unsupported},
        {"empty file", writeFile(dir.filePath(QStringLiteral("empty.mp4")), QByteArray()), "文件为空",
         MediaProblem::NotMedia},
        {"random bytes", writeFile(dir.filePath(QStringLiteral("noise.mp4")), noise), "不支持本文件",
         MediaProblem::NotMedia},
        {"text", writeFile(dir.filePath(QStringLiteral("notes.mp4")), "these are notes\n"), "不支持本文件",
         MediaProblem::NotMedia},
        {"14 KB text file", writeFile(dir.filePath(QStringLiteral("notes.txt")), text), "不支持本文件",
         MediaProblem::NotMedia},
        {"14 KB log file", writeFile(dir.filePath(QStringLiteral("worker.log")), text), "不支持本文件",
         MediaProblem::NotMedia},
        {"ANSI art", writeFile(dir.filePath(QStringLiteral("art.ans")), text), "不支持本文件", MediaProblem::NotMedia},
        {"binary text", writeFile(dir.filePath(QStringLiteral("text.bin")), text), "不支持本文件",
         MediaProblem::NotMedia},
        {"truncated video", writeFile(dir.filePath(QStringLiteral("half.mp4")), bytes.left(bytes.size() / 2)),
         "文件数据不完整", MediaProblem::Incomplete},
        {"truncated Matroska", writeFile(dir.filePath(QStringLiteral("half.mkv")), mkvBytes.left(mkvBytes.size() / 2)),
         "文件数据不完整", MediaProblem::Incomplete},
        {"header only", writeFile(dir.filePath(QStringLiteral("head.mp4")), bytes.left(200)), "没有视频画面",
         MediaProblem::NoVideo},
        {"folder", dir.filePath(QStringLiteral("folder.mp4")), "不是普通文件", MediaProblem::Unreadable},
        {"missing path", dir.filePath(QStringLiteral("absent.mp4")), "文件不存在", MediaProblem::Unreadable},
        {"FIFO", fifo, "不是普通文件", MediaProblem::Unreadable},
        {"device", QStringLiteral("/dev/zero"), "不是普通文件", MediaProblem::Unreadable},
        {"http URL", QStringLiteral("http://127.0.0.1:9/clip.mp4"), "不是本地文件", MediaProblem::Unreadable},
        {"pipe protocol", QStringLiteral("pipe:0"), "不是本地文件", MediaProblem::Unreadable},
        {"PNG image", png, "图片不是视频", MediaProblem::NoVideo},
        {"PNG named .mp4", pngAsVideo, "图片不是视频", MediaProblem::NoVideo},
        {"audio only", audio, "没有视频画面", MediaProblem::NoVideo},
        {"HLS playlist with a FIFO segment",
         hlsPlaylist(dir.filePath(QStringLiteral("fifo.m3u8")), fifoSegment, segment), "播放列表",
         MediaProblem::Playlist},
        {"HLS playlist with an unreachable segment",
         hlsPlaylist(dir.filePath(QStringLiteral("far.m3u8")), segment, QStringLiteral("http://127.0.0.1:9/seg1.ts")),
         "播放列表", MediaProblem::Playlist},
        {"HLS playlist named .mp4",
         hlsPlaylist(dir.filePath(QStringLiteral("playlist.mp4")), fifoSegment, segment), "播放列表",
         MediaProblem::Playlist},
        {"concat list",
         writeFile(dir.filePath(QStringLiteral("list.ffconcat")),
                   QStringLiteral("ffconcat version 1.0\nfile '%1'\nfile '%2'\n").arg(good, fifoSegment).toUtf8()),
         "播放列表", MediaProblem::Playlist},
        {"DASH manifest",
         writeFile(dir.filePath(QStringLiteral("stream.mpd")),
                   "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                   "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" "
                   "mediaPresentationDuration=\"PT2S\"><Period><AdaptationSet mimeType=\"video/mp4\"><Representation "
                   "id=\"1\" bandwidth=\"1000\"><BaseURL>http://127.0.0.1:9/v.mp4</BaseURL></Representation>"
                   "</AdaptationSet></Period></MPD>"),
         "播放列表", MediaProblem::Playlist},
    };
    for (const BadMedia& c : cases) {
        SCOPED_TRACE(c.name);
        // Catches a row whose helper failed to write its file. An empty path would be refused as
        // well, but would test something else.
        ASSERT_FALSE(c.path.isEmpty());
        MediaInfo info;
        // Taken before the probe starts, for the time limit that the playlist rows are held to
        // below.
        const auto t0 = std::chrono::steady_clock::now();
        bounded(c.name, [&] { info = probeMedia(c.path); });
        EXPECT_FALSE(info.usable());
        // The reason is a UTF-8 byte string, so it is converted to compare with a QString. The
        // std::string checks further down search for its bytes directly.
        EXPECT_TRUE(info.error.contains(QString::fromUtf8(c.reason))) << info.error.toStdString();
        // Compared through their codes, so a mismatch prints two readable strings.
        EXPECT_STREQ(mediaProblemCode(info.problem), mediaProblemCode(c.problem));
        // Told from the first bytes: no segment is ever opened.
        if (c.problem == MediaProblem::Playlist)
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));

        std::string reason;
        // Starts at 0, the value a usable file gives, so the check for -1 passes only if the call
        // really set it.
        int loadable = 0;
        bounded(c.name, [&] { loadable = DraftContentObj::isLoadOK(c.path.toStdString(), &reason); });
        EXPECT_EQ(loadable, -1);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;

        // Declared outside the lambda so that the task outlives the bounded call and its state can
        // be examined afterwards.
        std::unique_ptr<DraftContentObj> task;
        bounded(c.name, [&] {
            task = std::make_unique<DraftContentObj>();
            task->initMultitrackModel();
            EXPECT_EQ(task->setUrl(c.path.toStdString()), -1);
        });
        // The failed setUrl leaves the task in existence, in state 5 and with the reason in its
        // output text.
        EXPECT_EQ(task->getState(), 5);
        EXPECT_NE(task->getOutInfo().find(c.reason), std::string::npos) << task->getOutInfo();
        // No clip on the clip track: nothing of the file reached MLT.
        Mlt::Playlist clips = fenra::test::clipTrack(*task);
        // A track with no entries passes as well as one holding just blanks; a single real clip
        // fails.
        for (int i = 0; i < clips.count(); ++i)
            EXPECT_TRUE(clips.is_blank(i));
    }

    // The good file passes all three.
    EXPECT_TRUE(probeMedia(mkv).usable()) << probeMedia(mkv).error.toStdString();
    const MediaInfo info = probeMedia(good);
    EXPECT_TRUE(info.usable()) << info.error.toStdString();
    EXPECT_EQ(info.problem, MediaProblem::None);
    EXPECT_EQ(info.width, 160);
    EXPECT_EQ(info.height, 90);
    EXPECT_EQ(info.frames, 25);
    EXPECT_EQ(DraftContentObj::isLoadOK(good.toStdString()), 0);
    // One frame on the timeline for each frame the probe counted.
    EXPECT_EQ(importTask(good)->model->getDuration(), 25);

    // The task a refused name makes keeps a name a project can hold.
    std::unique_ptr<DraftContentObj> named = importTask(controlName);
    // The file is "a", U+0001, "b.mp4": the control character is dropped and so is the suffix,
    // which leaves "ab".
    EXPECT_EQ(named->getName(), "ab");
    // Here -1 means that no unstorable character was found anywhere in the saved text.
    EXPECT_EQ(unstorableAt(named->saveXML()), -1);
}

// Inside a timeline a sound file is a medium too (a remix's music); what
// the probe refuses for any other reason stays refused.
TEST(MediaProbe, ClipMediaAdmitsSoundFiles)
{
    QTemporaryDir dir;
    FixtureVideoSpec spec;
    spec.width = 160;
    spec.height = 90;
    spec.frames = 25;
    const QString video = FixtureVideo::make(spec);
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    const QString png = dir.filePath(QStringLiteral("still.png"));
    ASSERT_TRUE(picture.save(png));
    const QString m4a = ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1.5", "-c:a", "aac"},
                               dir.filePath(QStringLiteral("tone.m4a")));
    const QString wav = ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5"},
                               dir.filePath(QStringLiteral("tone.wav")));
    // One assertion covers both results: either of them being empty fails it.
    ASSERT_FALSE(m4a.isEmpty() || wav.isEmpty());
    QFile whole(m4a);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    // The first 300 bytes of a sound file that passes whole, so its refusal is due to the cut.
    const QString cut = writeFile(dir.filePath(QStringLiteral("cut.m4a")), whole.readAll().left(300));
    const QString fifo = dir.filePath(QStringLiteral("fifo.wav"));
    ASSERT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);

    // The one number serves as verdict and as expected length: above 0 the file must be usable and
    // last about that long.
    struct Case
    {
        const char* name;
        QString path;
        int64_t milliseconds;  // 0: refused
    };
    const QString controlName = dir.filePath(QStringLiteral("t\x01.wav"));
    ASSERT_TRUE(QFile::copy(wav, controlName));
    const Case cases[] = {{"m4a", m4a, 1500}, {"wav", wav, 500}, {"picture", png, 0}, {"a control character", controlName, 0},
                          {"cut short", cut, 0}, {"FIFO", fifo, 0},
                          {"text", writeFile(dir.filePath(QStringLiteral("notes.wav")), "notes"), 0}};
    for (const Case& c : cases) {
        MediaInfo info;
        bounded(c.name, [&] { info = probeClipMedia(c.path); });
        EXPECT_EQ(info.usable(), c.milliseconds > 0) << c.name << " " << info.error.toStdString();
        if (c.milliseconds > 0) {
            // Sound has no picture frames, so its length is counted at 1000 frames a second and a
            // frame is a millisecond: 1.5 seconds should give about 1500. The margin of 30 accepts
            // 1470 to 1530; AAC stores sound in blocks of 1024 samples, about 23 ms at 44100 Hz,
            // so an exact match can't be expected.
            EXPECT_NEAR(double(info.frames), double(c.milliseconds), 30) << c.name;
            EXPECT_EQ(info.fpsNum, 1000);
            EXPECT_EQ(info.fpsDen, 1);
        }
    }
    // A file with pictures keeps its own frame count through this probe too: 25, not a number of
    // milliseconds.
    const MediaInfo clip = probeClipMedia(video);
    EXPECT_TRUE(clip.usable());
    EXPECT_EQ(clip.frames, 25);
    EXPECT_EQ(clip.width, 160);
}

// The import has already failed once here. The test then undoes that state by hand, so the error
// seen at the end must come from runMain itself.
TEST(MediaProbe, ATaskWithoutFramesEndsInErrorWhenRun)
{
    QTemporaryDir dir;
    const QString notes = writeFile(dir.filePath(QStringLiteral("notes.mp4")), "these are notes\n");
    auto task = std::make_unique<DraftContentObj>();
    task->initMultitrackModel();
    task->setUrl(notes.toStdString());
    task->setOutPathDir(dir.filePath(QStringLiteral("out")).toStdString());
    // Put back to waiting, as the batch list's reset does: the run itself must refuse.
    task->setResetState();
    // Set after the reset, so the run starts from this value whatever the reset does to the field.
    task->analyseState = 3;
    bounded("runMain", [&] { task->runMain(); });
    EXPECT_EQ(task->getState(), 5);
    EXPECT_FALSE(task->getOutInfo().empty());
    EXPECT_EQ(task->exportFileState, 1);
    EXPECT_TRUE(task->outFiles.empty());
    // A folder that doesn't exist lists as empty, so this holds whether or not the run created it.
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files).isEmpty());
}

namespace {

// Every descriptor this process may open taken, while it lives: the table
// is full, as a program holding many files at once finds it.
class FullDescriptorTable
{
public:
    // Lowers the soft limit to 512 at most, then duplicates descriptor 0 until dup fails.
    // Descriptor 0 has to be open, or the first dup would fail and nothing would be taken. With 0,
    // 1 and 2 open and a limit of 512, the loop takes 3 to 511.
    FullDescriptorTable()
    {
        getrlimit(RLIMIT_NOFILE, &m_was);
        rlimit low = m_was;
        // A limit of 1024 becomes 512, while one of 256 stays. The hard limit is left alone,
        // because an unprivileged process could not raise it again afterwards.
        low.rlim_cur = std::min<rlim_t>(m_was.rlim_cur, 512);
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd = dup(0); fd >= 0; fd = dup(0))
            m_taken.push_back(fd);
    }
    // Closes just the descriptors taken here, then puts the old limit back, so that later code can
    // open files again.
    ~FullDescriptorTable()
    {
        for (const int fd : m_taken)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &m_was);
    }

private:
    // The limits as found, read before anything is changed and restored at the end.
    rlimit m_was{};
    std::vector<int> m_taken;
};

} // namespace

// A probe that failed for want of a descriptor says nothing of the file: the
// same file, unchanged, opens in the next project and is relinked to.
TEST(MediaProbe, AFileThatCouldNotBeReadForTheMomentIsProbedAgain)
{
    QTemporaryDir dir;
    const QString source =
        FixtureVideo::copyTo(fenra::test::silentClip(160, 90, 25), dir.filePath(QStringLiteral("source.mp4")));
    ASSERT_FALSE(source.isEmpty());
    const QString text = importTask(source)->saveXML();
    // The loads below swap this path for another in the saved text. If it weren't there, the
    // replacement would change nothing and they would quietly open the source itself.
    ASSERT_TRUE(text.contains(source));
    // Files of their own, never probed before.
    const QString opened = dir.filePath(QStringLiteral("opened.mp4"));
    const QString relinked = dir.filePath(QStringLiteral("relinked.mp4"));
    // Both copies are made before the table is filled, since copying needs descriptors too.
    ASSERT_TRUE(QFile::copy(source, opened));
    ASSERT_TRUE(QFile::copy(source, relinked));
    {
        // The inner block sets how long the shortage lasts: the table is freed at its closing
        // brace, before any project is read.
        const FullDescriptorTable full;
        for (const QString& file : {opened, relinked}) {
            const MediaInfo refused = probeClipMedia(file);
            EXPECT_FALSE(refused.usable()) << file.toStdString();
            // Unreadable, not NotMedia: the failure is put down to the reading, not to the
            // content.
            EXPECT_EQ(refused.problem, MediaProblem::Unreadable) << refused.error.toStdString();
        }
    }
    const QString project = dir.filePath(QStringLiteral("p.fenrapro"));
    // The text is copied first because replace() edits in place and the original is needed again
    // below. The returned task is owned here.
    const std::unique_ptr<DraftContentObj> task(
        DraftContentObj::readProjectTask(QString(text).replace(source, opened), project));
    // Had the earlier refusal been remembered for this path, the project would come back unopened.
    EXPECT_FALSE(task->isUnopened()) << task->getOutInfo();

    // No file of this name is created, so the project loads with its medium missing.
    const std::unique_ptr<DraftContentObj> moved(DraftContentObj::readProjectTask(
        QString(text).replace(source, dir.filePath(QStringLiteral("moved.mp4"))), project));
    ASSERT_TRUE(moved->waitsForMedia());
    QString why;
    // The second half of the check: this file was also refused while the table was full, and
    // relinking has to accept it now.
    EXPECT_EQ(moved->relinkMedia(relinked, &why), 0) << why.toStdString();
    EXPECT_FALSE(moved->isUnopened());
}
