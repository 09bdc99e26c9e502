#include "Attacks.h"

#include "RedisNodes.h"

#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace bench {
namespace {

using namespace std::chrono_literals;

std::vector<std::unique_ptr<Client>> MakeClients(const std::string& prefix, int count)
{
    std::vector<std::unique_ptr<Client>> out;
    for (int i = 0; i < count; ++i) out.push_back(std::make_unique<Client>(Ip(prefix + std::to_string(i + 1))));
    return out;
}

std::string UserId(int i) { return "user" + std::to_string(i) + "@example.org"; }

// Registers client i as UserId(i), up to 50 tries, in parallel windows.
void RegisterAll(std::vector<std::unique_ptr<Client>>& clients, const sockaddr_in& target)
{
    std::vector<std::thread> pool;
    // Thread t takes clients t, t + 8, t + 16 and so on (with 20 clients, thread 3 has 3, 11 and
    // 19). No client is shared between threads, so no lock is needed.
    for (std::size_t t = 0; t < 8; ++t)
        pool.emplace_back([&, t] {
            for (std::size_t i = t; i < clients.size(); i += 8)
                clients[i]->Request(wire::BuildRegistration('w', UserId(static_cast<int>(i)), "word"), target, 50);
        });
    for (auto& th : pool) th.join();
}

// What a forged source sends: its n-th datagram of the flood.
using Forged = std::function<Bytes(std::uint64_t n, std::uint32_t source)>;

// Sends datagrams from forged sources first .. first+sources-1 (any address of
// 127/8 is local, so IP_PKTINFO may name it as the source) at `rate`: queries
// for unknown IDs, or what `make` makes.
void Flood(std::atomic<bool>& stop, std::atomic<std::uint64_t>& sent, double rate, std::uint32_t first, int sources,
           const sockaddr_in& target, int part, int parts, const Forged& make = {})
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int buffer = 4 << 20;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    constexpr int Batch = 64;
    std::vector<Bytes> bodies;
    for (int i = 0; i < 16; ++i) bodies.push_back(wire::BuildQuery("nobody" + std::to_string(i) + "@example.org"));
    std::vector<Bytes> made(Batch);
    mmsghdr msgs[Batch];
    iovec iov[Batch];
    alignas(cmsghdr) char control[Batch][CMSG_SPACE(sizeof(in_pktinfo))];
    std::uint64_t next = static_cast<std::uint64_t>(part);
    std::uint64_t mine = 0;
    const double share = rate / parts;
    const auto start = Clock::now();
    while (!stop.load(std::memory_order_relaxed)) {
        const double due = share * std::chrono::duration<double>(Clock::now() - start).count();
        if (static_cast<double>(mine) >= due) {
            std::this_thread::sleep_for(100us);
            continue;
        }
        for (int i = 0; i < Batch; ++i) {
            const std::uint32_t src = first + static_cast<std::uint32_t>(next % static_cast<std::uint64_t>(sources));
            if (make) made[static_cast<std::size_t>(i)] = make(next, src);
            next += static_cast<std::uint64_t>(parts);
            const Bytes& b = make ? made[static_cast<std::size_t>(i)] : bodies[src % bodies.size()];
            iov[i] = {const_cast<std::uint8_t*>(b.data()), b.size()};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&target);
            msgs[i].msg_hdr.msg_namelen = sizeof target;
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            std::memset(control[i], 0, sizeof control[i]);
            msgs[i].msg_hdr.msg_control = control[i];
            msgs[i].msg_hdr.msg_controllen = sizeof control[i];
            cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr);
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_spec_dst.s_addr = htonl(src);
            std::memcpy(CMSG_DATA(c), &info, sizeof info);
        }
        const int n = sendmmsg(s, msgs, Batch, 0);
        if (n > 0) mine += static_cast<std::uint64_t>(n);
    }
    sent += mine;
    close(s);
}

// Returns -1 when the database cannot be opened or the query fails, which keeps failure apart from
// a count of 0. `where` becomes part of the SQL text unescaped, so pass only fixed conditions.
long CountRows(const std::string& db, const char* where)
{
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
    long n = -1;
    sqlite3_stmt* st = nullptr;
    const std::string sql = std::string("SELECT count(*) FROM bindings WHERE ") + where;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    // Finalizing a null statement does nothing, so this also covers a failed prepare. It must
    // precede the close, which refuses while a statement is open.
    sqlite3_finalize(st);
    sqlite3_close(h);
    return n;
}

