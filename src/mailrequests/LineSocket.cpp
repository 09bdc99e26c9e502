#include "mailrequests/LineSocket.h"

#include "base/modules/TlsModule.h"
#include "base/platform/Modules.h"

#include <QHostAddress>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// The longest wait between two looks at a reply (and at the interrupt).
constexpr auto kPollWait = std::chrono::milliseconds(50);
// The handshake and every TLS write wait at most this long for the server.
constexpr int kTlsWaitMs = 60000;

// True also when the socket has an error or was hung up; the TLS call that follows finds out
// which. False means the time ran out or poll failed.
bool waitFor(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

}  // namespace

CLineSocket::CLineSocket(QHostAddress bindTo)
    : m_bindTo(std::move(bindTo))
{
}
CLineSocket::~CLineSocket() { Close(); }

// Needs a connected socket. A failure at any step closes it, so the caller cannot go on in plain
// text on the same connection.
bool CLineSocket::StartTls(const QString& host)
{
    auto fail = [this](const QString& why) {
        setError(EPROTO, why);
        Close();
        return false;
    };
    if (m_fd < 0) return fail(QString::fromLocal8Bit(std::strerror(ENOTCONN)));
    // OpenSSL comes with the first secure connection (see base/Modules.h).
    const auto client = Modules::resolveFunction<TlsModule::ClientFunction>(TlsModule::Name, TlsModule::Entry);
    if (!client)
        return fail(QStringLiteral("the TLS module (%1) could not be loaded").arg(QLatin1String(TlsModule::Name)));
    QString error;
    std::unique_ptr<TlsConnection> tls(client(m_fd, host, &error));
    if (!tls) return fail(error);
    TlsConnection& c = *tls;
    // From here on the socket does not block: every wait is a poll with a limit.
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    for (;;) {
        const TlsConnection::Status r = c.handshake();
        if (r == TlsConnection::Status::Done) break;
        if (r == TlsConnection::Status::WantRead && waitFor(m_fd, POLLIN, kTlsWaitMs)) continue;
        if (r == TlsConnection::Status::WantWrite && waitFor(m_fd, POLLOUT, kTlsWaitMs)) continue;
        QString why = c.handshakeError();
        if (why.isEmpty()) why = QStringLiteral("the server ended the secure handshake");
        return fail(why);
    }
    // Set only after the handshake, because Send() and readAvailable() switch to TLS as soon as it
    // is there.
    m_tls = std::move(tls);
    return true;
}

bool CLineSocket::IsNetworkDownError(int error) { return error == ENETDOWN || error == ENETUNREACH; }

void CLineSocket::setError(int error, const QString& text)
{
    m_lastError = error;
    m_lastErrorText = text.isEmpty() ? QString::fromLocal8Bit(std::strerror(error)) : text;
}

int CLineSocket::openSocket()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError(errno);
        return -1;
    }
    // With --listen-address every socket of the program, outgoing ones too, uses that address.
    const QHostAddress& local = m_bindTo;
    if (!local.isNull() && local.protocol() == QAbstractSocket::IPv4Protocol) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = 0;
        a.sin_addr.s_addr = htonl(local.toIPv4Address());
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0) {
            setError(errno);
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

bool CLineSocket::Create()
{
    Close();
    m_fd = openSocket();
    return m_fd >= 0;
}

namespace {

// A connect that waits for its outcome in short polls, so that the caller can
// give up (interrupted) while a server that never answers keeps it waiting.
int connectBlocking(int fd, const sockaddr* address, socklen_t length, const std::function<bool()>& interrupted)
{
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // The argument is evaluated before the call, so an errno passed in is not disturbed by
    // fcntl().
    auto restore = [fd, flags](int result) {
        ::fcntl(fd, F_SETFL, flags);
        return result;
    };
    if (::connect(fd, address, length) == 0) return restore(0);
    // After either error the connection attempt goes on in the background, and its outcome is
    // awaited below.
    if (errno != EINTR && errno != EINPROGRESS) return restore(errno);
    for (;;) {
        // Asked about every 100 ms. There is no limit of its own here: an unanswered attempt ends
        // when the system gives it up.
        if (interrupted && interrupted()) return restore(EINTR);
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, 100);
        if (r == 0 || (r < 0 && errno == EINTR)) continue;
        if (r < 0) return restore(errno);
        // Writable means only that the attempt is over. SO_ERROR tells how: 0 for connected,
        // otherwise the reason.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return restore(errno);
        return restore(error);
    }
}

}  // namespace

