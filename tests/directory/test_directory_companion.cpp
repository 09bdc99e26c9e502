// The directory client against the companion server parlino-directory, run
// as a real process on loopback, with a second user registering from another
// address.
#include "DirectoryFixture.h"
#include "ScriptedDirectory.h"
#include "base/settings/SettingsKeys.h"
#include "directory/DirectoryRequest.h"

#include "directory/DirectoryTexts.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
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

constexpr int kPass = 1000;  // ms between the worker's passes

// The other user: registers (or signs off) from its own address and waits
// for the server's reply on its UDP 18231, so the server has taken it in.
QByteArray peerSays(const QByteArray& datagram)
{
    QUdpSocket s;
    s.setProxy(QNetworkProxy::NoProxy);
    if (!s.bind(QHostAddress(QString::fromLatin1(kPeer)), 18231)) return QByteArray();
    s.writeDatagram(datagram, QHostAddress(QString::fromLatin1(kApp)), 18236);
    if (!s.hasPendingDatagrams() && !s.waitForReadyRead(kWait)) return QByteArray();
    return s.receiveDatagram().data();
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
        QVERIFY(!peerSays(ScriptedDirectory::frame('w', {"bob\x01"
                                                         "bobs-word",
                                                         "18234"}))
                     .isEmpty());
        DirectoryFixture f(kApp, kApp);
        f.settings->writeText(Keys::EmailAddress, QStringLiteral("ann"));
        QVERIFY(f.start());
        f.query({"Bob", "Cy"});
        QVERIFY(f.advance(kPass));
        QTRY_VERIFY_WITH_TIMEOUT(f.presence.online("bob"), kWait);
        QCOMPARE(f.presence.last("bob").address, QString::fromLatin1(kPeer));
        QCOMPARE(f.presence.last("bob").port, 18234);
        QTRY_VERIFY_WITH_TIMEOUT(!f.presence.last("cy").id.isEmpty(), kWait);
        QVERIFY(!f.presence.online("cy"));
        // Our registration is in force: its reply lit the indicator and ended the burst.
        QTRY_COMPARE_WITH_TIMEOUT(f.flags.directoryIndicator.load(), 1, kWait);
        QTRY_COMPARE(f.request('w', [](CDirectoryRequest& r) { return r.GetRetriesLeft(); }), 5);
        QVERIFY(f.boxes.boxes.isEmpty());

        // Bob signs off; the next round of queries, an interval on, sees him go.
        QVERIFY(!peerSays(ScriptedDirectory::frame('-', {"bob"})).isEmpty());
        const int reports = int(f.presence.reports.size());
        QVERIFY(f.advance(60 * kPass));
        QTRY_VERIFY_WITH_TIMEOUT(f.presence.reports.size() > reports + 1, kWait);
        QVERIFY(!f.presence.online("bob"));
    }

    void identifierTakenAsksForAnotherIdentity()
    {
        QVERIFY(!peerSays(ScriptedDirectory::frame('w', {"ann\x01"
                                                         "bobs-word",
                                                         "18234"}))
                     .isEmpty());
        DirectoryFixture f(kApp, kApp);
        f.settings->writeText(Keys::EmailAddress, QStringLiteral("ann"));
        f.settings->writeText(Keys::SecurityWord, QStringLiteral("my-word"));
        f.newId = QStringLiteral("ann2");
        f.newWord = QStringLiteral("my-word");
        QVERIFY(f.start());
        QVERIFY(f.advance(kPass));
        QTRY_VERIFY_WITH_TIMEOUT(!f.boxes.boxes.isEmpty(), kWait);
        QCOMPARE(f.boxes.boxes.first().text, DirectoryText::IdentifierInUse.arg(QStringLiteral("ann")));
        QTRY_COMPARE(f.identityQuestions, 1);
        // The new identifier is free: registered, and nothing more is asked.
        QVERIFY(f.advance(kPass));
        QTRY_COMPARE_WITH_TIMEOUT(f.flags.directoryIndicator.load(), 1, kWait);
        QCOMPARE(f.identityQuestions, 1);
        QCOMPARE(f.settings->readText(Keys::EmailAddress), QStringLiteral("ann2"));
    }
};

QTEST_GUILESS_MAIN(TestDirectoryCompanion)
#include "test_directory_companion.moc"
