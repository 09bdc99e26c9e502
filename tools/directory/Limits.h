#pragma once
// Rate limits that hold under floods from many (forged) sources.
//
// SourceLimiter: a token bucket per source for the sources the server knows
// (those with a presence, or answered recently): they keep it for as long as
// that lasts, full or not, so a real client is never mistaken for a new one. A
// source is an address, or for marked requests whose cookie proves it an
// address and port (SocketKey): a Parlino program behind a router then has a
// bucket of its own, which others behind the same router cannot empty.
// Other sources share a bucket per /24 network, and when even that table is
// full, one overflow bucket. Both tables are fixed arrays of 8-way sets
// allocated once: their memory never grows (KnownBytes/NetworkBytes below), and
// a flood of new sources can only take the places of entries that have expired
// or are due to expire sooner than the newcomer. Locks are striped by set, so
// the datagram threads seldom meet.
//
// NewIdLimiter: how many new bindings (the slow argon2id hash and a row that
// lives for months) a source may create, and how many all sources together.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace parlino::directory {

struct TokenBucket {
    double tokens = 0;
    std::uint64_t lastMs = 0;
    // Refills at `rate` per second up to `burst`, then takes one token if it can.
    bool Take(double rate, double burst, std::uint64_t nowMs);
    bool Full(double rate, double burst, std::uint64_t nowMs) const;
};

class SourceLimiter
{
public:
    static constexpr std::size_t Ways = 8;
    static constexpr std::size_t NetworkSlots = 65536;
    using Key = std::uint64_t;  // an address, or SocketKey
    static Key SocketKey(std::uint32_t address, std::uint16_t port)
    {
        return (Key{1} << 63) | (Key{port} << 32) | address;
    }

    SourceLimiter(double perSecond, double burst, std::size_t maxKnown);

    // An unknown source takes from the bucket of its address's /24 network.
    bool Allow(Key source, std::uint64_t nowMs);
    // The source is known until `untilMs` (or longer, if it already was).
    // Returns false when its set is full of entries that outlive it.
    bool Remember(Key source, std::uint64_t untilMs, std::uint64_t nowMs);
    bool Known(Key source, std::uint64_t nowMs);

    std::size_t KnownCapacity() const { return knownSlots_; }
    // The most the two tables can take (pages are only touched when used).
    std::size_t MemoryBytes() const { return (knownSlots_ + NetworkSlots) * sizeof(Slot); }

private:
    struct Slot {
        Key key = 0;                // 0: unused (no source has key 0)
        std::uint64_t untilMs = 0;  // known sources: kept until then
        TokenBucket bucket;
        bool used() const { return key != 0; }
    };
    struct alignas(64) Stripe {
        std::mutex mutex;
    };
    static constexpr std::size_t Stripes = 256;

    struct Free {
        void operator()(Slot* p) const;
    };
    using Slots = std::unique_ptr<Slot[], Free>;
    static Slots Allocate(std::size_t n);  // zeroed: an all-zero Slot is an unused one
    static std::size_t SetOf(Key key, std::size_t sets);
    bool AllowNetwork(std::uint32_t network, std::uint64_t nowMs);

    double rate_;
    double burst_;
    std::size_t knownSlots_;
    Slots known_;  // sets of Ways slots
    Slots networks_;
    std::array<Stripe, Stripes> knownLocks_;
    std::array<Stripe, Stripes> networkLocks_;
    std::mutex overflowLock_;
    TokenBucket overflow_;
};

class NewIdLimiter
{
public:
    // interval 0: no limit per source.
    NewIdLimiter(double intervalSeconds, double burst, double totalPerSecond, std::size_t maxSources = 65536);
    // Takes one new binding from the source's and from the total allowance,
    // or from neither.
    bool Take(std::uint32_t source, std::uint64_t nowMs);

private:
    double perSourceRate_;
    double burst_;
    double totalRate_;
    std::size_t max_;
    std::mutex mutex_;
    TokenBucket total_;
    std::unordered_map<std::uint32_t, TokenBucket> sources_;
    std::uint64_t lastPurgeMs_ = 0;
};

}  // namespace parlino::directory
