#include "document/OutputFile.h"
#include "settings/RegularFile.h"
#include "settings/WholeFile.h"
#include "support/LinkLayouts.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <functional>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <thread>
#include <vector>

TEST(OutputFile, BaseNameIsAPlainFileName)
{
    const struct
    {
        std::string name;
        const char* base;
    } cases[] = {
        {"clip", "clip"},
        {"a.b", "a.b"},
        {"My.clip.mp4", "My.clip.mp4"},
        {"a.part1", "a.part1"},
        {".hidden", "hidden"},
        {"字幕 视频", "字幕 视频"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\evil.mp4", "evil.mp4"},
        {"/abs/path/name", "name"},
        {"sub/", "output"},
        {"..", "output"},
        {"", "output"},
        {"line\nbreak", "linebreak"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutputFile::baseName(c.name), QString::fromUtf8(c.base)) << c.name;
}

TEST(OutputFile, FreePathSkipsEveryTakenName)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    EXPECT_EQ(OutputFile::freePath(d, QStringLiteral("clip"), QStringLiteral("mp4")), d + QStringLiteral("/clip.mp4"));
    QFile(d + QStringLiteral("/clip.mp4")).open(QIODevice::WriteOnly);
    QFile(d + QStringLiteral("/clip_1.mp4")).open(QIODevice::WriteOnly);
    EXPECT_EQ(OutputFile::freePath(d, QStringLiteral("clip"), QStringLiteral("mp4")), d + QStringLiteral("/clip_2.mp4"));
    // A folder or a dangling link of that name is taken too: the export could not replace it.
    QDir(d).mkdir(QStringLiteral("clip_2.mp4"));
    QFile::link(d + QStringLiteral("/nowhere"), d + QStringLiteral("/clip_3.mp4"));
    EXPECT_EQ(OutputFile::freePath(d, QStringLiteral("clip"), QStringLiteral("mp4")), d + QStringLiteral("/clip_4.mp4"));
    // So is a name an export has reserved.
    QFile(OutputFile::reservationPath(d + QStringLiteral("/clip_4.mp4"))).open(QIODevice::WriteOnly);
    EXPECT_EQ(OutputFile::freePath(d, QStringLiteral("clip"), QStringLiteral("mp4")), d + QStringLiteral("/clip_5.mp4"));
}

// The name a save writes: the suffix added once, to the name as typed less
// the dots typed last.
TEST(OutputFile, SavePathAddsTheSuffixOnce)
{
    const struct
    {
        const char* answer;
        bool otherSuffixes;
        const char* path;
    } cases[] = {
        {"/p/dot.fenrapro", false, "/p/dot.fenrapro"},
        {"/p/dot.fenrapro.", false, "/p/dot.fenrapro"},
        {"/p/dot.FENRAPRO..", false, "/p/dot.FENRAPRO"},
        {"/p/clip.", false, "/p/clip.fenrapro"},
        {"/p/clip.mp4", false, "/p/clip.mp4.fenrapro"},
        {"/p/clip.mp4.", false, "/p/clip.mp4.fenrapro"},
        {"/p/a.b/name", false, "/p/a.b/name.fenrapro"},
        {"/p/clip.", true, "/p/clip.fenrapro"},
        {"/p/clip.mkv.", true, "/p/clip.mkv"},
        {"", false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            OutputFile::savePath(QString::fromUtf8(c.answer), QStringLiteral(".fenrapro"), c.otherSuffixes).toStdString(),
            c.path)
            << c.answer;
}

TEST(OutputFile, PrepareFolderCreatesOrRefuses)
{
    QTemporaryDir dir;
    QString error;
    const QString nested = dir.filePath(QStringLiteral("out/deeper"));
    EXPECT_TRUE(OutputFile::prepareFolder(nested, &error)) << error.toStdString();
    EXPECT_TRUE(QDir(nested).exists());
    EXPECT_EQ(QDir(nested).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});

    for (const QString& bad : {QString(), QStringLiteral("/proc"), QStringLiteral("/proc/fenra-out")}) {
        error.clear();
        EXPECT_FALSE(OutputFile::prepareFolder(bad, &error)) << bad.toStdString();
        EXPECT_FALSE(error.isEmpty()) << bad.toStdString();
    }
}

namespace {

using fenra::test::bytesOf;

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Long names are shortened to the folder's limit, never inside a character.
TEST(OutputFile, NamesFitTheFolderLimit)
{
    QTemporaryDir dir;
    const int limit = nameLimit(dir.path());
    EXPECT_GE(limit, 255);
    const QString chinese = QString(100, QChar(0x5B57));                        // 字, 3 bytes each
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(100); // 4 bytes, a surrogate pair
    for (const QString& base : {chinese, emoji}) {
        EXPECT_EQ(fitName(base, 10), base.left(base == chinese ? 3 : 4));
        const QString first = OutputFile::freePath(dir.path(), base, QStringLiteral("mp4"));
        const QString name = QFileInfo(first).fileName();
        // Room is left for the name's hidden reservation beside it.
        EXPECT_LE(QFile::encodeName(QFileInfo(OutputFile::reservationPath(first)).fileName()).size(), limit);
        EXPECT_GT(QFile::encodeName(name).size(), limit - 16 - 4);
        EXPECT_TRUE(name.endsWith(QLatin1String(".mp4")));
        EXPECT_TRUE(base.startsWith(name.chopped(4)));
        write(first, "taken");
        const QString second = QFileInfo(OutputFile::freePath(dir.path(), base, QStringLiteral("mp4"))).fileName();
        EXPECT_TRUE(second.endsWith(QLatin1String("_1.mp4")));
        EXPECT_LE(QFile::encodeName(second).size(), limit);
    }

    // Names of any length cost what a short one does: 50 MB no longer hangs,
    // and 300 kB is named from its fitted start.
    const QString huge(50 * 1024 * 1024, QLatin1Char('x'));
    EXPECT_EQ(fitName(huge, 255), huge.left(255));
    const QString long300k = QString(300 * 1024, QChar(0x5B57));
    QTemporaryDir empty;
    const QString fitted = OutputFile::freePath(empty.path(), OutputFile::baseName(long300k.toStdString()),
                                                QStringLiteral("mp4"));
    EXPECT_EQ(QFileInfo(fitted).fileName(), long300k.left((limit - 16 - 4) / 3) + QStringLiteral(".mp4"));
}

// Reservations made at once from many threads take as many names. Each is a
// hidden locked file beside its name, which stays free; it is removed when
// released, but never when another file has taken its place.
TEST(OutputFile, ReservationsAtOnceTakeDistinctNames)
{
    QTemporaryDir dir;
    constexpr int kCount = 8;
    std::vector<std::unique_ptr<OutputFile::Reservation>> reservations(kCount);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < kCount; ++i)
        threads.emplace_back([&, i] {
            reservations[i] = std::make_unique<OutputFile::Reservation>();
            QString error;
            if (!reservations[i]->reserve(dir.path(), QStringLiteral("clip"), QStringLiteral("mp4"), &error))
                ++failures;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    QSet<QString> names;
    for (const auto& r : reservations)
        names.insert(QFileInfo(r->path()).fileName());
    EXPECT_EQ(names.size(), kCount);
    EXPECT_TRUE(names.contains(QStringLiteral("clip.mp4")));
    EXPECT_TRUE(names.contains(QStringLiteral("clip_%1.mp4").arg(kCount - 1)));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{});
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), kCount);
    // Live reservations are locked: a look for stale ones removes none.
    EXPECT_EQ(OutputFile::removeStaleWorkingFiles(OutputFile::openFolder(dir.path()).get()), 0);

    // 0 finished (its video has the name), 1's reservation replaced by someone else's file, the rest released.
    write(reservations[0]->path(), "video");
    const QString foreign = dir.filePath(QStringLiteral("foreign"));
    write(foreign, "someone else's");
    const QString replaced = OutputFile::reservationPath(reservations[1]->path());
    ASSERT_EQ(std::rename(QFile::encodeName(foreign).constData(), QFile::encodeName(replaced).constData()), 0);
    const QString kept = reservations[0]->path();
    reservations.clear();
    QStringList found = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    QStringList left{QFileInfo(kept).fileName(), QFileInfo(replaced).fileName()};
    left.sort();
    found.sort();
    EXPECT_EQ(found, left);
    EXPECT_EQ(bytesOf(kept), QByteArray("video"));
    EXPECT_EQ(bytesOf(replaced), QByteArray("someone else's"));
}

