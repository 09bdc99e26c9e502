#include "Server.h"

#include "Metrics.h"
#include "RedisLink.h"
#include "Worker.h"

#include <systemd/sd-daemon.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace parlino::directory {
namespace {

constexpr std::size_t MaxHashQueue = 1024;
constexpr int StoreReadyWaitMs = 10'000;      // at start, for the links to the store
constexpr std::uint32_t TagRetention = 3600;  // keep a verified tag an hour past its last use
constexpr unsigned MaxLogLinesPerSecond = 20;
constexpr std::uint32_t ExpiryEvery = 3600;  // seconds between looks for unused bindings
constexpr long ExpiryBatch = 1000;           // rows per statement, so other threads get the store in between

// The monotonic clock does not jump when the wall clock is set, so intervals measured with it stay
// correct.
std::uint64_t MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

// hardware_concurrency may return 0 when the count is unknown, hence the floor of one thread.
int Threads(const Options& o)
{
    if (o.threads > 0) return o.threads;
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// A UDP socket bound to the listening address; SO_REUSEPORT for the group of
// datagram threads.
int ListeningSocket(std::uint32_t address, std::uint16_t port, bool reusePort, std::string& error)
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = std::strerror(errno);
        return -1;
    }
    const int one = 1;
    // Must be set before bind, and on every socket of the group, or the second bind to the port
    // fails.
    if (reusePort) setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    // Learn which of our addresses each datagram came to, to answer from it.
    setsockopt(s, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    const int buffer = 4 << 20;
    // The FORCE variant can exceed the system's buffer limit but needs privileges; without them
    // the plain option asks for the same 4 MiB and the kernel caps it.
    if (setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (setsockopt(s, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer) != 0)
        setsockopt(s, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        error = std::strerror(errno);
        close(s);
        return -1;
    }
    return s;
}

}  // namespace

// Keeps each logged text on one line and its end unambiguous: a newline becomes \x0A and a quote
// \x22, so an ID cannot fake a log line of its own.
std::string LogQuote(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            // Backslash, x, two hex digits and the ending NUL.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

Server::Server(Options options)
    : options_(std::move(options))
    , table_(options_.maxIds)
    , limiter_(options_.rate, options_.burst, options_.maxSources)
    , newIdsPlain_(options_.newIdInterval, options_.newIdBurst, PlainNewIdRate())
    , newIdsMarked_(options_.newIdInterval, options_.newIdBurst, MarkedNewIdRate())
{
}

// Of the new IDs a second, a share for programs that do not mark their
// requests; the rest for those that do (and so proved that they receive our
// answers), which forged sources cannot take.
double Server::PlainNewIdRate() const { return options_.newIdsPerSecond * options_.plainNewIdShare / 100.0; }
double Server::MarkedNewIdRate() const { return options_.newIdsPerSecond - PlainNewIdRate(); }

Server::~Server()
{
    stopping_ = true;
    sweepWake_.notify_all();
    if (sweeper_.joinable()) sweeper_.join();
    for (auto& w : workers_) w->Wake();
    for (auto& t : threads_) t.join();
    workers_.clear();
    hashes_.reset();  // joins the hashing threads
    metrics_.reset();
    for (int s : sockets_) close(s);
    if (signalFd_ >= 0) close(signalFd_);
}

// Counts from Start, which sets startMs_ before anything else asks for the time.
std::uint64_t Server::NowMs() const { return MonotonicMs() - startMs_; }
// Starts at 1 so that 0 can mean "never".
std::uint32_t Server::NowSeconds() const { return static_cast<std::uint32_t>(NowMs() / 1000) + 1; }

// Memory for argon2 at once: an eighth of the machine's, within 2 GiB.
static std::size_t DefaultHashMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    const std::size_t physical = pages > 0 && size > 0 ? std::size_t(pages) * std::size_t(size) : std::size_t{1} << 30;
    return std::clamp<std::size_t>(physical / 8, std::size_t{64} << 20, std::size_t{2048} << 20);
}

void Server::WarnAboutPersistence(RedisStore& store, const std::string& where)
{
    std::string appendonly, save, error;
    if (!store.Persistence(appendonly, save, error)) {
        std::fprintf(stderr,
                     "parlino-directory: warning: cannot tell whether %s keeps the bindings on disk (%s); without "
                     "appendonly yes, a restart of Redis loses bindings\n",
                     where.c_str(), error.c_str());
        return;
    }
    if (appendonly == "yes") return;
    if (save.empty())
        std::fprintf(stderr,
                     "parlino-directory: warning: %s keeps nothing on disk (appendonly no, no save): a restart of "
                     "Redis loses every binding, and another word is then taken for an ID already in use; set "
                     "appendonly yes\n",
                     where.c_str());
    else
        std::fprintf(stderr,
                     "parlino-directory: warning: %s keeps only snapshots (save %s, appendonly no): a restart of "
                     "Redis loses the bindings made since the last one; set appendonly yes\n",
                     where.c_str(), save.c_str());
}

bool Server::OpenStore(std::string& storeText)
{
    std::string error;
    CookieJar::Key cookieKey = cookies_.key();
    const std::string ourKey(reinterpret_cast<const char*>(cookieKey.data()), cookieKey.size());
    std::string sharedKey;
    if (!options_.redisCluster.empty()) {
        if (!ClusterSeeds::Parse(options_.redisCluster, clusterSeeds_, error)) {
            std::fprintf(stderr, "parlino-directory: --redis-cluster: %s\n", error.c_str());
            return false;
        }
        auto map = FetchSlotMap(clusterSeeds_, error);
        if (!map) {
            std::fprintf(stderr, "parlino-directory: cannot use the Redis Cluster: %s\n", error.c_str());
            return false;
        }
        for (const auto& node : map->nodes()) {
            // A master that does not answer now may be failing over: the
            // server follows the cluster as it heals.
            RedisStore master(RedisStore::Target{node.host, node.port, {}, {}, {}, 0});
            if (!master.Connect(error)) {
                std::fprintf(stderr, "parlino-directory: warning: Redis %s does not answer at start: %s\n",
                             node.Text().c_str(), error.c_str());
                continue;
            }
            WarnAboutPersistence(master, "Redis " + node.Text());
            if (map->NodeOfKey(RedisSchema::CookieKey) == map->IndexOf(node)
                && !master.SetOnce(RedisSchema::CookieKey, ourKey, sharedKey, error))
                std::fprintf(stderr,
                             "parlino-directory: warning: the cookie key is not shared (%s): the other servers do "
                             "not take this one's cookies\n",
                             error.c_str());
        }
        clusterMap_ = std::move(map);
        schema_ = std::make_unique<RedisSchema>(true);
        storeText = "bindings and presence in the Redis Cluster of " + clusterSeeds_.Describe() + " ("
                    + std::to_string(clusterMap_->nodes().size()) + " masters)";
    } else if (!options_.redis.empty()) {
        RedisStore::Target target;
        if (!RedisStore::ParseUrl(options_.redis, target, error)) {
            std::fprintf(stderr, "parlino-directory: cannot use Redis: %s\n", error.c_str());
            return false;
        }
        RedisStore check(target);
        if (!check.Connect(error) || !check.SetOnce(RedisSchema::CookieKey, ourKey, sharedKey, error)) {
            std::fprintf(stderr, "parlino-directory: cannot use Redis: %s\n", error.c_str());
            return false;
        }
        WarnAboutPersistence(check, RedisStore::Describe(target));
        const long given = check.ExpireOldBindings(options_.bindingTtlDays, error);
        if (given < 0)
            std::fprintf(stderr, "parlino-directory: cannot give older bindings their expiry: %s\n", error.c_str());
        else if (given > 0)
            std::fprintf(stderr, "parlino-directory: %ld older bindings now expire after %u days unused\n", given,
                         options_.bindingTtlDays);
        redisTarget_ = target;
        schema_ = std::make_unique<RedisSchema>(false);
        storeText = "bindings and presence in " + RedisStore::Describe(target);
    } else {
        std::string path = options_.database;
        if (path.empty()) path = DefaultDatabasePath(error);
        if (path.empty()) {
            std::fprintf(stderr, "parlino-directory: %s\n", error.c_str());
            return false;
        }
        store_ = OpenSqliteStore(path, error);
        if (!store_) {
            std::fprintf(stderr, "parlino-directory: cannot open the database %s: %s\n", path.c_str(), error.c_str());
            return false;
        }
        storeText = "bindings in " + store_->Describe();
        // Kept with the bindings, so that the programs' cookies outlive a
        // restart of the server.
        if (!store_->KeepOnce("cookie-key", ourKey, sharedKey)) sharedKey.clear();
    }
    // Any server of the store takes the cookies of the others.
    if (sharedKey.size() == cookieKey.size()) {
        std::copy(sharedKey.begin(), sharedKey.end(), cookieKey.begin());
        cookies_.SetKey(cookieKey);
    }
    return true;
}

bool Server::Start()
{
    startMs_ = MonotonicMs();
    std::string error;
    std::string storeText;
    if (!OpenStore(storeText)) return false;

    // Without Redis one server owns the port: a first bind without
    // SO_REUSEPORT fails when anyone holds it (a second server would split the
    // clients between two states). With Redis, instances may share it.
    const int threads = Threads(options_);
    std::uint16_t port = options_.listenPort;
    if (!Redis() || port == 0) {
        const int probe = ListeningSocket(options_.listenAddress, port, false, error);
        if (probe < 0) {
            std::fprintf(stderr, "parlino-directory: cannot listen on %s:%u: %s\n",
                         FormatIpv4(options_.listenAddress).c_str(), port, error.c_str());
            return false;
        }
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        getsockname(probe, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        close(probe);
    }
    for (int i = 0; i < threads; ++i) {
        const int s = ListeningSocket(options_.listenAddress, port, true, error);
        if (s < 0) {
            std::fprintf(stderr, "parlino-directory: cannot listen on %s:%u: %s\n",
                         FormatIpv4(options_.listenAddress).c_str(), port, error.c_str());
            return false;
        }
        sockets_.push_back(s);
    }
    if (options_.metrics) {
        metrics_ = std::make_unique<MetricsListener>(*this);
        if (!metrics_->Listen(options_.metricsAddress, options_.metricsPort, error)) {
            std::fprintf(stderr, "parlino-directory: cannot serve metrics on %s:%u: %s\n",
                         FormatIpv4(options_.metricsAddress).c_str(), options_.metricsPort, error.c_str());
            return false;
        }
    }

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    signalFd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd_ < 0) {
        std::fprintf(stderr, "parlino-directory: signalfd: %s\n", std::strerror(errno));
        return false;
    }

    // As many hashing threads as the cores beside one datagram thread, within
    // what the memory budget lets run at once: a restart, when every program
    // has its word checked again, is over in seconds rather than minutes.
    const std::size_t budget =
        options_.hashMemoryMiB != 0 ? std::size_t{options_.hashMemoryMiB} << 20 : DefaultHashMemory();
    const std::size_t perHash = std::max<std::size_t>(1, HashMemory(options_.hashCost));
    int hashThreads = options_.hashThreads;
    if (hashThreads <= 0) {
        const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        hashThreads = std::clamp(cores - 1, 1, 32);
        hashThreads = std::max(1, std::min<int>(hashThreads, static_cast<int>(budget / perHash)));
    }
    hashes_ = std::make_unique<HashPool>(hashThreads, options_.hashCost, MaxHashQueue, budget);
    if (Redis()) {
        redisHealth_ = std::make_unique<RedisHealth>();
        redisHealth_->latency = &stats_.storeLatency;
    }

    ExpireBindings();
    if (clusterMap_) sweeper_ = std::thread([this] { SweepCluster(); });
    heartbeats_ = std::make_unique<std::atomic<std::uint64_t>[]>(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>(*this, i, sockets_[i]));
    for (auto& w : workers_) threads_.emplace_back([w = w.get()] { w->Run(); });

    // Said once the store answers on every thread's link: a request before
    // that would not be answered.
    bool ready = !redisHealth_;
    for (int waited = 0; !ready && waited < StoreReadyWaitMs; waited += 20) {
        ready = redisHealth_->AllUp();
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr,
                 "parlino-directory " PARLINO_VERSION " started: listening on %s:%u, %s%s, presence ttl %u s, "
                 "%d thread(s), rate %g/s burst %g per source, %d hash thread(s) within %zu MiB, hash cost %s, "
                 "new IDs %g per %g s per source and %g/s in all (%g/s without a cookie), bindings kept %u days "
                 "unused%s%s\n",
                 FormatIpv4(options_.listenAddress).c_str(), port, storeText.c_str(),
                 ready ? "" : " (not answering yet)", options_.presenceTtl, threads, options_.rate, options_.burst,
                 hashThreads, budget >> 20, ToString(options_.hashCost), options_.newIdBurst, options_.newIdInterval,
                 options_.newIdsPerSecond, PlainNewIdRate(), options_.bindingTtlDays, metrics_ ? ", metrics on " : "",
                 metrics_ ? metrics_->Describe().c_str() : "");
    sd_notifyf(0, "READY=1\nSTATUS=listening on %s:%u", FormatIpv4(options_.listenAddress).c_str(), port);
    return true;
}

bool Server::WorkersAlive() const
{
    // Each thread turns at least once a second (its poll's longest wait).
    const std::uint64_t now = NowMs();
    for (std::size_t i = 0; i < workers_.size(); ++i)
        if (now - heartbeats_[i].load(std::memory_order_relaxed) > 10'000) return false;
    return true;
}

int Server::Run()
{
    const char* reason = "?";
    // The service manager's watchdog is fed while every datagram thread turns.
    std::uint64_t watchdogUs = 0;
    const bool watchdog = sd_watchdog_enabled(0, &watchdogUs) > 0 && watchdogUs > 0;
    std::uint64_t lastFedMs = 0;
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign({{signalFd_, POLLIN, 0}});
        if (metrics_) metrics_->AddPollFds(fds);
        const int n = poll(fds.data(), fds.size(), metrics_ ? metrics_->Timeout(250) : 250);
        if (n < 0 && errno != EINTR) {
            std::fprintf(stderr, "parlino-directory: poll: %s\n", std::strerror(errno));
            return 1;
        }
        if (n > 0 && (fds[0].revents & POLLIN)) {
            signalfd_siginfo info{};
            if (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                reason = info.ssi_signo == SIGTERM ? "SIGTERM" : "SIGINT";
                break;
            }
        }
        if (metrics_) metrics_->HandlePoll(std::span<const pollfd>(fds).subspan(1));
        if (watchdog && NowMs() - lastFedMs >= watchdogUs / 2000 && WorkersAlive()) {
            sd_notify(0, "WATCHDOG=1");
            lastFedMs = NowMs();
        }
        Tick();
    }
    sd_notify(0, "STOPPING=1");
    stopping_ = true;
    sweepWake_.notify_all();
    if (sweeper_.joinable()) sweeper_.join();
    for (auto& w : workers_) w->Wake();
    for (auto& t : threads_) t.join();
    threads_.clear();
    workers_.clear();
    hashes_.reset();
    auto v = [](const std::atomic<std::uint64_t>& a) { return static_cast<unsigned long long>(a.load()); };
    auto drop = [&](DropCount d) { return static_cast<unsigned long long>(stats_.Dropped(d)); };
    std::fprintf(stderr,
                 "parlino-directory stopped (%s): %llu datagrams, %llu replies, %llu malformed, "
                 "%llu over rate, %llu waiting for a hash, %llu over the new-ID allowance, %llu backed off, "
                 "%llu waiting for the store, %llu refused, %llu refusals withheld, %llu new bindings, "
                 "%llu confirmed, %llu expired\n",
                 reason, v(stats_.received), v(stats_.replies), drop(DropCount::Malformed),
                 drop(DropCount::RateLimited), drop(DropCount::HashBusy), drop(DropCount::NewIdLimited),
                 drop(DropCount::BackedOff), drop(DropCount::StoreWaiting),
                 v(stats_.answers[static_cast<std::size_t>(AnswerCount::Refused)]), drop(DropCount::RefusalWithheld),
                 v(stats_.created), v(stats_.confirmed), v(stats_.expired));
    return 0;
}

void Server::Tick()
{
    const std::uint32_t now = NowSeconds();
    if (now == lastTick_) return;
    lastTick_ = now;
    {
        std::lock_guard lock(logMutex_);
        if (now != logSecond_ && logsSuppressed_ > 0) {
            std::fprintf(stderr, "parlino-directory: %llu more refused bindings not logged\n",
                         static_cast<unsigned long long>(logsSuppressed_));
            logsSuppressed_ = 0;
        }
    }
    table_.Sweep(now, options_.presenceTtl, TagRetention, 4096);
    if (now - lastExpiry_ >= ExpiryEvery) ExpireBindings();
    if (store_ && metrics_ && (lastCount_ == 0 || now - lastCount_ >= 60)) {
        lastCount_ = now;
        storeBindings_ = store_->Count();
    }
}

void Server::ExpireBindings()
{
    lastExpiry_ = NowSeconds();
    if (!store_) return;  // Redis expires its keys itself
    const std::uint64_t ttl = std::uint64_t{options_.bindingTtlDays} * 86400;
    const auto wall = static_cast<std::uint64_t>(time(nullptr));
    if (wall <= ttl) return;
    const auto cutoff = static_cast<std::uint32_t>(wall - ttl);
    const auto probationCutoff = static_cast<std::uint32_t>(wall - ProbationSeconds);
    long total = 0;
    for (;;) {
        const long n = store_->Expire(cutoff, probationCutoff, ExpiryBatch);
        if (n <= 0) break;
        total += n;
        if (n < ExpiryBatch) break;
    }
    if (total > 0) {
        stats_.expired += static_cast<std::uint64_t>(total);
        std::fprintf(stderr,
                     "parlino-directory: removed %ld bindings unused for %u days or not confirmed within a day\n",
                     total, options_.bindingTtlDays);
    }
}

void Server::SweepCluster()
{
    // One server an hour sweeps (whoever takes the lock first), master by
    // master, the masters as the cluster has them now; the datagram threads
    // never wait for it.
    const std::string script = CompactScript(SweepCompactBody);
    for (;;) {
        std::string error;
        long swept = 0;
        bool mine = false;
        if (auto map = FetchSlotMap(clusterSeeds_, error)) {
            for (const auto& node : map->nodes()) {
                if (stopping_) return;
                RedisStore master(RedisStore::Target{node.host, node.port, {}, {}, {}, 0});
                if (!master.Connect(error)) continue;
                if (map->NodeOfKey(RedisSchema::SweepLockKey) == map->IndexOf(node))
                    mine = master.SetNx(RedisSchema::SweepLockKey, "1", ExpiryEvery - 300, error);
            }
            for (const auto& node : map->nodes()) {
                if (!mine || stopping_) break;
                RedisStore master(RedisStore::Target{node.host, node.port, {}, {}, {}, 0});
                if (!master.Connect(error)) continue;
                const long n = master.EvalEachKey("pb:*", script, std::to_string(time(nullptr)), error);
                if (n > 0) swept += n;
            }
        }
        if (swept > 0) {
            stats_.expired += static_cast<std::uint64_t>(swept);
            std::fprintf(stderr,
                         "parlino-directory: removed %ld bindings unused for %u days or not confirmed within a day\n",
                         swept, options_.bindingTtlDays);
        }
        std::unique_lock lock(sweepMutex_);
        if (sweepWake_.wait_for(lock, std::chrono::seconds(ExpiryEvery), [this] { return stopping_.load(); })) return;
    }
}

// The lock covers the counters shared with Tick. A new second resets the number of printed lines
// but not the suppressed count, which Tick reports and clears.
void Server::LogRefusal(std::string_view id, std::uint32_t from)
{
    std::lock_guard lock(logMutex_);
    const std::uint32_t now = NowSeconds();
    if (now != logSecond_) {
        logSecond_ = now;
        logsThisSecond_ = 0;
    }
    if (++logsThisSecond_ <= MaxLogLinesPerSecond)
        std::fprintf(stderr, "parlino-directory: refused binding: ID %s from %s is bound to another security word\n",
                     LogQuote(id).c_str(), FormatIpv4(from).c_str());
    else
        ++logsSuppressed_;
}

}  // namespace parlino::directory

