// The tray icon of a real main window on a private X display with a real
// system tray (trayer): a click and "Open Parlino" bring the main window up,
// "Do Not Disturb" is the main window's own command and shows in the icon,
// "Exit" closes the main window as its own Exit does. Skipped, saying why,
// where no display or tray can be had.
#include "../e2e/DesktopSession.h"
#include "TestSupport.h"
#include "base/settings/SettingsKeys.h"

#include "base/widgets/Commands.h"
#include "windows/MainFrame.h"
#include "windows/TrayIcon.h"
#include "windows/UnreadMark.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStandardPaths>
#include <QTest>

namespace {

constexpr int kWait = 5000;
QString g_unavailable;

}  // namespace

class TestTrayIcon : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestApp> t;
    QPointer<CMainFrame> frame;

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_unavailable.isEmpty()) QSKIP(qPrintable(g_unavailable));
        if (!QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, kWait)) {
            QSKIP("the X display has no system tray (trayer did not take it)");
        }
    }
    void init()
    {
        t = std::make_unique<TestApp>();
        t->settings().writeText(Keys::EmailAddress, QStringLiteral("ann@example.com"));
        t->ui.onCreateMainWindow = [this] {
            frame = new CMainFrame(t->windows());
            frame->show();
            return true;
        };
        CKibbitApp::Options o;
        o.listenAddress = QHostAddress(QStringLiteral("127.0.7.100"));
        QVERIFY(t->start(o));
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        // The icon comes once the event loop has turned after the window.
        QTRY_VERIFY_WITH_TIMEOUT(frame->trayIcon(), kWait);
    }
    void cleanup()
    {
        if (frame) {
            frame->closeForExit();
            QTRY_VERIFY(frame.isNull());
        }
        t.reset();
    }

    void inTheTray()
    {
        TrayIcon* tray = frame->trayIcon();
        QVERIFY(tray);
        QVERIFY(tray->isVisible());
        // Embedded by the tray: it has a place on the screen.
        QTRY_VERIFY_WITH_TIMEOUT(!tray->geometry().isEmpty(), kWait);
        QStringList texts;
        for (QAction* a : tray->menu()->actions()) texts << a->text();
        QCOMPARE(texts, (QStringList{QStringLiteral("Open Parlino"), QStringLiteral("Do Not Disturb"), QString(),
                                     QStringLiteral("Exit")}));
    }

    // A click on the icon and "Open Parlino" bring the main window up from
    // behind another window and from the task bar.
    void clickAndOpenRaise_data()
    {
        QTest::addColumn<bool>("click");
        QTest::addColumn<bool>("minimised");
        QTest::newRow("click, behind") << true << false;
        QTest::newRow("open, behind") << false << false;
        QTest::newRow("click, minimised") << true << true;
    }
    void clickAndOpenRaise()
    {
        QFETCH(bool, click);
        QFETCH(bool, minimised);
        TrayIcon* tray = frame->trayIcon();
        QVERIFY(tray);
        QWidget other;
        other.setWindowTitle(QStringLiteral("another program"));
        other.resize(200, 100);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        if (minimised) {
            frame->showMinimized();
            QTRY_VERIFY_WITH_TIMEOUT(frame->isMinimized(), kWait);
        }
        if (click) {
            Q_EMIT tray->activated(QSystemTrayIcon::Trigger);
        } else {
            tray->openAction()->trigger();
        }
        QVERIFY(QTest::qWaitForWindowActive(frame));
        QVERIFY(!frame->isMinimized());
    }

    // Do Not Disturb from the tray is the main window's command: its check
    // mark, the "DND" state, the icon's tool tip and picture follow, and the
    // main window's command (F1) shows in the tray as well.
    void doNotDisturb()
    {
        TrayIcon* tray = frame->trayIcon();
        QVERIFY(tray);
        const QImage plain = tray->icon().pixmap(32, 32).toImage();
        tray->doNotDisturbAction()->trigger();
        QCOMPARE(t->app.flags().doNotDisturb.load(), 1);
        QVERIFY(frame->action(Cmd::DoNotDisturb)->isChecked());
        QVERIFY(tray->doNotDisturbAction()->isChecked());
        QCOMPARE(tray->toolTip(), QStringLiteral("Parlino - Do Not Disturb"));
        QVERIFY(tray->icon().pixmap(32, 32).toImage() != plain);

        frame->action(Cmd::DoNotDisturb)->trigger();
        QCOMPARE(t->app.flags().doNotDisturb.load(), 0);
        QVERIFY(!tray->doNotDisturbAction()->isChecked());
        QCOMPARE(tray->toolTip(), QStringLiteral("Parlino"));
    }

    // Closing the main window: with closeToTray the program stays in the
    // tray (its ports listening), a click brings the window back, and Exit
    // (of the tray or the File menu) still ends it; without the setting the
    // close ends the program as before.
    void closeToTray_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<QString>("exit");  // "tray" or "menu"
        QTest::newRow("kept in the tray, then Exit in the tray") << 1 << "tray";
        QTest::newRow("kept in the tray, then File > Exit") << 1 << "menu";
        QTest::newRow("setting off: the close ends it") << 0 << "";
    }
    void closeToTray()
    {
        QFETCH(int, setting);
        QFETCH(QString, exit);
        t->settings().writeInt(Keys::closeToTray, setting);
        QPointer<TrayIcon> tray = frame->trayIcon();
        QVERIFY(tray);
        QVERIFY(frame->close() == !setting);
        if (!setting) {
            QTRY_VERIFY_WITH_TIMEOUT(frame.isNull(), kWait);
            return;
        }
        QVERIFY(frame && !frame->isVisible());
        QVERIFY(tray->isVisible());
        QVERIFY(t->app.chatListener());
        Q_EMIT tray->activated(QSystemTrayIcon::Trigger);
        QVERIFY(QTest::qWaitForWindowActive(frame));
        QVERIFY(frame->close() == false);
        QVERIFY(!frame->isVisible());
        if (exit == QLatin1String("tray")) {
            tray->exitAction()->trigger();
        } else {
            frame->action(Cmd::Exit)->trigger();
        }
        QTRY_VERIFY_WITH_TIMEOUT(frame.isNull(), kWait);
        QVERIFY(tray.isNull());
    }

    // The icon counts the lines no window's user has seen yet, over every
    // window, and shows none once they are seen.
    void unreadCount()
    {
        TrayIcon* tray = frame->trayIcon();
        QVERIFY(tray);
        const QImage plain = tray->icon().pixmap(32, 32).toImage();
        QWidget chat;  // stands for a private chat window with its own count
        auto* chatMark = new UnreadMark(&chat);
        frame->unreadMark()->addUnread(3);
        chatMark->addUnread(2);
        frame->updateCommandStates();
        QCOMPARE(tray->unreadCount(), 5);
        QCOMPARE(tray->toolTip(), QStringLiteral("Parlino - 5 unread"));
        QVERIFY(tray->icon().pixmap(32, 32).toImage() != plain);
        frame->unreadMark()->clear();
        chatMark->clear();
        frame->updateCommandStates();
        QCOMPARE(tray->unreadCount(), 0);
        QCOMPARE(tray->toolTip(), QStringLiteral("Parlino"));
        QCOMPARE(tray->icon().pixmap(32, 32).toImage(), plain);
        // Many lines: the picture shows a bounded count.
        QVERIFY(TrayIcon::Picture(QIcon(), false, 150).pixmap(32, 32).toImage()
                != TrayIcon::Picture(QIcon(), false, 0).pixmap(32, 32).toImage());
    }

    // Exit in the tray ends the program as the main window's Exit does: the
    // main window closes, and the tray icon with it.
    void exitCloses()
    {
        QPointer<TrayIcon> tray = frame->trayIcon();
        QVERIFY(tray);
        tray->exitAction()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(frame.isNull(), kWait);
        QVERIFY(tray.isNull());
    }
};

int main(int argc, char** argv)
{
    // A display with a tray, before the application connects to one.
    DesktopSession session;
    QProcess trayer;
    QString why;
    if (!session.start(&why)) {
        g_unavailable = why;
    } else if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) {
        g_unavailable = QStringLiteral("trayer is not installed (scripts/test installs it)");
    } else {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), session.display());
        trayer.setProcessEnvironment(env);
        trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"),
                                                QStringLiteral("--align"), QStringLiteral("right")});
        if (!trayer.waitForStarted(5000)) g_unavailable = QStringLiteral("trayer did not start");
        qputenv("DISPLAY", session.display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        TestTrayIcon test;
        status = QTest::qExec(&test, argc, argv);
    }
    if (trayer.state() != QProcess::NotRunning) {
        trayer.terminate();
        if (!trayer.waitForFinished(3000)) trayer.kill();
        trayer.waitForFinished(1000);
    }
    return status;
}

#include "test_tray_icon.moc"
