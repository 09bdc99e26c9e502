// In-process unit tests of the server's pieces: request decoding, reply sizes,
// the source and new-ID limits, the ID table and its guessing backoff, the
// hashing pool, the SQLite store (expiry, upgrade) and the command line.
#include "HashPool.h"
#include "IdTable.h"
#include "Limits.h"
#include "Options.h"
#include "RedisStore.h"
#include "Request.h"
#include "Store.h"

#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

using namespace parlino::directory;
namespace wire = parlino::directory::wire;

// Registers the two column types with Qt's meta-type system, which QTest::addColumn and QFETCH
// need to carry them through a data table. The macro has to stand at global scope, outside the
// namespaces.
Q_DECLARE_METATYPE(wire::Bytes)
Q_DECLARE_METATYPE(DecodeStatus)

Q_DECLARE_METATYPE(HashPool::Submitted)

namespace {
// Copies by length, so a NUL inside a literal survives when the caller passes an explicit size.
wire::Bytes S(std::string_view s) { return wire::Bytes(s.begin(), s.end()); }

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

class DirectoryServerUnitTest : public QObject
{
    Q_OBJECT
private slots:
    // sodium_init returns 0 the first time, 1 when the library is already set up and -1 on
    // failure, so both 0 and 1 pass. A failure here stops the run before the key and password
    // tests.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    // Each row pairs a datagram with the status that decoding must end with. Some datagrams break
    // several rules at once and so also fix the order of the checks: length, frame and field count
    // are each judged before the ID.
    void decode_data()
    {
        QTest::addColumn<wire::Bytes>("datagram");
        QTest::addColumn<DecodeStatus>("status");
        using wire::BuildDatagram;
        using wire::FrameDatagram;
        QTest::newRow("query") << wire::BuildQuery("bob") << DecodeStatus::Ok;
        QTest::newRow("unregistration") << wire::BuildUnregistration("bob") << DecodeStatus::Ok;
        QTest::newRow("registration w") << wire::BuildRegistration('w', "bob", "pw") << DecodeStatus::Ok;
        QTest::newRow("registration Z") << wire::BuildRegistration('Z', "bob", "") << DecodeStatus::Ok;
        // The separator is there but the word after it is empty. That is accepted, just like the
        // row above, where both are left out.
        QTest::newRow("registration empty word after 0x01")
            << BuildDatagram('w', {"bob\x01", "18234"}) << DecodeStatus::Ok;
        // Opcode and NUL are two bytes; with the four checksum bytes the datagram has six, one
        // under the minimum of seven.
        QTest::newRow("short") << FrameDatagram(S(std::string_view("?\0", 2))) << DecodeStatus::BadFrame;
        // Flipping the lowest bit of the first checksum byte turns 0x72 into 0x73, so the datagram
        // claims 371 while its body still sums to 370.
        QTest::newRow("bad checksum") << [] {
            auto d = wire::BuildQuery("bob");
            d[0] ^= 1;
            return d;
        }() << DecodeStatus::BadFrame;
        QTest::newRow("no NUL") << FrameDatagram(S("?bob")) << DecodeStatus::BadFrame;
        QTest::newRow("unknown opcode #") << BuildDatagram('#', {"bob"}) << DecodeStatus::UnknownOpcode;
        QTest::newRow("opcode ! from a client") << BuildDatagram('!', {"bob"}) << DecodeStatus::UnknownOpcode;
        QTest::newRow("opcode digit") << BuildDatagram('1', {"bob", "18234"}) << DecodeStatus::UnknownOpcode;
        QTest::newRow("opcode 0xE9") << BuildDatagram(0xE9, {"bob", "18234"}) << DecodeStatus::UnknownOpcode;
        QTest::newRow("query, two fields") << BuildDatagram('?', {"bob", "x"}) << DecodeStatus::BadFieldCount;
        QTest::newRow("unreg, two fields") << BuildDatagram('-', {"bob", "x"}) << DecodeStatus::BadFieldCount;
        QTest::newRow("registration without port") << BuildDatagram('w', {"bob"}) << DecodeStatus::BadFieldCount;
        QTest::newRow("registration, 3 fields") << BuildDatagram('w', {"bob", "1", "2"}) << DecodeStatus::BadFieldCount;
        // The next rows take an empty ID through the checks. One empty field gives 4 + 1 + 1 = 6
        // bytes and fails as a frame. A second one makes 7, so the frame passes and the field
        // count fails. Only with the right count for the opcode is the ID itself refused.
        QTest::newRow("empty ID is short") << BuildDatagram('?', {""}) << DecodeStatus::BadFrame;
        QTest::newRow("empty ID, 7 bytes") << BuildDatagram('?', {"", ""}) << DecodeStatus::BadFieldCount;
        QTest::newRow("empty ID, registration") << BuildDatagram('w', {"", "1"}) << DecodeStatus::BadId;
        QTest::newRow("empty ID in registration") << BuildDatagram('w', {"\x01pw", "18234"}) << DecodeStatus::BadId;
        QTest::newRow("ID with a space") << BuildDatagram('?', {"b b"}) << DecodeStatus::BadId;
        QTest::newRow("ID with a control byte") << BuildDatagram('?', {"b\nb"}) << DecodeStatus::BadId;
        // A query does not split its field at 0x01, so the byte stays in the ID and makes it
        // invalid.
        QTest::newRow("ID with 0x01 in a query") << BuildDatagram('?', {"b\x01pw"}) << DecodeStatus::BadId;
        QTest::newRow("ID too long") << BuildDatagram('?', {std::string(256, 'a')}) << DecodeStatus::BadId;
        QTest::newRow("ID of 255") << BuildDatagram('?', {std::string(255, 'a')}) << DecodeStatus::Ok;
        QTest::newRow("word too long") << wire::BuildRegistration('w', "bob", std::string(256, 'p'))
                                       << DecodeStatus::BadWord;
        QTest::newRow("port 0") << BuildDatagram('w', {"bob", "0"}) << DecodeStatus::BadPort;
        QTest::newRow("port 65536") << BuildDatagram('w', {"bob", "65536"}) << DecodeStatus::BadPort;
        QTest::newRow("port empty") << BuildDatagram('w', {"bob", ""}) << DecodeStatus::BadPort;
        QTest::newRow("port sign") << BuildDatagram('w', {"bob", "+1"}) << DecodeStatus::BadPort;
        QTest::newRow("port text") << BuildDatagram('w', {"bob", "12a"}) << DecodeStatus::BadPort;
        // As a number this is 18234, a valid port. The sixth digit alone gets it refused, so the
        // text length is limited as well as the range.
        QTest::newRow("port 6 digits") << BuildDatagram('w', {"bob", "018234"}) << DecodeStatus::BadPort;
        QTest::newRow("port 65535") << BuildDatagram('w', {"bob", "65535"}) << DecodeStatus::Ok;
        // This ID is also over 255 bytes, but the whole datagram, 4 + 1 + 1100 + 1 = 1106 bytes,
        // is refused for its length first.
        QTest::newRow("too long") << BuildDatagram('?', {std::string(1100, 'a')}) << DecodeStatus::TooLong;
    }
    void decode()
    {
        QFETCH(wire::Bytes, datagram);
        QFETCH(DecodeStatus, status);
        // Starts at Ok, so a refusal that failed to set the status would be caught by the
        // comparison below.
        DecodeStatus got = DecodeStatus::Ok;
        const auto r = DecodeRequest(datagram, &got);
        QCOMPARE(ToString(got), ToString(status));
        QCOMPARE(r.has_value(), status == DecodeStatus::Ok);
    }

