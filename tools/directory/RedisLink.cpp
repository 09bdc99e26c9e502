#include "RedisLink.h"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace parlino::directory {
namespace {

std::uint64_t NowUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000;
}

// The monotonic clock does not jump when the system time is set. Times given to Start and Fail
// must come from it too.
std::uint64_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

}  // namespace

// A link calls this once per loss, guarded by its countedDown_. If four links were all up, the
// first to fall sees 0 and reports; the others see 1 to 3 and stay quiet.
void RedisHealth::LinkDown(const std::string& reason)
{
    const int before = down_.fetch_add(1);
    std::lock_guard lock(logMutex_);
    if (before == 0 && served_ && !reported_) {
        reported_ = true;
        outages_.fetch_add(1);
        std::fprintf(stderr, "parlino-directory: Redis is not answering (%s); requests wait for it\n", reason.c_str());
    }
}

// The count starts at the number of links, so it first reaches 0 when each has finished its
// handshake. Until then served_ is false and losses are not reported.
void RedisHealth::LinkUp()
{
    const int after = down_.fetch_sub(1) - 1;
    std::lock_guard lock(logMutex_);
    if (after != 0) return;
    if (reported_) std::fprintf(stderr, "parlino-directory: Redis answers again\n");
    reported_ = false;
    served_ = true;
}

RedisLink::RedisLink(RedisStore::Target target, std::uint32_t timeoutMs, RedisHealth& health)
    : target_(std::move(target))
    , timeoutMs_(timeoutMs)
    , health_(health)
{
    health_.LinkAdded();
}

RedisLink::~RedisLink()
{
    if (ctx_) {
        redisAsyncContext* c = ctx_;
        ctx_ = nullptr;
        state_ = State::Down;
        redisAsyncFree(c);  // pending callbacks get no reply
    }
    ReleaseHeld(false);
    health_.LinkRemoved(countedDown_);
}

int RedisLink::fd() const { return ctx_ ? ctx_->c.fd : -1; }

short RedisLink::events() const { return static_cast<short>((wantRead_ ? POLLIN : 0) | (wantWrite_ ? POLLOUT : 0)); }

void RedisLink::Start(std::uint64_t nowMs)
{
    // Set before anything can fail, so a failed attempt also waits a second.
    nextAttemptMs_ = nowMs + 1000;
    redisAsyncContext* c = target_.unixPath.empty() ? redisAsyncConnect(target_.host.c_str(), target_.port)
                                                    : redisAsyncConnectUnix(target_.unixPath.c_str());
    if (!c) return;
    if (c->err) {
        redisAsyncFree(c);
        return;
    }
    ctx_ = c;
    c->data = this;
    c->ev.data = this;
    // The hooks must be in place before Send, because queuing a command makes hiredis ask for
    // write events through them.
    c->ev.addRead = [](void* p) { static_cast<RedisLink*>(p)->wantRead_ = true; };
    c->ev.delRead = [](void* p) { static_cast<RedisLink*>(p)->wantRead_ = false; };
    c->ev.addWrite = [](void* p) { static_cast<RedisLink*>(p)->wantWrite_ = true; };
    c->ev.delWrite = [](void* p) { static_cast<RedisLink*>(p)->wantWrite_ = false; };
    c->ev.cleanup = [](void* p) {
        auto* self = static_cast<RedisLink*>(p);
        self->wantRead_ = self->wantWrite_ = false;
    };
    redisAsyncSetConnectCallback(c, &RedisLink::OnConnect);
    redisAsyncSetDisconnectCallback(c, &RedisLink::OnDisconnect);
    state_ = State::Connecting;
    wantWrite_ = true;  // the connect completes when the socket turns writable
    // The handshake goes first; the link is up when PING answers.
    if (!target_.password.empty()) {
        std::vector<std::string_view> auth{"AUTH"};
        if (!target_.user.empty()) auth.push_back(target_.user);
        auth.push_back(target_.password);
        Send(auth, nullptr, true);
    }
    const std::string db = std::to_string(target_.db);
    if (target_.db != 0) Send({"SELECT", db}, nullptr, true);
    Send({"PING"}, nullptr, true);
}

bool RedisLink::Send(const std::vector<std::string_view>& args, Callback done, bool handshake, bool durable)
{
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    argv.reserve(args.size());
    lens.reserve(args.size());
    for (auto a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
    }
    auto* p = new Pending{std::move(done), this, handshake, durable && replicas_ > 0 && NowMs() >= noWaitUntilMs_};
    if (redisAsyncCommandArgv(ctx_, &RedisLink::OnReply, p, static_cast<int>(argv.size()), argv.data(), lens.data())
        != REDIS_OK) {
        delete p;
        return false;
    }
    sentAt_.push_back(NowUs());
    if (p->durable) durableUnwaited_ = true;
    return true;
}

bool RedisLink::Command(std::initializer_list<std::string_view> args, Callback done)
{
    return CommandArgv(std::vector<std::string_view>(args), std::move(done));
}

bool RedisLink::CommandArgv(const std::vector<std::string_view>& args, Callback done, bool durable)
{
    if (state_ != State::Up || !ctx_) return false;
    return Send(args, std::move(done), false, durable);
}

void RedisLink::Waited(const redisReply* reply)
{
    if (!reply) return;  // the link is going: Lost() releases what is held
    if (reply->type != REDIS_REPLY_INTEGER || reply->integer < replicas_) {
        health_.unreplicated.fetch_add(1, std::memory_order_relaxed);
        noWaitUntilMs_ = NowMs() + 10'000;
    }
    ReleaseHeld(true);
}

