// The marked datagrams between Parlino programs and parlino-directory, and
// what they are for: answers that reach a program behind a router, sign-ups
// that forged floods cannot starve, and an owner who is answered whatever
// wrong words arrive for the ID. Plain peers see what they always saw.
// Server 127.0.0.196; clients 127.0.0.240-247; forged sources 127.0.10.0/22.
#include "DirectoryTestSupport.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <sqlite3.h>

using namespace dirtest;
namespace wire = parlino::directory::wire;

Q_DECLARE_METATYPE(Bytes)

namespace {

const QString Listen = QStringLiteral("127.0.0.196:0");
const std::string Device = "00112233445566778899aabbccddeeff";

bool IsAt(const Reply& r, const std::string& id, const std::string& addr, const std::string& port)
{
    return r.ok && r.opcode == '?' && r.fields == std::vector<std::string>{id, addr, port};
}

// Datagrams from forged sources (first .. first + count - 1, any address of
// 127/8 is local, so IP_PKTINFO may name it) at about `rate` a second, until stop.
void Forge(std::atomic<bool>& stop, std::uint32_t first, std::uint32_t count, double rate,
           const std::function<Bytes(std::uint64_t)>& make, const QString& server, quint16 port)
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, server.toLatin1().constData(), &to.sin_addr);
    QElapsedTimer t;
    t.start();
    std::uint64_t sent = 0;
    while (!stop.load()) {
        if (static_cast<double>(sent) > rate * static_cast<double>(t.elapsed()) / 1000.0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const Bytes d = make(sent);
        iovec iov{const_cast<std::uint8_t*>(d.data()), d.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr m{};
        m.msg_name = &to;
        m.msg_namelen = sizeof to;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = htonl(first + static_cast<std::uint32_t>(sent % count));
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        sendmsg(s, &m, 0);
        ++sent;
    }
    close(s);
}

long CountRows(const QString& path, const char* where)
{
    sqlite3* db = nullptr;
    long n = -1;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const std::string sql = std::string("SELECT count(*) FROM bindings WHERE ") + where;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

}  // namespace

class TestDirectoryMarked : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;

    QStringList Args(const QString& db, std::initializer_list<QString> extra = {})
    {
        QStringList a{"--listen", Listen, "--database", dir_.filePath(db), "--hash-cost", "min"};
        for (const auto& e : extra) a << e;
        return a;
    }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void cookieAndMarkedRequests()
    {
        ServerProcess s;
        QVERIFY2(s.start(Args("cookie.sqlite")), qPrintable(s.log()));
        MarkedClient a("127.0.0.240"), other("127.0.0.240");
        FakeClient lan("127.0.0.240");  // UDP 18231 of the same address
        QVERIFY(a.ok() && other.ok() && lan.ok());

        // A cookie request is answered at the port it came from, within 22
        // bytes of its size.
        a.send(wire::BuildCookieRequest(), s.address(), s.port());
        const auto cookieReply = a.receive(2000);
        const std::string cookie = CookieOf(cookieReply);
        QVERIFY(wire::IsHexText(cookie, wire::CookieDigits));
        QVERIFY(cookieReply->size() <= wire::BuildCookieRequest().size() + 22);
        QVERIFY(other.fetchCookie(s.address(), s.port()));
        QVERIFY(other.cookie() != cookie);  // each port its own

        // Without a cookie, or with the cookie of another port, a marked
        // request gets a cookie and nothing else.
        const Bytes query = wire::BuildQuery("nobody");
        a.setCookie("");
        a.send(a.mark(query), s.address(), s.port());
        QCOMPARE(CookieOf(a.receive(2000)), cookie);
        a.setCookie(other.cookie());
        a.send(a.mark(query), s.address(), s.port());
        QCOMPARE(CookieOf(a.receive(2000)), cookie);
        QVERIFY(a.silent(300));

        // With its own: the plain answer, at its port and nowhere else.
        a.setCookie(cookie);
        const Reply r = Parse(a.request(query, s.address(), s.port()));
        QCOMPARE(r.opcode, '?');
        QCOMPARE(r.fields, std::vector<std::string>{"nobody"});
        QVERIFY(lan.silent(300));
        QVERIFY(s.stop());
    }

    void twoHostsBehindOneRouter()
    {
        // Two programs behind one router share its address; the router gives
        // each reply socket a port of its own. Each gets its own answers.
        ServerProcess s;
        QVERIFY2(s.start(Args("router.sqlite")), qPrintable(s.log()));
        MarkedClient ann("127.0.0.241"), bob("127.0.0.241");
        QVERIFY(ann.ok() && bob.ok() && ann.port() != bob.port());
        QVERIFY(ann.fetchCookie(s.address(), s.port()) && bob.fetchCookie(s.address(), s.port()));
        const Reply annReg =
            Parse(ann.request(wire::BuildRegistration('w', "ann", "aw", 20001), s.address(), s.port()));
        const Reply bobReg =
            Parse(bob.request(wire::BuildRegistration('w', "bob", "bw", 20002), s.address(), s.port()));
        QCOMPARE(annReg.fields, std::vector<std::string>{"ann\x01"
                                                         "aw"});
        QCOMPARE(bobReg.fields, std::vector<std::string>{"bob\x01"
                                                         "bw"});
        QVERIFY(
            IsAt(Parse(ann.request(wire::BuildQuery("bob"), s.address(), s.port())), "bob", "127.0.0.241", "20002"));
        QVERIFY(
            IsAt(Parse(bob.request(wire::BuildQuery("ann"), s.address(), s.port())), "ann", "127.0.0.241", "20001"));
        // Nothing of one reached the other.
        QVERIFY(ann.silent(300) && bob.silent(0));
        QVERIFY(s.stop());
    }

    void plainPeersSeeTodaysBytes_data()
    {
        // Written from the protocol's description: a plain program sends from
        // a port of its own and hears its answers at UDP 18231, exactly these
        // bytes and nothing else.
        QTest::addColumn<Bytes>("request");
        QTest::addColumn<QList<Bytes>>("answers");
        auto F = [](std::string_view body) { return wire::FrameDatagram(Bytes(body.begin(), body.end())); };
        using namespace std::string_view_literals;
        QTest::newRow("registration") << F("wcarl\x01"
                                           "cw\0"
                                           "18234\0"sv)
                                      << QList<Bytes>{F("wcarl\x01"
                                                        "cw\0"sv)};
        QTest::newRow("registration again") << F("wCARL\x01"
                                                 "cw\0"
                                                 "18234\0"sv)
                                            << QList<Bytes>{F("wCARL\x01"
                                                              "cw\0"sv)};
        QTest::newRow("branded registration") << F("xdora\0"
                                                   "19000\0"sv)
                                              << QList<Bytes>{F("xdora\0"sv), F("wdora\0"sv)};
        QTest::newRow("query, online") << F("?carl\0"sv)
                                       << QList<Bytes>{F("?carl\0"
                                                         "127.0.0.242\0"
                                                         "18234\0"sv)};
        QTest::newRow("query, offline") << F("?nobody\0"sv) << QList<Bytes>{F("?nobody\0"sv)};
        QTest::newRow("refused") << F("wcarl\x01"
                                      "xx\0"
                                      "18234\0"sv)
                                 << QList<Bytes>{F("!carl\0"sv)};
        QTest::newRow("unregistration") << F("-carl\0"sv) << QList<Bytes>{F("-carl\0"sv)};
        QTest::newRow("query, gone") << F("?carl\0"sv) << QList<Bytes>{F("?carl\0"sv)};
    }
    void plainPeersSeeTodaysBytes()
    {
        QFETCH(Bytes, request);
        QFETCH(QList<Bytes>, answers);
        static ServerProcess s;  // one server for the rows, in order
        if (!s.running()) QVERIFY2(s.start(Args("plain.sqlite")), qPrintable(s.log()));
        FakeClient c("127.0.0.242");
        QVERIFY(c.ok());
        const auto first = c.request(request, s.address(), s.port());
        QVERIFY(first);
        QList<Bytes> got{*first};
        while (got.size() < answers.size())
            if (auto more = c.receive(1000))
                got << *more;
            else
                break;
        QCOMPARE(got, answers);
        QVERIFY(c.silent(300));
        if (QByteArray(QTest::currentDataTag()) == "query, gone") QVERIFY(s.stop());
    }

    void registrationFromTheReplyPortIsOfferedACookie()
    {
        // A program that sends from UDP 18231 is offered a cookie beside the
        // plain answer; from then on it may mark its requests.
        ServerProcess s;
        QVERIFY2(s.start(Args("offer.sqlite")), qPrintable(s.log()));
        MarkedClient p("127.0.0.243", wire::ReplyPort);
        QVERIFY(p.ok());
        p.send(wire::BuildRegistration('w', "erin", "ew"), s.address(), s.port());
        std::string cookie;
        bool echoed = false;
        for (int i = 0; i < 2; ++i) {
            const auto d = p.receive(2000);
            if (const std::string c = CookieOf(d); !c.empty())
                cookie = c;
            else
                echoed = Parse(d).opcode == 'w';
        }
        QVERIFY(echoed);
        QVERIFY(!cookie.empty());
        p.setCookie(cookie);
        QCOMPARE(Parse(p.request(wire::BuildRegistration('w', "erin", "ew"), s.address(), s.port(), 5, Device)).opcode,
                 'w');
        QVERIFY(s.stop());
    }

    void ownerAnsweredWhateverWrongWordsArrive()
    {
        // The owner's program (marked, with its device token) on UDP 18231 of
        // its address; after a restart of the server, others behind the same
        // router send wrong words for the ID, plain and marked, faster than
        // the backoff lets any through.
        const QString db = dir_.filePath("owner.sqlite");
        // A small datagram allowance, which the others at the address use up.
        const QStringList args{"--listen", Listen,   "--database", db,        "--hash-cost",
                               "min",      "--rate", "20",         "--burst", "40"};
        ServerProcess s;
        QVERIFY2(s.start(args), qPrintable(s.log()));
        MarkedClient owner("127.0.0.244", wire::ReplyPort);
        QVERIFY(owner.ok());
        QVERIFY(owner.fetchCookie(s.address(), s.port()));
        const Bytes right = wire::BuildRegistration('w', "olga", "the-right-word");
        QCOMPARE(Parse(owner.request(right, s.address(), s.port(), 5, Device)).opcode, 'w');
        {
            // A wrong word: a marked request hears its "!" at its port. The
            // same word plain from the owner's address: its "!" would go to
            // 18231 there, to the owner's program, and is not sent.
            FakeClient plain("127.0.0.244");
            MarkedClient marked("127.0.0.244");
            QVERIFY(marked.fetchCookie(s.address(), s.port()));
            const Bytes wrong = wire::BuildRegistration('w', "olga", "not-it");
            QCOMPARE(Parse(marked.request(wrong, s.address(), s.port())).opcode, '!');
            owner.drain();
            plain.send(wrong, s.address(), s.port());
            QVERIFY(owner.silent(300));
            QTRY_VERIFY(s.log().contains(QStringLiteral("refused binding: ID \"olga\"")));
        }
        QVERIFY(s.stop());
        QVERIFY(s.log().contains(QStringLiteral(" 1 refusals withheld")));
        QVERIFY2(s.start(args), qPrintable(s.log()));

        std::atomic<bool> stop{false};
        std::atomic<int> markedRefusals{0};
        std::thread attackers([&] {
            FakeClient plain("127.0.0.244");  // sends from a port of its own; its answers would go to 18231
            MarkedClient marked("127.0.0.244");
            marked.fetchCookie(s.address(), s.port());
            for (int k = 0; !stop.load(); ++k) {
                const Bytes wrong = wire::BuildRegistration('w', "olga", "guess" + std::to_string(k));
                for (int i = 0; i < 4; ++i) plain.send(wrong, s.address(), s.port());
                marked.send(marked.mark(wrong), s.address(), s.port());
                while (auto r = marked.receive(0))
                    if (Parse(r).opcode == '!') ++markedRefusals;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(3));  // the backoff is under way, the address's allowance gone
        owner.drain();
        // Its cookie from before the restart still counts: its own allowance.
        const auto answer = owner.request(right, s.address(), s.port(), 5, Device);
        // Nothing a Parlino program would take as "your ID is taken" reached
        // it, and its questions are answered meanwhile, each at its first try.
        bool refusedOwner = false;
        int asked = 0;
        for (int i = 0; i < 10; ++i) {
            owner.send(owner.mark(wire::BuildQuery("olga")), s.address(), s.port());
            for (auto d = owner.receive(200); d; d = owner.receive(0)) {
                if (Parse(d).opcode == '!') refusedOwner = true;
                if (Parse(d).opcode == '?') ++asked;
            }
        }
        stop = true;
        attackers.join();
        const Reply r = Parse(answer);
        QCOMPARE(r.opcode, 'w');
        QVERIFY(!refusedOwner);
        QCOMPARE(asked, 10);
        // The marked guesser heard its own refusals, only as fast as the backoff allowed.
        QVERIFY(markedRefusals.load() >= 1);
        QVERIFY2(markedRefusals.load() <= 10, qPrintable(QString::number(markedRefusals.load())));
        QVERIFY(s.stop());
    }

    void forgedNewIdFloodLeavesMarkedSignUps()
    {
        // Forged sources cannot receive cookies: their new IDs come from the
        // share for plain programs, and marked sign-ups keep theirs.
        ServerProcess s;
        const QString db = dir_.filePath("signup.sqlite");
        QVERIFY2(s.start({"--listen", Listen, "--database", db, "--hash-cost", "min"}), qPrintable(s.log()));
        std::atomic<bool> stop{false};
        std::uint32_t first = 0;
        inet_pton(AF_INET, "127.0.10.0", &first);
        std::thread flood(
            Forge, std::ref(stop), ntohl(first), 1024u, 2000.0,
            [](std::uint64_t n) { return wire::BuildRegistration('w', "forged" + std::to_string(n), "x"); },
            s.address(), s.port());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        int signedUp = 0;
        std::vector<std::thread> signUps;
        std::atomic<int> answered{0};
        for (int i = 0; i < 6; ++i) {
            signUps.emplace_back([&, i] {
                const std::string address = "127.0.0." + std::to_string(242 + i);
                MarkedClient c(address.c_str());
                if (!c.fetchCookie(s.address(), s.port())) return;
                const std::string id = "newcomer" + std::to_string(i);
                if (Parse(c.request(wire::BuildRegistration('w', id, "nw"), s.address(), s.port(), 5, Device)).opcode
                    == 'w')
                    ++answered;
            });
        }
        for (auto& t : signUps) t.join();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        stop = true;
        flood.join();
        signedUp = answered.load();
        QVERIFY(s.stop());
        QVERIFY2(signedUp >= 5, qPrintable(QString::number(signedUp)));
        // The flood got no more than the plain share (2 a second, here for
        // about 5 s) and each of its bindings is on probation.
        const long forged = CountRows(db, "CAST(id AS TEXT) LIKE 'forged%'");
        QVERIFY2(forged >= 0 && forged <= 16, qPrintable(QString::number(forged)));
        QCOMPARE(CountRows(db, "CAST(id AS TEXT) LIKE 'forged%' AND probation = 0"), 0L);
    }

    void probationEndsWithAUseLater()
    {
        ServerProcess s;
        const QString db = dir_.filePath("probation.sqlite");
        QVERIFY2(s.start({"--listen", Listen, "--database", db, "--hash-cost", "min", "--confirm-after", "1"}),
                 qPrintable(s.log()));
        FakeClient c("127.0.0.245");
        const Bytes reg = wire::BuildRegistration('w', "fay", "fw");
        QCOMPARE(Parse(c.request(reg, s.address(), s.port())).opcode, 'w');
        QCOMPARE(CountRows(db, "CAST(id AS TEXT) = 'fay' AND probation = 1"), 1L);
        // Used again at once: still on probation.
        QCOMPARE(Parse(c.request(reg, s.address(), s.port())).opcode, 'w');
        QCOMPARE(CountRows(db, "CAST(id AS TEXT) = 'fay' AND probation = 1"), 1L);
        QTest::qWait(1200);
        QCOMPARE(Parse(c.request(reg, s.address(), s.port())).opcode, 'w');
        QTRY_COMPARE(CountRows(db, "CAST(id AS TEXT) = 'fay' AND probation = 0"), 1L);
        QVERIFY(s.stop());
        QVERIFY(s.log().contains(QStringLiteral(" 1 confirmed")));
    }

    void metricsOverHttp()
    {
        ServerProcess s;
        QVERIFY2(s.start(Args("metrics.sqlite", {"--metrics", "127.0.0.196:0"})), qPrintable(s.log()));
        const auto m = QRegularExpression(QStringLiteral("metrics on ([0-9.]+):([0-9]+)")).match(s.log());
        QVERIFY(m.hasMatch());
        const std::string addr = m.captured(1).toStdString();
        const auto port = static_cast<quint16>(m.captured(2).toUInt());
        FakeClient c("127.0.0.246");
        QCOMPARE(Parse(c.request(wire::BuildRegistration('w', "gus", "gw"), s.address(), s.port())).opcode, 'w');
        QVERIFY(Parse(c.request(wire::BuildQuery("gus"), s.address(), s.port())).ok);
        const std::string text = HttpRequest(addr, port, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY2(text.starts_with("HTTP/1.0 200 OK\r\n"), text.c_str());
        for (const char* family :
             {"parlino_directory_requests_total{kind=\"registration\",form=\"plain\"} 1",
              "parlino_directory_answers_total{kind=\"query_online\"} 1", "parlino_directory_drops_total{reason=",
              "parlino_directory_rate_limit_hits_total{limit=\"datagrams\"}", "parlino_directory_backoff_hits_total",
              "parlino_directory_store_latency_seconds_bucket{le=", "parlino_directory_store_latency_seconds_count",
              "parlino_directory_store_errors_total", "parlino_directory_bindings{where=\"memory\"}"})
            QVERIFY2(text.find(family) != std::string::npos, family);
        QVERIFY(HttpRequest(addr, port, "GET / HTTP/1.0\r\n\r\n").starts_with("HTTP/1.0 404"));
        QVERIFY(HttpRequest(addr, port, "POST /metrics HTTP/1.0\r\n\r\n").starts_with("HTTP/1.0 405"));
        QVERIFY(HttpRequest(addr, port, "nonsense\r\n\r\n").starts_with("HTTP/1.0 400"));
        QVERIFY(s.stop());
    }

    void checkTellsWhetherTheStoreAnswers()
    {
        ServerProcess s;
        QCOMPARE(s.runToEnd({"--check", "--database", dir_.filePath("check.sqlite")}), 0);
        QCOMPARE(s.runToEnd({"--check", "--redis", QStringLiteral("redis://127.0.0.1:%1").arg(FreePort(SOCK_STREAM))}),
                 1);
        QCOMPARE(s.runToEnd({"--check", "--redis-cluster", QStringLiteral("127.0.0.1:%1").arg(FreePort(SOCK_STREAM))}),
                 1);
    }
};

QTEST_GUILESS_MAIN(TestDirectoryMarked)
#include "test_directory_marked.moc"
