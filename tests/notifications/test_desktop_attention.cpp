// The desktop is told what arrives while the user looks elsewhere: a real
// application with real chat windows, scripted peers on loopback and a
// notification service of the test's own on a private bus. Which events
// notify and which do not, one notification per window, the unread counts
// in the titles, and a click that brings up the right window.
#include "NotificationService.h"
#include "ScriptedPeer.h"
#include "TestSupport.h"
#include "base/settings/SettingsKeys.h"
#include "notifications/NotificationKeys.h"

#include "alerts/widgets/AlertDlg.h"
#include "base/widgets/Commands.h"
#include "chat/ChatConnections.h"
#include "chat/PeerInfo.h"
#include "windows/ChatPanes.h"
#include "windows/MainFrame.h"
#include "windows/PrivateChatFrame.h"
#include "windows/UnreadMark.h"
#include "windows/WidgetsUi.h"

#include <QAction>
#include <QApplication>
#include <QTest>

namespace {

const QString kAppAddress = QStringLiteral("127.0.7.1");
constexpr quint16 kChatPort = 18234;
constexpr quint16 kFilePort = 18235;
constexpr quint16 kAlertPort = 18232;
constexpr int kWait = 5000;

// The scripted interface, with a real main window, real private windows and
// the program's own "Alert!" windows.
class WindowsUi : public ScriptedUi
{
public:
    ChatViewApi* createPrivateChatWindow(const QString& title, const QRect& geometry) override
    {
        CPrivateChatFrame* frame = OpenPrivateChatFrame(*services, title, geometry);
        frames << frame;
        return frame->GetView();
    }
    bool showAlertDialog(const AlertDisplay& alert, std::function<void()> closed) override
    {
        widgets.setServices(services);
        return widgets.showAlertDialog(alert, std::move(closed));
    }
    QList<QPointer<CPrivateChatFrame>> frames;
    QPointer<CMainFrame> main;
    WidgetsUi widgets;
};

// The alert window on the screen, if one is.
CAlertDlg* alertWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dlg = qobject_cast<CAlertDlg*>(w); dlg && dlg->isVisible()) return dlg;
    }
    return nullptr;
}

QString peerAddress(int n) { return QStringLiteral("127.0.7.%1").arg(10 + n); }
QString peerId(int n) { return QStringLiteral("peer%1@example.com").arg(n); }

bool activate(QWidget* w)
{
    w->activateWindow();
    return QTest::qWaitForWindowActive(w);
}

}  // namespace

