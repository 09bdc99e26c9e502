// The mapping rules over a scripted router: which outside ports are tried,
// when leases are renewed, what a lost renewal does, what is removed at the
// end, and the port mapper's worker around them.
#include "portmapping/PortMapSession.h"
#include "portmapping/PortMapper.h"
#include "portmapping/PortMappingTexts.h"

#include <QSignalSpy>
#include <QTest>

#include <map>
#include <memory>
#include <mutex>

namespace {

using Outcome = PortMappingBackend::Outcome;

// A router whose answers the test sets per (protocol, outside port). What it
// was asked is kept in a log the test can read from any thread.
struct RouterLog {
    std::mutex mutex;
    QStringList asked;  // "add TCP 18234->18234", "remove UDP 18231->18231"
    int discoveries = 0;
    QStringList snapshot()
    {
        std::lock_guard lock(mutex);
        return asked;
    }
};

class ScriptedRouter : public PortMappingBackend
{
public:
    explicit ScriptedRouter(std::shared_ptr<RouterLog> log, MappingMethod method = MappingMethod::Upnp)
        : log(std::move(log))
        , m_method(method)
    {
    }

    MappingMethod method() const override { return m_method; }
    bool discover(QString* why) override
    {
        std::lock_guard lock(log->mutex);
        ++log->discoveries;
        if (!present) *why = QStringLiteral("no router here");
        return present;
    }
    QHostAddress externalAddress() const override { return QHostAddress(QStringLiteral("198.18.0.11")); }
    void refreshExternalAddress() override {}
    Reply add(const PortMappingRequest& request, quint16 externalPort, int leaseSeconds) override
    {
        {
            std::lock_guard lock(log->mutex);
            log->asked << QStringLiteral("add %1 %2->%3")
                              .arg(ProtocolName(request.protocol))
                              .arg(request.internalPort)
                              .arg(externalPort);
        }
        Reply reply;
        const auto it = outcomes.find({request.protocol, externalPort});
        reply.outcome = it == outcomes.end() ? Outcome::Mapped : it->second;
        reply.detail = QStringLiteral("scripted");
        if (reply.outcome == Outcome::Mapped) {
            reply.externalPort = routerPicks && request.protocol == MappingProtocol::Tcp ? routerPicks : externalPort;
            reply.leaseSeconds = grantedLease >= 0 ? grantedLease : leaseSeconds;
        }
        return reply;
    }
    bool remove(const PortMapping& mapping) override
    {
        std::lock_guard lock(log->mutex);
        log->asked << QStringLiteral("remove %1 %2->%3")
                          .arg(ProtocolName(mapping.protocol))
                          .arg(mapping.internalPort)
                          .arg(mapping.externalPort);
        return answersRemovals;
    }

    std::shared_ptr<RouterLog> log;
    std::map<std::pair<MappingProtocol, quint16>, Outcome> outcomes;
    bool present = true;
    bool answersRemovals = true;
    int grantedLease = -1;    // -1: as asked
    quint16 routerPicks = 0;  // the router's own choice of the TCP outside port (NAT-PMP)

private:
    MappingMethod m_method;
};

const PortMappingRequest Chat{MappingProtocol::Tcp, 18234, QStringLiteral("chat")};
const PortMappingRequest Replies{MappingProtocol::Udp, 18231, QStringLiteral("replies")};

}  // namespace

class TestPortMapSession : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void outsidePortsTried_data();
    void outsidePortsTried();
    void candidatePortsStayInRange_data();
    void candidatePortsStayInRange();
    void silentRouterIsNotAskedTheRest();
    void renewsHalfWayThroughTheGrantedLease();
    void permanentMappingIsNeverRenewed();
    void renewalThatLostItsPortMovesOn();
    void unansweredRenewalRetriesThenLapses();
    void unmappedRequestIsTriedAgainLater();
    void removalStopsAtTheFirstUnansweredOne();

    void loopbackAddressAsksNoRouter();
    void mapperReportsAndRemovesAtStop();
    void mapperFallsBackToTheNextWayOfAsking();
    void mapperSaysWhyNothingWasMapped();
    void destructorRemovesTheMappings();
};

