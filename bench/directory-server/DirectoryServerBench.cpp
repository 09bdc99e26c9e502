// Benchmark of parlino-directory; see CMakeLists.txt beside this file.
#include "Attacks.h"
#include "BenchSupport.h"
#include "IdTable.h"
#include "Load.h"
#include "Request.h"
#include "Scale.h"

#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/epoll.h>
#include <sys/resource.h>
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

// Registers ids [0, count) named prefix<i> from 100 source addresses
// (127.0.2.1-100) side by side, each one at a time (the server hashes one
// word per source at once); returns the seconds it took.
double RegisterMany(const std::string& prefix, std::size_t count, const sockaddr_in& target)
{
    constexpr std::size_t Sources = 100;
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < Sources; ++t)
        pool.emplace_back([&, t] {
            const int fd = UdpSocket(Ip("127.0.2." + std::to_string(t + 1)), wire::ReplyPort, true);
            std::uint8_t buf[2048];
            for (std::size_t i = t; i < count; i += Sources) {
                const std::string id = prefix + std::to_string(i);
                const Bytes d = wire::BuildRegistration('w', id, "w" + std::to_string(i % 997));
                for (bool answered = false; !answered;) {
                    sendto(fd, d.data(), d.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&target),
                           sizeof target);
                    const auto sent = Clock::now();
                    while (!answered && Clock::now() - sent < std::chrono::milliseconds(300)) {
                        pollfd p{fd, POLLIN, 0};
                        if (poll(&p, 1, 20) <= 0) continue;
                        ssize_t n;
                        while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
                            const auto key = wire::KeyText({buf, static_cast<std::size_t>(n)});
                            answered = answered || key.substr(0, key.find('\x01')) == id;
                        }
                    }
                }
            }
            close(fd);
        });
    for (auto& th : pool) th.join();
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

