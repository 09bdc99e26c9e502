#pragma once
// Bindings and presence in Redis, so several server instances (on one machine
// with SO_REUSEPORT, or behind one address on several) share one state.
//   parlino:binding:<normalised ID>   argon2id string, set once (SET NX), expires
//                                     after the binding TTL, renewed on use
//   parlino:presence:<normalised ID>  "ADDRESS PORT", with the presence TTL
//   parlino:binding-ttl               the binding TTL (days) that every older
//                                     binding key has been given
// This blocking connection is only used at start: to check that Redis answers
// and to give binding keys of older versions their expiry. Serving uses one
// RedisLink (non-blocking) per datagram thread.

#include "Store.h"

#include <functional>
#include <string>
#include <vector>

namespace parlino::directory::cluster {
class SlotMap;
}
struct redisContext;
struct redisReply;

namespace parlino::directory {

inline constexpr std::string_view RedisBindingPrefix = "parlino:binding:";
inline constexpr std::string_view RedisPresencePrefix = "parlino:presence:";
inline constexpr std::string_view RedisBindingTtlKey = "parlino:binding-ttl";

class RedisStore
{
public:
    struct Target {
        std::string host;
        int port = 6379;
        std::string unixPath;
        std::string user;
        std::string password;
        int db = 0;
    };
    static bool ParseUrl(const std::string& url, Target& out, std::string& error);
    static std::string Describe(const Target& target);

    explicit RedisStore(Target target);
    ~RedisStore();
    RedisStore(const RedisStore&) = delete;
    RedisStore& operator=(const RedisStore&) = delete;
    bool Connect(std::string& error);
    // Gives every binding key without an expiry one of `seconds`, once per
    // binding TTL setting; returns the number of keys changed, or -1.
    long ExpireOldBindings(std::uint32_t ttlDays, std::string& error);
    // The slots as this node of a cluster tells them.
    bool ClusterSlots(cluster::SlotMap& out, std::string& error);
    // The "appendonly" and "save" settings; false when CONFIG is refused.
    bool Persistence(std::string& appendonly, std::string& save, std::string& error);
    // Runs `script` (with the key and then `argument`) for every key that
    // matches `pattern` on this node, a page at a time; how many answered 1,
    // or -1.
    long EvalEachKey(std::string_view pattern, const std::string& script, const std::string& argument,
                     std::string& error);
    // Whether key was set (it had no value), with a time to live.
    bool SetNx(std::string_view key, std::string_view value, std::uint32_t seconds, std::string& error);
    // The value of key, which is set to `value` first when it has none.
    bool SetOnce(std::string_view key, std::string_view value, std::string& stored, std::string& error);
    const Target& target() const { return target_; }

private:
    redisReply* Command(const std::vector<std::string_view>& args);
    // Every page of SCAN for pattern; page() false stops. False on an error.
    bool ScanPages(std::string_view pattern, std::string& error,
                   const std::function<bool(const redisReply* keys)>& page);

    Target target_;
    redisContext* ctx_ = nullptr;
};

// "ADDRESS PORT" of a presence value; false when it is not one.
bool ParsePresenceValue(std::string_view value, Location& out);
std::string PresenceValue(Location where);

}  // namespace parlino::directory
