#pragma once
// What the server keeps in memory per ID, bounded in size:
//  - the keyed tag of the (ID, word) pair whose slow hash was verified, so a
//    refresh (every 60 s per client) costs one BLAKE2b instead of an argon2id;
//  - the presence (address, chat port, last registration); with Redis the
//    presence itself lives there and the address here only names the owner;
//  - apart, for the IDs that had wrong words: the guessing state, counted per
//    ID with a separate count for the address that last held the presence (so
//    that guesses from elsewhere back off without locking the owner out), and
//    the tag of the last wrong pair, answered "!" again without a new hash.
// Entries are keyed by a 64-bit keyed hash of the normalised ID (SipHash with a
// random per-process key), so the table never holds the ID itself and
// collisions cannot be chosen from outside. The table is split into shards,
// each with its own lock and its own list in order of last use: a full shard
// gives up the entry nearest its expiry (an offline one first), and the sweep
// only looks at the old end of each list. About 95 bytes per ID (measured with
// bench_directory_server --ids).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace parlino::directory {

using Tag = std::array<std::uint8_t, 16>;

// The device verifier kept beside a binding: a BLAKE2b keyed with the device
// token of the program that last proved the word, over the ID and the word
// (DeviceVerifierSize bytes). The server never keeps the token, so the
// verifier tells a thief of the store nothing about the word.
inline constexpr std::size_t DeviceTokenSize = 16;
inline constexpr std::size_t DeviceVerifierSize = 8;
using DeviceToken = std::array<std::uint8_t, DeviceTokenSize>;
using DeviceVerifier = std::array<std::uint8_t, DeviceVerifierSize>;
DeviceVerifier MakeDeviceVerifier(const DeviceToken& token, std::string_view normalizedId, std::string_view word);
std::uint32_t DeviceCheck(const DeviceVerifier& verifier);  // never 0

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

// Wrong words before the backoff starts, its longest delay, and how long a
// quiet ID keeps its count.
inline constexpr unsigned FreeGuesses = 5;
inline constexpr std::uint64_t MaxGuessDelayMs = 600'000;
inline constexpr std::uint64_t ForgetGuessesMs = 3'600'000;

struct IdEntry {
    Tag tag{};
    std::uint32_t address = 0;      // host order; the last presence, 0 = none known
    std::uint32_t lastSeen = 0;     // server clock, seconds; last registration accepted
    std::uint32_t lastUse = 0;      // server clock, seconds; order of the shard's list
    std::uint32_t storeUsed = 0;    // wall clock, seconds: last use written to the store (on probation: made)
    std::uint32_t deviceCheck = 0;  // the first bytes of the stored device verifier, 0: none known
    std::uint16_t port = 0;
    bool hasTag : 1 = false;
    bool online : 1 = false;
    bool probation : 1 = false;  // the binding is new and not yet confirmed in the store
    bool marked : 1 = false;     // the presence came from a marked registration (a Parlino program)

    bool IsOnline(std::uint32_t now, std::uint32_t ttl) const { return online && now - lastSeen < ttl; }
    bool IsOwner(std::uint32_t source) const { return address != 0 && address == source; }
};

// Wrong words for one ID, kept apart (few IDs have any): a count and a time
// before which no word is hashed, one pair for the owner's address and one
// for everywhere else, and the tag of the last wrong (ID, word) pair.
struct Guesses {
    Tag refused{};
    std::uint64_t retryAtMs = 0;       // others: no hash before then
    std::uint64_t ownerRetryAtMs = 0;  // the owner's address
    std::uint16_t failures = 0;
    std::uint16_t ownerFailures = 0;
    bool hasRefused = false;

    bool MayGuess(bool owner, std::uint64_t nowMs) const { return nowMs >= (owner ? ownerRetryAtMs : retryAtMs); }
    // After FreeGuesses the next word waits 1 s, then 2, 4 ... MaxGuessDelayMs.
    void WrongWord(bool owner, std::uint64_t nowMs);
    // True when nothing is left to hold back.
    bool RightWord(bool owner);
};

class IdTable
{
    struct Shard;

public:
    explicit IdTable(std::size_t maxEntries);

    // The guessing state of the ID being visited.
    class GuessSlot
    {
    public:
        Guesses* Find();
        Guesses& Get(std::uint64_t nowMs);  // created when missing (a full table forgets a quiet one)
        void Clear();

    private:
        friend class IdTable;
        GuessSlot(Shard& s, std::uint64_t key)
            : s_(s)
            , key_(key)
        {
        }
        Shard& s_;
        std::uint64_t key_;
    };

    // f(IdEntry*, GuessSlot&) under the shard's lock; nullptr when the ID has no entry.
    template <typename F>
    auto Visit(std::uint64_t key, F&& f)
    {
        Shard& s = ShardOf(key);
        std::lock_guard lock(s.mutex);
        auto it = s.map.find(key);
        GuessSlot guesses(s, key);
        return f(it == s.map.end() ? static_cast<IdEntry*>(nullptr) : &it->second.entry, guesses);
    }
    // f(IdEntry&, GuessSlot&) under the shard's lock, the entry created when
    // missing (a full shard evicts, see above) and marked used now.
    template <typename F>
    auto Use(std::uint64_t key, std::uint32_t now, std::uint32_t ttl, F&& f)
    {
        Shard& s = ShardOf(key);
        std::lock_guard lock(s.mutex);
        GuessSlot guesses(s, key);
        return f(UseLocked(s, key, now, ttl), guesses);
    }

    // Drops entries not used for `retention` seconds, and those not used within
    // `ttl` when the table is over 90 % full; at most `limit` per shard.
    std::size_t Sweep(std::uint32_t now, std::uint32_t ttl, std::uint32_t retention, std::size_t limit = SIZE_MAX);

    std::size_t size() const;
    std::size_t capacity() const { return max_; }
    std::uint64_t evictions() const;

private:
    // The list in order of use runs through the map's own nodes, by key
    // (0 = none; no ID has key 0), so an entry costs one allocation.
    struct Node {
        IdEntry entry;
        std::uint64_t prev = 0;
        std::uint64_t next = 0;
    };
    struct Shard {
        std::mutex mutex;
        std::unordered_map<std::uint64_t, Node> map;
        std::uint64_t head = 0;  // used longest ago
        std::uint64_t tail = 0;
        std::size_t capacity = 0;
        std::uint64_t evictions = 0;
        std::unordered_map<std::uint64_t, Guesses> guesses;
        std::size_t guessCapacity = 0;
    };
    Shard& ShardOf(std::uint64_t key) { return *shards_[(key >> 40) % shards_.size()]; }
    IdEntry& UseLocked(Shard& s, std::uint64_t key, std::uint32_t now, std::uint32_t ttl);
    static void Unlink(Shard& s, std::uint64_t key, Node& n);
    static void Append(Shard& s, std::uint64_t key, Node& n);
    static void Erase(Shard& s, std::uint64_t key);

    std::size_t max_;
    std::vector<std::unique_ptr<Shard>> shards_;
};

}  // namespace parlino::directory
