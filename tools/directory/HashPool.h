#pragma once
// Slow password hashing (argon2id through libsodium) off the datagram loop.
// The loop submits jobs to a bounded queue; worker threads hash or verify and
// hand the finished jobs back, waking the loop through an eventfd. A full
// queue refuses the job: the datagram is dropped and the client resends it a
// second later, so a burst of new IDs costs bounded CPU and memory.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace parlino::directory {

enum class HashCost { Min, Interactive, Moderate };
bool ParseHashCost(const std::string& text, HashCost& out);
const char* ToString(HashCost cost);

// Plain helpers, also used directly by tests.
std::string HashWord(const std::string& word, HashCost cost);  // "" on failure
bool VerifyWord(const std::string& storedHash, const std::string& word);

struct HashJob {
    enum class Kind { Create, Verify };
    Kind kind = Kind::Verify;
    std::uint64_t key = 0;
    std::string normalizedId;
    std::string storedHash;  // Verify: the binding
    // The clear word and the payload that holds it, for the reply; wiped on
    // destruction and never written anywhere.
    std::string word;
    std::string payload;
    std::string id;  // as sent
    std::uint8_t opcode = 0;
    std::uint32_t source = 0;
    std::uint32_t local = 0;  // our address the request came to
    std::uint16_t chatPort = 0;
    // Results.
    bool verified = false;
    std::string newHash;  // Create
    ~HashJob();
};

class HashPool
{
public:
    HashPool(int threads, HashCost cost, std::size_t maxQueued);
    ~HashPool();
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    bool Submit(std::unique_ptr<HashJob> job);  // false when the queue is full
    std::vector<std::unique_ptr<HashJob>> TakeFinished();
    int eventFd() const { return eventFd_; }
    int threads() const { return static_cast<int>(workers_.size()); }

private:
    void Work();

    HashCost cost_;
    std::size_t maxQueued_;
    int eventFd_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::deque<std::unique_ptr<HashJob>> queue_;
    std::vector<std::unique_ptr<HashJob>> finished_;
    std::vector<std::thread> workers_;
};

}  // namespace parlino::directory
