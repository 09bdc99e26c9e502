#include "Options.h"

#include <arpa/inet.h>

#include <charconv>

namespace parlino::directory {

const char* Usage()
{
    return "Usage: parlino-directory [--listen ADDR:PORT] [--database PATH | --redis URL |\n"
           "                         --redis-cluster HOST:PORT[,HOST:PORT...]] [--presence-ttl SECONDS]\n"
           "                         [--metrics ADDR:PORT] [--check]\n"
           "Parlino directory server: tells Parlino programs who is online where.\n"
           "\n"
           "  --listen ADDR:PORT      IPv4 address and UDP port to serve (default 0.0.0.0:18236)\n"
           "  --database PATH         SQLite file for the ID bindings\n"
           "                          (default $XDG_DATA_HOME/Parlino/directory.sqlite)\n"
           "  --redis URL             keep bindings and presence in Redis instead, shared by\n"
           "                          several instances: redis://[:PASSWORD@]HOST[:PORT][/DB]\n"
           "                          or unix:///path/to/redis.sock\n"
           "  --redis-cluster NODES   keep them in a Redis Cluster instead, given by some of its\n"
           "                          nodes: HOST:PORT[,HOST:PORT...]\n"
           "  --metrics ADDR:PORT     serve counters in the Prometheus text format over HTTP there\n"
           "  --check                 say whether the store answers, and end (0: it does)\n"
           "  --presence-ttl SECONDS  how long a registration counts as online (default 180)\n"
           "  --rate N                datagrams per second per known source address, and per\n"
           "                          /24 network of the other sources (default 100)\n"
           "  --burst N               burst allowance of each of those (default 1000)\n"
           "  --max-ids N             IDs held in memory at most (default 2000000)\n"
           "  --max-sources N         sources with a rate bucket of their own (default 1048576)\n"
           "  --threads N             datagram threads on one port (default: one per core)\n"
           "  --hash-threads N        password-hashing threads (default: from the CPU count)\n"
           "  --hash-memory MIB       argon2 memory of all hashes under way together\n"
           "                          (default: an eighth of the memory, at most 2048)\n"
           "  --hash-cost LEVEL       argon2id cost for new bindings: interactive (default),\n"
           "                          moderate, or min (tests and benchmarks only)\n"
           "  --new-id-interval S     seconds between new IDs bound from one source (default 10)\n"
           "  --new-id-burst N        new IDs one source may bind at once (default 3)\n"
           "  --new-ids-per-second N  new IDs bound per second from all sources (default 10)\n"
           "  --plain-new-id-share P  percent of those kept for programs that do not mark their\n"
           "                          requests; the rest is for those that do (default 20)\n"
           "  --binding-ttl-days D    remove a binding not used for D days (default 365)\n"
           "  --confirm-after S       a new binding lasts that long only once it is used again S\n"
           "                          seconds after it was made; else it goes within a day (default 300)\n"
           "  --redis-timeout-ms MS   Redis replies later than this count as an outage (default 300)\n"
           "  --help, --version\n";
}

bool ParseAddressPort(const std::string& text, std::uint32_t& address, std::uint16_t& port)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    in_addr a{};
    if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &a) != 1) return false;
    const std::string p = text.substr(colon + 1);
    unsigned v = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    // from_chars stops at the first character that is no digit, so the end check is what refuses
    // "80x". Port 0 passes.
    if (p.empty() || ec != std::errc() || end != p.data() + p.size() || v > 65535) return false;
    address = ntohl(a.s_addr);
    port = static_cast<std::uint16_t>(v);
    return true;
}

