#include "Metrics.h"

#include "Request.h"
#include "Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace parlino::directory {
namespace {

std::uint64_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

std::string Response(const char* status, std::string_view type, std::string_view body)
{
    std::string out = std::string("HTTP/1.0 ") + status + "\r\nContent-Type: " + std::string(type)
                      + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    out.append(body);
    return out;
}

}  // namespace

MetricsListener::~MetricsListener()
{
    for (auto& c : connections_) close(c.fd);
    if (listenFd_ >= 0) close(listenFd_);
}

bool MetricsListener::Listen(std::uint32_t address, std::uint16_t port, std::string& error)
{
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    const int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(listenFd_, 16) != 0) {
        error = std::strerror(errno);
        return false;
    }
    socklen_t len = sizeof sa;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
    address_ = ntohl(sa.sin_addr.s_addr);
    port_ = ntohs(sa.sin_port);
    return true;
}

std::string MetricsListener::Describe() const { return FormatIpv4(address_) + ":" + std::to_string(port_); }

void MetricsListener::AddPollFds(std::vector<pollfd>& fds)
{
    fds.push_back({connections_.size() < MaxConnections ? listenFd_ : -1, POLLIN, 0});
    for (const auto& c : connections_) fds.push_back({c.fd, static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
}

int MetricsListener::Timeout(int wantMs) const
{
    const std::uint64_t now = NowMs();
    int wait = wantMs;
    for (const auto& c : connections_)
        wait = std::min<int>(wait, c.deadlineMs > now ? static_cast<int>(c.deadlineMs - now) : 0);
    return wait;
}

void MetricsListener::Accept()
{
    while (connections_.size() < MaxConnections) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        connections_.push_back({fd, {}, {}, 0, NowMs() + TimeoutMs});
    }
}

bool MetricsListener::Serve(Connection& c, short revents)
{
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    if (c.out.empty() && (revents & POLLIN)) {
        char buf[1024];
        const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EINTR);
        c.head.append(buf,
                      static_cast<std::size_t>(std::min<ssize_t>(n, static_cast<ssize_t>(MaxHead - c.head.size()))));
        const MetricsRequest r = ParseMetricsRequest(c.head);
        switch (r.kind) {
        case MetricsRequest::Kind::Incomplete:
            return true;
        case MetricsRequest::Kind::Metrics:
            c.out = Response("200 OK", "text/plain; version=0.0.4; charset=utf-8", server_.MetricsText());
            if (c.head.starts_with("HEAD")) c.out.resize(c.out.find("\r\n\r\n") + 4);
            break;
        case MetricsRequest::Kind::NotFound:
            c.out = Response("404 Not Found", "text/plain", "only /metrics is here\n");
            break;
        case MetricsRequest::Kind::NotAllowed:
            c.out = Response("405 Method Not Allowed", "text/plain", "GET /metrics\n");
            break;
        case MetricsRequest::Kind::Bad:
            c.out = Response("400 Bad Request", "text/plain", "GET /metrics\n");
            break;
        }
    }
    if (!c.out.empty()) {
        const ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        c.sent += static_cast<std::size_t>(n);
        return c.sent < c.out.size();
    }
    return true;
}

void MetricsListener::HandlePoll(std::span<const pollfd> fds)
{
    const std::uint64_t now = NowMs();
    const std::size_t known = connections_.size();
    for (std::size_t i = 0; i < known; ++i) {
        const short revents = i + 1 < fds.size() ? fds[i + 1].revents : 0;
        Connection& c = connections_[i];
        if (now >= c.deadlineMs || (revents && !Serve(c, revents))) {
            close(c.fd);
            c.fd = -1;
        }
    }
    std::erase_if(connections_, [](const Connection& c) { return c.fd < 0; });
    if (!fds.empty() && (fds[0].revents & POLLIN)) Accept();
}

}  // namespace parlino::directory

