// Chat throughput on loopback, in one process and one thread (as the program
// runs its sockets):
//   ceiling   NUL-framed messages through a bare socket pair, counted by the
//             receiver, no protocol work;
//   receive   CHAT messages from a group member through the chat engine into
//             a (recording) chat view;
//   relay     CHAT messages from one member of a group of 50, relayed by the
//             engine as PCHAT to the 49 others, until all have them.
// Prints messages per second for each, and the relay cost per member.
#include "ScriptedPeer.h"
#include "TestSupport.h"

#include "base/SettingsKeys.h"
#include "chat/ChatSocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>

namespace {

const QString kAppAddress = QStringLiteral("127.0.0.28");
const QString kPeerAddress = QStringLiteral("127.0.0.29");
const QByteArray kLine = "CHAT the quick brown fox jumps over the lazy dog 0123456789";

// Runs the event loop until done, without the idle sleeps of QTest::qWaitFor.
bool waitFor(const std::function<bool()>& done, int ms = 120'000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// The same sender for every figure: framed messages written in a row, the
// event loop given a turn every 64 of them.
void sendLines(QTcpSocket* socket, int messages)
{
    QByteArray framed = kLine;
    framed.append('\0');
    for (int i = 0; i < messages; ++i) {
        socket->write(framed);
        if (i % 64 == 0) QCoreApplication::processEvents();
    }
    socket->flush();
}

double ceiling(int messages)
{
    QTcpServer server;
    server.listen(QHostAddress(kPeerAddress), 0);
    QTcpSocket client;
    client.connectToHost(kPeerAddress, server.serverPort());
    waitFor([&] { return server.hasPendingConnections(); });
    QTcpSocket* receiver = server.nextPendingConnection();
    qint64 count = 0;
    QObject::connect(receiver, &QIODevice::readyRead, receiver, [&] {
        const QByteArray chunk = receiver->readAll();
        for (const char *p = chunk.constData(), *end = p + chunk.size();
             (p = static_cast<const char*>(std::memchr(p, 0, size_t(end - p)))); ++p) {
            ++count;
        }
    });
    QElapsedTimer timer;
    timer.start();
    sendLines(&client, messages);
    waitFor([&] { return count >= messages; });
    return messages / (timer.nsecsElapsed() / 1e9);
}

void startApp(TestApp& t)
{
    t.ui.withGroupChatView = true;
    t.settings().writeText(Keys::EmailAddress, QStringLiteral("me@example.com"));
    t.settings().writeText(Keys::NickName, QStringLiteral("Me"));
    t.settings().writeInt(Keys::loggingOn, 0);
    CKibbitApp::Options options;
    options.listenAddress = QHostAddress(kAppAddress);
    t.start(options);
}

// A group member on its own port of the peer address.
bool join(TestApp& t, ScriptedPeer& peer, quint16 port, const QString& id)
{
    if (!peer.listen(port)) return false;
    t.app.chat().OpenOutgoingChatRequest(id, id, kPeerAddress, port);
    if (!waitFor([&] { return peer.received.size() == 1; }, 5000)) return false;
    peer.send("INFO @Name: " + id.toUtf8() + " (" + id.toUtf8()
              + ")\n@Address: 127.0.0.29:18234\n@Key: NotYet\n@Private: FALSE");
    return waitFor([&] { return peer.received.size() == 2; }, 5000);
}

double receive(int messages)
{
    TestApp t;
    startApp(t);
    ScriptedPeer peer(kPeerAddress);
    if (!join(t, peer, 21000, QStringLiteral("member"))) return 0;
    const qsizetype before = t.ui.groupView.lines().size();
    QElapsedTimer timer;
    timer.start();
    sendLines(peer.socket(), messages);
    waitFor([&] { return t.ui.groupView.lines().size() >= before + messages; });
    return messages / (timer.nsecsElapsed() / 1e9);
}

double relay(int messages, int members)
{
    TestApp t;
    startApp(t);
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    for (int i = 0; i < members; ++i) {
        peers.push_back(std::make_unique<ScriptedPeer>(kPeerAddress));
        if (!join(t, *peers.back(), quint16(21100 + i), QStringLiteral("member%1").arg(i))) return 0;
    }
    QElapsedTimer timer;
    timer.start();
    sendLines(peers[0]->socket(), messages);
    waitFor([&] {
        for (int i = 1; i < members; ++i) {
            if (peers[size_t(i)]->received.size() < 2 + messages) return false;
        }
        return true;
    });
    return messages / (timer.nsecsElapsed() / 1e9);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int members = 50;
    const double raw = ceiling(messages);
    const double received = receive(messages);
    const int relayed = messages / 10;
    const double group = relay(relayed, members);
    std::printf("messages of %d bytes, %d per run\n", int(kLine.size()) + 1, messages);
    std::printf("loopback ceiling:            %10.0f messages/s\n", raw);
    std::printf("receive path into a view:    %10.0f messages/s  (%.0f%% of the ceiling)\n", received,
                100.0 * received / raw);
    std::printf("relay to a group of %d:      %10.0f messages/s  (%d messages, each to %d members: %.1f us per "
                "message, %.2f us per member)\n",
                members, group, relayed, members - 1, 1e6 / group, 1e6 / group / (members - 1));
    return 0;
}
