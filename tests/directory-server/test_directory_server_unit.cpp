// In-process unit tests of the server's pieces: request decoding, reply sizes,
// the hashing helpers, the SQLite store (expiry, upgrade), Redis URLs and the
// command line. The limits, the ID table and the hashing pool are in
// DirectoryLimitsTest.cpp.
#include "HashPool.h"
#include "IdTable.h"
#include "Options.h"
#include "RedisStore.h"
#include "Request.h"
#include "Store.h"

#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>
#include <sqlite3.h>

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

        // Marked datagrams: a plain request of a known kind behind the tag and cookie.
        const std::string_view cookie = "0123456789abcdef", device = "00112233445566778899aabbccddeeff";
        const auto marked = [&](std::uint8_t kind, std::initializer_list<std::string_view> args) {
            return wire::BuildMarked(cookie, kind, std::span<const std::string_view>(args.begin(), args.size()));
        };
        QTest::newRow("cookie request") << wire::BuildCookieRequest() << DecodeStatus::Ok;
        QTest::newRow("marked query") << marked('?', {"bob"}) << DecodeStatus::Ok;
        QTest::newRow("marked registration with device")
            << marked('w', {"bobpw", "18234", device}) << DecodeStatus::Ok;
        QTest::newRow("marked registration, bad device")
            << marked('w', {"bobpw", "18234", "00112233"}) << DecodeStatus::BadDevice;
        QTest::newRow("marked, a kind no server knows yet") << marked('>', {"bob"}) << DecodeStatus::UnknownOpcode;
        QTest::newRow("marked, another version")
            << BuildDatagram('+', {"P2", cookie, "?", "bob"}) << DecodeStatus::BadMark;
        QTest::newRow("marked, cookie in capitals")
            << BuildDatagram('+', {"P1", "0123456789ABCDEF", "?", "bob"}) << DecodeStatus::BadMark;
        QTest::newRow("marked, kind of two bytes")
            << BuildDatagram('+', {"P1", cookie, "??", "bob"}) << DecodeStatus::BadMark;
        QTest::newRow("cookie request carrying a cookie") << wire::BuildCookieReply(cookie) << DecodeStatus::BadMark;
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
            const std::array<std::uint8_t, 8> device{1, 2, 3, 4, 5, 6, 7, 8};
            QCOMPARE(int(store->Create("alice", "H1", 0x0A000001, 1000, nullptr)), int(StoreResult::Created));
            QCOMPARE(int(store->Create("alice", "H2", 0x0A000002, 2000, &device)), int(StoreResult::Exists));
            QCOMPARE(int(store->Lookup("alice", r)), int(StoreResult::Found));
            QCOMPARE(r.hash, std::string("H1"));
            QCOMPARE(r.address, 0x0A000001u);
            QCOMPARE(r.used, 1000u);
            QVERIFY(r.probation);
            QVERIFY(!r.hasDevice);
            QVERIFY(store->Touch("alice", 0x0A000003, 5000, true));
            QVERIFY(store->SetDevice("alice", device));
            QCOMPARE(int(store->Create("bob", "HB", 0x0A000004, 1000, &device)), int(StoreResult::Created));
            QCOMPARE(int(store->Lookup("bob", r)), int(StoreResult::Found));
            QVERIFY(r.hasDevice && r.device == device);
            QCOMPARE(store->Count(), 2L);
        }
        auto again = OpenSqliteStore(path, error);
        QVERIFY(again);
        BindingRecord r;
        QCOMPARE(int(again->Lookup("alice", r)), int(StoreResult::Found));
        QCOMPARE(r.hash, std::string("H1"));
        QCOMPARE(r.address, 0x0A000003u);
        QCOMPARE(r.used, 5000u);
        QVERIFY(!r.probation);
        QVERIFY(r.hasDevice);
        QCOMPARE(r.device, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
        QVERIFY(!OpenSqliteStore(dir.filePath("missing/folder/d.sqlite").toStdString(), error));
    }

    void unusedBindingsExpire()
    {
        QTemporaryDir dir;
        std::string error;
        auto store = OpenSqliteStore(dir.filePath("e.sqlite").toStdString(), error);
        QVERIFY(store);
        for (int i = 0; i < 2500; ++i) store->Create("old" + std::to_string(i), "H", 0, 1000, nullptr);
        store->Create("recent", "H", 0, 1000, nullptr);
        store->Touch("recent", 0, 9000, false);
        store->Create("new", "H", 0, 9000, nullptr);
        // In batches, only those last used before the cut-off.
        QCOMPARE(store->Expire(5000, 0, 1000), 1000L);
        QCOMPARE(store->Expire(5000, 0, 1000), 1000L);
        QCOMPARE(store->Expire(5000, 0, 1000), 500L);
        QCOMPARE(store->Expire(5000, 0, 1000), 0L);
        BindingRecord r;
        QCOMPARE(int(store->Lookup("old7", r)), int(StoreResult::Missing));
        QCOMPARE(int(store->Lookup("recent", r)), int(StoreResult::Found));
        QCOMPARE(int(store->Lookup("new", r)), int(StoreResult::Found));
        // A binding still on probation goes once made before the probation's
        // cut-off, used or not; a confirmed one stays.
        store->Touch("new", 0, 9300, true);
        store->Create("junk", "H", 0, 9000, nullptr);
        QCOMPARE(store->Expire(5000, 9500, 1000), 2L);
        QCOMPARE(int(store->Lookup("recent", r)), int(StoreResult::Missing));
        QCOMPARE(int(store->Lookup("junk", r)), int(StoreResult::Missing));
        QCOMPARE(int(store->Lookup("new", r)), int(StoreResult::Found));
    }

    void olderDatabaseIsUpgraded()
    {
        // A file of the first version: no use time, no address.
        QTemporaryDir dir;
        const std::string path = dir.filePath("v1.sqlite").toStdString();
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(path.c_str(), &db), SQLITE_OK);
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
        QVERIFY(!r.probation && !r.hasDevice);
        const auto now = static_cast<std::uint32_t>(time(nullptr));
        QCOMPARE(store->Expire(now - 3600, now, 1000), 0L);
        store.reset();
        QVERIFY(OpenSqliteStore(path, error));  // and opens again as it is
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
        Options r;
        QVERIFY(ParseOptions({"--threads", "3", "--binding-ttl-days", "30", "--new-id-interval", "0", "--new-id-burst",
                              "5", "--new-ids-per-second=50", "--hash-memory", "64", "--max-sources", "4096",
                              "--redis-timeout-ms", "100"},
                             r, error));
        QCOMPARE(r.threads, 3);
        QCOMPARE(r.bindingTtlDays, 30u);
        QCOMPARE(r.newIdInterval, 0.0);
        QCOMPARE(r.newIdBurst, 5.0);
        QCOMPARE(r.newIdsPerSecond, 50.0);
        QCOMPARE(r.hashMemoryMiB, 64u);
        QCOMPARE(r.maxSources, std::size_t{4096});
        QCOMPARE(r.redisTimeoutMs, 100u);
        QCOMPARE(p.bindingTtlDays, 365u);
        QVERIFY(!ParseOptions({"--threads", "0"}, q, error));
        QVERIFY(!ParseOptions({"--binding-ttl-days", "0"}, q, error));
        QVERIFY(!ParseOptions({"--new-ids-per-second", "0"}, q, error));
    }
};

QTEST_APPLESS_MAIN(DirectoryServerUnitTest)
#include "test_directory_server_unit.moc"
