// How one server thread answers each request (see Worker.h). The store behind
// it is reached through WorkerStore.cpp, the same for SQLite and Redis.
#include "Cookies.h"
#include "RedisSchema.h"
#include "Server.h"
#include "Worker.h"

#include <sodium.h>
#include <time.h>

namespace parlino::directory {
namespace {

// A source whose query was answered keeps its own rate bucket this long:
// longer than the 60 s between the program's queries, shorter than a presence
// (so that registered clients are the last to give way in a full table).
constexpr std::uint64_t QueryMemoryMs = 90'000;
constexpr std::uint32_t TouchEvery = 86400;  // seconds: a binding's use is written at most daily

bool Replyable(std::uint32_t a)
{
    // No replies to 0.0.0.0, multicast, reserved or broadcast sources.
    return a != 0 && (a >> 28) != 0xE && (a >> 28) != 0xF;
}

std::uint32_t WallSeconds() { return static_cast<std::uint32_t>(time(nullptr)); }

RequestCount CountOf(RequestKind kind)
{
    switch (kind) {
    case RequestKind::Registration:
        return RequestCount::Registration;
    case RequestKind::Query:
        return RequestCount::Query;
    case RequestKind::Unregistration:
        return RequestCount::Unregistration;
    case RequestKind::CookieRequest:
        break;
    }
    return RequestCount::CookieRequest;
}

}  // namespace

std::uint64_t WallMs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

SourceLimiter::Key Worker::LimitKey(const Peer& p)
{
    return p.proven ? SourceLimiter::SocketKey(p.address, p.replyPort) : SourceLimiter::Key{p.address};
}

void Worker::Handle(std::span<const std::uint8_t> datagram, Peer from, std::uint16_t sourcePort)
{
    auto& stats = s_.stats_;
    if (!Replyable(from.address) || sourcePort == 0) {
        stats.Drop(DropCount::Malformed);
        return;
    }
    const auto request = DecodeRequest(datagram);
    if (!request) {
        // Counted against its source all the same, so that a flood of
        // garbage takes from the source's bucket too.
        s_.limiter_.Allow(from.address, s_.NowMs());
        stats.Drop(DropCount::Malformed);
        return;
    }
    bool aging = false;
    if (request->marked) {
        // A marked request is answered where it came from: the program sends
        // from its reply socket, and behind a router that is the only port on
        // which an answer reaches it.
        from.replyPort = sourcePort;
        if (request->kind != RequestKind::CookieRequest) {
            const auto check = s_.cookies_.Verify(request->cookie, from.address, sourcePort, WallSeconds());
            from.proven = check != CookieJar::Check::Invalid;
            aging = check == CookieJar::Check::Aging;
        }
    }
    // A proven source (its cookie shows it receives our answers at that port)
    // has a bucket of its own from the start, which others at its address,
    // behind the same router, cannot empty.
    const std::uint64_t nowMs = s_.NowMs();
    if (from.proven && !s_.limiter_.Known(LimitKey(from), nowMs))
        s_.limiter_.Remember(LimitKey(from), nowMs + QueryMemoryMs, nowMs);
    if (!s_.limiter_.Allow(LimitKey(from), nowMs)) {
        stats.Drop(DropCount::RateLimited);
        return;
    }
    stats.Request(CountOf(request->kind), request->marked);
    if (aging) SendCookie(from, sourcePort);  // the next one, before this goes stale
    if (request->marked && !from.proven) {
        // A cookie request, or a request whose cookie is not taken: asked
        // again with this one, it counts.
        SendCookie(from, sourcePort);
        return;
    }
    if (!request->marked && request->kind == RequestKind::Registration && sourcePort == wire::ReplyPort) {
        // Sent from UDP 18231: a program that sends from its reply socket, as
        // a Parlino program does (a plain program sends from a port of its
        // own). It is offered a cookie beside the plain answer.
        SendCookie(from, sourcePort);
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
    case RequestKind::CookieRequest:
        break;
    }
}

void Worker::SendCookie(Peer to, std::uint16_t sourcePort)
{
    to.replyPort = sourcePort;
    s_.stats_.Answer(AnswerCount::Cookie);
    Queue(to, wire::BuildCookieReply(s_.cookies_.Make(to.address, sourcePort, WallSeconds())));
}

void Worker::HandleQuery(const Request& r, Peer from)
{
    const std::string id = NormalizeId(r.id);
    if (Shared()) {
        // Asked of Redis with the other queries of this batch.
        queries_.push_back({std::string(r.id), from, schema_->Presence(id), false});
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

void Worker::AnswerQuery(std::string_view id, Peer from, const Location* where)
{
    // The reply echoes the ID as asked: the program compares it ignoring case.
    s_.stats_.Answer(where ? AnswerCount::QueryOnline : AnswerCount::QueryOffline);
    Queue(from, where ? BuildQueryReply(id, where->address, where->port) : BuildQueryReply(id));
    const std::uint64_t now = s_.NowMs();
    s_.limiter_.Remember(LimitKey(from), now + QueryMemoryMs, now);
}

void Worker::HandleUnregistration(const Request& r, Peer from)
{
    const std::string id = NormalizeId(r.id);
    if (Shared()) {
        // Read with this batch's queries; only a presence at this address is
        // then deleted, so an unregistration that changes nothing costs one read.
        queries_.push_back({std::string(r.id), from, schema_->Presence(id), true});
        return;
    }
    s_.table_.Visit(s_.keyer_.IdKey(id), [&](IdEntry* e, IdTable::GuessSlot&) {
        if (e && e->online && e->address == from.address) e->online = false;
        return 0;
    });
    s_.stats_.Answer(AnswerCount::Unregistration);
    Queue(from, BuildUnregistrationReply(r.id));
}

void Worker::HandleRegistration(const Request& r, Peer from)
{
    auto reg = std::make_shared<Registration>();
    reg->normalizedId = NormalizeId(r.id);
    reg->key = s_.keyer_.IdKey(reg->normalizedId);
    reg->tag = s_.keyer_.PairTag(reg->normalizedId, r.word);
    reg->from = from;
    reg->chatPort = r.port;
    reg->opcode = r.opcode;
    reg->payload.assign(r.payload);
    reg->word.assign(r.word);
    reg->id.assign(r.id);
    if (!r.device.empty()) {
        DeviceToken token;
        if (sodium_hex2bin(token.data(), token.size(), r.device.data(), r.device.size(), nullptr, nullptr, nullptr)
            == 0) {
            reg->hasDevice = true;
            reg->device = MakeDeviceVerifier(token, reg->normalizedId, reg->word);
        }
        sodium_memzero(token.data(), token.size());
    }
    const std::uint32_t deviceCheck = reg->hasDevice ? DeviceCheck(reg->device) : 0;
    const std::uint64_t nowMs = WallMs();
    enum class Next { Accept, Refuse, BackedOff, Look };
    const Next next = s_.table_.Visit(reg->key, [&](const IdEntry* e, IdTable::GuessSlot& slot) {
        const Guesses* g = slot.Find();
        const bool ownerAddress = e && e->IsOwner(from.address);
        if (e && e->hasTag && Keyer::Equal(e->tag, reg->tag)) {
            // The right word, known: a refresh. From anyone but the owner it
            // waits out a backoff like any word, or the backoff would not slow
            // guessing at all (a right guess would be taken at once).
            const bool owner = ownerAddress || (deviceCheck != 0 && e->deviceCheck == deviceCheck);
            return !owner && g && !g->MayGuess(false, nowMs) ? Next::BackedOff : Next::Accept;
        }
        if (g && g->hasRefused && Keyer::Equal(g->refused, reg->tag)) return Next::Refuse;
        // A device token is held against the store before any backoff.
        if (!reg->hasDevice && g && !g->MayGuess(ownerAddress, nowMs)) return Next::BackedOff;
        return Next::Look;
    });
    switch (next) {
    case Next::Accept:
        Accept(reg);
        return;
    case Next::Refuse:
        Refuse(reg->id, from, reg->key);
        return;
    case Next::BackedOff:
        s_.stats_.Drop(DropCount::BackedOff);
        return;
    case Next::Look:
        break;
    }
    // No store round trip for a source or an ID with a hash under way, unless
    // a device token may spare the hash.
    if (!reg->hasDevice && s_.hashes_->Busy(from.address, reg->key)) {
        s_.stats_.Drop(DropCount::HashBusy);
        return;
    }
    LookUp(reg, [this, reg](const Stored& stored) { LookedUp(reg, stored); });
}

void Worker::LookedUp(const RegistrationPtr& reg, const Stored& stored)
{
    auto& stats = s_.stats_;
    switch (stored.result) {
    case StoreResult::Found: {
        reg->looked = true;
        reg->storeUsed = stored.binding.used;
        reg->probation = stored.binding.probation;
        reg->storeDeviceCheck = stored.binding.hasDevice ? DeviceCheck(stored.binding.device) : 0;
        reg->owner = stored.presenceOwner != 0 ? stored.presenceOwner : stored.binding.address;
        if (reg->hasDevice && stored.binding.hasDevice
            && sodium_memcmp(reg->device.data(), stored.binding.device.data(), DeviceVerifierSize) == 0) {
            // The word this program proved before: taken without a hash and
            // whatever wrong words came from elsewhere.
            stats.deviceAccepts.fetch_add(1, std::memory_order_relaxed);
            Accept(reg);
            return;
        }
        MayHash(reg, stored, reg->owner != 0 && reg->owner == reg->from.address);
        return;
    }
    case StoreResult::Missing: {
        // Programs that proved they receive our answers have an allowance of
        // their own, which forged sources cannot reach.
        const bool proven = reg->from.proven;
        auto limited = [&stats, proven] {
            stats.Drop(DropCount::NewIdLimited);
            (proven ? stats.newIdsMarkedLimited : stats.newIdsPlainLimited).fetch_add(1, std::memory_order_relaxed);
        };
        if (!(proven ? s_.newIdsMarked_ : s_.newIdsPlain_).Take(reg->from.address, s_.NowMs())) {
            limited();
            return;
        }
        if (!Shared()) {
            Submit(reg, HashJob::Kind::Create, {});
            return;
        }
        TakeSharedNewId(proven, [this, reg, limited](bool taken) {
            if (!taken) {
                limited();
                return;
            }
            Submit(reg, HashJob::Kind::Create, {});
        });
        return;
    }
    default:
        stats.Drop(DropCount::StoreWaiting);
        return;
    }
}

void Worker::MayHash(const RegistrationPtr& reg, const Stored& stored, bool owner)
{
    const std::uint64_t nowMs = WallMs();
    if (!Shared()) {
        // The table decides (a request with a device token skipped the look on arrival).
        const bool may = s_.table_.Visit(reg->key, [&](const IdEntry*, IdTable::GuessSlot& slot) {
            const Guesses* g = slot.Find();
            return !g || g->MayGuess(owner, nowMs);
        });
        if (!may) {
            s_.stats_.Drop(DropCount::BackedOff);
            return;
        }
        Submit(reg, HashJob::Kind::Verify, stored.binding.hash);
        return;
    }
    // Shared by every server: the store decides, and a word that would start
    // or lengthen the backoff takes its turn there first, so that servers do
    // not guess side by side.
    Mirror(reg->key, stored.hasGuesses ? &stored.guesses : nullptr);
    if (stored.hasGuesses) {
        if (!stored.guesses.MayGuess(owner, nowMs)) {
            s_.stats_.Drop(DropCount::BackedOff);
            return;
        }
        const unsigned failures = owner ? stored.guesses.ownerFailures : stored.guesses.failures;
        if (failures + 1 >= FreeGuesses) {
            AdmitGuess(*reg, owner, [this, reg, hash = stored.binding.hash](bool admitted, const Guesses& now) {
                Mirror(reg->key, &now);
                if (!admitted) {
                    s_.stats_.Drop(DropCount::BackedOff);
                    return;
                }
                Submit(reg, HashJob::Kind::Verify, hash);
            });
            return;
        }
    }
    Submit(reg, HashJob::Kind::Verify, stored.binding.hash);
}

void Worker::Mirror(std::uint64_t key, const Guesses* shared)
{
    if (!shared) {
        s_.table_.Visit(key, [&](IdEntry*, IdTable::GuessSlot& slot) {
            if (Guesses* g = slot.Find()) g->failures = g->ownerFailures = 0, g->retryAtMs = g->ownerRetryAtMs = 0;
            return 0;
        });
        return;
    }
    s_.table_.Use(key, s_.NowSeconds(), s_.options_.presenceTtl, [&](IdEntry&, IdTable::GuessSlot& slot) {
        Guesses& g = slot.Get(WallMs());
        g.failures = shared->failures;
        g.retryAtMs = shared->retryAtMs;
        g.ownerFailures = shared->ownerFailures;
        g.ownerRetryAtMs = shared->ownerRetryAtMs;
        return 0;
    });
}

void Worker::Submit(const RegistrationPtr& reg, HashJob::Kind kind, std::string storedHash)
{
    auto job = std::make_unique<HashJob>();
    job->kind = kind;
    job->key = reg->key;
    job->source = reg->from.address;
    job->storedHash = std::move(storedHash);
    job->compact = kind == HashJob::Kind::Create && schema_ && schema_->clustered();
    job->word = reg->word;
    job->context = reg;
    if (s_.hashes_->Submit(std::move(job)) != HashPool::Submitted::Queued) s_.stats_.Drop(DropCount::HashBusy);
}

void Worker::HashesFinished()
{
    for (auto& job : s_.hashes_->TakeFinished()) {
        auto reg = std::static_pointer_cast<Registration>(job->context);
        if (job->kind == HashJob::Kind::Create) {
            if (!job->verified) {  // hashing failed (out of memory)
                s_.stats_.Drop(DropCount::StoreWaiting);
                continue;
            }
            CreateBinding(reg, std::move(job->newHash), [this, reg](StoreResult result) {
                if (result == StoreResult::Created) {
                    s_.stats_.created.fetch_add(1, std::memory_order_relaxed);
                    reg->looked = true;
                    reg->probation = true;
                    reg->storeUsed = WallSeconds();
                    reg->storeDeviceCheck = reg->hasDevice ? DeviceCheck(reg->device) : 0;
                    Accept(reg);
                } else {
                    // Bound meanwhile (the client's next try checks its word
                    // against that binding), or the store did not answer.
                    s_.stats_.Drop(result == StoreResult::Exists ? DropCount::HashBusy : DropCount::StoreWaiting);
                }
            });
            continue;
        }
        if (!job->verified) {
            WrongWord(reg, reg->owner != 0 && reg->owner == reg->from.address);
            Refuse(reg->id, reg->from, reg->key);
            continue;
        }
        Accept(reg);
    }
}

void Worker::Accept(const RegistrationPtr& reg)
{
    if (!Shared()) {
        PutInForce(reg);
        return;
    }
    // Presence is shared; answered once the store holds it.
    SetPresence(reg, [this, reg] { PutInForce(reg); });
}

void Worker::PutInForce(const RegistrationPtr& reg)
{
    const std::uint32_t now = s_.NowSeconds();
    const std::uint32_t ttl = s_.options_.presenceTtl;
    const std::uint32_t wall = WallSeconds();
    const std::uint32_t deviceCheck = reg->hasDevice ? DeviceCheck(reg->device) : 0;
    bool touch = false, confirm = false, device = false, forget = false, ownerWord = false, probation = false;
    s_.table_.Use(reg->key, now, ttl, [&](IdEntry& e, IdTable::GuessSlot& slot) {
        ownerWord = e.IsOwner(reg->from.address);
        if (Guesses* g = slot.Find(); g && (g->failures || g->ownerFailures)) {
            forget = true;
            if (g->RightWord(ownerWord)) slot.Clear();
        }
        if (reg->looked) {
            e.probation = reg->probation;
            if (reg->storeUsed != 0)
                e.storeUsed = reg->probation ? reg->storeUsed : std::max(e.storeUsed, reg->storeUsed);
            e.deviceCheck = reg->storeDeviceCheck;
        }
        const bool moved = e.address != reg->from.address;
        e.tag = reg->tag;
        e.hasTag = true;
        e.lastSeen = now;
        e.address = reg->from.address;
        e.port = reg->chatPort;
        e.online = !Shared();  // with Redis the presence lives there
        e.marked = reg->from.proven;
        if (e.probation) {
            // Confirmed by a use some minutes after it was made: a program keeps it up.
            if (e.storeUsed != 0 && wall - e.storeUsed >= s_.options_.confirmAfter) {
                confirm = true;
                e.probation = false;
                e.storeUsed = wall;
            }
        } else if (moved || wall - e.storeUsed >= TouchEvery) {
            touch = true;
            e.storeUsed = wall;
        }
        if (deviceCheck != 0 && e.deviceCheck != deviceCheck) {
            device = true;
            e.deviceCheck = deviceCheck;
        }
        probation = e.probation;
    });
    if (touch || confirm) TouchBinding(*reg, confirm);
    if (confirm) s_.stats_.confirmed.fetch_add(1, std::memory_order_relaxed);
    if (device) StoreDevice(*reg, probation);
    if (forget && Shared()) SharedRightWord(*reg, ownerWord);
    s_.stats_.Answer(AnswerCount::Registration);
    Queue(reg->from, wire::BuildDatagram(reg->opcode, {reg->payload}));
    // A program with its own code letter lights its directory indicator only
    // on a "w" reply: it gets one beside the echo of its registration.
    if (reg->opcode != wire::DefaultAppCode) {
        s_.stats_.Answer(AnswerCount::Lamp);
        Queue(reg->from, wire::BuildDatagram(wire::DefaultAppCode, {reg->id}));
    }
    const std::uint64_t nowMs = s_.NowMs();
    s_.limiter_.Remember(LimitKey(reg->from), nowMs + std::uint64_t{ttl} * 1000, nowMs);
}

void Worker::WrongWord(const RegistrationPtr& reg, bool owner)
{
    const std::uint64_t nowMs = WallMs();
    s_.table_.Use(reg->key, s_.NowSeconds(), s_.options_.presenceTtl, [&](IdEntry& e, IdTable::GuessSlot& slot) {
        if (e.address == 0) e.address = reg->owner;  // the owner as stored, after a restart
        if (e.deviceCheck == 0) e.deviceCheck = reg->storeDeviceCheck;
        Guesses& g = slot.Get(nowMs);
        if (!Shared()) g.WrongWord(owner, nowMs);  // else counted in the store, and mirrored from its answer
        g.refused = reg->tag;
        g.hasRefused = true;
        return 0;
    });
    if (Shared()) SharedWrongWord(*reg, owner);
}

void Worker::Refuse(std::string_view id, Peer from, std::uint64_t key)
{
    // A plain "!" goes to UDP 18231 of the sender's address. When a Parlino
    // program holds the ID from that address (its presence came marked, or
    // the binding keeps its device verifier), that is where it listens: the
    // "!" would reach it instead of the sender (anyone behind the same router,
    // or anyone forging the address) and make it ask its user for another
    // identity. Its own requests are marked, so this one is not from it.
    if (!from.proven) {
        const bool held = s_.table_.Visit(key, [&](const IdEntry* e, IdTable::GuessSlot&) {
            return e && (e->marked || e->deviceCheck != 0) && e->IsOwner(from.address);
        });
        if (held) {
            s_.stats_.Drop(DropCount::RefusalWithheld);
            return;
        }
    }
    s_.stats_.Answer(AnswerCount::Refused);
    s_.LogRefusal(id, from.address);
    Queue(from, BuildRefusedReply(id));
}

}  // namespace parlino::directory
