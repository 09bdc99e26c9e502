// The store behind one server thread (see Worker.h): SQLite answers at once,
// on this thread; Redis later, through the thread's RedisClient, with every
// command of one batch of datagrams in one write. A Redis command that cannot
// be sent or gets no answer calls nothing back: the request is not answered
// and the program asks again.
#include "RedisClient.h"
#include "RedisSchema.h"
#include "Server.h"
#include "Worker.h"

#include <hiredis/hiredis.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

namespace parlino::directory {
namespace {

std::uint32_t WallSeconds() { return static_cast<std::uint32_t>(time(nullptr)); }

std::string_view Text(const redisReply* r) { return {r->str, r->len}; }

// Times a synchronous store call into the latency histogram.
class Timed
{
public:
    explicit Timed(LatencyHistogram& h)
        : h_(h)
        , start_(std::chrono::steady_clock::now())
    {
    }
    ~Timed() { h_.Add(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count()); }

private:
    LatencyHistogram& h_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

void Worker::LookUp(const RegistrationPtr& reg, std::function<void(const Stored&)> done)
{
    auto& stats = s_.stats_;
    if (!Shared()) {
        Stored s;
        {
            Timed t(stats.storeLatency);
            s.result = s_.store_->Lookup(reg->normalizedId, s.binding);
        }
        if (s.result == StoreResult::Error) stats.storeErrors.fetch_add(1, std::memory_order_relaxed);
        // The presence is in the table.
        s.presenceOwner =
            s_.table_.Visit(reg->key, [](const IdEntry* e, IdTable::GuessSlot&) { return e ? e->address : 0u; });
        done(s);
        return;
    }
    // The binding, the presence (whose address is the owner's), the shared
    // guessing state and (one Redis) the device verifier in one read, and the
    // binding's time to live, which tells a binding on probation. In a
    // cluster each is a GET of its own: a slot on the move answers a read of
    // several keys with TRYAGAIN until it has moved.
    const std::string binding = schema_->Binding(reg->normalizedId);
    std::vector<std::string> keys{binding, schema_->Presence(reg->normalizedId), schema_->Guesses(reg->normalizedId)};
    if (!schema_->clustered()) keys.push_back(schema_->Device(reg->normalizedId));
    struct Join {
        Stored s;
        int left = 2;
        bool failed = false;
    };
    auto j = std::make_shared<Join>();
    const bool clustered = schema_->clustered();
    if (clustered) j->left = 1;  // the expiry is in the value
    auto finish = [this, j, done] {
        if (--j->left > 0) return;
        if (j->failed) {
            s_.stats_.Drop(DropCount::StoreWaiting);
            return;
        }
        done(j->s);
    };
    const bool timed = clustered || redis_->Command(binding, {"PTTL", binding}, [j, finish](const redisReply* r) {
        if (!r || r->type != REDIS_REPLY_INTEGER) {
            j->failed = true;
        } else if (r->integer > 0 && r->integer <= std::int64_t{ProbationSeconds} * 1000) {
            // Made with the probation's time to live, which only a use after
            // the probation lengthens.
            j->s.binding.probation = true;
            j->s.binding.used = WallSeconds() - (ProbationSeconds - static_cast<std::uint32_t>(r->integer / 1000));
        }
        finish();
    });
    if (!timed) {
        s_.stats_.Drop(DropCount::StoreWaiting);
        return;
    }
    redis_->GetMany(keys, [j, finish](std::span<const redisReply* const> v) {
        for (const redisReply* r : v)
            if (!r) {
                j->failed = true;
                finish();
                return;
            }
        const std::uint32_t now = WallSeconds();
        auto parsed =
            v[0]->type == REDIS_REPLY_STRING ? RedisSchema::ParseBinding(Text(v[0])) : RedisSchema::ParsedBinding{};
        if (v[0]->type == REDIS_REPLY_STRING && (parsed.expiresAt == 0 || parsed.expiresAt > now)) {
            j->s.result = StoreResult::Found;
            j->s.binding.hash = std::move(parsed.hash);
            j->s.binding.hasDevice = parsed.hasDevice;
            std::memcpy(j->s.binding.device.data(), parsed.device.data(), parsed.device.size());
            if (parsed.expiresAt != 0 && parsed.expiresAt - now <= ProbationSeconds) {
                // A cluster binding made with the probation's expiry (see the PTTL above).
                j->s.binding.probation = true;
                j->s.binding.used = parsed.expiresAt - ProbationSeconds;
            }
        } else {
            j->s.result = StoreResult::Missing;  // none, or one that has expired and waits for the sweep
        }
        Location owner;
        if (v[1]->type == REDIS_REPLY_STRING && ParsePresenceValue(Text(v[1]), owner))
            j->s.presenceOwner = owner.address;
        if (v[2]->type == REDIS_REPLY_STRING) j->s.hasGuesses = ParseGuesses(Text(v[2]), j->s.guesses);
        if (v.size() > 3 && v[3]->type == REDIS_REPLY_STRING && v[3]->len == DeviceVerifierSize) {
            j->s.binding.hasDevice = true;
            std::memcpy(j->s.binding.device.data(), v[3]->str, DeviceVerifierSize);
        }
        finish();
    });
}

void Worker::CreateBinding(const RegistrationPtr& reg, std::string hash, std::function<void(StoreResult)> done)
{
    const DeviceVerifier* device = reg->hasDevice ? &reg->device : nullptr;
    if (!Shared()) {
        StoreResult r;
        {
            Timed t(s_.stats_.storeLatency);
            r = s_.store_->Create(reg->normalizedId, hash, reg->from.address, WallSeconds(), device);
        }
        if (r == StoreResult::Error) s_.stats_.storeErrors.fetch_add(1, std::memory_order_relaxed);
        done(r);
        return;
    }
    const std::string key = schema_->Binding(reg->normalizedId);
    const std::uint32_t now = WallSeconds();
    const std::string value = schema_->BindingValue(hash, device, now + ProbationSeconds);
    const std::string ttl = std::to_string(ProbationSeconds);
    auto answered = [done](const redisReply* r) {
        if (r && (r->type == REDIS_REPLY_STATUS || (r->type == REDIS_REPLY_INTEGER && r->integer == 1)))
            done(StoreResult::Created);
        else if (r && (r->type == REDIS_REPLY_NIL || r->type == REDIS_REPLY_INTEGER))
            done(StoreResult::Exists);  // another server bound it first
        else
            done(StoreResult::Error);
    };
    const std::string script = CompactScript(CreateCompactBody);
    const std::string at = std::to_string(now);
    const bool sent = schema_->clustered() ? redis_->Command(key, {"EVAL", script, "1", key, at, value}, answered, true)
                                           : redis_->Command(key, {"SET", key, value, "NX", "EX", ttl}, answered, true);
    if (!sent) {
        s_.stats_.Drop(DropCount::StoreWaiting);
        return;
    }
    if (device && !schema_->clustered()) {
        const std::string deviceKey = schema_->Device(reg->normalizedId);
        const std::string v(reinterpret_cast<const char*>(device->data()), device->size());
        redis_->Command(deviceKey, {"SET", deviceKey, v, "EX", ttl}, nullptr, true);
    }
}

void Worker::TouchBinding(const Registration& reg, bool confirm)
{
    if (!Shared()) {
        Timed t(s_.stats_.storeLatency);
        s_.store_->Touch(reg.normalizedId, reg.from.address, WallSeconds(), confirm);
        return;
    }
    // The binding's full time to live, from now: that both records the use
    // and ends a probation.
    const std::uint64_t life = std::uint64_t{s_.options_.bindingTtlDays} * 86400;
    const std::string seconds = std::to_string(life);
    const std::string key = schema_->Binding(reg.normalizedId);
    if (schema_->clustered()) {
        const std::uint32_t now = WallSeconds();
        const std::string script = CompactScript(UpdateCompactBody);
        const std::string at = std::to_string(now);
        const std::string expiry =
            RedisSchema::ExpiryBytes(static_cast<std::uint32_t>(std::min<std::uint64_t>(now + life, UINT32_MAX)));
        redis_->Command(key, {"EVAL", script, "1", key, at, expiry}, nullptr, true);
        return;
    }
    redis_->Command(key, {"EXPIRE", key, seconds}, nullptr, true);
    {
        const std::string deviceKey = schema_->Device(reg.normalizedId);
        redis_->Command(deviceKey, {"EXPIRE", deviceKey, seconds}, nullptr, true);
    }
}

void Worker::StoreDevice(const Registration& reg, bool probation)
{
    if (!Shared()) {
        Timed t(s_.stats_.storeLatency);
        s_.store_->SetDevice(reg.normalizedId, reg.device);
        return;
    }
    const std::string v(reinterpret_cast<const char*>(reg.device.data()), reg.device.size());
    if (schema_->clustered()) {
        const std::string key = schema_->Binding(reg.normalizedId);
        const std::string script = CompactScript(UpdateCompactBody);
        const std::string at = std::to_string(WallSeconds());
        redis_->Command(key, {"EVAL", script, "1", key, at, "", v}, nullptr, true);
        return;
    }
    const std::string key = schema_->Device(reg.normalizedId);
    const std::string ttl =
        std::to_string(probation ? std::uint64_t{ProbationSeconds} : std::uint64_t{s_.options_.bindingTtlDays} * 86400);
    redis_->Command(key, {"SET", key, v, "EX", ttl}, nullptr, true);
}

void Worker::SetPresence(const RegistrationPtr& reg, std::function<void()> done)
{
    const std::string key = schema_->Presence(reg->normalizedId);
    const std::string value = PresenceValue({reg->from.address, reg->chatPort});
    const std::string ttl = std::to_string(s_.options_.presenceTtl);
    const bool sent = redis_->Command(
        key, {"SET", key, value, "EX", ttl},
        [this, done](const redisReply* r) {
            if (!r || r->type != REDIS_REPLY_STATUS) {
                s_.stats_.Drop(DropCount::StoreWaiting);
                return;
            }
            done();
        },
        true);
    if (!sent) s_.stats_.Drop(DropCount::StoreWaiting);
}

void Worker::SendQueries()
{
    if (queries_.empty()) return;
    auto batch = std::make_shared<std::vector<PendingQuery>>(std::move(queries_));
    queries_.clear();
    std::vector<std::string> keys;
    keys.reserve(batch->size());
    for (const auto& q : *batch) keys.push_back(q.key);
    redis_->GetMany(keys, [this, batch](std::span<const redisReply* const> values) {
        for (std::size_t i = 0; i < batch->size(); ++i) {
            const redisReply* value = values[i];
            const PendingQuery& q = (*batch)[i];
            // No answer while Redis does not answer: "offline" would turn
            // every contact red; the client asks again on its schedule.
            if (!value) {
                s_.stats_.Drop(DropCount::StoreWaiting);
                continue;
            }
            Location where;
            const bool online = value->type == REDIS_REPLY_STRING && ParsePresenceValue(Text(value), where);
            if (!q.unregistration) {
                AnswerQuery(q.asked, q.from, online ? &where : nullptr);
                continue;
            }
            auto answer = [this, asked = q.asked, from = q.from] {
                s_.stats_.Answer(AnswerCount::Unregistration);
                Queue(from, BuildUnregistrationReply(asked));
            };
            if (!online || where.address != q.from.address) {
                answer();  // nothing to change
                continue;
            }
            const std::string address = FormatIpv4(q.from.address);
            const bool sent = redis_->Command(q.key, {"EVAL", ClearIfAtScript, "1", q.key, address},
                                              [this, answer](const redisReply* r) {
                                                  if (!r || r->type != REDIS_REPLY_INTEGER) {
                                                      s_.stats_.Drop(DropCount::StoreWaiting);
                                                      return;
                                                  }
                                                  answer();
                                              });
            if (!sent) s_.stats_.Drop(DropCount::StoreWaiting);
        }
    });
}

void Worker::AdmitGuess(const Registration& reg, bool owner, std::function<void(bool, const Guesses&)> done)
{
    // The turn lasts longer than any hash takes; the wrong word's count then
    // sets the real time of the next one.
    constexpr std::uint64_t LeaseMs = 2000;
    const std::string key = schema_->Guesses(reg.normalizedId);
    const std::string script = AdmitGuessScript();
    const std::string now = std::to_string(WallMs());
    const std::string lease = std::to_string(LeaseMs);
    const bool sent = redis_->Command(
        key, {"EVAL", script, "1", key, owner ? "1" : "0", now, lease}, [this, done](const redisReply* r) {
            Guesses g;
            if (!r || r->type != REDIS_REPLY_STRING || r->len < 2 || !ParseGuesses(Text(r).substr(2), g)) {
                s_.stats_.Drop(DropCount::StoreWaiting);
                return;
            }
            done(r->str[0] == '1', g);
        });
    if (!sent) s_.stats_.Drop(DropCount::StoreWaiting);
}

void Worker::SharedWrongWord(const Registration& reg, bool owner)
{
    const std::string key = schema_->Guesses(reg.normalizedId);
    const std::string script = WrongGuessScript();
    const std::string now = std::to_string(WallMs());
    const std::string free = std::to_string(FreeGuesses);
    const std::string longest = std::to_string(MaxGuessDelayMs);
    const std::string quiet = std::to_string(ForgetGuessesMs);
    const std::uint64_t id = reg.key;
    redis_->Command(key, {"EVAL", script, "1", key, owner ? "1" : "0", now, free, longest, quiet},
                    [this, id](const redisReply* r) {
                        Guesses g;
                        if (r && r->type == REDIS_REPLY_STRING && ParseGuesses(Text(r), g)) Mirror(id, &g);
                    });
}

void Worker::SharedRightWord(const Registration& reg, bool owner)
{
    const std::string key = schema_->Guesses(reg.normalizedId);
    const std::string script = RightGuessScript();
    const std::string now = std::to_string(WallMs());
    redis_->Command(key, {"EVAL", script, "1", key, owner ? "1" : "0", now}, nullptr);
}

void Worker::TakeSharedNewId(bool proven, std::function<void(bool)> done)
{
    const std::uint64_t second = WallMs() / 1000;
    const std::string key = schema_->NewIds(proven, second);
    const double rate = proven ? s_.MarkedNewIdRate() : s_.PlainNewIdRate();
    const auto allowance = static_cast<long long>(std::max(1.0, rate));
    const bool sent = redis_->Command(key, {"INCR", key}, [this, done, allowance](const redisReply* r) {
        if (!r || r->type != REDIS_REPLY_INTEGER) {
            s_.stats_.Drop(DropCount::StoreWaiting);
            return;
        }
        done(r->integer <= allowance);
    });
    if (!sent) {
        s_.stats_.Drop(DropCount::StoreWaiting);
        return;
    }
    redis_->Command(key, {"EXPIRE", key, "5"}, nullptr);
}

}  // namespace parlino::directory
