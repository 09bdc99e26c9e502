// One running copy per user and display, with real programs on a private X
// display with a window manager (openbox): a second start with a list file hands it to the copy that runs
// and ends; the first opens the list and comes to the front. The start a
// desktop makes for a double-click or "Open with" (the Exec line of the
// installed desktop entry) does the same. A copy with another
// --listen-address runs on its own. Addresses 127.0.6.130-139.
#include "DesktopSession.h"
#include "ProgramFiles.h"

#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

const QString kProgram = BinDir() + QStringLiteral("/parlino");
const QString kAddress = QStringLiteral("127.0.6.130");
const QString kOtherAddress = QStringLiteral("127.0.6.131");
constexpr int kStartMs = 30000;

// The program's command of the desktop entry, its %f replaced by the file.
QStringList desktopCommand(const QString& file)
{
    QFile entry(QString::fromLocal8Bit(qgetenv("PARLINO_SOURCE_DIR")) + QStringLiteral("/resources/parlino.desktop"));
    if (!entry.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : entry.readAll().split('\n')) {
        if (!line.startsWith("Exec=")) continue;
        QStringList words = QString::fromUtf8(line.mid(5)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (QString& w : words) w.replace(QStringLiteral("%f"), file);
        return words;
    }
    return {};
}

}  // namespace

class TestOneCopy : public QObject
{
    Q_OBJECT
    DesktopSession m_session;

    // A later start in the first copy's own environment (same user, home and
    // display); true when it ended by itself with exit code 0, soon.
    bool laterStart(ProgramRun& first, const QStringList& args)
    {
        QProcess later;
        later.setProcessEnvironment(first.process().processEnvironment());
        later.setProcessChannelMode(QProcess::ForwardedChannels);
        later.start(kProgram, args);
        if (!later.waitForFinished(15000)) {
            later.kill();
            later.waitForFinished(2000);
            return false;
        }
        return later.exitStatus() == QProcess::NormalExit && later.exitCode() == 0;
    }

    // The window the window manager has made active.
    QString focused() const { return m_session.xdotool({QStringLiteral("getactivewindow")}).trimmed(); }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        if (!m_session.start(&why) || !m_session.startWindowManager(&why)) QSKIP(qPrintable(why));
    }

    void aSecondStartHandsItsListOver()
    {
        ProgramRun ann(m_session, QStringLiteral("ann"));
        ann.writeSettings({{"useDirectory", "0"}, {"EmailAddress", "ann@example.org"}, {"NickName", "Ann"}});
        const QString first = ann.home() + QStringLiteral("/first.pnl");
        const QString second = ann.home() + QStringLiteral("/second.pnl");
        const QString third = ann.home() + QStringLiteral("/third.pnl");
        QVERIFY(WriteListFile(first, QStringLiteral("Bob"), QStringLiteral("bob@example.org")));
        QVERIFY(WriteListFile(second, QStringLiteral("Cy"), QStringLiteral("cy@example.org")));
        QVERIFY(WriteListFile(third, QStringLiteral("Dee"), QStringLiteral("dee@example.org")));
        QVERIFY(ann.start(kProgram, {QStringLiteral("--listen-address"), kAddress, first}));
        const QString window = m_session.waitForWindow(QStringLiteral("^first.pnl - Parlino$"), kStartMs);
        QVERIFY(!window.isEmpty());

        // Another copy (another listen address: another user of this machine,
        // or a test) runs on its own beside it, and has the focus.
        ProgramRun bob(m_session, QStringLiteral("bob"));
        bob.writeSettings({{"useDirectory", "0"}, {"EmailAddress", "bob@example.org"}, {"NickName", "Bob"}});
        QVERIFY(bob.start(kProgram, {QStringLiteral("--listen-address"), kOtherAddress}));
        const QString other = m_session.waitForWindow(QStringLiteral("^Contacts.pnl - Parlino$"), kStartMs);
        QVERIFY2(!other.isEmpty(), "the copy on another address did not start");
        QVERIFY(m_session.focus(other));
        QTRY_COMPARE_WITH_TIMEOUT(focused(), other, 5000);

        // parlino second.pnl, from a terminal: handed over, and the start ends.
        QVERIFY2(laterStart(ann, {QStringLiteral("--listen-address"), kAddress, second}),
                 "the second start did not end by itself");
        QVERIFY(!m_session.waitForWindow(QStringLiteral("^second.pnl - Parlino$")).isEmpty());
        QCOMPARE(m_session.waitForWindows(QStringLiteral("^[a-z]+\\.pnl - Parlino$")).size(), 2);
        // The first copy came to the front.
        QTRY_COMPARE_WITH_TIMEOUT(focused(), window, 5000);

        // As a double-click or "Open with" starts it, from the desktop entry
        // (with this test's own loopback address, as every copy here has).
        QStringList command = desktopCommand(third);
        QCOMPARE(command.value(0), QStringLiteral("parlino"));
        command.removeFirst();
        QVERIFY2(laterStart(ann, QStringList{QStringLiteral("--listen-address"), kAddress} + command),
                 "the start from the desktop entry did not end by itself");
        QVERIFY(!m_session.waitForWindow(QStringLiteral("^third.pnl - Parlino$")).isEmpty());

        // A plain start only brings the running copy up.
        QVERIFY(m_session.focus(other));
        QTRY_COMPARE_WITH_TIMEOUT(focused(), other, 5000);
        QVERIFY(laterStart(ann, {QStringLiteral("--listen-address"), kAddress}));
        QTRY_COMPARE_WITH_TIMEOUT(focused(), window, 5000);
        QCOMPARE(m_session.windowTitle(window), QStringLiteral("third.pnl - Parlino"));

        QVERIFY(bob.process().state() == QProcess::Running);
        QVERIFY(ann.terminate());
        QVERIFY(bob.terminate());
        // Gone with its copy: the next start is the first again.
        QVERIFY(ann.start(kProgram, {QStringLiteral("--listen-address"), kAddress, first}));
        QVERIFY(!m_session.waitForWindow(QStringLiteral("^first.pnl - Parlino$"), kStartMs).isEmpty());
        QVERIFY(ann.terminate());
    }
};

QTEST_GUILESS_MAIN(TestOneCopy)
#include "test_one_copy.moc"
