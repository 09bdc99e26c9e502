#include "DesktopSession.h"
#include "ProgramFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

// The lines of a log with its date and time stamps replaced by "D" and "T".
QString logShape(const QByteArray& bytes)
{
    QString s = QString::fromUtf8(bytes);
    s.replace(QRegularExpression(QStringLiteral("\\d\\d/\\d\\d/\\d\\d")), QStringLiteral("D"));
    s.replace(QRegularExpression(QStringLiteral("\\d\\d:\\d\\d:\\d\\d")), QStringLiteral("T"));
    s.replace(QRegularExpression(QStringLiteral("\\(key (\\d{4} ){7}\\d{4}\\)")), QStringLiteral("(key K)"));
    return s;
}

const QString kProgram = BinDir() + QStringLiteral("/parlino");
constexpr int kStartMs = 30000;

}  // namespace

class TestTwoPrograms : public QObject
{
    Q_OBJECT
    DesktopSession m_session;

    // Selects the one person in the main window's list and asks to chat.
    void chatWithTheFirstPerson(const QString& mainWindow)
    {
        // The entry pane has the focus after start; F6 moves to the list.
        QVERIFY(m_session.key(mainWindow, QStringLiteral("F6 ctrl+a ctrl+t")));
        const QString ask = m_session.waitForWindow(QStringLiteral("^Parlino$"), 15000);
        QVERIFY2(!ask.isEmpty(), "no question before the chat starts");
        QVERIFY(m_session.key(ask, QStringLiteral("Return")));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        if (!m_session.start(&why)) QSKIP(qPrintable(why));
    }

