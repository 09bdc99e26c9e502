// A group chat with an encrypted member and one without encryption: the
// encrypted member is told, the lines that travelled unencrypted are marked
// on both sides, and the host passes the encrypted member's lines on to the
// other only when that member's user allows it. Then the member's side: told
// by its host, asked, and answering.
#include "ScriptedPeer.h"
#include "SealedPeer.h"
#include "SealingApp.h"
#include "TestSupport.h"
#include "base/settings/SettingsKeys.h"
#include "security/SecurityKeys.h"

#include "chat/ChatSocket.h"

#include <QTest>

namespace {

const QString kAppAddress = QStringLiteral("127.0.9.170");
constexpr quint16 kChatPort = 18234;
constexpr int kWait = 5000;
const QString kBob = QStringLiteral("bob@example.com");
const QString kCarl = QStringLiteral("carl@example.com");

// The lines of a view as "speaker|text".
QStringList shown(const RecordingChatView& view)
{
    QStringList out;
    for (const auto& l : view.lines()) out << l.name + QLatin1Char('|') + l.text;
    return out;
}

}  // namespace

class GroupSealingTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestApp> t;
    CKibbitApp& app() { return t->app; }
    RecordingChatView& group() { return t->ui.groupView; }

    // Brings a member into the group: asked, it answers INFO with FALSE.
    template <typename Peer>
    bool join(Peer& peer, const QString& id, const QString& nick)
    {
        if (!peer.listen(kChatPort)) return false;
        app().chat().OpenOutgoingChatRequest(id, nick, peer.address(), kChatPort);
        if (!QTest::qWaitFor([&] { return !peer.received.isEmpty(); }, kWait)) return false;
        peer.send(InfoText(id, nick, peer.address(), "FALSE"));
        return QTest::qWaitFor([&] { return peer.received.size() >= 2; }, kWait);
    }

