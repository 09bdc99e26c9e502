#include "RedisStore.h"

#include "Request.h"

#include <hiredis/hiredis.h>

#include <charconv>
#include <cstdio>

namespace parlino::directory {
namespace {

constexpr std::string_view BindingPrefix = "parlino:binding:";
constexpr std::string_view PresencePrefix = "parlino:presence:";

// Deletes the presence only when it still names this address.
constexpr std::string_view ClearIfAtScript =
    "local v = redis.call('GET', KEYS[1]) "
    "if v and string.sub(v, 1, string.len(ARGV[1]) + 1) == ARGV[1] .. ' ' then "
    "  return redis.call('DEL', KEYS[1]) end "
    "return 0";

std::string Key(std::string_view prefix, std::string_view id)
{
    std::string k(prefix);
    k.append(id);
    return k;
}

bool ParseIpv4(std::string_view text, std::uint32_t& out)
{
    std::uint32_t a = 0;
    int parts = 0;
    std::size_t pos = 0;
    while (parts < 4) {
        unsigned v = 0;
        auto [p, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), v);
        if (ec != std::errc() || v > 255) return false;
        a = (a << 8) | v;
        pos = static_cast<std::size_t>(p - text.data());
        if (++parts < 4) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
    }
    if (pos != text.size()) return false;
    out = a;
    return true;
}

}  // namespace

bool RedisStore::ParseUrl(const std::string& url, Target& out, std::string& error)
{
    Target t;
    std::string_view u(url);
    if (u.starts_with("unix://")) {
        t.unixPath = std::string(u.substr(7));
        if (t.unixPath.empty() || t.unixPath[0] != '/') {
            error = "unix:// needs an absolute socket path";
            return false;
        }
        out = t;
        return true;
    }
    if (!u.starts_with("redis://")) {
        error = "the Redis URL must start with redis:// or unix://";
        return false;
    }
    u.remove_prefix(8);
    if (auto at = u.rfind('@'); at != std::string_view::npos) {
        auto cred = u.substr(0, at);
        u.remove_prefix(at + 1);
        if (auto colon = cred.find(':'); colon != std::string_view::npos) {
            t.user = std::string(cred.substr(0, colon));
            t.password = std::string(cred.substr(colon + 1));
        } else {
            t.password = std::string(cred);
        }
    }
    if (auto slash = u.find('/'); slash != std::string_view::npos) {
        auto dbText = u.substr(slash + 1);
        u = u.substr(0, slash);
        if (!dbText.empty()) {
            auto [p, ec] = std::from_chars(dbText.data(), dbText.data() + dbText.size(), t.db);
            if (ec != std::errc() || p != dbText.data() + dbText.size() || t.db < 0) {
                error = "bad Redis database number";
                return false;
            }
        }
    }
    if (auto colon = u.rfind(':'); colon != std::string_view::npos) {
        auto portText = u.substr(colon + 1);
        auto [p, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), t.port);
        if (ec != std::errc() || p != portText.data() + portText.size() || t.port < 1 || t.port > 65535) {
            error = "bad Redis port";
            return false;
        }
        u = u.substr(0, colon);
    }
    t.host = std::string(u.empty() ? std::string_view("127.0.0.1") : u);
    out = t;
    return true;
}

RedisStore::RedisStore(Target target)
    : target_(std::move(target))
{
}

RedisStore::~RedisStore()
{
    if (ctx_) redisFree(ctx_);
}

bool RedisStore::Connect(std::string& error)
{
    if (ctx_) {
        redisFree(ctx_);
        ctx_ = nullptr;
    }
    lastAttempt_ = std::chrono::steady_clock::now();
    const timeval connectTimeout{1, 0};
    redisContext* c = target_.unixPath.empty()
                          ? redisConnectWithTimeout(target_.host.c_str(), target_.port, connectTimeout)
                          : redisConnectUnixWithTimeout(target_.unixPath.c_str(), connectTimeout);
    if (!c || c->err) {
        error = c ? c->errstr : "out of memory";
        if (c) redisFree(c);
        return false;
    }
    const timeval commandTimeout{0, 500000};
    redisSetTimeout(c, commandTimeout);
    ctx_ = c;
    auto check = [&](redisReply* r, const char* what) {
        const bool ok = r && r->type != REDIS_REPLY_ERROR;
        if (!ok)
            error = std::string(what) + ": "
                    + (r ? std::string(r->str, r->len) : std::string(ctx_ ? ctx_->errstr : "no reply"));
        if (r) freeReplyObject(r);
        return ok;
    };
    if (!target_.password.empty()) {
        std::vector<std::string_view> auth{"AUTH"};
        if (!target_.user.empty()) auth.push_back(target_.user);
        auth.push_back(target_.password);
        if (!check(Command(auth), "AUTH")) return false;
    }
    if (target_.db != 0) {
        const std::string db = std::to_string(target_.db);
        if (!check(Command({"SELECT", db}), "SELECT")) return false;
    }
    if (!check(Command({"PING"}), "PING")) return false;
    return true;
}