    void decodedFields()
    {
        // The literal is split after \x01 because "c" is a hex digit: written in one piece, the
        // escape would be read as \x01c.
        const auto d = wire::BuildRegistration('w', "Alice",
                                               "se\x01"
                                               "cret",
                                               4242);
        const auto r = DecodeRequest(d);
        QVERIFY(r);
        QCOMPARE(int(r->kind), int(RequestKind::Registration));
        // Decoding keeps the sender's capitals. Lower case comes from NormalizeId, a separate step
        // that the caller has to take.
        QCOMPARE(r->id, std::string_view("Alice"));
        QCOMPARE(r->word, std::string_view("se\x01"
                                           "cret"));  // everything after the first 0x01
        QCOMPARE(r->payload, std::string_view("Alice\x01se\x01"
                                              "cret"));
        QCOMPARE(r->port, std::uint16_t{4242});
        QCOMPARE(NormalizeId("AlIcE@Example.ORG"), std::string("alice@example.org"));
        QCOMPARE(NormalizeId("\xC3\x89t\xC3\xA9"), std::string("\xC3\x89t\xC3\xA9"));  // ASCII only
    }

    void repliesStayNearTheRequestSize()
    {
        // Every reply is at most MaxReplyGrowth bytes over its request, and only
        // the "?" answer for an online person grows at all.
        for (std::size_t len : {1u, 5u, 64u, 255u}) {
            const std::string id(len, 'a');
            const auto query = wire::BuildQuery(id);
            // The largest address and port give the longest answer: 15 characters and a NUL, then
            // 5 characters and a NUL, 22 bytes more than the query. The growth limit must match
            // this exactly, not just cover it.
            const auto online = BuildQueryReply(id, 0xFFFFFFFFu, 65535);
            QVERIFY(online.size() <= query.size() + MaxReplyGrowth);
            QCOMPARE(online.size(), query.size() + MaxReplyGrowth);
            QCOMPARE(BuildQueryReply(id).size(), query.size());
            QCOMPARE(BuildUnregistrationReply(id).size(), query.size());
            // A one-digit port keeps the request small, 13 bytes plus the ID, which makes it
            // harder for the replies below to stay under it.
            const auto reg = wire::BuildRegistration('w', id, "word", 1);
            const auto r = DecodeRequest(reg);
            QVERIFY(r);
            QVERIFY(BuildRegistrationReply(*r).size() < reg.size());
            QVERIFY(BuildRefusedReply(r->id).size() < reg.size());
            // A refusal must still reach the minimum size, or the receiver's parser would reject
            // it as too short.
            QVERIFY(BuildRefusedReply(r->id).size() >= wire::MinDatagramSize);
        }
        QVERIFY(MaxReplyGrowth <= 22);
    }

