#include "DirectoryTestSupport.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dirtest {

ServerProcess::~ServerProcess()
{
    if (running()) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

// Reading empties the process buffer, so each piece is appended to log_ and the whole text stays
// available.
QString ServerProcess::log()
{
    log_ += QString::fromUtf8(process_.readAllStandardError());
    return log_;
}

bool ServerProcess::start(const QStringList& args, int timeoutMs, const QProcessEnvironment& env)
{
    log_.clear();
    port_ = 0;
    process_.setProcessEnvironment(env);
    // waitForReadyRead watches only the current read channel, which is standard output by default.
    // Without this line the loop below would not wake when the start line arrives.
    process_.setReadChannel(QProcess::StandardError);
    process_.start(QStringLiteral(PARLINO_DIRECTORY_BIN), args);
    if (!process_.waitForStarted(timeoutMs)) return false;
    static const QRegularExpression started(QStringLiteral("started: listening on ([0-9.]+):([0-9]+)"));
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Matches against the whole log, because the line may arrive in several pieces.
        const auto m = started.match(log());
        if (m.hasMatch()) {
            address_ = m.captured(1);
            port_ = static_cast<quint16>(m.captured(2).toUInt());
            return true;
        }
        if (!running()) return false;
        // Waits in short slices so that the deadline and an early exit are noticed.
        process_.waitForReadyRead(100);
    }
    return false;
}

bool ServerProcess::stop(int timeoutMs)
{
    if (!running()) return false;
    process_.terminate();  // SIGTERM
    if (!process_.waitForFinished(timeoutMs)) {
        process_.kill();
        process_.waitForFinished(5000);
        log();
        return false;
    }
    log();
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

// Returns -1 for a timeout or a crash, so only a normal exit yields the program's own code.
int ServerProcess::runToEnd(const QStringList& args, int timeoutMs)
{
    log_.clear();
    process_.start(QStringLiteral(PARLINO_DIRECTORY_BIN), args);
    if (!process_.waitForFinished(timeoutMs)) {
        process_.kill();
        process_.waitForFinished(5000);
        return -1;
    }
    log();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

// Port 0 lets the system choose a free port. Returns -1 on failure, which FakeClient::ok reports.
static int BoundSocket(const std::string& address, std::uint16_t port)
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(s);
        return -1;
    }
    return s;
}

FakeClient::FakeClient(const char* address)
    : address_(address)
{
    replySocket_ = BoundSocket(address_, parlino::directory::wire::ReplyPort);
    sendSocket_ = BoundSocket(address_, 0);
}

FakeClient::~FakeClient()
{
    if (replySocket_ >= 0) close(replySocket_);
    if (sendSocket_ >= 0) close(sendSocket_);
}

void FakeClient::send(const Bytes& datagram, const QString& server, quint16 port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, server.toLatin1().constData(), &to.sin_addr);
    sendto(sendSocket_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

std::optional<Bytes> FakeClient::receive(int timeoutMs)
{
    pollfd p{replySocket_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    // Larger than any UDP payload over IPv4, so a datagram is not cut off.
    Bytes buf(65536);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        recvfrom(replySocket_, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    lastSender_ = std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

void FakeClient::drain()
{
    while (receive(0)) {
    }
}

std::optional<Bytes> FakeClient::request(const Bytes& datagram, const QString& server, quint16 port, int tries)
{
    // Discards replies left from earlier requests, which would otherwise be taken for the answer
    // to this one.
    drain();
    for (int i = 0; i < tries; ++i) {
        send(datagram, server, port);
        if (auto reply = receive(1000)) {
            // Signed arithmetic, because a reply may be smaller than its request. The maximum
            // starts at 0 and so never turns negative.
            maxGrowth_ = std::max(maxGrowth_, static_cast<long>(reply->size()) - static_cast<long>(datagram.size()));
            return reply;
        }
    }
    return std::nullopt;
}

bool FakeClient::silent(int ms) { return !receive(ms).has_value(); }

MarkedClient::MarkedClient(const char* address, quint16 port)
    : address_(address)
{
    socket_ = BoundSocket(address_, port);
    if (socket_ >= 0) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
}

MarkedClient::~MarkedClient()
{
    if (socket_ >= 0) close(socket_);
}

void MarkedClient::send(const Bytes& datagram, const QString& server, quint16 port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, server.toLatin1().constData(), &to.sin_addr);
    sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

std::optional<Bytes> MarkedClient::receive(int timeoutMs)
{
    pollfd p{socket_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    Bytes buf(65536);
    const ssize_t n = recv(socket_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

void MarkedClient::drain()
{
    while (receive(0)) {
    }
}

bool MarkedClient::fetchCookie(const QString& server, quint16 port)
{
    drain();
    for (int i = 0; i < 5; ++i) {
        send(parlino::directory::wire::BuildCookieRequest(), server, port);
        const std::string c = CookieOf(receive(1000));
        if (!c.empty()) {
            cookie_ = c;
            return true;
        }
    }
    return false;
}

Bytes MarkedClient::mark(const Bytes& plain, const std::string& device) const
{
    const auto p = parlino::directory::wire::ParseDatagram(plain);
    std::vector<std::string_view> fields(p.fields.begin(), p.fields.end());
    if (!device.empty()) fields.push_back(device);
    return parlino::directory::wire::BuildMarked(cookie_, p.opcode, fields);
}

std::optional<Bytes> MarkedClient::request(const Bytes& plain, const QString& server, quint16 port, int tries,
                                           const std::string& device)
{
    drain();
    for (int i = 0; i < tries; ++i) {
        send(mark(plain, device), server, port);
        QDeadlineTimer deadline(1000);
        while (!deadline.hasExpired()) {
            auto reply = receive(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
            if (!reply) break;
            if (const std::string c = CookieOf(reply); !c.empty()) {
                cookie_ = c;  // used from the next try on
                continue;
            }
            return reply;
        }
    }
    return std::nullopt;
}

std::string CookieOf(const std::optional<Bytes>& datagram)
{
    if (!datagram) return {};
    const auto parsed = parlino::directory::wire::ParseDatagram(*datagram);
    const auto m = parlino::directory::wire::ReadMarked(parsed);
    if (!m || m->kind != 0 || m->cookie.empty()) return {};
    return std::string(m->cookie);
}

Reply Parse(const std::optional<Bytes>& datagram)
{
    Reply r;
    if (!datagram) return r;
    const auto p = parlino::directory::wire::ParseDatagram(*datagram);
    if (!p.ok()) return r;
    r.ok = true;
    r.opcode = static_cast<char>(p.opcode);
    // The parsed fields are views into the datagram, so they are copied to outlive it.
    for (auto f : p.fields) r.fields.emplace_back(f);
    return r;
}

std::string HttpRequest(const std::string& addr, quint16 port, const std::string& request)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    std::string out;
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0
        && write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buf[8192];
        pollfd p{s, POLLIN, 0};
        while (poll(&p, 1, 3000) > 0) {
            const ssize_t n = read(s, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(s);
    return out;
}

quint16 FreePort(int type)
{
    const int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    close(s);
    return ntohs(sa.sin_port);
}

}  // namespace dirtest
