#include "MetricsRequest.h"

namespace parlino::directory {

MetricsRequest ParseMetricsRequest(std::string_view head)
{
    MetricsRequest r;
    const auto end = head.find("\r\n\r\n");
    const auto lineEnd = head.find("\r\n");
    if (lineEnd == std::string_view::npos || end == std::string_view::npos) {
        r.kind = head.size() >= MaxMetricsHead ? MetricsRequest::Kind::Bad : MetricsRequest::Kind::Incomplete;
        return r;
    }
    // METHOD SP TARGET SP HTTP/x.y
    const std::string_view line = head.substr(0, lineEnd);
    const auto sp1 = line.find(' ');
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || !line.substr(sp2 + 1).starts_with("HTTP/")) {
        r.kind = MetricsRequest::Kind::Bad;
        return r;
    }
    const std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    target = target.substr(0, target.find('?'));
    if (method != "GET" && method != "HEAD")
        r.kind = MetricsRequest::Kind::NotAllowed;
    else if (target == "/metrics")
        r.kind = MetricsRequest::Kind::Metrics;
    else
        r.kind = MetricsRequest::Kind::NotFound;
    return r;
}

}  // namespace parlino::directory