namespace parlino::directory {
namespace {

class Text
{
public:
    void Family(const char* name, const char* type, const char* help)
    {
        out_ += "# HELP ";
        out_ += name;
        out_ += ' ';
        out_ += help;
        out_ += "\n# TYPE ";
        out_ += name;
        out_ += ' ';
        out_ += type;
        out_ += '\n';
    }
    void Sample(const std::string& name, std::string_view labels, double value)
    {
        out_ += name;
        if (!labels.empty()) {
            out_ += '{';
            out_.append(labels);
            out_ += '}';
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, " %.17g\n", value);
        out_ += buf;
    }
    void Sample(const std::string& name, std::string_view labels, const std::atomic<std::uint64_t>& v)
    {
        Sample(name, labels, static_cast<double>(v.load(std::memory_order_relaxed)));
    }
    std::string Take() { return std::move(out_); }

private:
    std::string out_;
};

}  // namespace

std::string Server::MetricsText() const
{
    Text t;
    const auto& s = stats_;
    t.Family("parlino_directory_datagrams_received_total", "counter", "Datagrams read from the socket.");
    t.Sample("parlino_directory_datagrams_received_total", {}, s.received);
    t.Family("parlino_directory_datagrams_sent_total", "counter", "Datagrams sent, answers and cookies.");
    t.Sample("parlino_directory_datagrams_sent_total", {}, s.replies);

    static constexpr const char* requestKinds[] = {"registration", "query", "unregistration", "cookie"};
    t.Family("parlino_directory_requests_total", "counter",
             "Requests by opcode: registration, query (?), unregistration (-) or cookie request, plain or marked.");
    for (std::size_t i = 0; i < std::size(requestKinds); ++i) {
        t.Sample("parlino_directory_requests_total", std::string("kind=\"") + requestKinds[i] + "\",form=\"plain\"",
                 s.plainRequests[i]);
        t.Sample("parlino_directory_requests_total", std::string("kind=\"") + requestKinds[i] + "\",form=\"marked\"",
                 s.markedRequests[i]);
    }
    static constexpr const char* answerKinds[] = {"registration",   "lamp",    "query_online", "query_offline",
                                                  "unregistration", "refused", "cookie"};
    t.Family("parlino_directory_answers_total", "counter", "Answers by kind.");
    for (std::size_t i = 0; i < std::size(answerKinds); ++i)
        t.Sample("parlino_directory_answers_total", std::string("kind=\"") + answerKinds[i] + "\"", s.answers[i]);
    static constexpr const char* dropReasons[] = {"malformed",  "rate_limited",  "hash_busy",       "new_id_limited",
                                                  "backed_off", "store_waiting", "refusal_withheld"};
    t.Family("parlino_directory_drops_total", "counter", "Requests not answered, by reason.");
    for (std::size_t i = 0; i < std::size(dropReasons); ++i)
        t.Sample("parlino_directory_drops_total", std::string("reason=\"") + dropReasons[i] + "\"", s.drops[i]);

    t.Family("parlino_directory_rate_limit_hits_total", "counter",
             "Requests over a limit: the datagram rate of a source or network, or the new-ID allowance of "
             "programs with and without a cookie.");
    t.Sample("parlino_directory_rate_limit_hits_total", "limit=\"datagrams\"",
             s.drops[static_cast<std::size_t>(DropCount::RateLimited)]);
    t.Sample("parlino_directory_rate_limit_hits_total", "limit=\"new_ids_plain\"", s.newIdsPlainLimited);
    t.Sample("parlino_directory_rate_limit_hits_total", "limit=\"new_ids_marked\"", s.newIdsMarkedLimited);
    t.Family("parlino_directory_backoff_hits_total", "counter", "Words not checked during an ID's guessing backoff.");
    t.Sample("parlino_directory_backoff_hits_total", {}, s.drops[static_cast<std::size_t>(DropCount::BackedOff)]);

    t.Family("parlino_directory_store_latency_seconds", "histogram", "Round trips to the store.");
    const auto& h = s.storeLatency;
    for (std::size_t i = 0; i < LatencyHistogram::Bounds.size(); ++i) {
        char le[32];
        std::snprintf(le, sizeof le, "le=\"%g\"", LatencyHistogram::Bounds[i]);
        t.Sample("parlino_directory_store_latency_seconds_bucket", le, static_cast<double>(h.Bucket(i)));
    }
    t.Sample("parlino_directory_store_latency_seconds_bucket", "le=\"+Inf\"", static_cast<double>(h.Count()));
    t.Sample("parlino_directory_store_latency_seconds_sum", {}, h.Sum());
    t.Sample("parlino_directory_store_latency_seconds_count", {}, static_cast<double>(h.Count()));
    t.Family("parlino_directory_store_errors_total", "counter",
             "Store calls that failed: errors, time limits passed, links lost.");
    t.Sample("parlino_directory_store_errors_total", {},
             static_cast<double>(s.storeErrors.load() + (redisHealth_ ? redisHealth_->errors.load() : 0)));
    if (clusterMap_) {
        t.Family("parlino_directory_store_redirects_total", "counter",
                 "Redis Cluster redirections followed: MOVED (the slot has moved) and ASK (it is moving).");
        t.Sample("parlino_directory_store_redirects_total", "kind=\"moved\"", redisHealth_->moved);
        t.Sample("parlino_directory_store_redirects_total", "kind=\"ask\"", redisHealth_->asked);
        t.Family("parlino_directory_store_unreplicated_writes_total", "counter",
                 "Batches of registration writes that no replica acknowledged in time.");
        t.Sample("parlino_directory_store_unreplicated_writes_total", {}, redisHealth_->unreplicated);
        t.Family("parlino_directory_store_slot_maps_total", "counter", "Slot maps read from the cluster.");
        t.Sample("parlino_directory_store_slot_maps_total", {}, redisHealth_->mapsRead);
    }
    t.Family("parlino_directory_store_up", "gauge", "1 while every link to the store answers.");
    t.Sample("parlino_directory_store_up", {}, !redisHealth_ || redisHealth_->AllUp() ? 1.0 : 0.0);

    t.Family("parlino_directory_bindings", "gauge",
             "Bindings held: in memory (IDs whose word this server has checked), and in the store (SQLite).");
    t.Sample("parlino_directory_bindings", "where=\"memory\"", static_cast<double>(table_.size()));
    if (store_) t.Sample("parlino_directory_bindings", "where=\"store\"", static_cast<double>(storeBindings_.load()));
    t.Family("parlino_directory_bindings_created_total", "counter", "New bindings (on probation).");
    t.Sample("parlino_directory_bindings_created_total", {}, s.created);
    t.Family("parlino_directory_bindings_confirmed_total", "counter", "Bindings used again after their probation.");
    t.Sample("parlino_directory_bindings_confirmed_total", {}, s.confirmed);
    t.Family("parlino_directory_bindings_expired_total", "counter", "Bindings removed unused or unconfirmed (SQLite).");
    t.Sample("parlino_directory_bindings_expired_total", {}, s.expired);
    t.Family("parlino_directory_device_accepts_total", "counter",
             "Right words taken by the device verifier of the program that proved them, without a hash.");
    t.Sample("parlino_directory_device_accepts_total", {}, s.deviceAccepts);
    return t.Take();
}

}  // namespace parlino::directory