// Each row: the outside ports the router answers specially for the chat port,
// and what the session must ask and end with.
void TestPortMapSession::outsidePortsTried_data()
{
    QTest::addColumn<QList<int>>("taken");    // Conflict at these ports
    QTest::addColumn<QList<int>>("refused");  // Refused at these ports
    QTest::addColumn<QList<int>>("silent");   // Failed (an error) at these ports
    QTest::addColumn<quint16>("routerPicks");
    QTest::addColumn<int>("asks");
    QTest::addColumn<int>("externalPort");  // 0: not mapped
    QTest::addColumn<QString>("problem");   // a text the problem starts with

    const QString conflict = PortMappingText::Conflict.arg(QStringLiteral("TCP")).arg(18234);
    const QString refused =
        PortMappingText::Refused.arg(QStringLiteral("TCP")).arg(18234).arg(QStringLiteral("scripted"));
    const QString failed =
        PortMappingText::Failed.arg(QStringLiteral("TCP")).arg(18234).arg(QStringLiteral("scripted"));
    QList<int> all;
    for (quint16 p : PortMapSession::CandidatePorts(18234)) all << p;

    QTest::newRow("free") << QList<int>{} << QList<int>{} << QList<int>{} << quint16(0) << 1 << 18234 << QString();
    QTest::newRow("taken once") << QList<int>{18234} << QList<int>{} << QList<int>{} << quint16(0) << 2 << 18244
                                << QString();
    QTest::newRow("taken twice") << QList<int>{18234, 18244} << QList<int>{} << QList<int>{} << quint16(0) << 3 << 18254
                                 << QString();
    QTest::newRow("refused then allowed")
        << QList<int>{} << QList<int>{18234} << QList<int>{} << quint16(0) << 2 << 18244 << QString();
    QTest::newRow("every port taken") << all << QList<int>{} << QList<int>{} << quint16(0)
                                      << int(PortMapSession::MaxTries) << 0 << conflict;
    QTest::newRow("every port refused") << QList<int>{} << all << QList<int>{} << quint16(0)
                                        << int(PortMapSession::MaxTries) << 0 << refused;
    QTest::newRow("taken, then refused") << QList<int>{18234} << all.mid(1) << QList<int>{} << quint16(0)
                                         << int(PortMapSession::MaxTries) << 0 << refused;
    QTest::newRow("an error asks once") << QList<int>{} << QList<int>{} << QList<int>{18234} << quint16(0) << 1 << 0
                                        << failed;
    QTest::newRow("taken, then an error")
        << QList<int>{18234} << QList<int>{} << QList<int>{18244} << quint16(0) << 2 << 0 << failed;
    QTest::newRow("the router picks the port")
        << QList<int>{} << QList<int>{} << QList<int>{} << quint16(40001) << 1 << 40001 << QString();
}

void TestPortMapSession::outsidePortsTried()
{
    QFETCH(QList<int>, taken);
    QFETCH(QList<int>, refused);
    QFETCH(QList<int>, silent);
    QFETCH(quint16, routerPicks);
    QFETCH(int, asks);
    QFETCH(int, externalPort);
    QFETCH(QString, problem);

    auto log = std::make_shared<RouterLog>();
    ScriptedRouter router(log);
    for (int p : taken) router.outcomes[{MappingProtocol::Tcp, quint16(p)}] = Outcome::Conflict;
    for (int p : refused) router.outcomes[{MappingProtocol::Tcp, quint16(p)}] = Outcome::Refused;
    for (int p : silent) router.outcomes[{MappingProtocol::Tcp, quint16(p)}] = Outcome::Failed;
    router.routerPicks = routerPicks;

    PortMapSession session(router, {Chat, Replies}, 3600);
    QCOMPARE(session.mapAll(100), true);  // the UDP port is always free here
    const QStringList chatAsks = log->snapshot().filter(QStringLiteral("TCP"));
    QCOMPARE(chatAsks.size(), asks);
    const PortMappingResult r = session.result();
    QCOMPARE(int(r.externalPort(MappingProtocol::Tcp, 18234)), externalPort);
    QCOMPARE(r.externalPort(MappingProtocol::Udp, 18231), quint16(18231));
    QCOMPARE(r.method, MappingMethod::Upnp);
    QCOMPARE(r.externalAddress, QHostAddress(QStringLiteral("198.18.0.11")));
    if (problem.isEmpty()) {
        QVERIFY2(r.problem.isEmpty(), qPrintable(r.problem));
    } else {
        QCOMPARE(r.problem, problem);
    }
}

