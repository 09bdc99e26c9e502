// Alerts between the program and another Parlino program (a SealedPeer),
// encryption on: the alert travels sealed both ways, and neither side hands
// an alert to a key that differs from the one known for the ID.
#include "SealedPeer.h"
#include "TestSupport.h"
#include "base/settings/SettingsKeys.h"
#include "security/SecurityKeys.h"

#include "alerts/AlertService.h"
#include "security/SecurityService.h"

#include <QTest>

namespace {

// The peers take other 127.0.9.x addresses, so the program and a peer can both listen on port
// 18232 on one machine.
const QString kAppAddress = QStringLiteral("127.0.9.101");
constexpr quint16 kAlertPort = 18232;
constexpr int kWait = 5000;
const QString kBob = QStringLiteral("bob@example.com");

// The text of an alert as a peer hands it to send(), without a terminator. The text goes last, so
// "lunch is ready" ends the message as "@Alert: lunch is ready".
QByteArray alrtFrom(const QString& id, const QString& address, const QString& text)
{
    return QStringLiteral("ALRT @Name: %1 (Bob)\n@Address: %2\n@Key: NotYet\n@Alert: %3")
        .arg(id, address, text)
        .toUtf8();
}

}  // namespace

class AlertSealingTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestApp> t;
    CKibbitApp& app() { return t->app; }

private Q_SLOTS:
    // Runs before every test and every data row, so keys, boxes and windows left by one case
    // cannot satisfy the checks of the next. The ID and the encryption setting are written before
    // start(), so the program comes up with them.
    void init()
    {
        t = std::make_unique<TestApp>();
        t->ui.withGroupChatView = true;
        t->settings().writeText(Keys::EmailAddress, QStringLiteral("me@example.com"));
        t->settings().writeText(Keys::NickName, QStringLiteral("Me"));
        t->settings().writeInt(Keys::encryptChats, 1);
        CKibbitApp::Options options;
        options.listenAddress = QHostAddress(kAppAddress);
        QVERIFY(t->start(options));
    }
    void cleanup() { t.reset(); }

    void sentAlertIsSealed()
    {
        SealedPeer bob(QStringLiteral("127.0.9.102"), "alert");
        QVERIFY(bob.listen(kAlertPort));
        app().alerts().SendAlert({{kBob, bob.address()}}, QStringLiteral("the kettle is on"));
        QTRY_COMPARE_WITH_TIMEOUT(bob.received.size(), 1, kWait);
        QVERIFY(bob.received[0].startsWith("ALRT @Name: me@example.com (Me)"));
        QVERIFY(bob.received[0].endsWith("@Alert: the kettle is on"));
        QVERIFY(bob.receivedBytes.startsWith("ALRT @Key: ck2:"));
        bob.send("AAOK");
        QTRY_VERIFY_WITH_TIMEOUT(!t->ui.groupView.lines().isEmpty(), kWait);
        // The answer's line says, in words, how the alert travelled.
        QCOMPARE(
            t->ui.groupView.lines().last().text,
            QStringLiteral("The alert sent to \"bob@example.com\" at address 127.0.9.102 was received. (encrypted)"));
        for (const QByteArray& wire : {bob.receivedBytes, bob.sentBytes}) {
            QVERIFY(!wire.contains("kettle"));
            QVERIFY(!wire.contains("AAOK"));
        }
        QCOMPARE(app().security().knownKeys().check(kBob, bob.key->publicKey()).verdict, KnownKeys::Verdict::Known);
    }

    void alertIsNotSentToAChangedKey()
    {
        // A key unrelated to the peer's own goes on record first, so whatever key bob proves in
        // the handshake must differ from it.
        app().security().accept(kBob, IdentityKey::generate()->publicKey());
        SealedPeer bob(QStringLiteral("127.0.9.103"), "alert");
        QVERIFY(bob.listen(kAlertPort));
        app().alerts().SendAlert({{kBob, bob.address()}}, QStringLiteral("the kettle is on"));
        QTRY_VERIFY_WITH_TIMEOUT(bob.closed(), kWait);
        // The handshake did complete, so the alert was held back because of the key comparison and
        // not because the link failed.
        QCOMPARE(bob.secured, 1);
        QVERIFY(bob.received.isEmpty());  // the text never left
        QTRY_COMPARE_WITH_TIMEOUT(t->ui.boxes.size(), 1, kWait);
        QVERIFY(t->ui.boxes[0].text.startsWith("The alert to bob@example.com was not sent"));
    }

    void receivedAlertIsSealed_data()
    {
        QTest::addColumn<bool>("keyChanged");
        QTest::newRow("first key") << false;
        QTest::newRow("changed key") << true;
    }
    void receivedAlertIsSealed()
    {
        QFETCH(bool, keyChanged);
        SealedPeer bob(QStringLiteral("127.0.9.104"), "alert");
        if (keyChanged) app().security().accept(kBob, IdentityKey::generate()->publicKey());
        bob.connectTo(kAppAddress, kAlertPort);
        QTRY_COMPARE_WITH_TIMEOUT(bob.received.size(), 1, kWait);
        QVERIFY(bob.receivedBytes.startsWith("INIT @Key: pk2:"));
        bob.send(alrtFrom(kBob, bob.address(), QStringLiteral("lunch is ready")));
        QTRY_COMPARE_WITH_TIMEOUT(bob.received.size(), 2, kWait);
        QCOMPARE(bob.secured, 1);
        if (keyChanged) {
            QCOMPARE(bob.received[1], QByteArray("ADND"));
            QVERIFY(t->ui.alertWindows.empty());
            QTRY_COMPARE_WITH_TIMEOUT(t->ui.boxes.size(), 1, kWait);
            QVERIFY(t->ui.boxes[0].text.startsWith("An alert from bob@example.com was not shown"));
        } else {
            QCOMPARE(bob.received[1], QByteArray("AAOK"));
            QCOMPARE(t->ui.alertWindows.size(), size_t(1));
            QCOMPARE(t->ui.alertWindows[0].alert.security, QStringLiteral("encrypted"));
        }
        QVERIFY(!bob.sentBytes.contains("lunch"));
    }
};

QTEST_MAIN(AlertSealingTest)
#include "test_alert_sealing.moc"
