// The port mapper against the real miniupnpd of the network lab's home
// routers, over UPnP and over NAT-PMP: the four ports mapped and reachable
// from the internet, short leases renewed, mappings removed at a SIGTERM, a
// router without either protocol, one that refuses, and a second host behind
// the same router. The mapper runs in portmap_probe on a home host, a process
// of that host as the program is. The lab's routers sit on a reserved
// outside range, so their gateway device says it is "not connected", as
// behind a carrier's NAT: every UPnP case here goes through that path.
#include "NetLab.h"
#include "ProbeReport.h"
#include "portmapping/PortMapper.h"
#include "portmapping/PortMappingTexts.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace {

constexpr int MapMs = 20000;
const QList<PortMappingRequest> Ports = PortMapper::ProgramPorts(18234, 18235, 18232, 18231);

// portmap_probe on a lab host: the latest result it reported.
class Probe
{
public:
    Probe(const NetLab& lab, const QString& host, const QStringList& args)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { read(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_errors += m_process.readAllStandardError(); });
        lab.start(m_process, host, QCoreApplication::applicationDirPath() + QStringLiteral("/portmap_probe"), args);
        m_process.waitForStarted();
    }
    ~Probe()
    {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished();
    }
    const PortMappingResult& latest() const { return m_latest; }
    int reports() const { return m_reports; }
    bool mappedAll() const { return m_latest.mappings.size() == Ports.size(); }
    // SIGTERM: true when it removed its mappings, said so and ended with 0.
    bool terminate()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(15000)) {
            qWarning("portmap_probe did not end within 15 s of a SIGTERM");
            return false;
        }
        read();
        return m_stopped && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    // What it wrote to its standard error so far.
    QByteArray errors()
    {
        m_errors += m_process.readAllStandardError();
        return m_errors;
    }

private:
    void read()
    {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line == "stopped") {
                m_stopped = true;
            } else if (line.startsWith('{')) {
                m_latest = DecodeReport(line);
                ++m_reports;
            }
        }
    }

    QProcess m_process;
    PortMappingResult m_latest;
    QByteArray m_errors;
    int m_reports = 0;
    bool m_stopped = false;
};

QStringList ArgsFor(const QString& way, int leaseSeconds = 3600)
{
    QStringList args{QStringLiteral("--lease"), QString::number(leaseSeconds)};
    if (!way.isEmpty()) args << way;
    return args;
}

const QString UpnpOnly = QStringLiteral("--upnp-only");
const QString NatPmpOnly = QStringLiteral("--natpmp-only");
const QString Either;

// One row for each way of asking the router.
void EachWay()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("UPnP") << UpnpOnly;
    QTest::newRow("NAT-PMP") << NatPmpOnly;
}

// The lines of the router's lease file (PROTO:ext:client:int:expiry:desc).
QStringList Leases(const NetLab& lab, const QString& router)
{
    QFile file(lab.stateDir() + QLatin1Char('/') + router + QStringLiteral(".leases"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

qint64 LeaseExpiry(const NetLab& lab, const QString& router, const QString& protocol, quint16 externalPort)
{
    for (const QString& line : Leases(lab, router)) {
        const QStringList f = line.split(QLatin1Char(':'));
        if (f.size() >= 5 && f[0] == protocol && f[1].toUInt() == externalPort) return f[4].toLongLong();
    }
    return 0;
}

// SIGTERM to the probe: empty when it ended well and left no forwarding on
// ra; otherwise what is wrong, with the end of the router's log.
QString EndedAndRemoved(const NetLab& lab, Probe& probe)
{
    if (!probe.terminate())
        return QStringLiteral("portmap_probe did not end well: ") + QString::fromLocal8Bit(probe.errors());
    const QString after = lab.routerForwardings(QStringLiteral("ra"));
    if (!after.contains(QStringLiteral("dnat"))) return QString();
    QFile log(lab.stateDir() + QStringLiteral("/ra-miniupnpd.log"));
    log.open(QIODevice::ReadOnly);
    return after + QString::fromLocal8Bit(log.readAll().right(600));
}

// Whether a connection from the public peer to the router's outside port
// arrives at the home host's listener.
bool ReachableFromPeer(const NetLab& lab, QTcpServer& server, const QHostAddress& router, quint16 port)
{
    QTcpSocket client;
    {
        NetNamespaceScope peer(lab, QStringLiteral("peer"));
        client.connectToHost(router, port);
    }
    if (!server.waitForNewConnection(10000)) return false;
    delete server.nextPendingConnection();
    return true;
}

}  // namespace

class TestPortMappingLab : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void mapsThroughTheRouter_data();
    void mapsThroughTheRouter();
    void renewsShortLeases_data();
    void renewsShortLeases();
    void routerWithoutUpnpOrNatPmp();
    void routerThatRefuses();
    void secondHostGetsOtherOutsidePorts_data();
    void secondHostGetsOtherOutsidePorts();
};

void TestPortMappingLab::initTestCase()
{
    if (const QString why = NetLab::unavailableReason(); !why.isEmpty()) QSKIP(qPrintable(why));
}

void TestPortMappingLab::mapsThroughTheRouter_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<MappingMethod>("method");
    QTest::newRow("UPnP") << UpnpOnly << MappingMethod::Upnp;
    QTest::newRow("NAT-PMP") << NatPmpOnly << MappingMethod::NatPmp;
    QTest::newRow("either: UPnP first") << Either << MappingMethod::Upnp;
}

