// parlino-directory with the Redis backend: a real redis-server on loopback
// (a free port, no persistence), several server instances sharing it, and
// independent fake clients on 127.0.0.220-239.
#include "DirectoryTestSupport.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace dirtest;
namespace wire = parlino::directory::wire;

namespace {

// A minimal RESP client for looking into Redis from the test.
class RedisPeek
{
public:
    explicit RedisPeek(quint16 port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RedisPeek()
    {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // The raw reply to one command (enough for short replies).
    std::string command(const std::vector<std::string>& args)
    {
        std::string out = "*" + std::to_string(args.size()) + "\r\n";
        for (const auto& a : args) out += "$" + std::to_string(a.size()) + "\r\n" + a + "\r\n";
        if (write(fd_, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return {};
        std::string reply;
        char buf[4096];
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, reply.empty() ? 2000 : 50) > 0) {
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            reply.append(buf, static_cast<std::size_t>(n));
        }
        return reply;
    }

private:
    int fd_ = -1;
};

const QString Listen = QStringLiteral("127.0.0.198:0");

}  // namespace

class DirectoryServerRedisTest : public QObject
{
    Q_OBJECT

    QProcess redis_;
    quint16 redisPort_ = 0;
    QString url_;

    Reply Ask(FakeClient& c, const Bytes& d, ServerProcess& s) { return Parse(c.request(d, s.address(), s.port())); }
    static bool IsOffline(const Reply& r, const std::string& id)
    {
        return r.ok && r.opcode == '?' && r.fields == std::vector<std::string>{id};
    }
    static bool IsAt(const Reply& r, const std::string& id, const std::string& addr, const std::string& port)
    {
        return r.ok && r.opcode == '?' && r.fields == std::vector<std::string>{id, addr, port};
    }
    QStringList Args(std::initializer_list<QString> extra = {})
    {
        QStringList a{"--listen", Listen, "--redis", url_};
        for (const auto& e : extra) a << e;
        return a;
    }

