#include "Scale.h"

#include "ClusterSlots.h"
#include "HashPool.h"
#include "RedisNodes.h"
#include "RedisSchema.h"
#include "RedisStore.h"
#include "Store.h"

#include <sqlite3.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace bench {
namespace {

using namespace std::chrono_literals;
using parlino::directory::lab::RedisNodes;

constexpr const char* Word = "w";
constexpr double RegistrationShare = 1.0 / 51;
constexpr const char* ServerAddresses[] = {ServerAddress, "127.0.0.251", "127.0.0.252"};

std::string UserId(std::size_t i) { return "u" + std::to_string(i) + "@example.org"; }

std::vector<std::string> ServerOptions(int threads)
{
    return {"--threads",
            std::to_string(threads),
            "--rate",
            "100000000",
            "--burst",
            "100000000",
            "--hash-cost",
            "min",
            "--max-ids",
            "4000000",
            "--new-id-interval",
            "0",
            "--new-ids-per-second",
            "1000000",
            "--presence-ttl",
            "3600"};
}

// Bindings for the whole population, straight into the store.
bool FillSqlite(const std::string& path, std::size_t n, std::string& error)
{
    if (!parlino::directory::OpenSqliteStore(path, error)) return false;  // the schema
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    const std::string hash = parlino::directory::HashWord(Word, parlino::directory::HashCost::Min);
    const auto now = static_cast<long long>(time(nullptr));
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO bindings(id, hash, created, used, address, probation) VALUES(?1, ?2, ?3, ?3, 0, 0)",
                       -1, &st, nullptr);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string id = UserId(i);
        sqlite3_bind_blob(st, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
        sqlite3_bind_int64(st, 3, now);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

bool FillRedis(int port, std::size_t n)
{
    RespPipe p(port);
    const std::string hash = parlino::directory::HashWord(Word, parlino::directory::HashCost::Min);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string key = "parlino:binding:" + UserId(i);
        p.Add({"SET", key, hash, "EX", "31536000"});
    }
    return p.Flush();
}

bool FillCluster(const RedisNodes& nodes, std::size_t n, std::string& error)
{
    parlino::directory::RedisStore seed(
        parlino::directory::RedisStore::Target{"127.0.0.1", nodes.nodes()[0].port, {}, {}, {}, 0});
    parlino::directory::cluster::SlotMap map;
    if (!seed.Connect(error) || !seed.ClusterSlots(map, error)) return false;
    std::vector<std::unique_ptr<RespPipe>> pipes;
    for (const auto& node : map.nodes()) pipes.push_back(std::make_unique<RespPipe>(node.port));
    const parlino::directory::RedisSchema schema(true);
    const std::string value =
        schema.BindingValue(parlino::directory::HashWordCompact(Word, parlino::directory::HashCost::Min), nullptr,
                            static_cast<std::uint32_t>(time(nullptr)) + 365 * 86400);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string key = schema.Binding(UserId(i));
        pipes[static_cast<std::size_t>(map.NodeOfKey(key))]->Add({"SET", key, value});
    }
    for (auto& p : pipes)
        if (!p->Flush()) {
            error = "a master refused the bindings";
            return false;
        }
    return true;
}

// Each client registers its users (i % clients == client) once, one at a
// time, resending after 300 ms.
void RegisterPopulation(std::vector<LoadClient>& clients, const std::vector<sockaddr_in>& targets, std::size_t n,
                        int threads)
{
    std::vector<std::thread> pool;
    const std::size_t c = clients.size();
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            const int ep = epoll_create1(EPOLL_CLOEXEC);
            struct State {
                std::size_t next;
                Clock::time_point sent;
            };
            std::vector<State> state;
            std::vector<std::size_t> mine;
            for (std::size_t k = static_cast<std::size_t>(t); k < c; k += static_cast<std::size_t>(threads)) {
                mine.push_back(k);
                state.push_back({k, {}});
                epoll_event ev{EPOLLIN, {}};
                ev.data.u64 = mine.size() - 1;
                epoll_ctl(ep, EPOLL_CTL_ADD, clients[k].fd, &ev);
            }
            auto send = [&](std::size_t m) {
                const Bytes d = wire::BuildRegistration('w', UserId(state[m].next), Word);
                const auto& to = targets[mine[m] % targets.size()];
                sendto(clients[mine[m]].fd, d.data(), d.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to);
                state[m].sent = Clock::now();
            };
            std::size_t done = 0;
            for (std::size_t m = 0; m < mine.size(); ++m) {
                if (state[m].next < n)
                    send(m);
                else
                    ++done;
            }
            std::uint8_t buf[2048];
            epoll_event events[256];
            while (done < mine.size()) {
                const int k = epoll_wait(ep, events, 256, 20);
                for (int e = 0; e < k; ++e) {
                    const std::size_t m = events[e].data.u64;
                    while (recv(clients[mine[m]].fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
                        if (buf[4] != 'w') continue;
                        state[m].next += c;
                        if (state[m].next < n)
                            send(m);
                        else
                            ++done;
                    }
                }
                const auto now = Clock::now();
                for (std::size_t m = 0; m < mine.size(); ++m)
                    if (state[m].next < n && now - state[m].sent > 300ms) send(m);
            }
            close(ep);
        });
    for (auto& t : pool) t.join();
}

