// The program's chat connections with another Parlino program (a SealedPeer)
// and with a program of the plain protocol (a ScriptedPeer), encryption on:
// what travels sealed, what the windows say, the key remembered for an ID
// and a changed one, damaged messages, a handshake that never finishes.
#include "ScriptedPeer.h"
#include "SealedPeer.h"
#include "SealingApp.h"
#include "TestSupport.h"
#include "base/settings/SettingsKeys.h"
#include "security/SecurityKeys.h"

#include "chat/ChatSocket.h"
#include "security/Fingerprint.h"
#include "security/KnownKeys.h"
#include "security/SecurityService.h"
#include "windows/SecurityKeyBoxes.h"

#include <QRegularExpression>
#include <QTest>

namespace {

const QString kAppAddress = QStringLiteral("127.0.9.1");
constexpr quint16 kChatPort = 18234;
constexpr int kWait = 5000;
const QString kBob = QStringLiteral("bob@example.com");

// A contact's request as a peer hands it to send(). The ID given here is the one the program looks
// up its remembered key by, and it also ends up in the window's title.
QByteArray rqstFrom(const QString& id, const QString& address)
{
    return QStringLiteral("RQST @Name: %1 (Bob)\n@Address: %2:18234\n@Key: NotYet").arg(id, address).toUtf8();
}

// The program's own request, built from the ID, nickname and address that init() sets; a change
// there must be made here too. Sealed and plain peers are both compared with it, since encryption
// leaves the message itself unchanged.
const QByteArray kMyRqst = "RQST @Name: me@example.com (Me)\n@Address: 127.0.9.1:18234\n@Key: NotYet";

// Copies the lines into a list so that tests can poll with value(n), which gives an empty string
// while line n has not arrived yet, where indexing would be out of range.
QStringList texts(const RecordingChatView& view)
{
    QStringList out;
    for (const auto& l : view.lines()) out << l.text;
    return out;
}

}  // namespace

class ChatSealingTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestApp> t;
    CKibbitApp& app() { return t->app; }
    RecordingChatView& group() { return t->ui.groupView; }

    // Asks the contact at peer's address; the peer takes the RQST.
    CChatSocket* ask(SealedPeer& peer)
    {
        // The peer has to listen before the request is opened, or the program would have nothing
        // to connect to.
        if (!peer.listen(kChatPort)) return nullptr;
        CChatSocket* c = app().chat().OpenOutgoingChatRequest(kBob, QStringLiteral("Bob"), peer.address(), kChatPort);
        // qWaitFor() runs the event loop, which lets both ends make progress. A null result means
        // that listening failed, that no socket was made or that no request arrived within kWait;
        // callers check only for that.
        if (!QTest::qWaitFor([&] { return !peer.received.isEmpty(); }, kWait)) return nullptr;
        return c;
    }

