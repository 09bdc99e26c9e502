#include "HashPool.h"

#include <sodium.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <stdexcept>

namespace parlino::directory {

bool ParseHashCost(const std::string& text, HashCost& out)
{
    if (text == "min")
        out = HashCost::Min;
    else if (text == "interactive")
        out = HashCost::Interactive;
    else if (text == "moderate")
        out = HashCost::Moderate;
    else
        return false;
    return true;
}

const char* ToString(HashCost cost)
{
    switch (cost) {
    case HashCost::Min:
        return "min";
    case HashCost::Interactive:
        return "interactive";
    case HashCost::Moderate:
        return "moderate";
    }
    return "?";
}

std::string HashWord(const std::string& word, HashCost cost)
{
    unsigned long long ops = crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE;
    std::size_t mem = crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE;
    if (cost == HashCost::Min) {
        ops = crypto_pwhash_argon2id_OPSLIMIT_MIN;
        mem = crypto_pwhash_argon2id_MEMLIMIT_MIN;
    } else if (cost == HashCost::Moderate) {
        ops = crypto_pwhash_argon2id_OPSLIMIT_MODERATE;
        mem = crypto_pwhash_argon2id_MEMLIMIT_MODERATE;
    }
    char out[crypto_pwhash_argon2id_STRBYTES];
    // libsodium draws a fresh random salt for every hash.
    if (crypto_pwhash_argon2id_str(out, word.data(), word.size(), ops, mem) != 0) return {};
    return out;
}

bool VerifyWord(const std::string& storedHash, const std::string& word)
{
    return crypto_pwhash_str_verify(storedHash.c_str(), word.data(), word.size()) == 0;
}

HashJob::~HashJob()
{
    sodium_memzero(word.data(), word.size());
    sodium_memzero(payload.data(), payload.size());
}

HashPool::HashPool(int threads, HashCost cost, std::size_t maxQueued)
    : cost_(cost)
    , maxQueued_(maxQueued)
{
    eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (eventFd_ < 0) throw std::runtime_error("eventfd failed");
    for (int i = 0; i < std::max(1, threads); ++i) workers_.emplace_back([this] { Work(); });
}

HashPool::~HashPool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
    close(eventFd_);
}

bool HashPool::Submit(std::unique_ptr<HashJob> job)
{
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= maxQueued_) return false;
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

std::vector<std::unique_ptr<HashJob>> HashPool::TakeFinished()
{
    std::uint64_t count;
    while (read(eventFd_, &count, sizeof count) > 0) {
    }
    std::vector<std::unique_ptr<HashJob>> out;
    std::lock_guard lock(mutex_);
    out.swap(finished_);
    return out;
}

void HashPool::Work()
{
    for (;;) {
        std::unique_ptr<HashJob> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        if (job->kind == HashJob::Kind::Create) {
            job->newHash = HashWord(job->word, cost_);
            job->verified = !job->newHash.empty();
        } else {
            job->verified = VerifyWord(job->storedHash, job->word);
        }
        {
            std::lock_guard lock(mutex_);
            finished_.push_back(std::move(job));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(eventFd_, &one, sizeof one);
    }
}

}  // namespace parlino::directory
