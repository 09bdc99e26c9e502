#include "DelayedLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// One read: small enough that a chunk's store-and-forward adds little to
// the message it carries (16 KiB is 1.3 ms at 100 Mbit/s).
constexpr size_t kChunk = 16 * 1024;
// Arrived bytes the far end has not taken yet before reading stops.
constexpr size_t kReadyLimit = 256 * 1024;
// Bytes on the line when there is no rate (nothing else would bound them).
constexpr size_t kUnpacedLimit = 64 * 1024 * 1024;

struct Chunk {
    int64_t due;
    std::string bytes;
};

struct Direction {
    int from = -1;
    int to = -1;
    std::deque<Chunk> line;  // on the wire, in order of arrival
    size_t lineBytes = 0;
    std::string ready;  // arrived, not yet written to `to`
    size_t readyOffset = 0;
    int64_t lineFreeAt = 0;  // when the line has sent everything it took
    bool fromClosed = false;
    bool toShut = false;

    size_t readyBytes() const { return ready.size() - readyOffset; }
};

struct Pair {
    int a = -1;
    int b = -1;
    Direction up;    // a to b
    Direction down;  // b to a
    bool dead = false;
};

class Relay
{
public:
    explicit Relay(const DelayedLinkConfig& c)
        : m_config(c)
        , m_oneWayNs(int64_t(c.oneWayMs * 1e6))
        , m_nsPerByte(c.bitsPerSecond > 0 ? 8e9 / c.bitsPerSecond : 0)
        , m_queueNs(int64_t(DelayedLinkQueueMs * 1e6))
    {
    }

    ~Relay()
    {
        for (auto& p : m_pairs) closePair(*p);
        if (m_listen >= 0) close(m_listen);
    }

    bool listen()
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_listen < 0) return false;
        const int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const sockaddr_in at = address(m_config.listenAddress, m_config.listenPort);
        return bind(m_listen, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 && ::listen(m_listen, 8) == 0;
    }

    void run()
    {
        std::vector<pollfd> fds;
        while (!g_stop) {
            const int64_t now = nowNs();
            int64_t wake = std::numeric_limits<int64_t>::max();
            for (auto& p : m_pairs) {
                for (Direction* d : {&p->up, &p->down}) {
                    move(*d, now, p->dead);
                    if (!d->line.empty()) wake = std::min(wake, d->line.front().due);
                    // Held back by the queue only: wake when it has room again.
                    if (!d->fromClosed && blockedByQueue(*d, now)) wake = std::min(wake, d->lineFreeAt - m_queueNs);
                }
            }
            std::erase_if(m_pairs, [this](const std::unique_ptr<Pair>& p) {
                const bool over = p->dead || (p->up.toShut && p->down.toShut);
                if (over) closePair(*p);
                return over;
            });

            fds.assign(1, pollfd{m_listen, POLLIN, 0});
            for (auto& p : m_pairs) {
                fds.push_back(pollfd{p->a, events(p->up, p->down, now), 0});
                fds.push_back(pollfd{p->b, events(p->down, p->up, now), 0});
            }
            timespec timeout{};
            timespec* wait = nullptr;
            if (wake != std::numeric_limits<int64_t>::max()) {
                const int64_t ns = std::max<int64_t>(0, wake - nowNs());
                timeout.tv_sec = ns / 1'000'000'000;
                timeout.tv_nsec = ns % 1'000'000'000;
                wait = &timeout;
            }
            if (ppoll(fds.data(), fds.size(), wait, nullptr) < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) acceptOne();
            for (size_t i = 0; i < m_pairs.size() && 1 + 2 * i + 1 < fds.size(); ++i) {
                Pair& p = *m_pairs[i];
                if ((fds[1 + 2 * i].revents | fds[2 + 2 * i].revents) & POLLERR) p.dead = true;
                if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP)) take(p.up, p.dead);
                if (fds[2 + 2 * i].revents & (POLLIN | POLLHUP)) take(p.down, p.dead);
            }
        }
    }