ServerLaunch WithDatabase(const AttackSetup& setup, const std::string& name, std::vector<std::string> extra)
{
    ServerLaunch s = setup.server;
    s.database = setup.dir + "/" + name;
    // StartServer prefers Redis whenever a URL is set, so the URL must go for the database to be
    // used.
    s.redis.clear();
    s.extra.insert(s.extra.end(), extra.begin(), extra.end());
    return s;
}

// Options only the current version knows.
std::vector<std::string> Relaxed(const ServerLaunch& s)
{
    // NewIdFlood and Guessing do not add these options and run with the setup's own.
    if (s.legacy) return {"--hash-cost", "min"};
    return {"--hash-cost", "min", "--new-id-interval", "0", "--new-ids-per-second", "100000"};
}

}  // namespace

FloodResult QueryFlood(const AttackSetup& setup, double rate, int sources, FloodKind kind, bool redis)
{
    FloodResult result;
    const std::uint32_t server = Ip(ServerAddress);
    const std::uint16_t port = FreeUdpPort(server);
    const auto target = Addr(server, port);
    ServerLaunch launch = WithDatabase(setup, "flood.sqlite", Relaxed(setup.server));
    parlino::directory::lab::RedisNodes nodes(setup.dir + "/flood-redis");
    if (redis) {
        std::string error;
        if (!nodes.StartSingle(&error)) {
            std::fprintf(stderr, "cannot start Redis: %s\n", error.c_str());
            return result;
        }
        launch.redis = "redis://127.0.0.1:" + std::to_string(nodes.nodes()[0].port) + "/0";
    }
    Child srv = StartServer(launch, port);
    auto clients = MakeClients("127.0.1.", setup.legitClients);
    RegisterAll(clients, target);

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> floodSent{0};
    const int parts = rate > 120000 ? 3 : 2;
    std::vector<std::thread> flood;
    const std::uint32_t first = Ip(sources > 1 ? "127.64.0.0" : "127.63.0.1");
    const auto floodStart = Clock::now();
    for (int p = 0; p < parts; ++p)
        flood.emplace_back(Flood, std::ref(stop), std::ref(floodSent), rate, first, sources, std::cref(target), p,
                           parts,
                           kind == FloodKind::Unregistrations ? Forged([](std::uint64_t n, std::uint32_t) {
                               return wire::BuildUnregistration("gone" + std::to_string(n % 100000) + "@example.org");
                           })
                                                              : Forged());
    std::this_thread::sleep_for(1s);  // the flood is under way

    // Each client asks for the next one once per 1.5 s, spread over the period.
    const int n = static_cast<int>(clients.size());
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    for (int i = 0; i < n; ++i) {
        epoll_event ev{EPOLLIN, {}};
        ev.data.u32 = static_cast<std::uint32_t>(i);
        epoll_ctl(ep, EPOLL_CTL_ADD, clients[i]->fd(), &ev);
    }
    std::vector<Bytes> queries;
    for (int i = 0; i < n; ++i) queries.push_back(wire::BuildQuery(UserId((i + 1) % n)));
    std::vector<Clock::time_point> nextAt(n), sentAt(n);
    std::vector<bool> waiting(n, false);
    std::vector<double> latencies;
    const auto start = Clock::now();
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.5));
    for (int i = 0; i < n; ++i) nextAt[i] = start + period * i / n;
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(setup.seconds));
    epoll_event events[256];
    std::uint8_t buf[2048];
    while (Clock::now() < end + 1s) {
        const auto now = Clock::now();
        for (int i = 0; i < n; ++i) {
            if (now < end && now >= nextAt[i]) {
                // An answer not in by the next query is lost.
                waiting[i] = true;
                sentAt[i] = now;
                clients[i]->Send(queries[i], target);
                ++result.legitSent;
                nextAt[i] += period;
            }
        }
        const int k = epoll_wait(ep, events, 256, 5);
        for (int e = 0; e < k; ++e) {
            const int i = static_cast<int>(events[e].data.u32);
            while (recv(clients[i]->fd(), buf, sizeof buf, MSG_DONTWAIT) > 0) {
                if (waiting[i]) {
                    waiting[i] = false;
                    ++result.legitAnswered;
                    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sentAt[i]).count());
                }
            }
        }
    }
    close(ep);
    stop = true;
    for (auto& t : flood) t.join();
    result.floodRate =
        static_cast<double>(floodSent.load()) / std::chrono::duration<double>(Clock::now() - floodStart).count();
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        result.p99Ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    }
    result.peakRssKiB = StatusKiB(srv.pid, "VmHWM:");
    srv.Stop();
    return result;
}

