#include "document/TaskPictureProcess.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The texts the helper takes: a project file's bound.
constexpr quint32 kMaxText = 128u * 1024 * 1024;
// A row's picture at most: twice the row's 112 x 63, and some.
constexpr quint32 kMaxSide = 1024;
// A helper that holds more after a picture (what MLT and FFmpeg keep of a
// large video's decoding) is started again for the next.
constexpr qint64 kMostHeldKb = 160 * 1024;

bool sendAll(int fd, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= size_t(sent);
    }
    return true;
}

bool receiveAll(int fd, void* data, size_t size)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::recv(fd, bytes, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= size_t(got);
    }
    return true;
}

// Processor time of all the threads of process `pid` (µs), from its stat
// line, whose fields after the command's closing parenthesis are fixed.
qint64 processorUsOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // State is field 3 of the line, utime 14 and stime 15.
    if (fields.size() < 13)
        return 0;
    const qint64 ticks = fields[11].toLongLong() + fields[12].toLongLong();
    return ticks * 1000000 / sysconf(_SC_CLK_TCK);
}

// The memory of process `pid` of its own: its anonymous resident pages,
// not the program's and libraries' files it shares with this process.
qint64 residentKbOf(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

} // namespace

TaskPictureProcess::~TaskPictureProcess()
{
    end();
}

QString TaskPictureProcess::program()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/fenra-task-picture");
}

bool TaskPictureProcess::start()
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    const QByteArray path = QFile::encodeName(program());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The helper talks on fd 3; nothing else of this process is handed over.
    posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    char* argv[] = {const_cast<char*>(path.constData()), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (failed != 0) {
        qWarning() << "Cannot start" << program() << std::strerror(failed);
        ::close(pair[0]);
        return false;
    }
    m_pid = pid;
    m_running = pid;
    m_socket = pair[0];
    return true;
}

void TaskPictureProcess::end()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    // Its last figures are read before it is reaped, while its pid is still its own.
    siginfo_t info{};
    while (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    m_endedUs += processorUsOf(m_pid);
    m_running = -1;
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::close(m_socket);
    m_pid = -1;
    m_socket = -1;
}

TaskPictureProcess::Outcome TaskPictureProcess::draw(const QString& text, QImage& picture,
                                                     const std::function<bool()>& stop)
{
    picture = QImage();
    if (stop())
        return Outcome::Stopped;
    if (m_pid <= 0 && !start())
        return Outcome::NoPicture;
    const QByteArray bytes = text.toUtf8();
    const quint32 length = quint32(bytes.size());
    if (!sendAll(m_socket, &length, sizeof length) || !sendAll(m_socket, bytes.constData(), bytes.size())) {
        end();
        return Outcome::NoPicture;
    }
    for (;;) {
        pollfd ready{m_socket, POLLIN, 0};
        const int polled = ::poll(&ready, 1, 20);
        if (polled > 0)
            break;
        if (polled < 0 && errno != EINTR) {
            end();
            return Outcome::NoPicture;
        }
        if (stop()) {
            end();
            return Outcome::Stopped;
        }
    }
    quint32 side[2] = {0, 0};
    if (!receiveAll(m_socket, side, sizeof side) || side[0] > kMaxSide || side[1] > kMaxSide) {
        // The helper ended (a crash) or talks nonsense: the next picture has a new one.
        end();
        return Outcome::NoPicture;
    }
    if (side[0] == 0 || side[1] == 0)
        return Outcome::NoPicture;
    QImage image{int(side[0]), int(side[1]), QImage::Format_RGBA8888};
    for (int y = 0; y < image.height(); ++y) {
        if (!receiveAll(m_socket, image.scanLine(y), size_t(side[0]) * 4)) {
            end();
            return Outcome::NoPicture;
        }
    }
    picture = image;
    if (residentKb() > kMostHeldKb)
        end();
    return Outcome::Drawn;
}

qint64 TaskPictureProcess::processorUs() const
{
    return m_endedUs.load() + processorUsOf(m_running.load());
}

qint64 TaskPictureProcess::residentKb() const
{
    return residentKbOf(m_running.load());
}

int TaskPictureProcess::serve(int in, int out, const std::function<QImage(const QString&)>& drawer)
{
    for (;;) {
        quint32 length = 0;
        if (!receiveAll(in, &length, sizeof length) || length > kMaxText)
            return 0;
        QByteArray bytes(qsizetype(length), Qt::Uninitialized);
        if (!receiveAll(in, bytes.data(), length))
            return 0;
        QImage image = drawer(QString::fromUtf8(bytes));
        if (quint32(image.width()) > kMaxSide || quint32(image.height()) > kMaxSide)
            image = QImage();
        image = image.convertToFormat(QImage::Format_RGBA8888);
        const quint32 size[2] = {quint32(image.width()), quint32(image.height())};
        if (!sendAll(out, size, sizeof size))
            return 1;
        for (int y = 0; y < image.height(); ++y)
            if (!sendAll(out, image.constScanLine(y), size_t(size[0]) * 4))
                return 1;
    }
}
