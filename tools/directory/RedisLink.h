#pragma once
// One non-blocking Redis connection (hiredis's asynchronous API) driven by the
// poll loop of one datagram thread. Commands issued while a batch of
// datagrams is handled go out together in one write (pipelined) when the
// thread flushes, and their replies come back in order. A reply that takes
// longer than the time limit, a lost connection or a failed handshake is an
// outage: the link drops its pending commands (their callbacks get no reply,
// so nothing is answered and the clients resend), and reconnects once a
// second. RedisHealth tells the outage and its end once for all the links.

#include "RedisStore.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

struct redisAsyncContext;
struct redisReply;

namespace parlino::directory {

class RedisHealth
{
public:
    explicit RedisHealth(int links)
        : down_(links)
    {
    }
    void LinkDown(const std::string& reason);
    void LinkUp();
    bool AllUp() const { return down_.load(std::memory_order_relaxed) == 0; }
    std::uint64_t outages() const { return outages_.load(); }

private:
    std::atomic<int> down_;
    std::atomic<std::uint64_t> outages_{0};
    std::mutex logMutex_;
    bool served_ = false;  // all links were up once: later changes are logged
    bool reported_ = false;
};

class RedisLink
{
public:
    // Called with the reply, or with nullptr when none will come (outage).
    using Callback = std::function<void(const redisReply*)>;

    RedisLink(RedisStore::Target target, std::uint32_t timeoutMs, RedisHealth& health);
    ~RedisLink();
    RedisLink(const RedisLink&) = delete;
    RedisLink& operator=(const RedisLink&) = delete;

    bool up() const { return state_ == State::Up; }
    // Queues a command; false (and no callback) while Redis is not answering.
    bool Command(std::initializer_list<std::string_view> args, Callback done);
    bool CommandArgv(const std::vector<std::string_view>& args, Callback done);

    // Poll integration: the descriptor (-1: none) and the events it waits for.
    int fd() const;
    short events() const;
    void Handle(short revents);
    // Sends what is queued without waiting for poll.
    void Flush();
    // Time limits and reconnects; returns how long poll may wait (ms).
    int Tick();

private:
    enum class State { Down, Connecting, Up };
    struct Pending {
        Callback done;
        RedisLink* link;
        bool handshake;
    };
    static void OnReply(redisAsyncContext* c, void* reply, void* privdata);
    static void OnConnect(const redisAsyncContext* c, int status);
    static void OnDisconnect(const redisAsyncContext* c, int status);
    void Start(std::uint64_t nowMs);
    void Fail(const std::string& reason, std::uint64_t nowMs);
    bool Send(const std::vector<std::string_view>& args, Callback done, bool handshake);
    void Lost(const std::string& reason);

    RedisStore::Target target_;
    std::uint32_t timeoutMs_;
    RedisHealth& health_;
    redisAsyncContext* ctx_ = nullptr;
    State state_ = State::Down;
    bool countedDown_ = true;
    bool wantRead_ = false;
    bool wantWrite_ = false;
    std::uint64_t nextAttemptMs_ = 0;
    std::deque<std::uint64_t> sentAt_;  // one per command awaiting its reply, oldest first
};

}  // namespace parlino::directory
