// A person whose key is known, reached through a relay that strips the offer
// of sealing, or a third program that claims that person's ID without
// encryption: a chat is held with the question to the user, an alert and a
// file are refused with the reason, and nothing of them travels in the clear
// until the user says so. Keys belong to the contact an ID or address names.
#include "RecordingRelay.h"
#include "ScriptedPeer.h"
#include "SealedPeer.h"
#include "SealingApp.h"
#include "TestSupport.h"
#include "base/settings/SettingsKeys.h"
#include "directory/DirectoryKeys.h"
#include "security/SecurityKeys.h"

#include "alerts/AlertService.h"
#include "chat/ChatEngine.h"
#include "chat/PeerInfo.h"
#include "contacts/Chatter.h"
#include "contacts/KibbitDoc.h"
#include "filetransfer/FileTransfers.h"
#include "security/KnownKeys.h"
#include "security/SecurityService.h"

#include <QFile>
#include <QTest>

namespace {

const QString kAppAddress = QStringLiteral("127.0.9.150");
const QString kBobAddress = QStringLiteral("127.0.9.151");
const QString kRelayAddress = QStringLiteral("127.0.9.152");
constexpr quint16 kChatPort = 18234, kFilePort = 18235, kAlertPort = 18232;
constexpr int kWait = 5000;
const QString kBob = QStringLiteral("bob@example.com");

}  // namespace

class StrippedOfferTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestApp> t;
    CKibbitApp& app() { return t->app; }

    // The box that told the user why something was refused, or an empty caption.
    QString lastBoxText() const { return t->ui.boxes.isEmpty() ? QString() : t->ui.boxes.last().text; }

