#pragma once

// A real HTTP server on 127.0.0.1 for the tests of web requests, on a free
// port, serving on a thread of its own until it goes away. Plus the two
// kinds of peer a client must survive: a closed port and a listener that
// never answers.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fenra::test {

class LocalHttpServer
{
public:
    // On a free port, or on `port` when it is given (0 when that is taken).
    explicit LocalHttpServer(int port = 0)
    {
        if (port == 0)
            m_port = m_server.bind_to_any_port("127.0.0.1");
        else
            m_port = m_server.bind_to_port("127.0.0.1", port) ? port : 0;
    }
    ~LocalHttpServer()
    {
        m_server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    httplib::Server& server() { return m_server; }
    // Call after the handlers are set.
    void start()
    {
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // listen_after_bind() accepts from the start; a client that comes
        // first only waits in the kernel's queue.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int port() const { return m_port; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

// A socket bound to 127.0.0.1 and listening: connections are queued by the
// kernel and never read or answered.
class SilentListener
{
public:
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 8);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound once, then closed).
inline int closedLocalPort()
{
    SilentListener probe;
    return probe.port();
}

} // namespace fenra::test
