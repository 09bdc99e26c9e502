// Two real programs and a directory server on a private X display: Ann sends
// an alert to all green contacts through the real Send Alert dialog, Bob's
// program shows the Alert! window, Ann's group chat gets the teal answer;
// with Do Not Disturb on at Bob's, Ann gets the red one and Bob sees nothing.
//
// With PARLINO_SCREENSHOT_DIR set, the two dialogs are saved there as
// send-alert.png and alert.png, and Ann's window with both answers as
// alert-answers.png.
#include "DesktopSession.h"
#include "ProgramFiles.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

const QString kProgram = BinDir() + QStringLiteral("/parlino");
constexpr int kStartMs = 30000;
const QString kServer = QStringLiteral("127.0.6.1");
const QString kAnn = QStringLiteral("127.0.6.2");
const QString kBob = QStringLiteral("127.0.6.3");

void saveScreenshot(const DesktopSession& session, const QString& window, const QString& name)
{
    const QString dir = qEnvironmentVariable("PARLINO_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    session.screenshot(window, dir + QLatin1Char('/') + name);
}

}  // namespace

class TestAlerts : public QObject
{
    Q_OBJECT
    DesktopSession m_session;

    // Ann's Send Alert: Ctrl+B, two lines typed (Enter between them stays in
    // the text), then Tab to OK and Space. Nobody is selected, so the dialog
    // sends to all green contacts.
    bool sendAlert(const QString& annWindow, const QString& first, const QString& second, bool screenshot)
    {
        if (!m_session.key(annWindow, QStringLiteral("ctrl+b"))) return false;
        const QString dialog = m_session.waitForWindow(QStringLiteral("^Send Alert$"));
        if (dialog.isEmpty()) return false;
        m_session.type(dialog, first);
        m_session.key(dialog, QStringLiteral("Return"));
        m_session.type(dialog, second);
        // Still open: Enter made a new line.
        if (m_session.waitForWindow(QStringLiteral("^Send Alert$"), 500).isEmpty()) return false;
        if (screenshot) saveScreenshot(m_session, dialog, QStringLiteral("send-alert.png"));
        m_session.key(dialog, QStringLiteral("Tab space"));
        return m_session.waitForNoWindow(QStringLiteral("^Send Alert$"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        if (!m_session.start(&why)) QSKIP(qPrintable(why));
    }

    void anAlertToAllGreenIsShownAndAnswered()
    {
        DirectoryServerRun server(kServer);
        QVERIFY(server.start());

        ProgramRun ann(m_session, QStringLiteral("ann"));
        ProgramRun bob(m_session, QStringLiteral("bob"));
        for (ProgramRun* p : {&ann, &bob}) {
            p->writeSettings(
                {{"useDirectory", "1"}, {"directoryServerV2", kServer}, {"directoryServerPortV2", "18236"}});
        }
        ann.writeSettings({{"EmailAddress", "ann@example.org"}, {"NickName", "Ann"}});
        bob.writeSettings({{"EmailAddress", "bob@example.org"}, {"NickName", "Bob"}});
        QVERIFY(WriteListFile(ann.home() + QStringLiteral("/ann.pnl"), QStringLiteral("Bob"),
                              QStringLiteral("bob@example.org")));
        QVERIFY(WriteListFile(bob.home() + QStringLiteral("/bob.pnl"), QStringLiteral("Ann"),
                              QStringLiteral("ann@example.org")));
        // Bob comes online first, so Ann's first question about him finds him.
        QVERIFY(
            bob.start(kProgram, {QStringLiteral("--listen-address"), kBob, bob.home() + QStringLiteral("/bob.pnl")}));
        const QString bobWindow = m_session.waitForWindow(QStringLiteral("^bob.pnl - Parlino$"), kStartMs);
        QVERIFY(!bobWindow.isEmpty());
        QTest::qWait(2500);
        QVERIFY(
            ann.start(kProgram, {QStringLiteral("--listen-address"), kAnn, ann.home() + QStringLiteral("/ann.pnl")}));
        const QString annWindow = m_session.waitForWindow(QStringLiteral("^ann.pnl - Parlino$"), kStartMs);
        QVERIFY(!annWindow.isEmpty());
        QTest::qWait(3000);  // Ann's query and its answer

        const QString annLog = ann.logsFolder() + QStringLiteral("/Group Chat Log.txt");
        QVERIFY(sendAlert(annWindow, QStringLiteral("Lunch?"), QStringLiteral("At noon."), true));
        const QString alert = m_session.waitForWindow(QStringLiteral("^Alert!$"), 10000);
        QVERIFY2(!alert.isEmpty(), "Bob's program did not show the alert");
        QTRY_VERIFY_WITH_TIMEOUT(
            FileBytes(annLog).contains("The alert sent to \"bob@example.org\" at address 127.0.6.3 was received."),
            10000);
        saveScreenshot(m_session, alert, QStringLiteral("alert.png"));
        // Its close box (Escape does the same) closes it.
        QVERIFY(m_session.key(alert, QStringLiteral("Escape")));
        QVERIFY(m_session.waitForNoWindow(QStringLiteral("^Alert!$")));

        // Do Not Disturb at Bob's: nothing shows there, Ann learns why.
        QVERIFY(m_session.key(bobWindow, QStringLiteral("F1")));
        QVERIFY(sendAlert(annWindow, QStringLiteral("Are you there?"), QStringLiteral("Hello?"), false));
        QTRY_VERIFY_WITH_TIMEOUT(FileBytes(annLog).contains("The alert sent to \"bob@example.org\" at address "
                                                            "127.0.6.3 was NOT received. (Do Not Disturb was on)"),
                                 10000);
        QVERIFY(m_session.waitForNoWindow(QStringLiteral("^Alert!$"), 1000));
        saveScreenshot(m_session, annWindow, QStringLiteral("alert-answers.png"));

        QVERIFY(ann.terminate());
        QVERIFY(bob.terminate());
    }
};

QTEST_GUILESS_MAIN(TestAlerts)
#include "test_alerts.moc"