bool RedisStore::EnsureConnected()
{
    if (ctx_ && !ctx_->err) return true;
    if (std::chrono::steady_clock::now() - lastAttempt_ < std::chrono::seconds(1)) return false;
    std::string error;
    if (Connect(error)) return true;
    std::fprintf(stderr, "parlino-directory: Redis unavailable: %s\n", error.c_str());
    return false;
}

redisReply* RedisStore::Command(const std::vector<std::string_view>& args)
{
    if (!ctx_) return nullptr;
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    for (auto a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
    }
    void* r = redisCommandArgv(ctx_, static_cast<int>(argv.size()), argv.data(), lens.data());
    return static_cast<redisReply*>(r);
}

StoreResult RedisStore::Lookup(std::string_view id, std::string& hash)
{
    if (!EnsureConnected()) return StoreResult::Error;
    const std::string key = Key(BindingPrefix, id);
    redisReply* r = Command({"GET", key});
    StoreResult result = StoreResult::Error;
    if (r && r->type == REDIS_REPLY_STRING) {
        hash.assign(r->str, r->len);
        result = StoreResult::Found;
    } else if (r && r->type == REDIS_REPLY_NIL) {
        result = StoreResult::Missing;
    }
    if (r) freeReplyObject(r);
    return result;
}

StoreResult RedisStore::Create(std::string_view id, std::string_view hash)
{
    if (!EnsureConnected()) return StoreResult::Error;
    const std::string key = Key(BindingPrefix, id);
    redisReply* r = Command({"SET", key, hash, "NX"});
    StoreResult result = StoreResult::Error;
    if (r && r->type == REDIS_REPLY_STATUS)
        result = StoreResult::Created;
    else if (r && r->type == REDIS_REPLY_NIL)
        result = StoreResult::Exists;
    if (r) freeReplyObject(r);
    return result;
}

std::string RedisStore::Describe() const
{
    if (!target_.unixPath.empty()) return "Redis unix:" + target_.unixPath;
    return "Redis " + target_.host + ":" + std::to_string(target_.port) + "/" + std::to_string(target_.db);
}

bool RedisStore::SetPresence(std::string_view id, Location where, std::uint32_t ttl)
{
    if (!EnsureConnected()) return false;
    const std::string key = Key(PresencePrefix, id);
    const std::string value = FormatIpv4(where.address) + " " + std::to_string(where.port);
    const std::string ttlText = std::to_string(ttl);
    redisReply* r = Command({"SET", key, value, "EX", ttlText});
    const bool ok = r && r->type == REDIS_REPLY_STATUS;
    if (r) freeReplyObject(r);
    return ok;
}

std::optional<Location> RedisStore::GetPresence(std::string_view id)
{
    if (!EnsureConnected()) return std::nullopt;
    const std::string key = Key(PresencePrefix, id);
    redisReply* r = Command({"GET", key});
    std::optional<Location> result;
    if (r && r->type == REDIS_REPLY_STRING) {
        std::string_view v(r->str, r->len);
        const auto space = v.find(' ');
        Location loc;
        unsigned port = 0;
        if (space != std::string_view::npos && ParseIpv4(v.substr(0, space), loc.address)) {
            auto portText = v.substr(space + 1);
            auto [p, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
            if (ec == std::errc() && p == portText.data() + portText.size() && port > 0 && port <= 65535) {
                loc.port = static_cast<std::uint16_t>(port);
                result = loc;
            }
        }
    }
    if (r) freeReplyObject(r);
    return result;
}

bool RedisStore::ClearPresenceAt(std::string_view id, std::uint32_t address)
{
    if (!EnsureConnected()) return false;
    const std::string key = Key(PresencePrefix, id);
    const std::string addr = FormatIpv4(address);
    redisReply* r = Command({"EVAL", ClearIfAtScript, "1", key, addr});
    const bool ok = r && r->type == REDIS_REPLY_INTEGER;
    if (r) freeReplyObject(r);
    return ok;
}

std::unique_ptr<RedisStore> OpenRedisStore(const std::string& url, std::string& error)
{
    RedisStore::Target t;
    if (!RedisStore::ParseUrl(url, t, error)) return nullptr;
    auto store = std::make_unique<RedisStore>(t);
    if (!store->Connect(error)) return nullptr;
    return store;
}

}  // namespace parlino::directory