private Q_SLOTS:
    void init()
    {
        t = StartSealingApp(kAppAddress);
        QVERIFY(t);
    }
    void cleanup() { t.reset(); }

    void acceptedRequestIsSealed()
    {
        t->ui.requestAnswers.push_back({ChatRequestAnswer::Yes, false});
        SealedPeer peer(QStringLiteral("127.0.9.2"));
        peer.connectTo(kAppAddress, kChatPort);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, kWait);
        QVERIFY(peer.receivedBytes.startsWith("INIT @Key: pk2:"));
        peer.send(rqstFrom(kBob, peer.address()));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 2, kWait);
        QCOMPARE(peer.secured, 1);
        QCOMPARE(peer.link.peerIdentity(), app().security().publicKey());
        QVERIFY(peer.received[1].startsWith("INFO @Name: 127.0.9.1 (Me)"));
        RecordingChatView* view = t->ui.privateView(QStringLiteral("Parlino - bob@example.com"));
        QVERIFY(view);
        const QString encrypted =
            QStringLiteral("Encrypted with bob@example.com (key %1)").arg(Fingerprint(peer.key->publicKey()));
        QCOMPARE(texts(*view).value(0), encrypted);
        peer.send("CHAT the parrot is resting");
        QTRY_COMPARE_WITH_TIMEOUT(texts(*view).value(1), QStringLiteral("the parrot is resting"), kWait);
        view->connection->SendChat(QStringLiteral("it has ceased to be"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.value(2), QByteArray("CHAT it has ceased to be"), kWait);
        // What crossed the wire holds none of it.
        for (const QByteArray& wire : {peer.receivedBytes, peer.sentBytes}) {
            for (const char* plain : {"parrot", "ceased", "bob@example.com", "me@example.com", "127.0.9.1:18234"}) {
                QVERIFY2(!wire.contains(plain), plain);
            }
        }
        // "Verify Key..." shows both fingerprints; "My Security Key..." the user's own.
        ShowVerifyKey(app().windowServices(), view->connection, nullptr);
        ShowMySecurityKey(app().windowServices(), nullptr);
        QCOMPARE(t->ui.securityBoxes.size(), 2);
        QVERIFY(t->ui.securityBoxes[0].text.contains(Fingerprint(peer.key->publicKey())));
        QVERIFY(t->ui.securityBoxes[0].text.contains(app().security().ownFingerprint()));
        QVERIFY(t->ui.securityBoxes[1].text.contains(app().security().ownFingerprint()));
        // The user took the chat: the key is remembered for the ID.
        QCOMPARE(app().security().knownKeys().check(kBob, peer.key->publicKey()).verdict, KnownKeys::Verdict::Known);
    }

    void outgoingRequestIsSealedAndGroupMembersRelay()
    {
        SealedPeer bob(QStringLiteral("127.0.9.3"));
        QVERIFY(ask(bob));
        QCOMPARE(bob.received[0], kMyRqst);
        QVERIFY(bob.receivedBytes.startsWith("RQST @Key: ck2:"));
        bob.send(InfoText(kBob, QStringLiteral("Bob"), bob.address(), "FALSE"));
        QTRY_COMPARE_WITH_TIMEOUT(bob.received.size(), 2, kWait);
        QCOMPARE(texts(group()).value(0),
                 QStringLiteral("Encrypted with bob@example.com (key %1)").arg(Fingerprint(bob.key->publicKey())));

        // A second member on a connection of its own; lines of one reach the other re-sealed.
        SealedPeer ann(QStringLiteral("127.0.9.4"));
        QVERIFY(ann.listen(kChatPort));
        app().chat().OpenOutgoingChatRequest(QStringLiteral("ann@example.com"), QStringLiteral("Ann"), ann.address(),
                                             kChatPort);
        QTRY_COMPARE_WITH_TIMEOUT(ann.received.size(), 1, kWait);
        ann.send(InfoText(QStringLiteral("ann@example.com"), QStringLiteral("Ann"), ann.address(), "FALSE"));
        QTRY_COMPARE_WITH_TIMEOUT(ann.received.size(), 2, kWait);
        bob.send("CHAT to the group");
        QTRY_COMPARE_WITH_TIMEOUT(ann.received.value(2), QByteArray("PCHAT bob@example.com (Bob) to the group"), kWait);
        QVERIFY(!ann.receivedBytes.contains("to the group"));
    }

    void plainPeersAreServedAsBefore()
    {
        // Asked by a plain program: the greeting's word is INIT, the rest is the plain protocol.
        t->ui.requestAnswers.push_back({ChatRequestAnswer::YesPrivately, false});
        ScriptedPeer asker(QStringLiteral("127.0.9.5"));
        asker.connectTo(kAppAddress, kChatPort);
        // value(0) is empty until something arrives, so polling it early does no harm.
        QTRY_COMPARE_WITH_TIMEOUT(asker.received.value(0), QByteArray("INIT"), kWait);
        asker.send(rqstFrom(kBob, asker.address()));
        QTRY_COMPARE_WITH_TIMEOUT(asker.received.size(), 2, kWait);
        // The answer YesPrivately shows as "TRUE" in the last field of the INFO.
        QCOMPARE(asker.received[1], InfoText(kAppAddress, QStringLiteral("Me"), kAppAddress, "TRUE"));
        RecordingChatView* view = t->ui.privateView(QStringLiteral("Parlino - bob@example.com"));
        QVERIFY(view);
        QCOMPARE(texts(*view).value(0),
                 QStringLiteral("Not encrypted: bob@example.com's program does not offer encryption"));
        asker.send("CHAT plain hello");
        QTRY_COMPARE_WITH_TIMEOUT(texts(*view).value(1), QStringLiteral("plain hello"), kWait);

        // Asking a plain program: its "INIT" is answered with the plain RQST, byte for byte.
        ScriptedPeer asked(QStringLiteral("127.0.9.6"));
        QVERIFY(asked.listen(kChatPort));
        app().chat().OpenOutgoingChatRequest(QStringLiteral("carl@example.com"), QStringLiteral("Carl"),
                                             asked.address(), kChatPort);
        QTRY_COMPARE_WITH_TIMEOUT(asked.received.size(), 1, kWait);
        QCOMPARE(asked.received[0], kMyRqst);
        asked.send(InfoText(QStringLiteral("carl@example.com"), QStringLiteral("Carl"), asked.address(), "FALSE"));
        QTRY_COMPARE_WITH_TIMEOUT(asked.received.size(), 2, kWait);
        QCOMPARE(asked.received[1], QByteArray("CHAT Hi Carl at 127.0.9.6! Parlino session initiated"));
    }

    void plainPeerNeverSeenGetsTheProtocolByteForByte()
    {
        // A program of the plain protocol, never seen before, asks; the whole
        // exchange is what the plain protocol says, and nothing else.
        t->ui.requestAnswers.push_back({ChatRequestAnswer::Yes, false});
        ScriptedPeer asker(QStringLiteral("127.0.9.13"));
        asker.connectTo(kAppAddress, kChatPort);
        QTRY_COMPARE_WITH_TIMEOUT(asker.received.size(), 1, kWait);
        // The offer rides behind the greeting's word, where such a program reads nothing.
        QVERIFY(QRegularExpression(QStringLiteral("^INIT @Key: pk2:[A-Za-z0-9_-]{43}$"))
                    .match(QString::fromLatin1(asker.greeting))
                    .hasMatch());
        asker.send(rqstFrom(QStringLiteral("dora@example.com"), asker.address()));
        QTRY_COMPARE_WITH_TIMEOUT(asker.received.size(), 2, kWait);
        QCOMPARE(t->ui.chatRequests.value(0).security, QStringLiteral("not encrypted"));
        RecordingChatView* view = t->ui.privateView(QStringLiteral("Parlino - dora@example.com"));
        QVERIFY(view);
        asker.send("CHAT ping");
        QTRY_COMPARE_WITH_TIMEOUT(texts(*view).value(1), QStringLiteral("ping"), kWait);
        view->connection->SendChat(QStringLiteral("pong"));
        QTRY_COMPARE_WITH_TIMEOUT(asker.received.size(), 3, kWait);
        QCOMPARE(asker.received,
                 (QList<QByteArray>{"INIT", InfoText(kAppAddress, QStringLiteral("Me"), kAppAddress, "FALSE"),
                                    "CHAT pong"}));
        // Closing the window says nothing more on the wire: the peer sees the close.
        QVERIFY(view->CloseFrame());
        QTRY_VERIFY_WITH_TIMEOUT(asker.closed(), kWait);
        QCOMPARE(asker.received.size(), 3);
        QVERIFY(app().security().knownKeys().count() == 0);
    }

    void handshakeNamingNobodyIsDropped_data()
    {
        QTest::addColumn<bool>("sealed");
        QTest::newRow("sealed, no ID") << true;
        QTest::newRow("plain, no @Name:") << false;
    }
    void handshakeNamingNobodyIsDropped()
    {
        // A request whose name was taken out (or an answer rewritten to NotYet
        // on the way) is not put to the user; the real one after it is.
        QFETCH(bool, sealed);
        t->ui.requestAnswers.push_back({ChatRequestAnswer::No, false});
        SealedPeer sealedPeer(QStringLiteral("127.0.9.14"));
        ScriptedPeer plainPeer(QStringLiteral("127.0.9.15"));
        if (sealed) {
            sealedPeer.connectTo(kAppAddress, kChatPort);
            QTRY_COMPARE_WITH_TIMEOUT(sealedPeer.received.size(), 1, kWait);
            sealedPeer.send("RQST @Address: 127.0.9.14:18234\n@Key: NotYet");
            sealedPeer.send(rqstFrom(kBob, sealedPeer.address()));
        } else {
            plainPeer.connectTo(kAppAddress, kChatPort);
            QTRY_COMPARE_WITH_TIMEOUT(plainPeer.received.size(), 1, kWait);
            plainPeer.send("RQST @Key: NotYet");
            plainPeer.send(rqstFrom(kBob, plainPeer.address()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(t->ui.chatRequests.size(), 1, kWait);
        QCOMPARE(t->ui.chatRequests[0].id, kBob);
        QCOMPARE(t->ui.chatRequests[0].nickName, QStringLiteral("Bob"));
    }

    void closeWithoutTheEndFrameIsALostConnection_data()
    {
        QTest::addColumn<bool>("endFrame");
        QTest::newRow("ordinary close") << true;
        QTest::newRow("cut between messages") << false;
    }
    void closeWithoutTheEndFrameIsALostConnection()
    {
        QFETCH(bool, endFrame);
        t->ui.requestAnswers.push_back({ChatRequestAnswer::Yes, false});
        SealedPeer bob(QStringLiteral("127.0.9.16"));
        bob.connectTo(kAppAddress, kChatPort);
        QTRY_COMPARE_WITH_TIMEOUT(bob.received.size(), 1, kWait);
        bob.send(rqstFrom(kBob, bob.address()));
        QTRY_COMPARE_WITH_TIMEOUT(bob.received.size(), 2, kWait);
        RecordingChatView* view = t->ui.privateView(QStringLiteral("Parlino - bob@example.com"));
        QVERIFY(view);
        bob.send("CHAT last words");
        if (endFrame) {
            bob.end();
        } else {
            // What a man in the middle does to end a chat: the TCP close, right after a whole frame.
            QTRY_COMPARE_WITH_TIMEOUT(texts(*view).value(1), QStringLiteral("last words"), kWait);
            bob.abort();
        }
        QTRY_VERIFY_WITH_TIMEOUT(texts(*view).join('\n').contains("Parlino session terminated with"), kWait);
        QCOMPARE(texts(*view).join('\n').contains("was lost"), !endFrame);
        QVERIFY(texts(*view).contains(QStringLiteral("last words")));
    }

    void callerIsToldWhenTheOtherSideCouldNotVerify()
    {
        SealedPeer bob(QStringLiteral("127.0.9.17"));
        QVERIFY(bob.listen(kChatPort));
        app().chat().OpenOutgoingChatRequest(kBob, QStringLiteral("Bob"), bob.address(), kChatPort);
        QTRY_VERIFY_WITH_TIMEOUT(bob.receivedBytes.startsWith("RQST @Key: ck2:"), kWait);
        bob.end(SecureLink::Unverified);
        QTRY_COMPARE_WITH_TIMEOUT(t->ui.boxes.size(), 1, kWait);
        QCOMPARE(
            t->ui.boxes[0].text,
            QStringLiteral("The other side (bob@example.com) could not verify the security key of this program and "
                           "closed the connection."));
        QCOMPARE(t->ui.boxes[0].caption, QStringLiteral("Parlino Security"));
    }

    void plainChatWithAKnownKeyIsPutToTheUser_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("continued unencrypted") << 1;
        QTest::newRow("chat ended") << 2;
    }
    void plainChatWithAKnownKeyIsPutToTheUser()
    {
        // A third program claims an ID whose key is known, without encryption.
        QFETCH(int, answer);
        app().security().accept(kBob, IdentityKey::generate()->publicKey());
        t->ui.requestAnswers.push_back({ChatRequestAnswer::Yes, false});
        t->ui.plainAnswers.push_back(answer);
        ScriptedPeer asker(QStringLiteral("127.0.9.7"));
        asker.connectTo(kAppAddress, kChatPort);
        QTRY_COMPARE_WITH_TIMEOUT(asker.received.value(0), QByteArray("INIT"), kWait);
        asker.send(rqstFrom(kBob, asker.address()));
        QTRY_COMPARE_WITH_TIMEOUT(t->ui.plainQuestions, QStringList{kBob}, kWait);
        // The request dialog said so in words before.
        QCOMPARE(t->ui.chatRequests.size(), 1);
        if (answer == 2) {
            QTRY_VERIFY_WITH_TIMEOUT(asker.closed(), kWait);
            QCOMPARE(asker.received, QList<QByteArray>{"INIT"});
            QVERIFY(!t->ui.privateView(QStringLiteral("Parlino - bob@example.com")));
            QVERIFY(!app().security().plainAllowed(kBob));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(t->ui.privateView(QStringLiteral("Parlino - bob@example.com")), kWait);
        const RecordingChatView* view = t->ui.privateView(QStringLiteral("Parlino - bob@example.com"));
        QCOMPARE(view->lines().size(), 2);
        QCOMPARE(view->lines()[0].colour, 255u);
        QVERIFY(view->lines()[1].text.contains("were encrypted"));
        // Alerts and files may go plain to the person while this chat lasts.
        QVERIFY(app().security().plainAllowed(kBob));
        view->connection->Close();
        view->connection->Destroy();
        QVERIFY(!app().security().plainAllowed(kBob));
    }

    void changedKeyIsPutToTheUser_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("accepted") << 1;
        QTest::newRow("chat ended") << 2;
    }
    void changedKeyIsPutToTheUser()
    {
        QFETCH(int, answer);
        const QByteArray oldKey = IdentityKey::generate()->publicKey();
        app().security().accept(kBob, oldKey);
        t->ui.keyChangeAnswers.push_back(answer);
        SealedPeer bob(QStringLiteral("127.0.9.8"));
        QVERIFY(bob.listen(kChatPort));
        app().chat().OpenOutgoingChatRequest(kBob, QStringLiteral("Bob"), bob.address(), kChatPort);
        QTRY_COMPARE_WITH_TIMEOUT(t->ui.keyChanges.size(), 1, kWait);
        QCOMPARE(t->ui.keyChanges[0].id, kBob);
        QCOMPARE(t->ui.keyChanges[0].known, Fingerprint(oldKey));
        QCOMPARE(t->ui.keyChanges[0].seen, Fingerprint(bob.key->publicKey()));
        if (answer == 1) {
            // The RQST waited for the user's answer.
            QTRY_COMPARE_WITH_TIMEOUT(bob.received.value(0), kMyRqst, kWait);
            bob.send(InfoText(kBob, QStringLiteral("Bob"), bob.address(), "FALSE"));
            QTRY_COMPARE_WITH_TIMEOUT(bob.received.size(), 2, kWait);
            QCOMPARE(app().security().knownKeys().check(kBob, bob.key->publicKey()).verdict, KnownKeys::Verdict::Known);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(bob.closed(), kWait);
            // Nothing of the request reached the changed key, and the peer was told why.
            QVERIFY(bob.received.isEmpty());
            QVERIFY(bob.failed);
            QCOMPARE(bob.link.peerEndReason(), QByteArray(SecureLink::Rejected));
            QCOMPARE(app().security().knownKeys().check(kBob, oldKey).verdict, KnownKeys::Verdict::Known);
            QVERIFY(app().connections().GroupList().count() == 0);
        }
    }

    void damagedMessageEndsTheChat()
    {
        SealedPeer bob(QStringLiteral("127.0.9.9"));
        QVERIFY(ask(bob));
        bob.send(InfoText(kBob, QStringLiteral("Bob"), bob.address(), "FALSE"));
        // Waits until the chat is fully open, so that the bad frame meets the sealed stream and
        // not the handshake.
        QTRY_COMPARE_WITH_TIMEOUT(bob.received.size(), 2, kWait);
        // A frame of the right length that does not open.
        bob.sendRaw(QByteArray("\0\0\0\x20", 4) + QByteArray(32, 'x'));
        // The length bytes 00 00 00 20 announce 32 bytes and 32 follow, so the frame counts as
        // complete and fails only on opening. The program then closes the connection, writes a
        // line in the group view and shows a box.
        QTRY_VERIFY_WITH_TIMEOUT(bob.closed(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(texts(group()).join('\n').contains("damaged or replayed"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(t->ui.boxes.size(), 1, kWait);
        QCOMPARE(t->ui.boxes[0].caption, QStringLiteral("Parlino Security"));
    }

    void peerThatNeverProvesItselfIsDropped()
    {
        app().chat().setOpeningTimeoutMs(500);
        SealedPeer bob(QStringLiteral("127.0.9.10"));
        QVERIFY(bob.listen(kChatPort));
        bob.writes = false;  // the offer goes out by hand, and nothing after it
        app().chat().OpenOutgoingChatRequest(kBob, QStringLiteral("Bob"), bob.address(), kChatPort);
        QTRY_VERIFY_WITH_TIMEOUT(bob.sentBytes.startsWith("INIT @Key: pk2:"), kWait);
        bob.sendRaw(bob.sentBytes);
        QTRY_VERIFY_WITH_TIMEOUT(bob.receivedBytes.startsWith("RQST @Key: ck2:"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(bob.closed(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(t->ui.boxes.size(), 1, kWait);
        QVERIFY(t->ui.boxes[0].text.contains("could not be verified"));
        // The RQST itself never left.
        QVERIFY(!bob.receivedBytes.contains("me@example.com"));
    }

    void handshakeCutShortLeavesNothing()
    {
        // A stranger that answers the offer with half an answer and goes.
        SealedPeer half(QStringLiteral("127.0.9.12"));
        half.writes = false;
        half.connectTo(kAppAddress, kChatPort);
        QTRY_COMPARE_WITH_TIMEOUT(half.received.size(), 1, kWait);
        half.send(rqstFrom(kBob, half.address()));
        QVERIFY(half.sentBytes.startsWith("RQST @Key: ck2:"));
        half.sendRaw(half.sentBytes.first(60));
        QTRY_COMPARE_WITH_TIMEOUT(app().connections().PendingList().count(), 1, kWait);
        half.abort();
        QTRY_COMPARE_WITH_TIMEOUT(app().connections().PendingList().count(), 0, kWait);
        QVERIFY(t->ui.boxes.isEmpty());
        QVERIFY(t->ui.chatRequests.isEmpty());
        QCOMPARE(app().security().knownKeys().count(), 0);
    }

    void encryptionOffSpeaksThePlainProtocolOnly()
    {
        // init() started the program with encryption on; the change made here applies to the
        // connection opened next, without a restart.
        t->settings().writeInt(Keys::encryptChats, 0);
        SealedPeer bob(QStringLiteral("127.0.9.11"));
        QVERIFY(ask(bob));
        QCOMPARE(bob.secured, 0);
        // Compares the whole wire and not just its start: the request and its closing zero byte
        // are all that was sent, with no key field filled in.
        QCOMPARE(bob.receivedBytes, kMyRqst + '\0');
        bob.send(InfoText(kBob, QStringLiteral("Bob"), bob.address(), "FALSE"));
        QTRY_COMPARE_WITH_TIMEOUT(bob.received.size(), 2, kWait);
        // Leaving out the first letter catches both "Encrypted with" and "Not encrypted", so with
        // the setting off the window says nothing about encryption either way.
        QVERIFY(!texts(group()).join('\n').contains("ncrypted"));
    }
};

QTEST_MAIN(ChatSealingTest)
#include "test_chat_sealing.moc"
