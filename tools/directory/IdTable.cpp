#include "IdTable.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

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

IdTable::IdTable(std::size_t maxEntries)
    : max_(std::max<std::size_t>(1, maxEntries))
{
}

IdEntry* IdTable::Find(std::uint64_t key)
{
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
}

IdEntry* IdTable::FindOrCreate(std::uint64_t key)
{
    if (auto* e = Find(key)) return e;
    if (map_.size() >= max_) return nullptr;
    return &map_[key];
}

std::uint32_t IdTable::KeepFor(std::uint32_t ttl, std::uint32_t retention) const
{
    const bool crowded = map_.size() * 10 >= max_ * 9;
    return crowded ? ttl : std::max(ttl, retention);
}

std::size_t IdTable::Sweep(std::uint32_t now, std::uint32_t ttl, std::uint32_t retention)
{
    const std::uint32_t keep = KeepFor(ttl, retention);
    std::size_t removed = 0;
    for (auto it = map_.begin(); it != map_.end();) {
        if (now - it->second.lastSeen >= keep) {
            it = map_.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

std::size_t IdTable::SweepSome(std::uint32_t now, std::uint32_t ttl, std::uint32_t retention, std::size_t fraction)
{
    const std::size_t buckets = map_.bucket_count();
    if (buckets == 0 || map_.empty()) return 0;
    const std::size_t step = std::max<std::size_t>(1, (buckets + fraction - 1) / std::max<std::size_t>(1, fraction));
    if (cursor_ >= buckets) cursor_ = 0;
    const std::size_t end = std::min(buckets, cursor_ + step);
    const std::uint32_t keep = KeepFor(ttl, retention);
    std::vector<std::uint64_t> dead;
    for (std::size_t b = cursor_; b < end; ++b)
        for (auto it = map_.begin(b); it != map_.end(b); ++it)
            if (now - it->second.lastSeen >= keep) dead.push_back(it->first);
    cursor_ = end == buckets ? 0 : end;
    for (auto k : dead)  // erasing never rehashes
        map_.erase(k);
    return dead.size();
}

RateLimiter::RateLimiter(double perSecond, double burst, std::size_t maxSources)
    : rate_(perSecond)
    , burst_(std::max(1.0, burst))
    , max_(std::max<std::size_t>(1, maxSources))
    , overflow_{burst_, 0}
{
}

bool RateLimiter::Take(Bucket& b, std::uint64_t nowMs)
{
    if (nowMs > b.lastMs) {
        b.tokens = std::min(burst_, b.tokens + rate_ * static_cast<double>(nowMs - b.lastMs) / 1000.0);
        b.lastMs = nowMs;
    }
    if (b.tokens < 1.0) return false;
    b.tokens -= 1.0;
    return true;
}

void RateLimiter::Purge(std::uint64_t nowMs)
{
    // A bucket that has refilled completely is the same as no bucket.
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        const double refill = rate_ * static_cast<double>(nowMs - std::min(nowMs, it->second.lastMs)) / 1000.0;
        if (it->second.tokens + refill >= burst_)
            it = buckets_.erase(it);
        else
            ++it;
    }
}

bool RateLimiter::Allow(std::uint32_t address, std::uint64_t nowMs)
{
    auto it = buckets_.find(address);
    if (it == buckets_.end()) {
        if (buckets_.size() >= max_ && nowMs - lastPurgeMs_ >= 1000) {
            lastPurgeMs_ = nowMs;
            Purge(nowMs);
        }
        if (buckets_.size() >= max_) return Take(overflow_, nowMs);
        it = buckets_.emplace(address, Bucket{burst_, nowMs}).first;
    }
    return Take(it->second, nowMs);
}

}  // namespace parlino::directory
