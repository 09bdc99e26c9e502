// Drives real Parlino programs on a desktop that scripts/screenshots set up
// (an X display with a window manager, a session bus with a keyring, a
// directory server) to the states the documentation shows, and saves each
// window with its frame, or a window with its dialog, as a PNG.
//
// Not a test: it is run by scripts/screenshots, which passes DISPLAY,
// PARLINO_BIN_DIR, PARLINO_SCREENSHOT_DIR (where the pictures go) and
// PARLINO_SCREENSHOT_DIRECTORY (host:port of the directory server). Each
// program has a session bus and keyring of its own, as each person has at
// their desk. Each scene is one slot; a scene that cannot reach its state
// fails and the others still run.
#include "DesktopSession.h"
#include "NetLab.h"
#include "PrivateKeyring.h"
#include "ProgramFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

namespace {

const QString kProgram = BinDir() + QStringLiteral("/parlino");
constexpr int kStartMs = 30000;
// Addresses of this tool's programs (CONTRIBUTING: 127.0.20.1-19).
const QString kAnn = QStringLiteral("127.0.20.2");
const QString kBob = QStringLiteral("127.0.20.3");
const QString kCy = QStringLiteral("127.0.20.4");
const QString kNewcomer = QStringLiteral("127.0.20.5");

QString run(const QString& program, const QStringList& args, bool* ok = nullptr)
{
    QProcess p;
    p.start(program, args);
    const bool done = p.waitForFinished(20000);
    const bool good = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok) *ok = good;
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString captured(const QString& text, const QString& pattern)
{
    return QRegularExpression(pattern).match(text).captured(1);
}

// The frame the window manager drew around a window: the ancestor that is a
// child of the root window.
QString frameOf(const QString& window)
{
    QString w = window;
    for (int depth = 0; depth < 8; ++depth) {
        const QString tree = run(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), w});
        const QString root = captured(tree, QStringLiteral("Root window id: (0x[0-9a-f]+)"));
        const QString parent = captured(tree, QStringLiteral("Parent window id: (0x[0-9a-f]+)"));
        if (root.isEmpty() || parent.isEmpty() || parent == root) return w;
        w = parent;
    }
    return w;
}

// A window's place on the screen; the screen itself for an empty window.
QRect geometryOf(const QString& window)
{
    const QString info = run(QStringLiteral("xwininfo"), window.isEmpty() ? QStringList{QStringLiteral("-root")}
                                                                          : QStringList{QStringLiteral("-id"), window});
    return QRect(captured(info, QStringLiteral("Absolute upper-left X: +(-?\\d+)")).toInt(),
                 captured(info, QStringLiteral("Absolute upper-left Y: +(-?\\d+)")).toInt(),
                 captured(info, QStringLiteral("Width: (\\d+)")).toInt(),
                 captured(info, QStringLiteral("Height: (\\d+)")).toInt());
}

QByteArray bigFile(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x);
    }
    return bytes;
}

// One person's program, with a keyring of its own that outlives it.
struct Desk {
    Desk(const DesktopSession& session, const QString& name)
        : program(session, name)
    {
    }
    PrivateKeyring keyring;
    ProgramRun program;
};

// How much of a file on its way is in the recipient's home: the part file
// beside the chosen name, or the file once it is whole.
qint64 receivedAtBob(const QString& home)
{
    qint64 most = 0;
    QDirIterator it(home, {QStringLiteral("*Holiday photos.tar*")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        most = std::max(most, it.fileInfo().size());
    }
    return most;
}

}  // namespace

class Screenshots : public QObject
{
    Q_OBJECT
    DesktopSession m_session;
    QString m_out;
    QString m_directory;
    // The scene's programs: they stay until the scene's failure is pictured.
    std::vector<std::unique_ptr<Desk>> m_desks;
    std::unique_ptr<NetLab> m_lab;  // goes after the programs in it

    Desk& desk(const QString& name)
    {
        m_desks.push_back(std::make_unique<Desk>(m_session, name));
        return *m_desks.back();
    }

