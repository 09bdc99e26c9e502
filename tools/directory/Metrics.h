#pragma once
// --metrics ADDR:PORT: the server's counters in Prometheus's text format
// (Server::MetricsText), over a small HTTP/1.0 listener on the main thread
// (what it answers: MetricsRequest.h). Bounded: at most MaxConnections at once, a
// request head of at most MaxHead bytes, each connection closed after its
// answer or after TimeoutMs.

#include "MetricsRequest.h"

#include <poll.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlino::directory {

class Server;

class MetricsListener
{
public:
    static constexpr std::size_t MaxConnections = 16;
    static constexpr std::size_t MaxHead = MaxMetricsHead;
    static constexpr std::uint64_t TimeoutMs = 2000;

    explicit MetricsListener(const Server& server)
        : server_(server)
    {
    }
    ~MetricsListener();
    MetricsListener(const MetricsListener&) = delete;
    MetricsListener& operator=(const MetricsListener&) = delete;

    bool Listen(std::uint32_t address, std::uint16_t port, std::string& error);
    std::string Describe() const;  // "ADDR:PORT" as bound
    void AddPollFds(std::vector<pollfd>& fds);
    void HandlePoll(std::span<const pollfd> fds);
    int Timeout(int wantMs) const;  // how long poll may wait

private:
    struct Connection {
        int fd = -1;
        std::string head;
        std::string out;
        std::size_t sent = 0;
        std::uint64_t deadlineMs = 0;
    };
    void Accept();
    bool Serve(Connection& c, short revents);  // false: close it

    const Server& server_;
    int listenFd_ = -1;
    std::uint32_t address_ = 0;
    std::uint16_t port_ = 0;
    std::vector<Connection> connections_;
};

}  // namespace parlino::directory
