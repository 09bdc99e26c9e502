// Any bytes as the head of a request on the metrics listener, as the listener
// hands it over (at most MaxHead bytes). Checks, beside the sanitizers': a
// head without its blank line is incomplete below the cap and bad at it; only
// "GET /metrics" or "HEAD /metrics" (a query string aside) is answered.
#include "MetricsRequest.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace parlino::directory;

static void Check(bool condition)
{
    if (!condition) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > MaxMetricsHead) size = MaxMetricsHead;
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    const MetricsRequest r = ParseMetricsRequest(head);
    if (head.find("\r\n\r\n") == std::string_view::npos)
        Check(r.kind == (size >= MaxMetricsHead ? MetricsRequest::Kind::Bad : MetricsRequest::Kind::Incomplete));
    if (r.kind == MetricsRequest::Kind::Metrics)
        Check(head.starts_with("GET /metrics") || head.starts_with("HEAD /metrics"));
    return 0;
}