    void formatIpv4()
    {
        // The first octet is in the top byte: 0x7F is 127 and 0x14 is 20.
        QCOMPARE(FormatIpv4(0x7F000014), std::string("127.0.0.20"));
        QCOMPARE(FormatIpv4(0xFFFFFFFF), std::string("255.255.255.255"));
    }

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

    void pairTags()
    {
        Keyer a, b;
        QVERIFY(Keyer::Equal(a.PairTag("alice", "pw"), a.PairTag("alice", "pw")));
        QVERIFY(!Keyer::Equal(a.PairTag("alice", "pw"), a.PairTag("alice", "pw2")));
        // Both pairs join to "alicepw", so the tag has to depend on where the ID ends and the word
        // begins.
        QVERIFY(!Keyer::Equal(a.PairTag("alice", "pw"), a.PairTag("alic", "epw")));
        QVERIFY(!Keyer::Equal(a.PairTag("alice", "pw"), b.PairTag("alice", "pw")));  // per-process key
    }

    void passwordHashes()
    {
        const std::string hash = HashWord("secret", HashCost::Min);
        QVERIFY(hash.starts_with("$argon2id$"));
        QVERIFY(hash.find("secret") == std::string::npos);
        QVERIFY(VerifyWord(hash, "secret"));
        QVERIFY(!VerifyWord(hash, "Secret"));
        // The same word gives a different string each time, so hashes cannot be compared with each
        // other; a word is checked through VerifyWord.
        QVERIFY(HashWord("secret", HashCost::Min) != hash);  // salted
        const std::string empty = HashWord("", HashCost::Min);
        QVERIFY(VerifyWord(empty, ""));
        QVERIFY(!VerifyWord(empty, "x"));
        // Text that is not a hash at all counts as a mismatch.
        QVERIFY(!VerifyWord("garbage", "x"));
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
    void sqliteStore()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("d.sqlite").toStdString();
        std::string error;
        {
            auto store = OpenSqliteStore(path, error);
            QVERIFY2(store, error.c_str());
            BindingRecord r;
            QCOMPARE(int(store->Lookup("alice", r)), int(StoreResult::Missing));
            QCOMPARE(int(store->Create("alice", "H1", 0x0A000001, 1000)), int(StoreResult::Created));
            QCOMPARE(int(store->Create("alice", "H2", 0x0A000002, 2000)), int(StoreResult::Exists));
            QCOMPARE(int(store->Lookup("alice", r)), int(StoreResult::Found));
            QCOMPARE(r.hash, std::string("H1"));
            QCOMPARE(r.address, 0x0A000001u);
            QCOMPARE(r.used, 1000u);
            QVERIFY(store->Touch("alice", 0x0A000003, 5000));
        }
        auto again = OpenSqliteStore(path, error);
        QVERIFY(again);
        BindingRecord r;
        QCOMPARE(int(again->Lookup("alice", r)), int(StoreResult::Found));
        QCOMPARE(r.hash, std::string("H1"));
        QCOMPARE(r.address, 0x0A000003u);
        QCOMPARE(r.used, 5000u);
        QVERIFY(!OpenSqliteStore(dir.filePath("missing/folder/d.sqlite").toStdString(), error));
    }

