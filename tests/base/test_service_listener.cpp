// The listener of the program's ports: connections beyond its limits are
// closed at once, and running out of descriptors pauses accepting for a
// moment instead of stopping it for good.
#include "base/net/ServiceListener.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

const QHostAddress kListen(QStringLiteral("127.0.0.40"));
constexpr int kWait = 5000;

std::unique_ptr<QTcpSocket> connectFrom(const char* source, quint16 port)
{
    auto s = std::make_unique<QTcpSocket>();
    s->bind(QHostAddress(QString::fromLatin1(source)), 0);
    s->connectToHost(kListen, port);
    return s;
}

}  // namespace

class ServiceListenerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void connectionsPastTheLimitsAreClosedAtOnce()
    {
        ServiceListener listener(ServiceListener::Limits{3, 2});
        QVERIFY(listener.listen(kListen, 0));
        std::vector<std::unique_ptr<QTcpSocket>> taken;
        connect(&listener, &ServiceListener::accepted, this,
                [&](QTcpSocket* s) { taken.push_back(std::unique_ptr<QTcpSocket>(s)); });

        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < 3; ++i) clients.push_back(connectFrom("127.0.0.41", listener.serverPort()));
        QTRY_COMPARE_WITH_TIMEOUT(taken.size(), size_t(2), kWait);
        // The third from the same address is turned away.
        QTRY_VERIFY_WITH_TIMEOUT(clients[2]->state() == QAbstractSocket::UnconnectedState, kWait);
        QCOMPARE(listener.liveFrom(QHostAddress(QStringLiteral("127.0.0.41"))), 2);

        // Another address gets the one place left; then the port is full.
        clients.push_back(connectFrom("127.0.0.42", listener.serverPort()));
        QTRY_COMPARE_WITH_TIMEOUT(taken.size(), size_t(3), kWait);
        clients.push_back(connectFrom("127.0.0.42", listener.serverPort()));
        QTRY_VERIFY_WITH_TIMEOUT(clients[4]->state() == QAbstractSocket::UnconnectedState, kWait);
        QCOMPARE(listener.liveConnections(), 3);

        // A connection that ends frees its place.
        taken.erase(taken.begin());
        QCOMPARE(listener.liveConnections(), 2);
        clients.push_back(connectFrom("127.0.0.43", listener.serverPort()));
        QTRY_COMPARE_WITH_TIMEOUT(taken.size(), size_t(3), kWait);
    }

    void aFullPortGivesUpItsOldestOpeningForANewcomer()
    {
        ServiceListener listener(ServiceListener::Limits{2, 2, true});
        QVERIFY(listener.listen(kListen, 0));
        std::vector<std::unique_ptr<QTcpSocket>> taken;
        connect(&listener, &ServiceListener::accepted, this,
                [&](QTcpSocket* s) { taken.push_back(std::unique_ptr<QTcpSocket>(s)); });

        // One connection past its opening, one still silent.
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        clients.push_back(connectFrom("127.0.0.44", listener.serverPort()));
        QTRY_COMPARE_WITH_TIMEOUT(taken.size(), size_t(1), kWait);
        ServiceListener::markEstablished(taken[0].get());
        clients.push_back(connectFrom("127.0.0.45", listener.serverPort()));
        QTRY_COMPARE_WITH_TIMEOUT(taken.size(), size_t(2), kWait);

        // The newcomer gets the silent one's place; the established one stays.
        clients.push_back(connectFrom("127.0.0.46", listener.serverPort()));
        QTRY_COMPARE_WITH_TIMEOUT(taken.size(), size_t(3), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(clients[1]->state() == QAbstractSocket::UnconnectedState, kWait);
        QCOMPARE(taken[1]->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(taken[0]->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(listener.liveConnections(), 2);
        QCOMPARE(listener.liveFrom(QHostAddress(QStringLiteral("127.0.0.45"))), 0);
        // Deleting the one given up does not count it a second time.
        taken[1].reset();
        QCOMPARE(listener.liveConnections(), 2);

        // With every place established, a newcomer is turned away.
        ServiceListener::markEstablished(taken[2].get());
        clients.push_back(connectFrom("127.0.0.47", listener.serverPort()));
        QTRY_VERIFY_WITH_TIMEOUT(clients[3]->state() == QAbstractSocket::UnconnectedState, kWait);
        QCOMPARE(taken.size(), size_t(3));
        QCOMPARE(taken[0]->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(taken[2]->state(), QAbstractSocket::ConnectedState);
    }

    void runningOutOfDescriptorsPausesAcceptingForAMoment()
    {
        ServiceListener listener(ServiceListener::Limits{100, 100});
        QVERIFY(listener.listen(kListen, 0, 32));
        std::vector<std::unique_ptr<QTcpSocket>> taken;
        connect(&listener, &ServiceListener::accepted, this,
                [&](QTcpSocket* s) { taken.push_back(std::unique_ptr<QTcpSocket>(s)); });

        // The clients' descriptors exist before the limit comes down; their
        // connections complete in the kernel's queue without the listener.
        constexpr int kClients = 8;
        std::vector<int> clients;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(listener.serverPort());
        to.sin_addr.s_addr = htonl(kListen.toIPv4Address());
        for (int i = 0; i < kClients; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int highest = 0;
        for (int fd : clients) highest = std::max(highest, fd);
        // Room for two accepted connections, no more.
        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
        rlimit tight = before;
        tight.rlim_cur = static_cast<rlim_t>(highest + 3);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        for (int fd : clients) QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

        QTRY_VERIFY_WITH_TIMEOUT(listener.acceptPaused(), kWait);
        QVERIFY(taken.size() < size_t(kClients));
        // Descriptors come back: the listener takes everybody who waited.
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &before), 0);
        QTRY_COMPARE_WITH_TIMEOUT(taken.size(), size_t(kClients), kWait);
        QVERIFY(!listener.acceptPaused());
        for (int fd : clients) ::close(fd);
    }

    void aTakenPortLeavesTheListenerSilent()
    {
        ServiceListener first(ServiceListener::Limits{});
        QVERIFY(first.listen(kListen, 0));
        ServiceListener second(ServiceListener::Limits{});
        QVERIFY(!second.listen(kListen, first.serverPort()));
        QVERIFY(!second.isListening());
    }
};

QTEST_GUILESS_MAIN(ServiceListenerTest)
#include "test_service_listener.moc"
