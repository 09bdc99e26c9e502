/*
 * Sets up the server, runs its main thread and shuts it down. Start chooses Redis or SQLite, binds
 * one socket per datagram thread, creates the hashing pool and then launches the workers, which
 * serve the requests. Run stays on the main thread, waiting for a stop signal and calling Tick for
 * upkeep in between. The workers get a reference to the Server and share its state, so they are
 * joined and destroyed before the rest of it. Start must have succeeded before Run is called.
 */
#include "Server.h"

#include "RedisLink.h"
#include "Worker.h"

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
#include <cstdio>
#include <cstring>

namespace parlino::directory {
namespace {

constexpr std::size_t MaxHashQueue = 256;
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
    , newIds_(options_.newIdInterval, options_.newIdBurst, options_.newIdsPerSecond)
{
}

// Also cleans up after a Start that failed halfway, closing the sockets opened so far. After a
// normal Run the threads and workers are already gone and the loops over them do nothing. Sockets
// are closed last, once no worker can use them.
Server::~Server()
{
    stopping_ = true;
    for (auto& w : workers_) w->Wake();
    for (auto& t : threads_) t.join();
    workers_.clear();
    hashes_.reset();  // joins the hashing threads
    for (int s : sockets_) close(s);
    if (signalFd_ >= 0) close(signalFd_);
}

// Counts from Start, which sets startMs_ before anything else asks for the time.
std::uint64_t Server::NowMs() const { return MonotonicMs() - startMs_; }
// Starts at 1 so that 0 can mean "never".
std::uint32_t Server::NowSeconds() const { return static_cast<std::uint32_t>(NowMs() / 1000) + 1; }

// Each failure is logged and returns false, leaving what was opened to the destructor. The order
// matters: the store and the sockets come first, so that threads start only when nothing can fail
// for lack of them.
bool Server::Start()
{
    startMs_ = MonotonicMs();
    std::string error;
    std::string storeText;
    if (!options_.redis.empty()) {
        RedisStore::Target target;
        if (!RedisStore::ParseUrl(options_.redis, target, error)) {
            std::fprintf(stderr, "parlino-directory: cannot use Redis: %s\n", error.c_str());
            return false;
        }
        // Lives only to the end of this block: it proves that Redis answers and gives old keys
        // their expiry. What is kept is the target.
        RedisStore check(target);
        if (!check.Connect(error)) {
            std::fprintf(stderr, "parlino-directory: cannot use Redis: %s\n", error.c_str());
            return false;
        }
        const long given = check.ExpireOldBindings(options_.bindingTtlDays, error);
        // Not fatal, unlike a failed Connect: the server still starts.
        if (given < 0)
            std::fprintf(stderr, "parlino-directory: cannot give older bindings their expiry: %s\n", error.c_str());
        else if (given > 0)
            std::fprintf(stderr, "parlino-directory: %ld older bindings now expire after %u days unused\n", given,
                         options_.bindingTtlDays);
        redisTarget_ = target;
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
    }

    // Without Redis one server owns the port: a first bind without
    // SO_REUSEPORT fails when anyone holds it (a second server would split the
    // clients between two states). With Redis, instances may share it.
    const int threads = Threads(options_);
    std::uint16_t port = options_.listenPort;
    // Port 0 needs the probe even with Redis: the kernel picks a free port, getsockname reads it
    // back, and all threads then bind to that one number instead of each getting its own.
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
        // Has to be closed before the loop below, as a socket without SO_REUSEPORT would block the
        // binds that follow.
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

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Non-blocking, so that the read in Run cannot hang the main thread.
    signalFd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd_ < 0) {
        std::fprintf(stderr, "parlino-directory: signalfd: %s\n", std::strerror(errno));
        return false;
    }

    // As many hashing threads as the memory budget lets run at once.
    const std::size_t budget = std::size_t{options_.hashMemoryMiB} << 20;
    // At least 1, since it is a divisor below.
    const std::size_t perHash = std::max<std::size_t>(1, HashMemory(options_.hashCost));
    int hashThreads = options_.hashThreads;
    if (hashThreads <= 0) {
        // Half the processors, between 1 and 4, then cut to what the budget holds: with 8
        // processors, 128 MiB and 64 MiB per hash, 4 becomes 2. A thread count set in the options
        // skips both limits.
        hashThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
        hashThreads = std::max(1, std::min<int>(hashThreads, static_cast<int>(budget / perHash)));
    }
    hashes_ = std::make_unique<HashPool>(hashThreads, options_.hashCost, MaxHashQueue, budget);
    if (Redis()) redisHealth_ = std::make_unique<RedisHealth>(threads);

