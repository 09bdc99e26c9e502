// parlino-directory over a real Redis Cluster of 3 masters and 3 replicas on
// loopback, started and removed by the test: several servers as one
// directory, MOVED and ASK followed while a slot moves, and a master killed
// under them. Servers 127.0.0.191-193; clients 127.0.0.248-250 and .190.
#include "DirectoryTestSupport.h"
#include "HashPool.h"
#include "RedisNodes.h"
#include "RedisSchema.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace dirtest;
namespace wire = parlino::directory::wire;
using parlino::directory::lab::RedisNodes;

namespace {

bool IsAt(const Reply& r, const std::string& id, const std::string& addr)
{
    return r.ok && r.opcode == '?' && r.fields.size() == 3 && r.fields[0] == id && r.fields[1] == addr;
}

// The value of a counter in the --metrics text of a server, -1 when missing.
double Counter(const std::string& addr, quint16 port, const std::string& sample)
{
    const std::string text = HttpRequest(addr, port, "GET /metrics HTTP/1.0\r\n\r\n");
    const auto at = text.find("\n" + sample + " ");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + sample.size() + 2);
}

// SET of a binary value on one node.
bool RespSet(int port, const std::string& key, const std::string& value)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out = "*3\r\n$3\r\nSET\r\n$" + std::to_string(key.size()) + "\r\n" + key + "\r\n$"
                      + std::to_string(value.size()) + "\r\n" + value + "\r\n";
    char buf[64] = {};
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0
                    && write(s, out.data(), out.size()) == static_cast<ssize_t>(out.size()) && read(s, buf, 5) == 5
                    && std::string(buf, 3) == "+OK";
    close(s);
    return ok;
}

}  // namespace