    void unusedBindingsExpire()
    {
        QTemporaryDir dir;
        std::string error;
        auto store = OpenSqliteStore(dir.filePath("e.sqlite").toStdString(), error);
        QVERIFY(store);
        // With 2500 old rows and a batch limit of 1000, the calls below must remove 1000, 1000,
        // 500 and then 0.
        for (int i = 0; i < 2500; ++i) store->Create("old" + std::to_string(i), "H", 0, 1000);
        store->Create("recent", "H", 0, 1000);
        // This row is as old as the others by creation, but its last use at 9000 is past the
        // cut-off of 5000, so it has to stay.
        store->Touch("recent", 0, 9000);
        store->Create("new", "H", 0, 9000);
        // In batches, only those last used before the cut-off.
        QCOMPARE(store->Expire(5000, 1000), 1000L);
        QCOMPARE(store->Expire(5000, 1000), 1000L);
        QCOMPARE(store->Expire(5000, 1000), 500L);
        QCOMPARE(store->Expire(5000, 1000), 0L);
        BindingRecord r;
        QCOMPARE(int(store->Lookup("old7", r)), int(StoreResult::Missing));
        QCOMPARE(int(store->Lookup("recent", r)), int(StoreResult::Found));
        QCOMPARE(int(store->Lookup("new", r)), int(StoreResult::Found));
    }