bool CLineSocket::Connect(const QString& host, quint16 port)
{
    // A second connection starts on a fresh socket.
    if (m_connected) Close();
    m_connected = false;
    addrinfo hints{};
    // With IPv4 only, each address found is a sockaddr_in and can be copied as one below.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray name = host.trimmed().toLocal8Bit();
    const int lookup = name.isEmpty() ? EAI_NONAME : ::getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (lookup != 0) {
        // Resolver codes are not errno values, so a fixed errno goes with the resolver's own text.
        setError(EHOSTUNREACH, QStringLiteral("%1: %2").arg(host, QString::fromLocal8Bit(::gai_strerror(lookup))));
        return false;
    }
    bool ok = false;
    // The first address uses the socket from Create() if there is one. When all fail, the error of
    // the last attempt remains.
    for (addrinfo* ai = found; ai && !ok; ai = ai->ai_next) {
        // A socket whose connect failed is not reused: each address gets a fresh one.
        if (m_fd < 0) m_fd = openSocket();
        if (m_fd < 0) break;
        sockaddr_in a{};
        std::memcpy(&a, ai->ai_addr, sizeof a);
        // The lookup was given no service, so the port is filled in here.
        a.sin_port = htons(port);
        const int error = connectBlocking(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a, m_interrupted);
        if (error == 0) {
            ok = true;
        } else {
            setError(error);
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ::freeaddrinfo(found);
    m_connected = ok;
    return ok;
}

// Returns the full size or -1, never a partial count; after -1 some bytes may already have gone
// out.
qint64 CLineSocket::Send(const QByteArray& bytes)
{
    if (m_fd < 0) {
        setError(ENOTCONN);
        return -1;
    }
    qint64 sent = 0;
    if (m_tls) {
        while (sent < bytes.size()) {
            TlsConnection& c = *m_tls;
            int n = 0;
            // After a wait the same bytes are offered again, as OpenSSL requires of a repeated
            // write: sent moves only on Done.
            const TlsConnection::Status r = c.write(bytes.constData() + sent, int(bytes.size() - sent), &n);
            if (r == TlsConnection::Status::Done) {
                sent += n;
                continue;
            }
            if (r == TlsConnection::Status::WantWrite && waitFor(m_fd, POLLOUT, kTlsWaitMs)) continue;
            // TLS may have to read protocol data before it can go on writing.
            if (r == TlsConnection::Status::WantRead && waitFor(m_fd, POLLIN, kTlsWaitMs)) continue;
            // errno counts only for a system failure; other failures, a timeout among them, are
            // reported as EPIPE.
            const int error = r == TlsConnection::Status::SystemFailed && errno ? errno : EPIPE;
            setError(error, c.errors());
            return -1;
        }
        return sent;
    }
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL: a server that went away is an error here, not a SIGPIPE.
        const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            setError(errno);
            return -1;
        }
        // The system may accept only part, so the loop goes on with the rest.
        sent += n;
    }
    return sent;
}

QByteArray CLineSocket::ReadReply(int seconds, qsizetype maxBytes)
{
    return readUntilComplete(LineReply::Mode::Line, seconds, {}, maxBytes);
}

QByteArray CLineSocket::ReadMultiLineReply(int seconds)
{
    return readUntilComplete(LineReply::Mode::MultiLine, seconds);
}

QByteArray CLineSocket::ReadMultiLineReply(int seconds, const QByteArray& alreadyRead, qsizetype maxBytes)
{
    return readUntilComplete(LineReply::Mode::MultiLine, seconds, alreadyRead, maxBytes);
}

QByteArray CLineSocket::readUntilComplete(LineReply::Mode mode, int seconds, const QByteArray& alreadyRead,
                                          qsizetype maxBytes)
{
    using Clock = std::chrono::steady_clock;
    m_reply.start(mode, alreadyRead, maxBytes);
    // Without a connection there is nothing to wait for.
    if (m_fd < 0) return m_reply.takeReply();
    // The wait ends as soon as bytes arrive: a server that answers at once
    // costs one round trip, not a fixed sleep, which a mailbox of thousands
    // of messages would pay per command.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(std::max(0, seconds));
    while (Clock::now() < deadline) {
        readAvailable();
        if (m_reply.complete()) break;
        if (m_interrupted && m_interrupted()) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        waitFor(m_fd, POLLIN,
                int(std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds(1), kPollWait).count()));
    }
    return m_reply.takeReply();
}

void CLineSocket::readAvailableTls()
{
    // Everything the records that have arrived hold, as one segment.
    char buffer[16384];
    // Reads until TLS has no more, without asking poll first: bytes already decrypted inside TLS
    // would not make the socket readable.
    for (;;) {
        int n = 0;
        const TlsConnection::Status r = m_tls->read(buffer, int(sizeof buffer), &n);
        if (r == TlsConnection::Status::Done) {
            m_reply.take(buffer, n);
            // A complete reply still takes in what follows it. Only a cut one stops here, or a
            // server that kept sending could hold the loop.
            if (m_reply.complete() && m_reply.cut()) return;
            continue;
        }
        if (r == TlsConnection::Status::WantRead || r == TlsConnection::Status::WantWrite) return;
        // Closed or failed: the reply is what came.
        m_reply.end();
        return;
    }
}

void CLineSocket::readAvailable()
{
    if (m_tls) {
        readAvailableTls();
        return;
    }
    pollfd p{m_fd, POLLIN, 0};
    // With a zero timeout this never waits; the pauses are in readUntilComplete().
    if (::poll(&p, 1, 0) <= 0) return;
    int waiting = 0;
    if (::ioctl(m_fd, FIONREAD, &waiting) < 0) waiting = 0;
    if (waiting <= 0) {
        // Readable with nothing waiting: the server closed the connection or
        // it failed; unless bytes arrived in between.
        char c;
        const ssize_t peeked = ::recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (peeked <= 0) {
            m_reply.end();
            return;
        }
        // The peek left its byte in the socket, so at least one can be read even if the count
        // fails.
        if (::ioctl(m_fd, FIONREAD, &waiting) < 0 || waiting <= 0) waiting = 1;
    }
    QByteArray received(waiting, Qt::Uninitialized);
    const ssize_t got = ::recv(m_fd, received.data(), size_t(waiting), 0);
    if (got < 0 && errno == EINTR) return;
    if (got <= 0) {
        m_reply.end();
        return;
    }
    m_reply.take(received.constData(), got);
}

// Can be called repeatedly or without a socket. The last error is kept, so StartTls() can set it
// and then close.
void CLineSocket::Close()
{
    // No close_notify: the server may be gone, and nothing waits for it.
    m_tls.reset();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_connected = false;
}