class TestDirectoryCluster : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<RedisNodes> redis_;

    QStringList Args(const char* listen, std::initializer_list<QString> extra = {})
    {
        QStringList a{"--listen",        QString::fromLatin1(listen) + QStringLiteral(":0"),
                      "--redis-cluster", QString::fromStdString(redis_->Seeds()),
                      "--hash-cost",     "min",
                      "--threads",       "2"};
        for (const auto& e : extra) a << e;
        return a;
    }
    static Reply Ask(FakeClient& c, const Bytes& d, ServerProcess& s, int tries = 5)
    {
        return Parse(c.request(d, s.address(), s.port(), tries));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        std::string why;
        if (!RedisNodes::Available(&why)) QSKIP(why.c_str());
        redis_ = std::make_unique<RedisNodes>(dir_.path().toStdString());
        // The cluster's own time to tell a master lost: 1 s.
        if (!redis_->StartCluster(3, 1, 1000, &why)) QSKIP(("a Redis Cluster cannot be started here: " + why).c_str());
    }
    void cleanupTestCase() { redis_.reset(); }

    void oneDirectoryOverTheCluster()
    {
        ServerProcess a, b, c;
        QVERIFY2(a.start(Args("127.0.0.191")), qPrintable(a.log()));
        QVERIFY2(b.start(Args("127.0.0.192")), qPrintable(b.log()));
        QVERIFY2(c.start(Args("127.0.0.193")), qPrintable(c.log()));
        QVERIFY(a.log().contains(QStringLiteral("Redis Cluster of 127.0.0.1:")));
        QVERIFY(a.log().contains(QStringLiteral("(3 masters)")));
        FakeClient ann("127.0.0.248"), q("127.0.0.249"), m("127.0.0.250");
        QCOMPARE(Ask(ann, wire::BuildRegistration('w', "ann", "ann-word"), a).opcode, 'w');
        // Any server answers for an ID registered through another.
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("ann"), b), "ann", "127.0.0.248"));
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("ANN"), c), "ANN", "127.0.0.248"));
        // The security word holds across them, and so does the guessing
        // backoff: wrong words spread over three servers are answered no
        // faster than at one (5 free, then after 1 s, 2 s, ...).
        int refused = 0;
        QElapsedTimer t;
        t.start();
        for (int k = 0; t.elapsed() < 3000; ++k) {
            ServerProcess& s = k % 3 == 0 ? a : k % 3 == 1 ? b : c;
            m.send(wire::BuildRegistration('w', "ann", "wrong" + std::to_string(k)), s.address(), s.port());
            while (auto r = m.receive(50))
                if (Parse(r).opcode == '!') ++refused;
        }
        QVERIFY2(refused >= 5 && refused <= 8, qPrintable(QString::number(refused)));
        // The right word is still taken, at once, by the server that knows it.
        QCOMPARE(Ask(ann, wire::BuildRegistration('w', "ann", "ann-word"), a).opcode, 'w');
        // Kept in the cluster's layout: the compact hash, never the word.
        const int at = redis_->MasterOf("pb:{ann}");
        QVERIFY(at >= 0);
        const std::string length =
            redis_->Cli(redis_->nodes()[static_cast<std::size_t>(at)].port, {"STRLEN", "pb:{ann}"});
        QVERIFY2(length == "39" || length == "47", length.c_str());
        for (auto* s : {&a, &b, &c}) QVERIFY(s->stop());
    }

    void expiredBindingsAreNoneAndSwept()
    {
        // A binding past its expiry is taken for none, and the server that
        // sweeps this hour removes it (and nothing else).
        const parlino::directory::RedisSchema schema(true);
        const auto now = static_cast<std::uint32_t>(time(nullptr));
        const std::string hash = parlino::directory::HashWordCompact("old-word", parlino::directory::HashCost::Min);
        auto set = [&](const std::string& key, const std::string& value) {
            const int at = redis_->MasterOf(key);
            QVERIFY(at >= 0);
            QVERIFY(RespSet(redis_->nodes()[std::size_t(at)].port, key, value));
        };
        set(schema.Binding("ghost"), schema.BindingValue(hash, nullptr, now - 10));
        set(schema.Binding("alive"), schema.BindingValue(hash, nullptr, now + 3600));
        set("pb:{not-ours}", "a value of another shape");
        const int lock = redis_->MasterOf(std::string(parlino::directory::RedisSchema::SweepLockKey));
        redis_->Cli(redis_->nodes()[std::size_t(lock)].port,
                    {"DEL", std::string(parlino::directory::RedisSchema::SweepLockKey)});
        ServerProcess s;
        QVERIFY2(s.start(Args("127.0.0.191")), qPrintable(s.log()));
        auto exists = [&](const std::string& key) {
            return redis_->Cli(redis_->nodes()[std::size_t(redis_->MasterOf(key))].port, {"EXISTS", key}) == "1";
        };
        QTRY_VERIFY_WITH_TIMEOUT(!exists(schema.Binding("ghost")), 20000);
        QVERIFY(exists(schema.Binding("alive")));
        QVERIFY(exists("pb:{not-ours}"));
        FakeClient c("127.0.0.248");
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "ghost", "new-word"), s).opcode, 'w');
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "alive", "new-word"), s).opcode, '!');
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "alive", "old-word"), s).opcode, 'w');
        QVERIFY(s.stop());
        QVERIFY(s.log().contains(QStringLiteral("removed 1 bindings")));
    }

    void movedAndAskFollowed()
    {
        ServerProcess s;
        QVERIFY2(s.start(Args("127.0.0.191", {"--metrics", "127.0.0.191:0"})), qPrintable(s.log()));
        const auto m = QRegularExpression(QStringLiteral("metrics on ([0-9.]+):([0-9]+)")).match(s.log());
        QVERIFY(m.hasMatch());
        const std::string maddr = m.captured(1).toStdString();
        const auto mport = static_cast<quint16>(m.captured(2).toUInt());
        FakeClient c("127.0.0.248"), q("127.0.0.249");
        // Move the slot of one ID's keys from its master to another.
        const std::string id = "mover";
        const int from = redis_->MasterOf("pb:{" + id + "}");
        QVERIFY(from >= 0);
        int to = -1;
        for (int i = 0; i < int(redis_->nodes().size()) && to < 0; ++i)
            if (i != from && redis_->MasterOf("pb:{" + id + "}") != i
                && redis_->Cli(redis_->nodes()[std::size_t(i)].port, {"ROLE"}).starts_with("master"))
                to = i;
        QVERIFY(to >= 0);
        const int fromPort = redis_->nodes()[std::size_t(from)].port, toPort = redis_->nodes()[std::size_t(to)].port;
        const std::string slot = redis_->Cli(fromPort, {"CLUSTER", "KEYSLOT", id});
        const std::string fromId = redis_->Cli(fromPort, {"CLUSTER", "MYID"});
        const std::string toId = redis_->Cli(toPort, {"CLUSTER", "MYID"});
        QCOMPARE(redis_->Cli(toPort, {"CLUSTER", "SETSLOT", slot, "IMPORTING", fromId}), std::string("OK"));
        QCOMPARE(redis_->Cli(fromPort, {"CLUSTER", "SETSLOT", slot, "MIGRATING", toId}), std::string("OK"));
        // While it moves, keys not yet on the old master are made on the new
        // one: ASK.
        QCOMPARE(Ask(c, wire::BuildRegistration('w', id, "mw"), s).opcode, 'w');
        QVERIFY(IsAt(Ask(q, wire::BuildQuery(id), s), id, "127.0.0.248"));
        QVERIFY(Counter(maddr, mport, "parlino_directory_store_redirects_total{kind=\"ask\"}") >= 1);
        // Moved for good: the old master answers MOVED, the server follows.
        for (const auto& n : redis_->nodes())
            if (redis_->Cli(n.port, {"ROLE"}).starts_with("master"))
                redis_->Cli(n.port, {"CLUSTER", "SETSLOT", slot, "NODE", toId});
        QVERIFY(IsAt(Ask(q, wire::BuildQuery(id), s), id, "127.0.0.248"));
        QCOMPARE(Ask(c, wire::BuildRegistration('w', id, "mw"), s).opcode, 'w');
        QVERIFY(Counter(maddr, mport, "parlino_directory_store_redirects_total{kind=\"moved\"}") >= 1);
        QCOMPARE(redis_->MasterOf("pb:{" + id + "}"), to);
        QVERIFY(s.stop());
    }

    // Last: it leaves the cluster a master short of its replicas.
    void failoverFollowed()
    {
        ServerProcess a, b;
        const std::initializer_list<QString> open{"--new-id-interval", "0", "--new-ids-per-second", "1000"};
        QVERIFY2(a.start(Args("127.0.0.192", open)), qPrintable(a.log()));
        QVERIFY2(b.start(Args("127.0.0.193", open)), qPrintable(b.log()));
        FakeClient c("127.0.0.250"), q("127.0.0.190");
        std::vector<std::string> ids;
        for (int i = 0; i < 20; ++i) ids.push_back("user" + std::to_string(i));
        for (const auto& id : ids) QCOMPARE(Ask(c, wire::BuildRegistration('w', id, "w-" + id), a).opcode, 'w');
        // Kill the master of the first ID: its replica takes over.
        const int victim = redis_->MasterOf("pp:{" + ids[0] + "}");
        QVERIFY(victim >= 0);
        redis_->Kill(victim);
        // Asked all along: never "offline" for these online IDs, answered
        // again once the replica serves, all of them there.
        int offline = 0;
        bool back = false;
        QElapsedTimer t;
        t.start();
        while (!back && t.elapsed() < 30000) {
            q.drain();
            q.send(wire::BuildQuery(ids[0]), b.address(), b.port());
            const Reply r = Parse(q.receive(250));
            if (r.ok && r.opcode == '?') {
                if (r.fields.size() == 1) ++offline;
                back = IsAt(r, ids[0], "127.0.0.250");
            }
        }
        QVERIFY2(back, "the servers did not follow the failover within 30 s");
        QCOMPARE(offline, 0);
        for (const auto& id : ids) {
            QVERIFY(IsAt(Ask(q, wire::BuildQuery(id), a), id, "127.0.0.250"));
            // The binding came through too: another word is refused.
            QCOMPARE(Ask(q, wire::BuildRegistration('w', id, "someone-else"), b).opcode, '!');
        }
        QVERIFY(a.stop());
        QVERIFY(b.stop());
    }
};

QTEST_GUILESS_MAIN(TestDirectoryCluster)
#include "test_directory_cluster.moc"
