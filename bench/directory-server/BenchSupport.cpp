/*
 * Provides the sockets, child processes, /proc readings and client that the benchmark scenarios
 * are built from. Addresses and ports are passed around in host byte order and converted where a
 * sockaddr_in is filled or read. Children are forked, and the server and Redis are then polled
 * until they look ready; a Child has no destructor, so its owner must call Stop. A Client pairs
 * one bound socket with a resend loop, which makes up for datagrams lost on the way.
 */
#include "BenchSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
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

// argv[0] must be a path, since execv does not search PATH. When fork fails, pid is -1 and Stop
// does nothing.
static Child Spawn(const std::vector<std::string>& argv, const std::string& log)
{
    Child c;
    c.log = log;
    c.pid = fork();
    if (c.pid == 0) {
        const int out = open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // _exit skips the exit handlers and the buffered output copied from the parent, which exit
        // would run and write a second time.
        _exit(127);
    }
    return c;
}

Child StartServer(const ServerLaunch& launch, std::uint16_t port)
{
    std::vector<std::string> argv{launch.binary, "--listen", std::string(ServerAddress) + ":" + std::to_string(port)};
    if (!launch.redis.empty()) {
        argv.insert(argv.end(), {"--redis", launch.redis});
    } else {
        argv.insert(argv.end(), {"--database", launch.database});
    }
    if (!launch.legacy) argv.insert(argv.end(), {"--threads", std::to_string(launch.threads)});
    argv.insert(argv.end(), launch.extra.begin(), launch.extra.end());
    static int n = 0;
    // A fresh name per launch is needed by the wait below: in a reused log, the start line of an
    // earlier server could be found before the new child truncates the file.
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

char Opcode(const std::optional<Bytes>& r) { return r && r->size() > 4 ? static_cast<char>((*r)[4]) : 0; }

bool Online(const std::optional<Bytes>& r)
{
    if (!r) return false;
    const auto p = wire::ParseDatagram(*r);
    return p.ok() && p.opcode == '?' && p.fields.size() == 3;
}

}  // namespace bench
