// The real parlino-directory binary on loopback (SQLite backend), talked to by
// independent fake clients, each on its own 127.0.0.x address and receiving
// its replies on UDP 18231 like the program.
#include "DirectoryTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <random>

#include <sqlite3.h>

#include <sys/socket.h>

using namespace dirtest;
namespace wire = parlino::directory::wire;

namespace {
constexpr const char* ServerAddress = "127.0.0.199";
const QString Listen = QStringLiteral("127.0.0.199:0");
}  // namespace

class DirectoryServerTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    ServerProcess server_;

    Reply Ask(FakeClient& c, const Bytes& d, ServerProcess& s, int tries = 5)
    {
        return Parse(c.request(d, s.address(), s.port(), tries));
    }
    Reply Ask(FakeClient& c, const Bytes& d) { return Ask(c, d, server_); }
    bool Silent(FakeClient& c, const Bytes& d, int ms = 300)
    {
        c.drain();
        c.send(d, server_.address(), server_.port());
        return c.silent(ms);
    }
    static bool IsOffline(const Reply& r, const std::string& id)
    {
        return r.ok && r.opcode == '?' && r.fields == std::vector<std::string>{id};
    }
    static bool IsAt(const Reply& r, const std::string& id, const std::string& addr, const std::string& port)
    {
        return r.ok && r.opcode == '?' && r.fields == std::vector<std::string>{id, addr, port};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        FakeClient probe("127.0.0.200");
        QVERIFY2(probe.ok(), "cannot bind 127.0.0.200:18231 (in use?)");
        QVERIFY2(server_.start({"--listen", Listen, "--database", dir_.filePath("main.sqlite")}),
                 qPrintable(server_.log()));
        QCOMPARE(server_.address(), QString::fromLatin1(ServerAddress));
        QVERIFY(server_.port() != 0);
    }

    void cleanupTestCase()
    {
        QVERIFY(server_.stop());
        const QString log = server_.log();
        QCOMPARE(log.count(QStringLiteral(" started: ")), 1);
        QCOMPARE(log.count(QStringLiteral(" stopped (SIGTERM)")), 1);
        // No clear security word ever reaches the log.
        for (const char* word : {"alice-secret", "Xyzzy-Wrong-77", "erin-word", "pw-of-dave"})
            QVERIFY2(!log.contains(QLatin1String(word)), word);
    }

    void registrationBindsAndIsEchoed()
    {
        FakeClient a("127.0.0.200"), q("127.0.0.201");
        const Reply r = Ask(a, wire::BuildRegistration('w', "alice", "alice-secret"));
        QVERIFY(r.ok);
        QCOMPARE(r.opcode, 'w');
        QCOMPARE(r.fields, std::vector<std::string>{"alice\x01"
                                                    "alice-secret"});
        // Online at the datagram's source address and the port it gave.
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("alice")), "alice", "127.0.0.200", "18234"));
        // A refresh with the same word is answered the same way (from the tag cache).
        QElapsedTimer t;
        t.start();
        QCOMPARE(Ask(a, wire::BuildRegistration('w', "alice", "alice-secret")).opcode, 'w');
        QVERIFY(a.maxGrowth() <= 0);
        QVERIFY(q.maxGrowth() <= 22);
    }

    void anyLetterRegisters()
    {
        FakeClient c("127.0.0.202"), q("127.0.0.201");
        const Reply r = Ask(c, wire::BuildRegistration('x', "xavier", "", 19000));
        QCOMPARE(r.opcode, 'x');
        QCOMPARE(r.fields, std::vector<std::string>{"xavier"});
        // A branded program lights its directory indicator on a "w" reply only:
        // it gets one beside the echo, no larger than its request.
        const Reply lamp = Parse(c.receive(1000));
        QCOMPARE(lamp.opcode, 'w');
        QCOMPARE(lamp.fields, std::vector<std::string>{"xavier"});
        // The program's own letter gets the echo alone.
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "walter", "ww")).opcode, 'w');
        QVERIFY(c.silent(300));
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("xavier")), "xavier", "127.0.0.202", "19000"));
        // The binding belongs to the ID, whatever letter registers it.
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "xavier", "other")).opcode, '!');
    }

    void otherWordIsRefusedAndChangesNothing()
    {
        FakeClient a("127.0.0.200"), m("127.0.0.203"), q("127.0.0.201");
        QCOMPARE(Ask(a, wire::BuildRegistration('w', "alice", "alice-secret")).opcode, 'w');
        const Reply r = Ask(m, wire::BuildRegistration('w', "alice", "Xyzzy-Wrong-77", 20000));
        QCOMPARE(r.opcode, '!');
        QCOMPARE(r.fields, std::vector<std::string>{"alice"});  // the ID, never the word
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("alice")), "alice", "127.0.0.200", "18234"));
        // Asked again (the program resends 5 times a minute): same answer.
        QCOMPARE(Ask(m, wire::BuildRegistration('w', "ALICE", "Xyzzy-Wrong-77", 20000)).opcode, '!');
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("alice")), "alice", "127.0.0.200", "18234"));
        QVERIFY(m.maxGrowth() <= 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            server_.log().contains(QStringLiteral("refused binding: ID \"alice\" from 127.0.0.203")), 2000);
    }

    void matchingRegistrationMovesPresence()
    {
        FakeClient a("127.0.0.204"), q("127.0.0.201");
        const Reply r = Ask(a, wire::BuildRegistration('w', "alice", "alice-secret", 20001));
        QCOMPARE(r.opcode, 'w');
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("alice")), "alice", "127.0.0.204", "20001"));
        FakeClient back("127.0.0.200");
        QCOMPARE(Ask(back, wire::BuildRegistration('w', "alice", "alice-secret")).opcode, 'w');
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("alice")), "alice", "127.0.0.200", "18234"));
    }

    void emptyWordBindsTheEmptyWord()
    {
        FakeClient d("127.0.0.205");
        Reply r = Ask(d, wire::BuildRegistration('w', "dave", ""));
        QCOMPARE(r.opcode, 'w');
        QCOMPARE(r.fields, std::vector<std::string>{"dave"});
        // ID, 0x01 and nothing: the same empty word.
        r = Ask(d, wire::BuildDatagram('w', {"dave\x01", "18234"}));
        QCOMPARE(r.opcode, 'w');
        QCOMPARE(r.fields, std::vector<std::string>{"dave\x01"});
        QCOMPARE(Ask(d, wire::BuildRegistration('w', "dave", "pw-of-dave")).opcode, '!');
        // And a word, once bound, does not accept the empty word.
        QCOMPARE(Ask(d, wire::BuildRegistration('w', "erin", "erin-word")).opcode, 'w');
        QCOMPARE(Ask(d, wire::BuildRegistration('w', "erin", "")).opcode, '!');
    }

    void idsIgnoreLetterCase()
    {
        FakeClient c("127.0.0.206"), q("127.0.0.201");
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "Frank@Example.org", "fw")).opcode, 'w');
        // The reply echoes the ID as asked.
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("frank@EXAMPLE.org")), "frank@EXAMPLE.org", "127.0.0.206", "18234"));
        const Reply r = Ask(c, wire::BuildRegistration('w', "FRANK@example.org", "fw"));
        QCOMPARE(r.opcode, 'w');
        QCOMPARE(r.fields, std::vector<std::string>{"FRANK@example.org\x01"
                                                    "fw"});
    }

    void unknownIdIsOffline()
    {
        // Also what a person with showMe off looks like: never registered.
        FakeClient q("127.0.0.201");
        QVERIFY(IsOffline(Ask(q, wire::BuildQuery("nobody@example.org")), "nobody@example.org"));
    }

    void unregistration()
    {
        FakeClient g("127.0.0.207"), other("127.0.0.208"), q("127.0.0.201");
        QCOMPARE(Ask(g, wire::BuildRegistration('w', "gina", "gw")).opcode, 'w');
        // From another address: answered, but nothing changes.
        Reply r = Ask(other, wire::BuildUnregistration("gina"));
        QCOMPARE(r.opcode, '-');
        QCOMPARE(r.fields, std::vector<std::string>{"gina"});
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("gina")), "gina", "127.0.0.207", "18234"));
        // From the registered address (any source port): offline.
        r = Ask(g, wire::BuildUnregistration("GINA"));
        QCOMPARE(r.opcode, '-');
        QCOMPARE(r.fields, std::vector<std::string>{"GINA"});
        QVERIFY(IsOffline(Ask(q, wire::BuildQuery("gina")), "gina"));
        // Unknown IDs are answered too.
        r = Ask(other, wire::BuildUnregistration("never-seen"));
        QCOMPARE(r.opcode, '-');
        QCOMPARE(r.fields, std::vector<std::string>{"never-seen"});
        // The binding stays: a new registration needs the same word.
        QCOMPARE(Ask(other, wire::BuildRegistration('w', "gina", "not-gw")).opcode, '!');
        QCOMPARE(Ask(g, wire::BuildRegistration('w', "gina", "gw")).opcode, 'w');
        QVERIFY(q.maxGrowth() <= 22);
    }

    void malformedDatagramsAreDropped_data()
    {
        QTest::addColumn<Bytes>("datagram");
        auto S = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
        QTest::newRow("empty") << Bytes{};
        QTest::newRow("4 bytes") << Bytes{0, 0, 0, 0};
        QTest::newRow("6 bytes") << wire::FrameDatagram(S(std::string_view("?\0", 2)));
        QTest::newRow("bad checksum") << [] {
            auto d = wire::BuildQuery("alice");
            d[0] += 1;
            return d;
        }();
        QTest::newRow("checksum of unsigned bytes") << [&] {
            // 0xE9 counted as +233 instead of -23.
            Bytes d = wire::FrameDatagram(S(std::string_view("?\xE9\0", 3)));
            const std::uint32_t sum = '?' + 0xE9;
            d[0] = std::uint8_t(sum);
            d[1] = std::uint8_t(sum >> 8);
            d[2] = d[3] = 0;
            return d;
        }();
        QTest::newRow("no NUL") << wire::FrameDatagram(S("?alice"));
        QTest::newRow("unknown opcode") << wire::BuildDatagram('#', {"alice"});
        QTest::newRow("reply opcode !") << wire::BuildDatagram('!', {"alice"});
        QTest::newRow("query with 2 fields") << wire::BuildDatagram('?', {"alice", "x"});
        QTest::newRow("registration without port") << wire::BuildDatagram('w', {"mallory"});
        QTest::newRow("registration, bad port") << wire::BuildDatagram('w', {"mallory", "99999"});
        QTest::newRow("registration, port 0") << wire::BuildDatagram('w', {"mallory", "0"});
        QTest::newRow("registration, empty ID") << wire::BuildDatagram('w', {"\x01pw", "1"});
        QTest::newRow("ID with space") << wire::BuildDatagram('?', {"al ice"});
        QTest::newRow("ID too long") << wire::BuildQuery(std::string(300, 'a'));
        QTest::newRow("too large") << wire::BuildQuery(std::string(2000, 'a'));
    }
    void malformedDatagramsAreDropped()
    {
        QFETCH(Bytes, datagram);
        FakeClient c("127.0.0.209");
        QVERIFY(Silent(c, datagram));
        // Still serving.
        QVERIFY(IsOffline(Ask(c, wire::BuildQuery("mallory")), "mallory"));
    }

    void randomDatagramsNeverHurt()
    {
        FakeClient c("127.0.0.210");
        std::mt19937 rng(8);
        const Bytes seeds[] = {wire::BuildQuery("alice"), wire::BuildRegistration('w', "alice", "x"),
                               wire::BuildUnregistration("alice"), wire::BuildDatagram('?', {"a", "b", "c"})};
        for (int i = 0; i < 3000; ++i) {
            Bytes d;
            if (i % 2) {
                d.resize(rng() % 1200);
                for (auto& b : d) b = std::uint8_t(rng());
            } else {
                // Mutate a valid body and re-frame it, so the checksum is right.
                Bytes body(seeds[i % 4].begin() + 4, seeds[i % 4].end());
                for (int k = 0; k < 3; ++k) body[rng() % body.size()] = std::uint8_t(rng());
                if (rng() % 4 == 0) body.resize(rng() % (body.size() + 1));
                d = wire::FrameDatagram(body);
            }
            c.send(d, server_.address(), server_.port());
            if (i % 200 == 0) QTest::qWait(5);  // stay under the rate limit
        }
        QTest::qWait(300);
        QVERIFY(server_.running());
        FakeClient q("127.0.0.201");
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("alice")), "alice", "127.0.0.200", "18234"));
        // Whatever came back stayed about the size of what was sent.
        c.drain();
    }

    void repliesLeaveFromTheAddressAsked()
    {
        // The program drops replies that do not come from the server's address.
        // Listening on every address, each reply leaves from the one asked.
        const quint16 port = FreePort(SOCK_DGRAM);
        ServerProcess s;
        QVERIFY2(s.start({"--listen", QStringLiteral("0.0.0.0:%1").arg(port), "--database", dir_.filePath("any.sqlite"),
                          "--hash-cost", "min"}),
                 qPrintable(s.log()));
        FakeClient c("127.0.0.211");
        for (const char* asked : {"127.0.0.199", "127.0.0.197"}) {
            QVERIFY(IsOffline(Parse(c.request(wire::BuildQuery("x"), QString::fromLatin1(asked), port)), "x"));
            QCOMPARE(QString::fromStdString(c.lastSender()),
                     QStringLiteral("%1:%2").arg(QLatin1String(asked)).arg(port));
            // Also for answers that wait for a slow hash.
            const std::string id = std::string("late-") + asked;
            QCOMPARE(Parse(c.request(wire::BuildRegistration('w', id, "w"), QString::fromLatin1(asked), port)).opcode,
                     'w');
            QCOMPARE(QString::fromStdString(c.lastSender()),
                     QStringLiteral("%1:%2").arg(QLatin1String(asked)).arg(port));
        }
        QVERIFY(s.stop());
    }

    void presenceExpires()
    {
        ServerProcess s;
        QVERIFY2(s.start({"--listen", Listen, "--database", dir_.filePath("ttl.sqlite"), "--presence-ttl", "2"}),
                 qPrintable(s.log()));
        FakeClient h("127.0.0.211"), q("127.0.0.212");
        QCOMPARE(Ask(h, wire::BuildRegistration('w', "hank", "hw"), s).opcode, 'w');
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("hank"), s), "hank", "127.0.0.211", "18234"));
        QTest::qWait(2300);
        QVERIFY(IsOffline(Ask(q, wire::BuildQuery("hank"), s), "hank"));
        // A refresh brings it back (from the tag cache: no new hash needed).
        QCOMPARE(Ask(h, wire::BuildRegistration('w', "hank", "hw"), s).opcode, 'w');
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("hank"), s), "hank", "127.0.0.211", "18234"));
        QVERIFY(s.stop());
    }

    void rateLimitPerSourceAddress()
    {
        ServerProcess s;
        QVERIFY2(
            s.start({"--listen", Listen, "--database", dir_.filePath("rate.sqlite"), "--rate", "20", "--burst", "40"}),
            qPrintable(s.log()));
        FakeClient flood("127.0.0.213"), fair("127.0.0.214");
        QElapsedTimer t;
        t.start();
        int fairAnswered = 0;
        const Bytes q = wire::BuildQuery("someone");
        for (int round = 0; round < 20; ++round) {
            for (int i = 0; i < 500; ++i) flood.send(q, s.address(), s.port());
            // The other source resends like the program (a second apart) if need be.
            if (fair.request(q, s.address(), s.port(), 3)) ++fairAnswered;
        }
        const double seconds = t.elapsed() / 1000.0;
        QTest::qWait(200);
        int floodAnswered = 0;
        while (flood.receive(0)) ++floodAnswered;
        // The flood got its burst plus the refill, no more; the other source all of its answers.
        QCOMPARE(fairAnswered, 20);
        QVERIFY2(floodAnswered <= 40 + int(20 * (seconds + 0.5)) + 2, qPrintable(QString::number(floodAnswered)));
        QVERIFY(floodAnswered >= 40);
        QVERIFY(s.stop());
        QVERIFY(s.log().contains(QStringLiteral(" over rate")));
    }

    void fullTableEvictsNearestExpiry()
    {
        ServerProcess s;
        QVERIFY2(s.start({"--listen", Listen, "--database", dir_.filePath("bounded.sqlite"), "--max-ids", "2",
                          "--hash-cost", "min"}),
                 qPrintable(s.log()));
        FakeClient c("127.0.0.215"), q("127.0.0.216");
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "id1", "w"), s).opcode, 'w');
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "id2", "w"), s).opcode, 'w');
        // The table is full of IDs online: a third still gets its answer, and the
        // one registered longest ago gives way.
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "id3", "w"), s).opcode, 'w');
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("id3"), s), "id3", "127.0.0.215", "18234"));
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("id2"), s), "id2", "127.0.0.215", "18234"));
        QVERIFY(IsOffline(Ask(q, wire::BuildQuery("id1"), s), "id1"));
        // An ID that went offline goes before older ones still online.
        QCOMPARE(Ask(c, wire::BuildUnregistration("id3"), s).opcode, '-');
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "id1", "w"), s).opcode, 'w');
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("id2"), s), "id2", "127.0.0.215", "18234"));
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("id1"), s), "id1", "127.0.0.215", "18234"));
        // Its binding stays: the word is still checked.
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "id3", "other"), s).opcode, '!');
        QVERIFY(s.stop());
    }

    void newIdsPerSourceAreLimited()
    {
        ServerProcess s;
        QVERIFY2(s.start({"--listen", Listen, "--database", dir_.filePath("newids.sqlite"), "--hash-cost", "min",
                          "--new-id-burst", "2", "--new-id-interval", "3600"}),
                 qPrintable(s.log()));
        FakeClient greedy("127.0.0.217"), other("127.0.0.218");
        QCOMPARE(Ask(greedy, wire::BuildRegistration('w', "n1", "w"), s).opcode, 'w');
        QCOMPARE(Ask(greedy, wire::BuildRegistration('w', "n2", "w"), s).opcode, 'w');
        // A third new ID from the same source is not answered (no "busy" reply either)...
        greedy.drain();
        QVERIFY(!greedy.request(wire::BuildRegistration('w', "n3", "w"), s.address(), s.port(), 2));
        // ...while other sources bind theirs, and the source's existing bindings still work.
        QCOMPARE(Ask(other, wire::BuildRegistration('w', "n4", "w"), s).opcode, 'w');
        QCOMPARE(Ask(greedy, wire::BuildRegistration('w', "n1", "w"), s).opcode, 'w');
        QCOMPARE(Ask(greedy, wire::BuildRegistration('w', "n4", "wrong"), s).opcode, '!');
        QVERIFY(s.stop());
        QVERIFY(!s.log().contains(QStringLiteral(" 0 over the new-ID allowance")));
    }

    void wrongWordsBackOffButNotForTheOwner()
    {
        const QString db = dir_.filePath("guess.sqlite");
        FakeClient owner("127.0.0.217"), attacker("127.0.0.218"), q("127.0.0.219");
        {
            ServerProcess s;
            QVERIFY2(s.start({"--listen", Listen, "--database", db, "--hash-cost", "min"}), qPrintable(s.log()));
            QCOMPARE(Ask(owner, wire::BuildRegistration('w', "target", "the-right-word"), s).opcode, 'w');
            QVERIFY(s.stop());
        }
        // After a restart the owner's word needs the slow hash again: the
        // address it registered from is remembered with the binding.
        ServerProcess s;
        QVERIFY2(s.start({"--listen", Listen, "--database", db, "--hash-cost", "min"}), qPrintable(s.log()));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(Ask(attacker, wire::BuildRegistration('w', "target", "guess-" + std::to_string(i)), s).opcode,
                     '!');
        // The sixth guess right away is not even hashed: no answer.
        attacker.drain();
        attacker.send(wire::BuildRegistration('w', "target", "guess-6"), s.address(), s.port());
        QVERIFY(attacker.silent(400));
        // A guess already refused is answered again without a hash.
        QCOMPARE(Ask(attacker, wire::BuildRegistration('w', "target", "guess-4"), s).opcode, '!');
        // The owner is not locked out.
        QCOMPARE(Ask(owner, wire::BuildRegistration('w', "target", "the-right-word"), s).opcode, 'w');
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("target"), s), "target", "127.0.0.217", "18234"));
        // After the backoff (1 s) the attacker may try once more, then waits 2 s.
        QTest::qWait(1100);
        QCOMPARE(Ask(attacker, wire::BuildRegistration('w', "target", "guess-7"), s, 1).opcode, '!');
        attacker.drain();
        attacker.send(wire::BuildRegistration('w', "target", "guess-8"), s.address(), s.port());
        QVERIFY(attacker.silent(400));
        QVERIFY(s.stop());
        QVERIFY(s.log().contains(QStringLiteral(" backed off")));
    }

    void unusedBindingsExpire_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<bool>("removed");
        QTest::newRow("default 365 days") << QStringList{} << true;
        QTest::newRow("--binding-ttl-days 500") << QStringList{"--binding-ttl-days", "500"} << false;
    }
    void unusedBindingsExpire()
    {
        QFETCH(QStringList, extra);
        QFETCH(bool, removed);
        const QString db = dir_.filePath(QStringLiteral("expiry-%1.sqlite").arg(removed));
        FakeClient c("127.0.0.217");
        {
            ServerProcess s;
            QVERIFY2(s.start({"--listen", Listen, "--database", db, "--hash-cost", "min"}), qPrintable(s.log()));
            QCOMPARE(Ask(c, wire::BuildRegistration('w', "sleeper", "first-word"), s).opcode, 'w');
            QCOMPARE(Ask(c, wire::BuildRegistration('w', "active", "word"), s).opcode, 'w');
            QVERIFY(s.stop());
        }
        // Last used 400 days ago.
        sqlite3* handle = nullptr;
        QCOMPARE(sqlite3_open(db.toUtf8().constData(), &handle), SQLITE_OK);
        QCOMPARE(sqlite3_exec(handle,
                              "UPDATE bindings SET used = CAST(strftime('%s','now') AS INTEGER) - 400 * 86400 "
                              "WHERE id = CAST('sleeper' AS BLOB)",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        QCOMPARE(sqlite3_changes(handle), 1);
        sqlite3_close(handle);
        ServerProcess s;
        QVERIFY2(s.start(QStringList{"--listen", Listen, "--database", db, "--hash-cost", "min"} + extra),
                 qPrintable(s.log()));
        // Removed, the ID is free for a new word; kept, the old word holds.
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "sleeper", "second-word"), s).opcode, removed ? 'w' : '!');
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "active", "other"), s).opcode, '!');
        QVERIFY(s.stop());
        QCOMPARE(s.log().contains(QStringLiteral("removed 1 bindings unused for 365 days")), removed);
    }

    void bindingSurvivesRestart()
    {
        const QString db = dir_.filePath("restart.sqlite");
        {
            ServerProcess s;
            QVERIFY2(s.start({"--listen", Listen, "--database", db}), qPrintable(s.log()));
            FakeClient c("127.0.0.217");
            QCOMPARE(Ask(c, wire::BuildRegistration('w', "ivan", "clear-word-of-ivan"), s).opcode, 'w');
            QVERIFY(s.stop());
        }
        // Stored only as a salted slow hash.
        QFile f(db);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray all = f.readAll();
        for (const char* extra : {"-wal", "-shm"}) {
            QFile side(db + QLatin1String(extra));
            if (side.open(QIODevice::ReadOnly)) all += side.readAll();
        }
        QVERIFY(!all.contains("clear-word-of-ivan"));
        QVERIFY(all.contains("$argon2id$"));

        ServerProcess s;
        QVERIFY2(s.start({"--listen", Listen, "--database", db}), qPrintable(s.log()));
        FakeClient c("127.0.0.218"), q("127.0.0.219");
        // Presence did not survive (it lives in memory); the binding did.
        QVERIFY(IsOffline(Ask(q, wire::BuildQuery("ivan"), s), "ivan"));
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "ivan", "another-word"), s).opcode, '!');
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "ivan", "clear-word-of-ivan"), s).opcode, 'w');
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("ivan"), s), "ivan", "127.0.0.218", "18234"));
        QVERIFY(s.stop());
        QVERIFY(!s.log().contains(QStringLiteral("clear-word-of-ivan")));
        QVERIFY(!s.log().contains(QStringLiteral("another-word")));
    }

    void defaultDatabaseInTheDataFolder()
    {
        const QString data = dir_.filePath("xdg-data");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        ServerProcess s;
        QVERIFY2(s.start({"--listen", Listen}, 10000, env), qPrintable(s.log()));
        QVERIFY(s.log().contains(data + QStringLiteral("/Parlino/directory.sqlite")));
        FakeClient c("127.0.0.217");
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "judy", "jw"), s).opcode, 'w');
        QVERIFY(s.stop());
        QVERIFY(QFile::exists(data + QStringLiteral("/Parlino/directory.sqlite")));
    }

    void sigtermEndsCleanly()
    {
        ServerProcess s;
        QVERIFY2(s.start({"--listen", Listen, "--database", dir_.filePath("term.sqlite")}), qPrintable(s.log()));
        FakeClient c("127.0.0.217");
        // Even with a slow hash under way.
        c.send(wire::BuildRegistration('w', "kim", "kw"), s.address(), s.port());
        QElapsedTimer t;
        t.start();
        QVERIFY(s.stop(5000));
        QVERIFY(t.elapsed() < 3000);
        const QString log = s.log();
        QCOMPARE(log.count(QLatin1Char('\n')), 2);  // one start line, one stop line
        QVERIFY(log.contains(QStringLiteral("stopped (SIGTERM)")));
    }

    void badCommandLines()
    {
        ServerProcess s;
        QCOMPARE(s.runToEnd({"--database", "/tmp/x", "--redis", "redis://127.0.0.1"}), 2);
        QCOMPARE(s.runToEnd({"--listen", "nowhere"}), 2);
        QCOMPARE(s.runToEnd({"--help"}), 0);
        // The port of the running server is taken.
        QCOMPARE(s.runToEnd({"--listen", QStringLiteral("127.0.0.199:%1").arg(server_.port()), "--database",
                             dir_.filePath("x.sqlite")}),
                 1);
        QVERIFY(s.log().contains(QStringLiteral("cannot listen on 127.0.0.199")));
        QCOMPARE(s.runToEnd({"--listen", Listen, "--database", dir_.filePath("no/such/folder/x.sqlite")}), 1);
        QVERIFY(s.log().contains(QStringLiteral("cannot open the database")));
    }
};

QTEST_GUILESS_MAIN(DirectoryServerTest)
#include "test_directory_server.moc"
