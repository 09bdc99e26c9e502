// Two real programs in the network lab, on a private X display, driven as a
// user would: people at home behind NAT routers running the real miniupnpd
// find each other through the directory on the public host, chat
// (encrypted, either one calling) and send an alert through the ports their
// routers forward, also over a lossy, slow link; two computers behind one
// router are both registered and answered, each at an outside port of its
// own, and chat with each other at their own addresses; a host behind a
// router that maps nothing calls a public host and is told that others
// cannot reach it.
//
// Each program has a home of its own and no keyring (its key waits in its
// file); the lab and every program are removed at the end, also on failure.
#include "DesktopSession.h"
#include "NetLab.h"
#include "ProgramFiles.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

const QString kProgram = BinDir() + QStringLiteral("/parlino");
constexpr int kStartMs = 30000;
constexpr int kMappedMs = 30000;
constexpr int kPresenceMs = 150000;
constexpr int kLinkMs = 60000;

QString IpCommand()
{
    return QStandardPaths::findExecutable(QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                                 QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

// The lab's programs reach the test's display only through its socket file in
// /tmp/.X11-unix (the abstract socket belongs to the test's own network
// namespace), and that folder is shared by every X server on the machine:
// another one of the same number, started or ended meanwhile, replaces or
// removes the file. This process and the ones it starts get a folder of
// their own (a mount namespace of their own, root as the lab needs).
QString PrivateX11Folder()
{
    if (::unshare(CLONE_NEWNS) != 0) return QStringLiteral("unshare: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    // Nothing mounted here from now on reaches the rest of the machine.
    for (const char* path : {"/", "/tmp"}) ::mount(nullptr, path, nullptr, MS_PRIVATE, nullptr);
    ::mkdir("/tmp/.X11-unix", 01777);
    if (::mount("tmpfs", "/tmp/.X11-unix", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        return QStringLiteral("mount: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    }
    return {};
}

struct Person {
    QString name, id, host;
    QHostAddress outside;  // where the others reach this person
};

}  // namespace

class TestLabPrograms : public QObject
{
    Q_OBJECT
    DesktopSession m_session;

    // parlino on a lab host, with one person in its list; true once its main window shows.
    bool startAt(const NetLab& lab, ProgramRun& run, const Person& me, const QString& listName,
                 const QString& listEntry, bool directory)
    {
        run.writeSettings({{"EmailAddress", me.id}, {"NickName", me.name}, {"useDirectory", directory ? "1" : "0"}});
        if (directory) {
            run.writeSettings({{"directoryServerV2", NetLab::Public.toString()}, {"directoryServerPortV2", "18236"}});
        }
        const QString list = run.home() + QLatin1Char('/') + me.name.toLower() + QStringLiteral(".pnl");
        if (!WriteListFile(list, listName, listEntry)) return false;
        run.keepOutput();
        const QStringList command = lab.command(me.host, kProgram, {list});
        if (!run.start(IpCommand(), command)) return false;
        const QString title = QStringLiteral("^%1.pnl - Parlino$").arg(me.name.toLower());
        if (!windowsOf(run, title, kStartMs).isEmpty()) return true;
        qWarning("%s on %s: no main window; it said: %s", qPrintable(me.name), qPrintable(me.host),
                 run.output().constData());
        return false;
    }

    // The visible windows of one program whose title matches, waiting up to ms.
    QStringList windowsOf(ProgramRun& run, const QString& titlePattern, int ms) const
    {
        const QString pid = QString::number(run.process().processId());
        QStringList found;
        (void)QTest::qWaitFor(
            [&] {
                const QString out = m_session.xdotool({QStringLiteral("search"), QStringLiteral("--all"),
                                                       QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid,
                                                       QStringLiteral("--name"), titlePattern});
                found = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                return !found.isEmpty();
            },
            ms);
        return found;
    }

    // The caller asks to chat with the one person of its list until the other
    // program asks its user. The directory's answer about that person comes
    // after a try or two: a program's first requests go plain, answered at
    // the router's UDP 18231, until the server's cookie lets it mark them
    // (and with a plain server the router may send that flow's answers
    // nowhere for a while). A box saying the person is not online is closed
    // before the next try.
    QString callUntilAsked(ProgramRun& caller, const QString& mainWindow)
    {
        // The entry pane has the focus after start; F6 moves to the list,
        // whose selection stays for the tries after the first.
        m_session.key(mainWindow, QStringLiteral("F6 ctrl+a"));
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < kPresenceMs) {
            for (const QString& box : windowsOf(caller, QStringLiteral("^Parlino$"), 0)) {
                m_session.key(box, QStringLiteral("Return"));
            }
            m_session.key(mainWindow, QStringLiteral("ctrl+t"));
            // "Chat with ...?" first, then either the call or "... is not online!".
            const QStringList ask = windowsOf(caller, QStringLiteral("^Parlino$"), 10000);
            if (ask.isEmpty()) continue;
            m_session.key(ask.last(), QStringLiteral("Return"));
            const QString request = m_session.waitForWindow(QStringLiteral("^Chat Request!$"), 6000);
            if (!request.isEmpty()) return request;
        }
        return {};
    }

    // The caller calls the one person of its list, who says Yes in the real
    // request dialog; both logs then name the called one by calleeAt, the
    // address that one told. Fails the test otherwise.
    void callAndAccept(ProgramRun& callerRun, const Person& caller, const Person& callee, const QString& calleeAt)
    {
        const QString callerWindow =
            windowsOf(callerRun, QStringLiteral("^%1.pnl - Parlino$").arg(caller.name.toLower()), 0).value(0);
        QVERIFY(!callerWindow.isEmpty());
        const QString request = callUntilAsked(callerRun, callerWindow);
        QVERIFY2(!request.isEmpty(), qPrintable(callee.name + QStringLiteral("'s program was never asked")));
        QVERIFY(m_session.key(request, QStringLiteral("Return")));
        const QByteArray at = calleeAt.toUtf8(), name = callee.name.toUtf8();
        QTRY_VERIFY_WITH_TIMEOUT(FileBytes(callerRun.logsFolder() + QStringLiteral("/Group Chat Log.txt"))
                                     .contains("Parlino session initiated with: " + name + " at " + at + "!"),
                                 20000);
    }

    // The called one's log of the chat: the greeting names it at the address it told.
    static void greetedAt(const ProgramRun& calleeRun, const Person& caller, const Person& callee,
                          const QString& calleeAt)
    {
        const QString log = calleeRun.logsFolder() + QLatin1Char('/') + caller.id + QStringLiteral(".txt");
        QTRY_VERIFY2_WITH_TIMEOUT(FileBytes(log).contains("Hi " + callee.name.toUtf8() + " at " + calleeAt.toUtf8()
                                                          + "! Parlino session initiated"),
                                  FileBytes(log).constData(), 20000);
    }

    static bool forwards(const NetLab& lab, const QString& router, const QHostAddress& home)
    {
        return lab.routerForwardings(router).contains(home.toString() + QStringLiteral(":18234"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString why = NetLab::unavailableReason(); !why.isEmpty()) QSKIP(qPrintable(why));
        if (const QString why = PrivateX11Folder(); !why.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("netlab: skipped: no display folder of its own (%1)").arg(why)));
        }
        QString why;
        if (!m_session.start(&why)) QSKIP(qPrintable(why));
    }

    void homeToHomeThroughMappedPorts_data()
    {
        QTest::addColumn<bool>("annCalls");
        QTest::addColumn<int>("lossPercent");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("home A calls home B") << true << 0 << 0;
        QTest::newRow("home B calls home A") << false << 0 << 0;
        QTest::newRow("under 10 % loss and 100 ms delay") << true << 10 << 100;
    }
    void homeToHomeThroughMappedPorts()
    {
        QFETCH(bool, annCalls);
        QFETCH(int, lossPercent);
        QFETCH(int, delayMs);
        NetLab lab;
        NetLab::Options options;
        options.directoryProgram = BinDir() + QStringLiteral("/parlino-directory");
        options.lossPercent = lossPercent;
        options.delayMs = delayMs;
        QString why;
        QVERIFY2(lab.up(options, &why), qPrintable(why));

        const Person ann{QStringLiteral("Ann"), QStringLiteral("ann@example.org"), QStringLiteral("a1"),
                         NetLab::RouterA};
        const Person bob{QStringLiteral("Bob"), QStringLiteral("bob@example.org"), QStringLiteral("b1"),
                         NetLab::RouterB};
        const Person& caller = annCalls ? ann : bob;
        const Person& callee = annCalls ? bob : ann;
        ProgramRun callerRun(m_session, caller.name.toLower());
        ProgramRun calleeRun(m_session, callee.name.toLower());

        // The one called comes online first; its router forwards its ports
        // once it has asked, and its registration names the port others reach.
        QVERIFY(startAt(lab, calleeRun, callee, caller.name, caller.id, true));
        const QString calleeRouter = callee.host == QLatin1String("a1") ? QStringLiteral("ra") : QStringLiteral("rb");
        const QString callerRouter = calleeRouter == QLatin1String("ra") ? QStringLiteral("rb") : QStringLiteral("ra");
        QTRY_VERIFY_WITH_TIMEOUT(forwards(lab, calleeRouter, NetLab::HomeHost), kMappedMs);
        QVERIFY(startAt(lab, callerRun, caller, callee.name, callee.id, true));
        QTRY_VERIFY_WITH_TIMEOUT(forwards(lab, callerRouter, NetLab::HomeHost), kMappedMs);

        // Each program says where others reach it.
        for (auto [run, who] : {std::pair{&callerRun, &caller}, std::pair{&calleeRun, &callee}}) {
            const QByteArray said =
                QStringLiteral("Reachable at %1:18234 (router port mapping)").arg(who->outside.toString()).toUtf8();
            QTRY_VERIFY2_WITH_TIMEOUT(run->output().contains(said), run->output().constData(), 10000);
        }

        // The call, answered Yes; both logs name the other side by the
        // address it can be reached at, and the chat is encrypted.
        const QString at = callee.outside.toString();
        callAndAccept(callerRun, caller, callee, at);
        if (QTest::currentTestFailed()) return;
        greetedAt(calleeRun, caller, callee, at);
        if (QTest::currentTestFailed()) return;
        const QString calleePrivate =
            m_session.waitForWindow(QStringLiteral("^(\\([0-9]+\\) )?Parlino - %1$").arg(caller.id), 15000);
        QVERIFY2(!calleePrivate.isEmpty(), "the called program's private window did not open");
        const QString callerLog = callerRun.logsFolder() + QStringLiteral("/Group Chat Log.txt");
        const QString calleeLog = calleeRun.logsFolder() + QLatin1Char('/') + caller.id + QStringLiteral(".txt");
        QVERIFY2(FileBytes(callerLog).contains("\tEncrypted with " + callee.id.toUtf8() + " (key "),
                 FileBytes(callerLog).constData());
        QVERIFY2(FileBytes(calleeLog).contains("\tEncrypted with " + caller.id.toUtf8() + " (key "),
                 FileBytes(calleeLog).constData());
        // The line is in the sender's own log once it was typed and sent (a
        // keystroke sent while the new window took the focus is typed again);
        // over a lossy link it may then take the system's retries to arrive.
        for (int attempt = 0; attempt < 3; ++attempt) {
            QVERIFY(m_session.type(calleePrivate, QStringLiteral("over the routers")));
            QVERIFY(m_session.key(calleePrivate, QStringLiteral("Return")));
            if (QTest::qWaitFor([&] { return FileBytes(calleeLog).contains("over the routers"); }, 5000)) break;
        }
        QVERIFY2(FileBytes(calleeLog).contains("over the routers"), FileBytes(calleeLog).constData());
        QTRY_VERIFY2_WITH_TIMEOUT(FileBytes(callerLog).contains("over the routers"), FileBytes(callerLog).constData(),
                                  kLinkMs);

        // An alert from the caller, which knows where the other is: all its
        // green contacts, through the other's router.
        const QString callerWindow = windowsOf(callerRun, QStringLiteral("\\.pnl - Parlino$"), 0).value(0);
        QVERIFY(m_session.key(callerWindow, QStringLiteral("ctrl+b")));
        const QString sendAlert = m_session.waitForWindow(QStringLiteral("^Send Alert$"));
        QVERIFY(!sendAlert.isEmpty());
        QVERIFY(m_session.type(sendAlert, QStringLiteral("Lunch?")));
        QVERIFY(m_session.key(sendAlert, QStringLiteral("Tab space")));
        QVERIFY2(m_session.waitForNoWindow(QStringLiteral("^Send Alert$")), "the alert was not sent");
        // Over a lossy link a lost packet of the connection's opening costs
        // seconds of the system's retries.
        QVERIFY2(!windowsOf(calleeRun, QStringLiteral("^Alert!$"), kLinkMs).isEmpty(),
                 "the called program did not show the alert");
        QTRY_VERIFY_WITH_TIMEOUT(FileBytes(callerLog).contains("The alert sent to \"" + callee.id.toUtf8()
                                                               + "\" at address " + at.toUtf8() + " was received."),
                                 kLinkMs);

        QVERIFY(callerRun.terminate(20000));
        QVERIFY(calleeRun.terminate(20000));
        // The routers forget the mappings at the programs' exit.
        QCOMPARE(lab.routerForwardings(QStringLiteral("ra")).count(QStringLiteral("dnat ip to")), 0);
        QCOMPARE(lab.routerForwardings(QStringLiteral("rb")).count(QStringLiteral("dnat ip to")), 0);
    }

    // Two computers behind one router: each gets its own outside chat port,
    // and between them, at their LAN addresses, each is told the other's
    // own address, so the chat stays inside the home.
    void twoHostsBehindOneRouterChatDirectly()
    {
        NetLab lab;
        QString why;
        QVERIFY2(lab.up({}, &why), qPrintable(why));
        const Person ann{QStringLiteral("Ann"), QStringLiteral("ann@example.org"), QStringLiteral("a1"),
                         NetLab::RouterA};
        const Person amy{QStringLiteral("Amy"), QStringLiteral("amy@example.org"), QStringLiteral("a2"),
                         NetLab::RouterA};
        ProgramRun annRun(m_session, QStringLiteral("ann"));
        ProgramRun amyRun(m_session, QStringLiteral("amy"));
        QVERIFY(startAt(lab, annRun, ann, amy.name, NetLab::SecondHost.toString(), false));
        QTRY_VERIFY_WITH_TIMEOUT(forwards(lab, QStringLiteral("ra"), NetLab::HomeHost), kMappedMs);
        QVERIFY(startAt(lab, amyRun, amy, ann.name, NetLab::HomeHost.toString(), false));
        QTRY_VERIFY_WITH_TIMEOUT(forwards(lab, QStringLiteral("ra"), NetLab::SecondHost), kMappedMs);
        // Ann has the router's 18234; Amy is told another outside port.
        QTRY_VERIFY2_WITH_TIMEOUT(annRun.output().contains("Reachable at 198.18.0.11:18234 (router port mapping)"),
                                  annRun.output().constData(), 10000);
        const QRegularExpression amyAt(
            QStringLiteral("Reachable at 198\\.18\\.0\\.11:(\\d+) \\(router port mapping\\)"));
        QTRY_VERIFY2_WITH_TIMEOUT(amyAt.match(QString::fromUtf8(amyRun.output())).hasMatch(),
                                  amyRun.output().constData(), 10000);
        QVERIFY(amyAt.match(QString::fromUtf8(amyRun.output())).captured(1) != QLatin1String("18234"));

        // Amy answers with her own address, and Ann greets her there.
        callAndAccept(annRun, ann, amy, NetLab::SecondHost.toString());
        if (QTest::currentTestFailed()) return;
        greetedAt(amyRun, ann, amy, NetLab::SecondHost.toString());
        if (QTest::currentTestFailed()) return;
        QVERIFY(annRun.terminate(20000));
        QVERIFY(amyRun.terminate(20000));
    }

    // Two computers behind one router, both with the directory: Bob, in
    // another home, finds the second one at the outside port her
    // registration named and calls her there, while the first one finds Bob
    // and calls him: both are registered, and both get their answers.
    void twoHostsBehindOneRouterBothRegistered()
    {
        NetLab lab;
        NetLab::Options options;
        options.directoryProgram = BinDir() + QStringLiteral("/parlino-directory");
        QString why;
        QVERIFY2(lab.up(options, &why), qPrintable(why));
        const Person ann{QStringLiteral("Ann"), QStringLiteral("ann@example.org"), QStringLiteral("a1"),
                         NetLab::RouterA};
        const Person amy{QStringLiteral("Amy"), QStringLiteral("amy@example.org"), QStringLiteral("a2"),
                         NetLab::RouterA};
        const Person bob{QStringLiteral("Bob"), QStringLiteral("bob@example.org"), QStringLiteral("b1"),
                         NetLab::RouterB};
        ProgramRun annRun(m_session, QStringLiteral("ann"));
        ProgramRun amyRun(m_session, QStringLiteral("amy"));
        ProgramRun bobRun(m_session, QStringLiteral("bob"));
        QVERIFY(startAt(lab, annRun, ann, bob.name, bob.id, true));
        QTRY_VERIFY_WITH_TIMEOUT(forwards(lab, QStringLiteral("ra"), NetLab::HomeHost), kMappedMs);
        QVERIFY(startAt(lab, amyRun, amy, bob.name, bob.id, true));
        QTRY_VERIFY_WITH_TIMEOUT(forwards(lab, QStringLiteral("ra"), NetLab::SecondHost), kMappedMs);
        QVERIFY(startAt(lab, bobRun, bob, amy.name, amy.id, true));
        QTRY_VERIFY_WITH_TIMEOUT(forwards(lab, QStringLiteral("rb"), NetLab::HomeHost), kMappedMs);

        // Bob reaches Amy through her router, at her own outside port.
        callAndAccept(bobRun, bob, amy, NetLab::RouterA.toString());
        if (QTest::currentTestFailed()) return;
        greetedAt(amyRun, bob, amy, NetLab::RouterA.toString());
        if (QTest::currentTestFailed()) return;
        // Ann, beside her, learns where Bob is and calls him.
        callAndAccept(annRun, ann, bob, NetLab::RouterB.toString());
        if (QTest::currentTestFailed()) return;
        QVERIFY(annRun.terminate(20000));
        QVERIFY(amyRun.terminate(20000));
        QVERIFY(bobRun.terminate(20000));
    }

    void homeWithoutMappingsCallsAPublicHost()
    {
        NetLab lab;
        QString why;
        QVERIFY2(lab.up({}, &why), qPrintable(why));
        const Person carl{QStringLiteral("Carl"), QStringLiteral("carl@example.org"), QStringLiteral("c1"), {}};
        const Person pat{QStringLiteral("Pat"), QStringLiteral("pat@example.org"), QStringLiteral("peer"),
                         NetLab::Peer};
        ProgramRun carlRun(m_session, QStringLiteral("carl"));
        ProgramRun patRun(m_session, QStringLiteral("pat"));
        // Without a directory: each names the other by address.
        QVERIFY(startAt(lab, patRun, pat, carl.name, NetLab::RouterC.toString(), false));
        QVERIFY(startAt(lab, carlRun, carl, pat.name, NetLab::Peer.toString(), false));
        QTRY_VERIFY2_WITH_TIMEOUT(patRun.output().contains("Parlino: Reachable directly"), patRun.output().constData(),
                                  20000);
        QTRY_VERIFY2_WITH_TIMEOUT(carlRun.output().contains("Parlino: Others cannot reach you: your router did not "
                                                            "map a port. You can still call people who are "
                                                            "reachable."),
                                  carlRun.output().constData(), 30000);

        // Pat's side has the chat with Carl's ID, greeted at Pat's own address.
        callAndAccept(carlRun, carl, pat, NetLab::Peer.toString());
        if (QTest::currentTestFailed()) return;
        greetedAt(patRun, carl, pat, NetLab::Peer.toString());
        if (QTest::currentTestFailed()) return;
        QVERIFY(carlRun.terminate(20000));
        QVERIFY(patRun.terminate(20000));
    }
};

QTEST_GUILESS_MAIN(TestLabPrograms)
#include "test_lab_programs.moc"
