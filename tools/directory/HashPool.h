#pragma once
// Slow password hashing (argon2id through libsodium) off the datagram threads.
// The threads submit jobs; worker threads hash or verify and hand the finished
// jobs back, waking the loop through an eventfd. Fair under attack:
//  - at most one job per source address and one per ID is in the pool (queued
//    or being hashed) until its result has been taken;
//  - checking a word against an existing binding goes before creating a new
//    binding; within each kind, sources take turns in order of arrival (each
//    has one job at most, so none can crowd the others out);
//  - the argon2 memory of the hashes under way never exceeds the budget (a
//    stored hash that alone needs more waits until it can run by itself);
//  - a full queue refuses a new binding, and makes room for a check by
//    dropping the newest queued new binding.
// A refused job is simply not answered: the client resends a second later.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace parlino::directory {

enum class HashCost { Min, Interactive, Moderate };
bool ParseHashCost(const std::string& text, HashCost& out);
const char* ToString(HashCost cost);
// argon2 memory of one hash at that cost, and of one check of a stored hash
// string (read from its "m=" parameter; 0 when it has none).
std::size_t HashMemory(HashCost cost);
std::size_t StoredHashMemory(const std::string& storedHash);

// Plain helpers, also used directly by tests.
std::string HashWord(const std::string& word, HashCost cost);  // "" on failure
// The same hash in a compact binary form for a Redis Cluster, where every byte
// of a binding counts: 0x01, the ops limit, log2 of the memory limit, the
// 16-byte salt and a 16-byte argon2id output (CompactHashSize bytes).
std::string HashWordCompact(const std::string& word, HashCost cost);
inline constexpr std::size_t CompactHashSize = 35;
// Takes either form.
bool VerifyWord(const std::string& storedHash, const std::string& word);

struct HashJob {
    enum class Kind { Create, Verify };
    Kind kind = Kind::Verify;
    std::uint64_t key = 0;     // the ID's
    std::uint32_t source = 0;  // the requester's address
    std::string storedHash;    // Verify: the binding
    bool compact = false;      // Create: HashWordCompact instead of HashWord
    // The clear word: wiped on destruction and never written anywhere.
    std::string word;
    std::shared_ptr<void> context;  // the caller's, handed back with the result
    // Results.
    bool verified = false;
    std::string newHash;  // Create
    ~HashJob();
};

class HashPool
{
public:
    enum class Submitted { Queued, Busy, Full };
    HashPool(int threads, HashCost cost, std::size_t maxQueued, std::size_t memoryBudget);
    ~HashPool();
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    Submitted Submit(std::unique_ptr<HashJob> job);
    // Finished jobs; their source and ID may submit again from now on.
    std::vector<std::unique_ptr<HashJob>> TakeFinished();
    // Whether the source or the ID has a job in the pool (a cheap early check).
    bool Busy(std::uint32_t source, std::uint64_t key);
    int eventFd() const { return eventFd_; }
    int threads() const { return static_cast<int>(workers_.size()); }
    std::size_t memoryBudget() const { return budget_; }
    std::size_t peakMemory();
    std::uint64_t dropped();  // queued new bindings dropped to make room for checks

private:
    void Work();
    std::unique_ptr<HashJob>* Next();  // under the lock

    HashCost cost_;
    std::size_t maxQueued_;
    std::size_t budget_;
    int eventFd_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::deque<std::unique_ptr<HashJob>> verifies_;
    std::deque<std::unique_ptr<HashJob>> creates_;
    std::unordered_set<std::uint32_t> sources_;
    std::unordered_set<std::uint64_t> keys_;
    std::size_t memoryInUse_ = 0;
    std::size_t peakMemory_ = 0;
    std::uint64_t dropped_ = 0;
    std::vector<std::unique_ptr<HashJob>> finished_;
    std::vector<std::thread> workers_;
};

}  // namespace parlino::directory
