// Two real programs and, between them, a relay of this test that takes the
// offer of encryption off the greeting. Ann knows Bob's key from before: her
// program asks her, in the "Not Encrypted" box, before a byte of the request
// goes on the way; "End Chat" sends nothing at all, "Continue Unencrypted"
// sends the request in the clear and the chat window says so in red.
#include "DesktopSession.h"
#include "ProgramFiles.h"
#include "RecordingRelay.h"

#include <QTest>

namespace {

const QString kProgram = BinDir() + QStringLiteral("/parlino");
constexpr int kStartMs = 30000;
const QString kAnn = QStringLiteral("127.0.6.170");
const QString kBob = QStringLiteral("127.0.6.171");
const QString kRelay = QStringLiteral("127.0.6.172");
constexpr quint16 kChatPort = 18234;

}  // namespace

class TestStrippedOffer : public QObject
{
    Q_OBJECT
    DesktopSession m_session;

    // Selects the one person in the main window's list and asks to chat: the
    // question whether to chat now, then the one about the missing encryption.
    QString askToChat(const QString& mainWindow)
    {
        if (!m_session.key(mainWindow, QStringLiteral("F6 ctrl+a ctrl+t"))) return {};
        const QString ask = m_session.waitForWindow(QStringLiteral("^Parlino$"), 15000);
        if (ask.isEmpty() || !m_session.key(ask, QStringLiteral("Return"))) return {};
        return m_session.waitForWindow(QStringLiteral("^Not Encrypted$"), 15000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        if (!m_session.start(&why)) QSKIP(qPrintable(why));
    }

    void requestWaitsForTheUser()
    {
        RecordingRelay relay(kRelay, kBob, kChatPort);
        relay.stripOffer = true;
        QVERIFY(relay.listen());
        ProgramRun ann(m_session, QStringLiteral("ann"));
        ProgramRun bob(m_session, QStringLiteral("bob"));
        ann.writeSettings({{"EmailAddress", "ann@example.org"}, {"NickName", "Ann"}, {"useDirectory", "0"}});
        bob.writeSettings({{"EmailAddress", "bob@example.org"}, {"NickName", "Bob"}, {"useDirectory", "0"}});
        // Ann reaches Bob at the relay's address, and chatted encrypted with him before.
        QVERIFY(WriteListFile(ann.home() + QStringLiteral("/ann.pnl"), QStringLiteral("Bob"), kRelay, 0xFF0000));
        QVERIFY(WriteListFile(bob.home() + QStringLiteral("/bob.pnl"), QStringLiteral("Ann"), kAnn, 0x008000));
        QVERIFY(ann.rememberKey(kRelay, bob.publicKey()));
        QVERIFY(
            ann.start(kProgram, {QStringLiteral("--listen-address"), kAnn, ann.home() + QStringLiteral("/ann.pnl")}));
        QVERIFY(
            bob.start(kProgram, {QStringLiteral("--listen-address"), kBob, bob.home() + QStringLiteral("/bob.pnl")}));
        const QString annWindow = m_session.waitForWindow(QStringLiteral("^ann.pnl - Parlino$"), kStartMs);
        QVERIFY(!annWindow.isEmpty());
        QVERIFY(!m_session.waitForWindow(QStringLiteral("^bob.pnl - Parlino$"), kStartMs).isEmpty());

        // First answer: End Chat (the box's default). Nothing went on the way.
        QString box = askToChat(annWindow);
        QVERIFY2(!box.isEmpty(), "Ann was not asked about the missing encryption");
        QCOMPARE(relay.toTarget, QByteArray());
        QVERIFY(m_session.key(box, QStringLiteral("Return")));
        QVERIFY(m_session.waitForNoWindow(QStringLiteral("^Not Encrypted$")));
        QTRY_COMPARE_WITH_TIMEOUT(relay.connections, 1, 5000);
        QVERIFY(m_session.waitForNoWindow(QStringLiteral("^Chat Request!$"), 1000));
        QCOMPARE(relay.toTarget, QByteArray());

        // Then Continue Unencrypted: the request goes, in the clear, and Bob is asked.
        box = askToChat(annWindow);
        QVERIFY(!box.isEmpty());
        QVERIFY(m_session.key(box, QStringLiteral("Tab space")));
        const QString request = m_session.waitForWindow(QStringLiteral("^Chat Request!$"));
        QVERIFY2(!request.isEmpty(), "Bob was not asked after Ann went on unencrypted");
        QVERIFY(relay.toTarget.contains("RQST @Name: ann@example.org (Ann)"));
        QVERIFY(m_session.key(request, QStringLiteral("Return")));
        const QString annLog = ann.logsFolder() + QStringLiteral("/Group Chat Log.txt");
        QTRY_VERIFY_WITH_TIMEOUT(FileBytes(annLog).contains("Not encrypted: 127.0.6.172's program does not offer "
                                                            "encryption"),
                                 10000);
        QVERIFY(FileBytes(annLog).contains("Warning: earlier chats with 127.0.6.172 were encrypted."));
        QVERIFY(ann.terminate());
        QVERIFY(bob.terminate());
    }
};

QTEST_GUILESS_MAIN(TestStrippedOffer)
#include "test_stripped_offer.moc"