    void hostIdsChatBothWays()
    {
        ProgramRun ann(m_session, QStringLiteral("ann"));
        ProgramRun bob(m_session, QStringLiteral("bob"));
        ann.writeSettings({{"EmailAddress", "ann@example.org"}, {"NickName", "Ann"}, {"useDirectory", "0"}});
        bob.writeSettings({{"EmailAddress", "bob@example.org"}, {"NickName", "Bob"}, {"useDirectory", "0"}});
        QVERIFY(WriteListFile(ann.home() + QStringLiteral("/ann.pnl"), QStringLiteral("Bob"),
                              QStringLiteral("127.0.0.102"), 0xFF0000));
        QVERIFY(WriteListFile(bob.home() + QStringLiteral("/bob.pnl"), QStringLiteral("Ann"),
                              QStringLiteral("127.0.0.101"), 0x008000));
        QVERIFY(ann.start(kProgram, {QStringLiteral("--listen-address"), QStringLiteral("127.0.0.101"),
                                     ann.home() + QStringLiteral("/ann.pnl")}));
        QVERIFY(bob.start(kProgram, {QStringLiteral("--listen-address"), QStringLiteral("127.0.0.102"),
                                     bob.home() + QStringLiteral("/bob.pnl")}));
        // A first start on a busy machine may take a while (font caches of a new home).
        const QString annWindow = m_session.waitForWindow(QStringLiteral("^ann.pnl - Parlino$"), kStartMs);
        const QString bobWindow = m_session.waitForWindow(QStringLiteral("^bob.pnl - Parlino$"), kStartMs);
        QVERIFY(!annWindow.isEmpty() && !bobWindow.isEmpty());

        chatWithTheFirstPerson(annWindow);
        // Bob is asked, through the real dialog, and says Yes (its default button).
        const QString request = m_session.waitForWindow(QStringLiteral("^Chat Request!$"));
        QVERIFY2(!request.isEmpty(), "the request dialog did not open");
        QVERIFY(m_session.key(request, QStringLiteral("Return")));
        // The accepting side always chats in a private window, titled with the
        // asker's ID (with no window manager to activate it, lines after the
        // greeting would count in its title).
        const QString bobPrivate =
            m_session.waitForWindow(QStringLiteral("^(\\([0-9]+\\) )?Parlino - ann@example.org$"));
        QVERIFY2(!bobPrivate.isEmpty(), "Bob's private window did not open");

        const QString annGroupLog = ann.logsFolder() + QStringLiteral("/Group Chat Log.txt");
        QTRY_VERIFY_WITH_TIMEOUT(FileBytes(annGroupLog).contains("Parlino session initiated with: Bob at 127.0.0.102!"),
                                 10000);
        QVERIFY(m_session.type(bobPrivate, QStringLiteral("hello from bob")));
        QVERIFY(m_session.key(bobPrivate, QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(FileBytes(annGroupLog).contains("hello from bob"), 10000);
        // Ann's group chat entry pane still has the focus.
        QVERIFY(m_session.type(annWindow, QStringLiteral("hi bob")));
        QVERIFY(m_session.key(annWindow, QStringLiteral("Return")));
        const QString bobLog = bob.logsFolder() + QStringLiteral("/ann@example.org.txt");
        QTRY_VERIFY_WITH_TIMEOUT(FileBytes(bobLog).contains("hi bob"), 10000);

        QCOMPARE(logShape(FileBytes(annGroupLog)),
                 QStringLiteral("******Log begins on: D at: T\r\n"
                                "\r\n"
                                "******Conversation begins on: D at: T\r\n"
                                "\r\n"
                                "\tEncrypted with 127.0.0.102 (key K)\r\n"
                                "\tParlino session initiated with: Bob at 127.0.0.102!\r\n"
                                "Bob:\thello from bob\r\n"
                                "Ann:\thi bob"));
        QCOMPARE(logShape(FileBytes(bobLog)),
                 QStringLiteral("******Conversation begins on: D at: T\r\n"
                                "\r\n"
                                "\tEncrypted with ann@example.org (key K)\r\n"
                                "Ann:\tHi Bob at 127.0.0.102! Parlino session initiated\r\n"
                                "Bob:\thello from bob\r\n"
                                "Ann:\thi bob"));
        // Ann's own file for Bob exists, empty: his lines went to the group log.
        QVERIFY(QFile::exists(ann.logsFolder() + QStringLiteral("/127.0.0.102.txt")));

        // Bob quits: Ann sees the session end in her group window.
        QVERIFY(bob.terminate());
        QTRY_VERIFY_WITH_TIMEOUT(
            FileBytes(annGroupLog).contains("Parlino session terminated with: Bob at 127.0.0.102."), 10000);
        QVERIFY(ann.terminate());
    }

    void theDirectoryTellsWhereToFindSomebody()
    {
        // A directory server of this test's own, on loopback.
        QTemporaryDir state;
        QProcess server;
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(BinDir() + QStringLiteral("/parlino-directory"),
                     {QStringLiteral("--listen"), QStringLiteral("127.0.0.110:18236"), QStringLiteral("--database"),
                      state.filePath(QStringLiteral("directory.sqlite")), QStringLiteral("--hash-cost"),
                      QStringLiteral("min")});
        QVERIFY(server.waitForStarted(5000));
        auto stopServer = qScopeGuard([&] {
            server.terminate();
            if (!server.waitForFinished(5000)) server.kill();
        });

        ProgramRun ann(m_session, QStringLiteral("ann"));
        ProgramRun bob(m_session, QStringLiteral("bob"));
        for (ProgramRun* p : {&ann, &bob}) {
            p->writeSettings(
                {{"useDirectory", "1"}, {"directoryServerV2", "127.0.0.110"}, {"directoryServerPortV2", "18236"}});
        }
        ann.writeSettings({{"EmailAddress", "ann@example.org"}, {"NickName", "Ann"}});
        bob.writeSettings({{"EmailAddress", "bob@example.org"}, {"NickName", "Bob"}});
        QVERIFY(WriteListFile(ann.home() + QStringLiteral("/ann.pnl"), QStringLiteral("Bob"),
                              QStringLiteral("bob@example.org"), 0xFF0000));
        QVERIFY(WriteListFile(bob.home() + QStringLiteral("/bob.pnl"), QStringLiteral("Ann"),
                              QStringLiteral("ann@example.org"), 0x008000));
        // Bob comes online first, so Ann's first question about him finds him.
        QVERIFY(bob.start(kProgram, {QStringLiteral("--listen-address"), QStringLiteral("127.0.0.112"),
                                     bob.home() + QStringLiteral("/bob.pnl")}));
        QVERIFY(!m_session.waitForWindow(QStringLiteral("^bob.pnl - Parlino$"), kStartMs).isEmpty());
        QTest::qWait(2500);
        QVERIFY(ann.start(kProgram, {QStringLiteral("--listen-address"), QStringLiteral("127.0.0.111"),
                                     ann.home() + QStringLiteral("/ann.pnl")}));
        const QString annWindow = m_session.waitForWindow(QStringLiteral("^ann.pnl - Parlino$"), kStartMs);
        QVERIFY(!annWindow.isEmpty());
        QTest::qWait(3000);  // Ann's query and its answer

        chatWithTheFirstPerson(annWindow);
        // Offline, Ann would be told "Bob" is not online; online, Bob is asked.
        const QString request = m_session.waitForWindow(QStringLiteral("^Chat Request!$"));
        QVERIFY2(!request.isEmpty(), "Ann did not reach Bob at the address the directory gave");
        QVERIFY(m_session.key(request, QStringLiteral("Return")));
        QVERIFY(!m_session.waitForWindow(QStringLiteral("^(\\([0-9]+\\) )?Parlino - ann@example.org$")).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(FileBytes(ann.logsFolder() + QStringLiteral("/Group Chat Log.txt"))
                                     .contains("Parlino session initiated with: Bob at 127.0.0.112!"),
                                 10000);
        QVERIFY(ann.terminate());
        QVERIFY(bob.terminate());
    }
};

QTEST_GUILESS_MAIN(TestTwoPrograms)
#include "test_two_programs.moc"
