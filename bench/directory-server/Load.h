#pragma once
// The load of the directory-server benchmark: clients, each on its own
// loopback address and receiving at UDP 18231 like the program, sending a
// mix of requests to one or several servers. Closed loop (each client keeps
// `window` requests in flight) for answers per second at saturation, or paced
// at a rate for latencies below it: each request is matched to its answer by
// the ID the answer names, and one not answered within 200 ms counts as lost.

#include "BenchSupport.h"

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace bench {

struct LoadClient {
    int fd = -1;
    std::uint32_t ip = 0;
};
// count clients on 127.0.1.1, 127.0.1.2, ... (then 127.0.2.x ...), port 18231.
std::vector<LoadClient> MakeLoadClients(int count);
void CloseLoadClients(std::vector<LoadClient>& clients);

struct Request {
    Bytes datagram;
    std::string id;  // the ID its answer names
};

struct LoadPlan {
    std::vector<sockaddr_in> targets;  // client i asks targets[i % size]
    // The next request of a client (thread-safe: one generator per load thread).
    std::function<Request(std::size_t client, std::mt19937& rng)> next;
    int threads = 6;
    int window = 8;
    double rate = 0;  // requests per second in all; 0: as fast as answered
    double seconds = 5;
};

struct LoadResult {
    double perSecond = 0;  // answers
    std::uint64_t sent = 0;
    std::uint64_t answered = 0;
    std::uint64_t lost = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    // What the answers said, for checks: "?" answers without an address.
    std::uint64_t offline = 0;
};

LoadResult RunLoad(std::vector<LoadClient>& clients, const LoadPlan& plan);

}  // namespace bench