void RedisLink::ReleaseHeld(bool answered)
{
    std::vector<Held> held;
    held.swap(held_);
    for (auto& h : held) {
        if (!h.done) continue;
        if (!answered) {
            h.done(nullptr);
            continue;
        }
        // The callbacks of writes read the type and a short text or number.
        redisReply r{};
        r.type = h.type;
        r.integer = h.integer;
        r.str = h.text.data();
        r.len = h.text.size();
        h.done(&r);
    }
}

void RedisLink::OnReply(redisAsyncContext* c, void* reply, void* privdata)
{
    std::unique_ptr<Pending> p(static_cast<Pending*>(privdata));
    RedisLink* self = p->link;
    const auto* r = static_cast<const redisReply*>(reply);
    if (!self->sentAt_.empty()) {
        if (r && self->health_.latency)
            self->health_.latency->Add(static_cast<double>(NowUs() - self->sentAt_.front()) / 1e6);
        self->sentAt_.pop_front();
    }
    if (r && r->type == REDIS_REPLY_ERROR) self->health_.errors.fetch_add(1, std::memory_order_relaxed);
    if (p->handshake) {
        if (!r) return;  // the context is going away
        if (r->type == REDIS_REPLY_ERROR) {
            self->Fail(std::string(r->str, r->len), NowMs());
            return;
        }
        if (r->type == REDIS_REPLY_STATUS && std::string_view(r->str, r->len) == "PONG" && c == self->ctx_) {
            self->state_ = State::Up;
            if (self->countedDown_) {
                self->countedDown_ = false;
                self->health_.LinkUp();
            }
        }
        return;
    }
    if (p->durable) {
        if (!r) {
            if (p->done) p->done(nullptr);
            return;
        }
        Held h{std::move(p->done), r->type, r->integer, {}};
        if (r->str) h.text.assign(r->str, r->len);
        self->held_.push_back(std::move(h));
        return;
    }
    if (p->done) p->done(r);
}

void RedisLink::OnConnect(const redisAsyncContext* c, int status)
{
    auto* self = static_cast<RedisLink*>(c->data);
    if (status != REDIS_OK) self->Lost(c->errstr[0] ? c->errstr : "cannot connect");  // hiredis frees it
}

void RedisLink::OnDisconnect(const redisAsyncContext* c, int status)
{
    auto* self = static_cast<RedisLink*>(c->data);
    // After Fail or in the destructor ctx_ is null, so the loss is not handled a second time.
    if (self->ctx_ == c) self->Lost(status == REDIS_OK ? "connection closed" : c->errstr);
}

void RedisLink::Lost(const std::string& reason)
{
    if (state_ == State::Up) health_.errors.fetch_add(1, std::memory_order_relaxed);
    ctx_ = nullptr;
    state_ = State::Down;
    wantRead_ = wantWrite_ = false;
    sentAt_.clear();
    durableUnwaited_ = false;
    ReleaseHeld(false);
    if (!countedDown_) {
        countedDown_ = true;
        health_.LinkDown(reason);
    }
}

void RedisLink::Fail(const std::string& reason, std::uint64_t nowMs)
{
    nextAttemptMs_ = nowMs + 1000;
    redisAsyncContext* c = ctx_;
    // Comes before the free, so callbacks that get a null reply find the link down and cannot
    // queue on the dying context.
    Lost(reason);
    if (c) redisAsyncFree(c);  // deferred by hiredis when inside one of its callbacks
}

void RedisLink::Handle(short revents)
{
    if (!ctx_) return;
    if (revents & (POLLIN | POLLHUP | POLLERR)) redisAsyncHandleRead(ctx_);
    // Reading can lose the connection, so ctx_ is tested again.
    if (ctx_ && (revents & POLLOUT)) redisAsyncHandleWrite(ctx_);
}

void RedisLink::Flush()
{
    if (ctx_ && state_ == State::Up && durableUnwaited_) {
        // Replicated within a few milliseconds on a healthy cluster; a time
        // limit well inside the link's own, so that a lost replica delays
        // the answers rather than ending the link.
        durableUnwaited_ = false;
        const std::string replicas = std::to_string(replicas_);
        const std::string waitMs = std::to_string(std::max<std::uint32_t>(1, timeoutMs_ / 4));
        Send(
            {"WAIT", replicas, waitMs}, [this](const redisReply* r) { Waited(r); }, false);
    }
    if (ctx_ && wantWrite_ && state_ == State::Up) redisAsyncHandleWrite(ctx_);
}

int RedisLink::Tick()
{
    const std::uint64_t nowMs = NowMs();
    if (!ctx_ && nowMs >= nextAttemptMs_) Start(nowMs);
    if (ctx_ && !sentAt_.empty() && nowMs - sentAt_.front() / 1000 >= timeoutMs_) {
        Fail("no reply within " + std::to_string(timeoutMs_) + " ms", nowMs);
    }
    if (!ctx_) {
        if (!countedDown_) {
            countedDown_ = true;
            health_.LinkDown("cannot connect");
        }
        return static_cast<int>(std::min<std::uint64_t>(1000, nextAttemptMs_ > nowMs ? nextAttemptMs_ - nowMs : 0));
    }
    if (!sentAt_.empty()) {
        const std::uint64_t due = sentAt_.front() / 1000 + timeoutMs_;
        return static_cast<int>(due > nowMs ? due - nowMs : 0);
    }
    return 1000;
}

}  // namespace parlino::directory
