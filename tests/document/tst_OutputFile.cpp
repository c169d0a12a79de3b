#include "document/OutputFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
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

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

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
    const int limit = OutputFile::nameLimit(dir.path());
    EXPECT_GE(limit, 255);
    const QString chinese = QString(100, QChar(0x5B57));                        // 字, 3 bytes each
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(100); // 4 bytes, a surrogate pair
    for (const QString& base : {chinese, emoji}) {
        EXPECT_EQ(OutputFile::fitName(base, 10), base.left(base == chinese ? 3 : 4));
        const QString first = OutputFile::freePath(dir.path(), base, QStringLiteral("mp4"));
        const QString name = QFileInfo(first).fileName();
        EXPECT_LE(QFile::encodeName(name).size(), limit);
        EXPECT_GT(QFile::encodeName(name).size(), limit - 4);
        EXPECT_TRUE(name.endsWith(QLatin1String(".mp4")));
        EXPECT_TRUE(base.startsWith(name.chopped(4)));
        write(first, "taken");
        const QString second = QFileInfo(OutputFile::freePath(dir.path(), base, QStringLiteral("mp4"))).fileName();
        EXPECT_TRUE(second.endsWith(QLatin1String("_1.mp4")));
        EXPECT_LE(QFile::encodeName(second).size(), limit);
    }
}

// Reservations made at once from many threads take as many names, each an
// empty file, removed again unless kept; a file that took its place is kept.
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
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), kCount);

    // 0 kept (the export wrote it), 1 replaced by someone else's file, the rest released.
    reservations[0]->keep();
    write(reservations[0]->path(), "video");
    const QString foreign = dir.filePath(QStringLiteral("foreign"));
    write(foreign, "someone else's");
    ASSERT_EQ(std::rename(QFile::encodeName(foreign).constData(), QFile::encodeName(reservations[1]->path()).constData()), 0);
    const QString kept = reservations[0]->path();
    const QString replaced = reservations[1]->path();
    reservations.clear();
    QStringList left{QFileInfo(kept).fileName(), QFileInfo(replaced).fileName()};
    left.sort();
    QStringList found = QDir(dir.path()).entryList(QDir::Files);
    found.sort();
    EXPECT_EQ(found, left);
    EXPECT_EQ(contentOf(kept), QByteArray("video"));
    EXPECT_EQ(contentOf(replaced), QByteArray("someone else's"));
}

TEST(OutputFile, ReservationRefusesAnUnwritableFolder)
{
    OutputFile::Reservation reservation;
    QString error;
    EXPECT_FALSE(reservation.reserve(QStringLiteral("/proc"), QStringLiteral("clip"), QStringLiteral("mp4"), &error));
    EXPECT_TRUE(error.contains(QLatin1String("cannot create"))) << error.toStdString();
}

// The finished file replaces only what had the name when the export began.
TEST(OutputFile, PublishNeverReplacesAnotherFile)
{
    enum Before { Free, Reserved };
    enum During { Nothing, Appears, Replaced, Removed };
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("out.mp4"));
        const QString part = dir.filePath(QStringLiteral(".out.mp4.part"));
        if (c.before == Reserved)
            write(target, "");
        const OutputFile::FileId replaceable = OutputFile::identify(target);
        EXPECT_EQ(replaceable.exists, c.before == Reserved);
        write(part, "video");
        if (c.during == Appears || c.during == Replaced) {
            write(dir.filePath(QStringLiteral("other")), "other");
            std::rename(QFile::encodeName(dir.filePath(QStringLiteral("other"))).constData(),
                        QFile::encodeName(target).constData());
        } else if (c.during == Removed) {
            QFile::remove(target);
        }

        QString error;
        EXPECT_EQ(OutputFile::publish(part, target, replaceable, &error), c.published) << error.toStdString();
        if (c.published) {
            EXPECT_TRUE(error.isEmpty());
            EXPECT_EQ(contentOf(target), QByteArray("video"));
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out.mp4")});
        } else {
            EXPECT_TRUE(error.contains(QLatin1String("taken"))) << error.toStdString();
            EXPECT_EQ(contentOf(target), QByteArray("other"));
            EXPECT_EQ(contentOf(part), QByteArray("video"));
        }
    }
}