private Q_SLOTS:
    void init()
    {
        t = StartSealingApp(kAppAddress);
        QVERIFY(t);
    }
    void cleanup() { t.reset(); }

    void hostMarksAndHoldsBack()
    {
        SealedPeer bob(QStringLiteral("127.0.9.171"));
        ScriptedPeer carl(QStringLiteral("127.0.9.172"));
        QVERIFY(join(bob, kBob, QStringLiteral("Bob")));
        QVERIFY(join(carl, kCarl, QStringLiteral("Carl")));
        // Bob is told, sealed, that Carl is in the group without encryption.
        QTRY_VERIFY_WITH_TIMEOUT(bob.received.contains("PLAIN carl@example.com (Carl)"), kWait);
        QVERIFY(!bob.receivedBytes.contains("carl@example.com"));

        // Carl's line reaches Bob marked; the host's window marks it too.
        carl.send("CHAT hello from carl");
        QTRY_VERIFY_WITH_TIMEOUT(bob.received.contains("UCHAT carl@example.com (Carl) hello from carl"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(shown(group()).contains(QStringLiteral("Carl (not encrypted)|hello from carl")),
                                 kWait);

        // Bob's lines do not go on to Carl until Bob's user allows it.
        bob.send("CHAT kept from carl");
        bob.send("RELAY TRUE");
        bob.send("CHAT passed on");
        QTRY_VERIFY_WITH_TIMEOUT(carl.received.contains("PCHAT bob@example.com (Bob) passed on"), kWait);
        QVERIFY(!carl.received.join('\n').contains("kept from carl"));
        QVERIFY(shown(group()).contains(QStringLiteral("Bob|kept from carl")));
        QVERIFY(shown(group()).contains(QStringLiteral("Bob (passed on unencrypted)|passed on")));

        // Carl, a program of the plain protocol, never sees the words of sealed connections.
        for (const QByteArray& m : std::as_const(carl.received)) {
            QVERIFY2(!m.startsWith("PLAIN") && !m.startsWith("UCHAT") && !m.startsWith("RELAY"), m.constData());
        }
    }

    void allEncryptedGroupIsUnmarked()
    {
        SealedPeer bob(QStringLiteral("127.0.9.173"));
        SealedPeer ann(QStringLiteral("127.0.9.174"));
        QVERIFY(join(bob, kBob, QStringLiteral("Bob")));
        QVERIFY(join(ann, QStringLiteral("ann@example.com"), QStringLiteral("Ann")));
        bob.send("CHAT between friends");
        QTRY_COMPARE_WITH_TIMEOUT(ann.received.value(2), QByteArray("PCHAT bob@example.com (Bob) between friends"),
                                  kWait);
        QVERIFY(shown(group()).contains(QStringLiteral("Bob|between friends")));
        QCOMPARE(ann.received.size(), 3);
    }

    void memberIsToldAndAsked_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("passes them on") << 1;
        QTest::newRow("keeps them") << 2;
    }
    void memberIsToldAndAsked()
    {
        // This program is the member: its host asks it and tells it of Carl.
        QFETCH(int, answer);
        t->ui.requestAnswers.push_back({ChatRequestAnswer::Yes, false});
        t->ui.relayAnswers.push_back(answer);
        SealedPeer host(QStringLiteral("127.0.9.175"));
        host.connectTo(kAppAddress, kChatPort);
        QTRY_COMPARE_WITH_TIMEOUT(host.received.size(), 1, kWait);
        host.send("RQST @Name: host@example.com (Hal)\n@Address: 127.0.9.175:18234\n@Key: NotYet");
        QTRY_COMPARE_WITH_TIMEOUT(host.received.size(), 2, kWait);
        RecordingChatView* view = t->ui.privateView(QStringLiteral("Parlino - host@example.com"));
        QVERIFY(view);
        host.send("PLAIN carl@example.com (Carl)");
        host.send("UCHAT carl@example.com (Carl) hi all");
        QTRY_VERIFY_WITH_TIMEOUT(shown(*view).contains(QStringLiteral("Carl (not encrypted)|hi all")), kWait);
        QVERIFY(shown(*view).join('\n').contains("carl@example.com (Carl) is in this group chat without encryption"));
        QTRY_COMPARE_WITH_TIMEOUT(t->ui.relayQuestions.size(), 1, kWait);
        QCOMPARE(t->ui.relayQuestions[0],
                 (QStringList{QStringLiteral("host@example.com"), QStringLiteral("carl@example.com (Carl)")}));
        // A second member without encryption asks nothing more.
        host.send("PLAIN dora@example.com (Dora)");
        view->connection->SendChat(QStringLiteral("after the question"));
        QTRY_VERIFY_WITH_TIMEOUT(host.received.contains("CHAT after the question"), kWait);
        QCOMPARE(t->ui.relayQuestions.size(), 1);
        QCOMPARE(host.received.contains("RELAY TRUE"), answer == 1);
    }

    void groupWordsAreUnknownOnPlainConnections()
    {
        // A program of the plain protocol sending them gets what any unknown word gets.
        t->ui.requestAnswers.push_back({ChatRequestAnswer::Yes, false});
        ScriptedPeer host(QStringLiteral("127.0.9.176"));
        host.connectTo(kAppAddress, kChatPort);
        QTRY_COMPARE_WITH_TIMEOUT(host.received.value(0), QByteArray("INIT"), kWait);
        host.send("RQST @Name: host@example.com (Hal)\n@Address: 127.0.9.176:18234\n@Key: NotYet");
        QTRY_COMPARE_WITH_TIMEOUT(host.received.size(), 2, kWait);
        host.send("PLAIN carl@example.com (Carl)");
        QTRY_COMPARE_WITH_TIMEOUT(host.received.value(2), QByteArray("ERR PLAIN"), kWait);
        QVERIFY(t->ui.relayQuestions.isEmpty());
    }
};

QTEST_MAIN(GroupSealingTest)
#include "test_group_sealing.moc"