// Working files whose export ended without removing them (killed) are
// unlocked: the next export removes them, and no other file.
TEST(OutputFile, StaleWorkingFilesAreRemoved)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    const QStringList stale{".clip.mp4.fenra-reserved", ".clip.mp4.fenra-part-AbC123.mp4"};
    const QStringList others{".clip.mp4", ".hidden", "clip.mp4", ".clip.mp4.fenra-part-toolong7.mp4"};
    for (const QString& name : stale + others)
        write(d + QLatin1Char('/') + name, "x");
    const QString live = d + QStringLiteral("/.live.mp4.fenra-part-Zz9999.mp4");
    write(live, "writing");
    const OutputFile::WorkingFileLock lock(live);
    ASSERT_TRUE(lock.held());
    EXPECT_EQ(OutputFile::removeStaleWorkingFiles(OutputFile::openFolder(d).get()), stale.size());
    QStringList found = QDir(d).entryList(QDir::Files | QDir::Hidden);
    QStringList expected = others;
    expected << QFileInfo(live).fileName();
    found.sort();
    expected.sort();
    EXPECT_EQ(found, expected);
}

TEST(OutputFile, ReservationRefusesAnUnwritableFolder)
{
    OutputFile::Reservation reservation;
    QString error;
    EXPECT_FALSE(reservation.reserve(QStringLiteral("/proc"), QStringLiteral("clip"), QStringLiteral("mp4"), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("无法在输出目录中创建输出文件：/proc（"))) << error.toStdString();
}

