// Benchmark of parlino-directory; see CMakeLists.txt beside this file.
#include "Attacks.h"
#include "BenchSupport.h"
#include "IdTable.h"
#include "Request.h"

#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace bench;

namespace {

// One simulated client, used again by run after run. During a run it belongs to exactly one load
// thread, which is why its fields need no locks; the calling thread touches it only before the
// threads start and after they are joined.
struct LoadClient {
    int fd;
    std::uint32_t ip;
    Bytes registration;
    // Requests sent but neither answered nor written off, as the client itself reckons them. A
    // datagram dropped on the way stays in this number until the client has been silent long
    // enough.
    int outstanding = 0;
    Clock::time_point lastReply;
};

// Both figures cover the measured interval only; what happens during the warm-up is in neither of
// them.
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
    // The two flags only steer the workers and publish no other data, so relaxed loads are enough.
    // The totals are read after the threads are joined, when no worker can add to them any more.
    std::atomic<bool> counting{false}, stop{false};
    std::atomic<std::uint64_t> replies{0}, lost{0};
    // Body of one load thread, which owns the clients [first, last). The ranges do not overlap, so
    // the only things the threads share for writing are the atomics above.
    auto work = [&](std::size_t first, std::size_t last, unsigned seed) {
        // Each thread gets its own seed, so the threads draw different sequences of requests, and
        // each draws the same sequence again in the next run.
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> coin(0, 1);
        const int ep = epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = first; i < last; ++i) {
            epoll_event ev{EPOLLIN, {}};
            // The event carries the index into clients rather than the descriptor, so the receive
            // loop finds the client without a lookup.
            ev.data.u64 = i;
            epoll_ctl(ep, EPOLL_CTL_ADD, clients[i].fd, &ev);
        }
        // The request counts as outstanding whether or not sendto accepted it. With MSG_DONTWAIT a
        // full socket buffer drops the datagram instead of blocking the thread, and the silence
        // check later makes up for it.
        auto sendOne = [&](LoadClient& c) {
            const Bytes& d = coin(rng) < regShare ? c.registration : queries[rng() % queries.size()];
            sendto(c.fd, d.data(), d.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&target), sizeof target);
            ++c.outstanding;
        };
        // The first window has to be sent unprompted, since further requests follow only upon an
        // answer or a timeout. lastReply starts at the current time, because a default time point
        // would look like a long silence at the first check.
        for (std::size_t i = first; i < last; ++i) {
            clients[i].lastReply = Clock::now();
            for (int k = 0; k < window; ++k) sendOne(clients[i]);
        }
        std::uint8_t buf[2048];
        epoll_event events[256];
        auto lastCheck = Clock::now();
        std::uint64_t mine = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            // The wait ends after 10 ms even without traffic, so a server that answers nothing
            // cannot keep the thread from seeing stop or from running the loss check.
            const int n = epoll_wait(ep, events, 256, 10);
            for (int e = 0; e < n; ++e) {
                LoadClient& c = clients[events[e].data.u64];
                // Empties the socket before refilling the window, so one wakeup can handle several
                // answers. With a window of 8 and three answers waiting, outstanding falls to 5
                // and three new requests go out.
                while (recv(c.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
                    ++mine;
                    // Answers can arrive after their requests were written off. If 8 are written
                    // off and 8 new ones sent, up to 16 answers may come in; the first 8 bring the
                    // number to 0 and the lower bound keeps the rest from making it negative,
                    // which would send more than a window.
                    c.outstanding = std::max(0, c.outstanding - 1);
                    c.lastReply = Clock::now();
                }
                while (c.outstanding < window) sendOne(c);
            }
            // Answers are gathered in a local number and added once per turn, so the threads do
            // not contend for the atomic at every datagram. The number is cleared even when not
            // counting, which discards the warm-up.
            if (counting.load(std::memory_order_relaxed)) replies.fetch_add(mine, std::memory_order_relaxed);
            mine = 0;
            const auto now = Clock::now();
            // Going through all clients of the thread takes time, so it is done at most about
            // every 50 ms. A silence is therefore noticed somewhat after its 200 ms, not exactly
            // then.
            if (now - lastCheck > std::chrono::milliseconds(50)) {
                lastCheck = now;
                for (std::size_t i = first; i < last; ++i) {
                    auto& c = clients[i];
                    // Any answer renews the wait, so this finds silent clients, not single lost
                    // datagrams. If 3 of 8 requests vanish, the client goes on with 5 really in
                    // flight and nothing is counted as lost while answers keep coming.
                    if (now - c.lastReply > std::chrono::milliseconds(200)) {
                        if (counting.load(std::memory_order_relaxed)) lost += static_cast<std::uint64_t>(c.outstanding);
                        c.outstanding = 0;
                        // Gives the new window a full 200 ms of its own; with the old time the
                        // next check would write it off at once.
                        c.lastReply = now;
                        for (int k = 0; k < window; ++k) sendOne(c);
                    }
                }
            }
        }
        close(ep);
    };
    std::vector<std::thread> pool;
    // Rounded up so that no client is left over. 200 clients on 6 threads give (200 + 5) / 6 = 34
    // each and 30 for the last thread; 3 clients on 6 threads give 1 each, and the remaining
    // threads get an empty range and are not started.
    const std::size_t per =
        (clients.size() + static_cast<std::size_t>(threads) - 1) / static_cast<std::size_t>(threads);
    for (int t = 0; t < threads; ++t) {
        const std::size_t first = per * static_cast<std::size_t>(t);
        const std::size_t last = std::min(clients.size(), first + per);
        if (first < last) pool.emplace_back(work, first, last, 1234u + static_cast<unsigned>(t));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // warm up
    counting = true;
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Counting ends before the time is taken and before the workers stop, so the shutdown does not
    // enter the rate. The division uses the measured time, as the sleep may last longer than
    // asked.
    counting = false;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    for (auto& t : pool) t.join();
    // Drain what is left so the next run starts clean.
    std::uint8_t buf[2048];
    for (auto& c : clients) {
        while (recv(c.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
        // RunLoad sends a full window at its start without looking at this number. A leftover 8
        // would make it 16, and the client would then send nothing until it had fallen below the
        // window.
        c.outstanding = 0;
    }
    return {static_cast<double>(replies.load()) / elapsed, lost.load()};
}

// Registers ids [0, count) named prefix<i> from one source address with a
// window of in-flight registrations; returns the seconds it took.
double RegisterMany(const std::string& prefix, std::size_t count, std::uint32_t clientIp, const sockaddr_in& target)
{
    const int fd = UdpSocket(clientIp, wire::ReplyPort, true);
    // One flag per id, so that a second answer to a repeated registration does not raise done
    // twice. The loop ends only when each id has been acknowledged.
    std::vector<std::uint8_t> acked(count, 0);
    std::size_t next = 0, done = 0;
    constexpr std::size_t Window = 200;
    std::vector<std::size_t> inflight;
    std::vector<Clock::time_point> sentAt(count);
    auto send = [&](std::size_t i) {
        // Names are distinct, while the words repeat after 997 ids: id 997 gets w0 again, like id
        // 0.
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
        // Waits at most 20 ms, so overdue registrations are repeated even when no answer arrives.
        poll(&p, 1, 20);
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            const auto key = wire::KeyText({buf, static_cast<std::size_t>(n)});
            // The answer is matched by its key text, not by order, since datagrams may be lost or
            // overtake each other. With the prefix bulk, a key that begins with bulk17 and the
            // separator yields 17; keys with another beginning are passed over.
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
        // Acknowledged ids leave the list only here, after the socket is drained. This frees
        // places in the window for the next turn and keeps the loop below from sending them again.
        std::erase_if(inflight, [&](std::size_t i) { return acked[i] != 0; });
        for (auto i : inflight)
            if (now - sentAt[i] > std::chrono::milliseconds(300)) send(i);
    }
    close(fd);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One row of the steady-state table. main reads the rows by position, so the order in which they
// are appended matters.
struct Run {
    std::string name;
    LoadResult load;
    double cpuUsPerDatagram = 0;
};

// Server options for the steady-state runs: no rate limit, cheap hashes.
std::vector<std::string> Unlimited(bool legacy)
{
    // The hash cost is set to the minimum so that the runs show the handling of datagrams rather
    // than password hashing.
    std::vector<std::string> o{"--rate",      "100000000", "--burst",   "100000000",
                               "--hash-cost", "min",       "--max-ids", "4000000"};
    // Passed only to a server that is not launched as legacy. They lift the limits on new IDs,
    // which the bulk registration from a single address would otherwise run into.
    if (!legacy) o.insert(o.end(), {"--new-id-interval", "0", "--new-ids-per-second", "1000000"});
    return o;
}

}  // namespace

// Runs up to three independent sections: steady-state throughput, memory per ID (only with --ids)
// and attacks. They share one temporary directory, removed at the end. The returns for a bad
// option or a failed sodium_init come before it is created, so they leave nothing behind.
int main(int argc, char** argv)
{
    double seconds = 5, floodSeconds = 12;
    int clientCount = 200;
    std::size_t ids = 0;
    int loadThreads = 6;
    int window = 8;
    // hardware_concurrency may return 0 when the number is unknown; the lower bound still gives 2
    // threads. With 16 hardware threads it is 8.
    int serverThreads = std::max(2u, std::thread::hardware_concurrency() / 2);
    std::string baseline;
    bool throughput = true, attacks = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option in last place gets an empty value instead of the null pointer that ends argv.
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--seconds")
            seconds = std::atof(v), ++i;
        else if (a == "--flood-seconds")
            floodSeconds = std::atof(v), ++i;
        else if (a == "--clients")
            clientCount = std::atoi(v), ++i;
        else if (a == "--ids")
            ids = std::strtoull(v, nullptr, 10), ++i;
        else if (a == "--threads")
            loadThreads = std::atoi(v), ++i;
        else if (a == "--window")
            window = std::atoi(v), ++i;
        else if (a == "--server-threads")
            serverThreads = std::atoi(v), ++i;
        else if (a == "--baseline")
            baseline = v, ++i;
        else if (a == "--no-throughput")
            throughput = false;
        else if (a == "--no-attacks")
            attacks = false;
        else {
            std::fprintf(stderr,
                         "usage: bench_directory_server [--seconds S] [--clients N] [--threads LOAD] [--window W]\n"
                         "  [--server-threads N] [--ids N] [--flood-seconds S] [--baseline OLD-BINARY]\n"
                         "  [--no-throughput] [--no-attacks]\n");
            return 2;
        }
    }
    // Must come before any other use of libsodium. It returns 1 when already initialised, so only
    // a negative result is a failure.
    if (sodium_init() < 0) return 1;
    // Client i gets the address 127.0.1.(i + 1), so the upper bound keeps the last part a valid
    // octet. The lower bound ensures that there are queries to choose from.
    clientCount = std::clamp(clientCount, 1, 250);
    const std::uint32_t server = Ip(ServerAddress);
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/parlino-dir-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::printf("parlino-directory benchmark on %u hardware threads; server threads %d (--server-threads)%s\n\n",
                std::thread::hardware_concurrency(), serverThreads,
                baseline.empty() ? "" : (", before: " + baseline).c_str());

    if (throughput) {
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
            // Two queries per client, one for its own ID and one for an ID that is never
            // registered. 200 clients give 400 queries, and a uniform choice makes half of them
            // miss.
            queries.push_back(wire::BuildQuery(id));
            queries.push_back(wire::BuildQuery("offline" + std::to_string(i) + "@example.org"));
        }
        const double regShare = 0.2;
        std::printf("steady state: %d clients on 127.0.1.x, %d load threads, window %d, %.0f s per run,\n"
                    "mix %.0f%% registrations (refreshes) / %.0f%% queries (half of them for offline IDs)\n",
                    clientCount, loadThreads, window, seconds, regShare * 100, (1 - regShare) * 100);
        // Has to run before the load on each directory server: it makes the IDs known to the
        // queries and turns the registrations of the run into refreshes. Each client tries up to
        // 50 times, waiting 200 ms each time, so a lost datagram or a server still starting does
        // not matter.
        auto registerAll = [&](const sockaddr_in& target) {
            for (auto& c : clients) {
                std::uint8_t buf[2048];
                for (int attempt = 0; attempt < 50; ++attempt) {
                    sendto(c.fd, c.registration.data(), c.registration.size(), 0,
                           reinterpret_cast<const sockaddr*>(&target), sizeof target);
                    pollfd p{c.fd, POLLIN, 0};
                    if (poll(&p, 1, 200) > 0 && recv(c.fd, buf, sizeof buf, 0) > 0) break;
                }
            }
        };
        std::vector<Run> runs;
        {
            // The echo loop is the yardstick for the machine and the load generator. It must be
            // the first run, since the table divides by runs[0], and it needs no registrations
            // beforehand.
            const std::uint16_t echoPort = FreeUdpPort(server);
            Child echo = StartEcho(server, echoPort);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const double cpu0 = CpuSeconds(echo.pid);
            Run r{"bare UDP echo loop, 1 thread",
                  RunLoad(clients, Addr(server, echoPort), regShare, queries, loadThreads, window, seconds)};
            // The processor time includes the 0.5 s warm-up, whose answers are not counted, so
            // their number is estimated from the measured rate. With 5 s at 100000 answers/s, 1.1
            // s of processor time over 550000 answers is 2 us each.
            r.cpuUsPerDatagram = 1e6 * (CpuSeconds(echo.pid) - cpu0) / (r.load.perSecond * (seconds + 0.5));
            echo.Stop();
            runs.push_back(r);
        }
        std::uint16_t redisPort = FreeTcpPort();
        Child redis = StartRedis(redisPort);
        const std::string redisUrl = "redis://127.0.0.1:" + std::to_string(redisPort) + "/0";
        struct Config {
            std::string name;
            std::string binary;
            bool legacy;
            int threads;
            bool useRedis;
        };
        // The order is fixed by the summary below: after the echo loop at 0 these become runs 1 to
        // 4, and the baseline pair 5 and 6. A new configuration belongs at the end, or the indices
        // there must change too.
        std::vector<Config> configs{
            {"parlino-directory SQLite, 1 thread", PARLINO_DIRECTORY_BIN, false, 1, false},
            {"parlino-directory SQLite, " + std::to_string(serverThreads) + " threads", PARLINO_DIRECTORY_BIN, false,
             serverThreads, false},
            {"parlino-directory Redis, 1 thread", PARLINO_DIRECTORY_BIN, false, 1, true},
            {"parlino-directory Redis, " + std::to_string(serverThreads) + " threads", PARLINO_DIRECTORY_BIN, false,
             serverThreads, true},
        };
        if (!baseline.empty()) {
            configs.push_back({"before: SQLite (1 thread)", baseline, true, 1, false});
            configs.push_back({"before: Redis (1 thread)", baseline, true, 1, true});
        }
        int n = 0;
        for (const auto& cfg : configs) {
            // Each configuration gets its own database file, so none starts with the bindings of
            // the one before.
            ServerLaunch launch{cfg.binary,
                                cfg.legacy,
                                cfg.threads,
                                dir + "/steady" + std::to_string(++n) + ".sqlite",
                                cfg.useRedis ? redisUrl : "",
                                Unlimited(cfg.legacy)};
            const std::uint16_t port = FreeUdpPort(server);
            Child srv = StartServer(launch, port);
            const auto target = Addr(server, port);
            registerAll(target);
            // Taken after registerAll, so starting the server and creating the bindings are not
            // charged to the answers.
            const double cpu0 = CpuSeconds(srv.pid);
            Run r{cfg.name, RunLoad(clients, target, regShare, queries, loadThreads, window, seconds)};
            r.cpuUsPerDatagram = 1e6 * (CpuSeconds(srv.pid) - cpu0) / (r.load.perSecond * (seconds + 0.5));
            srv.Stop();
            runs.push_back(r);
        }
        redis.Stop();
        const double echo = runs[0].load.perSecond;
        for (const auto& r : runs)
            std::printf("  %-40s %10.0f answers/s  %5.2fx echo  (%llu lost; server CPU %.2f us per answer)\n",
                        r.name.c_str(), r.load.perSecond, r.load.perSecond / echo,
                        static_cast<unsigned long long>(r.load.lost), r.cpuUsPerDatagram);
        // Index 1 is SQLite and 3 is Redis with one thread, 2 and 4 the same with several. Indices
        // 5 and 6 exist only with a baseline, which is why their ratio is printed under that
        // condition.
        auto rate = [&](std::size_t i) { return runs[i].load.perSecond; };
        std::printf("  Redis vs SQLite, same run: %.2f (1 thread), %.2f (%d threads)", rate(3) / rate(1),
                    rate(4) / rate(2), serverThreads);
        if (!baseline.empty()) std::printf("; before: %.2f", rate(6) / rate(5));
        std::printf("\n");
        // The row of scripts/bench: one datagram thread each, so the figure is
        // what Redis costs a thread, not how the threads share the machine.
        const double redisRatio = rate(3) / rate(1);
        std::printf("row\tRedis-backed directory server, 1 thread\t%.0f answers/s\t%.0f answers/s (SQLite)\t%.2f\t"
                    "at least 0.5\t%s\n\n",
                    rate(3), rate(1), redisRatio, redisRatio >= 0.5 ? "met" : "NOT MET");
        for (auto& c : clients) close(c.fd);  // the attack mixes bind these addresses again
    }

    if (ids > 0) {
        // Memory per registered ID, measured on the running server.
        const std::uint16_t port = FreeUdpPort(server);
        ServerLaunch launch{PARLINO_DIRECTORY_BIN, false, serverThreads, dir + "/bulk.sqlite", "", Unlimited(false)};
        Child srv = StartServer(launch, port);
        const auto target = Addr(server, port);
        const long before = StatusKiB(srv.pid, "VmRSS:");
        const double took = RegisterMany("bulk", ids, Ip("127.0.2.1"), target);
        const long after = StatusKiB(srv.pid, "VmRSS:");
        srv.Stop();
        std::printf("memory: %zu new IDs registered over UDP in %.1f s (%.0f new bindings/s, argon2id min)\n", ids,
                    took, static_cast<double>(ids) / took);
        // The growth is divided by the number of IDs, so the memory of the empty server drops out.
        // A growth of 200000 KiB for 1000000 IDs is 204.8 bytes each.
        std::printf("  server RSS %ld KiB -> %ld KiB: %.1f bytes per registered ID (table, tags, presence, SQLite)\n",
                    before, after, 1024.0 * static_cast<double>(after - before) / static_cast<double>(ids));
        struct stat st {
        };
        std::size_t bytes = 0;
        // Recent writes may still be in the write-ahead log, so its size is added. SQLite normally
        // removes that file when the last connection closes, so a missing one simply counts as
        // nothing.
        for (const char* suffix : {"", "-wal"})
            if (stat((dir + "/bulk.sqlite" + suffix).c_str(), &st) == 0) bytes += static_cast<std::size_t>(st.st_size);
        std::printf("  SQLite file: %.1f bytes per binding on disk\n\n",
                    static_cast<double>(bytes) / static_cast<double>(ids));
    }

    if (attacks) {
        std::printf("attacks (each against the server alone; legitimate clients on their own addresses):\n");
        struct Side {
            const char* name;
            AttackSetup setup;
        };
        std::vector<Side> sides;
        // No extra options are given here, unlike in the steady-state runs: the attacks are to
        // meet the limits the server has by default.
        AttackSetup now{dir, ServerLaunch{PARLINO_DIRECTORY_BIN, false, serverThreads, "", "", {}}, clientCount,
                        floodSeconds};
        sides.push_back({"after", now});
        if (!baseline.empty()) {
            AttackSetup old = now;
            old.server = ServerLaunch{baseline, true, 1, "", "", {}};
            // Inserted in front, so the older binary is measured and printed first.
            sides.insert(sides.begin(), Side{"before", old});
        }
        // By reference, because the directory is set in the setup that the attack functions then
        // receive.
        for (auto& side : sides) {
            side.setup.dir = dir + "/" + side.name;  // each its own databases
            mkdir(side.setup.dir.c_str(), 0700);
            std::printf(" [%s]\n", side.name);
            std::fflush(stdout);
            // The first element names std::pair so that the type of the list can be deduced; the
            // others follow it. Two rates come from 200000 sources, the last from a single one.
            for (auto [rate, sources] : {std::pair{100000.0, 200000}, {197000.0, 200000}, {164000.0, 1}}) {
                const FloodResult f = QueryFlood(side.setup, rate, sources);
                std::printf("  query flood %6.0f/s (sent %6.0f/s) from %6d source(s): legitimate answers lost "
                            "%5.1f%% (%llu of %llu); server peak RSS %ld KiB\n",
                            rate, f.floodRate, sources, f.LossPercent(),
                            static_cast<unsigned long long>(f.legitSent - f.legitAnswered),
                            static_cast<unsigned long long>(f.legitSent), f.peakRssKiB);
                std::fflush(stdout);
            }
            const NewIdResult n = NewIdFlood(side.setup);
            std::printf("  one source, 100 new IDs/s for 22 s: %d of %d legitimate bursts of five fully answered "
                        "(%d of %d registrations); %ld bindings created by the flood; server peak RSS %ld KiB\n",
                        n.burstsAnswered, n.bursts, n.requestsAnswered, n.requests, n.bindingsCreated, n.peakRssKiB);
            std::fflush(stdout);
            const GuessResult g = Guessing(side.setup);
            std::printf("  100 wrong words/s at one ID: owner's re-verification %s (%.1f s); %.1f guesses "
                        "answered per second (of %llu sent)\n",
                        g.ownerAnswered ? "answered" : "LOST", g.ownerSeconds, g.guessesAnswered,
                        static_cast<unsigned long long>(g.guessesSent));
            std::fflush(stdout);
            std::printf("  table full (--max-ids 50, all refreshing): a new ID is %s\n",
                        TableFullAnswersNewId(side.setup) ? "answered" : "NOT answered");
            std::fflush(stdout);
            const OutageResult o = RedisStopped(side.setup);
            std::printf("  Redis stopped (SIGSTOP): %d queries for an online ID got %d \"offline\" and %d online "
                        "answers (last after %.1f s); after SIGCONT answered right in %.2f s\n",
                        o.asked, o.answeredOffline, o.answeredOnline, o.lastAnswerSeconds, o.backSeconds);
            std::fflush(stdout);
        }
    }
    // The directory is quoted, but the second pattern is not, so that the shell expands its star.
    // The process number in it confines the removal to the files of this run.
    std::string rm = "rm -rf '" + dir + "' /tmp/parlino-dir-bench-server-" + std::to_string(getpid()) + "-*";
    [[maybe_unused]] int rc = std::system(rm.c_str());
    return 0;
}
