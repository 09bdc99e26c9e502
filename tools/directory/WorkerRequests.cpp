// How one server thread answers each request (see Worker.h).
#include "RedisLink.h"
#include "Server.h"
#include "Worker.h"

#include <hiredis/hiredis.h>
#include <time.h>

namespace parlino::directory {
namespace {

// A source whose query was answered keeps its own rate bucket this long:
// longer than the 60 s between the program's queries, shorter than a presence
// (so that registered clients are the last to give way in a full table).
constexpr std::uint64_t QueryMemoryMs = 90'000;
constexpr std::uint32_t TouchEvery = 86400;  // seconds: a binding's use is written at most daily

// Deletes the presence only when it still names this address.
constexpr std::string_view ClearIfAtScript =
    "local v = redis.call('GET', KEYS[1]) "
    "if v and string.sub(v, 1, string.len(ARGV[1]) + 1) == ARGV[1] .. ' ' then "
    "  return redis.call('DEL', KEYS[1]) end "
    "return 0";

bool Replyable(std::uint32_t a)
{
    // No replies to 0.0.0.0, multicast, reserved or broadcast sources.
    return a != 0 && (a >> 28) != 0xE && (a >> 28) != 0xF;
}

std::string Key(std::string_view prefix, std::string_view id)
{
    std::string k(prefix);
    k.append(id);
    return k;
}

std::uint32_t WallSeconds() { return static_cast<std::uint32_t>(time(nullptr)); }

}  // namespace

void Worker::Handle(std::span<const std::uint8_t> datagram, Peer from)
{
    auto& stats = s_.stats_;
    if (!Replyable(from.address)) {
        stats.malformed.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!s_.limiter_.Allow(from.address, s_.NowMs())) {
        stats.limited.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const auto request = DecodeRequest(datagram);
    if (!request) {
        stats.malformed.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    switch (request->kind) {
    case RequestKind::Registration:
        HandleRegistration(*request, from);
        break;
    case RequestKind::Query:
        HandleQuery(*request, from);
        break;
    case RequestKind::Unregistration:
        HandleUnregistration(*request, from);
        break;
    }
}

void Worker::HandleQuery(const Request& r, Peer from)
{
    const std::string id = NormalizeId(r.id);
    if (redis_) {
        // No answer while Redis does not answer: "offline" would turn every
        // contact red; the client asks again on its schedule.
        if (!redis_->up()) {
            s_.stats_.waiting.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        queries_.push_back({std::string(r.id), from, Key(RedisPresencePrefix, id)});
        return;
    }
    const std::uint32_t now = s_.NowSeconds();
    const std::uint32_t ttl = s_.options_.presenceTtl;
    Location where;
    const bool online = s_.table_.Visit(s_.keyer_.IdKey(id), [&](const IdEntry* e, IdTable::GuessSlot&) {
        if (!e || !e->IsOnline(now, ttl)) return false;
        where = {e->address, e->port};
        return true;
    });
    AnswerQuery(r.id, from, online ? &where : nullptr);
}

void Worker::SendQueries()
{
    if (queries_.empty()) return;
    auto batch = std::make_shared<std::vector<PendingQuery>>(std::move(queries_));
    queries_.clear();
    std::vector<std::string_view> args{"MGET"};
    args.reserve(batch->size() + 1);
    for (const auto& q : *batch) args.push_back(q.key);
    const bool sent = redis_->CommandArgv(args, [this, batch](const redisReply* reply) {
        if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements != batch->size()) {
            s_.stats_.waiting.fetch_add(batch->size(), std::memory_order_relaxed);
            return;
        }
        for (std::size_t i = 0; i < batch->size(); ++i) {
            const redisReply* value = reply->element[i];
            Location where;
            const bool online =
                value->type == REDIS_REPLY_STRING && ParsePresenceValue({value->str, value->len}, where);
            AnswerQuery((*batch)[i].asked, (*batch)[i].from, online ? &where : nullptr);
        }
    });
    if (!sent) s_.stats_.waiting.fetch_add(batch->size(), std::memory_order_relaxed);
}

void Worker::AnswerQuery(std::string_view id, Peer from, const Location* where)
{
    // The reply echoes the ID as asked: the program compares it ignoring case.
    Queue(from, where ? BuildQueryReply(id, where->address, where->port) : BuildQueryReply(id));
    const std::uint64_t now = s_.NowMs();
    s_.limiter_.Remember(from.address, now + QueryMemoryMs, now);
}

void Worker::HandleUnregistration(const Request& r, Peer from)
{
    const std::string id = NormalizeId(r.id);
    if (redis_) {
        std::string asked(r.id);
        const std::string key = Key(RedisPresencePrefix, id);
        const std::string address = FormatIpv4(from.address);
        const bool sent =
            redis_->Command({"EVAL", ClearIfAtScript, "1", key, address}, [this, asked, from](const redisReply* reply) {
                if (!reply || reply->type != REDIS_REPLY_INTEGER) {
                    s_.stats_.waiting.fetch_add(1, std::memory_order_relaxed);
                    return;
                }
                Queue(from, BuildUnregistrationReply(asked));
            });
        if (!sent) s_.stats_.waiting.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    s_.table_.Visit(s_.keyer_.IdKey(id), [&](IdEntry* e, IdTable::GuessSlot&) {
        if (e && e->online && e->address == from.address) e->online = false;
        return 0;
    });
    Queue(from, BuildUnregistrationReply(r.id));
}

void Worker::HandleRegistration(const Request& r, Peer from)
{
    const std::string id = NormalizeId(r.id);
    const std::uint64_t key = s_.keyer_.IdKey(id);
    const Tag tag = s_.keyer_.PairTag(id, r.word);
    const std::uint64_t nowMs = s_.NowMs();
    enum class Next { Accept, Refuse, BackedOff, Hash };
    const Next next = s_.table_.Visit(key, [&](const IdEntry* e, IdTable::GuessSlot& slot) {
        if (e && e->hasTag && Keyer::Equal(e->tag, tag)) return Next::Accept;
        const Guesses* g = slot.Find();
        if (!g) return Next::Hash;
        if (g->hasRefused && Keyer::Equal(g->refused, tag)) return Next::Refuse;
        if (!g->MayGuess(e && e->IsOwner(from.address), nowMs)) return Next::BackedOff;
        return Next::Hash;
    });
    switch (next) {
    case Next::Accept: {
        Accepted a;
        a.key = key;
        a.normalizedId = id;
        a.tag = tag;
        a.from = from;
        a.chatPort = r.port;
        a.opcode = r.opcode;
        a.payload.assign(r.payload);
        a.id.assign(r.id);
        Accept(a);
        return;
    }
    case Next::Refuse:
        Refuse(r.id, from);
        return;
    case Next::BackedOff:
        s_.stats_.backedOff.fetch_add(1, std::memory_order_relaxed);
        return;
    case Next::Hash:
        break;
    }
    if (s_.hashes_->Busy(from.address, key)) {  // the client will resend
        s_.stats_.hashBusy.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    auto job = std::make_unique<HashJob>();
    job->key = key;
    job->normalizedId = id;
    job->word.assign(r.word);
    job->payload.assign(r.payload);
    job->id.assign(r.id);
    job->opcode = r.opcode;
    job->source = from.address;
    job->local = from.local;
    job->chatPort = r.port;
    if (!redis_) {
        BindingRecord record;
        const StoreResult found = s_.store_->Lookup(id, record);
        LookedUp(std::move(job), found, record, 0);
        return;
    }
    // The binding and the presence (whose address is the owner's) in one round trip.
    const std::string bindingKey = Key(RedisBindingPrefix, id), presenceKey = Key(RedisPresencePrefix, id);
    HashJob* raw = job.release();
    const bool sent = redis_->Command({"MGET", bindingKey, presenceKey}, [this, raw](const redisReply* reply) {
        std::unique_ptr<HashJob> job(raw);
        if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements != 2) {
            s_.stats_.waiting.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const redisReply* binding = reply->element[0];
        const redisReply* presence = reply->element[1];
        BindingRecord record;
        Location owner;
        if (presence->type == REDIS_REPLY_STRING) ParsePresenceValue({presence->str, presence->len}, owner);
        if (binding->type == REDIS_REPLY_STRING) {
            record.hash.assign(binding->str, binding->len);
            LookedUp(std::move(job), StoreResult::Found, record, owner.address);
        } else {
            LookedUp(std::move(job), StoreResult::Missing, record, owner.address);
        }
    });
    if (!sent) {
        delete raw;
        s_.stats_.waiting.fetch_add(1, std::memory_order_relaxed);
    }
}

void Worker::LookedUp(std::unique_ptr<HashJob> job, StoreResult result, const BindingRecord& record,
                      std::uint32_t presenceOwner)
{
    switch (result) {
    case StoreResult::Found:
        job->kind = HashJob::Kind::Verify;
        job->storedHash = record.hash;
        job->owner = presenceOwner != 0 ? presenceOwner : record.address;
        job->storeUsed = record.used;
        break;
    case StoreResult::Missing:
        job->kind = HashJob::Kind::Create;
        if (!s_.newIds_.Take(job->source, s_.NowMs())) {
            s_.stats_.newIdLimited.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        break;
    default:
        s_.stats_.waiting.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    Submit(std::move(job));
}

void Worker::Submit(std::unique_ptr<HashJob> job)
{
    if (s_.hashes_->Submit(std::move(job)) != HashPool::Submitted::Queued)
        s_.stats_.hashBusy.fetch_add(1, std::memory_order_relaxed);
}

void Worker::HashesFinished()
{
    for (auto& job : s_.hashes_->TakeFinished()) {
        if (job->kind == HashJob::Kind::Create) {
            Created(std::move(job));
            continue;
        }
        const Tag tag = s_.keyer_.PairTag(job->normalizedId, job->word);
        if (!job->verified) {
            WrongWord(*job, tag);
            Refuse(job->id, {job->source, job->local});
            continue;
        }
        Accepted a;
        a.key = job->key;
        a.normalizedId = job->normalizedId;
        a.tag = tag;
        a.from = {job->source, job->local};
        a.chatPort = job->chatPort;
        a.opcode = job->opcode;
        a.payload = job->payload;
        a.id = job->id;
        a.storeUsed = job->storeUsed;
        Accept(a);
    }
}

void Worker::Created(std::unique_ptr<HashJob> job)
{
    if (!job->verified) {  // hashing failed (out of memory)
        s_.stats_.waiting.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    auto accept = [this](const HashJob& j) {
        s_.stats_.created.fetch_add(1, std::memory_order_relaxed);
        Accepted a;
        a.key = j.key;
        a.normalizedId = j.normalizedId;
        a.tag = s_.keyer_.PairTag(j.normalizedId, j.word);
        a.from = {j.source, j.local};
        a.chatPort = j.chatPort;
        a.opcode = j.opcode;
        a.payload = j.payload;
        a.id = j.id;
        a.storeUsed = WallSeconds();
        Accept(a);
    };
    if (!redis_) {
        switch (s_.store_->Create(job->normalizedId, job->newHash, job->source, WallSeconds())) {
        case StoreResult::Created:
            accept(*job);
            break;
        case StoreResult::Exists: {
            // Bound meanwhile: check the word against that binding.
            BindingRecord record;
            job->newHash.clear();
            const StoreResult found = s_.store_->Lookup(job->normalizedId, record);
            if (found == StoreResult::Found) {
                job->kind = HashJob::Kind::Verify;
                job->storedHash = record.hash;
                job->owner = record.address;
                Submit(std::move(job));
            }
            break;
        }
        default:
            s_.stats_.waiting.fetch_add(1, std::memory_order_relaxed);
            break;
        }
        return;
    }
    const std::string key = Key(RedisBindingPrefix, job->normalizedId);
    const std::string ttl = std::to_string(std::uint64_t{s_.options_.bindingTtlDays} * 86400);
    const std::string hash = job->newHash;
    HashJob* raw = job.release();
    const bool sent =
        redis_->Command({"SET", key, hash, "NX", "EX", ttl}, [this, raw, accept](const redisReply* reply) {
            std::unique_ptr<HashJob> job(raw);
            if (reply && reply->type == REDIS_REPLY_STATUS) {
                accept(*job);
            } else if (reply && reply->type == REDIS_REPLY_NIL) {
                // Another instance bound it first: the client's next try checks against that.
                s_.stats_.hashBusy.fetch_add(1, std::memory_order_relaxed);
            } else {
                s_.stats_.waiting.fetch_add(1, std::memory_order_relaxed);
            }
        });
    if (!sent) {
        delete raw;
        s_.stats_.waiting.fetch_add(1, std::memory_order_relaxed);
    }
}

void Worker::Accept(const Accepted& a)
{
    if (!redis_) {
        PutInForce(a);
        return;
    }
    // Presence is shared; answered once Redis holds it.
    const std::string key = Key(RedisPresencePrefix, a.normalizedId);
    const std::string value = PresenceValue({a.from.address, a.chatPort});
    const std::string ttl = std::to_string(s_.options_.presenceTtl);
    auto copy = std::make_shared<Accepted>(a);
    const bool sent = redis_->Command({"SET", key, value, "EX", ttl}, [this, copy](const redisReply* reply) {
        if (!reply || reply->type != REDIS_REPLY_STATUS) {
            s_.stats_.waiting.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        PutInForce(*copy);
    });
    if (!sent) s_.stats_.waiting.fetch_add(1, std::memory_order_relaxed);
}

void Worker::PutInForce(const Accepted& a)
{
    const std::uint32_t now = s_.NowSeconds();
    const std::uint32_t ttl = s_.options_.presenceTtl;
    const std::uint32_t wall = WallSeconds();
    const bool touch = s_.table_.Use(a.key, now, ttl, [&](IdEntry& e, IdTable::GuessSlot& slot) {
        if (Guesses* g = slot.Find(); g && g->RightWord(e.IsOwner(a.from.address))) slot.Clear();
        const bool moved = e.address != a.from.address;
        e.tag = a.tag;
        e.hasTag = true;
        e.lastSeen = now;
        e.address = a.from.address;
        e.port = a.chatPort;
        e.online = !redis_;  // with Redis the presence lives there
        if (a.storeUsed > e.storeUsed) e.storeUsed = a.storeUsed;
        if (!moved && wall - e.storeUsed < TouchEvery) return false;
        e.storeUsed = wall;
        return true;
    });
    if (touch) {
        if (redis_) {
            const std::string key = Key(RedisBindingPrefix, a.normalizedId);
            const std::string seconds = std::to_string(std::uint64_t{s_.options_.bindingTtlDays} * 86400);
            redis_->Command({"EXPIRE", key, seconds}, nullptr);
        } else {
            s_.store_->Touch(a.normalizedId, a.from.address, wall);
        }
    }
    Queue(a.from, wire::BuildDatagram(a.opcode, {a.payload}));
    // A program with its own code letter lights its directory indicator only
    // on a "w" reply: it gets one beside the echo of its registration.
    if (a.opcode != wire::DefaultAppCode) Queue(a.from, wire::BuildDatagram(wire::DefaultAppCode, {a.id}));
    const std::uint64_t nowMs = s_.NowMs();
    s_.limiter_.Remember(a.from.address, nowMs + std::uint64_t{ttl} * 1000, nowMs);
}

void Worker::WrongWord(const HashJob& job, const Tag& tag)
{
    const std::uint64_t nowMs = s_.NowMs();
    s_.table_.Use(job.key, s_.NowSeconds(), s_.options_.presenceTtl, [&](IdEntry& e, IdTable::GuessSlot& slot) {
        if (e.address == 0) e.address = job.owner;  // the owner as stored, after a restart
        Guesses& g = slot.Get(nowMs);
        g.WrongWord(e.IsOwner(job.source), nowMs);
        g.refused = tag;
        g.hasRefused = true;
        return 0;
    });
}

void Worker::Refuse(std::string_view id, Peer from)
{
    s_.stats_.refused.fetch_add(1, std::memory_order_relaxed);
    s_.LogRefusal(id, from.address);
    Queue(from, BuildRefusedReply(id));
}

}  // namespace parlino::directory
