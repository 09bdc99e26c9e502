#pragma once
// What the server counts, for its stop line and for --metrics (Metrics.h).
// Every counter is a relaxed atomic bumped by the datagram threads.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace parlino::directory {

enum class RequestCount { Registration, Query, Unregistration, CookieRequest, Size };
enum class AnswerCount { Registration, Lamp, QueryOnline, QueryOffline, Unregistration, Refused, Cookie, Size };
enum class DropCount {
    Malformed,        // not a request, or from a source that cannot be answered
    RateLimited,      // over the rate of its source or network
    HashBusy,         // a hash of the source or the ID under way, or the pool full
    NewIdLimited,     // over the new-binding allowance
    BackedOff,        // the ID's guessing backoff
    StoreWaiting,     // the store did not answer (in time)
    RefusalWithheld,  // a "!" that would reach the Parlino program holding the ID, not its sender
    Size
};

// Store round trips, in seconds: Prometheus's cumulative buckets.
class LatencyHistogram
{
public:
    static constexpr std::array<double, 10> Bounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025,
                                                      0.005,  0.01,    0.025,  0.1,   0.3};
    void Add(double seconds);
    std::uint64_t Bucket(std::size_t i) const { return counts_[i].load(std::memory_order_relaxed); }  // cumulative
    std::uint64_t Count() const { return count_.load(std::memory_order_relaxed); }
    double Sum() const { return static_cast<double>(sumNs_.load(std::memory_order_relaxed)) / 1e9; }

private:
    std::array<std::atomic<std::uint64_t>, Bounds.size()> counts_{};
    std::atomic<std::uint64_t> count_{0};
    std::atomic<std::uint64_t> sumNs_{0};
};

struct ServerStats {
    template <typename E>
    using Counts = std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(E::Size)>;

    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> replies{0};  // datagrams sent
    Counts<RequestCount> plainRequests{};
    Counts<RequestCount> markedRequests{};
    Counts<AnswerCount> answers{};
    Counts<DropCount> drops{};
    std::atomic<std::uint64_t> newIdsPlainLimited{0};  // of the NewIdLimited drops
    std::atomic<std::uint64_t> newIdsMarkedLimited{0};
    std::atomic<std::uint64_t> created{0};        // new bindings
    std::atomic<std::uint64_t> confirmed{0};      // bindings out of probation
    std::atomic<std::uint64_t> expired{0};        // bindings removed unused or unconfirmed
    std::atomic<std::uint64_t> deviceAccepts{0};  // right words taken by their device verifier, no hash
    std::atomic<std::uint64_t> storeErrors{0};
    LatencyHistogram storeLatency;

    void Request(RequestCount what, bool marked)
    {
        (marked ? markedRequests : plainRequests)[static_cast<std::size_t>(what)].fetch_add(1,
                                                                                            std::memory_order_relaxed);
    }
    void Answer(AnswerCount what) { answers[static_cast<std::size_t>(what)].fetch_add(1, std::memory_order_relaxed); }
    void Drop(DropCount why, std::uint64_t n = 1)
    {
        drops[static_cast<std::size_t>(why)].fetch_add(n, std::memory_order_relaxed);
    }
    std::uint64_t Dropped(DropCount why) const { return drops[static_cast<std::size_t>(why)].load(); }
};

}  // namespace parlino::directory
