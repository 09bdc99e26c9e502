#include "TestSupport.h"

#include "base/settings/SettingsKeys.h"
#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"
#include "base/ui/Notices.h"
#include "chat/ChatTexts.h"
#include "contacts/widgets/UserListTexts.h"
#include "prefs/PrefsTexts.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

class TestNotices : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aNoticeIsABoxWithTheUsersAnswer()
    {
        TestApp t;
        t.ui.boxAnswers = {IDNO};
        QCOMPARE(t.app.notices().ShowNotice(nullptr, QStringLiteral("Go on?"), QStringLiteral("Chat Error"), Mb::YesNo),
                 int(IDNO));
        QCOMPARE(t.ui.boxes.size(), 1);
        QCOMPARE(t.ui.boxes[0].text, QStringLiteral("Go on?"));
        QCOMPARE(t.ui.boxes[0].caption, QStringLiteral("Chat Error"));
        QCOMPARE(t.ui.boxes[0].type, Mb::YesNo);
    }

    void doNotDisturbTurnsNoticesIntoRedAlertLines_data()
    {
        QTest::addColumn<unsigned>("type");
        QTest::newRow("ok") << Mb::Ok;
        QTest::newRow("yes/no question") << (Mb::YesNo | Mb::IconQuestion);
        QTest::newRow("ok/cancel") << Mb::OkCancel;
    }
    void doNotDisturbTurnsNoticesIntoRedAlertLines()
    {
        QFETCH(unsigned, type);
        TestApp t;
        RecordingChatView group;
        t.app.chat().registerChatView(&group);
        // With this flag set nobody is asked, and the result is IDOK whatever buttons were
        // requested. A yes/no caller therefore gets neither IDYES nor IDNO.
        t.app.flags().doNotDisturb.store(1);
        QCOMPARE(t.app.notices().ShowNotice(nullptr, QStringLiteral("Sorry!"), QStringLiteral("Chat Refused"), type),
                 int(IDOK));
        QVERIFY(t.ui.boxes.isEmpty());
        QCOMPARE(group.lines().size(), 1);
        QCOMPARE(group.lines()[0].name, QStringLiteral("Alert:"));
        QCOMPARE(group.lines()[0].text, QStringLiteral("Sorry!"));
        QCOMPARE(group.lines()[0].colour, 255u);
    }

    void workerThreadNoticesAreShownByTheUiThread()
    {
        TestApp t;
        Qt::HANDLE boxThread = nullptr;
        // Runs when the box is shown and notes the thread, to be compared with the test's own
        // thread below.
        t.ui.onBox = [&](const ScriptedUi::Box&) { boxThread = QThread::currentThreadId(); };
        t.ui.boxAnswers = {IDCANCEL};
        // 0 means no answer yet. Button ids are not zero, so the wait below ends on any answer.
        std::atomic<int> result{0};
        std::thread worker([&] {
            result =
                t.app.notices().ShowNotice(nullptr, QStringLiteral("Mailbox"), QStringLiteral("POP3"), Mb::OkCancel);
        });
        // The wait keeps processing events, which the worker's box needs to be shown. Joining
        // first would block both threads.
        QTRY_VERIFY_WITH_TIMEOUT(result != 0, 5000);
        worker.join();
        QCOMPARE(result.load(), int(IDCANCEL));
        QCOMPARE(boxThread, QThread::currentThreadId());
    }

    void workerThreadAlertLinesArriveInOrder()
    {
        TestApp t;
        RecordingChatView group;
        t.app.chat().registerChatView(&group);
        t.app.flags().doNotDisturb.store(1);
        std::thread worker([&] {
            for (int i = 0; i < 50; ++i) t.app.notices().ShowNotice(nullptr, QString::number(i), QString(), Mb::Ok);
        });
        worker.join();
        // Shown (and logged) on the UI thread, in the order they came.
        QTRY_COMPARE(group.lines().size(), 50);
        const auto lines = group.lines();
        for (int i = 0; i < 50; ++i) QCOMPARE(lines[i].text, QString::number(i));
    }

    void workerNoticeDuringShutdownDoesNotDeadlock()
    {
        // The UI thread waits for the worker to stop while the worker waits
        // for its box: the box is given up and the worker ends.
        TestApp t;
        t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann"));
        CKibbitApp::Options o;
        o.listenAddress = QHostAddress(QStringLiteral("127.0.0.37"));
        QVERIFY(t.start(o));
        std::atomic<bool> asked{false};
        std::atomic<int> result{0};
        WorkerControl control;
        StartWorker(control, [&](WorkerControl& c) {
            asked = true;
            result = t.app.notices().ShowNotice(nullptr, QStringLiteral("late"), QString(), Mb::YesNo);
            while (c.stop.load() != 1) std::this_thread::yield();
            c.stop = 0;
        });
        // No events are processed here, so the box cannot be shown meanwhile.
        while (!asked.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        t.app.ExitInstance();  // marks shutdown first
        StopWorker(control);
        QCOMPARE(result.load(), int(IDNO));
        QCoreApplication::processEvents();  // the abandoned box is never shown
        QVERIFY(t.ui.boxes.isEmpty());
    }

    void resourceMessage()
    {
        TestApp t;
        t.app.notices().ShowResourceMessage(PrefsText::EmailRequestsInfo);
        QCOMPARE(t.ui.boxes.size(), 1);
        QVERIFY(t.ui.boxes[0].text.startsWith(QStringLiteral("If you are not using Directory Sevices")));
        QCOMPARE(t.ui.boxes[0].caption, QStringLiteral("Parlino"));
        QCOMPARE(t.ui.boxes[0].type, Mb::Ok);
    }

    void messagesFillPlaceholdersOnce()
    {
        QCOMPARE(ChatText::ConnectFailed.arg(QStringLiteral("50%2 off"), QStringLiteral("10.0.0.7")),
                 QStringLiteral("The connection with \"50%2 off\" at address 10.0.0.7 could not be made!"));
        QCOMPARE(UserListText::NotOnline.arg(QString()), QStringLiteral("\"\" is not online!"));
    }
};

QTEST_GUILESS_MAIN(TestNotices)
#include "test_notices.moc"
