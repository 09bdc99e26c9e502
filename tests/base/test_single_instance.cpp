// One running copy per user and display: the request a later start sends
// (taken apart as outside input), and the channel itself, with a later start
// on a thread of its own as a second process would be: it hands its list
// over, a socket left behind is taken over, and what is not a request, too
// much, too slow or too many is closed without effect.
#include "base/net/InstanceMessage.h"
#include "base/net/SingleInstance.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>
#include <thread>

using InstanceMessage::Status;

Q_DECLARE_METATYPE(InstanceMessage::Status)

namespace {

// A later start, on a thread of its own (it waits for the answer, which the
// first copy gives from this thread's event loop).
std::future<SingleInstance::Claim> laterStart(const QString& socketPath, const QString& listFile)
{
    return std::async(std::launch::async, [socketPath, listFile] {
        SingleInstance later(socketPath);
        return later.claim(listFile);
    });
}

bool waitFor(std::future<SingleInstance::Claim>& f, SingleInstance::Claim* out)
{
    const bool ready =
        QTest::qWaitFor([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
    if (ready) *out = f.get();
    return ready;
}

}  // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("path");  // Open; empty: Show
        QTest::newRow("show") << QByteArray("SHOW\n") << Status::Complete << QString();
        QTest::newRow("open") << QByteArray("OPEN /home/ann/friends.pnl\n") << Status::Complete
                              << "/home/ann/friends.pnl";
        QTest::newRow("open, UTF-8") << QByteArray("OPEN /home/ann/Fr\xc3\xbc\x68ling.pnl\n") << Status::Complete
                                     << QString::fromUtf8("/home/ann/Fr\xc3\xbc\x68ling.pnl");
        QTest::newRow("open, made clean")
            << QByteArray("OPEN /home/ann/../bob/./b.pnl\n") << Status::Complete << "/home/bob/b.pnl";
        QTest::newRow("half a word") << QByteArray("OP") << Status::Incomplete << QString();
        QTest::newRow("half a path") << QByteArray("OPEN /home/an") << Status::Incomplete << QString();
        QTest::newRow("nothing yet") << QByteArray() << Status::Incomplete << QString();
        QTest::newRow("unknown word") << QByteArray("QUIT\n") << Status::Refused << QString();
        QTest::newRow("unknown word, unfinished") << QByteArray("RM -rf") << Status::Refused << QString();
        QTest::newRow("relative path") << QByteArray("OPEN friends.pnl\n") << Status::Refused << QString();
        // Qt's name of a resource in the program counts as absolute for QDir.
        QTest::newRow("a resource name") << QByteArray("OPEN :/../\\list.pnl\n") << Status::Refused << QString();
        QTest::newRow("empty path") << QByteArray("OPEN \n") << Status::Refused << QString();
        QTest::newRow("a control character") << QByteArray("OPEN /home/a\tb.pnl\n") << Status::Refused << QString();
        QTest::newRow("a NUL") << QByteArray("OPEN /home/a\0b.pnl\n", 20) << Status::Refused << QString();
        QTest::newRow("not UTF-8") << QByteArray("OPEN /home/\xff.pnl\n") << Status::Refused << QString();
        QTest::newRow("two requests") << QByteArray("SHOW\nSHOW\n") << Status::Refused << QString();
        QTest::newRow("the longest path") << "OPEN /" + QByteArray(InstanceMessage::MaxPathBytes - 1, 'a') + "\n"
                                          << Status::Complete << "/" + QString(InstanceMessage::MaxPathBytes - 1, 'a');
        QTest::newRow("a path too long") << "OPEN /" + QByteArray(InstanceMessage::MaxPathBytes, 'a') + "\n"
                                         << Status::Refused << QString();
        QTest::newRow("too long without an end")
            << "OPEN /" + QByteArray(InstanceMessage::MaxRequestBytes, 'a') << Status::Refused << QString();
    }
    void parse()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Status, status);
        QFETCH(QString, path);
        const InstanceMessage::Parsed p = InstanceMessage::parse(bytes);
        QCOMPARE(p.status, status);
        if (status != Status::Complete) return;
        QCOMPARE(p.request.kind,
                 path.isEmpty() ? InstanceMessage::Request::Kind::Show : InstanceMessage::Request::Kind::Open);
        QCOMPARE(p.request.path, path);
        // What a later start builds is taken back whole.
        if (!bytes.contains("/../")) QCOMPARE(InstanceMessage::build(path), bytes);
    }

    void pathsThatCannotTravel()
    {
        QVERIFY(InstanceMessage::build(QStringLiteral("friends.pnl")).isEmpty());
        QVERIFY(InstanceMessage::build(QStringLiteral("/a\nb.pnl")).isEmpty());
        QVERIFY(InstanceMessage::build("/" + QString(InstanceMessage::MaxPathBytes, 'a')).isEmpty());
        QCOMPARE(InstanceMessage::build(QString()), QByteArray("SHOW\n"));
    }

    // Each user, display, listen address and data folder has its channel.
    void channelPerDisplayAndAddress()
    {
        const QString base =
            SingleInstance::channelPath(QStringLiteral("xcb::0"), QHostAddress(), QStringLiteral("/d"));
        if (base.isEmpty()) QSKIP("no runtime folder");
        QCOMPARE(SingleInstance::channelPath(QStringLiteral("xcb::0"), QHostAddress(), QStringLiteral("/d")), base);
        QVERIFY(SingleInstance::channelPath(QStringLiteral("xcb::1"), QHostAddress(), QStringLiteral("/d")) != base);
        QVERIFY(SingleInstance::channelPath(QStringLiteral("xcb::0"), QHostAddress(QStringLiteral("127.0.0.2")),
                                            QStringLiteral("/d"))
                != base);
        QVERIFY(SingleInstance::channelPath(QStringLiteral("xcb::0"), QHostAddress(), QStringLiteral("/e")) != base);
        QVERIFY(base.size() < 100);  // a socket's path is short
    }

    // The first start listens; a later one hands its list (or nothing) over
    // and is told it was taken; a start on another channel runs on its own.
    void laterStartsHandOver_data()
    {
        QTest::addColumn<QString>("listFile");
        QTest::newRow("a list") << "/home/ann/friends.pnl";
        QTest::newRow("no list: the window comes up") << QString();
        QTest::newRow("a path that cannot travel: the window comes up") << "/a\tb.pnl";
    }
    void laterStartsHandOver()
    {
        QFETCH(QString, listFile);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("channel"));
        SingleInstance first(path);
        QCOMPARE(first.claim(QString()), SingleInstance::Claim::First);
        QVERIFY(first.listening());
        QSignalSpy requested(&first, &SingleInstance::requested);
        auto later = laterStart(path, listFile);
        SingleInstance::Claim claim{};
        QVERIFY(waitFor(later, &claim));
        QCOMPARE(claim, SingleInstance::Claim::HandedOver);
        QTRY_COMPARE(requested.size(), 1);
        QCOMPARE(requested[0][0].toString(), listFile.contains(QLatin1Char('\t')) ? QString() : listFile);

        auto elsewhere = laterStart(dir.filePath(QStringLiteral("other")), listFile);
        QVERIFY(waitFor(elsewhere, &claim));
        QCOMPARE(claim, SingleInstance::Claim::First);
    }

    // A socket file left by a copy that ended without removing it is taken
    // over by the next start.
    void aSocketLeftBehindIsTakenOver()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("channel"));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        qstrncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof addr.sun_path);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
        QVERIFY(QFileInfo::exists(path));
        SingleInstance next(path);
        QCOMPARE(next.claim(QStringLiteral("/x.pnl")), SingleInstance::Claim::First);
        QVERIFY(next.listening());
    }

    // What is not one request, too much, too slow, or a connection past the
    // bound, is closed without a request.
    void badClientsAreClosed_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("not a request") << QByteArray("HELLO\n");
        QTest::newRow("two requests") << QByteArray("SHOW\nOPEN /a.pnl\n");
        QTest::newRow("too much") << "OPEN /" + QByteArray(2 * InstanceMessage::MaxRequestBytes, 'a');
        QTest::newRow("half a request, then nothing") << QByteArray("OPEN /a");
    }
    void badClientsAreClosed()
    {
        QFETCH(QByteArray, sent);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("channel"));
        SingleInstance first(path);
        QCOMPARE(first.claim(QString()), SingleInstance::Claim::First);
        QSignalSpy requested(&first, &SingleInstance::requested);
        QLocalSocket client;
        client.connectToServer(path);
        QVERIFY(client.waitForConnected(2000));
        client.write(sent);
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState,
                                  SingleInstance::ClientTimeoutMs + 3000);
        QVERIFY(requested.isEmpty());
        QVERIFY(!client.readAll().contains("OK"));
        // The channel still serves the next start.
        auto later = laterStart(path, QStringLiteral("/b.pnl"));
        SingleInstance::Claim claim{};
        QVERIFY(waitFor(later, &claim));
        QCOMPARE(claim, SingleInstance::Claim::HandedOver);
        QTRY_COMPARE(requested.size(), 1);
    }

    void connectionsAreBounded()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("channel"));
        SingleInstance first(path);
        QCOMPARE(first.claim(QString()), SingleInstance::Claim::First);
        std::vector<std::unique_ptr<QLocalSocket>> clients;
        for (int i = 0; i < SingleInstance::MaxClients + 1; ++i) {
            clients.push_back(std::make_unique<QLocalSocket>());
            clients.back()->connectToServer(path);
            QVERIFY(clients.back()->waitForConnected(2000));
            // Taken by the server one by one (not left waiting in its backlog).
            QTRY_COMPARE(first.clients(), std::min(i + 1, SingleInstance::MaxClients));
        }
        QTRY_COMPARE(clients.back()->state(), QLocalSocket::UnconnectedState);
        for (int i = 0; i < SingleInstance::MaxClients; ++i)
            QCOMPARE(clients[i]->state(), QLocalSocket::ConnectedState);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
