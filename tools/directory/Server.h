#pragma once
// The directory server: several datagram threads (Worker), each with its own
// non-blocking UDP socket on the same address and port (SO_REUSEPORT; the
// kernel spreads the sources over them), read and answered in batches
// (recvmmsg/sendmmsg); a pool of hashing threads for the slow argon2id work;
// the main thread for SIGTERM/SIGINT (a signalfd) and the once-a-second
// upkeep. Replies go to the source address of the request at UDP port 18231
// (the program's reply socket), and leave from the address the request came to
// (IP_PKTINFO), since the program drops replies from any other address.
//
// The threads share the ID table, the source limiter, the new-ID limiter, the
// hashing pool and the SQLite store, each of which locks for itself. With
// Redis, each thread has a non-blocking connection of its own.

#include "HashPool.h"
#include "IdTable.h"
#include "Limits.h"
#include "Options.h"
#include "RedisStore.h"
#include "Request.h"
#include "Store.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace parlino::directory {

class RedisHealth;
class Worker;

struct ServerStats {
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> replies{0};
    std::atomic<std::uint64_t> malformed{0};
    std::atomic<std::uint64_t> limited{0};       // over the rate of their source or network
    std::atomic<std::uint64_t> hashBusy{0};      // not answered: a hash of the source or ID under way, or pool full
    std::atomic<std::uint64_t> newIdLimited{0};  // not answered: over the new-binding allowance
    std::atomic<std::uint64_t> backedOff{0};     // not answered: the ID's guessing backoff
    std::atomic<std::uint64_t> waiting{0};       // not answered: Redis or the store did not answer
    std::atomic<std::uint64_t> refused{0};       // "!" answers
    std::atomic<std::uint64_t> created{0};       // new bindings
    std::atomic<std::uint64_t> expired{0};       // bindings removed unused
};

class Server
{
public:
    explicit Server(Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the store, binds the sockets; logs and returns false on failure.
    // The caller must have blocked SIGTERM and SIGINT in every thread first.
    bool Start();
    // Serves until SIGTERM or SIGINT; returns the exit code.
    int Run();

private:
    friend class Worker;

    void Tick();
    void ExpireBindings();
    void LogRefusal(std::string_view id, std::uint32_t from);
    std::uint32_t NowSeconds() const;
    std::uint64_t NowMs() const;
    bool Redis() const { return redisTarget_.has_value(); }

    Options options_;
    std::vector<int> sockets_;
    int signalFd_ = -1;
    std::unique_ptr<BindingStore> store_;            // SQLite
    std::optional<RedisStore::Target> redisTarget_;  // Redis
    std::unique_ptr<RedisHealth> redisHealth_;
    std::unique_ptr<HashPool> hashes_;
    Keyer keyer_;
    IdTable table_;
    SourceLimiter limiter_;
    NewIdLimiter newIds_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stopping_{false};
    std::uint64_t startMs_ = 0;
    std::uint32_t lastTick_ = 0;
    std::uint32_t lastExpiry_ = 0;
    std::mutex logMutex_;
    std::uint32_t logSecond_ = 0;
    unsigned logsThisSecond_ = 0;
    std::uint64_t logsSuppressed_ = 0;
    ServerStats stats_;
};

// "alice@example.org" with quotes, backslashes and bytes outside printable
// ASCII written as \xNN, for log lines.
std::string LogQuote(std::string_view text);

}  // namespace parlino::directory