private Q_SLOTS:
    void init()
    {
        t = StartSealingApp(kAppAddress, false);
        QVERIFY(t);
    }
    void cleanup() { t.reset(); }

    void chatIsHeldUntilTheUserSays_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("continued unencrypted") << 1;
        QTest::newRow("chat ended") << 2;
    }
    void chatIsHeldUntilTheUserSays()
    {
        QFETCH(int, answer);
        SealedPeer bob(kBobAddress);
        QVERIFY(bob.listen(kChatPort));
        // Bob's key is known: he encrypted before.
        app().security().accept(kBob, bob.key->publicKey());
        RecordingRelay relay(kRelayAddress, kBobAddress, kChatPort);
        relay.stripOffer = true;
        QVERIFY(relay.listen());
        t->ui.plainAnswers.push_back(answer);
        app().chat().OpenOutgoingChatRequest(kBob, QStringLiteral("Bob"), relay.address(), kChatPort);
        QTRY_COMPARE_WITH_TIMEOUT(t->ui.plainQuestions, QStringList{kBob}, kWait);
        if (answer == 2) {
            QTRY_VERIFY_WITH_TIMEOUT(bob.closed(), kWait);
            // Not a byte of the request went on the way.
            QCOMPARE(relay.toTarget, QByteArray());
            QVERIFY(!app().security().plainAllowed(kBob));
            return;
        }
        // Only once the user said so does the request go, in the clear.
        QTRY_VERIFY_WITH_TIMEOUT(!bob.received.isEmpty(), kWait);
        QVERIFY(bob.received[0].startsWith("RQST @Name: me@example.com (Me)"));
        QVERIFY(relay.toTarget.startsWith("RQST @Name: me@example.com (Me)"));
        QVERIFY(app().security().plainAllowed(kBob));
        // The known key stays: the next encrypted chat is checked against it.
        QCOMPARE(app().security().knownKeys().check(kBob, bob.key->publicKey()).verdict, KnownKeys::Verdict::Known);
    }

    void mailedRequestsAskToo_data()
    {
        QTest::addColumn<bool>("weAnswer");
        QTest::newRow("answering a mailed request") << true;
        QTest::newRow("the answer to ours") << false;
    }
    void mailedRequestsAskToo()
    {
        // Bob's key is known; his program (or one posing as it) does not encrypt.
        QFETCH(bool, weAnswer);
        app().security().accept(kBob, IdentityKey::generate()->publicKey());
        t->ui.plainAnswers.push_back(2);
        ScriptedPeer bob(kBobAddress);
        if (weAnswer) {
            // The request came by mail; this side connects back and would send INFO.
            QVERIFY(bob.listen(kChatPort));
            auto* request = new CChatRequest(kBob, QStringLiteral("Bob"), kBobAddress, QStringLiteral("18234"), 0);
            app().chat().AnswerMailedRequest(request);
        } else {
            // This side mailed Bob; a program that answers as Bob connects here.
            app().chat().mailedRequests().remember(kBob);
            bob.connectTo(kAppAddress, kChatPort);
            QTRY_COMPARE_WITH_TIMEOUT(bob.received.size(), 1, kWait);
            bob.send(InfoText(kBob, QStringLiteral("Bob"), bob.address(), "TRUE"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(t->ui.plainQuestions, QStringList{kBob}, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(bob.closed(), kWait);
        // No INFO, no greeting: nothing went to it.
        QCOMPARE(bob.received.size(), weAnswer ? 0 : 1);
        if (!weAnswer) {
            QVERIFY(t->ui.privateWindows.empty());
            return;
        }
        // The window that answering opened says why the chat ended.
        const RecordingChatView* view = t->ui.privateView(QStringLiteral("Parlino - bob@example.com"));
        QVERIFY(view);
        QStringList lines;
        for (const auto& l : view->lines()) lines << l.text;
        QVERIFY(lines.join('\n').contains("did not encrypt this connection"));
        QVERIFY(lines.contains(QStringLiteral("The chat with bob@example.com was ended: it was not encrypted.")));
    }

    void alertIsRefusedUnlessAllowedInAChat_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::newRow("refused") << false;
        QTest::newRow("allowed in a chat") << true;
    }
    void alertIsRefusedUnlessAllowedInAChat()
    {
        QFETCH(bool, allowed);
        SealedPeer bob(kBobAddress, "alert");
        QVERIFY(bob.listen(kAlertPort));
        app().security().accept(kBob, bob.key->publicKey());
        // A chat with Bob in which the user went on unencrypted.
        QObject chat;
        if (allowed) app().security().allowPlain(kBob, &chat);
        RecordingRelay relay(kRelayAddress, kBobAddress, kAlertPort);
        relay.stripOffer = true;
        QVERIFY(relay.listen());
        app().alerts().SendAlert({{kBob, relay.address()}}, QStringLiteral("the kettle is on"));
        if (allowed) {
            QTRY_VERIFY_WITH_TIMEOUT(relay.toTarget.contains("the kettle is on"), kWait);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(lastBoxText().startsWith("The alert to bob@example.com was not sent"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(bob.closed(), kWait);
        QCOMPARE(relay.toTarget, QByteArray());
    }

    void fileIsRefused()
    {
        SealedPeer bob(kBobAddress, "file");
        QVERIFY(bob.listen(kFilePort));
        app().security().accept(kBob, bob.key->publicKey());
        RecordingRelay relay(kRelayAddress, kBobAddress, kFilePort);
        relay.stripOffer = true;
        QVERIFY(relay.listen());
        const QString source = t->dir.filePath(QStringLiteral("plans for the heist.txt"));
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("the vault opens at midnight\n") > 0);
        f.close();
        QVERIFY(app().files().SendFile(nullptr, source, kBob, relay.address()));
        QTRY_VERIFY_WITH_TIMEOUT(lastBoxText().startsWith("The file was not offered to bob@example.com"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(bob.closed(), kWait);
        // Neither the file's name nor its size went on the way.
        QCOMPARE(relay.toTarget, QByteArray());
    }

    void thirdProgramClaimingAKnownIdIsRefused_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("alert") << QStringLiteral("alert");
        QTest::newRow("file") << QStringLiteral("file");
    }
    void thirdProgramClaimingAKnownIdIsRefused()
    {
        // Another program, of the plain protocol, says it is Bob.
        QFETCH(QString, what);
        app().security().accept(kBob, IdentityKey::generate()->publicKey());
        ScriptedPeer impostor(QStringLiteral("127.0.9.154"));
        const bool alert = what == QLatin1String("alert");
        impostor.connectTo(kAppAddress, alert ? kAlertPort : kFilePort);
        QTRY_COMPARE_WITH_TIMEOUT(impostor.received.value(0), QByteArray("INIT"), kWait);
        if (alert) {
            impostor.send("ALRT @Name: bob@example.com (Bob)\n@Address: 127.0.9.154\n@Key: NotYet\n@Alert: send money");
            QTRY_COMPARE_WITH_TIMEOUT(impostor.received.value(1), QByteArray("ADND"), kWait);
            QVERIFY(t->ui.alertWindows.empty());
            QTRY_VERIFY_WITH_TIMEOUT(lastBoxText().startsWith("An alert from bob@example.com was not shown"), kWait);
        } else {
            impostor.send("RQST @Name: bob@example.com (Bob)\n@Address: 127.0.9.154\n@Key: NotYet\n@File: a.exe\n"
                          "@Size: 10");
            QTRY_VERIFY_WITH_TIMEOUT(impostor.closed(), kWait);
            QVERIFY(t->ui.fileRequests.isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(lastBoxText().startsWith("A file offered by bob@example.com was refused"), kWait);
        }
    }

    void keyIsTheContactsWhateverTheNameToken()
    {
        // Bob is in the list at his address; an encrypted request names him by
        // the address instead of his ID, with another key than his.
        app().security().accept(kBob, IdentityKey::generate()->publicKey());
        CChatter* contact = app().document()->AddContact(kBob, QStringLiteral("Bob"), 0);
        QVERIFY(contact);
        contact->SetAddress(QStringLiteral("127.0.9.155"));
        t->ui.requestAnswers.push_back({ChatRequestAnswer::Yes, false});
        SealedPeer other(QStringLiteral("127.0.9.155"));
        other.connectTo(kAppAddress, kChatPort);
        QTRY_COMPARE_WITH_TIMEOUT(other.received.size(), 1, kWait);
        other.send("RQST @Name: 127.0.9.155 (Bob)\n@Address: 127.0.9.155:18234\n@Key: NotYet");
        // The key is checked against Bob's, not taken as new for an address.
        QTRY_COMPARE_WITH_TIMEOUT(t->ui.keyChanges.size(), 1, kWait);
        QCOMPARE(t->ui.keyChanges[0].id, kBob);
        QTRY_VERIFY_WITH_TIMEOUT(other.closed(), kWait);
        QVERIFY(!app().security().knownKeys().hasKey(QStringLiteral("127.0.9.155")));
        // The request dialog said it came encrypted.
        QCOMPARE(t->ui.chatRequests.size(), 1);
        QVERIFY(t->ui.chatRequests[0].security.startsWith("encrypted (key "));
    }
};

QTEST_MAIN(StrippedOfferTest)
#include "test_stripped_offer.moc"
