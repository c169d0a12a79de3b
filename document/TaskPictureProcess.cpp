#include "document/TaskPictureProcess.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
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
// A helper that takes no processor time for this long while it is waited
// for (stopped, frozen, or reading a file on a share that hangs) is ended:
// its picture is not drawn.
constexpr qint64 kMostStillMs = 5000;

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

// Runs `work` on a thread that lasts as long as the program: a helper is
// ended by the kernel when the thread that started it ends (the parent of
// PR_SET_PDEATHSIG is a thread), so none is started by a reader that ends
// before the helper has served its last picture.
pid_t onLastingThread(const std::function<pid_t()>& work)
{
    struct Lasting
    {
        std::mutex lock;
        std::condition_variable asked;
        std::condition_variable done;
        std::deque<std::function<void()>> queue;
    };
    // Never freed: the thread waits on it until the program ends.
    static Lasting* const lasting = [] {
        auto* made = new Lasting;
        std::thread([made] {
            std::unique_lock<std::mutex> locked(made->lock);
            for (;;) {
                made->asked.wait(locked, [made] { return !made->queue.empty(); });
                const std::function<void()> next = std::move(made->queue.front());
                made->queue.pop_front();
                next();
                made->done.notify_all();
            }
        }).detach();
        return made;
    }();
    pid_t result = -1;
    bool finished = false;
    std::unique_lock<std::mutex> locked(lasting->lock);
    lasting->queue.push_back([&] {
        result = work();
        finished = true;
    });
    lasting->asked.notify_one();
    lasting->done.wait(locked, [&] { return finished; });
    return result;
}

} // namespace

TaskPictureProcess::~TaskPictureProcess()
{
    end();
}

namespace {
QMutex g_programMutex;
QString g_programForTests;
} // namespace

QString TaskPictureProcess::program()
{
    {
        const QMutexLocker lock(&g_programMutex);
        if (!g_programForTests.isEmpty())
            return g_programForTests;
    }
    return QCoreApplication::applicationDirPath() + QStringLiteral("/fenra-task-picture");
}

void TaskPictureProcess::setProgramForTests(const QString& path)
{
    const QMutexLocker lock(&g_programMutex);
    g_programForTests = path;
}

bool TaskPictureProcess::start()
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    const QByteArray path = QFile::encodeName(program());
    char* const argv[] = {const_cast<char*>(path.constData()), nullptr};
    const pid_t parent = ::getpid();
    const int theirs = pair[1];
    rlimit files{};
    const int mostFiles = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
        ? int(std::min<rlim_t>(files.rlim_cur, 1 << 20))
        : 1 << 20;
    int failure = 0;
    const pid_t pid = onLastingThread([&]() -> pid_t {
        // The helper shares this memory until it runs its program (as
        // posix_spawn does): nothing is copied, and its figures are its own
        // from the start. No handler of this process runs in it meanwhile.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        volatile int failed = 0;
        const pid_t forked = ::vfork();
        if (forked == 0) {
            // The helper: system calls only, up to its program.
            for (int signal = 1; signal < NSIG; ++signal) {
                struct sigaction action {};
                if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN
                    && action.sa_handler != SIG_DFL) {
                    action.sa_handler = SIG_DFL;
                    action.sa_flags = 0;
                    ::sigaction(signal, &action, nullptr);
                }
            }
            // It ends with this program, even stopped; a program that ended
            // before this line left it to another parent.
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
                ::_exit(127);
            // It talks on fd 3; nothing else of this process is handed over.
            if (theirs == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(theirs, 3) != 3)
                ::_exit(127);
            if (::close_range(4, ~0U, 0) != 0)
                for (int fd = 4; fd < mostFiles; ++fd)
                    ::close(fd);
            ::sigprocmask(SIG_SETMASK, &previous, nullptr);
            ::execve(argv[0], argv, environ);
            failed = errno;
            ::_exit(127);
        }
        failure = forked < 0 ? errno : failed;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (forked > 0 && failure != 0) {
            while (::waitpid(forked, nullptr, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        return forked;
    });
    ::close(pair[1]);
    if (pid < 0) {
        qWarning() << "Cannot start" << program() << std::strerror(failure);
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

TaskPictureProcess::Exchange TaskPictureProcess::exchange(bool sending, void* data, size_t size,
                                                          const std::function<bool()>& stop)
{
    auto* bytes = static_cast<char*>(data);
    QElapsedTimer asked;
    asked.start();
    while (size > 0) {
        // Asked at least every 20 ms, however the bytes come.
        if (asked.elapsed() >= 20) {
            if (stop())
                return Exchange::Stopped;
            asked.restart();
        }
        const ssize_t moved = sending ? ::send(m_socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                                      : ::recv(m_socket, bytes, size, MSG_DONTWAIT);
        if (moved > 0) {
            bytes += moved;
            size -= size_t(moved);
            m_still.restart();
            continue;
        }
        if (moved == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return Exchange::Failed;
        // Not ready: asked again every 20 ms, on the clock.
        pollfd ready{m_socket, short(sending ? POLLOUT : POLLIN), 0};
        if (::poll(&ready, 1, 20) > 0)
            continue;
        if (stop())
            return Exchange::Stopped;
        asked.restart();
        // A helper that works takes processor time; one that takes none
        // waits for nothing this program can give it.
        if (const qint64 used = processorUsOf(m_pid); used != m_stillUs) {
            m_stillUs = used;
            m_still.restart();
        } else if (m_still.elapsed() > kMostStillMs) {
            qWarning() << "The picture helper took no processor time for" << kMostStillMs << "ms: ended";
            return Exchange::Failed;
        }
    }
    return Exchange::Done;
}

TaskPictureProcess::Outcome TaskPictureProcess::draw(const QString& text, QImage& picture,
                                                     const std::function<bool()>& stop)
{
    picture = QImage();
    if (stop())
        return Outcome::Stopped;
    if (m_pid <= 0 && !start())
        return Outcome::NoPicture;
    m_still.start();
    m_stillUs = processorUsOf(m_pid);
    const QByteArray bytes = text.toUtf8();
    quint32 length = quint32(bytes.size());
    // The text is sent as the helper takes it, the picture read as it comes:
    // a helper that stops reading or writing half-way holds nothing here.
    Exchange done = exchange(true, &length, sizeof length, stop);
    if (done == Exchange::Done)
        done = exchange(true, const_cast<char*>(bytes.constData()), size_t(bytes.size()), stop);
    quint32 side[2] = {0, 0};
    if (done == Exchange::Done)
        done = exchange(false, side, sizeof side, stop);
    // A helper that ended (a crash) or talks nonsense: the next picture has a new one.
    if (done == Exchange::Done && (side[0] > kMaxSide || side[1] > kMaxSide))
        done = Exchange::Failed;
    if (done != Exchange::Done) {
        end();
        return done == Exchange::Stopped ? Outcome::Stopped : Outcome::NoPicture;
    }
    if (side[0] == 0 || side[1] == 0)
        return Outcome::NoPicture;
    QImage image{int(side[0]), int(side[1]), QImage::Format_RGBA8888};
    for (int y = 0; y < image.height() && done == Exchange::Done; ++y)
        done = exchange(false, image.scanLine(y), size_t(side[0]) * 4, stop);
    if (done != Exchange::Done) {
        end();
        return done == Exchange::Stopped ? Outcome::Stopped : Outcome::NoPicture;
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
