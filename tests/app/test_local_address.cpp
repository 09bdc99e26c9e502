#include "base/net/LocalAddress.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using Addresses = QList<QHostAddress>;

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
