#pragma once
// A Redis Cluster behind RedisClient: one non-blocking link per master, each
// command sent to the master of its key's slot. A MOVED answer moves the slot
// in the map, resends the command there and asks for a fresh map; an ASK
// answer resends it once to the node named, after ASKING. A link that is lost,
// a CLUSTERDOWN answer or a slot without a master that answers also asks for a
// fresh map: CLUSTER SLOTS from any master that answers, at most every 200 ms
// while something is wrong, and every 10 s otherwise, so a replica promoted
// after its master died is found within a fraction of a second. A command for
// a slot whose master does not answer is not sent (the request is not
// answered, as during any outage).
//
// FetchSlotMap is the blocking first look at start, from the seed nodes.

#include "ClusterSlots.h"
#include "RedisClient.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace parlino::directory {

struct ClusterSeeds {
    std::vector<cluster::NodeAddress> nodes;
    static bool Parse(const std::string& text, ClusterSeeds& out, std::string& error);  // HOST:PORT[,HOST:PORT...]
    std::string Describe() const;
};

// The slot map as the first seed that answers tells it; nullopt (and error)
// when none does or the cluster does not cover every slot.
std::optional<cluster::SlotMap> FetchSlotMap(const ClusterSeeds& seeds, std::string& error);

std::unique_ptr<RedisClient> MakeRedisCluster(cluster::SlotMap map, ClusterSeeds seeds, std::uint32_t timeoutMs,
                                              RedisHealth& health);

}  // namespace parlino::directory
