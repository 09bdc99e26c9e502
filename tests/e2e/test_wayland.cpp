// A real program as a native Wayland client, on a private headless weston:
// its listeners come up, the compositor shows its main window (with the
// built-in banner drawn in it), the first-run dialog and a chat request a
// peer makes, no warning box comes, and SIGTERM ends it cleanly. Skipped,
// saying why, where weston cannot start.
#include "DesktopSession.h"
#include "ProgramFiles.h"
#include "ScreenPictures.h"
#include "ScriptedPeer.h"
#include "WaylandSession.h"

#include "banner/BuiltInBanner.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QtEndian>

namespace {

const QString kProgram = BinDir() + QStringLiteral("/parlino");
const QString kAddress = QStringLiteral("127.0.6.90");
const QString kPeerAddress = QStringLiteral("127.0.6.91");
constexpr int kStartMs = 30000;
constexpr int kWait = 10000;

// Whether a socket of this network namespace is bound to address:port (TCP:
// listening), as the kernel lists them.
bool Bound(const QString& table, const QString& address, quint16 port)
{
    QFile f(QStringLiteral("/proc/net/") + table);
    if (!f.open(QIODevice::ReadOnly)) return false;
    // "  0: 5A06007F:4739 00000000:0000 0A ...": the address's bytes in
    // network order read as a number of this host, the port, then the state.
    const quint32 ip = QHostAddress(address).toIPv4Address();
    const QString local = QStringLiteral("%1:%2")
                              .arg(qToBigEndian(ip), 8, 16, QLatin1Char('0'))
                              .arg(port, 4, 16, QLatin1Char('0'))
                              .toUpper();
    const bool tcp = table == QLatin1String("tcp");
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && QString::fromLatin1(fields[1]) == local && (!tcp || fields[3] == "0A")) return true;
    }
    return false;
}

bool Listening(const QString& address)
{
    for (quint16 port : {18234, 18235, 18232, 18233}) {
        if (!Bound(QStringLiteral("tcp"), address, port)) return false;
    }
    return Bound(QStringLiteral("udp"), address, 18231);
}

}  // namespace

class TestWayland : public QObject
{
    Q_OBJECT
    WaylandSession m_session;

    void startWithIdentity(ProgramRun& run, const QStringList& args)
    {
        run.writeSettings({{"useDirectory", "0"}, {"EmailAddress", "ann@example.org"}, {"NickName", "Ann"}});
        QVERIFY(run.start(kProgram, QStringList{QStringLiteral("--listen-address"), kAddress} + args));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        if (!m_session.start(&why)) QSKIP(qPrintable(why));
    }

    void mainWindowIsShownAndSigtermEndsIt()
    {
        ProgramRun ann(m_session.clientEnvironment(), QStringLiteral("ann"));
        const QString list = ann.home() + QStringLiteral("/friends.pnl");
        QVERIFY(WriteListFile(list, QStringLiteral("Bob"), QStringLiteral("bob@example.org")));
        startWithIdentity(ann, {list});

        QVERIFY2(QTest::qWaitFor([] { return Listening(kAddress); }, kStartMs), "the program's ports do not listen");
        QVERIFY2(m_session.waitForWindow(QStringLiteral("^friends.pnl - Parlino$"), kStartMs),
                 "the compositor does not show the main window");
        // Drawn, not only mapped: the built-in banner is on the output.
        const QImage banner = AsShownInBanner(BuiltInBannerImage());
        QVERIFY2(QTest::qWaitFor([&] { return FindPicture(m_session.screenshot(), banner).x() >= 0; }, kWait),
                 "the built-in banner is not on the screen");
        // Nothing that needs X (tray, key state, positions) has put up a box.
        QCOMPARE(m_session.windows(), QStringList{QStringLiteral("friends.pnl - Parlino")});

        QVERIFY2(ann.terminate(), "the program did not end with exit code 0 at SIGTERM");
        QVERIFY(m_session.waitForNoWindow(QStringLiteral("Parlino"), kWait));
        QVERIFY(!Listening(kAddress));
    }

    void firstRunDialogIsShown()
    {
        ProgramRun ann(m_session.clientEnvironment(), QStringLiteral("ann"));
        QVERIFY(ann.start(kProgram, {QStringLiteral("--listen-address"), kAddress}));
        QVERIFY2(m_session.waitForWindow(QStringLiteral("^Welcome to Parlino!"), kStartMs),
                 "the compositor does not show the first-run dialog");
        // A first start shows the default list.
        QVERIFY(m_session.waitForWindow(QStringLiteral("^Contacts.pnl - Parlino$"), kWait));
        // Its modal loop does not keep SIGTERM from ending the program.
        QVERIFY2(ann.terminate(), "the program did not end with exit code 0 at SIGTERM");
        QVERIFY(m_session.waitForNoWindow(QStringLiteral("Parlino"), kWait));
    }

    void aChatRequestIsAskedAndGoesWithItsPeer()
    {
        ProgramRun ann(m_session.clientEnvironment(), QStringLiteral("ann"));
        startWithIdentity(ann, {});
        QVERIFY(QTest::qWaitFor([] { return Listening(kAddress); }, kStartMs));
        QVERIFY(m_session.waitForWindow(QStringLiteral("^Contacts.pnl - Parlino$"), kStartMs));

        ScriptedPeer bob(kPeerAddress);
        bob.connectTo(kAddress, 18234);
        QTRY_COMPARE_WITH_TIMEOUT(bob.received.value(0), QByteArray("INIT"), kWait);
        bob.send(QStringLiteral("RQST @Name: bob@example.org (Bob)\n@Address: %1:18234\n@Key: NotYet")
                     .arg(kPeerAddress)
                     .toUtf8());
        QVERIFY2(m_session.waitForWindow(QStringLiteral("^Chat Request!$"), kWait),
                 "the compositor does not show the chat request");
        // The requester gives up: its question goes.
        bob.close();
        QVERIFY2(m_session.waitForNoWindow(QStringLiteral("^Chat Request!$"), kWait), "the chat request stays");
        QCOMPARE(m_session.windows(), QStringList{QStringLiteral("Contacts.pnl - Parlino")});
        QVERIFY2(ann.terminate(), "the program did not end with exit code 0 at SIGTERM");
    }
};

QTEST_GUILESS_MAIN(TestWayland)
#include "test_wayland.moc"
