#include "Load.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>

namespace bench {

std::vector<LoadClient> MakeLoadClients(int count)
{
    std::vector<LoadClient> clients;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t ip =
            Ip("127.0.1.1") + static_cast<std::uint32_t>(i / 250) * 256 + static_cast<std::uint32_t>(i % 250);
        clients.push_back({UdpSocket(ip, wire::ReplyPort, true), ip});
    }
    return clients;
}

void CloseLoadClients(std::vector<LoadClient>& clients)
{
    for (auto& c : clients) close(c.fd);
    clients.clear();
}

namespace {

struct Pending {
    std::size_t id;  // hash of the ID its answer names
    Clock::time_point at;
};

std::size_t Hash(std::string_view id) { return std::hash<std::string_view>{}(id); }

// The ID an answer names: its key text up to the registration's 0x01.
std::string_view AnswerId(std::span<const std::uint8_t> datagram)
{
    const auto key = wire::KeyText(datagram);
    return key.substr(0, key.find('\x01'));
}

}  // namespace

LoadResult RunLoad(std::vector<LoadClient>& clients, const LoadPlan& plan)
{
    std::atomic<bool> counting{false}, stop{false};
    std::atomic<std::uint64_t> sent{0}, answered{0}, lost{0}, offline{0};
    std::vector<std::vector<std::uint32_t>> latencies(static_cast<std::size_t>(plan.threads));  // us
    auto work = [&](int t, std::size_t first, std::size_t last) {
        std::mt19937 rng(1234u + static_cast<unsigned>(t));
        const int ep = epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = first; i < last; ++i) {
            epoll_event ev{EPOLLIN, {}};
            ev.data.u64 = i;
            epoll_ctl(ep, EPOLL_CTL_ADD, clients[i].fd, &ev);
        }
        std::vector<std::deque<Pending>> pending(last - first);
        const double myRate = plan.rate / plan.threads;
        const auto start = Clock::now();
        std::uint64_t mySent = 0;
        std::size_t turn = first;
        auto sendOne = [&](std::size_t i) {
            const Request r = plan.next(i, rng);
            const auto& to = plan.targets[i % plan.targets.size()];
            sendto(clients[i].fd, r.datagram.data(), r.datagram.size(), MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
            pending[i - first].push_back({Hash(r.id), Clock::now()});
            ++mySent;
            if (counting.load(std::memory_order_relaxed)) sent.fetch_add(1, std::memory_order_relaxed);
        };
        auto fill = [&]() {
            // Paced: the requests due by now, each from the next client with
            // room in its window; closed loop: every window full.
            if (myRate > 0) {
                const double due = myRate * std::chrono::duration<double>(Clock::now() - start).count();
                for (std::size_t tries = 0; static_cast<double>(mySent) < due && tries < last - first; ++tries) {
                    if (pending[turn - first].size() < static_cast<std::size_t>(plan.window)) sendOne(turn);
                    turn = turn + 1 < last ? turn + 1 : first;
                }
                return;
            }
            for (std::size_t i = first; i < last; ++i)
                while (pending[i - first].size() < static_cast<std::size_t>(plan.window)) sendOne(i);
        };
        fill();
        std::uint8_t buf[2048];
        epoll_event events[256];
        auto lastCheck = Clock::now();
        while (!stop.load(std::memory_order_relaxed)) {
            const int n = epoll_wait(ep, events, 256, 1);
            const bool count = counting.load(std::memory_order_relaxed);
            for (int e = 0; e < n; ++e) {
                const std::size_t i = events[e].data.u64;
                auto& q = pending[i - first];
                ssize_t got;
                while ((got = recv(clients[i].fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
                    const std::span<const std::uint8_t> d(buf, static_cast<std::size_t>(got));
                    if (d.size() > 4 && d[4] == '+') continue;  // a cookie offered beside an answer
                    const std::size_t h = Hash(AnswerId(d));
                    const auto it = std::find_if(q.begin(), q.end(), [&](const Pending& p) { return p.id == h; });
                    if (it == q.end()) continue;  // late, or a second datagram of one answer
                    if (count) {
                        answered.fetch_add(1, std::memory_order_relaxed);
                        latencies[static_cast<std::size_t>(t)].push_back(static_cast<std::uint32_t>(
                            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - it->at).count()));
                        if (d[4] == '?' && !Online(std::vector<std::uint8_t>(d.begin(), d.end())))
                            offline.fetch_add(1, std::memory_order_relaxed);
                    }
                    q.erase(it);
                }
            }
            const auto now = Clock::now();
            if (now - lastCheck > std::chrono::milliseconds(20)) {
                lastCheck = now;
                for (auto& q : pending)
                    while (!q.empty() && now - q.front().at > std::chrono::milliseconds(200)) {
                        if (count) lost.fetch_add(1, std::memory_order_relaxed);
                        q.pop_front();
                    }
            }
            fill();
        }
        close(ep);
    };
    std::vector<std::thread> pool;
    const std::size_t per =
        (clients.size() + static_cast<std::size_t>(plan.threads) - 1) / static_cast<std::size_t>(plan.threads);
    for (int t = 0; t < plan.threads; ++t) {
        const std::size_t first = per * static_cast<std::size_t>(t);
        const std::size_t last = std::min(clients.size(), first + per);
        if (first < last) pool.emplace_back(work, t, first, last);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // warm up
    counting = true;
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(plan.seconds));
    counting = false;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    for (auto& t : pool) t.join();
    std::uint8_t buf[2048];
    for (auto& c : clients)
        while (recv(c.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    LoadResult r;
    r.sent = sent;
    r.answered = answered;
    r.lost = lost;
    r.offline = offline;
    r.perSecond = static_cast<double>(answered.load()) / elapsed;
    std::vector<std::uint32_t> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        r.p50Ms = all[all.size() / 2] / 1000.0;
        r.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)] / 1000.0;
    }
    return r;
}

}  // namespace bench
