// Exports where flock is carried out as a whole-file POSIX write lock, as
// over NFS: this program's flock is one, so a working file must be open for
// writing to be locked, and the lock belongs to the process. The working
// files of exports that were killed are removed; those of live exports, in
// another program or in this one, are kept.

#include "TaskFixture.h"
#include "document/OutputFile.h"
#include "document/VideoExporter.h"
#include "support/FixtureVideo.h"
#include "support/FlockOverNfs.h"
#include "support/MltTestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QStringList entriesIn(const QString& folder)
{
    QStringList found = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    found.sort();
    return found;
}

void write(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("left by a killed export");
}

// Another program holding the lock of a live export's working file, until
// this object goes.
class OtherExport
{
public:
    explicit OtherExport(const QString& path)
    {
        const QByteArray native = QFile::encodeName(path);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(m_release, O_CLOEXEC) != 0)
            return;
        m_child = ::fork();
        if (m_child == 0) {
            // Only the ends it uses: it ends when this program does.
            ::close(ready[0]);
            ::close(m_release[1]);
            const int fd = ::open(native.constData(), O_RDWR);
            const char held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &held, 1);
            char done;
            (void)!::read(m_release[0], &done, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(m_release[0]);
        m_release[0] = -1;
        char held = 'n';
        m_held = m_child > 0 && ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    ~OtherExport()
    {
        if (m_child > 0) {
            const char done = 'x';
            (void)!::write(m_release[1], &done, 1);
            ::waitpid(m_child, nullptr, 0);
        }
        ::close(m_release[1]);
    }
    bool held() const { return m_held; }

private:
    int m_release[2] = {-1, -1};
    pid_t m_child = -1;
    bool m_held = false;
};

} // namespace

// A killed export's reservation and part were never removed: the look for
// them opened each read-only, where a write lock cannot be taken. Now the
// batch's reservation and the export each remove them, and keep this
// program's own reservation and another program's live part.
TEST(ExportOverNfs, AKilledExportsWorkingFilesAreRemoved)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    const QString live = dir.filePath(QStringLiteral(".live.mp4.fenra-part-Zz9999.mp4"));
    write(live);
    const OtherExport other(live);
    ASSERT_TRUE(other.held());
    write(dir.filePath(QStringLiteral(".clip.mp4.fenra-reserved")));
    write(dir.filePath(QStringLiteral(".clip.mp4.fenra-part-AbC123.mp4")));

    // The stale reservation no longer keeps its name from the batch.
    OutputFile::Reservation reservation;
    QString error;
    ASSERT_TRUE(reservation.reserve(folder, QStringLiteral("clip"), QStringLiteral("mp4"), &error))
        << error.toStdString();
    EXPECT_EQ(reservation.path(), dir.filePath(QStringLiteral("clip.mp4")));
    // A second reservation of this program keeps the first's, though the
    // process holds both locks.
    OutputFile::Reservation second;
    ASSERT_TRUE(second.reserve(folder, QStringLiteral("clip"), QStringLiteral("mp4"), &error)) << error.toStdString();
    EXPECT_EQ(second.path(), dir.filePath(QStringLiteral("clip_1.mp4")));
    EXPECT_EQ(entriesIn(folder), QStringList({".clip.mp4.fenra-reserved", ".clip_1.mp4.fenra-reserved",
                                              ".live.mp4.fenra-part-Zz9999.mp4"}));

    // Another killed export's part, removed by the export; the reservation
    // this program holds is its own, live.
    write(dir.filePath(QStringLiteral(".old.mp4.fenra-part-Qq1234.mp4")));
    fenra::test::FixtureVideoSpec spec;
    spec.frames = 10;
    const QString source = fenra::test::FixtureVideo::make(spec);
    ASSERT_FALSE(source.isEmpty());
    const auto task = fenra::test::importTask(source);
    VideoExporter exporter(task->profile, task->saveXML(), task->model->getDuration(), reservation.path());
    ASSERT_EQ(exporter.run(), VideoExporter::Finished) << exporter.error().toStdString();
    EXPECT_EQ(fenra::test::FixtureVideo::probe(reservation.path()).frames, spec.frames);
    EXPECT_EQ(entriesIn(folder), QStringList({".clip.mp4.fenra-reserved", ".clip_1.mp4.fenra-reserved",
                                              ".live.mp4.fenra-part-Zz9999.mp4", "clip.mp4"}));
}