LoadPlan MixedLoad(const std::vector<sockaddr_in>& targets, std::size_t population, std::size_t clients,
                   const ScaleSetup& s)
{
    LoadPlan plan;
    plan.targets = targets;
    plan.threads = s.loadThreads;
    plan.seconds = s.seconds;
    plan.next = [population, clients](std::size_t client, std::mt19937& rng) {
        std::uniform_real_distribution<double> coin(0, 1);
        if (coin(rng) < RegistrationShare) {
            // One of this client's own users, from its own address as always.
            const std::size_t users = (population - client + clients - 1) / clients;
            const std::size_t i = client + clients * (rng() % std::max<std::size_t>(1, users));
            const std::string id = UserId(i);
            return Request{wire::BuildRegistration('w', id, Word), id};
        }
        const std::string id = UserId(rng() % population);
        return Request{wire::BuildQuery(id), id};
    };
    return plan;
}

ScaleRow Measure(const std::string& name, std::vector<LoadClient>& clients, const std::vector<sockaddr_in>& targets,
                 const ScaleSetup& s)
{
    ScaleRow row;
    row.name = name;
    RegisterPopulation(clients, targets, s.population, s.loadThreads);
    LoadPlan plan = MixedLoad(targets, s.population, clients.size(), s);
    plan.window = 8;
    row.saturated = RunLoad(clients, plan);
    plan.window = 4;
    plan.rate = row.saturated.perSecond / 2;
    row.paced = RunLoad(clients, plan);
    return row;
}

long long ClusterMemory(const RedisNodes& nodes)
{
    long long sum = 0;
    for (const auto& n : nodes.nodes())
        if (n.pid > 0 && nodes.Cli(n.port, {"ROLE"}).starts_with("master")) sum += UsedMemory(n.port);
    return sum;
}

