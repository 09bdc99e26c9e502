#pragma once
// parlino-directory [--listen ADDR:PORT] [--database PATH | --redis URL |
//                   --redis-cluster HOST:PORT,...] [--presence-ttl SECONDS]
//                   [--metrics ADDR:PORT] [--check] [tuning options], see Usage().

#include "HashPool.h"

#include <cstdint>
#include <string>
#include <vector>

namespace parlino::directory {

struct Options {
    std::uint32_t listenAddress = 0;  // host order; 0.0.0.0
    std::uint16_t listenPort = 18236;
    std::string database;             // empty: the per-user default
    std::string redis;                // non-empty: Redis backend
    std::string redisCluster;         // non-empty: Redis Cluster backend, its seed nodes
    std::uint32_t presenceTtl = 180;  // seconds: three missed refreshes
    double rate = 100;                // datagrams per second per source address
    double burst = 1000;
    std::size_t maxIds = 2'000'000;  // IDs kept in memory (tags, presence)
    int hashThreads = 0;             // 0: chosen from the processor count and --hash-memory
    HashCost hashCost = HashCost::Interactive;
    std::uint32_t hashMemoryMiB = 0;     // argon2 memory of all hashes at once; 0: from the machine's memory
    int threads = 0;                     // datagram threads; 0: one per core
    std::uint32_t bindingTtlDays = 365;  // an unused binding is removed after this
    double newIdInterval = 10;           // seconds between new bindings per source
    double newIdBurst = 3;               // new bindings a source may make at once
    double newIdsPerSecond = 10;         // new bindings per second, all sources together
    std::uint32_t plainNewIdShare = 20;  // percent of those for programs that sent no cookie
    std::uint32_t confirmAfter = 300;    // seconds before a use confirms a new binding (Store.h)
    std::size_t maxSources = 1 << 20;    // known sources with a rate bucket of their own
    std::uint32_t redisTimeoutMs = 300;  // a Redis reply later than this means an outage
    bool metrics = false;                // serve the Prometheus text format
    std::uint32_t metricsAddress = 0;
    std::uint16_t metricsPort = 0;
    bool check = false;  // say whether the store answers, and end
    bool help = false;
    bool version = false;
};

const char* Usage();
// false with `error` set on a bad command line.
bool ParseOptions(const std::vector<std::string>& args, Options& out, std::string& error);
bool ParseAddressPort(const std::string& text, std::uint32_t& address, std::uint16_t& port);

}  // namespace parlino::directory