int main(int argc, char** argv)
{
    double seconds = 5, floodSeconds = 12;
    int clientCount = 200;
    std::size_t ids = 0;
    int loadThreads = 6;
    int window = 8;
    int serverThreads = std::max(2u, std::thread::hardware_concurrency() / 2);
    std::string baseline;
    bool throughput = true, attacks = true, scale = false;
    std::string only;  // --attacks-only: the attack rows whose names it lists
    std::size_t population = 1'000'000;
    int scaleServerThreads = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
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
        else if (a == "--scale")
            scale = true;
        else if (a == "--attacks-only")
            only = v, ++i;
        else if (a == "--population")
            population = std::strtoull(v, nullptr, 10), ++i;
        else if (a == "--scale-server-threads")
            scaleServerThreads = std::atoi(v), ++i;
        else {
            std::fprintf(
                stderr,
                "usage: bench_directory_server [--seconds S] [--clients N] [--threads LOAD] [--window W]\n"
                "  [--server-threads N] [--ids N] [--flood-seconds S] [--baseline OLD-BINARY]\n"
                "  [--no-throughput] [--no-attacks] [--scale [--population N] [--scale-server-threads N]]\n"
                "  [--attacks-only floods,new-ids,guessing,full,signups,owner,shared,unregister,storm,redis]\n");
            return 2;
        }
    }
    if (sodium_init() < 0) return 1;
    // A socket per user of the restart storm.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    clientCount = std::clamp(clientCount, 1, 250);
    const std::uint32_t server = Ip(ServerAddress);
    char tmpl[] = "/tmp/parlino-dir-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::printf("parlino-directory benchmark on %u hardware threads; server threads %d (--server-threads)%s\n\n",
                std::thread::hardware_concurrency(), serverThreads,
                baseline.empty() ? "" : (", before: " + baseline).c_str());

    if (throughput) {
        // Clients, each on its own address, receiving on UDP 18231.
        auto clients = MakeLoadClients(clientCount);
        std::vector<Bytes> registrations;
        std::vector<std::string> ids;
        for (int i = 0; i < clientCount; ++i) {
            ids.push_back("user" + std::to_string(i) + "@example.org");
            registrations.push_back(wire::BuildRegistration('w', ids.back(), "word-" + std::to_string(i)));
        }
        const double regShare = 0.2;
        std::printf("steady state: %d clients on 127.0.1.x, %d load threads, window %d, %.0f s per run,\n"
                    "mix %.0f%% registrations (refreshes) / %.0f%% queries (half of them for offline IDs)\n",
                    clientCount, loadThreads, window, seconds, regShare * 100, (1 - regShare) * 100);
        auto plan = [&](const sockaddr_in& target) {
            LoadPlan s;
            s.targets = {target};
            s.threads = loadThreads;
            s.window = window;
            s.seconds = seconds;
            s.next = [&, regShare](std::size_t client, std::mt19937& rng) {
                std::uniform_real_distribution<double> coin(0, 1);
                if (coin(rng) < regShare) return Request{registrations[client], ids[client]};
                const std::size_t i = rng() % ids.size();
                const std::string id = rng() % 2 ? ids[i] : "offline" + std::to_string(i) + "@example.org";
                return Request{wire::BuildQuery(id), id};
            };
            return s;
        };
        auto registerAll = [&](const sockaddr_in& target) {
            for (std::size_t k = 0; k < clients.size(); ++k) {
                std::uint8_t buf[2048];
                for (int attempt = 0; attempt < 50; ++attempt) {
                    sendto(clients[k].fd, registrations[k].data(), registrations[k].size(), 0,
                           reinterpret_cast<const sockaddr*>(&target), sizeof target);
                    pollfd p{clients[k].fd, POLLIN, 0};
                    if (poll(&p, 1, 200) > 0 && recv(clients[k].fd, buf, sizeof buf, 0) > 0) break;
                }
            }
        };
        std::vector<Run> runs;
        {
            const std::uint16_t echoPort = FreeUdpPort(server);
            Child echo = StartEcho(server, echoPort);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const double cpu0 = CpuSeconds(echo.pid);
            Run r{"bare UDP echo loop, 1 thread", RunLoad(clients, plan(Addr(server, echoPort)))};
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
            ServerLaunch launch{cfg.binary,
                                cfg.legacy,
                                cfg.threads,
                                dir + "/steady" + std::to_string(++n) + ".sqlite",
                                cfg.useRedis ? redisUrl : "",
                                "",
                                Unlimited(cfg.legacy)};
            const std::uint16_t port = FreeUdpPort(server);
            Child srv = StartServer(launch, port);
            const auto target = Addr(server, port);
            registerAll(target);
            const double cpu0 = CpuSeconds(srv.pid);
            Run r{cfg.name, RunLoad(clients, plan(target))};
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
        CloseLoadClients(clients);  // the attack mixes bind these addresses again
    }

    if (scale) {
        ScaleSetup setup;
        setup.dir = dir;
        setup.binary = PARLINO_DIRECTORY_BIN;
        setup.population = population;
        setup.clients = clientCount;
        setup.loadThreads = loadThreads;
        setup.serverThreads = scaleServerThreads;
        setup.seconds = seconds;
        std::printf("at scale: a population of %zu IDs, %d clients, each user 1 registration to 50 queries, "
                    "%d datagram threads per server\n",
                    population, clientCount, scaleServerThreads);
        std::fflush(stdout);
        FailoverResult failover;
        const auto rows = RunScale(setup, failover);
        for (const auto& r : rows)
            std::printf("  %-30s %8.0f answers/s saturated (p99 %.1f ms, %llu lost); at %.0f/s p50 %.2f ms p99 %.2f ms "
                        "(%llu lost); %.0f bytes per binding %s\n",
                        r.name.c_str(), r.saturated.perSecond, r.saturated.p99Ms,
                        static_cast<unsigned long long>(r.saturated.lost), r.paced.perSecond, r.paced.p50Ms,
                        r.paced.p99Ms, static_cast<unsigned long long>(r.paced.lost), r.bytesPerBinding,
                        r.memoryWhere.c_str());
        if (rows.size() == 3) {
            const double ratio = rows[2].saturated.perSecond / rows[1].saturated.perSecond;
            std::printf("  3 servers over the cluster against 1 server over 1 Redis: %.2fx\n", ratio);
            std::printf("row\tDirectory at scale: 3 servers over a 3-master cluster\t%.0f answers/s\t%.0f answers/s "
                        "(1 server, 1 Redis)\t%.2f\tat least 2\t%s\n",
                        rows[2].saturated.perSecond, rows[1].saturated.perSecond, ratio,
                        ratio >= 2 ? "met" : "NOT MET");
            std::printf("row\tDirectory at scale: p99 at half of saturation, cluster\t%.2f ms\t-\t-\tunder 5 ms\t%s\n",
                        rows[2].paced.p99Ms, rows[2].paced.p99Ms < 5 ? "met" : "NOT MET");
            std::printf(
                "row\tDirectory at scale: memory per binding in the cluster\t%.0f bytes\t-\t-\tat most 200\t%s\n",
                rows[2].bytesPerBinding, rows[2].bytesPerBinding <= 200 ? "met" : "NOT MET");
        }
        if (failover.ran) {
            const double follow = failover.answersBackS - failover.clusterFailoverS;
            std::printf("  failover: a master killed under load: the cluster failed over in %.2f s, answers came "
                        "again %.2f s after the kill (%.2f s after the failover); %llu \"offline\" answers for "
                        "online IDs; of %d bindings made just before, %d lost\n",
                        failover.clusterFailoverS, failover.answersBackS, follow,
                        static_cast<unsigned long long>(failover.offline), failover.signedUpBefore, failover.lost);
            if (failover.clusterFailoverS < 0) std::printf("  failover: the cluster named no new master within 30 s\n");
            const bool met =
                failover.clusterFailoverS >= 0 && follow <= 2 && failover.lost == 0 && failover.offline == 0;
            std::printf("row\tDirectory at scale: answers again after a master's failover\t%.2f s\t-\t-\tat most "
                        "2 s, none lost, none offline\t%s\n",
                        follow, met ? "met" : "NOT MET");
        } else {
            std::printf("  failover: not run (%s)\n", failover.why.c_str());
        }
        std::printf("\n");
        std::fflush(stdout);
    }

    if (ids > 0) {
        // Memory per registered ID, measured on the running server.
        const std::uint16_t port = FreeUdpPort(server);
        ServerLaunch launch{PARLINO_DIRECTORY_BIN, false, serverThreads, dir + "/bulk.sqlite", "", "",
                            Unlimited(false)};
        Child srv = StartServer(launch, port);
        const auto target = Addr(server, port);
        const long before = StatusKiB(srv.pid, "VmRSS:");
        const double took = RegisterMany("bulk", ids, target);
        const long after = StatusKiB(srv.pid, "VmRSS:");
        srv.Stop();
        std::printf("memory: %zu new IDs registered over UDP in %.1f s (%.0f new bindings/s, argon2id min)\n", ids,
                    took, static_cast<double>(ids) / took);
        std::printf("  server RSS %ld KiB -> %ld KiB: %.1f bytes per registered ID (table, tags, presence, SQLite)\n",
                    before, after, 1024.0 * static_cast<double>(after - before) / static_cast<double>(ids));
        struct stat st {
        };
        std::size_t bytes = 0;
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
        AttackSetup now{dir, ServerLaunch{PARLINO_DIRECTORY_BIN, false, serverThreads, "", "", "", {}}, false,
                        clientCount, floodSeconds};
        sides.push_back({"after", now});
        if (!baseline.empty()) {
            // The build before this one, which knows the options used here.
            AttackSetup old = now;
            old.server.binary = baseline;
            old.before = true;
            sides.insert(sides.begin(), Side{"before", old});
        }
        auto want = [&](const char* name) {
            return only.empty() || ("," + only + ",").find(std::string(",") + name + ",") != std::string::npos;
        };
        for (auto& side : sides) {
            side.setup.dir = dir + "/" + side.name;  // each its own databases
            mkdir(side.setup.dir.c_str(), 0700);
            std::printf(" [%s]\n", side.name);
            std::fflush(stdout);
            if (want("floods")) {
                for (auto [rate, sources] : {std::pair{100000.0, 200000}, {197000.0, 200000}, {164000.0, 1}}) {
                    const FloodResult f = QueryFlood(side.setup, rate, sources);
                    std::printf("  query flood %6.0f/s (sent %6.0f/s) from %6d source(s): legitimate answers lost "
                                "%5.1f%% (%llu of %llu); server peak RSS %ld KiB\n",
                                rate, f.floodRate, sources, f.LossPercent(),
                                static_cast<unsigned long long>(f.legitSent - f.legitAnswered),
                                static_cast<unsigned long long>(f.legitSent), f.peakRssKiB);
                    std::fflush(stdout);
                }
            }
            if (want("new-ids")) {
                const NewIdResult n = NewIdFlood(side.setup);
                std::printf("  one source, 100 new IDs/s for 22 s: %d of %d legitimate bursts of five fully answered "
                            "(%d of %d registrations); %ld bindings created by the flood; server peak RSS %ld KiB\n",
                            n.burstsAnswered, n.bursts, n.requestsAnswered, n.requests, n.bindingsCreated,
                            n.peakRssKiB);
                std::fflush(stdout);
            }
            if (want("guessing")) {
                const GuessResult g = Guessing(side.setup);
                std::printf("  100 wrong words/s at one ID: owner's re-verification %s (%.1f s); %.1f guesses "
                            "answered per second (of %llu sent)\n",
                            g.ownerAnswered ? "answered" : "LOST", g.ownerSeconds, g.guessesAnswered,
                            static_cast<unsigned long long>(g.guessesSent));
                std::fflush(stdout);
            }
            if (want("full")) {
                std::printf("  table full (--max-ids 50, all refreshing): a new ID is %s\n",
                            TableFullAnswersNewId(side.setup) ? "answered" : "NOT answered");
                std::fflush(stdout);
            }
            if (want("signups")) {
                for (auto [rate, sources] : {std::pair{5000.0, 200000}, {100000.0, 200000}}) {
                    const SignUpResult s = ForgedSignUps(side.setup, rate, sources);
                    std::printf(
                        "  forged new IDs %6.0f/s (sent %6.0f/s) from %d sources: %d of %d Parlino programs signed "
                        "up within their burst; the flood made %ld bindings, %ld of them lasting\n",
                        rate, s.floodRate, sources, s.signedUp, s.genuine, s.forgedBindings, s.forgedConfirmed);
                    std::fflush(stdout);
                }
            }
            if (want("owner")) {
                const OwnerResult ow = OwnerAddressGuessing(side.setup);
                std::printf(
                    "  after a restart, 200 wrong words/s from the owner's own address: owner's program %s (%.1f s); "
                    "%d \"!\" reached it\n",
                    ow.ownerAnswered ? "answered" : "NOT answered", ow.ownerSeconds, ow.refusalsAtOwner);
                std::fflush(stdout);
            }
            if (want("shared")) {
                const int one = SharedGuessing(side.setup, 1, 30), two = SharedGuessing(side.setup, 2, 30);
                std::printf("  wrong words at one ID for 30 s, over one Redis: %d checked with 1 server, %d with 2\n",
                            one, two);
                std::fflush(stdout);
            }
            if (want("unregister")) {
                // Beside the same flood of queries, which costs one batched
                // read each: what a "-" that changes nothing should cost too.
                for (const FloodKind kind : {FloodKind::Unregistrations, FloodKind::Queries}) {
                    const FloodResult u = QueryFlood(side.setup, 760000, 200000, kind, true);
                    std::printf("  forged %s of unknown IDs 760000/s (sent %.0f/s) with Redis: legitimate answers "
                                "lost %.1f%% (%llu of %llu), p99 %.1f ms\n",
                                kind == FloodKind::Queries ? "\"?\"" : "\"-\"", u.floodRate, u.LossPercent(),
                                static_cast<unsigned long long>(u.legitSent - u.legitAnswered),
                                static_cast<unsigned long long>(u.legitSent), u.p99Ms);
                    std::fflush(stdout);
                }
            }
            if (want("storm")) {
                for (const bool programs : {true, false}) {
                    if (programs && side.setup.before) continue;  // an older server speaks plain only
                    const StormResult st = RestartStorm(side.setup, 3000, programs, 100);
                    std::printf(
                        "  restart with %d users (%s, interactive hash cost): %d back within 10 s, %d offline at "
                        "90 s, all back %s\n",
                        st.users, programs ? "Parlino programs" : "plain programs", st.backWithin10, st.offlineAt90,
                        st.allBackSeconds < 0
                            ? "NOT within 100 s"
                            : ("after " + std::to_string(st.allBackSeconds).substr(0, 5) + " s").c_str());
                    std::fflush(stdout);
                }
            }
            if (want("redis")) {
                const OutageResult o = RedisStopped(side.setup);
                std::printf("  Redis stopped (SIGSTOP): %d queries for an online ID got %d \"offline\" and %d online "
                            "answers (last after %.1f s); after SIGCONT answered right in %.2f s\n",
                            o.asked, o.answeredOffline, o.answeredOnline, o.lastAnswerSeconds, o.backSeconds);
                std::fflush(stdout);
            }
        }
    }
    std::string rm = "rm -rf '" + dir + "' /tmp/parlino-dir-bench-server-" + std::to_string(getpid()) + "-*";
    [[maybe_unused]] int rc = std::system(rm.c_str());
    return 0;
}