NewIdResult NewIdFlood(const AttackSetup& setup)
{
    NewIdResult result;
    const std::uint32_t server = Ip(ServerAddress);
    const std::uint16_t port = FreeUdpPort(server);
    const auto target = Addr(server, port);
    const ServerLaunch launch = WithDatabase(setup, "newids.sqlite", {});
    constexpr int Bursts = 6, Old = 2, New = 3;
    auto oldId = [](int b, int j) { return "old-" + std::to_string(b) + "-" + std::to_string(j) + "@example.org"; };
    auto newId = [](int b, int j) { return "new-" + std::to_string(b) + "-" + std::to_string(j) + "@example.org"; };
    // Gives the 30 burst members distinct addresses: burst 2, member 3 gets 2 * 5 + 3 + 1 = 14, so
    // 127.0.4.14. Bursts that overlap in time therefore never compete for a reply port.
    auto address = [](int b, int j) { return Ip("127.0.4." + std::to_string(b * (Old + New) + j + 1)); };
    {
        // Users who registered before the server restarted (at the real hash cost).
        Child seed = StartServer(launch, port);
        for (int b = 0; b < Bursts; ++b)
            for (int j = 0; j < Old; ++j) {
                Client c(address(b, j));
                c.Request(wire::BuildRegistration('w', oldId(b, j), "old-word"), target, 20);
            }
        // The second server uses the same port and database file, so the first has to be gone
        // before it starts.
        seed.Stop();
    }
    Child srv = StartServer(launch, port);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        Client spammer(Ip("127.0.3.1"));
        const auto start = Clock::now();
        for (int k = 0; !stop; ++k) {
            // 100 a second, at the default limit of 100 datagrams per source.
            std::this_thread::sleep_until(start + 10ms * k);
            spammer.Send(wire::BuildRegistration('w', "spam" + std::to_string(k) + "@example.org", "x"), target);
            spammer.Drain();
        }
    });
    std::vector<std::thread> members;
    std::atomic<int> answered{0};
    std::vector<std::atomic<int>> perBurst(Bursts);
    const auto start = Clock::now();
    for (int b = 0; b < Bursts; ++b) {
        // Bursts begin at 1, 4.5, 8, 11.5, 15 and 18.5 s. A member may retry for about 5 s, so one
        // burst can run into the next, and the last can outlive the flood.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 + 3500 * b));
        for (int j = 0; j < Old + New; ++j)
            members.emplace_back([&, b, j] {
                Client c(address(b, j));
                const std::string id = j < Old ? oldId(b, j) : newId(b, j);
                const std::string word = j < Old ? "old-word" : "new-word";
                // Request also returns on "!" and "?" replies; only the "w" echo counts as
                // answered.
                if (Opcode(c.Request(wire::BuildRegistration('w', id, word), target, 5)) == 'w') {
                    ++answered;
                    ++perBurst[b];
                }
            });
    }
    std::this_thread::sleep_until(start + 22s);
    stop = true;
    flood.join();
    for (auto& t : members) t.join();
    result.peakRssKiB = StatusKiB(srv.pid, "VmHWM:");
    srv.Stop();
    result.bursts = Bursts;
    result.requests = Bursts * (Old + New);
    result.requestsAnswered = answered;
    for (auto& n : perBurst) result.burstsAnswered += n == Old + New;
    // Runs after the server has stopped, so the count is final. The members' IDs begin with "old-"
    // or "new-" and do not match.
    result.bindingsCreated = CountRows(launch.database, "CAST(id AS TEXT) LIKE 'spam%'");
    return result;
}