private:
    static sockaddr_in address(const std::string& text, uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, text.c_str(), &a.sin_addr);
        return a;
    }

    static void noDelay(int fd)
    {
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    void acceptOne()
    {
        const int in = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (in < 0) return;
        // Loopback: the connect to the target is done at once.
        const int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in from = address(m_config.listenAddress, 0);
        const sockaddr_in to = address(m_config.targetAddress, m_config.targetPort);
        if (out < 0 || bind(out, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0
            || connect(out, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            if (out >= 0) close(out);
            close(in);
            return;
        }
        fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
        noDelay(in);
        noDelay(out);
        auto p = std::make_unique<Pair>();
        p->a = in;
        p->b = out;
        p->up.from = p->down.to = in;
        p->up.to = p->down.from = out;
        m_pairs.push_back(std::move(p));
    }

    static void closePair(Pair& p)
    {
        if (p.a >= 0) close(p.a);
        if (p.b >= 0) close(p.b);
        p.a = p.b = -1;
    }

    bool blockedByQueue(const Direction& d, int64_t now) const
    {
        if (m_nsPerByte == 0) return false;
        return d.lineFreeAt - now >= m_queueNs;
    }

    bool canTake(const Direction& d, int64_t now) const
    {
        if (d.fromClosed || d.readyBytes() >= kReadyLimit) return false;
        if (m_nsPerByte == 0) return d.lineBytes < kUnpacedLimit;
        return !blockedByQueue(d, now);
    }

    short events(const Direction& out, const Direction& in, int64_t now) const
    {
        // out leaves this socket (read from it); in arrives at it (written to it).
        short e = 0;
        if (canTake(out, now)) e |= POLLIN;
        if (in.readyBytes() > 0) e |= POLLOUT;
        return e;
    }

    // What has arrived goes to the far end, as much as it takes now; a FIN
    // follows the last byte.
    void move(Direction& d, int64_t now, bool& dead)
    {
        while (!d.line.empty() && d.line.front().due <= now) {
            d.lineBytes -= d.line.front().bytes.size();
            d.ready += d.line.front().bytes;
            d.line.pop_front();
        }
        while (d.readyBytes() > 0 && !dead) {
            const ssize_t n = send(d.to, d.ready.data() + d.readyOffset, d.readyBytes(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) dead = true;
                break;
            }
            d.readyOffset += size_t(n);
        }
        if (d.readyOffset == d.ready.size()) {
            d.ready.clear();
            d.readyOffset = 0;
        } else if (d.readyOffset > kReadyLimit) {
            d.ready.erase(0, d.readyOffset);
            d.readyOffset = 0;
        }
        if (d.fromClosed && d.line.empty() && d.readyBytes() == 0 && !d.toShut) {
            shutdown(d.to, SHUT_WR);
            d.toShut = true;
        }
    }

    void take(Direction& d, bool& dead)
    {
        const int64_t now = nowNs();
        if (!canTake(d, now)) return;
        char buffer[kChunk];
        const ssize_t n = read(d.from, buffer, sizeof buffer);
        if (n == 0) {
            d.fromClosed = true;
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) dead = true;
            return;
        }
        const int64_t start = std::max(now, d.lineFreeAt);
        d.lineFreeAt = start + int64_t(double(n) * m_nsPerByte);
        d.line.push_back(Chunk{d.lineFreeAt + m_oneWayNs, std::string(buffer, size_t(n))});
        d.lineBytes += size_t(n);
    }

    const DelayedLinkConfig m_config;
    const int64_t m_oneWayNs;
    const double m_nsPerByte;
    const int64_t m_queueNs;
    int m_listen = -1;
    std::vector<std::unique_ptr<Pair>> m_pairs;
};

}  // namespace

int RunDelayedLink(const DelayedLinkConfig& config, const std::function<void()>& ready)
{
    // Time-outs to the microsecond, not the default 50 us of slack.
    prctl(PR_SET_TIMERSLACK, 1UL);
    using Action = struct sigaction;
    Action sa{};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    Relay relay(config);
    if (!relay.listen()) return 2;
    ready();
    relay.run();
    return 0;
}
