#include "TestSupport.h"

#include "app/AppKeys.h"
#include "base/files/Folders.h"
#include "base/settings/SettingsKeys.h"
#include "base/ui/MessageBox.h"
#include "contacts/ContactKeys.h"
#include "contacts/KibbitDoc.h"
#include "portmapping/PortMappingKeys.h"
#include "portmapping/PortMappingTexts.h"
#include "prefs/PreferencesValues.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

namespace {

// Sets the listen address and leaves the other options at their defaults. The text must be a
// numeric address, since QHostAddress does not look up host names.
CKibbitApp::Options on(const char* address)
{
    CKibbitApp::Options o;
    o.listenAddress = QHostAddress(QString::fromLatin1(address));
    return o;
}

// True once a TCP connection completes within two seconds. The system completes the handshake from
// the listen queue, so this works although the listener lives in the same process and no event
// loop runs during the wait.
bool acceptsOn(const char* address, quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QString::fromLatin1(address), port);
    return s.waitForConnected(2000);
}

}  // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startAndStopRunInTheirOrder()
    {
        TestApp t;
        t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann@example.org"));
        t.settings().writeInt(Keys::DoNoDisturb, 1);
        QStringList steps;
        t.app.setTrace([&](const QString& s) { steps << s; });
        // What the main window finds when it is created: cached settings are
        // in, no network endpoint exists yet.
        bool listenersBeforeWindow = true;
        int dndAtWindow = -1;
        t.ui.onCreateMainWindow = [&] {
            listenersBeforeWindow = t.app.chatListener() != nullptr;
            dndAtWindow = t.app.flags().doNotDisturb.load();
            return true;
        };
        QVERIFY(t.start(on("127.0.0.31")));
        QVERIFY(!listenersBeforeWindow);
        QCOMPARE(dndAtWindow, 1);
        QCOMPARE(steps, QStringList({"keyboard", "settings", "branding", "cached settings", "main window", "secrets",
                                     "security key", "mailbox thread", "chat listener", "file listener",
                                     "alert listener", "directory socket and worker", "ad listener", "port mapping",
                                     "folders", "directory registration", "started"}));
        for (quint16 port : {18234, 18235, 18232, 18233})
            QVERIFY2(acceptsOn("127.0.0.31", port), qPrintable(QString::number(port)));
        QVERIFY(t.app.directory().socket()->state() == QAbstractSocket::BoundState);
        QVERIFY(t.app.mailbox().control().running());
        QVERIFY(t.app.directory().workerControl().running());
        QVERIFY(QFileInfo(AppFolders::logsFolder()).isDir());

        steps.clear();
        t.app.ExitInstance();
        QCOMPARE(steps, QStringList({"exit", "cached settings written", "mailbox thread stopped",
                                     "directory worker stopped", "port mappings removed", "directory socket closed",
                                     "signed off", "tasks deleted", "connections closed"}));
        QVERIFY(!t.app.mailbox().control().running());
        QVERIFY(!t.app.directory().workerControl().running());
        QVERIFY(!acceptsOn("127.0.0.31", 18234));
    }

    void noIdentityAsksForOne_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("storedId");
        QTest::newRow("done") << true << "john_smith";
        // Escape stores no identity, and the dialog count below shows that the question is not
        // repeated.
        QTest::newRow("escape") << false << "";
    }
    void noIdentityAsksForOne()
    {
        QFETCH(bool, answer);
        QFETCH(QString, storedId);
        TestApp t;
        QStringList steps;
        t.app.setTrace([&](const QString& s) { steps << s; });
        t.ui.identityAnswer = answer;
        // Spaces become underscores on the way into the settings: "john smith" is stored as
        // "john_smith" and "Big John" as "Big_John".
        t.ui.identityToEnter = {QStringLiteral("john smith"), QStringLiteral("Big John"), QStringLiteral("my word")};
        QVERIFY(t.start(on("127.0.0.32")));
        QCOMPARE(t.ui.identityDialogs, 1);
        // indexOf gives -1 for a step that was not traced, so this also fails if the question
        // never came.
        QVERIFY(steps.indexOf(QStringLiteral("ask identity")) > steps.indexOf(QStringLiteral("main window")));
        QCOMPARE(t.settings().readText(Keys::EmailAddress), storedId);
        if (answer) {
            QCOMPARE(t.settings().readText(Keys::NickName), QStringLiteral("Big_John"));
        } else {
            // Asks for the key itself, because reading its text would not tell a missing nickname
            // from an empty one.
            QVERIFY(!t.settings().contains(Keys::NickName));
        }
        QVERIFY(t.app.started());  // the program runs on either way
    }

    void shiftAtStartTurnsMailboxChecksOffForTheRun_data()
    {
        QTest::addColumn<bool>("shift");
        // One number serves two checks: the flag while the program runs and the setting after
        // exit. With Shift held both are 0, so the switched-off state is also what exit writes.
        QTest::addColumn<int>("storedLoop");
        QTest::newRow("shift held") << true << 0;
        QTest::newRow("plain start") << false << 1;
    }
    void shiftAtStartTurnsMailboxChecksOffForTheRun()
    {
        QFETCH(bool, shift);
        QFETCH(int, storedLoop);
        TestApp t;
        t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann"));
        // Must be in place before start, whose first traced step is the keyboard.
        t.keyboard.shift = shift;
        QVERIFY(t.start(on("127.0.0.33")));
        QCOMPARE(t.app.flags().shiftHeldAtStart.load(), shift ? 1 : 0);
        QCOMPARE(t.app.flags().mailboxAutoCheck.load(), storedLoop);
        t.app.ExitInstance();
        QCOMPARE(t.settings().readInt(Keys::requestLoop), storedLoop);
    }

    void cachedValuesAreWrittenAtExitOnly()
    {
        TestApp t;
        t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann"));
        QVERIFY(t.start(on("127.0.0.34")));
        t.app.flags().doNotDisturb.store(1);
        t.app.flags().soundsOn.store(0);
        t.app.flags().requestDelay.store(90);
        // The flag already holds 1 here, yet the key is absent: changing a flag touches memory,
        // and ExitInstance carries it to the settings.
        QVERIFY(!t.settings().contains(Keys::DoNoDisturb));
        t.app.ExitInstance();
        QCOMPARE(t.settings().readInt(Keys::DoNoDisturb), 1);
        QCOMPARE(t.settings().readInt(Keys::playSounds), 0);
        QCOMPARE(t.settings().readInt(Keys::requestDelay), 90);
    }

    void takenPortsLeaveTheirServiceSilent()
    {
        // A second instance on the same address: every port is taken.
        QTcpServer chat, file;
        // The test holds TCP 18234 and 18235 and UDP 18231. The alert port stays free, which is
        // why that listener is still expected to listen.
        QVERIFY(chat.listen(QHostAddress(QStringLiteral("127.0.0.35")), 18234));
        QVERIFY(file.listen(QHostAddress(QStringLiteral("127.0.0.35")), 18235));
        QUdpSocket directory;
        QVERIFY(directory.bind(QHostAddress(QStringLiteral("127.0.0.35")), 18231));
        TestApp t;
        t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann"));
        QVERIFY(t.start(on("127.0.0.35")));
        QVERIFY(t.ui.boxes.isEmpty());  // nothing is reported
        // A listener whose port was taken still exists but does not listen, so a non-null pointer
        // alone does not mean the service is up.
        QVERIFY(!t.app.chatListener()->isListening());
        QVERIFY(!t.app.fileListener()->isListening());
        QVERIFY(t.app.alertListener()->isListening());
        QVERIFY(t.app.started());
    }

    // The router is asked only with the setting on, and never from a loopback
    // address (there is no router to ask there); the Preferences check box
    // turns it off and on again while the program runs.
    void portMappingFollowsItsSetting_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<QString>("trace");
        QTest::addColumn<QString>("problem");
        QTest::newRow("on") << 1 << "port mapping" << PortMappingText::LoopbackOnly;
        QTest::newRow("off") << 0 << "port mapping off" << PortMappingText::TurnedOff;
    }
    void portMappingFollowsItsSetting()
    {
        QFETCH(int, setting);
        QFETCH(QString, trace);
        QFETCH(QString, problem);
        TestApp t;
        t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann@example.org"));
        t.settings().writeInt(Keys::usePortMapping, setting);
        QStringList steps;
        t.app.setTrace([&](const QString& s) { steps << s; });
        QVERIFY(t.start());
        QVERIFY(steps.contains(trace));
        QVERIFY(!t.app.portMapping().running());
        QCOMPARE(t.app.portMapping().result().problem, problem);
        QVERIFY(!t.app.portMapping().result().mapped());

        const PreferencesValues before = LoadPreferences(t.app.preferences());
        QCOMPARE(before.usePortMapping, setting != 0);
        PreferencesValues flipped = before;
        flipped.usePortMapping = !before.usePortMapping;
        ApplyPreferences(t.app.preferences(), before, flipped);
        QCOMPARE(t.app.portMapping().result().problem,
                 setting ? PortMappingText::TurnedOff : PortMappingText::LoopbackOnly);
        QCOMPARE(t.settings().readInt(Keys::usePortMapping), setting ? 0 : 1);
    }

    void deletingOldLogsKeepsThisRunsGroupLog()
    {
        TestApp t;
        t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann"));
        t.settings().writeInt(Keys::deleteLogsOnOpen, 1);
        // With the group chat view present, this run opens a group log of its own, which the
        // clean-up must not remove.
        t.ui.withGroupChatView = true;
        const QString logs = AppFolders::logsFolder();
        // The old logs have to exist before start, so the folder is made here first.
        QDir().mkpath(logs);
        for (const char* n : {"Group Chat Log.txt", "bob.txt"}) {
            QFile f(logs + QLatin1Char('/') + QLatin1String(n));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old conversation");
        }
        QVERIFY(t.start(on("127.0.0.39")));
        QVERIFY(!QFileInfo::exists(logs + QStringLiteral("/bob.txt")));
        const QByteArray group = FileBytes(logs + QStringLiteral("/Group Chat Log.txt"));
        // The old lines went with the clean-up; this run's header is there.
        QVERIFY(!group.contains("old conversation"));
        QVERIFY(group.startsWith("******Log begins on: "));
    }

    void failedMainWindowFailsTheStart()
    {
        TestApp t;
        // Returning false makes start fail. Listeners come after the window, so the chat listener
        // is still null, unlike one whose port was taken.
        t.ui.onCreateMainWindow = [] { return false; };
        QVERIFY(!t.start(on("127.0.0.36")));
        QVERIFY(!t.app.chatListener());
    }

    // A list a later start handed over opens as File > Open opens it (the
    // question about a changed list first), in the prompt queue's turn, and
    // the main window comes up; nothing to open only brings it up. One handed
    // over while the program was still starting opens once it has started.
    void aHandedListOpensAsFileOpenDoes_data()
    {
        QTest::addColumn<bool>("duringStart");
        QTest::addColumn<bool>("changed");
        QTest::newRow("running") << false << false;
        QTest::newRow("running, the list on screen changed") << false << true;
        QTest::newRow("while starting") << true << false;
    }
    void aHandedListOpensAsFileOpenDoes()
    {
        QFETCH(bool, duringStart);
        QFETCH(bool, changed);
        TestApp t;
        t.settings().writeInt(Keys::autoSaveList, 0);
        const QString list = t.dir.filePath(QStringLiteral("handed.pnl"));
        QFile f(list);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(QByteArray(2, '\0')) == 2);
        f.close();
        if (duringStart) t.app.openHandedList(list);
        QVERIFY(t.start(TestApp::defaultOptions()));
        if (changed) t.app.document()->AddContact(QStringLiteral("ann"), QString(), 0);
        t.ui.boxAnswers = {IDNO};
        if (!duringStart) t.app.openHandedList(list);
        QTRY_COMPARE(t.app.document()->GetPathName(), list);
        QCOMPARE(t.ui.mainWindowRaises, 1);
        QCOMPARE(t.ui.boxes.size(), changed ? 1 : 0);
        if (changed) QCOMPARE(t.ui.boxes[0].text, QStringLiteral("Save changes to Untitled?"));
        t.app.openHandedList(QString());
        QCOMPARE(t.ui.mainWindowRaises, 2);
        QCOMPARE(t.app.document()->GetPathName(), list);
    }

    void productTitle()
    {
        TestApp t;
        QCOMPARE(t.app.branding().productTitle(), QStringLiteral("Parlino"));
    }
};

// Supplies a QCoreApplication, enough for sockets and threads, so no display is needed.
QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
