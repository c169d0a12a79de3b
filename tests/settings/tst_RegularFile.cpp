/*
 * Checks the bounded file reader against real files, links, pipes, devices and /proc entries made
 * or found on the running system. Each read returns a status, the data, the announced size and an
 * error text, and the tests pin down how these agree: data comes only with a successful read, an
 * error text only without one. The last test covers the sentences built for the user from such a
 * result or from an errno value.
 */
#include "settings/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Status = RegularFileRead::Status;

// Uses EXPECT because ASSERT can't be used in a function that returns a value. The bytes are
// flushed when the QFile is destroyed on return, so the caller finds them on disk.
QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
}

} // namespace

// What a path may name instead of a readable file, and what each read gives.
TEST(RegularFile, EachKindOfPathGetsItsStatus)
{
    QTemporaryDir dir;
    const QString ten = writeFile(dir, "ten", "0123456789");
    const QString fifo = dir.filePath("fifo");
    // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = dir.filePath("link");
    ASSERT_TRUE(QFile::link(ten, link));
    const QString fifoLink = dir.filePath("fifo-link");
    ASSERT_TRUE(QFile::link(fifo, fifoLink));
    ASSERT_TRUE(QDir().mkdir(dir.filePath("folder")));
    // Announces 1 GB and holds none of it.
    const QString sparse = writeFile(dir, "sparse", "");
    ASSERT_EQ(::truncate(QFile::encodeName(sparse).constData(), 1LL << 30), 0);

    struct Case
    {
        QString path;
        qint64 maxBytes;
        FileLinks links;
        Status status;
        QByteArray data;
    };
    // The bound is inclusive: ten bytes pass at 10 and are too large at 9. A link that is refused
    // counts as not regular, even though it leads to a readable file, whereas a followed link is
    // judged by its target.
    const Case cases[] = {
        {ten, 10, FileLinks::Refuse, Status::Read, "0123456789"},
        {ten, 9, FileLinks::Follow, Status::TooLarge, {}},
        {link, 10, FileLinks::Follow, Status::Read, "0123456789"},
        {link, 10, FileLinks::Refuse, Status::NotRegular, {}},
        {fifo, 10, FileLinks::Follow, Status::NotRegular, {}},
        {fifoLink, 10, FileLinks::Follow, Status::NotRegular, {}},
        {dir.filePath("folder"), 10, FileLinks::Follow, Status::NotRegular, {}},
        {QStringLiteral("/dev/zero"), 10, FileLinks::Follow, Status::NotRegular, {}},
        {sparse, 1 << 20, FileLinks::Follow, Status::TooLarge, {}},
        {dir.filePath("gone"), 10, FileLinks::Follow, Status::CannotOpen, {}},
        {QString(), 10, FileLinks::Follow, Status::CannotOpen, {}},
    };
    for (const Case& c : cases) {
        const RegularFileRead read = readRegularFile(c.path, c.maxBytes, c.links);
        EXPECT_EQ(read.status, c.status) << c.path.toStdString();
        EXPECT_EQ(read.data, c.data) << c.path.toStdString();
        // The error text is empty exactly when the read succeeded.
        EXPECT_EQ(read.error.isEmpty(), c.status == Status::Read) << c.path.toStdString();
    }
    EXPECT_EQ(readRegularFile(sparse, 1 << 20).error, QStringLiteral("larger than 1 MB"));
}

TEST(RegularFile, AKernelFileIsReadUpToTheBoundWhateverSizeItAnnounces)
{
    // /proc files announce a size of 0 and hold more.
    const RegularFileRead small = readRegularFile(QStringLiteral("/proc/self/maps"), 64);
    // The announced size of 0 is below the bound, so this status can only come from counting the
    // bytes read. What was read up to then is not handed out.
    EXPECT_EQ(small.status, Status::TooLarge);
    EXPECT_TRUE(small.data.isEmpty());
    const RegularFileRead whole = readRegularFile(QStringLiteral("/proc/self/maps"), 1 << 24);
    EXPECT_EQ(whole.status, Status::Read);
    EXPECT_GT(whole.data.size(), 64);
    // The size field repeats what the file announced, so it may be smaller than the data and is no
    // measure of its length.
    EXPECT_EQ(whole.size, 0);
}

TEST(RegularFile, AHeadIsTheFirstBytesOfAFileOfAnySize)
{
    QTemporaryDir dir;
    const QString ten = writeFile(dir, "ten", "0123456789");
    const RegularFileRead head = readRegularFileHead(ten, 4);
    EXPECT_EQ(head.status, Status::Read);
    EXPECT_EQ(head.data, "0123");
    // The size is that of the whole file, 10, although only 4 bytes were asked for.
    EXPECT_EQ(head.size, 10);
    // Asking for more than the file holds gives what there is and is no error.
    EXPECT_EQ(readRegularFileHead(ten, 4096).data, "0123456789");
    const QString sparse = writeFile(dir, "sparse", "");
    // A 1 TB file without contents: a head has no upper limit on the file's size, and the
    // unwritten part reads as zeros.
    ASSERT_EQ(::truncate(QFile::encodeName(sparse).constData(), 1LL << 40), 0);
    const RegularFileRead big = readRegularFileHead(sparse, 3);
    EXPECT_EQ(big.status, Status::Read);
    EXPECT_EQ(big.data, QByteArray(3, '\0'));
    EXPECT_EQ(big.size, 1LL << 40);
    EXPECT_EQ(readRegularFileHead(QStringLiteral("/dev/zero"), 3).status, Status::NotRegular);
}

// A system error reaches the user inside a Chinese sentence that says what
// it means, the system's own words after it; a read that failed is said in
// Chinese too.
TEST(RegularFile, SystemErrorsAreSaidInChineseWithTheSystemsWords)
{
    // ENOSYS stands for the errors without a meaning of their own, which get the general sentence.
    const struct
    {
        int error;
        const char* meaning;
    } cases[] = {
        {EROFS, "所在的磁盘是只读的，不能写入"},
        {EACCES, "没有权限"},
        {ENOENT, "文件或文件夹不存在"},
        {ENOSYS, "系统报告错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Taken from strerror at run time, because the system's wording depends on the platform
        // and its language.
        const QString words = QString::fromLocal8Bit(std::strerror(c.error));
        EXPECT_EQ(writeErrorText(c.error).toStdString(), (c.meaning + QStringLiteral("（") + words + "）").toStdString());
    }
    QTemporaryDir dir;
    const RegularFileRead missing = readRegularFile(dir.filePath("gone"), 100);
    // A file that can't be opened is explained by its errno, with the same sentence a failed write
    // gets; the folder below is explained by its kind alone.
    EXPECT_EQ(readRefusalText(missing).toStdString(), writeErrorText(ENOENT).toStdString());
    const RegularFileRead folder = readRegularFile(dir.path(), 100);
    EXPECT_EQ(readRefusalText(folder).toStdString(), "不是普通文件");
}
