// The directory client against the companion server parlino-directory, run
// as a real process on loopback, with a second user registering from another
// address.
#include "DirectoryTestApp.h"
#include "ScriptedDirectory.h"
#include "base/settings/SettingsKeys.h"

#include "directory/DirectoryTexts.h"

#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <sys/prctl.h>

namespace {

constexpr char kApp[] = "127.0.0.64";   // the program under test, and the server beside it
constexpr char kPeer[] = "127.0.0.69";  // another user's program (sends only)
constexpr int kWait = 10000;

// The other user: registers (or asks) from its own address; replies to it
// would go to its UDP 18231, which nobody reads here.
void sendFromPeer(const QByteArray& datagram)
{
    QUdpSocket s;
    s.bind(QHostAddress(QString::fromLatin1(kPeer)), 0);
    s.writeDatagram(datagram, QHostAddress(QString::fromLatin1(kApp)), 18236);
    s.waitForBytesWritten(1000);
}

}  // namespace

class TestDirectoryCompanion : public QObject
{
    Q_OBJECT
    QTemporaryDir m_data;
    QProcess m_server;
    QByteArray m_log;

private Q_SLOTS:
    void init()
    {
        cleanup();  // a server left by a failed start
        m_log.clear();
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        // The server ends with this test program, however that ends.
        m_server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_server.start(qEnvironmentVariable("PARLINO_BIN_DIR") + QStringLiteral("/parlino-directory"),
                       {QStringLiteral("--listen"), QString::fromLatin1(kApp) + QStringLiteral(":18236"),
                        QStringLiteral("--database"),
                        m_data.filePath(QStringLiteral("%1.sqlite").arg(QTest::currentTestFunction())),
                        QStringLiteral("--hash-cost"), QStringLiteral("min")});
        QVERIFY(m_server.waitForStarted(5000));
        QTRY_VERIFY2_WITH_TIMEOUT((m_log += m_server.readAll()).contains("started: listening"), m_log.constData(),
                                  5000);
    }
    void cleanup()
    {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) m_server.kill();
        m_server.waitForFinished(1000);
    }

    void registersAndSeesTheOtherUserOnline()
    {
        sendFromPeer(ScriptedDirectory::frame('w', {"bob\x01"
                                                    "bobs-word",
                                                    "18234"}));
        DirectoryTestApp c(kApp, kApp);
        c.t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann"));
        QVERIFY(c.start());
        c.open({"Bob", "Cy"});
        QTRY_VERIFY_WITH_TIMEOUT(c.contact("Bob")->isOnline(), kWait);
        QCOMPARE(c.contact("Bob")->GetAddress(), QString::fromLatin1(kPeer));
        QCOMPARE(c.contact("Bob")->GetPort(), 18234);
        QVERIFY(!c.contact("Cy")->isOnline());
        // Our registration is in force: its reply lit the indicator and ended the burst.
        QTRY_COMPARE_WITH_TIMEOUT(c.app().flags().directoryIndicator.load(), 1, kWait);
        QTRY_COMPARE(c.request('w', [](CDirectoryRequest& r) { return r.GetRetriesLeft(); }), 5);
        QVERIFY(c.t.ui.boxes.isEmpty());

        // Bob signs off; the next round of queries sees him go.
        sendFromPeer(ScriptedDirectory::frame('-', {"bob"}));
        QTest::qWait(300);
        c.t.clock.seconds += 60;
        QTRY_VERIFY_WITH_TIMEOUT(!c.contact("Bob")->isOnline(), kWait);
    }

    void identifierTakenAsksForAnotherIdentity()
    {
        sendFromPeer(ScriptedDirectory::frame('w', {"ann\x01"
                                                    "bobs-word",
                                                    "18234"}));
        QTest::qWait(300);
        DirectoryTestApp c(kApp, kApp);
        c.t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann"));
        c.t.settings().writeText(Keys::SecurityWord, QStringLiteral("my-word"));
        c.t.ui.identityAnswer = true;
        c.t.ui.identityToEnter = {QStringLiteral("ann2"), QStringLiteral("Ann"), QStringLiteral("my-word")};
        QVERIFY(c.start());
        QTRY_VERIFY_WITH_TIMEOUT(!c.t.ui.boxes.isEmpty(), kWait);
        QCOMPARE(c.t.ui.boxes.first().text, DirectoryText::IdentifierInUse.arg(QStringLiteral("ann")));
        // The new identifier is free: registered, and nothing more is asked.
        QTRY_COMPARE_WITH_TIMEOUT(c.app().flags().directoryIndicator.load(), 1, kWait);
        QCOMPARE(c.t.ui.identityDialogs, 1);
        QCOMPARE(c.t.settings().readText(Keys::EmailAddress), QStringLiteral("ann2"));
    }
};

QTEST_GUILESS_MAIN(TestDirectoryCompanion)
#include "test_directory_companion.moc"
