// In-process tests of what holds the server up under attack: the source and
// new-ID limits, the ID table with its eviction and guessing backoff, and the
// fairness and memory budget of the hashing pool.
#include "HashPool.h"
#include "IdTable.h"
#include "Limits.h"

#include <QTest>

#include <sodium.h>

#include <chrono>
#include <thread>

using namespace parlino::directory;

Q_DECLARE_METATYPE(HashPool::Submitted)

namespace {
// Collects `count` finished jobs, in the order they finished (bounded wait).
std::vector<std::unique_ptr<HashJob>> WaitFor(HashPool& pool, std::size_t count)
{
    std::vector<std::unique_ptr<HashJob>> done;
    for (int i = 0; i < 1000 && done.size() < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (auto& j : pool.TakeFinished()) done.push_back(std::move(j));
    }
    return done;
}
}  // namespace

class DirectoryLimitsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    void sourceLimiter_data()
    {
        // Each row: the second source, whether it is known, and how many of its
        // datagrams pass after the first source (127.0.0.1) used up its burst.
        QTest::addColumn<quint32>("other");
        QTest::addColumn<bool>("known");
        QTest::addColumn<int>("allowed");
        QTest::newRow("unknown, same /24: shares the bucket") << 0x7F000002u << false << 0;
        QTest::newRow("unknown, other /24: a bucket of its own network") << 0x7F000102u << false << 5;
        QTest::newRow("known, same /24: a bucket of its own") << 0x7F000002u << true << 5;
    }
    void sourceLimiter()
    {
        QFETCH(quint32, other);
        QFETCH(bool, known);
        QFETCH(int, allowed);
        SourceLimiter limiter(10, 5, 1024);
        if (known) QVERIFY(limiter.Remember(other, 60'000, 1000));
        int first = 0, second = 0;
        for (int i = 0; i < 100; ++i) first += limiter.Allow(0x7F000001, 1000);
        QCOMPARE(first, 5);  // the burst
        for (int i = 0; i < 100; ++i) second += limiter.Allow(other, 1000);
        QCOMPARE(second, allowed);
        // 10 per second refill.
        first = 0;
        for (int i = 0; i < 100; ++i) first += limiter.Allow(0x7F000001, 1500);
        QCOMPARE(first, 5);
    }

    void knownSourcesKeepTheirBucket()
    {
        SourceLimiter limiter(10, 5, 8);  // one set of 8
        const std::uint32_t client = 0x0A000001;
        QVERIFY(limiter.Remember(client, 180'000, 0));
        for (int i = 0; i < 5; ++i) QVERIFY(limiter.Allow(client, 0));
        QVERIFY(!limiter.Allow(client, 0));
        // Idle long enough to have refilled, it is still known (no purge at refill).
        QVERIFY(limiter.Known(client, 100'000));
        // Shorter-lived newcomers fill the other places, then cannot push it out.
        for (std::uint32_t a = 1; a <= 7; ++a) QVERIFY(limiter.Remember(0x0B000000 + a, 90'000, 0));
        for (std::uint32_t a = 100; a < 200; ++a) QVERIFY(!limiter.Remember(0x0C000000 + a, 90'000, 0));
        QVERIFY(limiter.Known(client, 100'000));
        // A newcomer that outlives the one due first takes its place.
        QVERIFY(limiter.Remember(0x0D000001, 200'000, 0));
        QVERIFY(limiter.Known(client, 100'000));
        // Expired, it is forgotten.
        QVERIFY(!limiter.Known(client, 180'000));
        QCOMPARE(limiter.KnownCapacity(), std::size_t{8});
        QCOMPARE(limiter.MemoryBytes(), (8 + SourceLimiter::NetworkSlots) * std::size_t{32});
    }

    void floodOfNetworksOverflows()
    {
        SourceLimiter limiter(1, 2, 64);
        // Every /24 table slot taken by a network that is still short of tokens...
        int passed = 0;
        for (std::uint32_t n = 0; n < SourceLimiter::NetworkSlots * 2; ++n) passed += limiter.Allow(n << 8, 0);
        // ...the networks beyond share the overflow bucket: one datagram per
        // network in the table and one more burst got through.
        QVERIFY(passed <= int(SourceLimiter::NetworkSlots) + 2);
        QVERIFY(passed >= int(SourceLimiter::NetworkSlots) * 9 / 10);
        // A known source is not affected.
        QVERIFY(limiter.Remember(0x0A000001, 60'000, 0));
        QVERIFY(limiter.Allow(0x0A000001, 0));
    }

    void newIdLimits_data()
    {
        QTest::addColumn<double>("interval");
        QTest::addColumn<double>("burst");
        QTest::addColumn<double>("total");
        QTest::addColumn<int>("fromOneAtOnce");
        QTest::addColumn<int>("fromOneTenSecondsLater");
        QTest::addColumn<int>("fromTwentyOthers");
        QTest::newRow("defaults") << 10.0 << 3.0 << 10.0 << 3 << 1 << 7;
        QTest::newRow("no limit per source") << 0.0 << 3.0 << 10.0 << 10 << 10 << 0;
        QTest::newRow("wide total") << 10.0 << 3.0 << 1000.0 << 3 << 1 << 20;
    }
    void newIdLimits()
    {
        QFETCH(double, interval);
        QFETCH(double, burst);
        QFETCH(double, total);
        QFETCH(int, fromOneAtOnce);
        QFETCH(int, fromOneTenSecondsLater);
        QFETCH(int, fromTwentyOthers);
        NewIdLimiter limiter(interval, burst, total);
        int n = 0;
        for (int i = 0; i < 50; ++i) n += limiter.Take(1, 1000);
        QCOMPARE(n, fromOneAtOnce);
        n = 0;
        for (std::uint32_t s = 2; s < 22; ++s) n += limiter.Take(s, 1000);
        QCOMPARE(n, fromTwentyOthers);
        n = 0;
        for (int i = 0; i < 50; ++i) n += limiter.Take(1, 11000);
        QCOMPARE(n, fromOneTenSecondsLater);
    }

    void idTable()
    {
        Keyer keyer;
        IdTable table(3);
        const auto k1 = keyer.IdKey("alice"), k2 = keyer.IdKey("bob"), k3 = keyer.IdKey("carol"),
                   k4 = keyer.IdKey("dave");
        QVERIFY(k1 != k2);
        QCOMPARE(keyer.IdKey("alice"), k1);
        auto online = [&](std::uint64_t k, std::uint32_t now) {
            table.Use(k, now, 180, [&](IdEntry& e, IdTable::GuessSlot&) {
                e.online = true;
                e.lastSeen = now;
                return 0;
            });
        };
        online(k1, 10);
        online(k2, 20);
        online(k3, 30);
        QVERIFY(table.Visit(k1, [](IdEntry* e, IdTable::GuessSlot&) { return e && e->IsOnline(20, 180); }));
        QVERIFY(!table.Visit(k1, [](IdEntry* e, IdTable::GuessSlot&) { return e && e->IsOnline(190, 180); }));
        // Full: a newcomer takes the place of the entry nearest its expiry...
        online(k4, 40);
        QCOMPARE(table.size(), std::size_t{3});
        QVERIFY(!table.Visit(k1, [](IdEntry* e, IdTable::GuessSlot&) { return e != nullptr; }));
        QCOMPARE(table.evictions(), std::uint64_t{1});
        // ...and one whose presence has ended goes before older ones still online.
        table.Visit(k3, [](IdEntry* e, IdTable::GuessSlot&) { return e->online = false; });
        online(k1, 50);
        QVERIFY(!table.Visit(k3, [](IdEntry* e, IdTable::GuessSlot&) { return e != nullptr; }));
        QVERIFY(table.Visit(k2, [](IdEntry* e, IdTable::GuessSlot&) { return e != nullptr; }));
        // Full table: entries unused past the ttl go; otherwise kept for the retention.
        QCOMPARE(table.Sweep(210, 180, 3600), std::size_t{1});  // k2, used at 20
        QCOMPARE(table.Sweep(400, 180, 3600), std::size_t{0});
        QCOMPARE(table.Sweep(4000, 180, 3600), std::size_t{2});
    }

    void bigTableEvictsByAge()
    {
        Keyer keyer;
        IdTable table(20000);  // several shards
        for (std::uint32_t i = 0; i < 30000; ++i)
            table.Use(keyer.IdKey("id" + std::to_string(i)), i + 1, 180, [&](IdEntry& e, IdTable::GuessSlot&) {
                e.online = true;
                e.lastSeen = i + 1;
                return 0;
            });
        QVERIFY(table.size() <= 20000);
        QVERIFY(table.size() >= 19900);
        // The youngest are all there; the oldest have gone.
        int young = 0, old = 0;
        for (std::uint32_t i = 0; i < 5000; ++i) {
            old += table.Visit(keyer.IdKey("id" + std::to_string(i)),
                               [](IdEntry* e, IdTable::GuessSlot&) { return e != nullptr; });
            young += table.Visit(keyer.IdKey("id" + std::to_string(25000 + i)),
                                 [](IdEntry* e, IdTable::GuessSlot&) { return e != nullptr; });
        }
        QCOMPARE(young, 5000);
        QCOMPARE(old, 0);
    }

    void guessingBacksOff()
    {
        Guesses g;
        std::uint64_t now = 1'000'000;
        for (unsigned i = 0; i < FreeGuesses - 1; ++i) {
            QVERIFY(g.MayGuess(false, now));
            g.WrongWord(false, now);
        }
        QVERIFY(g.MayGuess(false, now));
        g.WrongWord(false, now);  // the fifth
        QVERIFY(!g.MayGuess(false, now));
        QVERIFY(!g.MayGuess(false, now + 999));
        QVERIFY(g.MayGuess(false, now + 1000));
        // Then 2 s, 4 s, ... up to 10 min.
        std::uint64_t expected = 2000;
        for (int i = 0; i < 12; ++i) {
            now = g.retryAtMs;
            g.WrongWord(false, now);
            QCOMPARE(g.retryAtMs - now, std::min<std::uint64_t>(expected, MaxGuessDelayMs));
            expected *= 2;
        }
        // The owner's address keeps its own allowance.
        QVERIFY(g.MayGuess(true, now));
        g.WrongWord(true, now);
        QVERIFY(g.MayGuess(true, now));
        // The right word from the owner clears the owner's count only.
        QVERIFY(!g.RightWord(true));
        QCOMPARE(g.ownerFailures, std::uint16_t{0});
        QVERIFY(!g.MayGuess(false, now));
        // From elsewhere (the owner moved): everything.
        QVERIFY(g.RightWord(false));
        QVERIFY(g.MayGuess(false, now));
        // An hour without wrong words starts the count again.
        for (unsigned i = 0; i < FreeGuesses + 3; ++i) g.WrongWord(false, g.retryAtMs);
        now = g.retryAtMs + ForgetGuessesMs + 1;
        g.WrongWord(false, now);
        QCOMPARE(g.failures, std::uint16_t{1});
        QVERIFY(g.MayGuess(false, now));
    }

    void guessingStateIsBoundedAndSurvivesEviction()
    {
        Keyer keyer;
        IdTable table(2);
        const auto target = keyer.IdKey("target");
        auto wrong = [&](std::uint64_t key, std::uint64_t nowMs) {
            table.Use(key, 1, 180, [&](IdEntry&, IdTable::GuessSlot& slot) {
                slot.Get(nowMs).WrongWord(false, nowMs);
                return 0;
            });
        };
        for (unsigned i = 0; i < FreeGuesses; ++i) wrong(target, 1000);
        auto blocked = [&] {
            return table.Visit(target, [](IdEntry*, IdTable::GuessSlot& slot) {
                const Guesses* g = slot.Find();
                return g && !g->MayGuess(false, 1500);
            });
        };
        QVERIFY(blocked());
        // Other IDs push the target's entry out of the table: its backoff stays.
        wrong(keyer.IdKey("a"), 1000);
        wrong(keyer.IdKey("b"), 1000);
        QVERIFY(blocked());
        // The guessing table itself is bounded (64 here): IDs whose backoff is
        // over go first, so the target's count is the last to go.
        for (int i = 0; i < 200; ++i) wrong(keyer.IdKey("x" + std::to_string(i)), 1000);
        QVERIFY(blocked());
    }

    void hashPoolRunsJobsOffTheCaller()
    {
        HashPool pool(2, HashCost::Min, 2, 64 << 20);
        for (int i = 0; i < 2; ++i) {
            auto job = std::make_unique<HashJob>();
            job->kind = HashJob::Kind::Create;
            job->word = "w" + std::to_string(i);
            job->key = static_cast<std::uint64_t>(i);
            job->source = static_cast<std::uint32_t>(i);
            QCOMPARE(pool.Submit(std::move(job)), HashPool::Submitted::Queued);
        }
        const auto done = WaitFor(pool, 2);
        QCOMPARE(done.size(), std::size_t{2});
        for (auto& j : done) {
            QVERIFY(j->verified);
            QVERIFY(VerifyWord(j->newHash, j->word));
        }
    }

    void hashPoolIsFair()
    {
        // One hashing thread, held up by a first, slower check, so the queue's order shows.
        HashPool pool(1, HashCost::Min, 3, 64 << 20);  // three may wait
        const std::string stored = HashWord("right", HashCost::Min);
        const std::string slow = HashWord("right", HashCost::Interactive);
        auto job = [&](HashJob::Kind kind, std::uint32_t source, std::uint64_t key) {
            auto j = std::make_unique<HashJob>();
            j->kind = kind;
            j->source = source;
            j->key = key;
            j->word = "right";
            if (kind == HashJob::Kind::Verify) j->storedHash = stored;
            return j;
        };
        using K = HashJob::Kind;
        using S = HashPool::Submitted;
        auto first = job(K::Verify, 1, 100);
        first->storedHash = slow;
        QCOMPARE(pool.Submit(std::move(first)), S::Queued);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // One job per source and one per ID at a time.
        QCOMPARE(pool.Submit(job(K::Create, 1, 101)), S::Busy);
        QCOMPARE(pool.Submit(job(K::Verify, 2, 100)), S::Busy);
        QVERIFY(pool.Busy(1, 999) && pool.Busy(999, 100) && !pool.Busy(2, 101));
        QCOMPARE(pool.Submit(job(K::Create, 2, 102)), S::Queued);
        QCOMPARE(pool.Submit(job(K::Create, 3, 103)), S::Queued);
        QCOMPARE(pool.Submit(job(K::Create, 4, 104)), S::Queued);
        // Full: a new binding waits outside; a check takes the place of the newest new binding.
        QCOMPARE(pool.Submit(job(K::Create, 5, 105)), S::Full);
        QCOMPARE(pool.Submit(job(K::Verify, 6, 106)), S::Queued);
        QCOMPARE(pool.dropped(), std::uint64_t{1});
        QVERIFY(!pool.Busy(4, 104));
        std::vector<std::uint32_t> order;
        for (auto& j : WaitFor(pool, 4)) order.push_back(j->source);
        // The first was under way already; then the check, then sources in turn.
        QCOMPARE(order.size(), std::size_t{4});
        QCOMPARE(order[0], 1u);
        QCOMPARE(order, (std::vector<std::uint32_t>{1, 6, 2, 3}));
        // Results taken: the source may submit again.
        QVERIFY(!pool.Busy(1, 100));
    }

    void hashPoolStaysWithinItsMemory()
    {
        const std::size_t one = HashMemory(HashCost::Min);
        QCOMPARE(StoredHashMemory(HashWord("x", HashCost::Min)), one);
        QCOMPARE(StoredHashMemory("$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA"), std::size_t{65536} * 1024);
        QCOMPARE(StoredHashMemory("garbage"), std::size_t{0});
        // Four threads, memory for two hashes at once.
        HashPool pool(4, HashCost::Min, 64, 2 * one);
        for (std::uint32_t i = 0; i < 12; ++i) {
            auto j = std::make_unique<HashJob>();
            j->kind = HashJob::Kind::Create;
            j->source = i;
            j->key = i;
            j->word = "w";
            QCOMPARE(pool.Submit(std::move(j)), HashPool::Submitted::Queued);
        }
        QCOMPARE(WaitFor(pool, 12).size(), std::size_t{12});
        QVERIFY(pool.peakMemory() <= 2 * one);
        QVERIFY(pool.peakMemory() >= one);
    }
};

QTEST_APPLESS_MAIN(DirectoryLimitsTest)
#include "test_directory_limits.moc"
