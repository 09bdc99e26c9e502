// The network lab itself: homes reach out through their router's NAT and
// nothing reaches them unasked, loss and delay act on the routers' links, and
// nothing of a lab is left once it is removed, also when its owner died.
#include "NetLab.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <memory>

namespace {

constexpr quint16 TestPort = 40000;

QStringList LabNamespaces(const QString& prefix)
{
    QProcess p;
    p.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("list")});
    p.waitForFinished(10000);
    QStringList names;
    for (const QString& line : QString::fromLocal8Bit(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QString name = line.section(QLatin1Char(' '), 0, 0);
        if (name.startsWith(prefix + QLatin1Char('-'))) names << name;
    }
    return names;
}

QList<qint64> LabProcesses(const NetLab& lab, const QStringList& hosts)
{
    QList<qint64> pids;
    for (const QString& host : hosts) {
        QProcess p;
        p.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("pids"), lab.namespaceName(host)});
        p.waitForFinished(10000);
        for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
            if (!line.trimmed().isEmpty()) pids << line.trimmed().toLongLong();
        }
    }
    return pids;
}

bool Alive(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

}  // namespace

class TestNetLab : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void homesReachOutThroughTheirRouter_data();
    void homesReachOutThroughTheirRouter();
    void nothingReachesAHomeUnasked();
    void lossDropsAShareOfWhatTheRouterForwards();
    void delayLengthensTheRoundTrip();
    void removedLabLeavesNothingBehind();
    void labOfADeadOwnerIsRemoved();

private:
    std::unique_ptr<NetLab> m_lab;
};

void TestNetLab::initTestCase()
{
    if (const QString why = NetLab::unavailableReason(); !why.isEmpty()) QSKIP(qPrintable(why));
    m_lab = std::make_unique<NetLab>();
    QString why;
    QVERIFY2(m_lab->up({}, &why), qPrintable(why));
}

void TestNetLab::homesReachOutThroughTheirRouter_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QHostAddress>("seenAs");
    QTest::newRow("a1 behind ra") << QStringLiteral("a1") << NetLab::RouterA;
    QTest::newRow("a2 behind ra") << QStringLiteral("a2") << NetLab::RouterA;
    QTest::newRow("b1 behind rb") << QStringLiteral("b1") << NetLab::RouterB;
    QTest::newRow("c1 behind rc") << QStringLiteral("c1") << NetLab::RouterC;
    QTest::newRow("the public host") << QStringLiteral("pub") << NetLab::Public;
}

void TestNetLab::homesReachOutThroughTheirRouter()
{
    QFETCH(QString, host);
    QFETCH(QHostAddress, seenAs);
    QTcpServer server;
    {
        NetNamespaceScope peer(*m_lab, QStringLiteral("peer"));
        QVERIFY(peer.entered());
        QVERIFY(server.listen(NetLab::Peer, TestPort));
    }
    QTcpSocket client;
    {
        NetNamespaceScope home(*m_lab, host);
        QVERIFY(home.entered());
        client.connectToHost(NetLab::Peer, TestPort);
    }
    QVERIFY(server.waitForNewConnection(10000));
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    // The router's masquerade: the peer sees the router's address, never the home's.
    QCOMPARE(accepted->peerAddress(), seenAs);
}

void TestNetLab::nothingReachesAHomeUnasked()
{
    QTcpServer server;
    {
        NetNamespaceScope home(*m_lab, QStringLiteral("a1"));
        QVERIFY(server.listen(QHostAddress::AnyIPv4, TestPort));
    }
    QTcpSocket client;
    {
        NetNamespaceScope peer(*m_lab, QStringLiteral("peer"));
        client.connectToHost(NetLab::RouterA, TestPort);
    }
    QVERIFY(!client.waitForConnected(10000));
    QVERIFY(!server.hasPendingConnections());
}

