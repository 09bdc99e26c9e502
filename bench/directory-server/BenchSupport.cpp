#include "BenchSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace bench {

std::uint32_t Ip(const std::string& text)
{
    in_addr a{};
    inet_pton(AF_INET, text.c_str(), &a);
    return ntohl(a.s_addr);
}

std::string IpText(std::uint32_t a)
{
    return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xFF) + '.' + std::to_string((a >> 8) & 0xFF)
           + '.' + std::to_string(a & 0xFF);
}

sockaddr_in Addr(std::uint32_t ip, std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(ip);
    sa.sin_port = htons(port);
    return sa;
}

int UdpSocket(std::uint32_t ip, std::uint16_t port, bool nonblocking)
{
    // Close-on-exec matters because Spawn forks: a started server would otherwise inherit these
    // sockets and keep their ports bound.
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    const int buffer = 4 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    auto sa = Addr(ip, port);
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        std::fprintf(stderr, "bind %s:%u: %s\n", IpText(ip).c_str(), port, std::strerror(errno));
        std::exit(1);
    }
    return s;
}

// Binding to port 0 makes the kernel choose a free port, which getsockname then reveals. The
// socket is closed so that the server can bind the port; nothing reserves it in between.
std::uint16_t FreeUdpPort(std::uint32_t ip)
{
    const int s = UdpSocket(ip, 0, false);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    close(s);
    return ntohs(sa.sin_port);
}

std::uint16_t FreeTcpPort()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto sa = Addr(Ip("127.0.0.1"), 0);
    bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    close(s);
    return ntohs(sa.sin_port);
}

void Child::Stop()
{
    if (pid <= 0) return;
    // A process halted by SIGSTOP, as in RedisStopped, acts on SIGTERM only once it is continued.
    kill(pid, SIGCONT);
    kill(pid, SIGTERM);
    int status = 0;
    // Polls for up to 100 * 50 ms = 5 s. If this loop reaps the child, the next waitpid returns -1
    // rather than 0, and the kill is skipped.
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    pid = -1;
}