void TestPortMapSession::candidatePortsStayInRange_data()
{
    QTest::addColumn<int>("internal");
    QTest::newRow("the program's chat port") << 18234;
    QTest::newRow("a low port") << 80;
    QTest::newRow("near the top") << 65530;
}

void TestPortMapSession::candidatePortsStayInRange()
{
    QFETCH(int, internal);
    const QList<quint16> ports = PortMapSession::CandidatePorts(quint16(internal));
    QVERIFY(!ports.isEmpty());
    QVERIFY(ports.size() <= PortMapSession::MaxTries);
    if (internal >= 1024) QCOMPARE(int(ports.first()), internal);
    for (quint16 p : ports) QVERIFY2(p >= 1024, qPrintable(QString::number(p)));
    QCOMPARE(QSet<quint16>(ports.cbegin(), ports.cend()).size(), ports.size());
}

void TestPortMapSession::silentRouterIsNotAskedTheRest()
{
    auto log = std::make_shared<RouterLog>();
    ScriptedRouter router(log);
    router.outcomes[{MappingProtocol::Tcp, 18234}] = Outcome::NoAnswer;
    const PortMappingRequest files{MappingProtocol::Tcp, 18235, QStringLiteral("files")};
    PortMapSession session(router, {Chat, files, Replies}, 3600);
    QVERIFY(!session.mapAll(0));
    QCOMPARE(log->snapshot(), QStringList{QStringLiteral("add TCP 18234->18234")});
    const PortMappingResult r = session.result();
    for (const auto& [protocol, port] :
         {std::pair{QStringLiteral("TCP"), 18234}, std::pair{QStringLiteral("TCP"), 18235},
          std::pair{QStringLiteral("UDP"), 18231}}) {
        const QString said = PortMappingText::Failed.arg(protocol).arg(port).arg(
            port == 18234 ? QStringLiteral("scripted") : PortMappingText::NoAnswer);
        QVERIFY2(r.problem.contains(said), qPrintable(r.problem));
    }
    // All of them are asked again later.
    QCOMPARE(session.nextDue(), std::optional<qint64>(PortMapSession::RemapSeconds));
    router.outcomes.clear();
    session.renewDue(PortMapSession::RemapSeconds);
    QCOMPARE(session.result().mappings.size(), 3);
}

void TestPortMapSession::renewsHalfWayThroughTheGrantedLease()
{
    auto log = std::make_shared<RouterLog>();
    ScriptedRouter router(log);
    router.grantedLease = 60;  // shorter than the hour asked for
    PortMapSession session(router, {Chat}, 3600);
    QVERIFY(session.mapAll(1000));
    QCOMPARE(session.result().mappings.first().leaseSeconds, 60);
    QCOMPARE(session.nextDue(), std::optional<qint64>(1030));

    QVERIFY(!session.renewDue(1029));
    QCOMPARE(log->snapshot().size(), 1);
    session.renewDue(1030);
    QCOMPARE(log->snapshot(),
             (QStringList{QStringLiteral("add TCP 18234->18234"), QStringLiteral("add TCP 18234->18234")}));
    QCOMPARE(session.nextDue(), std::optional<qint64>(1060));
}

void TestPortMapSession::permanentMappingIsNeverRenewed()
{
    auto log = std::make_shared<RouterLog>();
    ScriptedRouter router(log);
    router.grantedLease = 0;
    PortMapSession session(router, {Chat}, 3600);
    QVERIFY(session.mapAll(1000));
    QCOMPARE(session.nextDue(), std::nullopt);
    QVERIFY(!session.renewDue(1000000));
    QCOMPARE(log->snapshot().size(), 1);
}

