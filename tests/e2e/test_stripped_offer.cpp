// Two real programs and, between them, a relay of this test that takes the
// offer of encryption off the greeting. Ann knows Bob's key from before: her
// program asks her, in the "Not Encrypted" box, before a byte of the request
// goes on the way; "End Chat" sends nothing at all, "Continue Unencrypted"
// sends the request in the clear and the chat window says so in red. A third
// program on Bob's ID without encryption gets no alert and no file offer.
#include "DesktopSession.h"
#include "ProgramFiles.h"
#include "RecordingRelay.h"

#include <QFile>
#include <QTest>

namespace {

const QString kProgram = BinDir() + QStringLiteral("/parlino");
constexpr int kStartMs = 30000;
const QString kAnn = QStringLiteral("127.0.6.170");
const QString kBob = QStringLiteral("127.0.6.171");
const QString kRelay = QStringLiteral("127.0.6.172");
const QString kServer = QStringLiteral("127.0.6.173");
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

    // Ann reaches Bob at the relay's address, and was encrypted with him
    // before; returns Ann's main window once both programs are up.
    QString startBoth(ProgramRun& ann, ProgramRun& bob)
    {
        ann.writeSettings({{"EmailAddress", "ann@example.org"}, {"NickName", "Ann"}, {"useDirectory", "0"}});
        bob.writeSettings({{"EmailAddress", "bob@example.org"}, {"NickName", "Bob"}, {"useDirectory", "0"}});
        if (!WriteListFile(ann.home() + QStringLiteral("/ann.pnl"), QStringLiteral("Bob"), kRelay, 0xFF0000)
            || !WriteListFile(bob.home() + QStringLiteral("/bob.pnl"), QStringLiteral("Ann"), kAnn, 0x008000)
            || !ann.rememberKey(kRelay, bob.publicKey())
            || !ann.start(kProgram, {QStringLiteral("--listen-address"), kAnn, ann.home() + QStringLiteral("/ann.pnl")})
            || !bob.start(kProgram,
                          {QStringLiteral("--listen-address"), kBob, bob.home() + QStringLiteral("/bob.pnl")})) {
            return {};
        }
        const QString annWindow = m_session.waitForWindow(QStringLiteral("^ann.pnl - Parlino$"), kStartMs);
        if (m_session.waitForWindow(QStringLiteral("^bob.pnl - Parlino$"), kStartMs).isEmpty()) return {};
        return annWindow;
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
        const QString annWindow = startBoth(ann, bob);
        QVERIFY(!annWindow.isEmpty());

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

    // A third program on Bob's ID, without encryption, found through the
    // directory: Ann's alert and file offer to him are refused, each with the
    // reason, and the program posing as Bob is asked nothing.
    void alertAndFileToAnImpostorAreRefused()
    {
        DirectoryServerRun server(kServer);
        QVERIFY(server.start());

        ProgramRun ann(m_session, QStringLiteral("ann"));
        ProgramRun bob(m_session, QStringLiteral("bob"));  // the real Bob: only his key is used
        ProgramRun impostor(m_session, QStringLiteral("impostor"));
        for (ProgramRun* p : {&ann, &impostor}) {
            p->writeSettings(
                {{"useDirectory", "1"}, {"directoryServerV2", kServer}, {"directoryServerPortV2", "18236"}});
        }
        ann.writeSettings({{"EmailAddress", "ann@example.org"}, {"NickName", "Ann"}});
        impostor.writeSettings({{"EmailAddress", "bob@example.org"}, {"NickName", "Bob"}, {"encryptChats", "0"}});
        QVERIFY(WriteListFile(ann.home() + QStringLiteral("/ann.pnl"), QStringLiteral("Bob"),
                              QStringLiteral("bob@example.org")));
        QVERIFY(WriteListFile(impostor.home() + QStringLiteral("/bob.pnl"), QStringLiteral("Ann"),
                              QStringLiteral("ann@example.org")));
        QVERIFY(ann.rememberKey(QStringLiteral("bob@example.org"), bob.publicKey()));
        const QString source = ann.home() + QStringLiteral("/Salaries 2027.txt");
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("confidential") > 0);
        file.close();
        QVERIFY(impostor.start(
            kProgram, {QStringLiteral("--listen-address"), kBob, impostor.home() + QStringLiteral("/bob.pnl")}));
        QVERIFY(!m_session.waitForWindow(QStringLiteral("^bob.pnl - Parlino$"), kStartMs).isEmpty());
        // The impostor registers first, so Ann's first question about Bob finds it.
        QTest::qWait(2500);
        QVERIFY(
            ann.start(kProgram, {QStringLiteral("--listen-address"), kAnn, ann.home() + QStringLiteral("/ann.pnl")}));
        const QString annWindow = m_session.waitForWindow(QStringLiteral("^ann.pnl - Parlino$"), kStartMs);
        QVERIFY(!annWindow.isEmpty());

        // Bob selected, Send Alert, a line typed, OK; again while the
        // directory has not told Ann where Bob is (an alert to nobody online
        // goes nowhere and says nothing).
        QString box;
        for (int attempt = 0; attempt < 10 && box.isEmpty(); ++attempt) {
            QVERIFY(m_session.key(annWindow, QStringLiteral("F6 ctrl+a ctrl+b")));
            const QString dialog = m_session.waitForWindow(QStringLiteral("^Send Alert$"));
            QVERIFY2(!dialog.isEmpty(), "the Send Alert dialog did not open");
            QVERIFY(m_session.type(dialog, QStringLiteral("The code is 4711")));
            QVERIFY(m_session.key(dialog, QStringLiteral("Tab space")));
            QVERIFY(m_session.waitForNoWindow(QStringLiteral("^Send Alert$")));
            box = m_session.waitForWindow(QStringLiteral("^Not Encrypted$"), 3000);
        }
        QVERIFY2(!box.isEmpty(), "Ann was not told why the alert was not sent");
        QVERIFY(m_session.key(box, QStringLiteral("Return")));
        QVERIFY(m_session.waitForNoWindow(QStringLiteral("^Not Encrypted$")));

        // Bob selected, Send File, the file typed in.
        QVERIFY(m_session.key(annWindow, QStringLiteral("F6 ctrl+a ctrl+f")));
        const QString open = m_session.waitForWindow(QStringLiteral("^Send File$"));
        QVERIFY2(!open.isEmpty(), "the Open dialog did not open");
        QVERIFY(m_session.type(open, source));
        QVERIFY(m_session.key(open, QStringLiteral("Return")));
        if (!m_session.waitForNoWindow(QStringLiteral("^Send File$"), 2000)) {
            // The first Return may only close the completion list.
            QVERIFY(m_session.key(open, QStringLiteral("Return")));
        }
        box = m_session.waitForWindow(QStringLiteral("^Not Encrypted$"));
        QVERIFY2(!box.isEmpty(), "Ann was not told why the file was not offered");

        // The program posing as Bob was asked nothing.
        QVERIFY(m_session.waitForNoWindow(QStringLiteral("^(Alert!|File Request!)$"), 1000));
        QVERIFY(ann.terminate());
        QVERIFY(impostor.terminate());
    }
};

QTEST_GUILESS_MAIN(TestStrippedOffer)
#include "test_stripped_offer.moc"
