#pragma once

// Material for the remix tests: flat pictures, a tone, libraries holding
// them, and a new task as the remixing page makes it.

#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "remix/ProducerGroup.h"
#include "support/FixtureVideo.h"
#include "support/PictureBomb.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace fenra::test {

// A minute of small video in three shots (cuts at 20 s and 40 s), long
// enough for a build to be stopped or watched.
inline QString longShotsClip()
{
    FixtureVideoSpec spec;
    spec.width = 160;
    spec.height = 90;
    spec.frames = 1500;
    spec.background = FixtureBackground::Shots;
    spec.cuts = {500, 1000};
    spec.audio = false;
    return FixtureVideo::make(spec);
}

// A video of about `shots` shots of four frames (six pictures, as the shot
// detector tells them apart, played over and over), in `dir`; the count of
// shots it holds, a multiple of six, in *made.
inline QString manyShotsClip(const QString& dir, int shots, int* made)
{
    FixtureVideoSpec spec;
    spec.width = 64;
    spec.height = 36;
    spec.frames = 24;
    spec.background = FixtureBackground::Shots;
    spec.cuts = {4, 8, 12, 16, 20};
    spec.audio = false;
    const QString six = FixtureVideo::make(spec);
    const int rounds = (shots + 5) / 6;
    *made = rounds * 6;
    const QString path = QDir(dir).filePath(QStringLiteral("many_shots.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                  QStringLiteral("-stream_loop"), QString::number(rounds - 1), QStringLiteral("-i"), six,
                  QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                  QStringLiteral("ultrafast"), path});
    EXPECT_TRUE(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().constData();
    return path;
}

// A w x h picture of one colour, written as PNG into `dir`.
inline QString flatPicture(const QString& dir, const QString& name, QColor colour, int w = 100, int h = 100)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = QDir(dir).filePath(name);
    EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
    return path;
}

inline QString textFile(const QString& dir, const QString& name, const QByteArray& text)
{
    QFile file(QDir(dir).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return file.fileName();
}

// A FIFO no one writes to: whoever opens it for reading waits for ever.
inline QString fifoFile(const QString& dir, const QString& name)
{
    const QString path = QDir(dir).filePath(name);
    EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    return path;
}

// A sine tone of `seconds` as 16-bit WAV, made with ffmpeg.
inline QString toneFile(const QString& dir, const QString& name, double seconds, int frequency = 440)
{
    const QString path = QDir(dir).filePath(name);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=%1:duration=%2:sample_rate=48000").arg(frequency).arg(seconds),
                  path});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().constData();
    return path;
}

// A material library holding the given files in its three role sub-groups.
inline ProducerGroup libraryOf(const QStringList& stickers, const QStringList& overlays = {},
                               const QStringList& music = {})
{
    ProducerGroup library = ProducerGroup::createProducerGroup("test", "测试素材库");
    const QStringList* lists[3] = {&stickers, &overlays, &music};
    for (int i = 0; i < 3; ++i)
        for (const QString& path : *lists[i]) {
            ProducerClip clip(QFileInfo(path).fileName().toStdString(), path.toStdString());
            library.subGroups[size_t(i)].addClip(clip);
        }
    return library;
}

inline std::unique_ptr<DraftContentObj> newTask()
{
    auto task = std::make_unique<DraftContentObj>();
    task->initMultitrackModel();
    return task;
}

// The playlist of one clip of a track: a shot, a sticker, the overlay.
inline std::unique_ptr<Mlt::Playlist> clipPlaylist(DraftContentObj& task, int track, int clip)
{
    std::unique_ptr<Mlt::ClipInfo> info = task.model->getClipInfo(track, clip);
    if (!info || !info->producer)
        return nullptr;
    auto playlist = std::make_unique<Mlt::Playlist>(*info->producer);
    return playlist->is_valid() ? std::move(playlist) : nullptr;
}

// The services of the filters attached to a service, in order; the
// loader's hidden normalisers left out.
inline QStringList filterServices(Mlt::Service& service)
{
    QStringList names;
    for (int i = 0; i < service.filter_count(); ++i) {
        std::unique_ptr<Mlt::Filter> filter(service.filter(i));
        if (!filter->get_int("_loader"))
            names << QString::fromUtf8(filter->get("mlt_service"));
    }
    return names;
}

// The first filter of a service with the given service name; null when none.
inline std::unique_ptr<Mlt::Filter> firstFilter(Mlt::Service& service, const char* name)
{
    for (int i = 0; i < service.filter_count(); ++i) {
        std::unique_ptr<Mlt::Filter> filter(service.filter(i));
        if (qstrcmp(filter->get("mlt_service"), name) == 0)
            return filter;
    }
    return nullptr;
}

// A widget of a window by its object name (the tests never include the
// windows' generated form headers, which each target would make anew).
template <class T>
T* child(QObject* window, const char* name)
{
    T* widget = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Whether two colours differ by at most `tolerance` on every channel.
inline bool near(QRgb a, QColor b, int tolerance)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
        && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

} // namespace fenra::test