    // Starts redis-server on redisPort_ and waits until it answers.
    bool StartRedis()
    {
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("redis-server"));
        redis_.setProcessChannelMode(QProcess::MergedChannels);
        redis_.start(exe, {"--port", QString::number(redisPort_), "--bind", "127.0.0.1", "--save", "", "--appendonly",
                           "no", "--daemonize", "no", "--protected-mode", "yes"});
        if (!redis_.waitForStarted(5000)) return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000 && redis_.state() == QProcess::Running) {
            RedisPeek p(redisPort_);
            if (p.ok() && p.command({"PING"}).starts_with("+PONG")) return true;
            QTest::qWait(50);
        }
        return false;
    }
    // Asks up to `tries` times, a second apart, until an answer comes.
    static Reply AskUntilAnswered(FakeClient& c, const Bytes& d, ServerProcess& s, int tries)
    {
        return Parse(c.request(d, s.address(), s.port(), tries));
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("redis-server")).isEmpty())
            QSKIP("redis-server is not installed (scripts/test installs it: apt-get install redis-server)");
        redisPort_ = FreePort(SOCK_STREAM);
        QVERIFY2(StartRedis(), redis_.readAll().constData());
        url_ = QStringLiteral("redis://127.0.0.1:%1/0").arg(redisPort_);
    }

    void cleanupTestCase()
    {
        if (redis_.state() == QProcess::Running) {
            redis_.terminate();
            if (!redis_.waitForFinished(5000)) {
                redis_.kill();
                redis_.waitForFinished(5000);
            }
        }
    }

    void twoInstancesShareOneState()
    {
        ServerProcess a, b;
        QVERIFY2(a.start(Args()), qPrintable(a.log()));
        QVERIFY2(b.start(Args()), qPrintable(b.log()));
        QVERIFY(a.port() != b.port());
        QVERIFY(a.log().contains(QStringLiteral("bindings and presence in Redis 127.0.0.1:")));
        FakeClient alice("127.0.0.220"), q("127.0.0.221"), m("127.0.0.222"), alice2("127.0.0.223");

        // Registered through A, seen through B.
        QCOMPARE(Ask(alice, wire::BuildRegistration('w', "Alice", "redis-word"), a).opcode, 'w');
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("alice"), b), "alice", "127.0.0.220", "18234"));
        // The binding made through A holds at B.
        const Reply refused = Ask(m, wire::BuildRegistration('w', "alice", "wrong-word", 1), b);
        QCOMPARE(refused.opcode, '!');
        QCOMPARE(refused.fields, std::vector<std::string>{"alice"});
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("alice"), a), "alice", "127.0.0.220", "18234"));
        // The right word through B moves the presence for A too.
        QCOMPARE(Ask(alice2, wire::BuildRegistration('w', "alice", "redis-word", 20002), b).opcode, 'w');
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("ALICE"), a), "ALICE", "127.0.0.223", "20002"));
        // Unregistration through A from another address changes nothing...
        QCOMPARE(Ask(m, wire::BuildUnregistration("alice"), a).opcode, '-');
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("alice"), b), "alice", "127.0.0.223", "20002"));
        // ...from the registered one it takes her offline everywhere.
        const Reply gone = Ask(alice2, wire::BuildUnregistration("alice"), a);
        QCOMPARE(gone.opcode, '-');
        QCOMPARE(gone.fields, std::vector<std::string>{"alice"});
        QVERIFY(IsOffline(Ask(q, wire::BuildQuery("alice"), b), "alice"));
        QVERIFY(IsOffline(Ask(q, wire::BuildQuery("nobody"), a), "nobody"));
        QVERIFY(q.maxGrowth() <= 22);

        // In Redis: the hash, never the clear word.
        RedisPeek peek(redisPort_);
        const std::string stored = peek.command({"GET", "parlino:binding:alice"});
        QVERIFY2(stored.find("$argon2id$") != std::string::npos, stored.c_str());
        QVERIFY(stored.find("redis-word") == std::string::npos);
        QVERIFY(a.stop());
        QVERIFY(b.stop());
        QVERIFY(b.log().contains(QStringLiteral("refused binding: ID \"alice\" from 127.0.0.222")));
        QVERIFY(!a.log().contains(QStringLiteral("redis-word")) && !b.log().contains(QStringLiteral("redis-word")));
    }

    void answersFromItsFirstRequest()
    {
        // "started" is said once every thread's link to Redis answers: the
        // first request after it is answered at its first try.
        for (int round = 0; round < 3; ++round) {
            ServerProcess a;
            QVERIFY2(a.start(Args({"--threads", "4"})), qPrintable(a.log()));
            FakeClient q("127.0.0.221");
            QVERIFY(Parse(q.request(wire::BuildQuery("first"), a.address(), a.port(), 1)).ok);
            QVERIFY(a.stop());
        }
    }

    void warnsWhenRedisKeepsNothingOnDisk()
    {
        // This Redis runs with appendonly no and no save.
        ServerProcess a;
        QVERIFY2(a.start(Args()), qPrintable(a.log()));
        QVERIFY(a.log().contains(QStringLiteral("keeps nothing on disk")));
        QVERIFY(a.stop());
        RedisPeek peek(redisPort_);
        peek.command({"CONFIG", "SET", "save", "3600 1"});
        ServerProcess b;
        QVERIFY2(b.start(Args()), qPrintable(b.log()));
        QVERIFY(b.log().contains(QStringLiteral("keeps only snapshots")));
        QVERIFY(b.stop());
        peek.command({"CONFIG", "SET", "appendonly", "yes"});
        ServerProcess c;
        QVERIFY2(c.start(Args()), qPrintable(c.log()));
        QVERIFY(!c.log().contains(QStringLiteral("warning")));
        QVERIFY(c.stop());
        peek.command({"CONFIG", "SET", "appendonly", "no"});
        peek.command({"CONFIG", "SET", "save", ""});
    }

    void newIdAllowanceIsShared()
    {
        // Two servers, 2 new IDs a second in all: together they make no more.
        ServerProcess a, b;
        const std::initializer_list<QString> limits{"--new-ids-per-second", "2", "--plain-new-id-share", "100",
                                                    "--new-id-interval",    "0", "--hash-cost",          "min"};
        QVERIFY2(a.start(Args(limits)), qPrintable(a.log()));
        QVERIFY2(b.start(Args(limits)), qPrintable(b.log()));
        int made = 0;
        QElapsedTimer t;
        t.start();
        for (int k = 0; k < 40; ++k) {
            const std::string address = "127.0.0." + std::to_string(224 + k % 8);
            FakeClient c(address.c_str());
            ServerProcess& s = k % 2 ? b : a;
            if (Parse(c.request(wire::BuildRegistration('w', "shared-new" + std::to_string(k), "w"), s.address(),
                                s.port(), 1))
                    .opcode
                == 'w')
                ++made;
        }
        const double seconds = t.elapsed() / 1000.0;
        // 2 a second over the time it took, and the second under way at each end.
        QVERIFY2(made <= 2 * (seconds + 2), qPrintable(QStringLiteral("%1 in %2 s").arg(made).arg(seconds)));
        QVERIFY(made >= 1);
        QVERIFY(a.stop());
        QVERIFY(b.stop());
    }

    void bindingOutlivesTheInstances()
    {
        {
            ServerProcess a;
            QVERIFY2(a.start(Args()), qPrintable(a.log()));
            FakeClient c("127.0.0.224");
            QCOMPARE(Ask(c, wire::BuildRegistration('w', "bea", "bea-word"), a).opcode, 'w');
            QVERIFY(a.stop());
        }
        ServerProcess b;
        QVERIFY2(b.start(Args()), qPrintable(b.log()));
        FakeClient c("127.0.0.225"), q("127.0.0.226");
        // Presence is in Redis too, so it outlives the instance within its lifetime.
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("bea"), b), "bea", "127.0.0.224", "18234"));
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "bea", "other"), b).opcode, '!');
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "bea", "bea-word"), b).opcode, 'w');
        QVERIFY(b.stop());
    }

    void presenceExpiresInRedis()
    {
        ServerProcess a;
        QVERIFY2(a.start(Args({"--presence-ttl", "1"})), qPrintable(a.log()));
        FakeClient c("127.0.0.227"), q("127.0.0.228");
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "cy", ""), a).opcode, 'w');
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("cy"), a), "cy", "127.0.0.227", "18234"));
        QTest::qWait(2200);
        QVERIFY(IsOffline(Ask(q, wire::BuildQuery("cy"), a), "cy"));
        QVERIFY(a.stop());
    }

    void instancesMayShareOnePort()
    {
        // With Redis, two instances on one machine can serve the same address and
        // port (SO_REUSEPORT): the kernel spreads the clients between them.
        const quint16 port = FreePort(SOCK_DGRAM);
        const QString listen = QStringLiteral("127.0.0.198:%1").arg(port);
        ServerProcess a, b;
        QVERIFY2(a.start({"--listen", listen, "--redis", url_}), qPrintable(a.log()));
        QVERIFY2(b.start({"--listen", listen, "--redis", url_}), qPrintable(b.log()));
        FakeClient reg("127.0.0.229");
        QCOMPARE(Ask(reg, wire::BuildRegistration('w', "dana", "dw"), a).opcode, 'w');
        for (int x = 230; x <= 239; ++x) {
            const std::string addr = "127.0.0." + std::to_string(x);
            FakeClient c(addr.c_str());
            QVERIFY(c.ok());
            QVERIFY(IsAt(Ask(c, wire::BuildQuery("dana"), a), "dana", "127.0.0.229", "18234"));
        }
        QVERIFY(a.stop());
        QVERIFY(b.stop());
    }

    void redisUnavailableAtStart()
    {
        ServerProcess s;
        const quint16 nothing = FreePort(SOCK_STREAM);
        QCOMPARE(s.runToEnd({"--listen", Listen, "--redis", QStringLiteral("redis://127.0.0.1:%1").arg(nothing)}), 1);
        QVERIFY(s.log().contains(QStringLiteral("cannot use Redis")));
    }

    void bindingsExpireInRedis()
    {
        RedisPeek peek(redisPort_);
        // A binding of an older version, without an expiry, and the setting changed.
        peek.command({"SET", "parlino:binding:oldtimer", "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaA"});
        peek.command({"DEL", "parlino:binding-ttl"});
        ServerProcess a;
        QVERIFY2(a.start(Args({"--binding-ttl-days", "2", "--hash-cost", "min"})), qPrintable(a.log()));
        QVERIFY(a.log().contains(QStringLiteral("older bindings now expire after 2 days unused")));
        auto ttl = [&](const std::string& key) {
            const std::string r = peek.command({"TTL", key});  // ":SECONDS\r\n"
            return r.size() > 1 && r[0] == ':' ? std::stol(r.substr(1)) : -100;
        };
        const long old = ttl("parlino:binding:oldtimer");
        QVERIFY2(old > 2 * 86400 - 60 && old <= 2 * 86400, qPrintable(QString::number(old)));
        FakeClient c("127.0.0.224");
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "fresh", "fw"), a).opcode, 'w');
        // A new binding is on probation: it lasts a day unless it is used again.
        const long fresh = ttl("parlino:binding:fresh");
        QVERIFY2(fresh > 23 * 3600 - 60 && fresh <= 23 * 3600, qPrintable(QString::number(fresh)));
        QVERIFY(a.stop());
        // Done once per setting: the next start finds nothing to do.
        ServerProcess b;
        QVERIFY2(b.start(Args({"--binding-ttl-days", "2"})), qPrintable(b.log()));
        QVERIFY(!b.log().contains(QStringLiteral("older bindings")));
        QVERIFY(b.stop());
    }

    void redisHungIsNoAnswer()
    {
        ServerProcess a;
        QVERIFY2(a.start(Args({"--redis-timeout-ms", "200", "--threads", "2", "--hash-cost", "min"})),
                 qPrintable(a.log()));
        FakeClient c("127.0.0.225"), q("127.0.0.226");
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "hung", "hw"), a).opcode, 'w');
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("hung"), a), "hung", "127.0.0.225", "18234"));
        QCOMPARE(::kill(static_cast<pid_t>(redis_.processId()), SIGSTOP), 0);
        // No "offline" answer (every contact would turn red): no answer at all,
        // and the loop does not wait for Redis either.
        q.drain();
        for (int i = 0; i < 3; ++i) q.send(wire::BuildQuery("hung"), a.address(), a.port());
        QVERIFY(q.silent(1500));
        QVERIFY(!c.request(wire::BuildRegistration('w', "hung", "hw"), a.address(), a.port(), 1));
        QVERIFY(!q.request(wire::BuildUnregistration("nobody"), a.address(), a.port(), 1));
        QCOMPARE(::kill(static_cast<pid_t>(redis_.processId()), SIGCONT), 0);
        // Back as soon as Redis answers again.
        const Reply back = AskUntilAnswered(q, wire::BuildQuery("hung"), a, 10);
        QVERIFY(IsAt(back, "hung", "127.0.0.225", "18234"));
        QTRY_VERIFY_WITH_TIMEOUT(a.log().contains(QStringLiteral("Redis answers again")), 3000);
        QVERIFY(a.stop());
        // The outage and its end are logged once each.
        QCOMPARE(a.log().count(QStringLiteral("Redis is not answering")), 1);
        QCOMPARE(a.log().count(QStringLiteral("Redis answers again")), 1);
    }

    // Last: it restarts Redis without its data.
    void redisKilledAndRestarted()
    {
        ServerProcess a;
        QVERIFY2(a.start(Args({"--threads", "2", "--hash-cost", "min"})), qPrintable(a.log()));
        FakeClient c("127.0.0.227"), q("127.0.0.228");
        QCOMPARE(Ask(c, wire::BuildRegistration('w', "gone", "gw"), a).opcode, 'w');
        redis_.kill();  // SIGKILL
        QVERIFY(redis_.waitForFinished(5000));
        QVERIFY(!q.request(wire::BuildQuery("gone"), a.address(), a.port(), 2));
        QTRY_VERIFY_WITH_TIMEOUT(a.log().contains(QStringLiteral("Redis is not answering")), 3000);
        QVERIFY(a.running());
        QVERIFY(StartRedis());
        // Redis lost its data: the presence is gone, and the client's next
        // refresh binds the ID again.
        QVERIFY(IsOffline(AskUntilAnswered(q, wire::BuildQuery("gone"), a, 10), "gone"));
        QCOMPARE(AskUntilAnswered(c, wire::BuildRegistration('w', "gone", "gw"), a, 5).opcode, 'w');
        QVERIFY(IsAt(Ask(q, wire::BuildQuery("gone"), a), "gone", "127.0.0.227", "18234"));
        // Said once every thread's link is back, which the thread that
        // served these requests may reach before the other (within a second
        // or two, later on a loaded machine).
        QTRY_VERIFY_WITH_TIMEOUT(a.log().contains(QStringLiteral("Redis answers again")), 10000);
        QVERIFY(a.stop());
        QCOMPARE(a.log().count(QStringLiteral("Redis is not answering")), 1);
        QCOMPARE(a.log().count(QStringLiteral("Redis answers again")), 1);
    }
};

QTEST_GUILESS_MAIN(DirectoryServerRedisTest)
#include "test_directory_server_redis.moc"
