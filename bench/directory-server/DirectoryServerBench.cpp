// Benchmark of parlino-directory; see CMakeLists.txt beside this file.
#include "DirectoryWire.h"
#include "IdTable.h"
#include "Request.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace wire = parlino::directory::wire;
using Clock = std::chrono::steady_clock;
using wire::Bytes;

namespace {

constexpr const char* ServerAddress = "127.0.0.250";

std::uint32_t Ip(const std::string& text)
{
    in_addr a{};
    inet_pton(AF_INET, text.c_str(), &a);
    return ntohl(a.s_addr);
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
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    const int buffer = 4 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    auto sa = Addr(ip, port);
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        std::fprintf(stderr, "bind %s:%u: %s\n", parlino::directory::FormatIpv4(ip).c_str(), port,
                     std::strerror(errno));
        std::exit(1);
    }
    return s;
}

std::uint16_t FreeUdpPort(std::uint32_t ip)
{
    const int s = UdpSocket(ip, 0, false);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    close(s);
    return ntohs(sa.sin_port);
}

// The ceiling: a bare UDP echo loop, one thread, batched like the server,
// answering every datagram to its source address at port 18231.
[[noreturn]] void EchoLoop(int s)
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
        if (n > 0) sendmmsg(s, out, static_cast<unsigned>(n), MSG_DONTWAIT);
    }
}

struct Child {
    pid_t pid = -1;
    void Stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (waitpid(pid, &status, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
            pid = -1;
        }
    }
};

Child StartEcho(std::uint32_t ip, std::uint16_t port)
{
    const int s = UdpSocket(ip, port, true);
    Child c;
    c.pid = fork();
    if (c.pid == 0) EchoLoop(s);
    close(s);
    return c;
}

