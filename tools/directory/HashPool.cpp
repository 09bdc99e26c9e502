#include "HashPool.h"

#include <sodium.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <charconv>
#include <stdexcept>

namespace parlino::directory {
namespace {

struct Cost {
    unsigned long long ops;
    std::size_t memory;
};

Cost CostOf(HashCost cost)
{
    switch (cost) {
    case HashCost::Min:
        return {crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN};
    case HashCost::Moderate:
        return {crypto_pwhash_argon2id_OPSLIMIT_MODERATE, crypto_pwhash_argon2id_MEMLIMIT_MODERATE};
    // Shares the return below, which also serves a value outside the enum.
    case HashCost::Interactive:
        break;
    }
    return {crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE, crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE};
}

}  // namespace

// Leaves out unchanged when the text is unknown. The three words must match those of ToString.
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

std::size_t HashMemory(HashCost cost) { return CostOf(cost).memory; }

std::size_t StoredHashMemory(const std::string& stored)
{
    if (stored.size() >= CompactHashSize && stored[0] == '\x01') {
        const unsigned log2 = static_cast<unsigned char>(stored[2]);
        return log2 < 48 ? std::size_t{1} << log2 : 0;
    }
    // $argon2id$v=19$m=65536,t=2,p=1$salt$hash, m in KiB.
    const auto m = stored.find("$m=");
    if (m == std::string::npos) return 0;
    std::size_t kib = 0;
    const char* begin = stored.data() + m + 3;
    auto [end, ec] = std::from_chars(begin, stored.data() + stored.size(), kib);
    if (ec != std::errc() || end == begin || kib > (std::size_t{1} << 32)) return 0;
    return kib * 1024;
}

std::string HashWord(const std::string& word, HashCost cost)
{
    const Cost c = CostOf(cost);
    char out[crypto_pwhash_argon2id_STRBYTES];
    // libsodium draws a fresh random salt for every hash.
    if (crypto_pwhash_argon2id_str(out, word.data(), word.size(), c.ops, c.memory) != 0) return {};
    return out;
}

std::string HashWordCompact(const std::string& word, HashCost cost)
{
    const Cost c = CostOf(cost);
    unsigned log2 = 0;
    while ((std::size_t{1} << log2) < c.memory) ++log2;
    std::string out(CompactHashSize, '\0');
    out[0] = '\x01';
    out[1] = static_cast<char>(c.ops);
    out[2] = static_cast<char>(log2);
    auto* salt = reinterpret_cast<unsigned char*>(out.data() + 3);
    randombytes_buf(salt, crypto_pwhash_SALTBYTES);
    auto* hash = reinterpret_cast<unsigned char*>(out.data() + 3 + crypto_pwhash_SALTBYTES);
    if (crypto_pwhash(hash, 16, word.data(), word.size(), salt, c.ops, std::size_t{1} << log2,
                      crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        return {};
    return out;
}

bool VerifyWord(const std::string& storedHash, const std::string& word)
{
    if (storedHash.size() >= CompactHashSize && storedHash[0] == '\x01') {
        const auto ops = static_cast<unsigned char>(storedHash[1]);
        const auto log2 = static_cast<unsigned char>(storedHash[2]);
        if (ops < crypto_pwhash_OPSLIMIT_MIN || log2 >= 48 || (std::size_t{1} << log2) < crypto_pwhash_MEMLIMIT_MIN)
            return false;
        const auto* salt = reinterpret_cast<const unsigned char*>(storedHash.data() + 3);
        const auto* expected = salt + crypto_pwhash_SALTBYTES;
        unsigned char hash[16];
        if (crypto_pwhash(hash, sizeof hash, word.data(), word.size(), salt, ops, std::size_t{1} << log2,
                          crypto_pwhash_ALG_ARGON2ID13)
            != 0)
            return false;
        return sodium_memcmp(hash, expected, sizeof hash) == 0;
    }
    return crypto_pwhash_str_verify(storedHash.c_str(), word.data(), word.size()) == 0;
}

HashJob::~HashJob() { sodium_memzero(word.data(), word.size()); }

HashPool::HashPool(int threads, HashCost cost, std::size_t maxQueued, std::size_t memoryBudget)
    : cost_(cost)
    , maxQueued_(maxQueued)
    , budget_(memoryBudget)
{
    // Non-blocking, so that the reading loop in TakeFinished ends when the counter is empty.
    eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (eventFd_ < 0) throw std::runtime_error("eventfd failed");
    // At least one worker, even for 0 or less. The eventfd must exist first, because workers write
    // to it.
    for (int i = 0; i < std::max(1, threads); ++i) workers_.emplace_back([this] { Work(); });
}

HashPool::~HashPool()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a worker about to sleep cannot miss it. Hashes under way are
        // finished; jobs still queued are discarded.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
    close(eventFd_);
}

HashPool::Submitted HashPool::Submit(std::unique_ptr<HashJob> job)
{
    {
        std::lock_guard lock(mutex_);
        if (sources_.contains(job->source) || keys_.contains(job->key)) return Submitted::Busy;
        // Counts waiting jobs only, not those being hashed. With a limit of 2 and one job of each
        // kind waiting, a new check replaces the new binding; with two checks waiting it is
        // refused.
        if (verifies_.size() + creates_.size() >= maxQueued_) {
            if (job->kind != HashJob::Kind::Verify || creates_.empty()) return Submitted::Full;
            auto& last = creates_.back();
            // A dropped job never reaches finished_, so its source and key must be freed here or
            // they would stay busy for good.
            sources_.erase(last->source);
            keys_.erase(last->key);
            creates_.pop_back();
            ++dropped_;
        }
        // Before the push, which moves the job away.
        sources_.insert(job->source);
        keys_.insert(job->key);
        (job->kind == HashJob::Kind::Verify ? verifies_ : creates_).push_back(std::move(job));
    }
    wake_.notify_one();
    return Submitted::Queued;
}

bool HashPool::Busy(std::uint32_t source, std::uint64_t key)
{
    std::lock_guard lock(mutex_);
    return sources_.contains(source) || keys_.contains(key);
}

std::vector<std::unique_ptr<HashJob>> HashPool::TakeFinished()
{
    std::uint64_t count;
    // Drained before the list is taken: a job finishing in between costs one needless wake-up,
    // while the reverse order could lose its signal.
    while (read(eventFd_, &count, sizeof count) > 0) {
    }
    std::vector<std::unique_ptr<HashJob>> out;
    std::lock_guard lock(mutex_);
    out.swap(finished_);
    for (const auto& j : out) {
        sources_.erase(j->source);
        keys_.erase(j->key);
    }
    return out;
}

std::size_t HashPool::peakMemory()
{
    std::lock_guard lock(mutex_);
    return peakMemory_;
}

std::uint64_t HashPool::dropped()
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

static std::size_t JobMemory(const HashJob& job, HashCost cost)
{
    return job.kind == HashJob::Kind::Create ? HashMemory(cost) : StoredHashMemory(job.storedHash);
}

std::unique_ptr<HashJob>* HashPool::Next()
{
    auto& queue = !verifies_.empty() ? verifies_ : creates_;
    if (queue.empty()) return nullptr;
    // The head waits for memory rather than letting smaller jobs overtake it
    // for ever; alone it may use more than the budget.
    const std::size_t need = JobMemory(*queue.front(), cost_);
    // With a budget of 150 MiB and 128 in use, a job of 64 waits, as 192 is too much; with nothing
    // in use it runs whatever its size.
    if (memoryInUse_ > 0 && memoryInUse_ + need > budget_) return nullptr;
    return &queue.front();
}

void HashPool::Work()
{
    for (;;) {
        std::unique_ptr<HashJob> job;
        std::size_t need = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || Next() != nullptr; });
            if (stopping_) return;
            auto& queue = !verifies_.empty() ? verifies_ : creates_;
            job = std::move(queue.front());
            queue.pop_front();
            need = JobMemory(*job, cost_);
            memoryInUse_ += need;
            peakMemory_ = std::max(peakMemory_, memoryInUse_);
        }
        if (job->kind == HashJob::Kind::Create) {
            job->newHash = job->compact ? HashWordCompact(job->word, cost_) : HashWord(job->word, cost_);
            job->verified = !job->newHash.empty();
        } else {
            job->verified = VerifyWord(job->storedHash, job->word);
        }
        {
            std::lock_guard lock(mutex_);
            memoryInUse_ -= need;
            finished_.push_back(std::move(job));
        }
        wake_.notify_all();  // memory came free
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(eventFd_, &one, sizeof one);
    }
}

}  // namespace parlino::directory
