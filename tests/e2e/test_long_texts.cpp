// A real program on a private X display against scripted peers that send what
// no person would: a chat line of 900 KB without a space from a peer whose
// chat the user took, an alert from a nick name of 4,095 characters and a
// stranger's ERR of 300 KB. The program keeps answering (a newcomer on its
// chat port is greeted), logs the long line whole, and the windows that show
// these stay within the screen.
#include "DesktopSession.h"
#include "ProgramFiles.h"
#include "ScriptedPeer.h"

#include <QTest>

namespace {

const QString kProgram = BinDir() + QStringLiteral("/parlino");
const QString kTarget = QStringLiteral("127.0.6.100");
const QString kPeer = QStringLiteral("127.0.6.101");
const QString kNewcomer = QStringLiteral("127.0.6.102");
const QString kAlertSender = QStringLiteral("127.0.6.103");
const QString kStranger = QStringLiteral("127.0.6.104");
constexpr int kStartMs = 30000;
constexpr int kScreenWidth = 1280;  // DesktopSession's display

bool greets(ScriptedPeer& peer) { return !peer.received.isEmpty() && peer.received.first() == "INIT"; }

}  // namespace

class TestLongTexts : public QObject
{
    Q_OBJECT
    DesktopSession m_session;

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        if (!m_session.start(&why)) QSKIP(qPrintable(why));
    }

    void longTextsFromPeersLeaveTheProgramAnswering()
    {
        ProgramRun target(m_session, QStringLiteral("target"));
        target.writeSettings({{"EmailAddress", "target@example.org"},
                              {"NickName", "Target"},
                              {"useDirectory", "0"},
                              {"loggingOn", "1"}});
        QVERIFY(target.start(kProgram, {QStringLiteral("--listen-address"), kTarget}));
        QVERIFY(!m_session.waitForWindow(QStringLiteral("Parlino$"), kStartMs).isEmpty());

        // A peer asks for a chat; the user says Yes.
        ScriptedPeer peer(kPeer);
        peer.connectTo(kTarget, 18234);
        QTRY_VERIFY_WITH_TIMEOUT(greets(peer), 10000);
        peer.send("RQST @Name: peer@example.org (Peer)\n@Address: " + kPeer.toUtf8() + ":18234\n@Key: NotYet");
        const QString request = m_session.waitForWindow(QStringLiteral("^Chat Request!$"), 15000);
        QVERIFY(!request.isEmpty());
        QVERIFY(m_session.key(request, QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(peer.received.size() >= 2 && peer.received[1].startsWith("INFO"), 10000);
        QVERIFY(!m_session.waitForWindow(QStringLiteral("Parlino - peer@example.org$"), 15000).isEmpty());

        // The long line, then one that tells when it is in.
        const QByteArray longLine(900 * 1024, 'x');
        peer.send("CHAT " + longLine);
        peer.send("CHAT after the long line");
        const QString log = target.logsFolder() + QStringLiteral("/peer@example.org.txt");
        QTRY_VERIFY_WITH_TIMEOUT(FileBytes(log).contains("Peer:\tafter the long line"), 30000);
        // Laying the line out used to hold the program for many seconds; a
        // newcomer is greeted now while it is shown.
        ScriptedPeer newcomer(kNewcomer);
        newcomer.connectTo(kTarget, 18234);
        QTRY_VERIFY_WITH_TIMEOUT(greets(newcomer), 5000);
        QVERIFY(FileBytes(log).contains("Peer:\t" + longLine + "\r\nPeer:\tafter the long line"));

        // An alert from the longest nick name an ALRT may carry.
        ScriptedPeer sender(kAlertSender);
        sender.connectTo(kTarget, 18232);
        QTRY_VERIFY_WITH_TIMEOUT(greets(sender), 10000);
        sender.send("ALRT @Name: stranger@example.org (" + QByteArray(4095, 'n')
                    + ")\n@Address: " + kAlertSender.toUtf8() + "\n@Key: NotYet\n@Alert: hello");
        const QString alert = m_session.waitForWindow(QStringLiteral("^Alert!$"), 15000);
        QVERIFY(!alert.isEmpty());
        const QSize alertSize = m_session.windowSize(alert);
        QVERIFY2(alertSize.isValid() && alertSize.width() <= kScreenWidth,
                 qPrintable(QStringLiteral("Alert! is %1 px wide").arg(alertSize.width())));
        QVERIFY(m_session.key(alert, QStringLiteral("Escape")));
        QVERIFY(m_session.waitForNoWindow(QStringLiteral("^Alert!$")));

        // A stranger's ERR, shown in a box.
        ScriptedPeer stranger(kStranger);
        stranger.connectTo(kTarget, 18234);
        QTRY_VERIFY_WITH_TIMEOUT(greets(stranger), 10000);
        stranger.send("ERR " + QByteArray(300 * 1024, 'e'));
        const QString box = m_session.waitForWindow(QStringLiteral("^Chat Error$"), 15000);
        QVERIFY(!box.isEmpty());
        const QSize boxSize = m_session.windowSize(box);
        QVERIFY2(boxSize.isValid() && boxSize.width() <= kScreenWidth,
                 qPrintable(QStringLiteral("the box is %1 px wide").arg(boxSize.width())));
        QVERIFY(m_session.key(box, QStringLiteral("Return")));
        QVERIFY(m_session.waitForNoWindow(QStringLiteral("^Chat Error$")));

        QVERIFY(target.terminate());
    }
};

QTEST_MAIN(TestLongTexts)
#include "test_long_texts.moc"
