#pragma once
// The attack mixes of the directory-server benchmark, each run against one
// server (the current build, or an older binary for the "before" figures).

#include "BenchSupport.h"

#include <string>

namespace bench {

struct AttackSetup {
    std::string dir;  // scratch folder
    ServerLaunch server;
    int legitClients = 200;  // on 127.0.1.x
    double seconds = 12;     // of each flood
};

struct FloodResult {
    std::uint64_t legitSent = 0;
    std::uint64_t legitAnswered = 0;
    double floodRate = 0;  // datagrams per second actually sent
    long peakRssKiB = 0;
    double LossPercent() const
    {
        return legitSent ? 100.0 * static_cast<double>(legitSent - legitAnswered) / static_cast<double>(legitSent) : 0;
    }
};
// Legitimate clients (registered first) each query once per 1.5 s while a
// flood of queries arrives from `sources` forged addresses at `rate`.
FloodResult QueryFlood(const AttackSetup& setup, double rate, int sources);

struct NewIdResult {
    int bursts = 0;
    int burstsAnswered = 0;  // all five of the burst answered
    int requests = 0;
    int requestsAnswered = 0;
    long bindingsCreated = 0;  // by the flooding source
    long peakRssKiB = 0;
};
// One source registers 100 new IDs a second (inside its rate limit) for 22 s;
// meanwhile six bursts of five legitimate registrations (three new users,
// two re-verifying after a server restart), each resent like the program.
NewIdResult NewIdFlood(const AttackSetup& setup);

struct GuessResult {
    bool ownerAnswered = false;
    double ownerSeconds = 0;     // until the owner's answer
    double guessesAnswered = 0;  // "!" answers per second
    std::uint64_t guessesSent = 0;
};
// 100 wrong words a second at one ID after a restart; the owner re-verifies.
GuessResult Guessing(const AttackSetup& setup);

// The table full of refreshing IDs (--max-ids): is a new ID answered?
bool TableFullAnswersNewId(const AttackSetup& setup);

struct OutageResult {
    int asked = 0;
    int answeredOffline = 0;
    int answeredOnline = 0;
    double lastAnswerSeconds = 0;  // when the last of them came
    double backSeconds = -1;       // after SIGCONT until answered right again
};
// Redis stopped (SIGSTOP) under a registered, online ID: what do queries get?
OutageResult RedisStopped(const AttackSetup& setup);

}  // namespace bench