    void olderDatabaseIsUpgraded()
    {
        // A file of the first version: no use time, no address.
        QTemporaryDir dir;
        const std::string path = dir.filePath("v1.sqlite").toStdString();
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // Without the cast the key would be stored as text, which SQLite never treats as equal to
        // a blob of the same bytes. The creation time of 1 is far in the past, so a use time taken
        // from it would expire the row at once.
        QCOMPARE(sqlite3_exec(db,
                              "CREATE TABLE bindings(id BLOB PRIMARY KEY, hash TEXT NOT NULL, created INTEGER NOT NULL)"
                              " WITHOUT ROWID; INSERT INTO bindings VALUES(CAST('bob' AS BLOB), 'HB', 1);",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
        std::string error;
        auto store = OpenSqliteStore(path, error);
        QVERIFY2(store, error.c_str());
        BindingRecord r;
        QCOMPARE(int(store->Lookup("bob", r)), int(StoreResult::Found));
        QCOMPARE(r.hash, std::string("HB"));
        // Counted as used at the upgrade, so it does not expire at once.
        QVERIFY(r.used + 60 >= static_cast<std::uint32_t>(time(nullptr)));
        // The cut-off is an hour ago, and the upgrade has just set the use time, so nothing may be
        // removed.
        QCOMPARE(store->Expire(static_cast<std::uint32_t>(time(nullptr)) - 3600, 1000), 0L);
        store.reset();
        QVERIFY(OpenSqliteStore(path, error));  // and opens again as it is
    }

    void defaultDatabasePath()
    {
        QTemporaryDir dir;
        const QByteArray old = qgetenv("XDG_DATA_HOME");
        // Points the data folder into the temporary directory, so the user's real one is not
        // touched.
        qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
        std::string error;
        const std::string path = DefaultDatabasePath(error);
        QCOMPARE(QString::fromStdString(path), dir.filePath("data/Parlino/directory.sqlite"));
        // The folder did not exist before the call. DefaultDatabasePath has to create it, because
        // opening a store does not.
        QVERIFY(QFileInfo(dir.filePath("data/Parlino")).isDir());
        qputenv("XDG_DATA_HOME", old);
    }

    void redisUrls()
    {
        RedisStore::Target t;
        std::string error;
        QVERIFY(RedisStore::ParseUrl("redis://127.0.0.1:6380/2", t, error));
        QCOMPARE(t.host, std::string("127.0.0.1"));
        QCOMPARE(t.port, 6380);
        QCOMPARE(t.db, 2);
        // The target still holds port 6380 from the URL before, so 6379 shows that a URL without a
        // port sets the default again.
        QVERIFY(RedisStore::ParseUrl("redis://:pw@db.example.org", t, error));
        QCOMPARE(t.password, std::string("pw"));
        QCOMPARE(t.port, 6379);
        QVERIFY(RedisStore::ParseUrl("redis://user:pw@h:1/", t, error));
        QCOMPARE(t.user, std::string("user"));
        // The path begins after the two slashes of the scheme, so the third slash belongs to it
        // and makes it absolute.
        QVERIFY(RedisStore::ParseUrl("unix:///run/redis.sock", t, error));
        QCOMPARE(t.unixPath, std::string("/run/redis.sock"));
        // Refused in turn: another scheme, port 0, and a database that is not a number.
        QVERIFY(!RedisStore::ParseUrl("http://x", t, error));
        QVERIFY(!RedisStore::ParseUrl("redis://h:0", t, error));
        QVERIFY(!RedisStore::ParseUrl("redis://h:1/x", t, error));
    }

    void commandLine()
    {
        Options o;
        std::string error;
        QVERIFY(ParseOptions({}, o, error));
        QCOMPARE(o.listenPort, std::uint16_t{18236});
        // Address 0 is the IPv4 wildcard, so without --listen the server is set to listen on all
        // interfaces.
        QCOMPARE(o.listenAddress, 0u);
        QCOMPARE(o.presenceTtl, 180u);
        Options p;
        // Covers both spellings, a value as the next argument and a value after "=".
        QVERIFY(ParseOptions({"--listen", "127.0.0.5:999", "--database", "/tmp/x", "--presence-ttl=30"}, p, error));
        QCOMPARE(p.listenAddress, 0x7F000005u);
        QCOMPARE(p.listenPort, std::uint16_t{999});
        QCOMPARE(p.database, std::string("/tmp/x"));
        QCOMPARE(p.presenceTtl, 30u);
        Options q;
        QVERIFY(!ParseOptions({"--database", "/x", "--redis", "redis://h"}, q, error));
        // --listen takes a numeric address together with a port; a host name or a missing port is
        // an error.
        QVERIFY(!ParseOptions({"--listen", "localhost:1"}, q, error));
        QVERIFY(!ParseOptions({"--listen", "1.2.3.4"}, q, error));
        QVERIFY(!ParseOptions({"--presence-ttl", "0"}, q, error));
        QVERIFY(!ParseOptions({"--presence-ttl"}, q, error));
        QVERIFY(!ParseOptions({"--bogus"}, q, error));
        QVERIFY(!ParseOptions({"--hash-cost", "none"}, q, error));
        Options r;
        QVERIFY(ParseOptions({"--threads", "3", "--binding-ttl-days", "30", "--new-id-interval", "0", "--new-id-burst",
                              "5", "--new-ids-per-second=50", "--hash-memory", "64", "--max-sources", "4096",
                              "--redis-timeout-ms", "100"},
                             r, error));
        QCOMPARE(r.threads, 3);
        QCOMPARE(r.bindingTtlDays, 30u);
        // Zero is a valid interval here, while --new-ids-per-second refuses it below.
        QCOMPARE(r.newIdInterval, 0.0);
        QCOMPARE(r.newIdBurst, 5.0);
        QCOMPARE(r.newIdsPerSecond, 50.0);
        QCOMPARE(r.hashMemoryMiB, 64u);
        QCOMPARE(r.maxSources, std::size_t{4096});
        QCOMPARE(r.redisTimeoutMs, 100u);
        // p was parsed without this option and so keeps the default of a year.
        QCOMPARE(p.bindingTtlDays, 365u);
        QVERIFY(!ParseOptions({"--threads", "0"}, q, error));
        QVERIFY(!ParseOptions({"--binding-ttl-days", "0"}, q, error));
        QVERIFY(!ParseOptions({"--new-ids-per-second", "0"}, q, error));
    }
};

// Runs the tests without creating a QCoreApplication, so a new test that needs an event loop would
// need a different macro.
QTEST_APPLESS_MAIN(DirectoryServerUnitTest)
#include "DirectoryServerUnitTest.moc"
