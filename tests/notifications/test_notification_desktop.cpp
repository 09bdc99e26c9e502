// Two real programs on a private X display with a window manager (openbox)
// and a real notification daemon (notification-daemon) on a bus of the
// test's own, used as a person would: a line arrives in a private window
// that is behind the main window; the desktop shows a notification and the
// window's title counts the line; a click on the notification brings the
// window up. With PARLINO_SCREENSHOT_DIR set, leaves pictures of the desktop
// with the notification and after the click there. Skipped, saying why, when
// a piece of that desktop is not installed.
#include "../e2e/DesktopSession.h"
#include "../e2e/ProgramFiles.h"
#include "NotificationService.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

namespace {

const QString kProgram = BinDir() + QStringLiteral("/parlino");
const QString kDaemon = QStringLiteral("/usr/lib/notification-daemon/notification-daemon");
constexpr int kStartMs = 30000;

// With PARLINO_SCREENSHOT_DIR set, a picture of the whole desktop goes there.
void saveScreenshot(const DesktopSession& session, const QString& name)
{
    const QString dir = qEnvironmentVariable("PARLINO_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    session.screenshot(QString(), dir + QLatin1Char('/') + name);
}

void stop(QProcess& p)
{
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(3000)) p.kill();
    p.waitForFinished(1000);
}

}  // namespace

class TestNotificationDesktop : public QObject
{
    Q_OBJECT
    DesktopSession m_session;
    std::unique_ptr<PrivateBus> m_bus;
    QProcess m_daemon;

    QProcessEnvironment desktopEnv() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_session.display());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
        return env;
    }

    // Starts a program in its own HOME on the display and the test's bus
    // (where the notification daemon is, and no keyring).
    void startProgram(ProgramRun& run, const QStringList& args)
    {
        QProcessEnvironment env = desktopEnv();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HOME"), run.home());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), run.home() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), run.home() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run.home() + QStringLiteral("/run"));
        QDir().mkpath(run.home() + QStringLiteral("/run"));
        QFile::setPermissions(run.home() + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        run.process().setProcessEnvironment(env);
        run.process().setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.process().start(kProgram, args);
        QVERIFY(run.process().waitForStarted(5000));
    }

    QString activeWindow() const { return m_session.xdotool({QStringLiteral("getactivewindow")}).trimmed(); }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        if (!m_session.start(&why) || !m_session.startWindowManager(&why)) QSKIP(qPrintable(why));
        if (!QFile::exists(kDaemon)) QSKIP("notification-daemon is not installed (scripts/test installs it)");
        m_bus = std::make_unique<PrivateBus>();
        if (!m_bus->running()) QSKIP("dbus-daemon did not start");
        m_daemon.setProcessEnvironment(desktopEnv());
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start(kDaemon, {});
        QVERIFY(m_daemon.waitForStarted(5000));
    }
    void cleanupTestCase()
    {
        stop(m_daemon);
        m_bus.reset();
    }

    void lineInABackgroundWindow()
    {
        ProgramRun ann(m_session, QStringLiteral("ann"));
        ProgramRun bob(m_session, QStringLiteral("bob"));
        ann.writeSettings({{"EmailAddress", "ann@example.org"}, {"NickName", "Ann"}, {"useDirectory", "0"}});
        bob.writeSettings({{"EmailAddress", "bob@example.org"}, {"NickName", "Bob"}, {"useDirectory", "0"}});
        QVERIFY(WriteListFile(ann.home() + QStringLiteral("/ann.pnl"), QStringLiteral("Bob"),
                              QStringLiteral("127.0.7.201")));
        QVERIFY(WriteListFile(bob.home() + QStringLiteral("/bob.pnl"), QStringLiteral("Ann"),
                              QStringLiteral("127.0.7.200")));
        startProgram(ann, {QStringLiteral("--listen-address"), QStringLiteral("127.0.7.200"),
                           ann.home() + QStringLiteral("/ann.pnl")});
        startProgram(bob, {QStringLiteral("--listen-address"), QStringLiteral("127.0.7.201"),
                           bob.home() + QStringLiteral("/bob.pnl")});
        const QString annWindow = m_session.waitForWindow(QStringLiteral("^ann.pnl - Parlino$"), kStartMs);
        const QString bobWindow = m_session.waitForWindow(QStringLiteral("^bob.pnl - Parlino$"), kStartMs);
        QVERIFY(!annWindow.isEmpty() && !bobWindow.isEmpty());

        // Ann asks Bob; Bob says yes and gets a private window.
        QVERIFY(m_session.key(annWindow, QStringLiteral("F6 ctrl+a ctrl+t")));
        const QString ask = m_session.waitForWindow(QStringLiteral("^Parlino$"), 15000);
        QVERIFY(!ask.isEmpty());
        QVERIFY(m_session.key(ask, QStringLiteral("Return")));
        const QString request = m_session.waitForWindow(QStringLiteral("^Chat Request!$"));
        QVERIFY(!request.isEmpty());
        QVERIFY(m_session.key(request, QStringLiteral("Return")));
        const QString bobPrivate = m_session.waitForWindow(QStringLiteral("^Parlino - ann@example.org$"));
        QVERIFY(!bobPrivate.isEmpty());

        // Bob goes back to his main window; Ann writes, with markup in it.
        m_session.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), bobWindow});
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), bobWindow, 5000);
        // The daemon's bubbles are windows of their own; closed ones may stay
        // mapped a while, so the new one is the one that was not there before.
        auto bubbles = [this] {
            return m_session
                .xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--classname"),
                          QStringLiteral("notification-daemon")})
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        };
        QTest::qWait(500);
        const QStringList before = bubbles();
        QVERIFY(m_session.type(annWindow, QStringLiteral("Lunch at <b>noon</b>?")));
        QVERIFY(m_session.key(annWindow, QStringLiteral("Return")));
        QVERIFY(!m_session.waitForWindow(QStringLiteral("^\\(1\\) Parlino - ann@example.org$")).isEmpty());
        QString bubble;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QString& b : bubbles()) {
                    if (!before.contains(b)) bubble = b;
                }
                return !bubble.isEmpty();
            }(),
            10000);
        QTest::qWait(500);  // drawn
        saveScreenshot(m_session, QStringLiteral("notification.png"));

        // A click on the bubble brings Bob's private window up.
        m_session.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), bubble, QStringLiteral("40"),
                           QStringLiteral("30")});
        m_session.xdotool({QStringLiteral("click"), QStringLiteral("1")});
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), bobPrivate, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(m_session.windowTitle(bobPrivate), QStringLiteral("Parlino - ann@example.org"), 5000);
        saveScreenshot(m_session, QStringLiteral("notification-clicked.png"));

        ann.terminate();
        bob.terminate();
    }
};

QTEST_GUILESS_MAIN(TestNotificationDesktop)
#include "test_notification_desktop.moc"
