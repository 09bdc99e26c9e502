#pragma once
// The head of an HTTP request on the --metrics listener (Metrics.h):
// GET /metrics (or HEAD) is answered, any other path 404, any other method
// 405, anything that is not an HTTP request line 400.

#include <cstddef>
#include <string_view>

namespace parlino::directory {

inline constexpr std::size_t MaxMetricsHead = 4096;  // bytes of a request head taken

struct MetricsRequest {
    enum class Kind { Incomplete, Metrics, NotFound, NotAllowed, Bad };
    Kind kind = Kind::Incomplete;
};
// The head as received so far (at most MaxMetricsHead bytes).
MetricsRequest ParseMetricsRequest(std::string_view head);

}  // namespace parlino::directory