// Reads a whole decimal number between min and max, both included. Text left over, as in "10s",
// and a value too large for T are refused, and `out` then keeps its old value. A minus sign is
// read only for signed T, where the lower bounds used below refuse it.
template <typename T>
static bool Number(const std::string& text, T& out, T min, T max)
{
    T v{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
    out = v;
    return true;
}

bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        auto next = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        auto bad = [&] {
            error = "bad value for " + name + ": " + value;
            return false;
        };
        if (name == "--help" || name == "-h") {
            o.help = true;
        } else if (name == "--version") {
            o.version = true;
        } else if (name == "--listen") {
            if (!next()) return false;
            if (!ParseAddressPort(value, o.listenAddress, o.listenPort)) return bad();
        } else if (name == "--database") {
            if (!next()) return false;
            if (value.empty()) return bad();
            o.database = value;
        } else if (name == "--redis") {
            if (!next()) return false;
            if (value.empty()) return bad();
            o.redis = value;
        } else if (name == "--redis-cluster") {
            if (!next()) return false;
            if (value.empty()) return bad();
            o.redisCluster = value;
        } else if (name == "--metrics") {
            if (!next()) return false;
            if (!ParseAddressPort(value, o.metricsAddress, o.metricsPort)) return bad();
            o.metrics = true;
        } else if (name == "--check") {
            o.check = true;
        } else if (name == "--confirm-after") {
            if (!next()) return false;
            if (!Number<std::uint32_t>(value, o.confirmAfter, 0, 86400)) return bad();
        } else if (name == "--plain-new-id-share") {
            if (!next()) return false;
            if (!Number<std::uint32_t>(value, o.plainNewIdShare, 0, 100)) return bad();
        } else if (name == "--presence-ttl") {
            if (!next()) return false;
            if (!Number<std::uint32_t>(value, o.presenceTtl, 1, 86400)) return bad();
        } else if (name == "--rate" || name == "--burst") {
            if (!next()) return false;
            std::uint32_t v = 0;
            if (!Number<std::uint32_t>(value, v, 1, 100'000'000)) return bad();
            (name == "--rate" ? o.rate : o.burst) = v;
        } else if (name == "--max-ids") {
            if (!next()) return false;
            if (!Number<std::size_t>(value, o.maxIds, 1, 1'000'000'000)) return bad();
        } else if (name == "--hash-threads") {
            if (!next()) return false;
            if (!Number<int>(value, o.hashThreads, 1, 64)) return bad();
        } else if (name == "--threads") {
            if (!next()) return false;
            if (!Number<int>(value, o.threads, 1, 256)) return bad();
        } else if (name == "--hash-memory") {
            if (!next()) return false;
            if (!Number<std::uint32_t>(value, o.hashMemoryMiB, 1, 1 << 20)) return bad();
        } else if (name == "--max-sources") {
            if (!next()) return false;
            if (!Number<std::size_t>(value, o.maxSources, 8, 1'000'000'000)) return bad();
        } else if (name == "--binding-ttl-days") {
            if (!next()) return false;
            if (!Number<std::uint32_t>(value, o.bindingTtlDays, 1, 100'000)) return bad();
        } else if (name == "--redis-timeout-ms") {
            if (!next()) return false;
            if (!Number<std::uint32_t>(value, o.redisTimeoutMs, 10, 60'000)) return bad();
        } else if (name == "--new-id-interval" || name == "--new-id-burst" || name == "--new-ids-per-second") {
            if (!next()) return false;
            std::uint32_t v = 0;
            if (!Number<std::uint32_t>(value, v, name == "--new-id-interval" ? 0 : 1, 1'000'000)) return bad();
            (name == "--new-id-interval" ? o.newIdInterval
             : name == "--new-id-burst"  ? o.newIdBurst
                                         : o.newIdsPerSecond) = v;
        } else if (name == "--hash-cost") {
            if (!next()) return false;
            if (!ParseHashCost(value, o.hashCost)) return bad();
        } else {
            error = "unknown argument: " + args[i];
            return false;
        }
    }
    if (int(!o.database.empty()) + int(!o.redis.empty()) + int(!o.redisCluster.empty()) > 1) {
        error = "--database, --redis and --redis-cluster exclude each other";
        return false;
    }
    return true;
}

}  // namespace parlino::directory