void Failover(RedisNodes& nodes, std::vector<LoadClient>& clients, const std::vector<sockaddr_in>& targets,
              const ScaleSetup& s, FailoverResult& out)
{
    // New users signed up just before the kill: each binding answered only
    // once a replica had it.
    constexpr int Fresh = 1000;
    std::vector<std::thread> signUps;
    std::atomic<int> made{0};
    for (int t = 0; t < 8; ++t)
        signUps.emplace_back([&, t] {
            Client c(Ip("127.0.9." + std::to_string(t + 1)));
            for (int i = t; i < Fresh; i += 8)
                if (Opcode(c.Request(wire::BuildRegistration('w', "fresh" + std::to_string(i), Word), targets[0], 5))
                    == 'w')
                    ++made;
        });
    for (auto& t : signUps) t.join();
    out.signedUpBefore = made;

    // Users that live on the master that is killed, asked about all along.
    const int victim = nodes.MasterOf("pp:{" + UserId(0) + "}");
    if (victim < 0) {
        out.why = "no master serves the first user";
        return;
    }
    std::vector<std::size_t> watched;
    for (std::size_t i = 0; watched.size() < 20 && i < s.population; ++i)
        if (nodes.MasterOf("pp:{" + UserId(i) + "}") == victim) watched.push_back(i);
    LoadPlan background = MixedLoad(targets, s.population, clients.size(), s);
    background.rate = 20000;
    background.window = 4;
    background.seconds = 12;
    std::thread load([&] { RunLoad(clients, background); });
    std::this_thread::sleep_for(1s);
    Client watcher(Ip("127.0.9.100"));
    const auto killed = Clock::now();
    nodes.Kill(victim);
    std::atomic<bool> failedOver{false};
    // Watched until the cluster names the new master, also when the servers
    // answer again first (this poll runs redis-cli and lags on a busy machine).
    std::thread cluster([&] {
        while (Clock::now() - killed < 30s) {
            const int m = nodes.MasterOf("pp:{" + UserId(watched[0]) + "}");
            if (m >= 0 && m != victim) {
                out.clusterFailoverS = std::chrono::duration<double>(Clock::now() - killed).count();
                failedOver = true;
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    std::size_t k = 0;
    while (Clock::now() - killed < 30s) {
        watcher.Drain();
        watcher.Send(wire::BuildQuery(UserId(watched[k % watched.size()])), targets[k % targets.size()]);
        ++k;
        const auto r = watcher.Receive(100);
        if (!r || Opcode(r) != '?') continue;
        if (!Online(r)) {
            ++out.offline;
            continue;
        }
        out.answersBackS = std::chrono::duration<double>(Clock::now() - killed).count();
        // Seen answering a first time: it may have been just before the kill took.
        if (Clock::now() - killed > 200ms) break;
    }
    cluster.join();
    load.join();
    // Every binding made before the kill is still there: another word is refused.
    Client check(Ip("127.0.9.101"));
    for (int i = 0; i < Fresh; ++i)
        if (Opcode(check.Request(wire::BuildRegistration('w', "fresh" + std::to_string(i), "other"), targets[1], 5))
            != '!')
            ++out.lost;
    out.ran = true;
}

}  // namespace

std::vector<ScaleRow> RunScale(const ScaleSetup& s, FailoverResult& failover)
{
    std::vector<ScaleRow> rows;
    auto clients = MakeLoadClients(s.clients);
    std::string error;
    {
        // 1 server, SQLite.
        const std::string db = s.dir + "/scale.sqlite";
        if (!FillSqlite(db, s.population, error)) std::fprintf(stderr, "cannot fill SQLite: %s\n", error.c_str());
        struct stat st {
        };
        double bytes = 0;
        for (const char* suffix : {"", "-wal"})
            if (stat((db + suffix).c_str(), &st) == 0) bytes += static_cast<double>(st.st_size);
        const std::uint16_t port = FreeUdpPort(Ip(ServerAddress));
        ServerLaunch launch{s.binary, false, s.serverThreads, db, "", "", ServerOptions(s.serverThreads)};
        Child srv = StartServer(launch, port);
        ScaleRow row = Measure("1 server, SQLite", clients, {Addr(Ip(ServerAddress), port)}, s);
        row.bytesPerBinding = bytes / static_cast<double>(s.population);
        row.memoryWhere = "on disk";
        srv.Stop();
        rows.push_back(row);
    }
    {
        // 1 server, one Redis.
        RedisNodes redis(s.dir + "/redis");
        if (!redis.StartSingle(&error)) {
            std::fprintf(stderr, "cannot start Redis: %s\n", error.c_str());
        } else {
            const int port = redis.nodes()[0].port;
            const long long before = UsedMemory(port);
            FillRedis(port, s.population);
            const long long after = UsedMemory(port);
            const std::uint16_t udp = FreeUdpPort(Ip(ServerAddress));
            ServerLaunch launch{s.binary,
                                false,
                                s.serverThreads,
                                "",
                                "redis://127.0.0.1:" + std::to_string(port) + "/0",
                                "",
                                ServerOptions(s.serverThreads)};
            Child srv = StartServer(launch, udp);
            ScaleRow row = Measure("1 server, 1 Redis", clients, {Addr(Ip(ServerAddress), udp)}, s);
            row.bytesPerBinding = static_cast<double>(after - before) / static_cast<double>(s.population);
            row.memoryWhere = "in Redis";
            srv.Stop();
            rows.push_back(row);
        }
    }
    {
        // 3 servers, a cluster of 3 masters and 3 replicas.
        RedisNodes nodes(s.dir + "/cluster");
        if (!nodes.StartCluster(3, 1, 1000, &error)) {
            std::fprintf(stderr, "cannot start a Redis Cluster: %s\n", error.c_str());
            failover.why = error;
        } else {
            const long long before = ClusterMemory(nodes);
            if (!FillCluster(nodes, s.population, error))
                std::fprintf(stderr, "cannot fill the cluster: %s\n", error.c_str());
            const long long after = ClusterMemory(nodes);
            std::vector<Child> servers;
            std::vector<sockaddr_in> targets;
            for (const char* address : ServerAddresses) {
                const std::uint16_t udp = FreeUdpPort(Ip(address));
                ServerLaunch launch{
                    s.binary, false, s.serverThreads, "", "", nodes.Seeds(), ServerOptions(s.serverThreads)};
                servers.push_back(StartServer(launch, udp, address));
                targets.push_back(Addr(Ip(address), udp));
            }
            ScaleRow row = Measure("3 servers, 3-master cluster", clients, targets, s);
            row.bytesPerBinding = static_cast<double>(after - before) / static_cast<double>(s.population);
            row.memoryWhere = "in the masters (their replicas hold as much again)";
            rows.push_back(row);
            Failover(nodes, clients, targets, s, failover);
            for (auto& srv : servers) srv.Stop();
        }
    }
    CloseLoadClients(clients);
    return rows;
}

}  // namespace bench