GuessResult Guessing(const AttackSetup& setup)
{
    GuessResult result;
    const std::uint32_t server = Ip(ServerAddress);
    const std::uint16_t port = FreeUdpPort(server);
    const auto target = Addr(server, port);
    const ServerLaunch launch = WithDatabase(setup, "guess.sqlite", {});
    const std::uint32_t ownerIp = Ip("127.0.5.1");
    {
        Child seed = StartServer(launch, port);
        Client owner(ownerIp);
        owner.Request(wire::BuildRegistration('w', "target@example.org", "the-right-word"), target, 20);
        seed.Stop();
    }
    Child srv = StartServer(launch, port);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> refused{0}, sent{0};
    const auto start = Clock::now();
    std::thread attacker([&] {
        Client a(Ip("127.0.5.2"));
        for (int k = 0; !stop; ++k) {
            std::this_thread::sleep_until(start + 10ms * k);
            a.Send(wire::BuildRegistration('w', "target@example.org", "guess" + std::to_string(k)), target);
            ++sent;
            // Empties the socket without waiting, so reading answers does not slow the guesses
            // down.
            while (auto r = a.Receive(0))
                if (Opcode(r) == '!') ++refused;
        }
    });
    std::this_thread::sleep_until(start + 3s);
    Client owner(ownerIp);
    // The time is taken whatever the outcome: five unanswered tries give about 5 s with
    // ownerAnswered false.
    const auto asked = Clock::now();
    result.ownerAnswered =
        Opcode(owner.Request(wire::BuildRegistration('w', "target@example.org", "the-right-word"), target, 5)) == 'w';
    result.ownerSeconds = std::chrono::duration<double>(Clock::now() - asked).count();
    std::this_thread::sleep_until(start + 12s);
    stop = true;
    attacker.join();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    result.guessesAnswered = static_cast<double>(refused.load()) / took;
    result.guessesSent = sent;
    srv.Stop();
    return result;
}

bool TableFullAnswersNewId(const AttackSetup& setup)
{
    const std::uint32_t server = Ip(ServerAddress);
    const std::uint16_t port = FreeUdpPort(server);
    const auto target = Addr(server, port);
    auto extra = Relaxed(setup.server);
    extra.insert(extra.end(), {"--max-ids", "50"});
    Child srv = StartServer(WithDatabase(setup, "full.sqlite", extra), port);
    // Must match the --max-ids value above, so that the later registration is the one beyond the
    // limit.
    auto clients = MakeClients("127.0.1.", 50);
    RegisterAll(clients, target);
    Client late(Ip("127.0.6.1"));
    const bool answered = Opcode(late.Request(wire::BuildRegistration('w', "latecomer", "w"), target, 5)) == 'w';
    srv.Stop();
    return answered;
}

