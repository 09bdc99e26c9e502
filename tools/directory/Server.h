#pragma once
// The directory server: one non-blocking UDP socket read in batches
// (recvmmsg/sendmmsg) on one thread, a pool of hashing threads for the slow
// argon2id work, a signalfd for SIGTERM/SIGINT. Replies go to the source
// address of the request at UDP port 18231 (the program's reply socket), and
// leave from the address the request came to (IP_PKTINFO), since the program
// drops replies from any other address.

#include "HashPool.h"
#include "IdTable.h"
#include "Options.h"
#include "Request.h"
#include "Store.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace parlino::directory {

class RedisStore;

struct ServerStats {
    std::uint64_t received = 0;
    std::uint64_t replies = 0;
    std::uint64_t malformed = 0;
    std::uint64_t limited = 0;  // over the per-source rate
    std::uint64_t busy = 0;     // dropped: hash queue full, store error, table full
    std::uint64_t refused = 0;  // "!" answers
};

class Server
{
public:
    explicit Server(Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the store, binds the socket; logs and returns false on failure.
    // The caller must have blocked SIGTERM and SIGINT in every thread first.
    bool Start();
    // Serves until SIGTERM or SIGINT; returns the exit code.
    int Run();

private:
    // A requester: its address, and our address that its datagram came to
    // (replies leave from there, or the program would not take them).
    struct Peer {
        std::uint32_t address = 0;
        std::uint32_t local = 0;  // 0: unknown, the kernel picks
    };
    struct Outgoing {
        Peer to;
        Bytes bytes;
    };

    void ReadDatagrams();
    void Handle(std::span<const std::uint8_t> datagram, Peer from);
    void HandleRegistration(const Request& r, Peer from);
    void HandleQuery(const Request& r, Peer from);
    void HandleUnregistration(const Request& r, Peer from);
    void HashesFinished();
    void Accept(std::uint64_t key, const std::string& normalizedId, const Tag& tag, Peer from, std::uint16_t chatPort,
                Bytes reply);
    void Refuse(std::uint64_t key, const Tag& tag, std::string_view id, Peer from);
    bool RoomFor(std::uint64_t key);
    bool SubmitHash(std::unique_ptr<HashJob> job);
    void Queue(Peer to, Bytes bytes);
    void Flush();
    void Tick();
    std::uint32_t NowSeconds() const;
    std::uint64_t NowMs() const;

    Options options_;
    int socket_ = -1;
    int signalFd_ = -1;
    std::unique_ptr<BindingStore> sqlite_;
    std::unique_ptr<RedisStore> redis_;
    BindingStore* bindings_ = nullptr;
    std::unique_ptr<HashPool> hashes_;
    Keyer keyer_;
    IdTable table_;
    RateLimiter limiter_;
    std::unordered_set<std::uint64_t> pending_;           // IDs with a hash job in flight
    std::unordered_map<std::uint64_t, Tag> refusedTags_;  // recent wrong (ID, word) pairs
    std::vector<Outgoing> outgoing_;
    std::uint64_t startMs_ = 0;
    std::uint32_t lastSweep_ = 0;  // last full sweep (table full)
    std::uint32_t lastTick_ = 0;
    std::uint32_t logSecond_ = 0;
    unsigned logsThisSecond_ = 0;
    std::uint64_t logsSuppressed_ = 0;
    std::uint32_t lastFullWarning_ = 0;
    ServerStats stats_;
    friend struct ServerTestAccess;
};

// "alice@example.org" with quotes, backslashes and bytes outside printable
// ASCII written as \xNN, for log lines.
std::string LogQuote(std::string_view text);

}  // namespace parlino::directory
