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
    return v;
}

Tag Keyer::PairTag(std::string_view id, std::string_view word) const
{
    // The ID cannot hold a NUL, so "ID NUL word" is unambiguous.
    crypto_generichash_state st;
    crypto_generichash_init(&st, tagKey_.data(), tagKey_.size(), 16);
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(id.data()), id.size());
    const unsigned char nul = 0;
    crypto_generichash_update(&st, &nul, 1);
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(word.data()), word.size());
    Tag t;
    crypto_generichash_final(&st, t.data(), t.size());
    return t;
}

bool Keyer::Equal(const Tag& a, const Tag& b) { return sodium_memcmp(a.data(), b.data(), a.size()) == 0; }

bool IdEntry::MayGuess(std::uint32_t source, std::uint64_t nowMs) const { return nowMs >= RetryAt(source); }

void IdEntry::WrongWord(std::uint32_t source, std::uint64_t nowMs)
{
    const bool owner = IsOwner(source);
    std::uint16_t& count = owner ? ownerFailures : failures;
    std::uint64_t& retry = owner ? ownerRetryAtMs : retryAtMs;
    if (count < 0xFFFF) ++count;
    if (count < FreeGuesses) return;
    const unsigned doublings = std::min<unsigned>(count - FreeGuesses, 20);
    retry = nowMs + std::min<std::uint64_t>(MaxGuessDelayMs, std::uint64_t{1000} << doublings);
}

void IdEntry::RightWord(std::uint32_t source)
{
    // The owner at a new address knows the word: nothing is left to hold back.
    if (!IsOwner(source)) {
        failures = 0;
        retryAtMs = 0;
    }
    ownerFailures = 0;
    ownerRetryAtMs = 0;
}

IdTable::IdTable(std::size_t maxEntries)
    : max_(std::max<std::size_t>(1, maxEntries))
{
    // Enough shards that threads seldom wait for each other, few enough that
    // a small table still evicts by age across (nearly) all of it.
    const std::size_t count = std::clamp<std::size_t>(max_ / 4096, 1, 64);
    for (std::size_t i = 0; i < count; ++i) {
        shards_.push_back(std::make_unique<Shard>());
        shards_.back()->capacity = max_ / count + (i < max_ % count ? 1 : 0);
    }
}

IdEntry& IdTable::UseLocked(Shard& s, std::uint64_t key, std::uint32_t now, std::uint32_t ttl)
{
    if (auto it = s.index.find(key); it != s.index.end()) {
        s.lru.splice(s.lru.end(), s.lru, it->second);
        it->second->entry.lastUse = now;
        return it->second->entry;
    }
    if (s.index.size() >= s.capacity && !s.lru.empty()) {
        // The oldest entries expire first; among the oldest few, one whose
        // presence has ended goes before one still online.
        auto victim = s.lru.begin();
        int looked = 0;
        for (auto it = s.lru.begin(); it != s.lru.end() && looked < 16; ++it, ++looked)
            if (!it->entry.IsOnline(now, ttl)) {
                victim = it;
                break;
            }
        s.index.erase(victim->key);
        s.lru.erase(victim);
        ++s.evictions;
    }
    s.lru.push_back(Node{key, IdEntry{}});
    auto last = std::prev(s.lru.end());
    s.index.emplace(key, last);
    last->entry.lastUse = now;
    return last->entry;
}

std::size_t IdTable::Sweep(std::uint32_t now, std::uint32_t ttl, std::uint32_t retention, std::size_t limit)
{
    const bool crowded = size() * 10 >= max_ * 9;
    const std::uint32_t keep = crowded ? ttl : std::max(ttl, retention);
    std::size_t removed = 0;
    for (auto& sp : shards_) {
        Shard& s = *sp;
        std::lock_guard lock(s.mutex);
        std::size_t here = 0;
        while (!s.lru.empty() && here < limit) {
            const Node& n = s.lru.front();
            if (now - n.entry.lastUse < keep) break;
            s.index.erase(n.key);
            s.lru.pop_front();
            ++here;
        }
        removed += here;
    }
    return removed;
}

std::size_t IdTable::size() const
{
    std::size_t n = 0;
    for (const auto& s : shards_) {
        std::lock_guard lock(s->mutex);
        n += s->index.size();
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
