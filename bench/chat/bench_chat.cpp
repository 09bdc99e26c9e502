// Chat throughput on loopback, in one process and one thread (as the program
// runs its sockets), each figure beside its floor from the same run:
//   ceiling      NUL-framed messages through a bare socket pair, counted by
//                the receiver, no protocol work;
//   receive      CHAT messages from a group member through the chat engine
//                into a (recording) chat view;
//   relay floor  a bare hub: each message from one member written as it is
//                to each of the 49 others (one write per member), counted;
//   relay        CHAT messages from one member of a group of 50, relayed by
//                the engine as PCHAT to the 49 others, counted the same way.
// Every sender writes its framed messages in a row, giving the event loop a
// turn every 64 of them; every counting receiver only looks for NULs.
//
// Each figure runs five times, in turn with its floor; the medians count.
//
// Run: build/bin/bench_chat [messages] [ceiling|receive|relay|relay-floor]
#include "ScriptedPeer.h"
#include "TestSupport.h"
#include "base/settings/SettingsKeys.h"

#include "chat/ChatSocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const QString kAppAddress = QStringLiteral("127.0.0.28");
const QString kPeerAddress = QStringLiteral("127.0.0.29");
const QByteArray kLine = "CHAT the quick brown fox jumps over the lazy dog 0123456789";
constexpr int kMembers = 50;
constexpr double kReceiveGoal = 0.5;  // of the ceiling
constexpr double kRelayGoalUs = 1.5;  // per member
constexpr int kRounds = 5;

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

// The same sender for every figure. It stands for a peer's program, whose
// chat sockets do not wait for more to send (no Nagle), so the last lines of
// a run are not held back for a delayed acknowledgement.
void sendLines(QTcpSocket* socket, int messages)
{
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QByteArray framed = kLine;
    framed.append('\0');
    for (int i = 0; i < messages; ++i) {
        socket->write(framed);
        if (i % 64 == 0) QCoreApplication::processEvents();
    }
    socket->flush();
}

// Counts the messages arriving on the socket (its other handlers go).
void countMessages(QTcpSocket* socket, qint64* count)
{
    QObject::disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    QObject::connect(socket, &QIODevice::readyRead, socket, [socket, count] {
        const QByteArray chunk = socket->readAll();
        for (const char *p = chunk.constData(), *end = p + chunk.size();
             (p = static_cast<const char*>(std::memchr(p, 0, size_t(end - p)))); ++p) {
            ++*count;
        }
    });
}

