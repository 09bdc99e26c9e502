#include "base/net/LocalAddress.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using Addresses = QList<QHostAddress>;

// The lambdas capture copies, so the probe stays usable after the arguments are gone and can
// answer any number of lookups. The resolver ignores the name it is asked for.
LocalAddressService::Probe probe(QString host, Addresses resolved, Addresses interfaces)
{
    LocalAddressService::Probe p;
    p.hostName = [host] { return host; };
    p.resolve = [resolved](const QString&) { return resolved; };
    p.interfaceAddresses = [interfaces] { return interfaces; };
    return p;
}

QHostAddress a(const char* text) { return QHostAddress(QString::fromLatin1(text)); }

}  // namespace

class TestLocalAddress : public QObject
{
    Q_OBJECT
    LocalAddressService svc;

private Q_SLOTS:
    void cleanup()
    {
        svc.setListenAddress(QHostAddress());
        svc.setProbe(LocalAddressService::systemProbe());
        svc.setOutside(QHostAddress(), 0);
    }

    void beforeTheFirstLookupNothingIsKnown()
    {
        const LocalAddressService fresh;
        QCOMPARE(fresh.IsNetworkUp(), 0);
        QCOMPARE(fresh.GetLocalAddress(), QString());
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<Addresses>("resolved");
        QTest::addColumn<Addresses>("interfaces");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first address wins")
            << "box" << Addresses{a("10.0.0.7"), a("10.0.0.8")} << Addresses{a("192.168.1.2")} << "10.0.0.7";
        QTest::newRow("IPv6 skipped") << "box" << Addresses{a("fe80::1"), a("10.1.2.3")} << Addresses{} << "10.1.2.3";
        QTest::newRow("Debian loopback falls back")
            << "box" << Addresses{a("127.0.1.1")} << Addresses{a("192.168.1.2"), a("10.9.9.9")} << "192.168.1.2";
        QTest::newRow("loopback only machine") << "box" << Addresses{a("127.0.1.1")} << Addresses{} << "127.0.1.1";
        QTest::newRow("unresolvable") << "box" << Addresses{} << Addresses{a("192.168.1.2")} << "";
        QTest::newRow("no host name") << "" << Addresses{a("10.0.0.7")} << Addresses{} << "";
        QTest::newRow("IPv6 only") << "box" << Addresses{a("::1")} << Addresses{} << "";
    }
    void lookup()
    {
        QFETCH(QString, host);
        QFETCH(Addresses, resolved);
        QFETCH(Addresses, interfaces);
        QFETCH(QString, expected);
        svc.setProbe(probe(host, resolved, interfaces));
        svc.RefreshLocalAddress();
        QCOMPARE(svc.GetLocalAddress(), expected);
        QCOMPARE(svc.IsNetworkUp(), expected.isEmpty() ? 0 : 1);
        QCOMPARE(svc.localAddressValue(), expected.isEmpty() ? 0u : QHostAddress(expected).toIPv4Address());
    }

    void failedLookupClearsAndNextOneRestores()
    {
        svc.setProbe(probe(QStringLiteral("box"), {a("10.0.0.7")}, {}));
        svc.RefreshLocalAddress();
        QCOMPARE(svc.GetLocalAddress(), QStringLiteral("10.0.0.7"));
        svc.setProbe(probe(QStringLiteral("box"), {}, {}));
        svc.RefreshLocalAddress();
        QCOMPARE(svc.IsNetworkUp(), 0);
        QCOMPARE(svc.GetLocalAddress(), QString());
        svc.setProbe(probe(QStringLiteral("box"), {a("10.0.0.9")}, {}));
        svc.RefreshLocalAddress();
        QCOMPARE(svc.IsNetworkUp(), 1);
        QCOMPARE(svc.GetLocalAddress(), QStringLiteral("10.0.0.9"));
    }

    void networkDownKeepsTheTextUntilTheNextLookup()
    {
        svc.setProbe(probe(QStringLiteral("box"), {a("10.0.0.7")}, {}));
        svc.RefreshLocalAddress();
        QCOMPARE(svc.SetNetworkUp(0), 1);
        QCOMPARE(svc.IsNetworkUp(), 0);
        QCOMPARE(svc.GetLocalAddress(), QStringLiteral("10.0.0.7"));
        QCOMPARE(svc.SetNetworkUp(0), 0);
    }

    void listenAddressOverridesTheLookup()
    {
        svc.setProbe(probe(QStringLiteral("box"), {a("10.0.0.7")}, {}));
        svc.setListenAddress(a("127.0.0.3"));
        svc.RefreshLocalAddress();
        QCOMPARE(svc.GetLocalAddress(), QStringLiteral("127.0.0.3"));
        QCOMPARE(svc.bindAddress(), a("127.0.0.3"));
        svc.setListenAddress(QHostAddress());
        QCOMPARE(svc.bindAddress(), QHostAddress(QHostAddress::AnyIPv4));
    }

