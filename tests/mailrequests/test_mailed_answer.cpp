// The answer to a request this program mailed: the requested person's
// program connects, and its INFO (on a connection that asked nothing) opens
// the chat, once, while the request is recent. Anybody else's INFO still
// opens nothing. And the other side: accepting a mailed request connects
// back and answers INIT with INFO.

#include "ScriptedPeer.h"
#include "TestSupport.h"
#include "base/settings/SettingsKeys.h"

#include "base/net/LocalAddress.h"
#include "chat/ChatConnections.h"
#include "chat/ChatEngine.h"
#include "chat/MailedRequests.h"
#include "chat/PeerInfo.h"

#include <QTest>

namespace {

// Runs the whole application on one loopback address and a scripted peer on another, and checks
// what an INFO does to the chat. Each test gets a new TestApp from init(), fills mailedRequests()
// or the request queue, then lets the peer talk over a real socket. Results are read from three
// sides: the messages the peer received, the connection lists, and the windows the scripted
// interface recorded. Settings must be written before start(), and chat() works only between
// init() and cleanup().
const QString kAppAddress = QStringLiteral("127.0.5.21");
const QString kPeerAddress = QStringLiteral("127.0.5.22");
constexpr quint16 kChatPort = 18234;
constexpr int kWait = 10000;

}  // namespace

class MailedAnswerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestApp> t;
    ChatEngine& chat() { return t->app.chat(); }

    // A peer that connects, waits for INIT and sends an INFO from id.
    void answerAs(ScriptedPeer& peer, const QString& id, const char* isPrivate)
    {
        // The peer sends nothing until INIT is in, so received[0] is INIT for the callers.
        // value(0) gives an empty array while nothing has arrived, which lets the comparison poll
        // from the start.
        peer.connectTo(kAppAddress, kChatPort);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.value(0), QByteArray("INIT"), kWait);
        peer.send(InfoText(id, QStringLiteral("Bob"), peer.address(), isPrivate));
    }