// Bare connected socket pairs on the peer address: first the accepted end.
struct Pair {
    QTcpSocket* accepted = nullptr;
    std::unique_ptr<QTcpSocket> client;
};
std::vector<Pair> connectPairs(QTcpServer& server, int n)
{
    server.listen(QHostAddress(kPeerAddress), 0);
    std::vector<Pair> pairs(static_cast<size_t>(n));
    for (Pair& p : pairs) {
        p.client = std::make_unique<QTcpSocket>();
        p.client->connectToHost(kPeerAddress, server.serverPort());
        waitFor([&] { return server.hasPendingConnections(); });
        p.accepted = server.nextPendingConnection();
    }
    waitFor([&] {
        for (const Pair& p : pairs) {
            if (p.client->state() != QAbstractSocket::ConnectedState) return false;
        }
        return true;
    });
    // Like the program's chat sockets, so floor and figure send alike.
    for (Pair& p : pairs) {
        p.accepted->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        p.client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
    return pairs;
}

double ceiling(int messages)
{
    QTcpServer server;
    std::vector<Pair> pair = connectPairs(server, 1);
    qint64 count = 0;
    countMessages(pair[0].accepted, &count);
    QElapsedTimer timer;
    timer.start();
    sendLines(pair[0].client.get(), messages);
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
    // The recording view stands in for the transcript: its own list is made
    // big enough at once, so its growth is no part of the figure.
    t.ui.groupView.recorded.reserve(t.ui.groupView.recorded.size() + messages);
    const qsizetype before = t.ui.groupView.lines().size();
    QElapsedTimer timer;
    timer.start();
    sendLines(peer.socket(), messages);
    waitFor([&] { return t.ui.groupView.lines().size() >= before + messages; });
    return messages / (timer.nsecsElapsed() / 1e9);
}

// Microseconds per message and member, for messages from the first member.
double relayFloor(int messages)
{
    QTcpServer server;
    std::vector<Pair> pairs = connectPairs(server, kMembers);
    std::vector<qint64> counts(kMembers, 0);
    for (int i = 1; i < kMembers; ++i) countMessages(pairs[size_t(i)].client.get(), &counts[size_t(i)]);
    // The hub: every complete message goes to every other member as it is.
    QTcpSocket* from = pairs[0].accepted;
    QByteArray pending;
    QObject::connect(from, &QIODevice::readyRead, from, [&] {
        pending += from->readAll();
        qsizetype start = 0;
        for (qsizetype nul; (nul = pending.indexOf('\0', start)) >= 0; start = nul + 1) {
            const QByteArrayView message(pending.constData() + start, nul + 1 - start);
            for (int i = 1; i < kMembers; ++i) pairs[size_t(i)].accepted->write(message.data(), message.size());
        }
        pending.remove(0, start);
    });
    QElapsedTimer timer;
    timer.start();
    sendLines(pairs[0].client.get(), messages);
    waitFor([&] {
        for (int i = 1; i < kMembers; ++i) {
            if (counts[size_t(i)] < messages) return false;
        }
        return true;
    });
    return timer.nsecsElapsed() / 1e3 / messages / (kMembers - 1);
}

double relay(int messages)
{
    TestApp t;
    startApp(t);
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    for (int i = 0; i < kMembers; ++i) {
        peers.push_back(std::make_unique<ScriptedPeer>(kPeerAddress));
        if (!join(t, *peers.back(), quint16(21100 + i), QStringLiteral("member%1").arg(i))) return 0;
    }
    std::vector<qint64> counts(kMembers, 0);
    for (int i = 1; i < kMembers; ++i) countMessages(peers[size_t(i)]->socket(), &counts[size_t(i)]);
    QElapsedTimer timer;
    timer.start();
    sendLines(peers[0]->socket(), messages);
    waitFor([&] {
        for (int i = 1; i < kMembers; ++i) {
            if (counts[size_t(i)] < messages) return false;
        }
        return true;
    });
    return timer.nsecsElapsed() / 1e3 / messages / (kMembers - 1);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? std::atoi(argv[1]) : 100'000;
    const QByteArray only = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    auto wanted = [&](const char* name) { return only.isEmpty() || only == name; };
    const int relayed = messages / 10;
    std::printf("messages of %d bytes; %d for the ceiling and the receive path, %d relayed to %d members; "
                "each figure %d times, in turn with its floor\n",
                int(kLine.size()) + 1, messages, relayed, kMembers - 1, kRounds);

    // Each figure and its floor in turn, so a machine whose speed drifts
    // moves both alike; the medians are the figures.
    std::vector<double> raw, received, receiveRatio, floorUs, relayUs, relayRatio;
    for (int round = 0; round < kRounds; ++round) {
        if (wanted("ceiling") || wanted("receive")) raw.push_back(ceiling(messages));
        if (wanted("receive")) {
            received.push_back(receive(messages));
            receiveRatio.push_back(received.back() / raw.back());
        }
        if (wanted("relay-floor") || wanted("relay")) floorUs.push_back(relayFloor(relayed));
        if (wanted("relay")) {
            relayUs.push_back(relay(relayed));
            relayRatio.push_back(relayUs.back() / floorUs.back());
        }
    }
    if (!raw.empty()) std::printf("loopback ceiling:            %10.0f messages/s\n", median(raw));
    if (!received.empty()) {
        std::printf("receive path into a view:    %10.0f messages/s  (%.0f%% of the ceiling)\n", median(received),
                    100.0 * median(receiveRatio));
    }
    if (!floorUs.empty()) {
        std::printf("relay floor (bare hub):      %10.2f us per member (%.1f us per message)\n", median(floorUs),
                    median(floorUs) * (kMembers - 1));
    }
    if (!relayUs.empty()) {
        std::printf("relay to a group of %d:      %10.2f us per member (%.1f us per message)\n", kMembers,
                    median(relayUs), median(relayUs) * (kMembers - 1));
    }
    if (!received.empty()) {
        const double ratio = median(receiveRatio);
        std::printf("row\treceive path into a chat view\t%.0f msg/s\t%.0f msg/s\t%.2f\tat least %.2f\t%s\n",
                    median(received), median(raw), ratio, kReceiveGoal, ratio >= kReceiveGoal ? "met" : "NOT MET");
    }
    if (!relayUs.empty()) {
        const double us = median(relayUs);
        std::printf("row\trelay to a group of %d, per member\t%.2f us\t%.2f us\t%.2f\tat most %.1f us\t%s\n", kMembers,
                    us, median(floorUs), median(relayRatio), kRelayGoalUs, us <= kRelayGoalUs ? "met" : "NOT MET");
    }
    return 0;
}