void TestPortMapSession::renewalThatLostItsPortMovesOn()
{
    auto log = std::make_shared<RouterLog>();
    ScriptedRouter router(log);
    router.grantedLease = 20;
    PortMapSession session(router, {Chat}, 20);
    QVERIFY(session.mapAll(0));
    // Another host took the port while the router was away.
    router.outcomes[{MappingProtocol::Tcp, 18234}] = Outcome::Conflict;
    QVERIFY(session.renewDue(10));
    QCOMPARE(session.result().externalPort(MappingProtocol::Tcp, 18234), quint16(18244));
    QVERIFY(session.result().problem.isEmpty());
}

void TestPortMapSession::unansweredRenewalRetriesThenLapses()
{
    auto log = std::make_shared<RouterLog>();
    ScriptedRouter router(log);
    router.grantedLease = 30;
    PortMapSession session(router, {Chat}, 30);
    QVERIFY(session.mapAll(0));
    router.outcomes[{MappingProtocol::Tcp, 18234}] = Outcome::Failed;

    // Due at 15: no answer, tried again after the retry time, never past
    // the lease's end.
    QVERIFY(!session.renewDue(15));
    QCOMPARE(session.nextDue(), std::optional<qint64>(15 + PortMapSession::RetrySeconds));
    QVERIFY(!session.renewDue(25));
    QCOMPARE(session.nextDue(), std::optional<qint64>(30));
    QVERIFY(session.result().mapped());

    QVERIFY(session.renewDue(30));
    const PortMappingResult r = session.result();
    QVERIFY(!r.mapped());
    QCOMPARE(r.method, MappingMethod::None);
    QCOMPARE(r.problem, PortMappingText::Lapsed.arg(QStringLiteral("TCP")).arg(18234));

    // The router is back: the port is mapped anew.
    router.outcomes.clear();
    QVERIFY(session.renewDue(*session.nextDue()));
    QCOMPARE(session.result().externalPort(MappingProtocol::Tcp, 18234), quint16(18234));
}

void TestPortMapSession::unmappedRequestIsTriedAgainLater()
{
    auto log = std::make_shared<RouterLog>();
    ScriptedRouter router(log);
    router.grantedLease = 0;
    for (quint16 p : PortMapSession::CandidatePorts(18231))
        router.outcomes[{MappingProtocol::Udp, p}] = Outcome::Refused;
    PortMapSession session(router, {Chat, Replies}, 3600);
    QVERIFY(session.mapAll(0));
    QVERIFY(!session.result().problem.isEmpty());
    QCOMPARE(session.nextDue(), std::optional<qint64>(PortMapSession::RemapSeconds));

    router.outcomes.clear();
    QVERIFY(session.renewDue(PortMapSession::RemapSeconds));
    QCOMPARE(session.result().externalPort(MappingProtocol::Udp, 18231), quint16(18231));
    QVERIFY(session.result().problem.isEmpty());
}

void TestPortMapSession::removalStopsAtTheFirstUnansweredOne()
{
    auto log = std::make_shared<RouterLog>();
    ScriptedRouter router(log);
    PortMapSession session(router, {Chat, Replies}, 3600);
    QVERIFY(session.mapAll(0));
    router.answersRemovals = false;
    session.removeAll();
    // A router that did not answer one removal is not asked the rest.
    QCOMPARE(log->snapshot().filter(QStringLiteral("remove")), QStringList{QStringLiteral("remove TCP 18234->18234")});
    QVERIFY(!session.result().mapped());
    QCOMPARE(session.nextDue(), std::nullopt);
}

// ---------------------------------------------------------------- the worker

