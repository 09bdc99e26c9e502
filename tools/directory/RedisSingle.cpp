// One Redis server behind RedisClient: every command goes to its one link,
// and a GET of many keys is one MGET.
#include "RedisClient.h"

#include <hiredis/hiredis.h>

namespace parlino::directory {
namespace {

class SingleRedis final : public RedisClient
{
public:
    SingleRedis(const RedisStore::Target& target, std::uint32_t timeoutMs, RedisHealth& health)
        : link_(target, timeoutMs, health)
    {
    }

    bool Command(std::string_view, const std::vector<std::string_view>& args, Callback done, bool durable) override
    {
        return link_.CommandArgv(args, std::move(done), durable);
    }

    void GetMany(const std::vector<std::string>& keys, Values done) override
    {
        std::vector<std::string_view> args{"MGET"};
        args.reserve(keys.size() + 1);
        for (const auto& k : keys) args.push_back(k);
        const std::size_t n = keys.size();
        auto answer = [done, n](const redisReply* reply) {
            std::vector<const redisReply*> values(n, nullptr);
            if (reply && reply->type == REDIS_REPLY_ARRAY && reply->elements == n)
                for (std::size_t i = 0; i < n; ++i) values[i] = reply->element[i];
            done(values);
        };
        if (!link_.CommandArgv(args, answer)) answer(nullptr);
    }

    bool Ready(std::string_view) const override { return link_.up(); }

    void AddPollFds(std::vector<pollfd>& fds) override { fds.push_back({link_.fd(), link_.events(), 0}); }
    void HandlePoll(std::span<const pollfd> fds) override
    {
        if (!fds.empty() && fds[0].fd >= 0 && fds[0].revents) link_.Handle(fds[0].revents);
    }
    void Flush() override { link_.Flush(); }
    int Tick() override { return link_.Tick(); }

private:
    RedisLink link_;
};

}  // namespace

std::unique_ptr<RedisClient> MakeSingleRedis(const RedisStore::Target& target, std::uint32_t timeoutMs,
                                             RedisHealth& health)
{
    return std::make_unique<SingleRedis>(target, timeoutMs, health);
}

}  // namespace parlino::directory
