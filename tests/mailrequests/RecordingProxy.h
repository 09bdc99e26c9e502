#pragma once

// A TCP relay for the mail tests: it listens on a loopback address, passes
// every connection on to a real server and keeps what each client sent, so
// a test can tell which commands went to a server that logs no such thing.
// One connection at a time, each kept in full (the tests send little);
// every wait is bounded, and the thread ends when the object goes.

#include <QByteArray>
#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

class RecordingProxy
{
public:
    RecordingProxy(const char* address, const char* serverAddress, quint16 serverPort)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(m_listener, 4) < 0) {
            qFatal("recording proxy: cannot listen: %s", std::strerror(errno));
        }
        socklen_t size = sizeof a;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &size);
        m_port = ntohs(a.sin_port);
        m_server.sin_family = AF_INET;
        m_server.sin_port = htons(serverPort);
        ::inet_pton(AF_INET, serverAddress, &m_server.sin_addr);
        m_thread = std::thread([this] { serve(); });
    }
    ~RecordingProxy()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    quint16 port() const { return m_port; }
    // What the client of each connection sent, oldest first.
    QList<QByteArray> sessions() const
    {
        std::lock_guard g(m_mutex);
        QList<QByteArray> out;
        // Deep copies: the relay thread appends to the last one.
        for (const QByteArray& s : m_sessions) out << QByteArray(s.constData(), s.size());
        return out;
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(server, reinterpret_cast<const sockaddr*>(&m_server), sizeof m_server) < 0) {
                ::close(server);
                ::close(client);
                continue;
            }
            {
                std::lock_guard g(m_mutex);
                m_sessions.append(QByteArray());
            }
            relay(client, server);
            ::close(server);
            ::close(client);
        }
    }

    void relay(int client, int server)
    {
        char buffer[65536];
        while (!m_stop) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) return;
                if (i == 0) {
                    std::lock_guard g(m_mutex);
                    m_sessions.last().append(buffer, n);
                }
                const int to = i == 0 ? server : client;
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t s = ::send(to, buffer + sent, size_t(n - sent), MSG_NOSIGNAL);
                    if (s <= 0) return;
                    sent += s;
                }
            }
        }
    }

    int m_listener = -1;
    quint16 m_port = 0;
    sockaddr_in m_server{};
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QList<QByteArray> m_sessions;
    std::thread m_thread;
};
