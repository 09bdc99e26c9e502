#include "IdTable.h"

#include <sodium.h>

#include <algorithm>

namespace parlino::directory {

Keyer::Keyer()
{
    randombytes_buf(shortKey_.data(), shortKey_.size());
    randombytes_buf(tagKey_.data(), tagKey_.size());
}

std::uint64_t Keyer::IdKey(std::string_view id) const
{
    static_assert(crypto_shorthash_BYTES == 8 && crypto_shorthash_KEYBYTES == 16);
    unsigned char out[8];
    crypto_shorthash(out, reinterpret_cast<const unsigned char*>(id.data()), id.size(), shortKey_.data());
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(out[i]) << (8 * i);
    return v != 0 ? v : 1;  // 0 means "none" in the table's lists
}

namespace {

// BLAKE2b keyed with `key` over "ID NUL word" (an ID holds no NUL, so the
// pair is unambiguous), out.size() bytes of it.
template <std::size_t N, std::size_t K>
std::array<std::uint8_t, N> PairHash(const std::array<std::uint8_t, K>& key, std::string_view id, std::string_view word)
{
    crypto_generichash_state st;
    crypto_generichash_init(&st, key.data(), key.size(), N);
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(id.data()), id.size());
    const unsigned char nul = 0;
    crypto_generichash_update(&st, &nul, 1);
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(word.data()), word.size());
    std::array<std::uint8_t, N> out;
    crypto_generichash_final(&st, out.data(), out.size());
    return out;
}

}  // namespace

Tag Keyer::PairTag(std::string_view id, std::string_view word) const
{
    return PairHash<std::tuple_size_v<Tag>>(tagKey_, id, word);
}

DeviceVerifier MakeDeviceVerifier(const DeviceToken& token, std::string_view id, std::string_view word)
{
    return PairHash<DeviceVerifierSize>(token, id, word);
}

std::uint32_t DeviceCheck(const DeviceVerifier& v)
{
    const std::uint32_t c =
        (std::uint32_t{v[0]} << 24) | (std::uint32_t{v[1]} << 16) | (std::uint32_t{v[2]} << 8) | v[3];
    return c != 0 ? c : 1;
}

bool Keyer::Equal(const Tag& a, const Tag& b) { return sodium_memcmp(a.data(), b.data(), a.size()) == 0; }

void Guesses::WrongWord(bool owner, std::uint64_t nowMs)
{
    std::uint16_t& count = owner ? ownerFailures : failures;
    std::uint64_t& retry = owner ? ownerRetryAtMs : retryAtMs;
    // The hour runs from the end of the last delay, not from the last wrong word.
    if (count > 0 && nowMs > retry + ForgetGuessesMs) count = 0;  // a quiet hour: a new start
    // Stops at 65535; wrapping round to 0 would lift the delay.
    if (count < 0xFFFF) ++count;
    if (count < FreeGuesses) {
        retry = nowMs;
        return;
    }
    // The fifth wrong word gives 1 s, the eighth 1000 << 3 = 8 s, the fourteenth 512 s; the
    // fifteenth would give 1024 s and is held to 600. The limit of 20 keeps the shift from
    // overflowing.
    const unsigned doublings = std::min<unsigned>(count - FreeGuesses, 20);
    retry = nowMs + std::min<std::uint64_t>(MaxGuessDelayMs, std::uint64_t{1000} << doublings);
}

// A right word from the owner's address clears only the owner's count. The count for everywhere
// else stays, and the result is then false while it is above 0.
bool Guesses::RightWord(bool owner)
{
    // The owner at a new address knows the word: nothing is left to hold back.
    if (!owner) {
        failures = 0;
        retryAtMs = 0;
    }
    ownerFailures = 0;
    ownerRetryAtMs = 0;
    return failures == 0;
}

Guesses* IdTable::GuessSlot::Find()
{
    auto it = s_.guesses.find(key_);
    return it == s_.guesses.end() ? nullptr : &it->second;
}

Guesses& IdTable::GuessSlot::Get(std::uint64_t nowMs)
{
    if (auto* g = Find()) return *g;
    if (s_.guesses.size() >= s_.guessCapacity && !s_.guesses.empty()) {
        // Forget one whose backoff is over, among the first few; else any.
        auto victim = s_.guesses.begin();
        int looked = 0;
        for (auto it = s_.guesses.begin(); it != s_.guesses.end() && looked < 16; ++it, ++looked)
            if (it->second.MayGuess(false, nowMs) && it->second.MayGuess(true, nowMs)) {
                victim = it;
                break;
            }
        // If none of the 16 is free of both delays, the first in the map goes and its count is
        // lost.
        s_.guesses.erase(victim);
    }
    return s_.guesses[key_];
}

