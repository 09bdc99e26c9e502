#include "mailrequests/LineSocket.h"

#include "base/LocalAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace LineReply {

signed char Scan(Mode mode, signed char state, const QByteArray& bytes)
{
    for (char b : bytes) {
        if (state == Complete) break;
        if (mode == Mode::Line) {
            if (b == '\r')
                state = 4;
            else if (b == '\n' && state == 4)
                state = Complete;
            else
                state = 3;
        } else {
            if (b == '.')
                state = state == 2 ? 3 : 0;
            else if (b == '\r')
                state = state == 3 ? 4 : 1;
            else if (b == '\n')
                state = state == 1 ? 2 : (state == 4 ? Complete : 0);
            else
                state = 0;
        }
    }
    return state;
}

}  // namespace LineReply

namespace {

constexpr int kPollsPerPass = 10;
constexpr auto kPollSleep = std::chrono::milliseconds(50);

}  // namespace

CLineSocket::CLineSocket() = default;
CLineSocket::~CLineSocket() { Close(); }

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
    const QHostAddress local = LocalAddressService::instance().listenAddress();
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

// A blocking connect that a signal does not cut short: an interrupted one
// goes on in the background, so wait for its outcome.
int connectBlocking(int fd, const sockaddr* address, socklen_t length)
{
    if (::connect(fd, address, length) == 0) return 0;
    if (errno != EINTR && errno != EINPROGRESS) return errno;
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return errno;
        return error;
    }
}

}  // namespace

bool CLineSocket::Connect(const QString& host, quint16 port)
{
    // A second connection starts on a fresh socket.
    if (m_connected) Close();
    m_connected = false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray name = host.trimmed().toLocal8Bit();
    const int lookup = name.isEmpty() ? EAI_NONAME : ::getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (lookup != 0) {
        setError(EHOSTUNREACH, QStringLiteral("%1: %2").arg(host, QString::fromLocal8Bit(::gai_strerror(lookup))));
        return false;
    }
    bool ok = false;
    for (addrinfo* ai = found; ai && !ok; ai = ai->ai_next) {
        // A socket whose connect failed is not reused: each address gets a fresh one.
        if (m_fd < 0) m_fd = openSocket();
        if (m_fd < 0) break;
        sockaddr_in a{};
        std::memcpy(&a, ai->ai_addr, sizeof a);
        a.sin_port = htons(port);
        const int error = connectBlocking(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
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

qint64 CLineSocket::Send(const QByteArray& bytes)
{
    if (m_fd < 0) {
        setError(ENOTCONN);
        return -1;
    }
    qint64 sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL: a server that went away is an error here, not a SIGPIPE.
        const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            setError(errno);
            return -1;
        }
        sent += n;
    }
    return sent;
}

QByteArray CLineSocket::ReadReply(int seconds) { return readUntilComplete(LineReply::Mode::Line, seconds); }

QByteArray CLineSocket::ReadMultiLineReply(int seconds)
{
    return readUntilComplete(LineReply::Mode::MultiLine, seconds);
}

QByteArray CLineSocket::readUntilComplete(LineReply::Mode mode, int seconds)
{
    m_collected.clear();
    m_replyState = LineReply::InitialState(mode);
    // Without a connection there is nothing to wait for.
    if (m_fd < 0) return m_collected;
    for (int pass = 0; pass < 2 * seconds && m_replyState != LineReply::Complete; ++pass) {
        for (int poll = 0; poll < kPollsPerPass; ++poll) {
            readAvailable(mode);
            if (m_replyState == LineReply::Complete) break;
            std::this_thread::sleep_for(kPollSleep);
        }
    }
    QByteArray reply;
    reply.swap(m_collected);
    return reply;
}

void CLineSocket::readAvailable(LineReply::Mode mode)
{
    pollfd p{m_fd, POLLIN, 0};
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
            m_replyState = LineReply::Complete;
            return;
        }
        if (::ioctl(m_fd, FIONREAD, &waiting) < 0 || waiting <= 0) waiting = 1;
    }
    QByteArray received(waiting, Qt::Uninitialized);
    const ssize_t got = ::recv(m_fd, received.data(), size_t(waiting), 0);
    if (got < 0 && errno == EINTR) return;
    if (got <= 0) {
        m_replyState = LineReply::Complete;
        return;
    }
    received.truncate(got);
    m_replyState = LineReply::Scan(mode, m_replyState, received);
    // The whole segment belongs to the reply, also what follows its line end.
    m_collected += received;
}

void CLineSocket::Close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_connected = false;
}