// A disk that can take no more files refuses an export's folder, its
// reservation and its working file, each saying that the disk is full.
TEST(OutputFile, ADiskOutOfFilesIsNamedAsFull)
{
    fenra::test::SmallDisk disk(64, 16);
    if (!disk.mounted())
        GTEST_SKIP() << "no small disk to fill: " << disk.whyNotMounted().toStdString();
    ASSERT_TRUE(disk.fill());
    const QString folder = disk.path();
    const struct
    {
        const char* name;
        std::function<bool(QString*)> attempt;
    } cases[] = {
        {"the folder", [&](QString* error) { return OutputFile::prepareFolder(folder, error); }},
        {"a folder to make",
         [&](QString* error) { return OutputFile::prepareFolder(folder + QStringLiteral("/out"), error); }},
        {"the reservation",
         [&](QString* error) {
             OutputFile::Reservation reservation;
             return reservation.reserve(folder, QStringLiteral("clip"), QStringLiteral("mp4"), error);
         }},
        {"the working file",
         [&](QString* error) {
             OutputFile::WorkingFile part;
             return part.create(OutputFile::openFolder(folder).get(), "clip.mp4", error);
         }},
    };
    const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(c.attempt(&error)) << c.name;
        EXPECT_TRUE(error.contains(writeErrorText(ENOSPC))) << c.name << ": " << error.toStdString();
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

// The finished file replaces only what had the name when the export began,
// held since: not another file that took the name, nor a FIFO made at it
// once that file was removed (which the kernel would otherwise give the
// removed file's inode number).
TEST(OutputFile, PublishNeverReplacesAnotherFile)
{
    enum Before { Free, Reserved };
    enum During { Nothing, Appears, Replaced, Removed, RemovedForAFifo };
    const struct
    {
        const char* name;
        Before before;
        During during;
        bool published;
    } cases[] = {
        {"free name", Free, Nothing, true},
        {"a file appears at a free name", Free, Appears, false},
        {"the reserved file", Reserved, Nothing, true},
        {"the reserved file replaced by another", Reserved, Replaced, false},
        {"the reserved file removed", Reserved, Removed, true},
        {"the reserved file removed and a FIFO made at its name", Reserved, RemovedForAFifo, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const Descriptor folder = OutputFile::openFolder(dir.path());
        const QString target = dir.filePath(QStringLiteral("out.mp4"));
        if (c.before == Reserved)
            write(target, "");
        const OutputFile::HeldFile replaceable = OutputFile::HeldFile::at(folder.get(), "out.mp4");
        EXPECT_EQ(replaceable.exists(), c.before == Reserved);
        OutputFile::WorkingFile part;
        QString error;
        ASSERT_TRUE(part.create(folder.get(), "out.mp4", &error)) << error.toStdString();
        ASSERT_EQ(::write(part.descriptor(), "video", 5), 5);
        if (c.during == Appears || c.during == Replaced) {
            write(dir.filePath(QStringLiteral("other")), "other");
            std::rename(QFile::encodeName(dir.filePath(QStringLiteral("other"))).constData(),
                        QFile::encodeName(target).constData());
        } else if (c.during == Removed || c.during == RemovedForAFifo) {
            QFile::remove(target);
            if (c.during == RemovedForAFifo)
                ASSERT_EQ(mkfifo(QFile::encodeName(target).constData(), 0644), 0);
        }

        EXPECT_EQ(OutputFile::publish(part, "out.mp4", replaceable, target, &error), c.published)
            << error.toStdString();
        if (c.published) {
            EXPECT_TRUE(error.isEmpty());
            EXPECT_EQ(bytesOf(target), QByteArray("video"));
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out.mp4")});
        } else {
            EXPECT_EQ(error, QStringLiteral("导出期间另一个文件占用了这个文件名：") + target);
            if (c.during == RemovedForAFifo)
                EXPECT_TRUE(QFileInfo(target).exists() && !QFileInfo(target).isFile());
            else
                EXPECT_EQ(bytesOf(target), QByteArray("other"));
            EXPECT_EQ(bytesOf(part.path()), QByteArray("video"));
        }
    }
}

// The parts are the writers' own working files: named by slot after the
// target with the program's tag, a slot free again once its part is gone.
TEST(OutputFile, PartsAreTheWritersWorkingFiles)
{
    QTemporaryDir dir;
    const Descriptor folder = OutputFile::openFolder(dir.path());
    QString error;
    auto first = std::make_unique<OutputFile::WorkingFile>();
    OutputFile::WorkingFile second;
    ASSERT_TRUE(first->create(folder.get(), "out.mp4", &error)) << error.toStdString();
    ASSERT_TRUE(second.create(folder.get(), "out.mp4", &error)) << error.toStdString();
    EXPECT_EQ(first->name(), QByteArray(".out.mp4.fenra-part-000001"));
    EXPECT_EQ(second.name(), QByteArray(".out.mp4.fenra-part-000002"));
    EXPECT_EQ(second.path(), dir.path() + QStringLiteral("/.out.mp4.fenra-part-000002"));
    first.reset();
    OutputFile::WorkingFile third;
    ASSERT_TRUE(third.create(folder.get(), "out.mp4", &error)) << error.toStdString();
    EXPECT_EQ(third.name(), QByteArray(".out.mp4.fenra-part-000001"));
}

// What is put in place is the part written, checked through its descriptor:
// another file put at the part's name meanwhile is not published, and stays.
TEST(OutputFile, APartReplacedAtItsNameIsNotPublished)
{
    QTemporaryDir dir;
    const Descriptor folder = OutputFile::openFolder(dir.path());
    const QString target = dir.filePath(QStringLiteral("out.mp4"));
    OutputFile::WorkingFile part;
    QString error;
    ASSERT_TRUE(part.create(folder.get(), "out.mp4", &error)) << error.toStdString();
    ASSERT_EQ(::write(part.descriptor(), "video", 5), 5);
    const QString other = dir.filePath(QStringLiteral("other"));
    write(other, "other");
    ASSERT_EQ(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(part.path()).constData()), 0);

    EXPECT_FALSE(OutputFile::publish(part, "out.mp4", OutputFile::HeldFile(), target, &error));
    EXPECT_EQ(error, QStringLiteral("导出完成的文件无法改名为：%1（临时文件已被另一个文件替换）").arg(target));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(bytesOf(part.path()), QByteArray("other"));
}

// Before a save, the question is asked only about a regular file the kernel
// opens for the name: not about a name it refuses (which the writer then
// refuses) nor a link to nothing; what is no regular file (named or behind a
// link) is refused without asking.
TEST(OutputFile, ReplacingIsAskedOnlyAboutARegularFile)
{
    const struct
    {
        const char* lines;
        const char* name;
        int error;
        bool asked;
    } cases[] = {
        {"f out.srt", "out.srt", 0, true},
        {"f kept|l out.srt kept", "out.srt", 0, true},
        {"d other|l out.srt other/new", "out.srt", 0, false},
        {"f v.mp4|l out.srt gone/../v.mp4", "out.srt", 0, false},
        {"f file|l link file", "link/out.srt", 0, false},
        {"p out.srt", "out.srt", kNotRegularFile, false},
        {"k out.srt", "out.srt", kNotRegularFile, false},
        {"c null|l out.srt null", "out.srt", kNotRegularFile, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lines) + " :: " + c.name);
        QTemporaryDir dir;
        QString why;
        if (!fenra::test::makeLayout(dir.path(), QString(c.lines).split('|'), &why)) {
            if (why.startsWith('c') && why.contains("Operation not permitted"))
                continue; // no devices may be made here
            FAIL() << why.toStdString();
        }
        QString asked;
        const int error = OutputFile::confirmReplace(dir.filePath(c.name), [&](const QString& path) {
            asked = path;
            return true;
        });
        EXPECT_EQ(error, c.error) << writeErrorText(error).toStdString();
        EXPECT_EQ(asked, c.asked ? dir.filePath(c.name) : QString());
    }
}
