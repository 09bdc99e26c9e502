#pragma once

// A scripted one-connection TCP server for the mail tests (the line client,
// the SMTP sender, the POP3 checker): it plays a script on a loopback address
// and records what the client sent.

#include <QByteArray>
#include <QList>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

// A one-connection server on a loopback address that plays a script: send
// bytes (each send one segment), pause, wait for bytes from the client, or
// close. After the script it keeps the connection open and silent until it is
// destroyed. Every wait is bounded.
class ScriptedLineServer
{
public:
    struct Step {
        enum Kind { Send, Pause, Expect, Close } kind;
        QByteArray bytes;
        int ms = 0;
    };
    static Step send(const QByteArray& b) { return {Step::Send, b, 0}; }
    static Step pause(int ms) { return {Step::Pause, {}, ms}; }
    static Step expect(const QByteArray& b) { return {Step::Expect, b, 0}; }
    static Step close() { return {Step::Close, {}, 0}; }

    // port 0: any free port. A fixed port may be refused (a port below 1024
    // without root): listening() says so, and nothing is served.
    explicit ScriptedLineServer(QList<Step> script, const char* address = "127.0.0.1", quint16 port = 0)
        : m_script(std::move(script))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &a.sin_addr);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(m_listener, 1) < 0) {
            if (port == 0) qFatal("scripted server: cannot listen: %s", std::strerror(errno));
            m_listening = false;
            return;
        }
        socklen_t size = sizeof a;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &size);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~ScriptedLineServer()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_connection >= 0) ::close(m_connection);
        ::close(m_listener);
    }

    quint16 port() const { return m_port; }
    bool listening() const { return m_listening; }
    bool finished() const { return m_finished; }
    QByteArray received() const
    {
        std::lock_guard g(m_mutex);
        // A deep copy: an implicitly shared one would be released on this
        // thread while the server thread appends (Qt's reference counts are
        // invisible to ThreadSanitizer).
        return QByteArray(m_received.constData(), m_received.size());
    }
    QString peerAddress() const
    {
        std::lock_guard g(m_mutex);
        return m_peer;
    }

private:
    bool waitReadable(int fd, int ms)
    {
        pollfd p{fd, POLLIN, 0};
        for (int waited = 0; waited < ms && !m_stop; waited += 20) {
            if (::poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }

    void receiveSome()
    {
        char buffer[4096];
        const ssize_t n = ::recv(m_connection, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            std::lock_guard g(m_mutex);
            m_received.append(buffer, n);
        }
    }

    void serve()
    {
        if (!waitReadable(m_listener, 10000)) return;
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        m_connection = ::accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
        if (m_connection < 0) return;
        {
            std::lock_guard g(m_mutex);
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            m_peer = QString::fromLatin1(text);
        }
        const int on = 1;
        ::setsockopt(m_connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        for (const Step& step : m_script) {
            switch (step.kind) {
            case Step::Send:
                ::send(m_connection, step.bytes.constData(), size_t(step.bytes.size()), MSG_NOSIGNAL);
                break;
            case Step::Pause:
                std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
                break;
            case Step::Expect:
                for (int i = 0; i < 500 && !received().contains(step.bytes); ++i) {
                    if (waitReadable(m_connection, 20)) receiveSome();
                }
                break;
            case Step::Close:
                ::close(m_connection);
                m_connection = -1;
                m_finished = true;
                return;
            }
        }
        m_finished = true;
        while (!m_stop) {
            if (waitReadable(m_connection, 50)) receiveSome();
        }
    }

    QList<Step> m_script;
    int m_listener = -1;
    int m_connection = -1;
    quint16 m_port = 0;
    bool m_listening = true;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    mutable std::mutex m_mutex;
    QByteArray m_received;
    QString m_peer;
    std::thread m_thread;
};