Child StartServer(std::uint16_t port, const std::string& db)
{
    const std::string listen = std::string(ServerAddress) + ":" + std::to_string(port);
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        execl(PARLINO_DIRECTORY_BIN, PARLINO_DIRECTORY_BIN, "--listen", listen.c_str(), "--database", db.c_str(),
              "--rate", "100000000", "--burst", "100000000", "--hash-cost", "min", "--max-ids", "4000000",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return c;
}

long RssKiB(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

struct LoadClient {
    int fd;
    std::uint32_t ip;
    Bytes registration;
    int outstanding = 0;
    Clock::time_point lastReply;
};

struct LoadResult {
    double perSecond = 0;
    std::uint64_t lost = 0;
};

// Closed loop: every client keeps `window` requests in flight; a client that
// hears nothing for 200 ms counts its outstanding requests as lost and starts
// again. Each request is a registration with probability regShare, otherwise
// a query for a random known or unknown ID.
LoadResult RunLoad(std::vector<LoadClient>& clients, const sockaddr_in& target, double regShare,
                   const std::vector<Bytes>& queries, int threads, int window, double seconds)
{
    std::atomic<bool> counting{false}, stop{false};
    std::atomic<std::uint64_t> replies{0}, lost{0};
    auto work = [&](std::size_t first, std::size_t last, unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> coin(0, 1);
        const int ep = epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = first; i < last; ++i) {
            epoll_event ev{EPOLLIN, {}};
            ev.data.u64 = i;
            epoll_ctl(ep, EPOLL_CTL_ADD, clients[i].fd, &ev);
        }
        auto sendOne = [&](LoadClient& c) {
            const Bytes& d = coin(rng) < regShare ? c.registration : queries[rng() % queries.size()];
            sendto(c.fd, d.data(), d.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&target), sizeof target);
            ++c.outstanding;
        };
        for (std::size_t i = first; i < last; ++i) {
            clients[i].lastReply = Clock::now();
            for (int k = 0; k < window; ++k) sendOne(clients[i]);
        }
        std::uint8_t buf[2048];
        epoll_event events[256];
        auto lastCheck = Clock::now();
        std::uint64_t mine = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            const int n = epoll_wait(ep, events, 256, 10);
            for (int e = 0; e < n; ++e) {
                LoadClient& c = clients[events[e].data.u64];
                while (recv(c.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
                    ++mine;
                    c.outstanding = std::max(0, c.outstanding - 1);
                    c.lastReply = Clock::now();
                }
                while (c.outstanding < window) sendOne(c);
            }
            if (counting.load(std::memory_order_relaxed)) {
                replies.fetch_add(mine, std::memory_order_relaxed);
            }
            mine = 0;
            const auto now = Clock::now();
            if (now - lastCheck > std::chrono::milliseconds(50)) {
                lastCheck = now;
                for (std::size_t i = first; i < last; ++i) {
                    auto& c = clients[i];
                    if (now - c.lastReply > std::chrono::milliseconds(200)) {
                        lost += static_cast<std::uint64_t>(c.outstanding);
                        c.outstanding = 0;
                        c.lastReply = now;
                        for (int k = 0; k < window; ++k) sendOne(c);
                    }
                }
            }
        }
        close(ep);
    };
    std::vector<std::thread> pool;
    const std::size_t per =
        (clients.size() + static_cast<std::size_t>(threads) - 1) / static_cast<std::size_t>(threads);
    for (int t = 0; t < threads; ++t) {
        const std::size_t first = per * static_cast<std::size_t>(t);
        const std::size_t last = std::min(clients.size(), first + per);
        if (first < last) pool.emplace_back(work, first, last, 1234u + static_cast<unsigned>(t));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // warm up
    lost = 0;
    counting = true;
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    counting = false;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    for (auto& t : pool) t.join();
    // Drain what is left so the next run starts clean.
    std::uint8_t buf[2048];
    for (auto& c : clients) {
        while (recv(c.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
        c.outstanding = 0;
    }
    return {static_cast<double>(replies.load()) / elapsed, lost.load()};
}

// Registers ids [0, count) named prefix<i> from one source address with a
// window of in-flight registrations; returns the seconds it took.
double RegisterMany(const std::string& prefix, std::size_t count, std::uint32_t clientIp, const sockaddr_in& target)
{
    const int fd = UdpSocket(clientIp, wire::ReplyPort, true);
    std::vector<std::uint8_t> acked(count, 0);
    std::size_t next = 0, done = 0;
    constexpr std::size_t Window = 200;
    std::vector<std::size_t> inflight;
    std::vector<Clock::time_point> sentAt(count);
    auto send = [&](std::size_t i) {
        const Bytes d = wire::BuildRegistration('w', prefix + std::to_string(i), "w" + std::to_string(i % 997));
        sendto(fd, d.data(), d.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        sentAt[i] = Clock::now();
    };
    const auto start = Clock::now();
    std::uint8_t buf[2048];
    while (done < count) {
        while (inflight.size() < Window && next < count) {
            inflight.push_back(next);
            send(next++);
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 20);
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            const auto key = wire::KeyText({buf, static_cast<std::size_t>(n)});
            if (key.size() > prefix.size() && key.substr(0, prefix.size()) == prefix) {
                const auto sep = key.find('\x01');
                const std::size_t i =
                    std::strtoull(std::string(key.substr(prefix.size(), sep - prefix.size())).c_str(), nullptr, 10);
                if (i < count && !acked[i]) {
                    acked[i] = 1;
                    ++done;
                }
            }
        }
        const auto now = Clock::now();
        std::erase_if(inflight, [&](std::size_t i) { return acked[i] != 0; });
        for (auto i : inflight)
            if (now - sentAt[i] > std::chrono::milliseconds(300)) send(i);
    }
    close(fd);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long SelfRssKiB() { return RssKiB(getpid()); }

// User + system CPU seconds of a process so far.
double CpuSeconds(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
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
    return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 5;
    int clientCount = 200;
    std::size_t ids = 1'000'000;
    int threads = 2;
    int window = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (a == "--clients")
            clientCount = std::atoi(argv[i + 1]);
        else if (a == "--ids")
            ids = std::strtoull(argv[i + 1], nullptr, 10);
        else if (a == "--threads")
            threads = std::atoi(argv[i + 1]);
        else if (a == "--window")
            window = std::atoi(argv[i + 1]);
    }
    if (sodium_init() < 0) return 1;
    clientCount = std::clamp(clientCount, 1, 250);
    const std::uint32_t server = Ip(ServerAddress);
    char tmpl[] = "/tmp/parlino-dir-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);

    // Clients, each on its own address, receiving on UDP 18231.
    std::vector<LoadClient> clients;
    std::vector<Bytes> queries;
    for (int i = 0; i < clientCount; ++i) {
        const std::uint32_t ip = Ip("127.0.1." + std::to_string(i + 1));
        const std::string id = "user" + std::to_string(i) + "@example.org";
        clients.push_back({UdpSocket(ip, wire::ReplyPort, true),
                           ip,
                           wire::BuildRegistration('w', id, "word-" + std::to_string(i)),
                           0,
                           {}});
        queries.push_back(wire::BuildQuery(id));
        queries.push_back(wire::BuildQuery("offline" + std::to_string(i) + "@example.org"));
    }
    const double regShare = 0.2;
    std::printf("parlino-directory benchmark: %d clients on 127.0.1.x, %d load threads, window %d, %.0f s per run,\n"
                "mix %.0f%% registrations (refreshes) / %.0f%% queries (half of them for offline IDs)\n",
                clientCount, threads, window, seconds, regShare * 100, (1 - regShare) * 100);
    std::printf("machine: %u hardware threads\n\n", std::thread::hardware_concurrency());

    // 1. Ceiling.
    const std::uint16_t echoPort = FreeUdpPort(server);
    Child echo = StartEcho(server, echoPort);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto echoTarget = Addr(server, echoPort);
    const double echoCpu0 = CpuSeconds(echo.pid);
    const LoadResult ceiling = RunLoad(clients, echoTarget, regShare, queries, threads, window, seconds);
    const double echoCpu = CpuSeconds(echo.pid) - echoCpu0;
    echo.Stop();
    std::printf(
        "bare UDP echo loop (ceiling):   %10.0f datagrams/s answered (%llu lost); its CPU %.2f us per datagram\n",
        ceiling.perSecond, static_cast<unsigned long long>(ceiling.lost),
        1e6 * echoCpu / (ceiling.perSecond * (seconds + 0.5)));

    // 2. The server, SQLite backend, every client registered once first.
    const std::uint16_t port = FreeUdpPort(server);
    Child srv = StartServer(port, dir + "/bench.sqlite");
    const auto target = Addr(server, port);
    for (auto& c : clients) {
        std::uint8_t buf[2048];
        for (int attempt = 0; attempt < 50; ++attempt) {
            sendto(c.fd, c.registration.data(), c.registration.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                   sizeof target);
            pollfd p{c.fd, POLLIN, 0};
            if (poll(&p, 1, 200) > 0 && recv(c.fd, buf, sizeof buf, 0) > 0) break;
        }
    }
    const double serverCpu0 = CpuSeconds(srv.pid);
    const LoadResult served = RunLoad(clients, target, regShare, queries, threads, window, seconds);
    const double serverCpu = CpuSeconds(srv.pid) - serverCpu0;
    std::printf(
        "parlino-directory (SQLite):     %10.0f datagrams/s answered (%llu lost); its CPU %.2f us per datagram\n",
        served.perSecond, static_cast<unsigned long long>(served.lost),
        1e6 * serverCpu / (served.perSecond * (seconds + 0.5)));
    std::printf("  = %.0f%% of the echo ceiling (both loops are single-threaded; most of their CPU is the\n"
                "    kernel's loopback path, so the two numbers differ by little more than run-to-run noise)\n",
                100.0 * served.perSecond / ceiling.perSecond);

    // 3. Memory per registered ID, measured on the running server.
    if (ids > 0) {
        const long before = RssKiB(srv.pid);
        const double took = RegisterMany("bulk", ids, Ip("127.0.2.1"), target);
        const long after = RssKiB(srv.pid);
        std::printf(
            "\nserver: %zu new IDs registered over UDP in %.1f s (%.0f new bindings/s, argon2id at --hash-cost min)\n",
            ids, took, static_cast<double>(ids) / took);
        std::printf(
            "server RSS %ld KiB -> %ld KiB: %.1f bytes per registered ID (table, tags, presence, SQLite cache)\n",
            before, after, 1024.0 * static_cast<double>(after - before) / static_cast<double>(ids));
    }
    srv.Stop();
    if (ids > 0) {
        struct stat st {
        };
        std::size_t bytes = 0;
        for (const char* suffix : {"", "-wal"})
            if (stat((dir + "/bench.sqlite" + suffix).c_str(), &st) == 0) bytes += static_cast<std::size_t>(st.st_size);
        std::printf("SQLite file: %.1f bytes per binding on disk (argon2id string of ~97 bytes + ID + index)\n",
                    static_cast<double>(bytes) / static_cast<double>(ids + static_cast<std::size_t>(clientCount)));

        // The in-memory ID table alone, in this process.
        const long base = SelfRssKiB();
        {
            parlino::directory::Keyer keyer;
            parlino::directory::IdTable table(ids + 1);
            for (std::size_t i = 0; i < ids; ++i) {
                auto* e = table.FindOrCreate(keyer.IdKey("bulk" + std::to_string(i)));
                e->tag = keyer.PairTag("bulk", "w");
                e->hasTag = e->online = true;
                e->lastSeen = 1;
            }
            const long full = SelfRssKiB();
            std::printf("in-process ID table: %.1f bytes per ID at %zu IDs\n",
                        1024.0 * static_cast<double>(full - base) / static_cast<double>(ids), table.size());
        }
    }
    std::string rm = "rm -rf '" + dir + "'";
    [[maybe_unused]] int rc = std::system(rm.c_str());
    return 0;
}
