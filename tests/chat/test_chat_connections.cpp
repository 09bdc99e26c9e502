// Chat connections against scripted peers on loopback: both handshakes, the
// refusals, Do Not Disturb, framing across notifications, QUIT and ERR, the
// group with relaying, private windows, and the ends of a session.
#include "ChatFixture.h"
#include "ScriptedPeer.h"
#include "base/settings/SettingsKeys.h"

#include "base/files/Folders.h"
#include "base/net/LocalAddress.h"
#include "base/net/ServiceListener.h"
#include "base/ui/PromptQueue.h"
#include "chat/ChatEngine.h"
#include "chat/ChatListenSocket.h"
#include "chat/ChatSocket.h"

#include <QDir>
#include <QTest>

namespace {

// An address of its own within the loopback range lets the program and the scripted peers hold the
// same port at once, since each binds a different address. It also shows up in the INFO texts and
// greetings that the tests compare.
const QString kAppAddress = QStringLiteral("127.0.0.21");
// Serves both directions: requesters connect to the program here, and askContact() makes the peer
// listen on the same number. The digits are repeated in the texts of rqstFrom() and kMyRqst, so a
// change has to be made in those as well.
constexpr quint16 kChatPort = 18234;
// Milliseconds, and an upper bound only: the polling macros go on as soon as their condition
// holds, so a passing test rarely spends this long.
constexpr int kWait = 5000;

// Builds the request a peer sends after INIT. The port in the text is fixed while the address is
// the caller's, so a peer that passes its own address() names the place it connects from.
QByteArray rqstFrom(const QString& id, const QString& nick, const QString& address)
{
    // The three-argument arg() replaces the places in one pass, so a percent sign inside an ID or
    // nick name is not taken for another place.
    return QStringLiteral("RQST @Name: %1 (%2)\n@Address: %3:18234\n@Key: NotYet").arg(id, nick, address).toUtf8();
}

// What the program itself must send when it asks somebody. The ID and nick name are those
// startApp() writes to the settings, and askContact() compares the whole text byte for byte, line
// breaks included.
const QByteArray kMyRqst = "RQST @Name: me@example.com (Me)\n@Address: 127.0.0.21:18234\n@Key: NotYet";

}  // namespace

class ChatConnectionsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ChatFixture> t;

    void startApp()
    {
        t = std::make_unique<ChatFixture>(QHostAddress(kAppAddress));
        t->settings->writeText(Keys::EmailAddress, QStringLiteral("me@example.com"));
        t->settings->writeText(Keys::NickName, QStringLiteral("Me"));
        t->settings->writeInt(Keys::loggingOn, 0);
        const QString sounds = t->dir.filePath(QStringLiteral("program/Parlino Sounds"));
        QDir().mkpath(sounds);
        for (const char* name : {"Chat Request Arrives.wav", "Note.wav"}) {
            QFile f(sounds + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        AppFolders::overrideProgramFolder(t->dir.filePath(QStringLiteral("program")));
        QVERIFY(t->start());
    }
    ChatConnections& connections() { return t->engine.connections(); }
    RecordingChatView& group() { return t->group; }
    static QStringList texts(const RecordingChatView& view)
    {
        QStringList out;
        for (const auto& l : view.lines()) out << l.name + QLatin1Char('|') + l.text;
        return out;
    }

    // A requester that has connected and sent its RQST.
    void requestFrom(ScriptedPeer& peer, const QString& id, const QString& nick)
    {
        peer.connectTo(kAppAddress, kChatPort);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.value(0), QByteArray("INIT"), kWait);
        QCOMPARE(connections().PendingList().count(), 1);
        peer.send(rqstFrom(id, nick, peer.address()));
    }

    // A contact this side has asked, which has received the RQST.
    CChatSocket* askContact(ScriptedPeer& peer, const QString& id, const QString& listName)
    {
        if (!peer.listen(kChatPort)) return nullptr;
        CChatSocket* c = t->engine.OpenOutgoingChatRequest(id, listName, peer.address(), kChatPort);
        if (!QTest::qWaitFor([&] { return peer.received.size() >= 1; }, kWait)) return nullptr;
        if (peer.received.value(0) != kMyRqst) return nullptr;
        return c;
    }

    // A group member: asked, and accepted with a group INFO.
    CChatSocket* groupMember(ScriptedPeer& peer, const QString& id, const QString& nick)
    {
        // The FALSE in the INFO means not private, which puts the connection in the group. On
        // return the peer has received exactly the RQST at index 0 and the greeting at index 1,
        // unless more was on its way, so the tests look for later messages from index 2 on.
        CChatSocket* c = askContact(peer, id, nick);
        if (!c) return nullptr;
        peer.send(InfoText(id, nick, peer.address(), "FALSE"));
        // Waiting for the greeting makes sure the program has worked through the INFO before the
        // test says anything more.
        if (!QTest::qWaitFor([&] { return peer.received.size() >= 2; }, kWait)) return nullptr;
        return c;
    }

private Q_SLOTS:
    // Runs before every data row too, so no row sees contacts, connections or notices of the one
    // before.
    void init() { startApp(); }
    // Runs after a failed test as well. The program goes first, while its folder override still
    // holds, and only then is the override changed.
    void cleanup()
    {
        t.reset();
        AppFolders::overrideProgramFolder(QString());
    }

    void incomingRequestIsAnswered_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("chatting");
        QTest::newRow("yes") << int(ChatRequestAnswer::Yes)
                             << InfoText(kAppAddress, QStringLiteral("Me"), kAppAddress, "FALSE") << true;
        QTest::newRow("yes, privately") << int(ChatRequestAnswer::YesPrivately)
                                        << InfoText(kAppAddress, QStringLiteral("Me"), kAppAddress, "TRUE") << true;
        QTest::newRow("no") << int(ChatRequestAnswer::No) << QByteArray() << false;
        QTest::newRow("no, send regrets")
            << int(ChatRequestAnswer::NoSendRegrets) << QByteArray("REGR me@example.com") << false;
    }
    void incomingRequestIsAnswered()
    {
        QFETCH(int, answer);
        QFETCH(QByteArray, reply);
        QFETCH(bool, chatting);
        t->ui.requestAnswers.push_back({ChatRequestAnswer(answer), false});
        ScriptedPeer peer(QStringLiteral("127.0.0.22"));
        requestFrom(peer, QStringLiteral("bob@example.com"), QStringLiteral("Bob"));

        QTRY_COMPARE_WITH_TIMEOUT(t->ui.chatRequests.size(), 1, kWait);
        QCOMPARE(t->ui.chatRequests[0].id, QStringLiteral("bob@example.com"));
        QCOMPARE(t->ui.chatRequests[0].nickName, QStringLiteral("Bob"));
        QCOMPARE(t->ui.chatRequests[0].address, QStringLiteral("127.0.0.22"));
        QCOMPARE(t->player.played, QStringList{QStringLiteral("Chat Request Arrives.wav")});
        if (chatting) {
            QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 2, kWait);
            QCOMPARE(peer.received[1], reply);
            // The accepting side always chats privately, titled with the peer's ID.
            QCOMPARE(connections().PrivateList().count(), 1);
            QCOMPARE(connections().PendingList().count(), 0);
            RecordingChatView* view = t->ui.privateView(QStringLiteral("Parlino - bob@example.com"));
            QVERIFY(view);
            peer.send("CHAT Hi Me at 127.0.0.21! Parlino session initiated");
            QTRY_COMPARE_WITH_TIMEOUT(
                texts(*view), QStringList{QStringLiteral("Bob|Hi Me at 127.0.0.21! Parlino session initiated")}, kWait);
            QVERIFY(!peer.closed());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
            QCOMPARE(peer.received.mid(1), reply.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{reply});
            QCOMPARE(connections().PendingList().count(), 0);
            QCOMPARE(connections().PrivateList().count(), 0);
        }
        QVERIFY(t->boxes.boxes.isEmpty());
    }

    void doNotDisturbSendsRegretsAtOnce()
    {
        t->flags.doNotDisturb.store(1);
        ScriptedPeer peer(QStringLiteral("127.0.0.22"));
        requestFrom(peer, QStringLiteral("bob@example.com"), QStringLiteral("Bob"));
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        QCOMPARE(peer.received, (QList<QByteArray>{"INIT", "REGR me@example.com"}));
        QVERIFY(t->ui.chatRequests.isEmpty());
        QVERIFY(t->player.played.isEmpty());
        QCOMPARE(connections().PendingList().count(), 0);
    }

    void requestAddsPersonWithAnyAnswer()
    {
        t->ui.requestAnswers.push_back({ChatRequestAnswer::No, true});
        ScriptedPeer peer(QStringLiteral("127.0.0.22"));
        requestFrom(peer, QStringLiteral("bob@example.com"), QStringLiteral("Bob"));
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        QVERIFY(t->ui.chatRequests[0].addToListOffered);
        const FakeContactBook::Person* added = t->contacts.find(ByteText(QStringLiteral("bob@example.com")));
        QVERIFY(added);
        QCOMPARE(added->name.text(), QStringLiteral("Bob"));

        // Known now: the box is not offered again.
        ScriptedPeer again(QStringLiteral("127.0.0.23"));
        requestFrom(again, QStringLiteral("BOB@example.com"), QStringLiteral("Bob"));
        QTRY_VERIFY_WITH_TIMEOUT(again.closed(), kWait);
        QVERIFY(!t->ui.chatRequests[1].addToListOffered);
        QCOMPARE(t->contacts.people.size(), 1);
    }

    void peerVanishesWhileTheDialogIsOpen()
    {
        ScriptedPeer peer(QStringLiteral("127.0.0.22"));
        t->ui.requestWaitsForEnd = true;
        t->ui.onChatRequest = [&](CChatRequest&) { peer.close(); };
        requestFrom(peer, QStringLiteral("bob@example.com"), QStringLiteral("Bob"));
        QTRY_COMPARE_WITH_TIMEOUT(t->ui.chatRequests.size(), 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(connections().PendingList().count(), 0, kWait);
        QCOMPARE(peer.received, QList<QByteArray>{"INIT"});
        QCOMPARE(connections().PrivateList().count(), 0);
        QVERIFY(t->ui.privateWindows.empty());
    }

    // A peer that goes away in any state of the exchange, on either side of
    // it, leaves no connection, window or counted connection behind.
    void aPeerThatVanishesLeavesNothingBehind_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("before INIT") << "connected";
        QTest::newRow("after INIT") << "greeted";
        QTest::newRow("in the middle of its RQST") << "half a request";
        QTest::newRow("after an unknown command") << "unknown";
        QTest::newRow("in a private chat") << "chatting";
        QTest::newRow("asked, before its INFO") << "asked";
        QTest::newRow("in the group chat") << "group";
    }
    void aPeerThatVanishesLeavesNothingBehind()
    {
        QFETCH(QString, state);
        ScriptedPeer peer(QStringLiteral("127.0.0.22"));
        if (state == QLatin1String("asked") || state == QLatin1String("group")) {
            const bool asked =
                state == QLatin1String("asked")
                    ? askContact(peer, QStringLiteral("bob@example.com"), QStringLiteral("Bob")) != nullptr
                    : groupMember(peer, QStringLiteral("bob@example.com"), QStringLiteral("Bob")) != nullptr;
            QVERIFY(asked);
        } else {
            peer.connectTo(kAppAddress, kChatPort);
            if (state != QLatin1String("connected"))
                QTRY_COMPARE_WITH_TIMEOUT(peer.received.value(0), QByteArray("INIT"), kWait);
            if (state == QLatin1String("half a request")) peer.sendRaw("RQST @Name: bob@example.com (Bo");
            if (state == QLatin1String("unknown")) peer.send("WHAT");
            if (state == QLatin1String("chatting")) {
                t->ui.requestAnswers.push_back({ChatRequestAnswer::Yes, false});
                peer.send(rqstFrom(QStringLiteral("bob@example.com"), QStringLiteral("Bob"), peer.address()));
                QTRY_COMPARE_WITH_TIMEOUT(connections().PrivateList().count(), 1, kWait);
            }
        }
        QTest::qWait(50);
        peer.close();

        QTRY_COMPARE_WITH_TIMEOUT(connections().PendingList().count(), 0, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(connections().PrivateList().count(), 0, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(connections().GroupList().count(), 0, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(t->listener()->liveConnections(), 0, kWait);
        // A private window stays open for the user, its chat over; nothing is
        // left to answer but the notice of the unknown command itself.
        for (const auto& w : t->ui.privateWindows) {
            QTRY_VERIFY_WITH_TIMEOUT(w.view->peerLeft, kWait);
            QVERIFY(!w.view->frameClosed && !w.view->connection);
        }
        QCOMPARE(t->boxes.boxes.size(), state == QLatin1String("unknown") ? 1 : 0);
    }

    void outgoingRequestIsAnswered_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QStringList>("notices");
        QTest::newRow("group") << InfoText(QStringLiteral("bob@example.com"), QStringLiteral("Bob"),
                                           QStringLiteral("127.0.0.22"), "FALSE")
                               << "group" << QStringList();
        // The INFO names the peer by its address; the window keeps the ID we asked for.
        QTest::newRow("private") << InfoText(QStringLiteral("127.0.0.22"), QStringLiteral("Bob"),
                                             QStringLiteral("127.0.0.22"), "TRUE")
                                 << "private" << QStringList();
        QTest::newRow("private, lower-case false")
            << InfoText(QStringLiteral("127.0.0.22"), QStringLiteral("Bob"), QStringLiteral("127.0.0.22"), "false")
            << "private" << QStringList();
        QTest::newRow("regrets") << QByteArray("REGR bob@example.com") << "none"
                                 << QStringList{
                                        QStringLiteral("Chat Refused|Sorry, \"bob@example.com\" can't talk right now. "
                                                       "Try again later.")};
        QTest::newRow("refused silently") << QByteArray() << "none" << QStringList();
    }
    void outgoingRequestIsAnswered()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, where);
        QFETCH(QStringList, notices);
        ScriptedPeer peer(QStringLiteral("127.0.0.22"));
        QPointer<CChatSocket> c = askContact(peer, QStringLiteral("bob@example.com"), QStringLiteral("Bobby"));
        QVERIFY(c);
        QVERIFY(c->IsPending());
        if (!answer.isEmpty()) peer.send(answer);
        if (where == QLatin1String("none")) peer.close();
        const QByteArray greeting = "CHAT Hi Bob at 127.0.0.22! Parlino session initiated";
        const QString initiated = QStringLiteral("|Parlino session initiated with: Bob at 127.0.0.22!");
        if (where == QLatin1String("group")) {
            QTRY_COMPARE_WITH_TIMEOUT(peer.received.value(1), greeting, kWait);
            QVERIFY(c->IsInGroup());
            QCOMPARE(texts(group()), QStringList{initiated});
            QVERIFY(group().focusCount > 0);
            QCOMPARE(connections().FindGroupConnection(QStringLiteral("BOB@example.com")), c.data());
        } else if (where == QLatin1String("private")) {
            QTRY_COMPARE_WITH_TIMEOUT(peer.received.value(1), greeting, kWait);
            QVERIFY(c->IsPrivate());
            RecordingChatView* view = t->ui.privateView(QStringLiteral("Parlino - bob@example.com"));
            QVERIFY(view);
            QCOMPARE(texts(*view), QStringList{initiated});
            QCOMPARE(view->connection, c.data());
            QVERIFY(texts(group()).isEmpty());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!c, kWait);
            QCOMPARE(peer.received.size(), 1);
        }
        QCOMPARE(t->boxTexts(), notices);
        QCOMPARE(t->player.played.count(QStringLiteral("<beep>")), where == QLatin1String("none") ? 0 : 1);
    }

    void failedConnectIsReported_data()
    {
        QTest::addColumn<bool>("mailed");
        QTest::addColumn<QString>("notice");
        // Nothing let the call in there: said in plain words after the notice.
        const QString unreachable = QStringLiteral(
            "\nTheir program cannot be reached there: a router or firewall in front of it lets no calls in, or it "
            "is not running.");
        QTest::newRow("outgoing request")
            << false
            << QStringLiteral("Parlino|The connection with \"Bobby\" at address 127.0.0.22 could not be made!")
                   + unreachable;
        QTest::newRow("mailed request answered")
            << true
            << QStringLiteral("Parlino|The connection with \"bob@example.com\" at address 127.0.0.22 could not "
                              "be made!")
                   + unreachable;
    }
    void failedConnectIsReported()
    {
        QFETCH(bool, mailed);
        QFETCH(QString, notice);
        // Nothing listens there: the connection is refused at once.
        QPointer<CChatSocket> c;
        if (mailed) {
            c = t->engine.AnswerMailedRequest(new CChatRequest(QStringLiteral("bob@example.com"), QStringLiteral("Bob"),
                                                               QStringLiteral("127.0.0.22"), QStringLiteral("18234"),
                                                               0));
        } else {
            c = t->engine.OpenOutgoingChatRequest(QStringLiteral("bob@example.com"), QStringLiteral("Bobby"),
                                                  QStringLiteral("127.0.0.22"), kChatPort);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!c, kWait);
        QCOMPARE(t->boxTexts(), QStringList{notice});
    }

    void mailedRequestIsAnswered_data()
    {
        QTest::addColumn<bool>("isPrivate");
        QTest::addColumn<bool>("regrets");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("port");
        QTest::newRow("yes") << false << false
                             << InfoText(QStringLiteral("me@example.com"), QStringLiteral("Me"), kAppAddress, "FALSE")
                             << QStringLiteral("4321");
        QTest::newRow("yes, privately") << true << false
                                        << InfoText(QStringLiteral("me@example.com"), QStringLiteral("Me"), kAppAddress,
                                                    "TRUE")
                                        << QStringLiteral("4321");
        QTest::newRow("no, send regrets")
            << false << true << QByteArray("REGR me@example.com") << QStringLiteral("4321");
        // The port text's decimal value is its leading digits.
        QTest::newRow("port text with more after the digits")
            << false << false << InfoText(QStringLiteral("me@example.com"), QStringLiteral("Me"), kAppAddress, "FALSE")
            << QStringLiteral("4321x");
    }
    void mailedRequestIsAnswered()
    {
        QFETCH(bool, isPrivate);
        QFETCH(bool, regrets);
        QFETCH(QByteArray, reply);
        QFETCH(QString, port);
        ScriptedPeer peer(QStringLiteral("127.0.0.22"));
        QVERIFY(peer.listen(4321, false));
        auto* request = new CChatRequest(QStringLiteral("bob@example.com"), QStringLiteral("Bob"),
                                         QStringLiteral("127.0.0.22"), port, 0);
        request->SetPrivate(isPrivate);
        request->SetSendRegrets(regrets);
        QPointer<CChatSocket> c = t->engine.AnswerMailedRequest(request);
        QTRY_VERIFY_WITH_TIMEOUT(peer.connected(), kWait);
        if (regrets) {
            QTRY_VERIFY_WITH_TIMEOUT(c->IsPending(), kWait);
        } else {
            // Private at once, before the INIT.
            QTRY_VERIFY_WITH_TIMEOUT(c->IsPrivate(), kWait);
            QVERIFY(t->ui.privateView(QStringLiteral("Parlino - bob@example.com")));
        }
        peer.send("INIT");
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.value(0), reply, kWait);
        if (regrets) {
            QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
            QVERIFY(!c);
        } else {
            QVERIFY(!peer.closed());
        }
    }

    void messagesSplitAndMerged()
    {
        ScriptedPeer peer(QStringLiteral("127.0.0.22"));
        QVERIFY(groupMember(peer, QStringLiteral("bob@example.com"), QStringLiteral("Bob")));
        peer.sendRaw("CH");
        QTest::qWait(20);  // most likely a notification of its own; the result is the same either way
        peer.sendRaw(QByteArrayLiteral("AT one\0CHAT two\0CHAT \0SND *\0SND bell\0CHAT thr"));
        peer.sendRaw(QByteArrayLiteral("ee\0"));
        const QStringList expected = {
            QStringLiteral("|Parlino session initiated with: Bob at 127.0.0.22!"),
            QStringLiteral("Bob|one"),
            QStringLiteral("Bob|two"),
            QStringLiteral("Bob|"),
            QStringLiteral("Bob|Note!"),
            QStringLiteral("Bob|three"),
        };
        QTRY_COMPARE_WITH_TIMEOUT(texts(group()), expected, kWait);
        QCOMPARE(group().lines()[4].colour, 255u);
        QVERIFY(t->player.played.contains(QStringLiteral("Note.wav")));
    }

    // The desktop hears of a peer's lines with the others that came with
    // them: every line is counted, the last one shown.
    void linesAreToldTogether_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("last");
        QTest::addColumn<int>("boxes");
        QTest::newRow("lines") << QByteArrayLiteral("CHAT one\0CHAT two\0CHAT three\0") << 3 << QStringLiteral("three")
                               << 0;
        QTest::newRow("a line and a sound")
            << QByteArrayLiteral("CHAT one\0SND !\0") << 2 << QStringLiteral("Hey!") << 0;
        QTest::newRow("a line, then the end")
            << QByteArrayLiteral("CHAT one\0QUIT\0CHAT never\0") << 1 << QStringLiteral("one") << 1;
        QTest::newRow("lines around a notice")
            << QByteArrayLiteral("CHAT one\0ERR odd\0CHAT two\0") << 2 << QStringLiteral("two") << 1;
    }
    void linesAreToldTogether()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, boxes);
        QFETCH(QString, last);
        ScriptedPeer peer(QStringLiteral("127.0.0.22"));
        QVERIFY(groupMember(peer, QStringLiteral("bob@example.com"), QStringLiteral("Bob")));
        struct Told {
            int lines;
            QString nickName, id, text;
        };
        QList<Told> told;
        ChatEngine::Attention attention;
        attention.linesArrived = [&](ChatViewApi* view, int lines, const QString& nickName, const QString& id,
                                     const QString& text) {
            QCOMPARE(view, &group());
            told << Told{lines, nickName, id, text};
        };
        t->engine.setAttention(attention);
        peer.sendRaw(bytes);
        QTRY_COMPARE_WITH_TIMEOUT(t->boxes.boxes.size(), boxes, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty() && told.last().text == last, kWait);
        int lines = 0;
        for (const Told& one : told) {
            lines += one.lines;
            QCOMPARE(one.nickName, QStringLiteral("Bob"));
            QCOMPARE(one.id, QStringLiteral("bob@example.com"));
        }
        QTEST(lines, "lines");
    }

    // A line that came just before a question the full prompt queue turns
    // away (which ends the connection at once) still reaches the desktop.
    void lineBeforeAQuestionTurnedAway()
    {
        ScriptedPeer peer(QStringLiteral("127.0.0.22"));
        QPointer<CChatSocket> c = groupMember(peer, QStringLiteral("bob@example.com"), QStringLiteral("Bob"));
        QVERIFY(c);
        QStringList told;
        ChatEngine::Attention attention;
        attention.linesArrived = [&](ChatViewApi*, int, const QString&, const QString&, const QString& text) {
            told << text;
        };
        t->engine.setAttention(attention);
        PromptQueue& prompts = t->prompts;
        QObject owner;
        bool ended = false;
        // A prompt stays up while the queue behind it is full and the peer speaks.
        prompts.post(&owner, [&] {
            while (prompts.post(&owner, [] { return 0; })) {
            }
            peer.sendRaw(QByteArrayLiteral("CHAT one\0WHAT\0"));
            ended = QTest::qWaitFor([&] { return c.isNull(); }, kWait);
            return 0;
        });
        QTRY_VERIFY_WITH_TIMEOUT(ended, kWait);
        QCOMPARE(told, QStringList{QStringLiteral("one")});
        QCOMPARE(texts(group()).last(), QStringLiteral("Bob|one"));
    }

    void quitStopsTheRestOfTheNotification()
    {
        ScriptedPeer peer(QStringLiteral("127.0.0.22"));
        QPointer<CChatSocket> c = groupMember(peer, QStringLiteral("bob@example.com"), QStringLiteral("Bob"));
        QVERIFY(c);
        peer.sendRaw(QByteArrayLiteral("QUIT\0CHAT after\0"));
        QTRY_COMPARE_WITH_TIMEOUT(
            t->boxTexts(),
            QStringList{QStringLiteral("Chat Terminated|Sorry, \"bob@example.com\" has terminated your chat session!")},
            kWait);
        peer.close();
        QTRY_VERIFY_WITH_TIMEOUT(!c, kWait);
        QCOMPARE(texts(group()), (QStringList{QStringLiteral("|Parlino session initiated with: Bob at 127.0.0.22!"),
                                              QStringLiteral("|Parlino session terminated with: Bob at 127.0.0.22.")}));
        // The group view stays.
        QCOMPARE(group().closeCount, 1);
        QCOMPARE(connections().GroupList().count(), 0);
    }

    void closeDuringANoticeIsHandledAfterIt()
    {
        ScriptedPeer peer(QStringLiteral("127.0.0.22"));
        QPointer<CChatSocket> c = groupMember(peer, QStringLiteral("bob@example.com"), QStringLiteral("Bob"));
        QVERIFY(c);
        // The peer says something odd, then a line, then goes, all while the
        // notice about the odd word is open.
        bool once = true;
        t->boxes.onBox = [&](const ScriptedBox&) {
            if (!std::exchange(once, false)) return;
            peer.send("CHAT still here");
            peer.close();
            // The close reaches the program inside the notice.
            QTRY_VERIFY_WITH_TIMEOUT(c->socket()->state() == QAbstractSocket::UnconnectedState, kWait);
            QCoreApplication::processEvents();
            QVERIFY(c);
        };
        peer.send("WHAT");
        QTRY_VERIFY_WITH_TIMEOUT(!c, kWait);
        QCOMPARE(texts(group()).mid(1),
                 (QStringList{QStringLiteral("Bob|still here"),
                              QStringLiteral("|Parlino session terminated with: Bob at 127.0.0.22.")}));
    }

    void errInBothDirections()
    {
        ScriptedPeer peer(QStringLiteral("127.0.0.22"));
        QVERIFY(groupMember(peer, QStringLiteral("bob@example.com"), QStringLiteral("Bob")));
        peer.send("chat lower case");
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.value(2), QByteArray("ERR chat"), kWait);
        peer.send("ERR  odd  text");
        peer.send("CHAT after");
        QTRY_COMPARE_WITH_TIMEOUT(texts(group()).last(), QStringLiteral("Bob|after"), kWait);
        QCOMPARE(t->boxTexts(), (QStringList{QStringLiteral("Chat Error|Unrecognized command: chat"),
                                             QStringLiteral("Chat Error| odd  text")}));
        // ERR is never answered.
        QCOMPARE(peer.received.size(), 3);
    }

    void groupOfThreeRelays()
    {
        ScriptedPeer a(QStringLiteral("127.0.0.22")), b(QStringLiteral("127.0.0.23")), c(QStringLiteral("127.0.0.24"));
        QVERIFY(groupMember(a, QStringLiteral("ann@example.com"), QStringLiteral("Ann")));
        QVERIFY(groupMember(b, QStringLiteral("ben@example.com"), QStringLiteral("Ben")));
        QVERIFY(groupMember(c, QStringLiteral("cat@example.com"), QStringLiteral("Cat")));
        QCOMPARE(connections().GroupList().count(), 3);

        a.send("CHAT hello all");
        const QByteArray relayed = "PCHAT ann@example.com (Ann) hello all";
        QTRY_COMPARE_WITH_TIMEOUT(b.received.value(2), relayed, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(c.received.value(2), relayed, kWait);
        // A PCHAT is shown, never relayed again.
        b.send("PCHAT zed@example.com (Zed) relayed once");
        QTRY_COMPARE_WITH_TIMEOUT(texts(group()).last(), QStringLiteral("Zed|relayed once"), kWait);
        // The group view's own line goes to every member.
        t->engine.chatListenSocket()->SendChat(QStringLiteral("from me"));
        for (ScriptedPeer* p : {&a, &b, &c}) {
            QTRY_COMPARE_WITH_TIMEOUT(p->received.last(), QByteArray("CHAT from me"), kWait);
        }
        QCOMPARE(a.received.size(), 3);
        QCOMPARE(b.received.size(), 4);
        QCOMPARE(c.received.size(), 4);
        QVERIFY(texts(group()).contains(QStringLiteral("Ann|hello all")));
    }

    // Lines of one arrival share one look at the group; a message that puts
    // the sender in the group comes between them, and the lines after it
    // are relayed.
    void linesAfterJoiningInOneArrivalAreRelayed()
    {
        ScriptedPeer a(QStringLiteral("127.0.0.22")), b(QStringLiteral("127.0.0.23"));
        QVERIFY(groupMember(a, QStringLiteral("ann@example.com"), QStringLiteral("Ann")));
        // Ben has been asked but has not answered, so he is still outside the group when his bytes
        // arrive.
        QVERIFY(askContact(b, QStringLiteral("ben@example.com"), QStringLiteral("Ben")));
        QByteArray arrival = "CHAT too early";
        // A char added to a QByteArray joins the two. The texts in the next line are wrapped for
        // the same reason: a zero char plus a plain literal is pointer arithmetic, and the
        // separator would be lost.
        arrival += '\0' + InfoText(QStringLiteral("ben@example.com"), QStringLiteral("Ben"), b.address(), "FALSE");
        arrival += '\0' + QByteArray("CHAT first") + '\0' + QByteArray("CHAT second") + '\0';
        b.sendRaw(arrival);
        // Four are the RQST, the greeting and two relays. "too early" came before the INFO and
        // must be neither relayed nor shown.
        QTRY_COMPARE_WITH_TIMEOUT(a.received.size(), 4, kWait);
        QCOMPARE(a.received.mid(2),
                 (QList<QByteArray>{"PCHAT ben@example.com (Ben) first", "PCHAT ben@example.com (Ben) second"}));
        QTRY_VERIFY_WITH_TIMEOUT(texts(group()).contains(QStringLiteral("Ben|second")), kWait);
        QVERIFY(!texts(group()).contains(QStringLiteral("Ben|too early")));
    }

    // A peer whose ID and nick name are in the Windows code page: the
    // greeting and the relays carry its bytes, its contact is found by them.
    void eightBitPeerGoesOnAsItCame()
    {
        t->contacts.people << FakeContactBook::Person{ByteText::fromBytes("b\xe9n@example.com"),
                                                      ByteText(QStringLiteral("Ben")), 0x00FF00};
        ScriptedPeer a(QStringLiteral("127.0.0.22")), b(QStringLiteral("127.0.0.23"));
        QVERIFY(groupMember(a, QStringLiteral("ann@example.com"), QStringLiteral("Ann")));
        QVERIFY(askContact(b, QStringLiteral("b\u00e9n@example.com"), QStringLiteral("Ben")));
        b.send("INFO @Name: b\xe9n@example.com (B\xff"
               "b)\n@Address: 127.0.0.23:18234\n@Key: NotYet\n@Private: FALSE");
        QTRY_COMPARE_WITH_TIMEOUT(b.received.value(1),
                                  QByteArray("CHAT Hi B\xff"
                                             "b at 127.0.0.23! Parlino session initiated"),
                                  kWait);
        b.send("CHAT caf\xe9");
        QTRY_COMPARE_WITH_TIMEOUT(a.received.value(2),
                                  QByteArray("PCHAT b\xe9n@example.com (B\xff"
                                             "b) caf\xe9"),
                                  kWait);
        QTRY_COMPARE_WITH_TIMEOUT(group().lines().size(), 3, kWait);
        QCOMPARE(group().lines()[2].name, QStringLiteral("B\u00ff"
                                                         "b"));
        QCOMPARE(group().lines()[2].text, QStringLiteral("caf\u00e9"));
        QCOMPARE(group().lines()[2].colour, 0x00FF00u);
        QCOMPARE(connections().FindGroupConnection(ByteText::fromBytes("B\xe9N@example.com")),
                 connections().GroupList().at(1));
    }

    void colourOfTheContact()
    {
        t->contacts.people << FakeContactBook::Person{ByteText(QStringLiteral("bob@example.com")),
                                                      ByteText(QStringLiteral("Bob")), 0x00FF00};
        ScriptedPeer peer(QStringLiteral("127.0.0.22"));
        QVERIFY(groupMember(peer, QStringLiteral("bob@example.com"), QStringLiteral("Bob")));
        peer.send("CHAT coloured");
        peer.send("PCHAT 127.0.0.99 (Stranger) black");
        peer.send("PCHAT bob@example.com (Bob) relayed");
        QTRY_COMPARE_WITH_TIMEOUT(group().lines().size(), 4, kWait);
        QCOMPARE(group().lines()[1].colour, 0x00FF00u);
        QCOMPARE(group().lines()[2].colour, 0u);
        QCOMPARE(group().lines()[3].colour, 0x00FF00u);
        // A colour the user changes holds for the next line.
        t->contacts.people[0].colour = 0xFF0000;
        peer.send("CHAT blue now");
        QTRY_COMPARE_WITH_TIMEOUT(group().lines().size(), 5, kWait);
        QCOMPARE(group().lines()[4].colour, 0xFF0000u);
    }

    void privateWindowTakesAMemberOutOfTheGroup()
    {
        t->ui.mainWindowRect = QRect(100, 50, 600, 301);
        ScriptedPeer a(QStringLiteral("127.0.0.22")), b(QStringLiteral("127.0.0.23"));
        QPointer<CChatSocket> ca = groupMember(a, QStringLiteral("ann@example.com"), QStringLiteral("Ann"));
        QVERIFY(groupMember(b, QStringLiteral("ben@example.com"), QStringLiteral("Ben")));
        ca->OpenPrivateWindow();
        QVERIFY(ca->IsPrivate());
        QCOMPARE(connections().GroupList().count(), 1);
        QCOMPARE(t->ui.privateWindows.size(), size_t(1));
        QCOMPARE(t->ui.privateWindows[0].title, QStringLiteral("Parlino - ann@example.com"));
        QCOMPARE(t->ui.privateWindows[0].geometry, QRect(120, 70, 600, 200));
        QCOMPARE(t->ui.mainWindowRestores, 1);
        ca->OpenPrivateWindow();
        QCOMPARE(t->ui.privateWindows.size(), size_t(1));

        a.send("CHAT just us");
        RecordingChatView* view = t->ui.privateWindows[0].view.get();
        QTRY_COMPARE_WITH_TIMEOUT(texts(*view), QStringList{QStringLiteral("Ann|just us")}, kWait);
        // Not relayed: Ann is no longer in the group. A relay would have gone
        // out before this line.
        t->engine.chatListenSocket()->SendChat(QStringLiteral("marker"));
        QTRY_COMPARE_WITH_TIMEOUT(b.received.size(), 3, kWait);
        QCOMPARE(b.received[2], QByteArray("CHAT marker"));

        // Closing the window ends the chat without QUIT.
        QVERIFY(view->CloseFrame());
        QTRY_VERIFY_WITH_TIMEOUT(a.closed(), kWait);
        QCOMPARE(a.received.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!ca, kWait);
        QCOMPARE(connections().PrivateList().count(), 0);
    }

    void peerClosesAPrivateChat()
    {
        ScriptedPeer peer(QStringLiteral("127.0.0.22"));
        QPointer<CChatSocket> c = askContact(peer, QStringLiteral("bob@example.com"), QStringLiteral("Bob"));
        QVERIFY(c);
        peer.send(InfoText(QStringLiteral("127.0.0.22"), QStringLiteral("Bob"), QStringLiteral("127.0.0.22"), "TRUE"));
        QTRY_VERIFY_WITH_TIMEOUT(c->IsPrivate(), kWait);
        RecordingChatView* view = t->ui.privateWindows[0].view.get();
        peer.close();
        QTRY_VERIFY_WITH_TIMEOUT(!c, kWait);
        // The window stays with the last lines; they name the contact by the
        // ID it was asked by, not by the address its answer gave.
        QVERIFY(view->peerLeft && !view->frameClosed && !view->connection);
        QCOMPARE(texts(*view).mid(texts(*view).size() - 2),
                 (QStringList{QStringLiteral("|Parlino session terminated with: Bob at 127.0.0.22."),
                              QStringLiteral("|Sorry, \"bob@example.com\" has terminated your chat session!")}));
        QCOMPARE(t->player.played.count(QStringLiteral("<beep>")), 2);
        QVERIFY(t->boxes.boxes.isEmpty());
    }

    void quitEndsAGroupChat()
    {
        t->flags.soundsOn.store(0);
        ScriptedPeer peer(QStringLiteral("127.0.0.22"));
        QPointer<CChatSocket> c = groupMember(peer, QStringLiteral("bob@example.com"), QStringLiteral("Bob"));
        QVERIFY(c);
        c->Quit();
        QVERIFY(!c || c->IsDestroyed());
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        QCOMPARE(peer.received.last(), QByteArray("QUIT"));
        QCOMPARE(texts(group()).last(), QStringLiteral("|Parlino session terminated with: Bob at 127.0.0.22."));
        QVERIFY(t->player.played.isEmpty());
        QCOMPARE(connections().GroupList().count(), 0);
    }

    void networkDownOnClose()
    {
        t->localAddress.SetNetworkUp(1);
        ScriptedPeer peer(QStringLiteral("127.0.0.22"));
        QPointer<CChatSocket> c = groupMember(peer, QStringLiteral("bob@example.com"), QStringLiteral("Bob"));
        QVERIFY(c);
        c->OnClose(CChatSocket::CloseCause::NetworkDown);
        c->OnClose(CChatSocket::CloseCause::NetworkDown);
        // The notice waits its turn in the prompt queue; once, however often the close comes.
        QTRY_COMPARE_WITH_TIMEOUT(
            t->boxTexts(), QStringList{QStringLiteral("TCP/IP Error|Socket closed:\nThe TCP/IP Network is down!")},
            kWait);
        QCOMPARE(t->localAddress.IsNetworkUp(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!c, kWait);
        QCOMPARE(texts(group()).last(), QStringLiteral("|Parlino session terminated with: Bob at 127.0.0.22."));
    }

    void endlessMessageClosesTheConnection()
    {
        ScriptedPeer peer(QStringLiteral("127.0.0.22"));
        QPointer<CChatSocket> c = groupMember(peer, QStringLiteral("bob@example.com"), QStringLiteral("Bob"));
        QVERIFY(c);
        // Seventeen blocks of 65,536 bytes are 1,114,112 bytes, 64 KiB more than 1 MiB, with no
        // zero byte among them. The message never ends, so the program has to give up the
        // connection somewhere on the way and not go on collecting.
        const QByteArray block(64 * 1024, 'x');
        peer.sendRaw("CHAT ");
        for (int i = 0; i < 17; ++i) peer.sendRaw(block);
        QTRY_VERIFY_WITH_TIMEOUT(!c, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        QCOMPARE(texts(group()).last(), QStringLiteral("|Parlino session terminated with: Bob at 127.0.0.22."));
    }

    void handshakeMessagesOutsideTheHandshakeAreIgnored()
    {
        ScriptedPeer peer(QStringLiteral("127.0.0.22"));
        QPointer<CChatSocket> c = groupMember(peer, QStringLiteral("bob@example.com"), QStringLiteral("Bob"));
        QVERIFY(c);
        // A request, an answer and a greeting, each valid in its own place but too late here. The
        // INFO says TRUE and gives another name, so obeying it would show both in the list the
        // connection is in and in the peer's ID.
        peer.send(rqstFrom(QStringLiteral("eve@example.com"), QStringLiteral("Eve"), peer.address()));
        peer.send(InfoText(QStringLiteral("eve@example.com"), QStringLiteral("Eve"), peer.address(), "TRUE"));
        peer.send("INIT");
        // Shown under the old name, and proof that the three before it have been read.
        peer.send("CHAT still Bob");
        QTRY_COMPARE_WITH_TIMEOUT(texts(group()).last(), QStringLiteral("Bob|still Bob"), kWait);
        QVERIFY(t->ui.chatRequests.isEmpty());
        QVERIFY(c->IsInGroup());
        QCOMPARE(c->GetPeer()->GetId(), QStringLiteral("bob@example.com"));
        // Just the RQST and the greeting: the late messages are not even answered with ERR.
        QCOMPARE(peer.received.size(), 2);
    }

    void unaskedInfoOpensNoChat()
    {
        // A stranger connects and, instead of asking, claims to be answering.
        ScriptedPeer peer(QStringLiteral("127.0.0.22"));
        peer.connectTo(kAppAddress, kChatPort);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.value(0), QByteArray("INIT"), kWait);
        peer.send(InfoText(QStringLiteral("eve@example.com"), QStringLiteral("Eve"), peer.address(), "TRUE"));
        peer.send(InfoText(QStringLiteral("eve@example.com"), QStringLiteral("Eve"), peer.address(), "FALSE"));
        // It may still ask properly: the request dialog comes up as usual.
        peer.send(rqstFrom(QStringLiteral("eve@example.com"), QStringLiteral("Eve"), peer.address()));
        QTRY_COMPARE_WITH_TIMEOUT(t->ui.chatRequests.size(), 1, kWait);
        QVERIFY(t->ui.privateWindows.empty());
        QVERIFY(connections().GroupList().isEmpty());
        QVERIFY(group().lines().isEmpty());
    }

    void exitClosesEveryConnection()
    {
        ScriptedPeer pending(QStringLiteral("127.0.0.22"));
        pending.connectTo(kAppAddress, kChatPort);
        ScriptedPeer member(QStringLiteral("127.0.0.23"));
        QVERIFY(groupMember(member, QStringLiteral("ann@example.com"), QStringLiteral("Ann")));
        ScriptedPeer privately(QStringLiteral("127.0.0.24"));
        QPointer<CChatSocket> p = groupMember(privately, QStringLiteral("ben@example.com"), QStringLiteral("Ben"));
        QVERIFY(p);
        p->OpenPrivateWindow();
        QTRY_COMPARE_WITH_TIMEOUT(connections().PendingList().count(), 1, kWait);
        t->closeForExit();
        QCOMPARE(connections().PendingList().count() + connections().GroupList().count()
                     + connections().PrivateList().count(),
                 0);
        QVERIFY(t->ui.privateWindows[0].view->frameClosed);
        QVERIFY(!t->engine.chatListenSocket());
        for (ScriptedPeer* peer : {&pending, &member, &privately}) {
            QTRY_VERIFY_WITH_TIMEOUT(peer->closed(), kWait);
            QVERIFY(!peer->received.contains("QUIT"));
        }
    }
};

// Runs with a QCoreApplication, as the windows are played by the recording classes. The include of
// the .moc file behind it is needed because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(ChatConnectionsTest)
#include "test_chat_connections.moc"
