#pragma once
// What the server keeps in memory per ID, bounded in size:
//  - the keyed tag of the (ID, word) pair whose slow hash was verified, so a
//    refresh (every 60 s per client) costs one BLAKE2b instead of an argon2id;
//  - the presence (address, chat port, last registration) when presence is
//    kept in memory (the SQLite mode).
// Entries are keyed by a 64-bit keyed hash of the normalised ID (SipHash with a
// random per-process key), so the table never holds the ID itself and
// collisions cannot be chosen from outside.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace parlino::directory {

using Tag = std::array<std::uint8_t, 16>;

// Per-process random keys; nothing derived from them outlives the process.
class Keyer
{
public:
    Keyer();  // needs sodium_init() first
    std::uint64_t IdKey(std::string_view normalizedId) const;
    Tag PairTag(std::string_view normalizedId, std::string_view word) const;
    static bool Equal(const Tag& a, const Tag& b);  // constant time

private:
    std::array<std::uint8_t, 16> shortKey_{};
    std::array<std::uint8_t, 32> tagKey_{};
};

struct IdEntry {
    Tag tag{};
    std::uint32_t address = 0;   // host order
    std::uint32_t lastSeen = 0;  // server clock, seconds; 0 = never registered
    std::uint16_t port = 0;
    bool hasTag = false;
    bool online = false;
};

class IdTable
{
public:
    explicit IdTable(std::size_t maxEntries);

    IdEntry* Find(std::uint64_t key);
    // nullptr when the table is full and the key is new.
    IdEntry* FindOrCreate(std::uint64_t key);
    // Drops entries not refreshed for `retention` seconds, and also those not
    // refreshed within `ttl` when the table is over 90 % full.
    std::size_t Sweep(std::uint32_t now, std::uint32_t ttl, std::uint32_t retention);
    // The same over the next `fraction`-th of the buckets only, so that the
    // loop never stalls on a large table; `fraction` calls make a full pass.
    std::size_t SweepSome(std::uint32_t now, std::uint32_t ttl, std::uint32_t retention, std::size_t fraction);

    bool IsOnline(const IdEntry& e, std::uint32_t now, std::uint32_t ttl) const
    {
        return e.online && now - e.lastSeen < ttl;
    }
    std::size_t size() const { return map_.size(); }
    std::size_t capacity() const { return max_; }
    void Reserve(std::size_t n) { map_.reserve(n); }

private:
    std::uint32_t KeepFor(std::uint32_t ttl, std::uint32_t retention) const;

    std::size_t max_;
    std::size_t cursor_ = 0;
    std::unordered_map<std::uint64_t, IdEntry> map_;
};

// Token bucket per source address. The table of sources is bounded: when it is
// full of active sources, new ones share one overflow bucket, so a flood with
// forged sources cannot grow memory nor take the budget of known sources.
class RateLimiter
{
public:
    RateLimiter(double perSecond, double burst, std::size_t maxSources = 65536);
    bool Allow(std::uint32_t address, std::uint64_t nowMs);
    std::size_t sources() const { return buckets_.size(); }

private:
    struct Bucket {
        double tokens;
        std::uint64_t lastMs;
    };
    bool Take(Bucket& b, std::uint64_t nowMs);
    void Purge(std::uint64_t nowMs);

    double rate_;
    double burst_;
    std::size_t max_;
    std::uint64_t lastPurgeMs_ = 0;
    Bucket overflow_;
    std::unordered_map<std::uint32_t, Bucket> buckets_;
};

}  // namespace parlino::directory
