#include "Stats.h"

namespace parlino::directory {

void LatencyHistogram::Add(double seconds)
{
    for (std::size_t i = 0; i < Bounds.size(); ++i)
        if (seconds <= Bounds[i]) counts_[i].fetch_add(1, std::memory_order_relaxed);
    count_.fetch_add(1, std::memory_order_relaxed);
    sumNs_.fetch_add(static_cast<std::uint64_t>(seconds * 1e9), std::memory_order_relaxed);
}

}  // namespace parlino::directory
