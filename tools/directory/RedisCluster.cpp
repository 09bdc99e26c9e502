#include "RedisCluster.h"

#include <hiredis/hiredis.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace parlino::directory {
namespace {

constexpr std::uint64_t RefreshWhileWrongMs = 200;
constexpr std::uint64_t RefreshEveryMs = 10'000;
constexpr int MaxRedirects = 5;

std::uint64_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

RedisStore::Target TargetOf(const cluster::NodeAddress& node)
{
    RedisStore::Target t;
    t.host = node.host;
    t.port = node.port;
    return t;
}

class RedisCluster final : public RedisClient
{
public:
    RedisCluster(cluster::SlotMap map, ClusterSeeds seeds, std::uint32_t timeoutMs, RedisHealth& health)
        : map_(std::move(map))
        , seeds_(std::move(seeds))
        , timeoutMs_(timeoutMs)
        , health_(health)
    {
        for (const auto& node : map_.nodes()) LinkTo(node);
    }

    ~RedisCluster() override
    {
        closing_ = true;
        links_.clear();  // their callbacks get no reply
    }

    bool Command(std::string_view routeKey, const std::vector<std::string_view>& args, Callback done,
                 bool durable) override
    {
        auto op = std::make_shared<Op>();
        op->args.assign(args.begin(), args.end());
        op->done = std::move(done);
        op->durable = durable;
        RedisLink* link = LinkForSlot(cluster::KeySlot(routeKey));
        if (!link) return false;
        return Send(link, op);
    }

    void GetMany(const std::vector<std::string>& keys, Values done) override
    {
        // Keys of many slots: one GET each, answered together.
        struct Gather {
            std::vector<const redisReply*> values;
            std::vector<redisReply*> owned;  // copies of the answers that came
            std::size_t left = 0;
            Values done;
            ~Gather()
            {
                for (auto* r : owned) freeReplyObject(r);
            }
        };
        auto g = std::make_shared<Gather>();
        g->values.assign(keys.size(), nullptr);
        g->left = keys.size();
        g->done = std::move(done);
        if (keys.empty()) {
            g->done(g->values);
            return;
        }
        auto finish = [g] {
            if (--g->left == 0) g->done(g->values);
        };
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const bool sent = Command(
                keys[i], {"GET", keys[i]},
                [g, i, finish](const redisReply* r) {
                    if (r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_NIL)) {
                        // The answer is freed when its callback returns: keep a copy.
                        auto* copy = static_cast<redisReply*>(calloc(1, sizeof(redisReply)));
                        copy->type = r->type;
                        if (r->type == REDIS_REPLY_STRING) {
                            copy->str = static_cast<char*>(malloc(r->len + 1));
                            std::memcpy(copy->str, r->str, r->len);
                            copy->str[r->len] = 0;
                            copy->len = r->len;
                        }
                        g->owned.push_back(copy);
                        g->values[i] = copy;
                    }
                    finish();
                },
                false);
            if (!sent) finish();
        }
    }

    bool Ready(std::string_view routeKey) const override
    {
        const int node = map_.NodeOf(cluster::KeySlot(routeKey));
        if (node < 0) return false;
        const auto it = links_.find(map_.nodes()[static_cast<std::size_t>(node)].Text());
        return it != links_.end() && it->second->up();
    }

    void AddPollFds(std::vector<pollfd>& fds) override
    {
        polled_.clear();
        for (auto& [name, link] : links_) {
            polled_.push_back(link.get());
            fds.push_back({link->fd(), link->events(), 0});
        }
    }

    void HandlePoll(std::span<const pollfd> fds) override
    {
        for (std::size_t i = 0; i < fds.size() && i < polled_.size(); ++i)
            if (fds[i].fd >= 0 && fds[i].revents) polled_[i]->Handle(fds[i].revents);
    }

    void Flush() override
    {
        for (auto& [name, link] : links_) link->Flush();
    }

    int Tick() override
    {
        const std::uint64_t now = NowMs();
        if (pendingMap_) ApplyMap();
        int wait = 1000;
        for (auto& [name, link] : links_) wait = std::min(wait, link->Tick());
        // A master that does not answer may have been replaced.
        for (const auto& node : map_.nodes()) {
            const auto it = links_.find(node.Text());
            if (it == links_.end() || !it->second->up()) refreshWanted_ = true;
        }
        const std::uint64_t due =
            refreshWanted_ ? lastRefreshMs_ + RefreshWhileWrongMs : lastRefreshMs_ + RefreshEveryMs;
        if (!refreshing_ && now >= due) Refresh(now);
        if (!refreshing_) wait = std::min<int>(wait, static_cast<int>(due > now ? due - now : 0));
        return std::max(wait, 1);
    }

