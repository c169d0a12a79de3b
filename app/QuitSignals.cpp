/*
 * Turns SIGTERM and SIGINT into a call on the thread that owns the object, with a second thread
 * keeping a deadline. The handler sends the signal's number down two channels: the socket pair
 * wakes the notifier, which runs the action, and the pipe starts the watch's countdown. The
 * destructor sends a zero byte down the pipe, which ends the watch so that its thread can be
 * joined.
 */
#include "app/QuitSignals.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_fds[2] = {-1, -1};       // handler -> GUI thread
int g_watchFds[2] = {-1, -1};  // handler (and the destructor) -> watchdog
std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

void handleSignal(int signal)
{
    // A second signal: the user means it.
    if (g_received.exchange(signal) != 0)
        _exit(128 + signal);
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Async-signal-safe: single writes, their results deliberately ignored.
    [[maybe_unused]] ssize_t written = ::write(g_fds[0], &byte, 1);
    written = ::write(g_watchFds[1], &byte, 1);
}

void setHandler(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

// Waits for a signal's byte, then for the deadline: the program should have
// ended by then. A zero byte (the destructor) ends the watch.
void watch(int deadlineMs)
{
    unsigned char byte = 0;
    if (::read(g_watchFds[0], &byte, 1) != 1 || byte == 0)
        return;
    const int signal = byte;
    pollfd fd{g_watchFds[0], POLLIN, 0};
    while (true) {
        // Zero means the deadline passed without a stop byte: after SIGTERM, number 15, the exit
        // code is 143.
        const int ready = ::poll(&fd, 1, deadlineMs);
        if (ready == 0)
            _exit(128 + signal);
        if (ready > 0 && ::read(g_watchFds[0], &byte, 1) == 1 && byte == 0)
            return;
        if (ready < 0 && errno != EINTR)
            return;
    }
}

} // namespace

QuitSignals::QuitSignals(std::function<void(int)> action, QObject* parent, int deadlineMs)
    : QObject(parent)
    , m_action(std::move(action))
{
    // The descriptors are shared by the whole process and stay open, so a later object reuses
    // them. On failure the constructor returns before a handler is set, and the signals keep their
    // previous handling.
    if (g_fds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0)
        return;
    if (g_watchFds[0] < 0 && ::pipe2(g_watchFds, O_CLOEXEC) != 0)
        return;
    ::fcntl(g_fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(g_watchFds[1], F_SETFL, O_NONBLOCK);
    // Without this, a signal taken under an earlier object would make the next one count as the
    // second and exit at once.
    g_received = 0;
    m_notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::onReadable);
    m_watchdog = std::thread(watch, deadlineMs);
    setHandler(SIGTERM, handleSignal);
    setHandler(SIGINT, handleSignal);
}

QuitSignals::~QuitSignals()
{
    // The handlers go before the stop byte is sent; the join comes last, because destroying a
    // std::thread that is still joinable terminates the program.
    setHandler(SIGTERM, SIG_DFL);
    setHandler(SIGINT, SIG_DFL);
    if (m_watchdog.joinable()) {
        const unsigned char stop = 0;
        [[maybe_unused]] const ssize_t written = ::write(g_watchFds[1], &stop, 1);
        m_watchdog.join();
    }
}

void QuitSignals::onReadable()
{
    unsigned char byte = 0;
    if (::read(g_fds[1], &byte, 1) == 1 && m_action)
        m_action(int(byte));
}