namespace parlino::directory {

int CheckStore(const Options& o)
{
    std::string error;
    if (!o.redisCluster.empty()) {
        ClusterSeeds seeds;
        if (!ClusterSeeds::Parse(o.redisCluster, seeds, error)) {
            std::fprintf(stderr, "parlino-directory: --redis-cluster: %s\n", error.c_str());
            return 2;
        }
        const auto map = FetchSlotMap(seeds, error);
        if (!map) {
            std::fprintf(stderr, "parlino-directory: the Redis Cluster does not answer: %s\n", error.c_str());
            return 1;
        }
        for (const auto& node : map->nodes()) {
            RedisStore master(RedisStore::Target{node.host, node.port, {}, {}, {}, 0});
            if (!master.Connect(error)) {
                std::fprintf(stderr, "parlino-directory: the Redis Cluster does not answer: %s: %s\n",
                             node.Text().c_str(), error.c_str());
                return 1;
            }
        }
        std::printf("parlino-directory: the Redis Cluster answers: %zu masters serve every slot\n",
                    map->nodes().size());
        return 0;
    }
    if (!o.redis.empty()) {
        RedisStore::Target target;
        if (!RedisStore::ParseUrl(o.redis, target, error)) {
            std::fprintf(stderr, "parlino-directory: --redis: %s\n", error.c_str());
            return 2;
        }
        RedisStore store(target);
        if (!store.Connect(error)) {
            std::fprintf(stderr, "parlino-directory: %s does not answer: %s\n", RedisStore::Describe(target).c_str(),
                         error.c_str());
            return 1;
        }
        std::printf("parlino-directory: %s answers\n", RedisStore::Describe(target).c_str());
        return 0;
    }
    std::string path = o.database;
    if (path.empty()) path = DefaultDatabasePath(error);
    if (path.empty()) {
        std::fprintf(stderr, "parlino-directory: %s\n", error.c_str());
        return 1;
    }
    auto store = OpenSqliteStore(path, error);
    const long count = store ? store->Count() : -1;
    if (!store || count < 0) {
        std::fprintf(stderr, "parlino-directory: the database %s cannot be used: %s\n", path.c_str(),
                     store ? "it cannot be read" : error.c_str());
        return 1;
    }
    std::printf("parlino-directory: the database %s answers: %ld bindings\n", path.c_str(), count);
    return 0;
}

}  // namespace parlino::directory