    // Behind a router that forwards the chat port, a peer on the internet
    // (or one not known, as for a mail) is told the router's outside address
    // and port; a peer inside a private network is told the local address.
    void announcedAddressDependsOnThePeer_data()
    {
        QTest::addColumn<QString>("outside");
        QTest::addColumn<int>("outsidePort");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::newRow("nothing forwarded") << "" << 0 << "198.51.100.9"
                                           << "192.168.1.10" << 18234;
        QTest::newRow("outside peer") << "198.18.0.11" << 18240 << "198.51.100.9"
                                      << "198.18.0.11" << 18240;
        QTest::newRow("peer not known") << "198.18.0.11" << 18240 << ""
                                        << "198.18.0.11" << 18240;
        QTest::newRow("peer in the same home") << "198.18.0.11" << 18240 << "192.168.1.11"
                                               << "192.168.1.10" << 18234;
        QTest::newRow("peer in an office network") << "198.18.0.11" << 18240 << "10.4.0.2"
                                                   << "192.168.1.10" << 18234;
        QTest::newRow("peer on loopback") << "198.18.0.11" << 18240 << "127.0.0.1"
                                          << "192.168.1.10" << 18234;
        QTest::newRow("an address without a port") << "198.18.0.11" << 0 << "198.51.100.9"
                                                   << "192.168.1.10" << 18234;
    }
    void announcedAddressDependsOnThePeer()
    {
        QFETCH(QString, outside);
        QFETCH(int, outsidePort);
        QFETCH(QString, peer);
        QFETCH(QString, address);
        QFETCH(int, port);
        svc.setProbe(probe(QStringLiteral("box"), {a("192.168.1.10")}, {}));
        svc.RefreshLocalAddress();
        svc.setOutside(QHostAddress(outside), static_cast<quint16>(outsidePort));
        const LocalAddressService::Announced told = svc.GetAnnouncedAddress(QHostAddress(peer), 18234);
        QCOMPARE(told.address, address);
        QCOMPARE(told.chatPort, port);
        // Where no router forwards anything, the local address as always.
        svc.setOutside(QHostAddress(), 0);
        QCOMPARE(svc.GetAnnouncedAddress(QHostAddress(peer), 18234).address, svc.GetLocalAddress());
    }

    void privateNetworkAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("isPrivate");
        for (const char* text : {"127.0.1.1", "10.0.0.1", "10.255.255.255", "172.16.0.1", "172.31.255.254",
                                 "192.168.1.10", "169.254.3.4", "100.64.0.1", "100.127.255.254"}) {
            QTest::newRow(text) << QString::fromLatin1(text) << true;
        }
        for (const char* text : {"172.15.255.255", "172.32.0.0", "192.169.0.1", "100.63.255.255", "100.128.0.0",
                                 "198.18.0.11", "203.0.113.5", "8.8.8.8"}) {
            QTest::newRow(text) << QString::fromLatin1(text) << false;
        }
    }
    void privateNetworkAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, isPrivate);
        QCOMPARE(IsPrivateNetworkAddress(QHostAddress(address)), isPrivate);
    }

    void threadsSeeWholeValues()
    {
        // Refreshes alternating between two answers never show a mix.
        std::atomic<bool> flip{false};
        LocalAddressService::Probe p;
        p.hostName = [] { return QStringLiteral("box"); };
        p.resolve = [&flip](const QString&) {
            return flip.exchange(!flip.load()) ? Addresses{a("10.0.0.1")} : Addresses{a("192.168.200.200")};
        };
        p.interfaceAddresses = [] { return Addresses{}; };
        svc.setProbe(p);
        std::atomic<bool> bad{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 2000; ++i) {
                    svc.RefreshLocalAddress();
                    const QString text = svc.GetLocalAddress();
                    if (text != QLatin1String("10.0.0.1") && text != QLatin1String("192.168.200.200")) bad = true;
                }
            });
        }
        for (auto& t : threads) t.join();
        QVERIFY(!bad);
    }

    void systemLookupGivesAReachableAddress()
    {
        svc.RefreshLocalAddress();
        if (!svc.IsNetworkUp()) QSKIP("this machine has no network");
        const QHostAddress found(svc.GetLocalAddress());
        QCOMPARE(found.protocol(), QAbstractSocket::IPv4Protocol);
    }
};

QTEST_GUILESS_MAIN(TestLocalAddress)
#include "test_local_address.moc"