    std::fprintf(stderr,
                 "parlino-directory " PARLINO_VERSION " started: listening on %s:%u, %s, presence ttl %u s, "
                 "%d thread(s), rate %g/s burst %g per source, %d hash thread(s) within %u MiB, hash cost %s, "
                 "new IDs %g per %g s per source and %g/s in all, bindings kept %u days unused\n",
                 FormatIpv4(options_.listenAddress).c_str(), port, storeText.c_str(), options_.presenceTtl, threads,
                 options_.rate, options_.burst, hashThreads, options_.hashMemoryMiB, ToString(options_.hashCost),
                 options_.newIdBurst, options_.newIdInterval, options_.newIdsPerSecond, options_.bindingTtlDays);

    // The first pass runs before any worker exists and sets lastExpiry_, from which Tick counts
    // the next one.
    ExpireBindings();
    // All workers are built before the first thread starts, so workers_ no longer changes while
    // they run. Worker i gets socket i.
    for (int i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>(*this, i, sockets_[i]));
    for (auto& w : workers_) threads_.emplace_back([w = w.get()] { w->Run(); });
    return true;
}

// The one-second poll timeout is what drives Tick when no signal comes. An interrupted poll is no
// error and just leads to another Tick.
int Server::Run()
{
    const char* reason = "?";
    for (;;) {
        pollfd p{signalFd_, POLLIN, 0};
        const int n = poll(&p, 1, 1000);
        if (n < 0 && errno != EINTR) {
            std::fprintf(stderr, "parlino-directory: poll: %s\n", std::strerror(errno));
            return 1;
        }
        if (n > 0 && (p.revents & POLLIN)) {
            signalfd_siginfo info{};
            if (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                reason = info.ssi_signo == SIGTERM ? "SIGTERM" : "SIGINT";
                break;
            }
        }
        Tick();
    }
    // The flag is set before the wake-ups, so a woken worker finds it set. Joining comes before
    // destroying the workers, and the pool goes after them; the totals printed below are therefore
    // final.
    stopping_ = true;
    for (auto& w : workers_) w->Wake();
    for (auto& t : threads_) t.join();
    // Emptied so that the destructor does not join the same threads again, which would throw.
    threads_.clear();
    workers_.clear();
    hashes_.reset();
    auto v = [](const std::atomic<std::uint64_t>& a) { return static_cast<unsigned long long>(a.load()); };
    std::fprintf(stderr,
                 "parlino-directory stopped (%s): %llu datagrams, %llu replies, %llu malformed, "
                 "%llu over rate, %llu waiting for a hash, %llu over the new-ID allowance, %llu backed off, "
                 "%llu waiting for the store, %llu refused, %llu new bindings, %llu expired\n",
                 reason, v(stats_.received), v(stats_.replies), v(stats_.malformed), v(stats_.limited),
                 v(stats_.hashBusy), v(stats_.newIdLimited), v(stats_.backedOff), v(stats_.waiting), v(stats_.refused),
                 v(stats_.created), v(stats_.expired));
    return 0;
}

// Poll can return early, so a second call within the same second does nothing.
void Server::Tick()
{
    const std::uint32_t now = NowSeconds();
    if (now == lastTick_) return;
    lastTick_ = now;
    {
        std::lock_guard lock(logMutex_);
        // Waits until the second that was being logged is over. With 50 refusals in one second, 20
        // are printed by LogRefusal and the other 30 are reported here as a number.
        if (now != logSecond_ && logsSuppressed_ > 0) {
            std::fprintf(stderr, "parlino-directory: %llu more refused bindings not logged\n",
                         static_cast<unsigned long long>(logsSuppressed_));
            logsSuppressed_ = 0;
        }
    }
    table_.Sweep(now, options_.presenceTtl, TagRetention, 4096);
    if (now - lastExpiry_ >= ExpiryEvery) ExpireBindings();
}

// Runs on the main thread only, at start and then hourly from Tick.
void Server::ExpireBindings()
{
    lastExpiry_ = NowSeconds();
    if (!store_) return;  // Redis expires its keys itself
    const std::uint64_t ttl = std::uint64_t{options_.bindingTtlDays} * 86400;
    // Wall-clock time, because bindings outlive the process and NowSeconds starts afresh with each
    // run.
    const auto wall = static_cast<std::uint64_t>(time(nullptr));
    // Guards the unsigned subtraction below, which would wrap to a huge cutoff if the clock stood
    // near 1970.
    if (wall <= ttl) return;
    const auto cutoff = static_cast<std::uint32_t>(wall - ttl);
    long total = 0;
    for (;;) {
        // A batch that is not full is the last one: 2500 old rows go as 1000, 1000 and 500. Zero
        // or a negative result also ends the loop, and the rows removed until then are still
        // counted.
        const long n = store_->Expire(cutoff, ExpiryBatch);
        if (n <= 0) break;
        total += n;
        if (n < ExpiryBatch) break;
    }
    if (total > 0) {
        stats_.expired += static_cast<std::uint64_t>(total);
        std::fprintf(stderr, "parlino-directory: removed %ld bindings unused for %u days\n", total,
                     options_.bindingTtlDays);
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
