// Any bytes as a Redis node's answer: read as RESP by hiredis, then as a slot
// map (CLUSTER SLOTS) and, for an error, as a redirection. Checks, beside the
// sanitizers': a map it takes names a master for every slot it claims, each a
// port in range; a redirection names a slot in range and a port in range.
// hiredis allocates an array's slots when it reads the count, so an input
// declaring more elements than it has bytes is skipped: a real node's answer
// carries its elements, and the allocation is the library's, not ours.
#include "ClusterSlots.h"

#include <hiredis/hiredis.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace parlino::directory::cluster;

static void Check(bool condition)
{
    if (!condition) std::abort();
}

// True when some line starting with '*' declares more elements than the
// whole input has bytes (each element takes at least one).
static bool DeclaresTooMany(std::string_view input)
{
    std::size_t at = 0;
    while (at < input.size()) {
        if (input[at] == '*') {
            std::uint64_t count = 0;
            for (std::size_t i = at + 1; i < input.size() && input[i] >= '0' && input[i] <= '9'; ++i) {
                count = count * 10 + static_cast<std::uint64_t>(input[i] - '0');
                if (count > input.size()) return true;
            }
        }
        const auto next = input.find('\n', at);
        if (next == std::string_view::npos) break;
        at = next + 1;
    }
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (DeclaresTooMany({reinterpret_cast<const char*>(data), size})) return 0;
    redisReader* reader = redisReaderCreate();
    redisReaderFeed(reader, reinterpret_cast<const char*>(data), size);
    void* reply = nullptr;
    for (int i = 0; i < 4 && redisReaderGetReply(reader, &reply) == REDIS_OK && reply; ++i) {
        const auto* r = static_cast<const redisReply*>(reply);
        SlotMap map;
        if (map.Load(r, "asked")) {
            for (int slot = 0; slot < SlotCount; ++slot) {
                const int node = map.NodeOf(slot);
                if (node < 0) continue;
                Check(static_cast<std::size_t>(node) < map.nodes().size());
                const auto& n = map.nodes()[static_cast<std::size_t>(node)];
                Check(n.port >= 1 && n.port <= 65535 && !n.host.empty());
            }
        }
        if (r->type == REDIS_REPLY_ERROR || r->type == REDIS_REPLY_STATUS) {
            if (const auto redirect = ParseRedirect({r->str, r->len})) {
                Check(redirect->slot >= 0 && redirect->slot < SlotCount);
                Check(redirect->node.port >= 1 && redirect->node.port <= 65535);
            }
        }
        if (r->type == REDIS_REPLY_STRING) (void)KeySlot({r->str, r->len});
        freeReplyObject(reply);
        reply = nullptr;
    }
    redisReaderFree(reader);
    return 0;
}