private:
    struct Op {
        std::vector<std::string> args;
        Callback done;
        bool durable = false;
        int redirects = 0;
    };

    RedisLink* LinkTo(const cluster::NodeAddress& node)
    {
        auto& link = links_[node.Text()];
        if (!link) {
            link = std::make_unique<RedisLink>(TargetOf(node), timeoutMs_, health_);
            link->SetReplicas(1);
        }
        return link.get();
    }

    RedisLink* LinkForSlot(int slot)
    {
        const int node = map_.NodeOf(slot);
        if (node < 0) {
            refreshWanted_ = true;
            return nullptr;
        }
        RedisLink* link = LinkTo(map_.nodes()[static_cast<std::size_t>(node)]);
        if (!link->up()) {
            refreshWanted_ = true;
            return nullptr;
        }
        return link;
    }

    bool Send(RedisLink* link, const std::shared_ptr<Op>& op)
    {
        std::vector<std::string_view> args(op->args.begin(), op->args.end());
        return link->CommandArgv(
            args, [this, op](const redisReply* r) { Answered(op, r); }, op->durable);
    }

    void Answered(const std::shared_ptr<Op>& op, const redisReply* reply)
    {
        if (closing_) {
            if (op->done) op->done(nullptr);
            return;
        }
        if (!reply) {
            refreshWanted_ = true;
            if (op->done) op->done(nullptr);
            return;
        }
        if (reply->type == REDIS_REPLY_ERROR) {
            const std::string_view text(reply->str, reply->len);
            const auto redirect = cluster::ParseRedirect(text);
            if (redirect && op->redirects < MaxRedirects) {
                ++op->redirects;
                RedisLink* link = LinkTo(redirect->node);
                if (redirect->kind == cluster::Redirect::Kind::Moved) {
                    health_.moved.fetch_add(1, std::memory_order_relaxed);
                    map_.Move(redirect->slot, redirect->node);
                    refreshWanted_ = true;
                } else if (link->up()) {
                    health_.asked.fetch_add(1, std::memory_order_relaxed);
                    link->CommandArgv({"ASKING"}, nullptr);
                }
                if (link->up() && Send(link, op)) return;
            }
            if (text.starts_with("CLUSTERDOWN")) refreshWanted_ = true;
        }
        if (op->done) op->done(reply);
    }

    void Refresh(std::uint64_t now)
    {
        lastRefreshMs_ = now;
        RedisLink* asked = nullptr;
        for (auto& [name, link] : links_)
            if (link->up()) {
                asked = link.get();
                break;
            }
        if (!asked) {
            // No master answers: the seeds may know the cluster as it is now.
            for (const auto& seed : seeds_.nodes) LinkTo(seed);
            return;
        }
        refreshing_ = true;
        const std::string host = asked->target().host;
        asked->CommandArgv({"CLUSTER", "SLOTS"}, [this, host](const redisReply* r) {
            refreshing_ = false;
            if (closing_) return;
            cluster::SlotMap next;
            if (r && next.Load(r, host) && next.Complete()) {
                health_.mapsRead.fetch_add(1, std::memory_order_relaxed);
                pendingMap_ = std::move(next);
                refreshWanted_ = false;
            }
        });
    }

    // Outside the links' own callbacks: a link may go with the map.
    void ApplyMap()
    {
        map_ = std::move(*pendingMap_);
        pendingMap_.reset();
        std::vector<std::unique_ptr<RedisLink>> gone;
        for (auto it = links_.begin(); it != links_.end();) {
            const auto node = cluster::ParseNodeAddress(it->first);
            if (node && map_.IndexOf(*node) < 0) {
                gone.push_back(std::move(it->second));
                it = links_.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& node : map_.nodes()) LinkTo(node);
        gone.clear();  // their callbacks get no reply
    }

    cluster::SlotMap map_;
    std::optional<cluster::SlotMap> pendingMap_;
    ClusterSeeds seeds_;
    std::uint32_t timeoutMs_;
    RedisHealth& health_;
    std::unordered_map<std::string, std::unique_ptr<RedisLink>> links_;
    std::vector<RedisLink*> polled_;
    bool refreshWanted_ = false;
    bool refreshing_ = false;
    bool closing_ = false;
    std::uint64_t lastRefreshMs_ = 0;
};

}  // namespace

bool ClusterSeeds::Parse(const std::string& text, ClusterSeeds& out, std::string& error)
{
    ClusterSeeds s;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const auto comma = text.find(',', pos);
        const std::string part = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        const auto node = cluster::ParseNodeAddress(part);
        if (!node) {
            error = "not HOST:PORT: \"" + part + "\"";
            return false;
        }
        s.nodes.push_back(*node);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    out = std::move(s);
    return true;
}

std::string ClusterSeeds::Describe() const
{
    std::string out;
    for (const auto& n : nodes) out += (out.empty() ? "" : ",") + n.Text();
    return out;
}

std::optional<cluster::SlotMap> FetchSlotMap(const ClusterSeeds& seeds, std::string& error)
{
    for (const auto& seed : seeds.nodes) {
        RedisStore store(TargetOf(seed));
        std::string why;
        if (!store.Connect(why)) {
            error = seed.Text() + ": " + why;
            continue;
        }
        cluster::SlotMap map;
        if (!store.ClusterSlots(map, why)) {
            error = seed.Text() + ": " + why;
            continue;
        }
        if (!map.Complete()) {
            error = seed.Text() + ": the cluster does not serve every slot";
            continue;
        }
        return map;
    }
    return std::nullopt;
}

std::unique_ptr<RedisClient> MakeRedisCluster(cluster::SlotMap map, ClusterSeeds seeds, std::uint32_t timeoutMs,
                                              RedisHealth& health)
{
    return std::make_unique<RedisCluster>(std::move(map), std::move(seeds), timeoutMs, health);
}

}  // namespace parlino::directory
