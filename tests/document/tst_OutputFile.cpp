#include "document/OutputFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(OutputFile, BaseNameIsAPlainFileName)
{
    const struct
    {
        std::string name;
        const char* base;
    } cases[] = {
        {"clip", "clip"},
        {"a.b", "a"},
        {"My.clip.mp4", "My"},
        {"字幕 视频", "字幕 视频"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\evil.mp4", "evil"},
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