class TestDesktopAttention : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<NotificationService> service;
    std::unique_ptr<WindowsUi> ui;
    std::unique_ptr<TestApp> t;
    std::vector<std::unique_ptr<ScriptedPeer>> peers;

    CMainFrame* mainFrame() const { return ui->main; }

    // Peer n asks for a chat and the user says yes: its window is open.
    CPrivateChatFrame* chatWith(int n)
    {
        auto peer = std::make_unique<ScriptedPeer>(peerAddress(n));
        ScriptedPeer& p = *peer;
        peers.push_back(std::move(peer));
        const int frames = ui->frames.size();
        ui->requestAnswers.push_back({ChatRequestAnswer::Yes, false});
        p.connectTo(kAppAddress, kChatPort);
        if (!QTest::qWaitFor([&] { return p.received.size() == 1; }, kWait)) return nullptr;
        p.send(QStringLiteral("RQST @Name: %1 (Peer%2)\n@Address: %3:18234\n@Key: NotYet")
                   .arg(peerId(n))
                   .arg(n)
                   .arg(p.address())
                   .toUtf8());
        if (!QTest::qWaitFor([&] { return ui->frames.size() == frames + 1; }, kWait)) return nullptr;
        CPrivateChatFrame* frame = ui->frames.last();
        return QTest::qWaitForWindowExposed(frame) ? frame : nullptr;
    }
    ScriptedPeer& peer(int n) { return *peers[n]; }

    // A notification that the service saw last, with that body; waits.
    bool notified(const QString& body)
    {
        return QTest::qWaitFor([&] { return !service->received.isEmpty() && service->received.last().body == body; },
                               kWait);
    }
    // Nothing was sent for what came before: a marker sent now is the next
    // thing the service sees.
    bool nothingNotifiedBefore()
    {
        const int before = service->received.size();
        t->app.notifier().notify(DesktopNotifier::Kind::Alert, QString(), QStringLiteral("marker"),
                                 QStringLiteral("marker"), [] {});
        return notified(QStringLiteral("marker")) && service->received.size() == before + 1;
    }

    // Peer n asks for a chat as Eve, answered No; the summaries of the
    // notifications seen while its dialog was open.
    QStringList requestSummariesInDialog(ScriptedPeer& p, int n)
    {
        QStringList seenInDialog;
        ui->onChatRequest = [&](CChatRequest&) {
            // The notification is on its way while the dialog is open.
            if (!QTest::qWaitFor([&] { return !service->received.isEmpty(); }, kWait)) return;
            for (const auto& note : service->received) seenInDialog << note.summary;
        };
        ui->requestAnswers.push_back({ChatRequestAnswer::No, false});
        p.connectTo(kAppAddress, kChatPort);
        if (!QTest::qWaitFor([&] { return p.received.size() == 1; }, kWait)) return {};
        p.send(QStringLiteral("RQST @Name: %1 (Eve)\n@Address: %2:18234\n@Key: NotYet")
                   .arg(peerId(n), p.address())
                   .toUtf8());
        if (!QTest::qWaitFor([&] { return ui->chatRequests.size() == 1; }, kWait)) return {};
        ui->onChatRequest = nullptr;
        return seenInDialog;
    }