static Child Spawn(const std::vector<std::string>& argv, const std::string& log)
{
    Child c;
    c.log = log;
    c.pid = fork();
    if (c.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // a benchmark stopped half way takes its servers along
        const int out = open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return c;
}

Child StartServer(const ServerLaunch& launch, std::uint16_t port, const char* address)
{
    std::vector<std::string> argv{launch.binary, "--listen", std::string(address) + ":" + std::to_string(port)};
    if (!launch.redisCluster.empty()) {
        argv.insert(argv.end(), {"--redis-cluster", launch.redisCluster});
    } else if (!launch.redis.empty()) {
        argv.insert(argv.end(), {"--redis", launch.redis});
    } else {
        argv.insert(argv.end(), {"--database", launch.database});
    }
    if (!launch.legacy) argv.insert(argv.end(), {"--threads", std::to_string(launch.threads)});
    argv.insert(argv.end(), launch.extra.begin(), launch.extra.end());
    static int n = 0;
    const std::string log = "/tmp/parlino-dir-bench-server-" + std::to_string(getpid()) + "-" + std::to_string(++n);
    Child c = Spawn(argv, log);
    // Ready when its start line is there.
    for (int i = 0; i < 200; ++i) {
        if (ReadFile(log).find(" started: ") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return c;
}

// The ceiling: a bare UDP echo loop, one thread, batched like the server,
// answering every datagram to its source address at port 18231.
[[noreturn]] static void EchoLoop(int s)
{
    constexpr int Batch = 64;
    static std::uint8_t bufs[Batch][2048];
    mmsghdr in[Batch], out[Batch];
    iovec iov[Batch], oiov[Batch];
    sockaddr_in from[Batch], to[Batch];
    for (;;) {
        pollfd p{s, POLLIN, 0};
        poll(&p, 1, -1);
        for (int i = 0; i < Batch; ++i) {
            iov[i] = {bufs[i], sizeof bufs[i]};
            in[i] = {};
            in[i].msg_hdr.msg_iov = &iov[i];
            in[i].msg_hdr.msg_iovlen = 1;
            in[i].msg_hdr.msg_name = &from[i];
            // recvmmsg overwrites this length with the actual one, so it has to be set again on
            // each pass.
            in[i].msg_hdr.msg_namelen = sizeof from[i];
        }
        const int n = recvmmsg(s, in, Batch, MSG_DONTWAIT, nullptr);
        for (int i = 0; i < n; ++i) {
            to[i] = from[i];
            to[i].sin_port = htons(wire::ReplyPort);
            oiov[i] = {bufs[i], in[i].msg_len};
            out[i] = {};
            out[i].msg_hdr.msg_iov = &oiov[i];
            out[i].msg_hdr.msg_iovlen = 1;
            out[i].msg_hdr.msg_name = &to[i];
            out[i].msg_hdr.msg_namelen = sizeof to[i];
        }
        // Skipped when recvmmsg failed with -1. Replies that do not fit the send buffer are
        // dropped, not retried.
        if (n > 0) sendmmsg(s, out, static_cast<unsigned>(n), MSG_DONTWAIT);
    }
}

Child StartEcho(std::uint32_t ip, std::uint16_t port)
{
    // Bound before the fork, so datagrams queue from the moment this returns and no readiness
    // check is needed.
    const int s = UdpSocket(ip, port, true);
    Child c;
    c.pid = fork();
    if (c.pid == 0) EchoLoop(s);
    close(s);
    return c;
}

Child StartRedis(std::uint16_t port)
{
    // Staying in the foreground keeps the forked pid that of Redis itself, which the signals and
    // Stop rely on. Saving is switched off, so nothing is written to disk.
    Child c = Spawn({"/usr/bin/redis-server", "--port", std::to_string(port), "--bind", "127.0.0.1", "--save", "",
                     "--appendonly", "no", "--daemonize", "no"},
                    "");
    // Ready when it takes connections.
    for (int i = 0; i < 200; ++i) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto sa = Addr(Ip("127.0.0.1"), port);
        const bool up = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        close(s);
        if (up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return c;
}

// A missing file reads as an empty string, which lets StartServer poll a log that does not exist
// yet.
std::string ReadFile(const std::string& path)
{
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// `field` must include the colon: from "VmHWM:   1234 kB" strtol skips the blanks and stops at the
// unit, giving 1234. Returns -1 if the process or field is missing.
long StatusKiB(pid_t pid, const char* field)
{
    std::istringstream f(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, n, field) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
    return -1;
}

double CpuSeconds(pid_t pid)
{
    const std::string all = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may itself hold spaces or brackets, so counting starts after
    // the last one.
    const auto close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::size_t pos = close + 2;
    while (pos < all.size()) {
        const auto sp = all.find(' ', pos);
        fields.push_back(all.substr(pos, sp - pos));
        if (sp == std::string::npos) break;
        pos = sp + 1;
    }
    // fields[0] is the state (field 3); utime and stime are fields 14 and 15.
    if (fields.size() < 13) return 0;
    // Field 14 is at index 14 - 3 = 11. With 100 ticks per second, 250 + 50 ticks make 3 s.
    return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Client::Client(std::uint32_t ip)
    : ip_(ip)
    , fd_(UdpSocket(ip, wire::ReplyPort, true))
{
}

Client::~Client() { close(fd_); }

void Client::Send(const Bytes& d, const sockaddr_in& to)
{
    // Never blocks and ignores the result; a datagram that cannot be sent is simply lost, and
    // Request's resending covers it.
    sendto(fd_, d.data(), d.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Returns nothing on timeout or error, but an empty Bytes for an empty datagram. Datagrams over
// 2048 bytes are cut.
std::optional<Bytes> Client::Receive(int timeoutMs)
{
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    Bytes buf(2048);
    const ssize_t n = recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

void Client::Drain()
{
    while (Receive(0)) {
    }
}

std::optional<Bytes> Client::Request(const Bytes& d, const sockaddr_in& to, int tries)
{
    // Discards late answers to earlier requests, which could otherwise pass for the answer to this
    // one.
    Drain();
    for (int i = 0; i < tries; ++i) {
        Send(d, to);
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        while (Clock::now() < deadline) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            // Under 1 ms left truncates to 0, which would spin, and a deadline just passed can
            // give a negative value, which poll takes as no timeout.
            auto r = Receive(std::max(1, left));
            // A branded registration also gets a "w" datagram: take the echo.
            if (r && r->size() > 4 && ((*r)[4] == d[4] || (*r)[4] == '!' || (*r)[4] == '?')) return r;
        }
    }
    return std::nullopt;
}

ProgramClient::ProgramClient(std::uint32_t ip, std::string device)
    : client_(ip)
    , device_(std::move(device))
{
}

void ProgramClient::Take(const std::optional<Bytes>& d)
{
    if (!d) return;
    const auto parsed = wire::ParseDatagram(*d);
    if (const auto m = wire::ReadMarked(parsed); m && m->kind == 0 && !m->cookie.empty()) cookie_.assign(m->cookie);
    if (parsed.ok() && parsed.opcode == wire::OpRefused) ++refusals_;
}

char ProgramClient::Register(const std::string& id, const std::string& word, const sockaddr_in& to, int tries)
{
    const Bytes plain = wire::BuildRegistration('w', id, word);
    const std::string payload = wire::MakeRegistrationPayload(id, word);
    for (int i = 0; i < tries; ++i) {
        if (cookie_.empty()) {
            if (i > 0) client_.Send(wire::BuildCookieRequest(), to);  // the try before went unanswered
            client_.Send(plain, to);
        } else {
            const std::string_view args[] = {payload, "18234", device_};
            client_.Send(wire::BuildMarked(cookie_, 'w', args), to);
        }
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        while (Clock::now() < deadline) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            const auto r = client_.Receive(std::max(1, left));
            Take(r);
            const char op = Opcode(r);
            if (op == 'w' || op == '!') {
                while (auto more = client_.Receive(20)) Take(more);  // a cookie offered beside it
                return op;
            }
        }
    }
    return 0;
}

MarkedSender::MarkedSender(std::uint32_t ip)
    : fd_(UdpSocket(ip, 0, true))
{
}

MarkedSender::~MarkedSender() { close(fd_); }

bool MarkedSender::FetchCookie(const sockaddr_in& to)
{
    const Bytes ask = wire::BuildCookieRequest();
    for (int i = 0; i < 5; ++i) {
        sendto(fd_, ask.data(), ask.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        Bytes buf(2048);
        const ssize_t n = recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0) continue;
        buf.resize(static_cast<std::size_t>(n));
        const auto m = wire::ReadMarked(wire::ParseDatagram(buf));
        if (m && m->kind == 0 && !m->cookie.empty()) {
            cookie_.assign(m->cookie);
            return true;
        }
    }
    return false;
}

void MarkedSender::SendMarked(const Bytes& plain, const sockaddr_in& to)
{
    std::uint8_t drop[2048];
    while (recv(fd_, drop, sizeof drop, MSG_DONTWAIT) > 0) {
    }
    const auto p = wire::ParseDatagram(plain);
    const std::vector<std::string_view> fields(p.fields.begin(), p.fields.end());
    const Bytes d = wire::BuildMarked(cookie_, p.opcode, fields);
    sendto(fd_, d.data(), d.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

char Opcode(const std::optional<Bytes>& r) { return r && r->size() > 4 ? static_cast<char>((*r)[4]) : 0; }

bool Online(const std::optional<Bytes>& r)
{
    if (!r) return false;
    const auto p = wire::ParseDatagram(*r);
    return p.ok() && p.opcode == '?' && p.fields.size() == 3;
}

}  // namespace bench

namespace bench {

RespPipe::RespPipe(int port)
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto sa = Addr(Ip("127.0.0.1"), static_cast<std::uint16_t>(port));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd_);
        fd_ = -1;
        failed_ = true;
    }
}

RespPipe::~RespPipe()
{
    if (fd_ >= 0) close(fd_);
}

void RespPipe::Add(const std::vector<std::string_view>& args)
{
    out_ += "*" + std::to_string(args.size()) + "\r\n";
    for (auto a : args) {
        out_ += "$" + std::to_string(a.size()) + "\r\n";
        out_.append(a);
        out_ += "\r\n";
    }
    if (++queued_ >= 10000) Flush();
}

bool RespPipe::ReadAnswers(std::size_t count)
{
    // Only simple answers (+OK, :N, -ERR, $-1, $N) are expected here.
    std::size_t pos = 0;
    while (count > 0) {
        const auto eol = in_.find("\r\n", pos);
        if (eol == std::string::npos) {
            in_.erase(0, pos);
            pos = 0;
            char buf[65536];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return false;
            in_.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        const char type = in_[pos];
        if (type == '-') failed_ = true;
        if (type == '$') {
            const long len = std::strtol(in_.c_str() + pos + 1, nullptr, 10);
            if (len >= 0) {
                while (in_.size() < eol + 2 + static_cast<std::size_t>(len) + 2) {
                    char buf[65536];
                    const ssize_t n = read(fd_, buf, sizeof buf);
                    if (n <= 0) return false;
                    in_.append(buf, static_cast<std::size_t>(n));
                }
                pos = eol + 2 + static_cast<std::size_t>(len) + 2;
                --count;
                continue;
            }
        }
        pos = eol + 2;
        --count;
    }
    in_.erase(0, pos);
    return true;
}

bool RespPipe::Flush()
{
    if (fd_ < 0) return false;
    std::size_t off = 0;
    while (off < out_.size()) {
        const ssize_t n = write(fd_, out_.data() + off, out_.size() - off);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    out_.clear();
    const bool ok = ReadAnswers(queued_);
    queued_ = 0;
    return ok && !failed_;
}

std::string RespPipe::Info(const char* section)
{
    Flush();
    const std::string cmd =
        std::string("*2\r\n$4\r\nINFO\r\n$") + std::to_string(std::strlen(section)) + "\r\n" + section + "\r\n";
    if (write(fd_, cmd.data(), cmd.size()) != static_cast<ssize_t>(cmd.size())) return {};
    while (in_.find("\r\n") == std::string::npos) {
        char buf[65536];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) return {};
        in_.append(buf, static_cast<std::size_t>(n));
    }
    const long len = std::strtol(in_.c_str() + 1, nullptr, 10);
    const std::size_t start = in_.find("\r\n") + 2;
    while (in_.size() < start + static_cast<std::size_t>(len) + 2) {
        char buf[65536];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) return {};
        in_.append(buf, static_cast<std::size_t>(n));
    }
    std::string text = in_.substr(start, static_cast<std::size_t>(len));
    in_.erase(0, start + static_cast<std::size_t>(len) + 2);
    return text;
}

long long UsedMemory(int port)
{
    RespPipe p(port);
    const std::string info = p.Info("memory");
    const auto at = info.find("used_memory:");
    return at == std::string::npos ? -1 : std::atoll(info.c_str() + at + 12);
}

}  // namespace bench
