// What the status bar and the About box say about reaching this program,
// from its own address and what the router mapped.
#include "portmapping/Reachability.h"

#include <QTest>

namespace {

PortMappingResult Mapped(const char* outside, quint16 chatOutside)
{
    PortMappingResult r;
    r.method = MappingMethod::Upnp;
    r.externalAddress = QHostAddress(QString::fromLatin1(outside));
    if (chatOutside) r.mappings << PortMapping{MappingProtocol::Tcp, 18234, chatOutside, 3600};
    r.mappings << PortMapping{MappingProtocol::Udp, 18231, 18231, 3600};
    return r;
}

PortMappingResult NotMapped(const QString& why)
{
    PortMappingResult r;
    r.problem = why;
    return r;
}

}  // namespace

class TestReachability : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void judged_data()
    {
        QTest::addColumn<PortMappingResult>("result");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("text");
        const QString cannot = QStringLiteral(
            "Others cannot reach you: your router did not map a port. You can still call people who are reachable.");
        QTest::newRow("mapped") << Mapped("198.18.0.11", 18234) << "192.168.1.10"
                                << "Reachable at 198.18.0.11:18234 (router port mapping)";
        QTest::newRow("mapped to another port") << Mapped("203.0.113.7", 18240) << "192.168.1.11"
                                                << "Reachable at 203.0.113.7:18240 (router port mapping)";
        QTest::newRow("chat port not mapped") << Mapped("198.18.0.11", 0) << "192.168.1.10" << cannot;
        QTest::newRow("router behind a carrier's NAT") << Mapped("100.72.0.5", 18234) << "192.168.1.10" << cannot;
        QTest::newRow("no router") << NotMapped(QStringLiteral("No UPnP router answered on the local network."))
                                   << "192.168.1.10" << cannot;
        QTest::newRow("public address") << NotMapped(QStringLiteral("No UPnP router answered on the local network."))
                                        << "198.18.0.2"
                                        << "Reachable directly";
        QTest::newRow("public address, router not asked yet") << PortMappingResult{} << "198.18.0.2"
                                                              << "Reachable directly";
        QTest::newRow("loopback only") << NotMapped(QStringLiteral("The program listens on a loopback address only."))
                                       << "127.0.0.101"
                                       << "Reachable directly";
        QTest::newRow("router not asked yet") << PortMappingResult{} << "192.168.1.10"
                                              << "";
        QTest::newRow("no address yet") << PortMappingResult{} << ""
                                        << "";
    }
    void judged()
    {
        QFETCH(PortMappingResult, result);
        QFETCH(QString, local);
        QFETCH(QString, text);
        QCOMPARE(JudgeReachability(result, QHostAddress(local), 18234).text(), text);
    }
};

QTEST_GUILESS_MAIN(TestReachability)
#include "test_reachability.moc"
