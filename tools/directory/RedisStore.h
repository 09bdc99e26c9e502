#pragma once
// Bindings and presence in Redis, so several server instances (on one machine
// with SO_REUSEPORT, or behind one address on several) share one state.
//   parlino:binding:<normalised ID>   argon2id string, set once (SET NX)
//   parlino:presence:<normalised ID>  "ADDRESS PORT", with the presence TTL
// Commands are synchronous with a short timeout; after a failure the
// connection is re-opened at most once a second, and datagrams that need
// Redis meanwhile are dropped (clients resend).

#include "Store.h"

#include <chrono>
#include <string>
#include <vector>

struct redisContext;
struct redisReply;

namespace parlino::directory {

class RedisStore final : public BindingStore, public SharedPresence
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

    explicit RedisStore(Target target);
    ~RedisStore() override;
    bool Connect(std::string& error);

    StoreResult Lookup(std::string_view normalizedId, std::string& hash) override;
    StoreResult Create(std::string_view normalizedId, std::string_view hash) override;
    std::string Describe() const override;

    bool SetPresence(std::string_view normalizedId, Location where, std::uint32_t ttlSeconds) override;
    std::optional<Location> GetPresence(std::string_view normalizedId) override;
    bool ClearPresenceAt(std::string_view normalizedId, std::uint32_t address) override;

private:
    redisReply* Command(const std::vector<std::string_view>& args);
    bool EnsureConnected();

    Target target_;
    redisContext* ctx_ = nullptr;
    std::chrono::steady_clock::time_point lastAttempt_{};
};

}  // namespace parlino::directory