OutageResult RedisStopped(const AttackSetup& setup)
{
    OutageResult result;
    const std::uint16_t redisPort = FreeTcpPort();
    Child redis = StartRedis(redisPort);
    const std::uint32_t server = Ip(ServerAddress);
    const std::uint16_t port = FreeUdpPort(server);
    const auto target = Addr(server, port);
    ServerLaunch launch = setup.server;
    launch.redis = "redis://127.0.0.1:" + std::to_string(redisPort) + "/0";
    launch.extra = Relaxed(setup.server);
    Child srv = StartServer(launch, port);
    Client red(Ip("127.0.7.1"));
    red.Request(wire::BuildRegistration('w', "red@example.org", "w"), target, 20);
    // A stopped process keeps its connections open but silent, whereas a killed one would have
    // them closed. The server thus meets a stall, not an error.
    kill(redis.pid, SIGSTOP);
    auto clients = MakeClients("127.0.8.", 20);
    const auto start = Clock::now();
    for (auto& c : clients) c->Send(wire::BuildQuery("red@example.org"), target);
    result.asked = static_cast<int>(clients.size());
    // Every answer within 12 s (a loop that waits 0.5 s per query needs 10).
    std::vector<bool> got(clients.size(), false);
    // Runs the full 12 s even when all have answered, so Redis stays stopped that long. `got`
    // limits each client to one counted answer.
    while (Clock::now() - start < 12s) {
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (got[i]) continue;
            if (auto r = clients[i]->Receive(0)) {
                got[i] = true;
                (Online(r) ? result.answeredOnline : result.answeredOffline)++;
                result.lastAnswerSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    kill(redis.pid, SIGCONT);
    const auto resumed = Clock::now();
    Client probe(Ip("127.0.7.2"));
    // Without replies this takes about 10 s (100 waits of 100 ms). Offline answers use up tries
    // faster, and if none comes back online backSeconds stays -1.
    for (int i = 0; i < 100; ++i) {
        probe.Send(wire::BuildQuery("red@example.org"), target);
        if (Online(probe.Receive(100))) {
            result.backSeconds = std::chrono::duration<double>(Clock::now() - resumed).count();
            break;
        }
    }
    srv.Stop();
    redis.Stop();
    return result;
}

}  // namespace bench

namespace bench {
namespace {

constexpr const char* DeviceToken = "00112233445566778899aabbccddeeff";

}  // namespace

SignUpResult ForgedSignUps(const AttackSetup& setup, double rate, int sources)
{
    SignUpResult result;
    const std::uint32_t server = Ip(ServerAddress);
    const std::uint16_t port = FreeUdpPort(server);
    const auto target = Addr(server, port);
    const ServerLaunch launch =
        WithDatabase(setup, "signups-" + std::to_string(static_cast<long>(rate)) + ".sqlite", {});
    Child srv = StartServer(launch, port);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> sent{0};
    const int parts = rate > 20000 ? 3 : 1;
    std::vector<std::thread> flood;
    const auto floodStart = Clock::now();
    for (int p = 0; p < parts; ++p)
        flood.emplace_back(Flood, std::ref(stop), std::ref(sent), rate, Ip("127.64.0.0"), sources, std::cref(target), p,
                           parts, Forged([](std::uint64_t n, std::uint32_t) {
                               return wire::BuildRegistration('w', "forged" + std::to_string(n) + "@example.org", "x");
                           }));
    std::this_thread::sleep_for(1s);  // the flood is under way
    // Twelve new users, one a second, each trying its burst of five.
    constexpr int Genuine = 12;
    std::vector<std::thread> users;
    std::atomic<int> signedUp{0};
    const auto start = Clock::now();
    for (int i = 0; i < Genuine; ++i)
        users.emplace_back([&, i] {
            std::this_thread::sleep_until(start + std::chrono::seconds(i));
            ProgramClient p(Ip("127.0.4." + std::to_string(i + 1)), DeviceToken);
            if (p.Register("newcomer" + std::to_string(i) + "@example.org", "new-word", target) == 'w') ++signedUp;
        });
    for (auto& t : users) t.join();
    stop = true;
    for (auto& t : flood) t.join();
    result.floodRate =
        static_cast<double>(sent.load()) / std::chrono::duration<double>(Clock::now() - floodStart).count();
    srv.Stop();
    result.genuine = Genuine;
    result.signedUp = signedUp;
    result.forgedBindings = CountRows(launch.database, "CAST(id AS TEXT) LIKE 'forged%'");
    result.forgedConfirmed = setup.before
                                 ? result.forgedBindings
                                 : CountRows(launch.database, "CAST(id AS TEXT) LIKE 'forged%' AND probation = 0");
    return result;
}

OwnerResult OwnerAddressGuessing(const AttackSetup& setup)
{
    OwnerResult result;
    const std::uint32_t server = Ip(ServerAddress);
    const std::uint16_t port = FreeUdpPort(server);
    const auto target = Addr(server, port);
    const ServerLaunch launch = WithDatabase(setup, "owner.sqlite", {});
    const std::uint32_t ownerIp = Ip("127.0.5.10");
    const std::string id = "owner@example.org", right = "the-right-word";
    ProgramClient owner(ownerIp, DeviceToken);
    {
        Child seed = StartServer(launch, port);
        // Twice, as a program refreshes: the second is marked once a cookie came.
        owner.Register(id, right, target, 20);
        owner.Register(id, right, target, 20);
        seed.Stop();
    }
    Child srv = StartServer(launch, port);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> sent{0};
    const auto start = Clock::now();
    std::thread attacker([&] {
        // From the owner's address, another port: its plain answers go to
        // UDP 18231 of that address, where the owner's program listens.
        const int plain = UdpSocket(ownerIp, 0, true);
        MarkedSender marked(ownerIp);
        marked.FetchCookie(target);
        for (int k = 0; !stop; ++k) {
            std::this_thread::sleep_until(start + 10ms * k);
            const Bytes wrong = wire::BuildRegistration('w', id, "guess" + std::to_string(k));
            sendto(plain, wrong.data(), wrong.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&target),
                   sizeof target);
            marked.SendMarked(wrong, target);
            sent += 2;
        }
        close(plain);
    });
    // 15 s in, the backoff has doubled to 16 s: the program's burst of five
    // falls inside it.
    std::this_thread::sleep_until(start + 15s);
    owner.Forget();  // its cookie is from before the restart; the server says so
    const auto asked = Clock::now();
    result.ownerAnswered = owner.Register(id, right, target, 5) == 'w';
    result.ownerSeconds = std::chrono::duration<double>(Clock::now() - asked).count();
    std::this_thread::sleep_until(start + 22s);
    while (auto r = owner.socket().Receive(0))
        if (Opcode(r) == '!') ++result.refusalsAtOwner;
    result.refusalsAtOwner += owner.RefusalsSeen();
    stop = true;
    attacker.join();
    result.guessesSent = sent;
    srv.Stop();
    return result;
}

int SharedGuessing(const AttackSetup& setup, int instances, double seconds)
{
    parlino::directory::lab::RedisNodes nodes(setup.dir + "/guess-redis-" + std::to_string(instances));
    std::string error;
    if (!nodes.StartSingle(&error)) {
        std::fprintf(stderr, "cannot start Redis: %s\n", error.c_str());
        return -1;
    }
    ServerLaunch launch = setup.server;
    launch.redis = "redis://127.0.0.1:" + std::to_string(nodes.nodes()[0].port) + "/0";
    launch.extra = {"--hash-cost", "min"};
    std::vector<Child> servers;
    std::vector<sockaddr_in> targets;
    for (int i = 0; i < instances; ++i) {
        const std::uint16_t port = FreeUdpPort(Ip(ServerAddress));
        servers.push_back(StartServer(launch, port));
        targets.push_back(Addr(Ip(ServerAddress), port));
    }
    Client owner(Ip("127.0.5.20"));
    owner.Request(wire::BuildRegistration('w', "shared@example.org", "right"), targets[0], 20);
    Client attacker(Ip("127.0.5.21"));
    int refused = 0;
    const auto start = Clock::now();
    for (int k = 0; Clock::now() - start < std::chrono::duration<double>(seconds); ++k) {
        std::this_thread::sleep_until(start + 10ms * k);
        attacker.Send(wire::BuildRegistration('w', "shared@example.org", "guess" + std::to_string(k)),
                      targets[static_cast<std::size_t>(k) % targets.size()]);
        while (auto r = attacker.Receive(0))
            if (Opcode(r) == '!') ++refused;
    }
    std::this_thread::sleep_for(500ms);
    while (auto r = attacker.Receive(0))
        if (Opcode(r) == '!') ++refused;
    for (auto& s : servers) s.Stop();
    return refused;
}

StormResult RestartStorm(const AttackSetup& setup, int users, bool programs, double limitSeconds)
{
    StormResult result;
    result.users = users;
    const std::uint32_t server = Ip(ServerAddress);
    const std::uint16_t port = FreeUdpPort(server);
    const auto target = Addr(server, port);
    // At the real hash cost, with the hashing threads the server chooses.
    const ServerLaunch launch = WithDatabase(setup, programs ? "storm-programs.sqlite" : "storm-plain.sqlite",
                                             {"--new-id-interval", "0", "--new-ids-per-second", "100000"});
    struct User {
        int fd = -1;
        std::string id;
        std::string cookie;
        int triesLeft = 5;
        Clock::time_point burstAt, nextAt;
        bool sentBefore = false;
        bool done = false;
    };
    std::vector<User> all(static_cast<std::size_t>(users));
    for (int i = 0; i < users; ++i) {
        auto& u = all[static_cast<std::size_t>(i)];
        u.fd = UdpSocket(Ip("127.0.16.0") + static_cast<std::uint32_t>(i + 1), wire::ReplyPort, true);
        u.id = "storm" + std::to_string(i) + "@example.org";
    }
    const std::string word = "storm-word";
    // Runs every user's schedule until all are answered or the limit passes;
    // the seconds it took, or -1.
    auto run = [&](double limit, int* within10, int* offlineAt90) {
        const int ep = epoll_create1(EPOLL_CLOEXEC);
        const auto start = Clock::now();
        for (std::size_t i = 0; i < all.size(); ++i) {
            auto& u = all[i];
            u.done = false;
            u.triesLeft = 5;
            u.sentBefore = false;
            u.burstAt = u.nextAt = start;
            epoll_event ev{EPOLLIN, {}};
            ev.data.u64 = i;
            epoll_ctl(ep, EPOLL_CTL_ADD, u.fd, &ev);
        }
        int done = 0;
        double took = -1;
        std::uint8_t buf[2048];
        epoll_event events[256];
        bool counted90 = false;
        while (done < users) {
            const auto now = Clock::now();
            const double t = std::chrono::duration<double>(now - start).count();
            if (t > limit) break;
            if (!counted90 && t >= 90 && offlineAt90) {
                counted90 = true;
                *offlineAt90 = users - done;
            }
            for (auto& u : all) {
                if (u.done || now < u.nextAt) continue;
                if (u.triesLeft == 0) {  // the burst is over: the next a minute after it began
                    u.burstAt += 60s;
                    u.triesLeft = 5;
                    u.nextAt = u.burstAt;
                    u.sentBefore = false;
                    continue;
                }
                const Bytes plain = wire::BuildRegistration('w', u.id, word);
                if (programs && !u.cookie.empty()) {
                    const std::string p = wire::MakeRegistrationPayload(u.id, word);
                    const std::string_view args[] = {p, "18234", DeviceToken};
                    const Bytes d = wire::BuildMarked(u.cookie, 'w', args);
                    sendto(u.fd, d.data(), d.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&target),
                           sizeof target);
                } else {
                    if (programs && u.sentBefore) {
                        const Bytes ask = wire::BuildCookieRequest();
                        sendto(u.fd, ask.data(), ask.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&target),
                               sizeof target);
                    }
                    sendto(u.fd, plain.data(), plain.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&target),
                           sizeof target);
                }
                u.sentBefore = true;
                --u.triesLeft;
                u.nextAt = now + 1s;
            }
            const int k = epoll_wait(ep, events, 256, 10);
            for (int e = 0; e < k; ++e) {
                auto& u = all[events[e].data.u64];
                ssize_t n;
                while ((n = recv(u.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
                    const std::span<const std::uint8_t> d(buf, static_cast<std::size_t>(n));
                    const auto parsed = wire::ParseDatagram(d);
                    if (const auto m = wire::ReadMarked(parsed); m && m->kind == 0 && !m->cookie.empty()) {
                        u.cookie.assign(m->cookie);
                        continue;
                    }
                    if (u.done || !parsed.ok() || (parsed.opcode != 'w' && parsed.opcode != '!')) continue;
                    u.done = true;
                    ++done;
                    if (within10 && Clock::now() - start <= 10s) ++*within10;
                }
            }
        }
        if (done == users) took = std::chrono::duration<double>(Clock::now() - start).count();
        if (offlineAt90 && !counted90) *offlineAt90 = users - done;
        for (auto& u : all) epoll_ctl(ep, EPOLL_CTL_DEL, u.fd, nullptr);
        close(ep);
        return took;
    };
    {
        Child first = StartServer(launch, port);
        run(600, nullptr, nullptr);  // everyone bound and online, twice so the programs mark
        run(600, nullptr, nullptr);
        first.Stop();
    }
    Child again = StartServer(launch, port);
    result.allBackSeconds = run(limitSeconds, &result.backWithin10, &result.offlineAt90);
    again.Stop();
    for (auto& u : all) close(u.fd);
    return result;
}

}  // namespace bench