private Q_SLOTS:
    void init()
    {
        bus = std::make_unique<PrivateBus>();
        if (!bus->running()) QSKIP("dbus-daemon did not start (scripts/test installs the dbus package)");
        service = std::make_unique<NotificationService>(QStringList{QStringLiteral("body")});
        QVERIFY(service->registerOn(bus->connect(QStringLiteral("service"))));
        ui = std::make_unique<WindowsUi>();
        t = std::make_unique<TestApp>(ui.get());
        t->app.notifier().setBus(bus->connect(QStringLiteral("program")));
        t->settings().writeText(Keys::EmailAddress, QStringLiteral("me@example.com"));
        t->settings().writeText(Keys::NickName, QStringLiteral("Me"));
        t->settings().writeInt(Keys::loggingOn, 0);
        ui->onCreateMainWindow = [this] {
            ui->main = new CMainFrame(t->windows());
            ui->main->show();
            return true;
        };
        CKibbitApp::Options o;
        o.listenAddress = QHostAddress(kAppAddress);
        QVERIFY(t->start(o));
        QVERIFY(QTest::qWaitForWindowExposed(mainFrame()));
    }
    void cleanup()
    {
        peers.clear();
        if (ui) {
            for (auto& f : ui->frames) delete f.data();
            while (CAlertDlg* dlg = alertWindow()) delete dlg;
            if (ui->main) {
                ui->main->closeForExit();
                QTRY_VERIFY(ui->main.isNull());
            }
        }
        t.reset();
        ui.reset();
        service.reset();
        bus.reset();
    }

    // A line in a private window behind another: a notification naming the
    // peer, and "(1)" in the window's title; more lines replace it and count
    // on; a click brings the window up, which clears the count.
    void lineInBackgroundWindow()
    {
        CPrivateChatFrame* frame = chatWith(1);
        QVERIFY(frame);
        const QString title = frame->windowTitle();
        QCOMPARE(title, QStringLiteral("Parlino - ") + peerId(1));
        QVERIFY(activate(mainFrame()));

        peer(0).send("CHAT Are you <b>there</b>?");
        QVERIFY(notified(QStringLiteral("Are you <b>there</b>?")));
        const NotificationService::Notification first = service->received.last();
        QCOMPARE(first.summary, QStringLiteral("Peer1 (%1)").arg(peerId(1)));
        QCOMPARE(frame->windowTitle(), QStringLiteral("(1) ") + title);

        peer(0).send("CHAT Hello?");
        peer(0).send("SND !");
        QVERIFY(notified(QStringLiteral("Hey!")));
        QCOMPARE(service->received.last().id, first.id);
        QCOMPARE(service->showing, QList<quint32>{first.id});
        QCOMPARE(frame->windowTitle(), QStringLiteral("(3) ") + title);
        QCOMPARE(mainFrame()->windowTitle(), mainFrame()->unreadMark()->title());

        service->click(first.id);
        QVERIFY(QTest::qWaitForWindowActive(frame));
        QCOMPARE(frame->windowTitle(), title);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(frame->GetView()->entry()));
    }

    // Lines that arrive together count together: the title shows all of
    // them and the notification the last.
    void linesArrivingTogether()
    {
        CPrivateChatFrame* frame = chatWith(1);
        QVERIFY(frame);
        const QString title = frame->windowTitle();
        QVERIFY(activate(mainFrame()));
        peer(0).sendRaw(QByteArrayLiteral("CHAT one\0CHAT two\0SND ?\0CHAT four\0"));
        QVERIFY(notified(QStringLiteral("four")));
        QCOMPARE(frame->windowTitle(), QStringLiteral("(4) ") + title);
        QCOMPARE(service->showing.size(), 1);
    }

    // What does not notify: a line in the window the user works in, and any
    // line under Do Not Disturb or with the setting off (the count still
    // shows).
    void quietCases_data()
    {
        QTest::addColumn<bool>("windowActive");
        QTest::addColumn<bool>("doNotDisturb");
        QTest::addColumn<bool>("settingOn");
        QTest::addColumn<int>("count");
        QTest::newRow("active window") << true << false << true << 0;
        QTest::newRow("do not disturb") << false << true << true << 1;
        QTest::newRow("setting off") << false << false << false << 1;
    }
    void quietCases()
    {
        QFETCH(bool, windowActive);
        QFETCH(bool, doNotDisturb);
        QFETCH(bool, settingOn);
        QFETCH(int, count);
        CPrivateChatFrame* frame = chatWith(1);
        QVERIFY(frame);
        QVERIFY(activate(windowActive ? static_cast<QWidget*>(frame) : mainFrame()));
        t->app.flags().doNotDisturb = doNotDisturb ? 1 : 0;
        // Through the View menu, as the user turns them off.
        if (!settingOn) mainFrame()->action(Cmd::DesktopNotifications)->trigger();
        mainFrame()->updateCommandStates();
        QCOMPARE(mainFrame()->action(Cmd::DesktopNotifications)->isChecked(), settingOn);
        QCOMPARE(t->settings().readInt(Keys::showNotifications), settingOn ? 1 : 0);
        const int before = service->received.size();
        peer(0).send("CHAT quiet");
        QTRY_VERIFY_WITH_TIMEOUT(frame->GetView()->transcript()->toPlainText().contains("quiet"), kWait);
        t->app.flags().doNotDisturb = 0;
        t->settings().writeInt(Keys::showNotifications, 1);
        QVERIFY(nothingNotifiedBefore());
        QCOMPARE(service->received.size(), before + 1);
        QCOMPARE(frame->GetView()->window()->windowTitle().startsWith(QStringLiteral("(1) ")), count == 1);
    }

    // Each window has its own notification, and a click brings up that
    // window, not the other.
    void clickRaisesTheRightWindow()
    {
        CPrivateChatFrame* one = chatWith(1);
        CPrivateChatFrame* two = chatWith(2);
        QVERIFY(one && two);
        QVERIFY(activate(mainFrame()));
        peer(0).send("CHAT from one");
        QVERIFY(notified(QStringLiteral("from one")));
        const quint32 idOne = service->received.last().id;
        peer(1).send("CHAT from two");
        QVERIFY(notified(QStringLiteral("from two")));
        const quint32 idTwo = service->received.last().id;
        QVERIFY(idOne != idTwo);
        QCOMPARE(service->showing.size(), 2);

        service->click(idTwo);
        QVERIFY(QTest::qWaitForWindowActive(two));
        QVERIFY(!one->isActiveWindow());
        QVERIFY(one->windowTitle().startsWith(QStringLiteral("(1) ")));
        service->click(idOne);
        QVERIFY(QTest::qWaitForWindowActive(one));
        QCOMPARE(one->windowTitle(), QStringLiteral("Parlino - ") + peerId(1));
    }

    // The user comes to the window himself: its notification is withdrawn.
    void activatingWithdraws()
    {
        CPrivateChatFrame* frame = chatWith(1);
        QVERIFY(frame);
        QVERIFY(activate(mainFrame()));
        peer(0).send("CHAT look");
        QVERIFY(notified(QStringLiteral("look")));
        const quint32 id = service->received.last().id;
        QVERIFY(activate(frame));
        QTRY_VERIFY_WITH_TIMEOUT(service->closedOnRequest.contains(id), kWait);
        QVERIFY(service->showing.isEmpty());
    }

    // A chat request notifies while it waits for its dialog, and its
    // notification goes once it is answered; under Do Not Disturb (answered
    // with regrets, no dialog) nothing shows.
    void chatRequest()
    {
        ScriptedPeer p(peerAddress(5));
        QCOMPARE(requestSummariesInDialog(p, 5),
                 QStringList{QStringLiteral("Chat request from Eve (%1)").arg(peerId(5))});
        QCOMPARE(service->received.last().body, QStringLiteral("wants to chat with you"));
        QTRY_VERIFY_WITH_TIMEOUT(service->closedOnRequest.contains(service->received.last().id), kWait);

        t->app.flags().doNotDisturb = 1;
        ScriptedPeer q(peerAddress(6));
        q.connectTo(kAppAddress, kChatPort);
        QVERIFY(QTest::qWaitFor([&] { return q.received.size() == 1; }, kWait));
        q.send(QStringLiteral("RQST @Name: %1 (Quiet)\n@Address: %2:18234\n@Key: NotYet")
                   .arg(peerId(6), q.address())
                   .toUtf8());
        QTRY_VERIFY_WITH_TIMEOUT(q.closed(), kWait);
        t->app.flags().doNotDisturb = 0;
        QVERIFY(nothingNotifiedBefore());
    }

    // A mailed request notifies while its dialog is open; the notification
    // goes with the dialog.
    void mailedRequest()
    {
        QStringList seenInDialog;
        ui->onChatRequest = [&](CChatRequest&) {
            if (!QTest::qWaitFor([&] { return !service->received.isEmpty(); }, kWait)) return;
            for (const auto& n : service->received) seenInDialog << n.summary;
        };
        ui->requestAnswers.push_back({ChatRequestAnswer::No, false});
        t->app.connections().RequestQueue().append(new CChatRequest(
            peerId(7), QStringLiteral("Mia"), QStringLiteral("127.0.7.40"), QStringLiteral("18234"), 0));
        mainFrame()->onTimer();
        // The dialog opens in its turn, from the prompt queue.
        QTRY_COMPARE_WITH_TIMEOUT(
            seenInDialog, QStringList{QStringLiteral("Mailed chat request from Mia (%1)").arg(peerId(7))}, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(service->closedOnRequest.contains(service->received.last().id), kWait);
    }

    // A file offer notifies while it waits for its dialog; the notification
    // goes once the offer is answered, or when the peer gives up first.
    void fileOffer_data()
    {
        QTest::addColumn<bool>("peerLeaves");
        QTest::newRow("answered") << false;
        QTest::newRow("peer leaves") << true;
    }
    void fileOffer()
    {
        QFETCH(bool, peerLeaves);
        ScriptedPeer p(peerAddress(8));
        QStringList seenInDialog;
        ui->fileRequestWaitsForEnd = peerLeaves;
        ui->onFileRequest = [&](FileOffer&) {
            if (!QTest::qWaitFor([&] { return !service->received.isEmpty(); }, kWait)) return;
            for (const auto& n : service->received) seenInDialog << n.summary + QLatin1Char('|') + n.body;
            if (peerLeaves) p.close();
        };
        p.connectTo(kAppAddress, kFilePort);
        QVERIFY(QTest::qWaitFor([&] { return p.received.size() == 1; }, kWait));  // INIT
        p.send(QStringLiteral("RQST @Name: %1 (Flo)\n@Address: %2\n@Key: NotYet\n@File: <notes & more>.txt\n@Size: 5")
                   .arg(peerId(8), p.address())
                   .toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(ui->fileRequests.size(), 1, kWait);
        QCOMPARE(seenInDialog,
                 QStringList{QStringLiteral("File offered by Flo (%1)|<notes & more>.txt").arg(peerId(8))});
        QTRY_VERIFY_WITH_TIMEOUT(service->closedOnRequest.contains(service->received.last().id), kWait);
        QVERIFY(service->showing.isEmpty());
    }

    // An alert notifies while its window is open (its lines come as one): a
    // click brings that window up; closing the window takes the notification
    // along.
    void alert()
    {
        std::vector<std::unique_ptr<ScriptedPeer>> senders;
        auto sendAlert = [&](int n, const QString& text) -> CAlertDlg* {
            senders.push_back(std::make_unique<ScriptedPeer>(peerAddress(n)));
            ScriptedPeer& p = *senders.back();
            p.connectTo(kAppAddress, kAlertPort);
            if (!QTest::qWaitFor([&] { return p.received.size() == 1; }, kWait)) return nullptr;  // INIT
            CAlertDlg* before = alertWindow();
            p.send(QStringLiteral("ALRT @Name: %1 (Al)\n@Address: %2\n@Key: NotYet\n@Alert: %3")
                       .arg(peerId(n), p.address(), text)
                       .toUtf8());
            CAlertDlg* shown = nullptr;
            (void)QTest::qWaitFor(
                [&] {
                    for (QWidget* w : QApplication::topLevelWidgets()) {
                        auto* dlg = qobject_cast<CAlertDlg*>(w);
                        if (dlg && dlg != before && dlg->isVisible()) shown = dlg;
                    }
                    return shown != nullptr;
                },
                kWait);
            return shown;
        };

        CAlertDlg* first = sendAlert(9, QStringLiteral("Fire drill\r\nat <b>ten</b>"));
        QVERIFY(first);
        QVERIFY(notified(QStringLiteral("Fire drill at <b>ten</b>")));
        QCOMPARE(service->received.last().summary, QStringLiteral("Alert from Al (%1)").arg(peerId(9)));
        QVERIFY(activate(mainFrame()));
        service->click(service->received.last().id);
        QVERIFY(QTest::qWaitForWindowActive(first));

        CAlertDlg* second = sendAlert(10, QStringLiteral("second"));
        QVERIFY(second);
        QVERIFY(notified(QStringLiteral("second")));
        const quint32 id = service->received.last().id;
        second->close();
        QTRY_VERIFY_WITH_TIMEOUT(service->closedOnRequest.contains(id), kWait);
        QVERIFY(service->showing.isEmpty());
    }

    // A line names the person as the contact list does (list name and ID),
    // never by the address a peer's answer names it by: the side that asked
    // is answered with an INFO whose name is the peer's address.
    void linesNameThePersonNeverTheAddress_data()
    {
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("summary");
        QTest::newRow("accepted, listed") << false << true << "Robert (peer1@example.com)";
        QTest::newRow("accepted, not listed") << false << false << "Peer1 (peer1@example.com)";
        QTest::newRow("asked, listed") << true << true << "Robert (peer1@example.com)";
        QTest::newRow("asked, not listed") << true << false << "Nick1 (peer1@example.com)";
    }
    void linesNameThePersonNeverTheAddress()
    {
        QFETCH(bool, asked);
        QFETCH(bool, listed);
        QFETCH(QString, summary);
        if (listed) t->app.document()->AddContact(peerId(1), QStringLiteral("Robert"), 0);
        ScriptedPeer* p = nullptr;
        CPrivateChatFrame* frame = nullptr;
        std::unique_ptr<ScriptedPeer> answering;
        if (asked) {
            answering = std::make_unique<ScriptedPeer>(peerAddress(1));
            p = answering.get();
            QVERIFY(p->listen(kChatPort));
            t->app.chat().OpenOutgoingChatRequest(peerId(1), QStringLiteral("Robert"), p->address(), kChatPort);
            QVERIFY(QTest::qWaitFor([&] { return p->received.size() == 1; }, kWait));  // RQST
            // The answering side names itself by its address.
            p->send(QStringLiteral("INFO @Name: %1 (Nick1)\n@Address: %1:18234\n@Key: NotYet\n@Private: TRUE")
                        .arg(p->address())
                        .toUtf8());
            QVERIFY(QTest::qWaitFor([&] { return ui->frames.size() == 1; }, kWait));
            frame = ui->frames.last();
        } else {
            frame = chatWith(1);
            p = &peer(0);
        }
        QVERIFY(frame);
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        QVERIFY(activate(mainFrame()));
        p->send("CHAT who am I");
        QVERIFY(notified(QStringLiteral("who am I")));
        QCOMPARE(service->received.last().summary, summary);
        QVERIFY(!service->received.last().summary.contains(peerAddress(1)));
    }

    // A chat request names a listed asker by the list's name.
    void requestNamesTheListedPerson()
    {
        t->app.document()->AddContact(peerId(5), QStringLiteral("Evelyn"), 0);
        ScriptedPeer p(peerAddress(5));
        QCOMPARE(requestSummariesInDialog(p, 5),
                 QStringList{QStringLiteral("Chat request from Evelyn (%1)").arg(peerId(5))});
    }

    // The greeting that follows the user's own Yes is shown and logged but
    // is no news: no notification, no count. A line after it is.
    void theGreetingAfterYesIsQuiet()
    {
        CPrivateChatFrame* frame = chatWith(1);
        QVERIFY(frame);
        const QString title = frame->windowTitle();
        QVERIFY(activate(mainFrame()));
        peer(0).send("CHAT Hi Me at 127.0.7.1! Parlino session initiated");
        QTRY_VERIFY_WITH_TIMEOUT(frame->GetView()->transcript()->toPlainText().contains("session initiated"), kWait);
        QVERIFY(nothingNotifiedBefore());
        QCOMPARE(frame->windowTitle(), title);
        peer(0).send("CHAT Hi Me at 127.0.7.1! Parlino session initiated");
        QVERIFY(notified(QStringLiteral("Hi Me at 127.0.7.1! Parlino session initiated")));
        QCOMPARE(frame->windowTitle(), QStringLiteral("(1) ") + title);
    }

    // A group member's line while the main window is behind a private one
    // counts in the main window's title.
    void groupLineMarksMainWindow()
    {
        CPrivateChatFrame* frame = chatWith(1);
        QVERIFY(frame);
        // A member of the group: the peer that asked is moved there.
        ScriptedPeer member(peerAddress(3));
        QVERIFY(member.listen(kChatPort));
        t->app.chat().OpenOutgoingChatRequest(peerId(3), QStringLiteral("Gus"), member.address(), kChatPort);
        QVERIFY(QTest::qWaitFor([&] { return member.received.size() == 1; }, kWait));  // RQST
        member.send(QStringLiteral("INFO @Name: %1 (Gus)\n@Address: %2:18234\n@Key: NotYet\n@Private: FALSE")
                        .arg(peerId(3), member.address())
                        .toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(t->app.connections().GroupList().count(), 1, kWait);
        QVERIFY(activate(frame));
        const QString title = mainFrame()->unreadMark()->title();
        member.send("CHAT to the group");
        QVERIFY(notified(QStringLiteral("to the group")));
        QCOMPARE(service->received.last().summary, QStringLiteral("Gus (%1)").arg(peerId(3)));
        QCOMPARE(mainFrame()->windowTitle(), QStringLiteral("(1) ") + title);
        QVERIFY(activate(mainFrame()));
        QCOMPARE(mainFrame()->windowTitle(), title);
    }
};

QTEST_MAIN(TestDesktopAttention)
#include "test_desktop_attention.moc"
