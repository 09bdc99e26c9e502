#pragma once
// One non-blocking Redis connection (hiredis's asynchronous API) driven by the
// poll loop of one datagram thread. Commands issued while a batch of
// datagrams is handled go out together in one write (pipelined) when the
// thread flushes, and their replies come back in order. A reply that takes
// longer than the time limit, a lost connection or a failed handshake is an
// outage: the link drops its pending commands (their callbacks get no reply,
// so nothing is answered and the clients resend), and reconnects once a
// second. RedisHealth tells the outage and its end once for all the links.
//
// A durable command (a write that must outlive the loss of its master) is
// answered only once a replica has it: the link follows the commands of a
// flush that had one with WAIT 1 and holds their callbacks until WAIT
// answers. If no replica acknowledges within the time limit of WAIT, the
// callbacks run all the same (the master has the write), RedisHealth counts
// it, and for the next 10 s the link does not wait (a master without a
// replica would otherwise hold every answer on the link that long).

#include "RedisStore.h"
#include "Stats.h"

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
    // Links come and go (a cluster's masters change); each starts down.
    void LinkAdded() { down_.fetch_add(1); }
    void LinkRemoved(bool wasDown)
    {
        if (wasDown) LinkUp();
    }
    void LinkDown(const std::string& reason);
    void LinkUp();
    bool AllUp() const { return down_.load(std::memory_order_relaxed) == 0; }
    std::uint64_t outages() const { return outages_.load(); }
    // Round trips of every link, and error answers and lost links.
    LatencyHistogram* latency = nullptr;
    std::atomic<std::uint64_t> errors{0};
    // A cluster's redirections followed, and the maps it read.
    std::atomic<std::uint64_t> moved{0};
    std::atomic<std::uint64_t> asked{0};
    std::atomic<std::uint64_t> mapsRead{0};
    std::atomic<std::uint64_t> unreplicated{0};  // durable batches no replica acknowledged in time

private:
    std::atomic<int> down_{0};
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
    bool CommandArgv(const std::vector<std::string_view>& args, Callback done, bool durable = false);
    // Durable commands follow WAIT with this many replicas (0: they do not wait).
    void SetReplicas(int replicas) { replicas_ = replicas; }
    const RedisStore::Target& target() const { return target_; }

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
        bool durable = false;
    };
    // The reply of a durable command, kept until WAIT has answered.
    struct Held {
        Callback done;
        int type = 0;
        long long integer = 0;
        std::string text;
    };
    static void OnReply(redisAsyncContext* c, void* reply, void* privdata);
    static void OnConnect(const redisAsyncContext* c, int status);
    static void OnDisconnect(const redisAsyncContext* c, int status);
    void Start(std::uint64_t nowMs);
    void Fail(const std::string& reason, std::uint64_t nowMs);
    bool Send(const std::vector<std::string_view>& args, Callback done, bool handshake, bool durable = false);
    void Lost(const std::string& reason);
    void Waited(const redisReply* reply);
    void ReleaseHeld(bool answered);

    RedisStore::Target target_;
    std::uint32_t timeoutMs_;
    RedisHealth& health_;
    redisAsyncContext* ctx_ = nullptr;
    State state_ = State::Down;
    bool countedDown_ = true;
    bool wantRead_ = false;
    bool wantWrite_ = false;
    std::uint64_t nextAttemptMs_ = 0;
    std::deque<std::uint64_t> sentAt_;  // us; one per command awaiting its reply, oldest first
    int replicas_ = 0;
    bool durableUnwaited_ = false;  // durable commands sent since the last WAIT
    std::uint64_t noWaitUntilMs_ = 0;
    std::vector<Held> held_;
};

}  // namespace parlino::directory