void TestPortMappingLab::mapsThroughTheRouter()
{
    QFETCH(QString, way);
    QFETCH(MappingMethod, method);
    NetLab lab;
    QString why;
    QVERIFY2(lab.up({}, &why), qPrintable(why));

    // Listeners on the home host for the chat port and directory replies, as the program has them.
    QTcpServer chat;
    QUdpSocket replies;
    {
        NetNamespaceScope home(lab, QStringLiteral("a1"));
        QVERIFY(chat.listen(QHostAddress::AnyIPv4, 18234));
        QVERIFY(replies.bind(QHostAddress::AnyIPv4, 18231));
    }

    Probe probe(lab, QStringLiteral("a1"), ArgsFor(way));
    QTRY_VERIFY_WITH_TIMEOUT(probe.mappedAll(), MapMs);
    const PortMappingResult r = probe.latest();
    QCOMPARE(r.method, method);
    QCOMPARE(r.externalAddress, NetLab::RouterA);
    QVERIFY2(r.problem.isEmpty(), qPrintable(r.problem));
    QCOMPARE(r.gatewayNotConnected, method == MappingMethod::Upnp);
    for (const PortMappingRequest& p : Ports) QCOMPARE(r.externalPort(p.protocol, p.internalPort), p.internalPort);

    const QString table = lab.routerForwardings(QStringLiteral("ra"));
    for (const PortMappingRequest& p : Ports) {
        QVERIFY2(table.contains(QStringLiteral("dnat ip to 192.168.1.10:%1").arg(p.internalPort)), qPrintable(table));
    }
    // What others on the internet now reach.
    QVERIFY(ReachableFromPeer(lab, chat, NetLab::RouterA, 18234));
    QUdpSocket outside;
    {
        NetNamespaceScope peer(lab, QStringLiteral("peer"));
        QVERIFY(outside.bind(NetLab::Peer, 0));
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            outside.writeDatagram("w", NetLab::RouterA, 18231);
            return replies.hasPendingDatagrams();
        }(),
        10000);
    QCOMPARE(replies.receiveDatagram().senderAddress(), NetLab::Peer);

    // A SIGTERM removes every mapping from the router before the end.
    const QString left = EndedAndRemoved(lab, probe);
    QVERIFY2(left.isEmpty(), qPrintable(left));
}

void TestPortMappingLab::renewsShortLeases_data() { EachWay(); }

void TestPortMappingLab::renewsShortLeases()
{
    QFETCH(QString, way);
    NetLab lab;
    QString why;
    QVERIFY2(lab.up({}, &why), qPrintable(why));

    constexpr int Lease = 4;
    Probe probe(lab, QStringLiteral("a1"), ArgsFor(way, Lease));
    QTRY_VERIFY_WITH_TIMEOUT(probe.mappedAll(), MapMs);
    for (const PortMapping& m : probe.latest().mappings) QCOMPARE(m.leaseSeconds, Lease);

    // Each renewal moves the lease's end on; moving it by 6 s takes three
    // renewals, 6 s, longer than a lease: without them the router would have
    // dropped the mapping.
    const qint64 first = LeaseExpiry(lab, QStringLiteral("ra"), QStringLiteral("TCP"), 18234);
    QVERIFY2(first > 0, qPrintable(Leases(lab, QStringLiteral("ra")).join(QLatin1Char('\n'))));
    QTRY_VERIFY_WITH_TIMEOUT(LeaseExpiry(lab, QStringLiteral("ra"), QStringLiteral("TCP"), 18234) >= first + 6, 20000);
    const QString table = lab.routerForwardings(QStringLiteral("ra"));
    for (const PortMappingRequest& p : Ports) {
        QVERIFY2(table.contains(QStringLiteral("192.168.1.10:%1").arg(p.internalPort)), qPrintable(table));
    }
    QVERIFY(probe.mappedAll());
    const QString left = EndedAndRemoved(lab, probe);
    QVERIFY2(left.isEmpty(), qPrintable(left));
}