    // The window of one program (several show the same title).
    QString windowOf(ProgramRun& program, const QString& title, int ms = 15000) const
    {
        const QString pid = QString::number(program.process().processId());
        QElapsedTimer t;
        t.start();
        do {
            const QString out =
                m_session.xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                                   QStringLiteral("--pid"), pid, QStringLiteral("--name"), title});
            if (!out.isEmpty()) return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).last();
            QTest::qWait(100);
        } while (t.elapsed() < ms);
        return {};
    }

    // Brings the window to the front as a click on it would, through the
    // window manager, so its frame is drawn active and nothing covers it.
    void activate(const QString& window) const
    {
        m_session.xdotool({QStringLiteral("windowactivate"), window});
        QTest::qWait(400);  // the program repaints what was covered
    }

    // The windows' frames, together, as one picture named name.
    bool save(const QString& name, const QStringList& windows) const
    {
        for (const QString& w : windows) activate(w);
        QRect area;
        for (const QString& w : windows) area |= geometryOf(frameOf(w));
        area &= geometryOf(QString());
        if (area.isEmpty()) return false;
        bool ok = false;
        run(QStringLiteral("import"),
            {QStringLiteral("-display"), m_session.display(), QStringLiteral("-window"), QStringLiteral("root"),
             QStringLiteral("-crop"),
             QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y()),
             QStringLiteral("+repage"), m_out + QLatin1Char('/') + name},
            &ok);
        return ok;
    }

    // The keyring up, and the settings of a person who uses the directory.
    static bool configure(Desk& desk, const QString& directory, const QString& id, const QString& nick,
                          const QList<std::pair<QString, QString>>& more = {})
    {
        QString why;
        if (!desk.keyring.start(&why)) {
            qWarning("%s", qPrintable(why));
            return false;
        }
        desk.program.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), desk.keyring.address());
        const QStringList hostPort = directory.split(QLatin1Char(':'));
        desk.program.writeSettings({{"useDirectory", "1"},
                                    {"directoryServerV2", hostPort.value(0)},
                                    {"directoryServerPortV2", hostPort.value(1)},
                                    {"EmailAddress", id},
                                    {"NickName", nick}});
        if (!more.isEmpty()) desk.program.writeSettings(more);
        return true;
    }

    // Presses keys in the first window with the title until it goes.
    bool answer(ProgramRun& program, const QString& title, const QString& keys = QStringLiteral("Return"))
    {
        const QString w = windowOf(program, title);
        if (w.isEmpty()) return false;
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_session.key(w, keys);
            QElapsedTimer waited;
            waited.start();
            do {
                if (windowOf(program, title, 200) != w) return true;
            } while (waited.elapsed() < 5000);
        }
        return false;
    }

    // Moves the window so that its frame's corner is at x, y.
    void place(const QString& window, int x, int y) const
    {
        const QPoint inFrame = geometryOf(window).topLeft() - geometryOf(frameOf(window)).topLeft();
        m_session.xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), window,
                           QString::number(x + inFrame.x()), QString::number(y + inFrame.y())});
    }

    bool say(const QString& window, const QString& line)
    {
        return m_session.type(window, line) && m_session.key(window, QStringLiteral("Return"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_out = qEnvironmentVariable("PARLINO_SCREENSHOT_DIR");
        QVERIFY2(!m_out.isEmpty() && QDir().mkpath(m_out), "PARLINO_SCREENSHOT_DIR names no folder");
        m_directory = qEnvironmentVariable("PARLINO_SCREENSHOT_DIRECTORY");
        QVERIFY2(m_directory.count(QLatin1Char(':')) == 1, "PARLINO_SCREENSHOT_DIRECTORY is not host:port");
        m_session.useDisplay(qEnvironmentVariable("DISPLAY"));
    }

    // A scene ends its programs; one that failed leaves a picture of the whole screen in failed/.
    void cleanup()
    {
        const auto done = qScopeGuard([this] {
            m_desks.clear();
            m_lab.reset();
        });
        if (!QTest::currentTestFailed()) return;
        const QString dir = m_out + QStringLiteral("/failed");
        QDir().mkpath(dir);
        run(QStringLiteral("import"),
            {QStringLiteral("-display"), m_session.display(), QStringLiteral("-window"), QStringLiteral("root"),
             dir + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction()) + ".png"});
    }

    // A first start: the welcome dialog over the new main window.
    void firstStart()
    {
        Desk& first = desk(QStringLiteral("newcomer"));
        QString why;
        QVERIFY2(first.keyring.start(&why), qPrintable(why));
        ProgramRun& newcomer = first.program;
        newcomer.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), first.keyring.address());
        newcomer.removeKeyFile();
        QVERIFY(newcomer.start(kProgram, {QStringLiteral("--listen-address"), kNewcomer}));
        const QString welcome = windowOf(newcomer, QStringLiteral("^Welcome to Parlino"), kStartMs);
        QVERIFY2(!welcome.isEmpty(), "no welcome dialog");
        QVERIFY(save(QStringLiteral("welcome.png"), {welcome}));
        QVERIFY(newcomer.terminate());
    }

    // Three people online through the directory, a fourth offline: Ann
    // chats with Bob and Cy in her group chat, each of them answers in a
    // private window; then Ann's Preferences, History, an alert and a file.
    void conversation()
    {
        Desk& annDesk = desk(QStringLiteral("ann"));
        Desk& bobDesk = desk(QStringLiteral("bob"));
        Desk& cyDesk = desk(QStringLiteral("cy"));
        ProgramRun& ann = annDesk.program;
        ProgramRun& bob = bobDesk.program;
        ProgramRun& cy = cyDesk.program;
        QVERIFY(configure(annDesk, m_directory, QStringLiteral("ann@example.org"), QStringLiteral("Ann")));
        QVERIFY(configure(bobDesk, m_directory, QStringLiteral("bob@example.org"), QStringLiteral("Bob")));
        // Cy reads in a larger serif face with a wider tab: the names still line up.
        QVERIFY(configure(cyDesk, m_directory, QStringLiteral("cy@example.org"), QStringLiteral("Cy"),
                          {{"fontFace", "DejaVu Serif"}, {"fontSize", "13"}, {"tabWidth", "900"}}));
        QVERIFY(WriteListFile(ann.home() + QStringLiteral("/Friends.pnl"),
                              {{QStringLiteral("Bob"), QStringLiteral("bob@example.org"), 0x1f5fbf},
                               {QStringLiteral("Cy"), QStringLiteral("cy@example.org"), 0x2e8b57},
                               {QStringLiteral("Dee"), QStringLiteral("dee@example.org"), 0xb22222}}));
        QVERIFY(WriteListFile(bob.home() + QStringLiteral("/Friends.pnl"),
                              {{QStringLiteral("Ann"), QStringLiteral("ann@example.org"), 0x8b008b}}));
        QVERIFY(WriteListFile(cy.home() + QStringLiteral("/Friends.pnl"),
                              {{QStringLiteral("Ann"), QStringLiteral("ann@example.org"), 0x8b008b}}));
        const QString source = ann.home() + QStringLiteral("/Holiday photos.tar");
        constexpr qint64 fileSize = 96 * 1024 * 1024;
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.write(bigFile(fileSize)) == fileSize);
        }

        QVERIFY(bob.start(kProgram, {QStringLiteral("--listen-address"), kBob, bob.home() + "/Friends.pnl"}));
        QVERIFY(cy.start(kProgram, {QStringLiteral("--listen-address"), kCy, cy.home() + "/Friends.pnl"}));
        const QString bobMain = windowOf(bob, QStringLiteral("^Friends.pnl - Parlino$"), kStartMs);
        const QString cyMain = windowOf(cy, QStringLiteral("^Friends.pnl - Parlino$"), kStartMs);
        QVERIFY(!bobMain.isEmpty() && !cyMain.isEmpty());
        QTest::qWait(2500);  // their registrations
        QVERIFY(ann.start(kProgram, {QStringLiteral("--listen-address"), kAnn, ann.home() + "/Friends.pnl"}));
        const QString annMain = windowOf(ann, QStringLiteral("^Friends.pnl - Parlino$"), kStartMs);
        QVERIFY(!annMain.isEmpty());
        QTest::qWait(3000);  // Ann's questions about her people and their answers

        // Bob and Cy (the first two of the list) selected, Chat.
        QVERIFY(m_session.key(annMain, QStringLiteral("F6 Home shift+Down ctrl+t")));
        // "Are you sure you want to chat with ...?", once for each of them.
        QVERIFY(answer(ann, QStringLiteral("^Parlino$")));
        const QString request = windowOf(bob, QStringLiteral("^Chat Request!$"));
        QVERIFY2(!request.isEmpty(), "Bob was not asked");
        QVERIFY(save(QStringLiteral("chat-request.png"), {bobMain, request}));
        QVERIFY(answer(bob, QStringLiteral("^Chat Request!$")));
        QVERIFY(answer(ann, QStringLiteral("^Parlino$")));
        QVERIFY(answer(cy, QStringLiteral("^Chat Request!$")));
        const QString privateTitle = QStringLiteral("^(\\([0-9]+\\) )?Parlino - ann@example.org$");
        const QString bobPrivate = windowOf(bob, privateTitle);
        const QString cyPrivate = windowOf(cy, privateTitle);
        QVERIFY2(!bobPrivate.isEmpty() && !cyPrivate.isEmpty(), "no private windows");

        QVERIFY(say(bobPrivate, QStringLiteral("Hi Ann, Bob here. The train was late again.")));
        QVERIFY(say(cyPrivate, QStringLiteral("Hello both!")));
        QVERIFY(say(annMain, QStringLiteral("Hello Bob, hello Cy! Shall we meet on Saturday?")));
        QVERIFY(say(bobPrivate, QStringLiteral("Saturday suits me.")));
        QVERIFY(say(cyPrivate, QStringLiteral("Me too. At the market, ten o'clock?")));
        QVERIFY(say(annMain, QStringLiteral("Ten it is. I'll send you the photos from last time.")));
        const QString annLog = ann.logsFolder() + QStringLiteral("/Group Chat Log.txt");
        QTRY_VERIFY_WITH_TIMEOUT(FileBytes(annLog).contains("ten o'clock?"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            FileBytes(cy.logsFolder() + QStringLiteral("/ann@example.org.txt")).contains("I'll send you the photos"),
            10000);

        QVERIFY(save(QStringLiteral("main-window.png"), {annMain}));
        QVERIFY(save(QStringLiteral("private-chat.png"), {bobPrivate}));
        QVERIFY(save(QStringLiteral("font-change.png"), {cyPrivate}));

        // The Preferences pages, one picture each.
        QVERIFY(m_session.key(annMain, QStringLiteral("ctrl+p")));
        const QString prefs = windowOf(ann, QStringLiteral("^Preferences$"));
        QVERIFY2(!prefs.isEmpty(), "no Preferences");
        const QStringList pages{QStringLiteral("identity"), QStringLiteral("mail"), QStringLiteral("chat"),
                                QStringLiteral("directory"), QStringLiteral("general")};
        for (int i = 0; i < pages.size(); ++i) {
            if (i > 0) QVERIFY(m_session.key(prefs, QStringLiteral("ctrl+Tab")));
            // The mail page explains itself in a box the first time it is shown.
            if (!windowOf(ann, QStringLiteral("^Parlino$"), 1500).isEmpty())
                QVERIFY(answer(ann, QStringLiteral("^Parlino$")));
            QVERIFY(save(QStringLiteral("preferences-%1.png").arg(pages.at(i)), {prefs}));
        }
        QVERIFY(answer(ann, QStringLiteral("^Preferences$"), QStringLiteral("Escape")));

        // The History window, a word searched across the logs.
        QVERIFY(m_session.key(annMain, QStringLiteral("ctrl+h")));
        const QString history = windowOf(ann, QStringLiteral("^History - Parlino$"));
        QVERIFY2(!history.isEmpty(), "no History window");
        QVERIFY(m_session.type(history, QStringLiteral("Saturday")));
        QTest::qWait(1000);  // the search as typed, then Return opens the first hit
        QVERIFY(m_session.key(history, QStringLiteral("Return")));
        QTest::qWait(1000);
        QVERIFY(save(QStringLiteral("history.png"), {history}));
        QVERIFY(answer(ann, QStringLiteral("^History - Parlino$"), QStringLiteral("ctrl+f Escape Escape")));

        // An alert to everybody online.
        QVERIFY(m_session.key(annMain, QStringLiteral("ctrl+b")));
        const QString sendAlert = windowOf(ann, QStringLiteral("^Send Alert$"));
        QVERIFY2(!sendAlert.isEmpty(), "no Send Alert dialog");
        QVERIFY(m_session.type(sendAlert, QStringLiteral("Leaving in five minutes!")));
        QVERIFY(save(QStringLiteral("send-alert.png"), {sendAlert}));
        QVERIFY(m_session.key(sendAlert, QStringLiteral("Tab space")));
        const QString alert = windowOf(bob, QStringLiteral("^Alert!$"));
        QVERIFY2(!alert.isEmpty(), "no alert at Bob's");
        QVERIFY(save(QStringLiteral("alert.png"), {alert}));
        // An alert has no buttons: its close box, or Escape, ends it.
        QVERIFY(answer(bob, QStringLiteral("^Alert!$"), QStringLiteral("Escape")));
        QVERIFY(answer(cy, QStringLiteral("^Alert!$"), QStringLiteral("Escape")));

        // The list in its other views, through the View menu, then back.
        const QList<std::pair<QString, QString>> views{{QStringLiteral("i"), QStringLiteral("list-large-icons.png")},
                                                       {QStringLiteral("m"), QStringLiteral("list-small-icons.png")},
                                                       {QStringLiteral("l"), QStringLiteral("list-list.png")}};
        for (const auto& [key, name] : views) {
            QVERIFY(m_session.key(annMain, QStringLiteral("alt+v ") + key));
            QVERIFY(save(name, {annMain}));
        }
        QVERIFY(m_session.key(annMain, QStringLiteral("alt+v d")));

        // The About box, over the main window.
        QVERIFY(m_session.key(annMain, QStringLiteral("alt+h a")));
        const QString about = windowOf(ann, QStringLiteral("^About Parlino$"));
        QVERIFY2(!about.isEmpty(), "no About box");
        QVERIFY(save(QStringLiteral("about.png"), {about}));
        QVERIFY(answer(ann, QStringLiteral("^About Parlino$"), QStringLiteral("Escape")));

        // A file for Bob: his offer, then both progress windows partway. The
        // transfer is quicker than a picture, so Ann is held still (SIGSTOP)
        // at its start and let go in short steps until a third of the file is
        // at Bob's; then each side is pictured while the other one is held.
        QVERIFY(m_session.key(annMain, QStringLiteral("F6 Home ctrl+f")));
        const QString open = windowOf(ann, QStringLiteral("^Send File$"));
        QVERIFY2(!open.isEmpty(), "no Send File dialog");
        QVERIFY(m_session.type(open, source));
        QVERIFY(m_session.key(open, QStringLiteral("Return")));
        if (!m_session.waitForNoWindow(QStringLiteral("^Send File$"), 2000))
            QVERIFY(m_session.key(open, QStringLiteral("Return")));
        const QString offer = windowOf(bob, QStringLiteral("^File Request!$"));
        QVERIFY2(!offer.isEmpty(), "no File Request! at Bob's");
        QVERIFY(save(QStringLiteral("file-request.png"), {offer}));
        QVERIFY(answer(bob, QStringLiteral("^File Request!$")));
        const QString saveAs = windowOf(bob, QStringLiteral("^Save As$"));
        QVERIFY(!saveAs.isEmpty());
        const auto pid = [](ProgramRun& p) { return static_cast<pid_t>(p.process().processId()); };
        const auto goOn = qScopeGuard([&] {
            ::kill(pid(ann), SIGCONT);
            ::kill(pid(bob), SIGCONT);
        });
        QVERIFY(m_session.key(saveAs, QStringLiteral("Return")));
        // Ann is held at the first bytes Bob writes.
        QVERIFY(QTest::qWaitFor([&] { return receivedAtBob(bob.home()) > 0; }, 20000));
        ::kill(pid(ann), SIGSTOP);
        const QString receive = windowOf(bob, QStringLiteral("^Receive File$"));
        QVERIFY2(!receive.isEmpty(), "no progress at Bob's");
        QElapsedTimer stepping;
        stepping.start();
        while (receivedAtBob(bob.home()) < fileSize / 3 && stepping.elapsed() < 30000) {
            ::kill(pid(ann), SIGCONT);
            QTest::qWait(10);
            ::kill(pid(ann), SIGSTOP);
            QTest::qWait(40);
        }
        QVERIFY2(receivedAtBob(bob.home()) < fileSize, "the file went whole before it could be pictured");
        QTest::qWait(800);  // Bob takes what is on its way and shows it
        QVERIFY(save(QStringLiteral("file-receive.png"), {receive}));
        ::kill(pid(bob), SIGSTOP);
        ::kill(pid(ann), SIGCONT);
        const QString send = windowOf(ann, QStringLiteral("^Send File$"));
        QVERIFY2(!send.isEmpty(), "no progress at Ann's");
        QTest::qWait(1500);  // Ann fills what Bob does not take, and shows it
        QVERIFY(save(QStringLiteral("file-send.png"), {send}));
        ::kill(pid(bob), SIGCONT);
        QVERIFY(answer(bob, QStringLiteral("^Receive Complete$")));
        QVERIFY(answer(ann, QStringLiteral("^Send Complete$")));

        QVERIFY(ann.terminate());
        QVERIFY(bob.terminate());
        QVERIFY(cy.terminate());
    }

    // Ann and Bob at home, each behind a router of their own (the network
    // lab): their programs have the routers forward their ports, the
    // directory on the internet tells each where the other is, and they chat.
    void acrossRouters()
    {
        if (const QString why = NetLab::unavailableReason(); !why.isEmpty()) QSKIP(qPrintable(why));
        m_lab = std::make_unique<NetLab>();
        NetLab::Options options;
        options.directoryProgram = BinDir() + QStringLiteral("/parlino-directory");
        QString why;
        QVERIFY2(m_lab->up(options, &why), qPrintable(why));
        const QString directory = NetLab::Public.toString() + QStringLiteral(":18236");

        Desk& annDesk = desk(QStringLiteral("ann-a1"));
        Desk& bobDesk = desk(QStringLiteral("bob-b1"));
        ProgramRun& ann = annDesk.program;
        ProgramRun& bob = bobDesk.program;
        QVERIFY(configure(annDesk, directory, QStringLiteral("ann@example.org"), QStringLiteral("Ann")));
        QVERIFY(configure(bobDesk, directory, QStringLiteral("bob@example.org"), QStringLiteral("Bob")));
        QVERIFY(WriteListFile(ann.home() + QStringLiteral("/Friends.pnl"),
                              {{QStringLiteral("Bob"), QStringLiteral("bob@example.org"), 0x1f5fbf}}));
        QVERIFY(WriteListFile(bob.home() + QStringLiteral("/Friends.pnl"),
                              {{QStringLiteral("Ann"), QStringLiteral("ann@example.org"), 0x8b008b}}));
        const auto startOn = [&](ProgramRun& program, const QString& host) {
            const QString ip = QStandardPaths::findExecutable(
                QStringLiteral("ip"),
                {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")});
            return program.start(ip, m_lab->command(host, kProgram, {program.home() + QStringLiteral("/Friends.pnl")}));
        };
        QVERIFY(startOn(bob, QStringLiteral("b1")));
        const QString bobMain = windowOf(bob, QStringLiteral("^Friends.pnl - Parlino$"), kStartMs);
        QVERIFY(!bobMain.isEmpty());
        QTest::qWait(4000);  // Bob's port mappings and registration
        QVERIFY(startOn(ann, QStringLiteral("a1")));
        const QString annMain = windowOf(ann, QStringLiteral("^Friends.pnl - Parlino$"), kStartMs);
        QVERIFY(!annMain.isEmpty());
        QTest::qWait(5000);  // Ann's registration, and her question about Bob

        QVERIFY(m_session.key(annMain, QStringLiteral("F6 ctrl+a ctrl+t")));
        QVERIFY(answer(ann, QStringLiteral("^Parlino$")));
        QVERIFY2(answer(bob, QStringLiteral("^Chat Request!$"), QStringLiteral("Return")),
                 "Ann's request did not reach Bob through the routers");
        const QString bobPrivate = windowOf(bob, QStringLiteral("^(\\([0-9]+\\) )?Parlino - ann@example.org$"));
        QVERIFY(!bobPrivate.isEmpty());
        QVERIFY(say(bobPrivate, QStringLiteral("Hi Ann! Your router let me in.")));
        QVERIFY(say(annMain, QStringLiteral("Hello Bob, no server between us.")));
        QTRY_VERIFY_WITH_TIMEOUT(
            FileBytes(bob.logsFolder() + QStringLiteral("/ann@example.org.txt")).contains("no server between us"),
            15000);

        m_session.xdotool({QStringLiteral("windowminimize"), QStringLiteral("--sync"), bobMain});
        place(annMain, 0, 0);
        place(bobPrivate, 420, 300);
        QVERIFY(save(QStringLiteral("across-routers.png"), {annMain, bobPrivate}));
        QVERIFY(ann.terminate(20000));
        QVERIFY(bob.terminate(20000));
    }
};

QTEST_GUILESS_MAIN(Screenshots)
#include "screenshots.moc"