namespace {

PortMapper::Options ScriptedOptions(std::shared_ptr<RouterLog> log, std::function<void(ScriptedRouter&, int)> setUp,
                                    int routers = 1)
{
    PortMapper::Options options;
    options.requests = {Chat, Replies};
    options.makeBackends = [log, setUp, routers](const PortMapper::Options&, const std::atomic<int>&) {
        PortMapper::Backends backends;
        for (int i = 0; i < routers; ++i) {
            auto router = std::make_unique<ScriptedRouter>(log, i == 0 ? MappingMethod::Upnp : MappingMethod::NatPmp);
            setUp(*router, i);
            backends.push_back(std::move(router));
        }
        return backends;
    };
    return options;
}

}  // namespace

void TestPortMapSession::loopbackAddressAsksNoRouter()
{
    auto log = std::make_shared<RouterLog>();
    PortMapper mapper;
    PortMapper::Options options = ScriptedOptions(log, [](ScriptedRouter&, int) {});
    options.localAddress = QHostAddress(QStringLiteral("127.0.0.45"));
    mapper.start(options);
    QVERIFY(!mapper.running());
    QCOMPARE(mapper.result().problem, PortMappingText::LoopbackOnly);
    QCOMPARE(log->discoveries, 0);
}

void TestPortMapSession::mapperReportsAndRemovesAtStop()
{
    auto log = std::make_shared<RouterLog>();
    PortMapper mapper;
    QSignalSpy changed(&mapper, &PortMapper::resultChanged);
    mapper.start(ScriptedOptions(log, [](ScriptedRouter&, int) {}));
    QTRY_VERIFY(mapper.result().mapped());
    QCOMPARE(mapper.result().mappings.size(), 2);
    QCOMPARE(mapper.result().method, MappingMethod::Upnp);
    QVERIFY(changed.size() >= 1);

    mapper.stop(QStringLiteral("stopped by the test"));
    QVERIFY(!mapper.running());
    QCOMPARE(log->snapshot().filter(QStringLiteral("remove")).size(), 2);
    QVERIFY(!mapper.result().mapped());
    QCOMPARE(mapper.result().problem, QStringLiteral("stopped by the test"));
    // Nothing the worker posted before it ended comes back afterwards.
    QCoreApplication::processEvents();
    QVERIFY(!mapper.result().mapped());
}

void TestPortMapSession::mapperFallsBackToTheNextWayOfAsking()
{
    auto log = std::make_shared<RouterLog>();
    PortMapper mapper;
    mapper.start(ScriptedOptions(
        log, [](ScriptedRouter& router, int index) { router.present = index == 1; }, 2));
    QTRY_VERIFY(mapper.result().mapped());
    QCOMPARE(mapper.result().method, MappingMethod::NatPmp);
    QVERIFY(mapper.result().problem.isEmpty());
}

void TestPortMapSession::mapperSaysWhyNothingWasMapped()
{
    auto log = std::make_shared<RouterLog>();
    PortMapper mapper;
    mapper.start(ScriptedOptions(
        log,
        [](ScriptedRouter& router, int index) {
            router.present = index == 1;
            router.outcomes[{MappingProtocol::Tcp, 18234}] = Outcome::Failed;
            router.outcomes[{MappingProtocol::Udp, 18231}] = Outcome::Failed;
        },
        2));
    QTRY_VERIFY(!mapper.result().problem.startsWith(PortMappingText::TurnedOff));
    const PortMappingResult r = mapper.result();
    QCOMPARE(r.method, MappingMethod::None);
    QVERIFY2(r.problem.contains(QStringLiteral("no router here")), qPrintable(r.problem));
    QVERIFY2(r.problem.contains(
                 PortMappingText::Failed.arg(QStringLiteral("TCP")).arg(18234).arg(QStringLiteral("scripted"))),
             qPrintable(r.problem));
    QVERIFY(mapper.running());  // it looks again later
}

void TestPortMapSession::destructorRemovesTheMappings()
{
    auto log = std::make_shared<RouterLog>();
    {
        PortMapper mapper;
        mapper.start(ScriptedOptions(log, [](ScriptedRouter&, int) {}));
        QTRY_VERIFY(mapper.result().mapped());
    }
    QCOMPARE(log->snapshot().filter(QStringLiteral("remove")).size(), 2);
}

QTEST_GUILESS_MAIN(TestPortMapSession)
#include "test_port_map_session.moc"
