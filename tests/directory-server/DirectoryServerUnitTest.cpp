// In-process unit tests of the server's pieces: request decoding, reply sizes,
// the rate limiter, the ID table, the hashing helpers, the SQLite store and
// the command line.
#include "HashPool.h"
#include "IdTable.h"
#include "Options.h"
#include "RedisStore.h"
#include "Request.h"
#include "Store.h"

#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>

#include <chrono>
#include <thread>

using namespace parlino::directory;
namespace wire = parlino::directory::wire;

Q_DECLARE_METATYPE(wire::Bytes)
Q_DECLARE_METATYPE(DecodeStatus)

namespace {
wire::Bytes S(std::string_view s) { return wire::Bytes(s.begin(), s.end()); }
}  // namespace

class DirectoryServerUnitTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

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
        QTest::newRow("registration empty word after 0x01")
            << BuildDatagram('w', {"bob\x01", "18234"}) << DecodeStatus::Ok;
        QTest::newRow("short") << FrameDatagram(S(std::string_view("?\0", 2))) << DecodeStatus::BadFrame;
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
        QTest::newRow("empty ID is short") << BuildDatagram('?', {""}) << DecodeStatus::BadFrame;
        QTest::newRow("empty ID, 7 bytes") << BuildDatagram('?', {"", ""}) << DecodeStatus::BadFieldCount;
        QTest::newRow("empty ID, registration") << BuildDatagram('w', {"", "1"}) << DecodeStatus::BadId;
        QTest::newRow("empty ID in registration") << BuildDatagram('w', {"\x01pw", "18234"}) << DecodeStatus::BadId;
        QTest::newRow("ID with a space") << BuildDatagram('?', {"b b"}) << DecodeStatus::BadId;
        QTest::newRow("ID with a control byte") << BuildDatagram('?', {"b\nb"}) << DecodeStatus::BadId;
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
        QTest::newRow("port 6 digits") << BuildDatagram('w', {"bob", "018234"}) << DecodeStatus::BadPort;
        QTest::newRow("port 65535") << BuildDatagram('w', {"bob", "65535"}) << DecodeStatus::Ok;
        QTest::newRow("too long") << BuildDatagram('?', {std::string(1100, 'a')}) << DecodeStatus::TooLong;
    }
    void decode()
    {
        QFETCH(wire::Bytes, datagram);
        QFETCH(DecodeStatus, status);
        DecodeStatus got = DecodeStatus::Ok;
        const auto r = DecodeRequest(datagram, &got);
        QCOMPARE(ToString(got), ToString(status));
        QCOMPARE(r.has_value(), status == DecodeStatus::Ok);
    }

    void decodedFields()
    {
        const auto d = wire::BuildRegistration('w', "Alice",
                                               "se\x01"
                                               "cret",
                                               4242);
        const auto r = DecodeRequest(d);
        QVERIFY(r);
        QCOMPARE(int(r->kind), int(RequestKind::Registration));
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
            const auto online = BuildQueryReply(id, 0xFFFFFFFFu, 65535);
            QVERIFY(online.size() <= query.size() + MaxReplyGrowth);
            QCOMPARE(online.size(), query.size() + MaxReplyGrowth);
            QCOMPARE(BuildQueryReply(id).size(), query.size());
            QCOMPARE(BuildUnregistrationReply(id).size(), query.size());
            const auto reg = wire::BuildRegistration('w', id, "word", 1);
            const auto r = DecodeRequest(reg);
            QVERIFY(r);
            QVERIFY(BuildRegistrationReply(*r).size() < reg.size());
            QVERIFY(BuildRefusedReply(r->id).size() < reg.size());
            QVERIFY(BuildRefusedReply(r->id).size() >= wire::MinDatagramSize);
        }
        QVERIFY(MaxReplyGrowth <= 22);
    }

    void formatIpv4()
    {
        QCOMPARE(FormatIpv4(0x7F000014), std::string("127.0.0.20"));
        QCOMPARE(FormatIpv4(0xFFFFFFFF), std::string("255.255.255.255"));
    }

    void rateLimiterPerSource()
    {
        RateLimiter limiter(10, 5, 100);
        int allowedA = 0, allowedB = 0;
        for (int i = 0; i < 1000; ++i) allowedA += limiter.Allow(1, 1000);
        QCOMPARE(allowedA, 5);  // the burst
        for (int i = 0; i < 5; ++i) allowedB += limiter.Allow(2, 1000);
        QCOMPARE(allowedB, 5);  // another source is not starved
        // 10 per second refill.
        allowedA = 0;
        for (int i = 0; i < 1000; ++i) allowedA += limiter.Allow(1, 1500);
        QCOMPARE(allowedA, 5);
    }

    void rateLimiterBoundedSources()
    {
        RateLimiter limiter(1, 2, 4);
        for (std::uint32_t a = 1; a <= 4; ++a) QVERIFY(limiter.Allow(a, 0));
        QCOMPARE(limiter.sources(), std::size_t{4});
        // New sources beyond the bound share one overflow bucket.
        int overflow = 0;
        for (std::uint32_t a = 100; a < 200; ++a) overflow += limiter.Allow(a, 0);
        QCOMPARE(overflow, 2);
        QCOMPARE(limiter.sources(), std::size_t{4});
        // Once idle buckets have refilled they are purged and new sources get their own.
        QVERIFY(limiter.Allow(500, 5000));
        QVERIFY(limiter.sources() <= 4);
    }

    void idTable()
    {
        Keyer keyer;
        IdTable table(3);
        const auto k1 = keyer.IdKey("alice"), k2 = keyer.IdKey("bob"), k3 = keyer.IdKey("carol"),
                   k4 = keyer.IdKey("dave");
        QVERIFY(k1 != k2);
        QCOMPARE(keyer.IdKey("alice"), k1);
        for (auto k : {k1, k2, k3}) {
            auto* e = table.FindOrCreate(k);
            QVERIFY(e);
            e->lastSeen = 10;
            e->online = true;
        }
        QVERIFY(!table.FindOrCreate(k4));  // bounded
        QVERIFY(table.IsOnline(*table.Find(k1), 20, 180));
        QVERIFY(!table.IsOnline(*table.Find(k1), 190, 180));
        table.Find(k1)->lastSeen = 400;
        // Full table: entries offline past the ttl go.
        QCOMPARE(table.Sweep(400, 180, 3600), std::size_t{2});
        QVERIFY(table.FindOrCreate(k4));
        // Not crowded: kept for the retention time.
        table.Find(k4)->lastSeen = 400;
        QCOMPARE(table.Sweep(700, 180, 3600), std::size_t{0});
        QCOMPARE(table.Sweep(4000, 180, 3600), std::size_t{2});
    }

    void incrementalSweepCoversTheTable()
    {
        Keyer keyer;
        IdTable table(100000);
        for (int i = 0; i < 5000; ++i) {
            auto* e = table.FindOrCreate(keyer.IdKey("id" + std::to_string(i)));
            e->lastSeen = (i % 2) ? 10 : 5000;
        }
        std::size_t removed = 0;
        for (int pass = 0; pass < 10; ++pass) removed += table.SweepSome(5000, 180, 3600, 10);
        QCOMPARE(removed, std::size_t{2500});
        QCOMPARE(table.size(), std::size_t{2500});
        QCOMPARE(table.SweepSome(5000, 180, 3600, 10), std::size_t{0});
    }

    void pairTags()
    {
        Keyer a, b;
        QVERIFY(Keyer::Equal(a.PairTag("alice", "pw"), a.PairTag("alice", "pw")));
        QVERIFY(!Keyer::Equal(a.PairTag("alice", "pw"), a.PairTag("alice", "pw2")));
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
        QVERIFY(HashWord("secret", HashCost::Min) != hash);  // salted
        const std::string empty = HashWord("", HashCost::Min);
        QVERIFY(VerifyWord(empty, ""));
        QVERIFY(!VerifyWord(empty, "x"));
        QVERIFY(!VerifyWord("garbage", "x"));
    }

    void hashPoolRunsJobsOffTheCaller()
    {
        HashPool pool(2, HashCost::Min, 2);
        for (int i = 0; i < 2; ++i) {
            auto job = std::make_unique<HashJob>();
            job->kind = HashJob::Kind::Create;
            job->word = "w" + std::to_string(i);
            job->key = static_cast<std::uint64_t>(i);
            QVERIFY(pool.Submit(std::move(job)));
        }
        std::vector<std::unique_ptr<HashJob>> done;
        for (int i = 0; i < 500 && done.size() < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (auto& j : pool.TakeFinished()) done.push_back(std::move(j));
        }
        QCOMPARE(done.size(), std::size_t{2});
        for (auto& j : done) {
            QVERIFY(j->verified);
            QVERIFY(VerifyWord(j->newHash, j->word));
        }
    }

    void sqliteStore()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("d.sqlite").toStdString();
        std::string error;
        {
            auto store = OpenSqliteStore(path, error);
            QVERIFY2(store, error.c_str());
            std::string hash;
            QCOMPARE(int(store->Lookup("alice", hash)), int(StoreResult::Missing));
            QCOMPARE(int(store->Create("alice", "H1")), int(StoreResult::Created));
            QCOMPARE(int(store->Create("alice", "H2")), int(StoreResult::Exists));
            QCOMPARE(int(store->Lookup("alice", hash)), int(StoreResult::Found));
            QCOMPARE(hash, std::string("H1"));
        }
        auto again = OpenSqliteStore(path, error);
        QVERIFY(again);
        std::string hash;
        QCOMPARE(int(again->Lookup("alice", hash)), int(StoreResult::Found));
        QCOMPARE(hash, std::string("H1"));
        QVERIFY(!OpenSqliteStore(dir.filePath("missing/folder/d.sqlite").toStdString(), error));
    }

    void defaultDatabasePath()
    {
        QTemporaryDir dir;
        const QByteArray old = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
        std::string error;
        const std::string path = DefaultDatabasePath(error);
        QCOMPARE(QString::fromStdString(path), dir.filePath("data/Parlino/directory.sqlite"));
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
        QVERIFY(RedisStore::ParseUrl("redis://:pw@db.example.org", t, error));
        QCOMPARE(t.password, std::string("pw"));
        QCOMPARE(t.port, 6379);
        QVERIFY(RedisStore::ParseUrl("redis://user:pw@h:1/", t, error));
        QCOMPARE(t.user, std::string("user"));
        QVERIFY(RedisStore::ParseUrl("unix:///run/redis.sock", t, error));
        QCOMPARE(t.unixPath, std::string("/run/redis.sock"));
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
        QCOMPARE(o.listenAddress, 0u);
        QCOMPARE(o.presenceTtl, 180u);
        Options p;
        QVERIFY(ParseOptions({"--listen", "127.0.0.5:999", "--database", "/tmp/x", "--presence-ttl=30"}, p, error));
        QCOMPARE(p.listenAddress, 0x7F000005u);
        QCOMPARE(p.listenPort, std::uint16_t{999});
        QCOMPARE(p.database, std::string("/tmp/x"));
        QCOMPARE(p.presenceTtl, 30u);
        Options q;
        QVERIFY(!ParseOptions({"--database", "/x", "--redis", "redis://h"}, q, error));
        QVERIFY(!ParseOptions({"--listen", "localhost:1"}, q, error));
        QVERIFY(!ParseOptions({"--listen", "1.2.3.4"}, q, error));
        QVERIFY(!ParseOptions({"--presence-ttl", "0"}, q, error));
        QVERIFY(!ParseOptions({"--presence-ttl"}, q, error));
        QVERIFY(!ParseOptions({"--bogus"}, q, error));
        QVERIFY(!ParseOptions({"--hash-cost", "none"}, q, error));
    }
};

QTEST_APPLESS_MAIN(DirectoryServerUnitTest)
#include "DirectoryServerUnitTest.moc"
