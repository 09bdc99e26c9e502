#pragma once
// What a datagram thread asks of Redis: commands routed by the key they touch,
// GETs of many keys at once, and the poll integration of its links. One Redis
// is one RedisLink (MakeSingleRedis); a cluster is a link per master with the
// slot map and its redirections (RedisCluster.h).

#include "RedisLink.h"

#include <poll.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlino::directory {

class RedisClient
{
public:
    using Callback = RedisLink::Callback;
    // One reply per key, in the order asked; nullptr where none came.
    using Values = std::function<void(std::span<const redisReply* const>)>;

    virtual ~RedisClient() = default;
    // A command whose keys all lie in the slot of routeKey (in a cluster).
    // False, and no callback, when it cannot be sent now.
    virtual bool Command(std::string_view routeKey, const std::vector<std::string_view>& args, Callback done,
                         bool durable = false) = 0;
    // GET of each key; done is called once, with every answer in.
    virtual void GetMany(const std::vector<std::string>& keys, Values done) = 0;
    // Whether a command for this key would be sent now.
    virtual bool Ready(std::string_view routeKey) const = 0;

    // The descriptors to poll are appended to fds; HandlePoll gets the same
    // entries back, in order, with their events.
    virtual void AddPollFds(std::vector<pollfd>& fds) = 0;
    virtual void HandlePoll(std::span<const pollfd> fds) = 0;
    virtual void Flush() = 0;
    // Time limits, reconnects and map refreshes; how long poll may wait (ms).
    virtual int Tick() = 0;
};

std::unique_ptr<RedisClient> MakeSingleRedis(const RedisStore::Target& target, std::uint32_t timeoutMs,
                                             RedisHealth& health);

}  // namespace parlino::directory
