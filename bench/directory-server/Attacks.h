#pragma once
// The attack mixes of the directory-server benchmark, each run against one
// server (the current build, or an older binary for the "before" figures).

#include "BenchSupport.h"

#include <string>

namespace bench {

struct AttackSetup {
    std::string dir;  // scratch folder
    ServerLaunch server;
    bool before = false;     // an older build (--baseline): no probation, no marked requests
    int legitClients = 200;  // on 127.0.1.x
    double seconds = 12;     // of each flood
};

struct FloodResult {
    std::uint64_t legitSent = 0;
    std::uint64_t legitAnswered = 0;
    double floodRate = 0;  // datagrams per second actually sent
    long peakRssKiB = 0;
    double p99Ms = 0;  // of the legitimate answers
    double LossPercent() const
    {
        return legitSent ? 100.0 * static_cast<double>(legitSent - legitAnswered) / static_cast<double>(legitSent) : 0;
    }
};
// Legitimate clients (registered first) each query once per 1.5 s while a
// flood of queries (or of unregistrations of unknown IDs) arrives from
// `sources` forged addresses at `rate`; against SQLite, or one Redis started
// for it.
enum class FloodKind { Queries, Unregistrations };
FloodResult QueryFlood(const AttackSetup& setup, double rate, int sources, FloodKind kind = FloodKind::Queries,
                       bool redis = false);

struct SignUpResult {
    int genuine = 0;
    int signedUp = 0;          // of the genuine Parlino programs, answered within their burst
    double floodRate = 0;      // forged registrations per second actually sent
    long forgedBindings = 0;   // bindings the flood made
    long forgedConfirmed = 0;  // of those, out of probation
};
// Forged new-ID registrations from `sources` addresses at `rate`; meanwhile
// 12 Parlino programs sign up, each as the program does it (its reply socket,
// plain until it has a cookie, then marked with its device token).
SignUpResult ForgedSignUps(const AttackSetup& setup, double rate, int sources);

struct OwnerResult {
    bool ownerAnswered = false;
    double ownerSeconds = 0;
    int refusalsAtOwner = 0;  // "!" datagrams that reached the owner's program
    std::uint64_t guessesSent = 0;
};
// After a restart of the server, wrong words for the owner's ID from the
// owner's own address (another port, as anyone behind the same router), plain
// and marked; the owner's program then registers as it does.
OwnerResult OwnerAddressGuessing(const AttackSetup& setup);

// Wrong words at one ID for `seconds`, spread over `instances` servers sharing
// one Redis: how many were checked (answered "!").
int SharedGuessing(const AttackSetup& setup, int instances, double seconds);

struct StormResult {
    int users = 0;
    double allBackSeconds = -1;  // -1: not all within the limit
    int offlineAt90 = 0;
    int backWithin10 = 0;
};
// `users` programs registered; the server restarts; each registers again on
// the program's schedule (bursts of 5 a second apart, every 60 s), at the
// real hash cost. `programs`: as Parlino programs (cookie, device token);
// else as plain ones.
StormResult RestartStorm(const AttackSetup& setup, int users, bool programs, double limitSeconds);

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