void TestPortMappingLab::routerWithoutUpnpOrNatPmp()
{
    NetLab lab;
    QString why;
    QVERIFY2(lab.up({}, &why), qPrintable(why));
    Probe probe(lab, QStringLiteral("c1"), ArgsFor(Either));
    QTRY_VERIFY_WITH_TIMEOUT(probe.reports() > 0, MapMs);
    const PortMappingResult r = probe.latest();
    QCOMPARE(r.method, MappingMethod::None);
    QVERIFY(r.mappings.isEmpty());
    QVERIFY2(r.problem.contains(PortMappingText::NoUpnpGateway), qPrintable(r.problem));
    QVERIFY2(r.problem.contains(PortMappingText::NoNatPmpGateway.section(QLatin1Char('('), 0, 0)),
             qPrintable(r.problem));
    QVERIFY2(probe.terminate(), probe.errors().constData());
}

void TestPortMappingLab::routerThatRefuses()
{
    NetLab lab;
    NetLab::Options options;
    options.denyMappings = true;
    QString why;
    QVERIFY2(lab.up(options, &why), qPrintable(why));
    Probe probe(lab, QStringLiteral("a1"), ArgsFor(Either));
    QTRY_VERIFY_WITH_TIMEOUT(probe.reports() > 0, MapMs);
    const PortMappingResult r = probe.latest();
    QCOMPARE(r.method, MappingMethod::None);
    // The router refused every outside port tried for each port; NAT-PMP was
    // asked after it.
    for (const PortMappingRequest& p : Ports) {
        const QString refused = PortMappingText::Refused.arg(ProtocolName(p.protocol))
                                    .arg(p.internalPort)
                                    .arg(QStringLiteral("Action not authorized"));
        QVERIFY2(r.problem.contains(refused), qPrintable(r.problem));
    }
    QVERIFY2(r.problem.contains(PortMappingText::NoNatPmpGateway.section(QLatin1Char('('), 0, 0)),
             qPrintable(r.problem));
    QVERIFY(!lab.routerForwardings(QStringLiteral("ra")).contains(QStringLiteral("dnat")));
    QVERIFY2(probe.terminate(), probe.errors().constData());
}

void TestPortMappingLab::secondHostGetsOtherOutsidePorts_data() { EachWay(); }

void TestPortMappingLab::secondHostGetsOtherOutsidePorts()
{
    QFETCH(QString, way);
    NetLab lab;
    QString why;
    QVERIFY2(lab.up({}, &why), qPrintable(why));
    QTcpServer first, second;
    {
        NetNamespaceScope home(lab, QStringLiteral("a1"));
        QVERIFY(first.listen(QHostAddress::AnyIPv4, 18234));
    }
    {
        NetNamespaceScope home(lab, QStringLiteral("a2"));
        QVERIFY(second.listen(QHostAddress::AnyIPv4, 18234));
    }

    Probe a1(lab, QStringLiteral("a1"), ArgsFor(way));
    QTRY_VERIFY_WITH_TIMEOUT(a1.mappedAll(), MapMs);
    Probe a2(lab, QStringLiteral("a2"), ArgsFor(way));
    QTRY_VERIFY_WITH_TIMEOUT(a2.mappedAll(), MapMs);

    for (const PortMappingRequest& p : Ports) {
        const quint16 one = a1.latest().externalPort(p.protocol, p.internalPort);
        const quint16 two = a2.latest().externalPort(p.protocol, p.internalPort);
        QCOMPARE(one, p.internalPort);
        QVERIFY2(two != 0 && two != one, qPrintable(QString::number(two)));
    }
    const quint16 secondChat = a2.latest().externalPort(MappingProtocol::Tcp, 18234);
    QVERIFY(ReachableFromPeer(lab, first, NetLab::RouterA, 18234));
    QVERIFY(ReachableFromPeer(lab, second, NetLab::RouterA, secondChat));

    // Each removes only its own.
    QVERIFY2(a2.terminate(), a2.errors().constData());
    const QString table = lab.routerForwardings(QStringLiteral("ra"));
    QVERIFY2(!table.contains(QStringLiteral("192.168.1.11")), qPrintable(table));
    QVERIFY2(table.contains(QStringLiteral("192.168.1.10:18234")), qPrintable(table));
    QVERIFY2(a1.terminate(), a1.errors().constData());
}

QTEST_GUILESS_MAIN(TestPortMappingLab)
#include "test_port_mapping_lab.moc"