private Q_SLOTS:
    void init()
    {
        t = std::make_unique<TestApp>();
        t->ui.withGroupChatView = true;
        t->settings().writeText(Keys::EmailAddress, QStringLiteral("ann@example.org"));
        t->settings().writeText(Keys::NickName, QStringLiteral("Ann"));
        t->settings().writeInt(Keys::loggingOn, 0);
        t->settings().writeInt(Keys::requestLoop, 0);
        CKibbitApp::Options o;
        o.listenAddress = QHostAddress(kAppAddress);
        QVERIFY(t->start(o));
    }
    // Runs after each data row too; the next init() listens on the same address and port, so the
    // old program has to be gone by then.
    void cleanup() { t.reset(); }

    void theAnswerToOurMailOpensTheChat_data()
    {
        QTest::addColumn<QByteArray>("isPrivate");
        QTest::newRow("group") << QByteArray("FALSE");
        QTest::newRow("private") << QByteArray("TRUE");
    }
    void theAnswerToOurMailOpensTheChat()
    {
        QFETCH(QByteArray, isPrivate);
        chat().mailedRequests().remember(QStringLiteral("bob@example.org"));
        ScriptedPeer peer(kPeerAddress);
        // IDs compare without regard to case.
        answerAs(peer, QStringLiteral("Bob@Example.org"), isPrivate.constData());
        // Two messages: the INIT that answerAs() waited for, then the greeting that shows the chat
        // was opened.
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 2, kWait);
        QCOMPARE(peer.received[1], QByteArray("CHAT Hi Bob at 127.0.5.22! Parlino session initiated"));
        if (isPrivate == "TRUE") {
            QCOMPARE(t->ui.privateWindows.size(), size_t(1));
            QCOMPARE(chat().connections().PrivateList().count(), 1);
        } else {
            QCOMPARE(chat().connections().GroupList().count(), 1);
            QCOMPARE(t->ui.groupView.lines().last().text,
                     QStringLiteral("Parlino session initiated with: Bob at 127.0.5.22!"));
        }
        // Used once: the request is answered.
        QCOMPARE(chat().mailedRequests().count(), 0);
        // The greeting alone doesn't show where later lines go, so a line from the peer must reach
        // the view that its @Private value chose.
        peer.send("CHAT hello Ann");
        RecordingChatView* view = isPrivate == "TRUE" ? t->ui.privateWindows[0].view.get() : &t->ui.groupView;
        QTRY_COMPARE_WITH_TIMEOUT(view->lines().last().text, QStringLiteral("hello Ann"), kWait);
    }

    void otherInfosOpenNothing_data()
    {
        QTest::addColumn<QString>("answerer");
        QTest::addColumn<int>("hoursLater");
        QTest::addColumn<bool>("answeredBefore");
        QTest::newRow("somebody we did not mail") << "eve@example.org" << 0 << false;
        QTest::newRow("a day and more later") << "bob@example.org" << 25 << false;
        QTest::newRow("a second answer") << "bob@example.org" << 0 << true;
    }
    void otherInfosOpenNothing()
    {
        QFETCH(QString, answerer);
        QFETCH(int, hoursLater);
        QFETCH(bool, answeredBefore);
        chat().mailedRequests().remember(QStringLiteral("bob@example.org"));
        // Moves the test's clock instead of waiting: 25 hours add 90000 seconds after the request
        // was remembered, which puts it past its day.
        t->clock.seconds += std::time_t(hoursLater) * 3600;
        // Uses up the entry as a first answer would, so the INFO that follows finds none.
        if (answeredBefore) QVERIFY(chat().mailedRequests().take(QStringLiteral("bob@example.org")));
        ScriptedPeer peer(kPeerAddress);
        answerAs(peer, answerer, "FALSE");
        // There is no event to wait for when nothing should happen, so a fixed pause gives a wrong
        // reply time to arrive. The peer must then still hold INIT alone, with its connection left
        // pending.
        QTest::qWait(300);
        QCOMPARE(peer.received.size(), 1);
        QVERIFY(t->ui.privateWindows.empty());
        QVERIFY(chat().connections().GroupList().isEmpty());
        QCOMPARE(chat().connections().PendingList().count(), 1);
    }

    void rememberedRequestsAreBounded()
    {
        MailedRequests& m = chat().mailedRequests();
        // Ten more than fit, so the oldest entries must give way. The p73 check below needs
        // MaxEntries to be at least 64, since the loop ends at MaxEntries + 9; with exactly 64,
        // p73 is the newest.
        for (int i = 0; i < MailedRequests::MaxEntries + 10; ++i) m.remember(QStringLiteral("p%1@example.org").arg(i));
        QCOMPARE(m.count(), MailedRequests::MaxEntries);
        QVERIFY(!m.take(QStringLiteral("p0@example.org")));
        QVERIFY(m.take(QStringLiteral("p73@example.org")));
    }

    void acceptingAMailedRequestConnectsBack()
    {
        // Bob's program waits on its chat port; his request came by mail.
        ScriptedPeer bob(kPeerAddress);
        QVERIFY(bob.listen(kChatPort));
        t->ui.requestAnswers = {{ChatRequestAnswer::Yes}};
        t->app.connections().RequestQueue().append(new CChatRequest(
            QStringLiteral("bob@example.org"), QStringLiteral("Bob"), kPeerAddress, QStringLiteral("18234"), 0));
        // What the main window's beat does with the first queued request.
        CChatRequest* request = t->app.connections().RequestQueue().at(0);
        // The request is taken off the queue first and its pointer used afterwards, so this relies
        // on remove() leaving the object alive.
        t->app.connections().RequestQueue().remove(request);
        chat().AnswerMailedRequest(request);
        QTRY_COMPARE_WITH_TIMEOUT(bob.received.size(), 1, kWait);
        QCOMPARE(bob.received[0], QByteArray("INFO @Name: ann@example.org (Ann)\n@Address: 127.0.5.21:18234\n"
                                             "@Key: NotYet\n@Private: FALSE"));
        QCOMPARE(t->ui.privateWindows.size(), size_t(1));
        QCOMPARE(t->ui.privateWindows[0].title, QStringLiteral("Parlino - bob@example.org"));
    }
};

// The Q_OBJECT class is defined in this source file, so its moc output has to be included here as
// well.
QTEST_MAIN(MailedAnswerTest)
#include "test_mailed_answer.moc"