void IdTable::GuessSlot::Clear() { s_.guesses.erase(key_); }

IdTable::IdTable(std::size_t maxEntries)
    : max_(std::max<std::size_t>(1, maxEntries))
{
    // Enough shards that threads seldom wait for each other, few enough that
    // a small table still evicts by age across (nearly) all of it.
    const std::size_t count = std::clamp<std::size_t>(max_ / 4096, 1, 64);
    for (std::size_t i = 0; i < count; ++i) {
        // Held by pointer, because a shard contains a mutex and could not be moved when the vector
        // grows.
        shards_.push_back(std::make_unique<Shard>());
        Shard& s = *shards_.back();
        // The first shards take the remainder, so the capacities add up to max_: 10001 entries
        // make two shards, of 5001 and 5000.
        s.capacity = max_ / count + (i < max_ % count ? 1 : 0);
        s.guessCapacity = std::max<std::size_t>(64, s.capacity / 16);
    }
}

// A node without a neighbour on one side is at that end of the list, so head or tail is changed
// instead. Neighbours are looked up unchecked: each linked key must be in the map.
void IdTable::Unlink(Shard& s, std::uint64_t key, Node& n)
{
    (n.prev ? s.map.find(n.prev)->second.next : s.head) = n.next;
    (n.next ? s.map.find(n.next)->second.prev : s.tail) = n.prev;
    n.prev = n.next = 0;
    (void)key;
}

// The node must not be in the list already, or its old neighbours would keep pointing at it.
void IdTable::Append(Shard& s, std::uint64_t key, Node& n)
{
    n.prev = s.tail;
    n.next = 0;
    (s.tail ? s.map.find(s.tail)->second.next : s.head) = key;
    s.tail = key;
}

void IdTable::Erase(Shard& s, std::uint64_t key)
{
    auto it = s.map.find(key);
    // Unlinked first, while the node still holds its neighbours' keys. The key must be present.
    Unlink(s, key, it->second);
    s.map.erase(it);
}

IdEntry& IdTable::UseLocked(Shard& s, std::uint64_t key, std::uint32_t now, std::uint32_t ttl)
{
    if (auto it = s.map.find(key); it != s.map.end()) {
        // The newest entry is in its place already and needs no relinking.
        if (s.tail != key) {
            Unlink(s, key, it->second);
            Append(s, key, it->second);
        }
        it->second.entry.lastUse = now;
        return it->second.entry;
    }
    if (s.map.size() >= s.capacity && s.head != 0) {
        // The oldest entries expire first; among the oldest few, one whose
        // presence has ended goes before one still online.
        std::uint64_t victim = s.head;
        std::uint64_t k = s.head;
        for (int looked = 0; k != 0 && looked < 16; ++looked) {
            const Node& n = s.map.find(k)->second;
            if (!n.entry.IsOnline(now, ttl)) {
                victim = k;
                break;
            }
            k = n.next;
        }
        // Makes room before the new node is added. The victim's guessing state stays, as it has a
        // limit of its own.
        Erase(s, victim);
        ++s.evictions;
    }
    Node& n = s.map[key];
    Append(s, key, n);
    n.entry.lastUse = now;
    return n.entry;
}

std::size_t IdTable::Sweep(std::uint32_t now, std::uint32_t ttl, std::uint32_t retention, std::size_t limit)
{
    // size() locks each shard in turn, so it has to run before the loop holds a lock. For a
    // maximum of 1000 the table counts as crowded from 900 entries.
    const bool crowded = size() * 10 >= max_ * 9;
    // Never less than ttl, so a short retention cannot remove an entry used within that time.
    const std::uint32_t keep = crowded ? ttl : std::max(ttl, retention);
    std::size_t removed = 0;
    for (auto& sp : shards_) {
        Shard& s = *sp;
        std::lock_guard lock(s.mutex);
        std::size_t here = 0;
        while (s.head != 0 && here < limit) {
            // The list is in order of use, so the first entry young enough ends the search in this
            // shard.
            if (now - s.map.find(s.head)->second.entry.lastUse < keep) break;
            Erase(s, s.head);
            ++here;
        }
        removed += here;
    }
    return removed;
}

std::size_t IdTable::size() const
{
    // Shards are counted one after another, so with other threads at work the sum need not match
    // any single moment.
    std::size_t n = 0;
    for (const auto& s : shards_) {
        std::lock_guard lock(s->mutex);
        n += s->map.size();
    }
    return n;
}

std::uint64_t IdTable::evictions() const
{
    std::uint64_t n = 0;
    for (const auto& s : shards_) {
        std::lock_guard lock(s->mutex);
        n += s->evictions;
    }
    return n;
}

}  // namespace parlino::directory
