#pragma once
// The directory server: several datagram threads (Worker), each with its own
// non-blocking UDP socket on the same address and port (SO_REUSEPORT; the
// kernel spreads the sources over them), read and answered in batches
// (recvmmsg/sendmmsg); a pool of hashing threads for the slow argon2id work;
// the main thread for SIGTERM/SIGINT (a signalfd), the metrics listener, the
// service manager's watchdog and the once-a-second upkeep. Replies go to the
// source address of the request at UDP port 18231 (the program's reply
// socket), or for a marked request at the port it came from, and leave from
// the address the request came to (IP_PKTINFO), since the program drops
// replies from any other address.
//
// The threads share the ID table, the source limiter, the new-ID limiters, the
// hashing pool and the SQLite store, each of which locks for itself. With
// Redis (one, or a cluster), each thread has a client of its own, and what
// must hold across servers lives in Redis too: presence, the guessing state
// of each ID and the new-ID allowance of each second (RedisSchema.h). The
// datagram rate of each source and the new-ID allowance of each source are
// counted by each server alone: they are decided for every datagram, where a
// round trip to the store would cost more than the datagram, and what they
// guard (the server's own time) is each server's own.

#include "Cookies.h"
#include "HashPool.h"
#include "IdTable.h"
#include "Limits.h"
#include "Options.h"
#include "RedisCluster.h"
#include "RedisSchema.h"
#include "RedisStore.h"
#include "Request.h"
#include "Stats.h"
#include "Store.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace parlino::directory {

class MetricsListener;
class RedisHealth;
class Worker;

class Server
{
public:
    explicit Server(Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the store, binds the sockets, starts the threads and logs
    // "started" once the store answers; logs and returns false on failure.
    // The caller must have blocked SIGTERM and SIGINT in every thread first.
    bool Start();
    // Serves until SIGTERM or SIGINT; returns the exit code.
    int Run();

    // The text of --metrics (Prometheus's text format).
    std::string MetricsText() const;

private:
    friend class Worker;

    bool OpenStore(std::string& describe);
    void WarnAboutPersistence(RedisStore& store, const std::string& where);
    void Tick();
    void ExpireBindings();
    void SweepCluster();  // the sweeper thread: expired cluster bindings, hourly
    void LogRefusal(std::string_view id, std::uint32_t from);
    std::uint32_t NowSeconds() const;
    std::uint64_t NowMs() const;
    bool Redis() const { return redisTarget_.has_value() || clusterMap_.has_value(); }
    double PlainNewIdRate() const;
    double MarkedNewIdRate() const;
    bool WorkersAlive() const;

    Options options_;
    std::vector<int> sockets_;
    int signalFd_ = -1;
    std::unique_ptr<BindingStore> store_;            // SQLite
    std::optional<RedisStore::Target> redisTarget_;  // one Redis
    std::optional<cluster::SlotMap> clusterMap_;     // a cluster, as it was at start
    ClusterSeeds clusterSeeds_;
    std::unique_ptr<RedisSchema> schema_;
    std::unique_ptr<RedisHealth> redisHealth_;
    std::unique_ptr<HashPool> hashes_;
    Keyer keyer_;
    CookieJar cookies_;
    IdTable table_;
    SourceLimiter limiter_;
    NewIdLimiter newIdsPlain_;
    NewIdLimiter newIdsMarked_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> heartbeats_;  // each worker's last turn (NowMs)
    std::unique_ptr<MetricsListener> metrics_;
    std::thread sweeper_;
    std::mutex sweepMutex_;
    std::condition_variable sweepWake_;
    std::atomic<bool> stopping_{false};
    std::uint64_t startMs_ = 0;
    std::uint32_t lastTick_ = 0;
    std::uint32_t lastExpiry_ = 0;
    std::uint32_t lastCount_ = 0;
    std::atomic<long> storeBindings_{-1};  // SQLite: counted once a minute
    std::mutex logMutex_;
    std::uint32_t logSecond_ = 0;
    unsigned logsThisSecond_ = 0;
    std::uint64_t logsSuppressed_ = 0;
    ServerStats stats_;
};

// "alice@example.org" with quotes, backslashes and bytes outside printable
// ASCII written as \xNN, for log lines.
std::string LogQuote(std::string_view text);

// --check: whether the store of these options answers; prints what it found
// and returns the exit code (0 when it answers).
int CheckStore(const Options& options);

}  // namespace parlino::directory
