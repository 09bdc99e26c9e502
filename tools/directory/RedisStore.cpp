#include "RedisStore.h"

#include "ClusterSlots.h"
#include "Request.h"

#include <hiredis/hiredis.h>

#include <charconv>
#include <functional>

namespace parlino::directory {
namespace {

// Gives the keys of one SCAN page without an expiry the binding TTL.
constexpr std::string_view ExpirePageScript = "local n = 0 "
                                              "for _, k in ipairs(KEYS) do "
                                              "  if redis.call('TTL', k) == -1 then "
                                              "    redis.call('EXPIRE', k, ARGV[1]) n = n + 1 end end "
                                              "return n";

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

// Reads back what PresenceValue writes, splitting at the first space. Port 0, a port above 65535
// and text after the port all fail, and `out` then keeps its old value.
bool ParsePresenceValue(std::string_view v, Location& out)
{
    const auto space = v.find(' ');
    Location loc;
    unsigned port = 0;
    if (space == std::string_view::npos || !ParseIpv4(v.substr(0, space), loc.address)) return false;
    auto portText = v.substr(space + 1);
    auto [p, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || p != portText.data() + portText.size() || port == 0 || port > 65535) return false;
    loc.port = static_cast<std::uint16_t>(port);
    out = loc;
    return true;
}

std::string PresenceValue(Location where) { return FormatIpv4(where.address) + " " + std::to_string(where.port); }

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
    // The last '@' ends the credentials, so a password may itself contain '@', and also '/' since
    // the database is split off later.
    if (auto at = u.rfind('@'); at != std::string_view::npos) {
        auto cred = u.substr(0, at);
        u.remove_prefix(at + 1);
        if (auto colon = cred.find(':'); colon != std::string_view::npos) {
            t.user = std::string(cred.substr(0, colon));
            t.password = std::string(cred.substr(colon + 1));
        } else {
            // Without a colon the whole part is the password, and Connect then sends AUTH without
            // a user.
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

// The user and password stay out of this text, which Server::Start prints to stderr.
std::string RedisStore::Describe(const Target& t)
{
    if (!t.unixPath.empty()) return "Redis unix:" + t.unixPath;
    return "Redis " + t.host + ":" + std::to_string(t.port) + "/" + std::to_string(t.db);
}

RedisStore::RedisStore(Target target)
    : target_(std::move(target))
{
}

RedisStore::~RedisStore()
{
    if (ctx_) redisFree(ctx_);
}

// Can be called again, as an earlier context is freed first. When AUTH, SELECT or PING fails, ctx_
// stays set and is freed by the next Connect or the destructor.
bool RedisStore::Connect(std::string& error)
{
    if (ctx_) {
        redisFree(ctx_);
        ctx_ = nullptr;
    }
    const timeval connectTimeout{1, 0};
    redisContext* c = target_.unixPath.empty()
                          ? redisConnectWithTimeout(target_.host.c_str(), target_.port, connectTimeout)
                          : redisConnectUnixWithTimeout(target_.unixPath.c_str(), connectTimeout);
    // hiredis reports a failed connection through a context with err set, which still has to be
    // freed; null means it could not allocate one.
    if (!c || c->err) {
        error = c ? c->errstr : "out of memory";
        if (c) redisFree(c);
        return false;
    }
    const timeval commandTimeout{2, 0};
    redisSetTimeout(c, commandTimeout);
    ctx_ = c;
    // Takes over the reply and frees it either way. An error reply carries its own text; for a
    // null reply the reason is in the context.
    auto check = [&](redisReply* r, const char* what) {
        const bool ok = r && r->type != REDIS_REPLY_ERROR;
        if (!ok)
            error = std::string(what) + ": "
                    + (r ? std::string(r->str, r->len) : std::string(ctx_ ? ctx_->errstr : "no reply"));
        if (r) freeReplyObject(r);
        return ok;
    };
    // AUTH comes first, because a Redis that demands a password refuses SELECT and PING until it
    // has been given.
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

// Lengths travel with the pointers, so arguments need no ending NUL and may hold any byte. The
// caller must free the reply, and must expect null when there is no connection or the command
// could not be carried out.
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

long RedisStore::ExpireOldBindings(std::uint32_t ttlDays, std::string& error)
{
    const std::string days = std::to_string(ttlDays);
    const std::string seconds = std::to_string(std::uint64_t{ttlDays} * 86400);
    if (redisReply* r = Command({"GET", RedisBindingTtlKey})) {
        const bool done = r->type == REDIS_REPLY_STRING && std::string_view(r->str, r->len) == days;
        freeReplyObject(r);
        if (done) return 0;
    }
    const std::string match = std::string(RedisBindingPrefix) + "*";
    long changed = 0;
    const bool scanned = ScanPages(match, error, [&](const redisReply* keys) {
        std::vector<std::string_view> args{"EVAL", ExpirePageScript};
        const std::string count = std::to_string(keys->elements);
        args.push_back(count);
        for (std::size_t i = 0; i < keys->elements; ++i)
            args.emplace_back(keys->element[i]->str, keys->element[i]->len);
        args.push_back(seconds);
        redisReply* r = Command(args);
        if (r && r->type == REDIS_REPLY_INTEGER) changed += static_cast<long>(r->integer);
        if (r) freeReplyObject(r);
        return true;
    });
    if (!scanned) return -1;
    if (redisReply* r = Command({"SET", RedisBindingTtlKey, days})) freeReplyObject(r);
    return changed;
}

}  // namespace parlino::directory

namespace parlino::directory {

bool RedisStore::ClusterSlots(cluster::SlotMap& out, std::string& error)
{
    redisReply* r = Command({"CLUSTER", "SLOTS"});
    if (!r) {
        error = ctx_ && ctx_->errstr[0] ? ctx_->errstr : "no reply";
        return false;
    }
    bool ok = false;
    if (r->type == REDIS_REPLY_ERROR)
        error = std::string(r->str, r->len);
    else
        ok = out.Load(r, target_.host, &error);
    freeReplyObject(r);
    return ok;
}

bool RedisStore::Persistence(std::string& appendonly, std::string& save, std::string& error)
{
    auto get = [&](const char* name, std::string& value) {
        redisReply* r = Command({"CONFIG", "GET", name});
        const bool ok =
            r && r->type == REDIS_REPLY_ARRAY && r->elements == 2 && r->element[1]->type == REDIS_REPLY_STRING;
        if (ok)
            value.assign(r->element[1]->str, r->element[1]->len);
        else
            error = r && r->type == REDIS_REPLY_ERROR ? std::string(r->str, r->len) : "CONFIG GET failed";
        if (r) freeReplyObject(r);
        return ok;
    };
    return get("appendonly", appendonly) && get("save", save);
}

bool RedisStore::SetOnce(std::string_view key, std::string_view value, std::string& stored, std::string& error)
{
    if (redisReply* r = Command({"SET", key, value, "NX"})) {
        if (r->type == REDIS_REPLY_ERROR) error = std::string(r->str, r->len);
        freeReplyObject(r);
    }
    redisReply* r = Command({"GET", key});
    const bool ok = r && r->type == REDIS_REPLY_STRING;
    if (ok)
        stored.assign(r->str, r->len);
    else if (error.empty())
        error = r && r->type == REDIS_REPLY_ERROR ? std::string(r->str, r->len) : "GET failed";
    if (r) freeReplyObject(r);
    return ok;
}

}  // namespace parlino::directory

namespace parlino::directory {

bool RedisStore::ScanPages(std::string_view pattern, std::string& error,
                           const std::function<bool(const redisReply* keys)>& page)
{
    std::string cursor = "0";
    do {
        redisReply* r = Command({"SCAN", cursor, "MATCH", pattern, "COUNT", "1000"});
        if (!r || r->type != REDIS_REPLY_ARRAY || r->elements != 2) {
            error = r && r->type == REDIS_REPLY_ERROR ? std::string(r->str, r->len) : "SCAN failed";
            if (r) freeReplyObject(r);
            return false;
        }
        cursor.assign(r->element[0]->str, r->element[0]->len);
        const bool go = r->element[1]->elements == 0 || page(r->element[1]);
        freeReplyObject(r);
        if (!go) return false;
    } while (cursor != "0");
    return true;
}

long RedisStore::EvalEachKey(std::string_view pattern, const std::string& script, const std::string& argument,
                             std::string& error)
{
    long ones = 0;
    const bool scanned = ScanPages(pattern, error, [&](const redisReply* keys) {
        // The page's scripts in one write, their answers read after.
        for (std::size_t i = 0; i < keys->elements; ++i) {
            const char* argv[] = {"EVAL", script.data(), "1", keys->element[i]->str, argument.data()};
            const std::size_t lens[] = {4, script.size(), 1, keys->element[i]->len, argument.size()};
            redisAppendCommandArgv(ctx_, 5, argv, lens);
        }
        for (std::size_t i = 0; i < keys->elements; ++i) {
            void* r = nullptr;
            if (redisGetReply(ctx_, &r) != REDIS_OK) {
                error = ctx_->errstr;
                return false;
            }
            const auto* reply = static_cast<redisReply*>(r);
            if (reply->type == REDIS_REPLY_INTEGER && reply->integer == 1) ++ones;
            freeReplyObject(r);
        }
        return true;
    });
    return scanned ? ones : -1;
}

bool RedisStore::SetNx(std::string_view key, std::string_view value, std::uint32_t seconds, std::string& error)
{
    const std::string ttl = std::to_string(seconds);
    redisReply* r = Command({"SET", key, value, "NX", "EX", ttl});
    const bool set = r && r->type == REDIS_REPLY_STATUS;
    if (r && r->type == REDIS_REPLY_ERROR) error = std::string(r->str, r->len);
    if (r) freeReplyObject(r);
    return set;
}

}  // namespace parlino::directory
