// A settings file on a file system whose times are whole seconds: another
// program that edits the file in place while a change works on it, within
// the second the file was last written, leaves its times as they were; the
// change is refused all the same, and the edit stays (it was lost while the
// change was told "saved").

#include "settings/SettingsFile.h"
#include "support/SettingsSaid.h"
#include "support/WholeSecondTimes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using fenra::test::bytesOf;
using fenra::test::Said;

namespace {

// Called once at the next flush of a file, before it.
std::function<void()> atFlush;

void flushing()
{
    if (atFlush) {
        const std::function<void()> call = std::move(atFlush);
        atFlush = nullptr;
        call();
    }
}

// Waits for the start of a second of the clock the file system dates files
// by, so that what follows within a few hundred ms falls in one second.
void waitForANewSecond()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_nsec > 20'000'000 && now.tv_nsec < 300'000'000)
        return;
    std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000 - now.tv_nsec + 20'000'000));
}

} // namespace

extern "C" {
int fenraFsync(int fd) __asm__("fsync");
int fenraFdatasync(int fd) __asm__("fdatasync");
}

int fenraFsync(int fd)
{
    flushing();
    return int(::syscall(SYS_fsync, fd));
}

int fenraFdatasync(int fd)
{
    flushing();
    return int(::syscall(SYS_fdatasync, fd));
}

TEST(SettingsFile, AnEditInPlaceWithinTheSecondOfTheReadIsNeverWrittenOver)
{
    const struct
    {
        const char* name;
        qint64 at; // where the other program writes; -1: at the end
        QByteArray bytes;
        QByteArray theirs; // the file then
    } cases[] = {
        {"the same length", 15, "new", "[General]\nkept=new\n"},
        {"longer", -1, "other=written\n", "[General]\nkept=old\nother=written\n"},
    };
    for (const auto& c : cases) {
        for (int trial = 0; trial < 5; ++trial) {
            SCOPED_TRACE(testing::Message() << c.name << ", trial " << trial);
            QTemporaryDir dir;
            const QString path = dir.filePath("edited.ini");
            waitForANewSecond();
            ASSERT_TRUE(SettingsFile(path).setValue("kept", "old"));
            ASSERT_EQ(bytesOf(path), "[General]\nkept=old\n");
            SettingsFile store(path);
            const QByteArray name = QFile::encodeName(path);
            bool edited = false;
            atFlush = [&] {
                const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC | (c.at < 0 ? O_APPEND : 0));
                edited = fd >= 0
                    && (c.at < 0 ? ::write(fd, c.bytes.constData(), size_t(c.bytes.size()))
                                 : ::pwrite(fd, c.bytes.constData(), size_t(c.bytes.size()), c.at))
                        == c.bytes.size();
                if (fd >= 0)
                    ::close(fd);
            };
            Said said;
            EXPECT_FALSE(store.setValue("changed", "new"));
            atFlush = nullptr;

            EXPECT_TRUE(edited);
            EXPECT_EQ(bytesOf(path), c.theirs);
            EXPECT_EQ(said.texts, QStringList{QStringLiteral("设置文件无法保存:读取之后另一个程序改动或替换了它:%1").arg(path)
                                              + QStringLiteral("\n所做的更改没有保存,已保存的设置保持不变。")});
            const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System;
            EXPECT_EQ(QDir(dir.path()).entryList(all), QStringList{"edited.ini"});
        }
    }
}