void TestNetLab::lossDropsAShareOfWhatTheRouterForwards()
{
    QUdpSocket receiver, sender;
    {
        NetNamespaceScope peer(*m_lab, QStringLiteral("peer"));
        QVERIFY(receiver.bind(NetLab::Peer, TestPort));
    }
    {
        NetNamespaceScope home(*m_lab, QStringLiteral("a1"));
        QVERIFY(sender.bind(QHostAddress::AnyIPv4, 0));
    }
    QVERIFY(m_lab->setLoss(QStringLiteral("ra"), 50));
    constexpr int Sent = 400;
    for (int i = 0; i < Sent; ++i) sender.writeDatagram(QByteArray::number(i), NetLab::Peer, TestPort);
    // Without loss again, a last datagram marks the end of what came through
    // (one path keeps the order).
    QVERIFY(m_lab->setLoss(QStringLiteral("ra"), 0));
    int received = 0;
    bool ended = false;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            if (!ended) sender.writeDatagram("end", NetLab::Peer, TestPort);
            while (receiver.hasPendingDatagrams()) {
                if (receiver.receiveDatagram().data() == "end") {
                    ended = true;
                } else if (!ended) {
                    ++received;
                }
            }
            return ended;
        }(),
        10000);
    // Half of 400 dropped at random: far outside 100..300 only once in 10^23.
    QVERIFY2(received > 100 && received < 300, qPrintable(QString::number(received)));
}

void TestNetLab::delayLengthensTheRoundTrip()
{
    NetLab slow;
    NetLab::Options options;
    options.delayMs = 60;
    QString why;
    QVERIFY2(slow.up(options, &why), qPrintable(why));
    QTcpServer server;
    {
        NetNamespaceScope peer(slow, QStringLiteral("peer"));
        QVERIFY(server.listen(NetLab::Peer, TestPort));
    }
    QTcpSocket client;
    QElapsedTimer timer;
    {
        NetNamespaceScope home(slow, QStringLiteral("a1"));
        timer.start();
        client.connectToHost(NetLab::Peer, TestPort);
    }
    QVERIFY(client.waitForConnected(10000));
    // The handshake crosses ra's delayed link twice: at least twice the delay.
    QVERIFY2(timer.elapsed() >= 2 * options.delayMs, qPrintable(QString::number(timer.elapsed())));
    // The home network itself is not delayed.
    const NetLab::Run ping = slow.run(QStringLiteral("a1"), QStringLiteral("ping"),
                                      {QStringLiteral("-c1"), QStringLiteral("-W5"), QStringLiteral("192.168.1.11")});
    QVERIFY2(ping.exitCode == 0, ping.err.constData());
}

void TestNetLab::removedLabLeavesNothingBehind()
{
    NetLab lab;
    QString why;
    QVERIFY2(lab.up({}, &why), qPrintable(why));
    const QString prefix = lab.namespaceName(QString()).chopped(1);
    QCOMPARE(LabNamespaces(prefix).size(), 10);
    const QList<qint64> pids = LabProcesses(lab, {QStringLiteral("pub"), QStringLiteral("ra"), QStringLiteral("rb")});
    QVERIFY(pids.size() >= 3);  // STUN responder, two miniupnpd

    QVERIFY(lab.down());
    QCOMPARE(LabNamespaces(prefix), QStringList());
    for (qint64 pid : pids) QVERIFY2(!Alive(pid), qPrintable(QString::number(pid)));
}

void TestNetLab::labOfADeadOwnerIsRemoved()
{
    // A lab owned by another process that is then killed without a word, as
    // a test that crashes or runs out of time is.
    QProcess owner;
    owner.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    QVERIFY(owner.waitForStarted());
    QTemporaryDir state;
    QProcess up;
    up.start(QStringLiteral("bash"), {NetLab::script(), QStringLiteral("up"), state.path(), QStringLiteral("--owner"),
                                      QString::number(owner.processId())});
    QVERIFY(up.waitForFinished(60000));
    QVERIFY2(up.exitCode() == 0, up.readAllStandardError().constData());
    const QString prefix = QStringLiteral("plab-%1-").arg(owner.processId());
    QVERIFY(!LabNamespaces(prefix.chopped(1)).isEmpty());

    owner.kill();
    owner.waitForFinished();
    QTRY_VERIFY_WITH_TIMEOUT(LabNamespaces(prefix.chopped(1)).isEmpty(), 20000);
}

QTEST_GUILESS_MAIN(TestNetLab)
#include "test_netlab.moc"
