#include "Limits.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace parlino::directory {

bool TokenBucket::Take(double rate, double burst, std::uint64_t nowMs)
{
    // A clock at or behind lastMs adds nothing, which also keeps the unsigned difference from
    // wrapping. At rate 100, a gap of 25 ms adds 2.5 tokens, up to the burst.
    if (nowMs > lastMs) {
        tokens = std::min(burst, tokens + rate * static_cast<double>(nowMs - lastMs) / 1000.0);
        lastMs = nowMs;
    }
    if (tokens < 1.0) return false;
    tokens -= 1.0;
    return true;
}

bool TokenBucket::Full(double rate, double burst, std::uint64_t nowMs) const
{
    const double since = nowMs > lastMs ? static_cast<double>(nowMs - lastMs) : 0.0;
    return tokens + rate * since / 1000.0 >= burst;
}

// Rounds maxKnown up to whole sets: 1001 becomes 1008 slots, and 0 still gives one set of 8. A
// burst below 1 is raised to 1, since a bucket capped lower could never hold a whole token.
SourceLimiter::SourceLimiter(double perSecond, double burst, std::size_t maxKnown)
    : rate_(perSecond)
    , burst_(std::max(1.0, burst))
    , knownSlots_(std::max<std::size_t>(Ways, (maxKnown + Ways - 1) / Ways * Ways))
    , known_(Allocate(knownSlots_))
    , networks_(Allocate(NetworkSlots))
    , overflow_{burst_, 0}
{
}

void SourceLimiter::Free::operator()(Slot* p) const { std::free(p); }

SourceLimiter::Slots SourceLimiter::Allocate(std::size_t n)
{
    // calloc takes fresh zero pages from the kernel for large tables, so the
    // memory is only resident where sources have been seen.
    auto* p = static_cast<Slot*>(std::calloc(n, sizeof(Slot)));
    if (!p) throw std::bad_alloc();
    return Slots(p);
}

std::size_t SourceLimiter::SetOf(Key key, std::size_t sets)
{
    // Fibonacci hashing spreads neighbouring addresses over the sets.
    const std::uint64_t h = (key ^ (key >> 29)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>((h >> 32) % sets);
}

bool SourceLimiter::Allow(Key source, std::uint64_t nowMs)
{
    const std::size_t set = SetOf(source, knownSlots_ / Ways);
    {
        std::lock_guard lock(knownLocks_[set % Stripes].mutex);
        Slot* s = &known_[set * Ways];
        for (std::size_t i = 0; i < Ways; ++i)
            if (s[i].key == source && s[i].untilMs > nowMs) return s[i].bucket.Take(rate_, burst_, nowMs);
    }
    // Networks are counted one above, so that no network's key is 0.
    return AllowNetwork((static_cast<std::uint32_t>(source) >> 8) + 1, nowMs);
}

bool SourceLimiter::AllowNetwork(std::uint32_t network, std::uint64_t nowMs)
{
    const std::size_t set = SetOf(network, NetworkSlots / Ways);
    {
        std::lock_guard lock(networkLocks_[set % Stripes].mutex);
        Slot* s = &networks_[set * Ways];
        Slot* free = nullptr;
        for (std::size_t i = 0; i < Ways; ++i) {
            if (s[i].key == network) return s[i].bucket.Take(rate_, burst_, nowMs);
            // A bucket that has refilled is the same as none: its place is free.
            if (!free && (!s[i].used() || s[i].bucket.Full(rate_, burst_, nowMs))) free = &s[i];
        }
        if (free) {
            *free = Slot{network, 0, TokenBucket{burst_, nowMs}};
            return free->bucket.Take(rate_, burst_, nowMs);
        }
    }
    std::lock_guard lock(overflowLock_);
    return overflow_.Take(rate_, burst_, nowMs);
}

bool SourceLimiter::Remember(Key source, std::uint64_t untilMs, std::uint64_t nowMs)
{
    const std::size_t set = SetOf(source, knownSlots_ / Ways);
    std::lock_guard lock(knownLocks_[set % Stripes].mutex);
    Slot* s = &known_[set * Ways];
    Slot* victim = nullptr;
    for (std::size_t i = 0; i < Ways; ++i) {
        if (s[i].key == source && s[i].untilMs > nowMs) {
            s[i].untilMs = std::max(s[i].untilMs, untilMs);
            return true;
        }
        const std::uint64_t until = s[i].used() ? s[i].untilMs : 0;
        if (!victim || until < (victim->used() ? victim->untilMs : 0)) victim = &s[i];
    }
    // The entry due to be forgotten first gives way, if it would go before the newcomer.
    if (victim->used() && victim->untilMs > nowMs && victim->untilMs >= untilMs) return false;
    *victim = Slot{source, untilMs, TokenBucket{burst_, nowMs}};
    return true;
}

bool SourceLimiter::Known(Key source, std::uint64_t nowMs)
{
    const std::size_t set = SetOf(source, knownSlots_ / Ways);
    std::lock_guard lock(knownLocks_[set % Stripes].mutex);
    const Slot* s = &known_[set * Ways];
    for (std::size_t i = 0; i < Ways; ++i)
        if (s[i].key == source && s[i].untilMs > nowMs) return true;
    return false;
}

NewIdLimiter::NewIdLimiter(double intervalSeconds, double burst, double totalPerSecond, std::size_t maxSources)
    : perSourceRate_(intervalSeconds > 0 ? 1.0 / intervalSeconds : 0)
    , burst_(std::max(1.0, burst))
    , totalRate_(totalPerSecond)
    , max_(maxSources)
    , total_{std::max(1.0, totalPerSecond), 0}
{
}

bool NewIdLimiter::Take(std::uint32_t source, std::uint64_t nowMs)
{
    std::lock_guard lock(mutex_);
    const double totalBurst = std::max(1.0, totalRate_);
    if (perSourceRate_ <= 0) return total_.Take(totalRate_, totalBurst, nowMs);
    auto it = sources_.find(source);
    if (it == sources_.end()) {
        // The purge walks the whole map under the lock, so it runs at most once a second.
        if (sources_.size() >= max_ && nowMs - lastPurgeMs_ >= 1000) {
            lastPurgeMs_ = nowMs;
            std::erase_if(sources_, [&](const auto& kv) { return kv.second.Full(perSourceRate_, burst_, nowMs); });
        }
        // Too many sources binding at once: new ones wait until others have refilled.
        if (sources_.size() >= max_) return false;
        it = sources_.emplace(source, TokenBucket{burst_, nowMs}).first;
    }
    // The token is taken on a copy, so a refusal by the total bucket leaves the source's allowance
    // unspent.
    TokenBucket probe = it->second;
    if (!probe.Take(perSourceRate_, burst_, nowMs)) {
        it->second = probe;  // keep the refill bookkeeping
        return false;
    }
    if (!total_.Take(totalRate_, totalBurst, nowMs)) return false;
    it->second = probe;
    return true;
}

}  // namespace parlino::directory
