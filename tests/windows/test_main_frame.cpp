#include "TestSupport.h"

#include "base/settings/SettingsKeys.h"
#include "contacts/ContactKeys.h"
#include "directory/DirectoryKeys.h"
#include "directory/DirectoryService.h"
#include "windows/WindowKeys.h"

#include "ScriptedPeer.h"
#include "base/files/Folders.h"
#include "base/net/LocalAddress.h"
#include "base/ui/MessageBox.h"
#include "base/widgets/Commands.h"
#include "base/widgets/ContactCommands.h"
#include "chat/ChatRequestAnswer.h"
#include "chat/PeerInfo.h"
#include "contacts/KibbitDoc.h"
#include "contacts/widgets/ContactListModel.h"
#include "contacts/widgets/UserList.h"
#include "contacts/widgets/UserListView.h"
#include "windows/AboutDialog.h"
#include "windows/KibbitView.h"
#include "windows/MainFrame.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

namespace {

struct FakeContacts : ContactCommands {
    // Changing this does not notify the frame; the commands follow at the next
    // updateCommandStates().
    bool selection = false;
    QStringList calls;
    bool HasSelection() const override { return selection; }
    void OnChat() override { calls << QStringLiteral("chat"); }
    void OnDeletePerson() override { calls << QStringLiteral("delete"); }
    void OnStopChatting() override { calls << QStringLiteral("stop"); }
    void OnEditPerson() override { calls << QStringLiteral("edit"); }
    void OnMoveToPrivateChat() override { calls << QStringLiteral("move"); }
    void OnSendSound(int id) override { calls << QStringLiteral("sound %1").arg(id); }
    void OnSetChatColor() override { calls << QStringLiteral("colour"); }
    void OnSendFile() override { calls << QStringLiteral("file"); }
};

// A started application with a real main window on the offscreen platform.
struct Fixture {
    TestApp t;
    QPointer<CMainFrame> frame;
    // prepare: settings written before the start.
    explicit Fixture(const char* address = "127.0.0.51", const std::function<void(SettingsStore&)>& prepare = {})
    {
        t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann"));
        if (prepare) prepare(t.settings());
        CKibbitApp::Options o;
        o.listenAddress = QHostAddress(QString::fromLatin1(address));
        t.ui.onCreateMainWindow = [this] {
            frame = new CMainFrame(t.windows());
            frame->show();
            return true;
        };
        t.start(o);
    }
    ~Fixture()
    {
        if (frame) {
            frame->closeForExit();
            QTRY_VERIFY(frame.isNull());
        }
    }
    QAction* action(int id) const { return frame->action(id); }
};

// Finds a status bar label by its exact text and returns the first match, or null if there is
// none, so callers check the result first.
QLabel* indicator(CMainFrame* frame, const QString& text)
{
    for (QLabel* l : frame->statusBar()->findChildren<QLabel*>()) {
        if (l->text() == text) return l;
    }
    return nullptr;
}

}  // namespace

class TestMainFrame : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The program's sounds are found beside the program, not beside the test.
    void initTestCase() { AppFolders::overrideProgramFolder(qEnvironmentVariable("PARLINO_BIN_DIR")); }

    // The flag, the action's check mark and the status label are three views of one state and must
    // change together on each key press. F1 is pressed twice to show that it switches back too.
    void switchesToggleWithTheirKeys()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(f.frame));
        QLabel* dnd = indicator(f.frame, QStringLiteral("DND"));
        QVERIFY(dnd);
        QVERIFY(!dnd->isEnabled());
        QVERIFY(!f.action(Cmd::DoNotDisturb)->isChecked());
        QTest::keyClick(f.frame, Qt::Key_F1);
        QCOMPARE(f.t.app.flags().doNotDisturb.load(), 1);
        QVERIFY(f.action(Cmd::DoNotDisturb)->isChecked());
        QVERIFY(dnd->isEnabled());
        QTest::keyClick(f.frame, Qt::Key_F2);
        QCOMPARE(f.t.app.flags().soundsOn.load(), 0);
        QVERIFY(!f.action(Cmd::Sounds)->isChecked());
        QTest::keyClick(f.frame, Qt::Key_F1);
        QCOMPARE(f.t.app.flags().doNotDisturb.load(), 0);
        QVERIFY(!dnd->isEnabled());
    }

    // Toolbar pictures are made on their first paint: each still gives a
    // picture with something in it, and commands without one have none.
    void toolbarIconsHavePictures()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(f.frame));
        for (int id : {Cmd::NewList, Cmd::OpenList, Cmd::SaveList, Cmd::IconView, Cmd::DetailsView, Cmd::AddPerson,
                       Cmd::DeletePerson, Cmd::EditPerson, Cmd::SendAlert, Cmd::Chat, Cmd::StopChatting,
                       Cmd::MoveToPrivateChat, Cmd::Copy, Cmd::Paste, Cmd::About}) {
            const QIcon icon = f.action(id)->icon();
            QVERIFY2(!icon.isNull(), qPrintable(QString::number(id)));
            const QImage picture = icon.pixmap(QSize(16, 16)).toImage();
            QVERIFY2(!picture.isNull(), qPrintable(QString::number(id)));
            // A pixmap can have a size and still be fully transparent, so the picture is searched
            // for one pixel with some alpha. The first hit ends both loops.
            bool drawn = false;
            for (int y = 0; y < picture.height() && !drawn; ++y) {
                for (int x = 0; x < picture.width() && !drawn; ++x) drawn = qAlpha(picture.pixel(x, y)) > 0;
            }
            QVERIFY2(drawn, qPrintable(QString::number(id)));
        }
        QVERIFY(f.action(Cmd::Exit)->icon().isNull());
    }

    // "Check now" is available only when automatic checking is off and no check is running. The
    // test switches off the first obstacle, sees the command enabled, then sets the second and
    // sees it greyed again.
    void checkNowIsGreyedWhileCheckingAutomatically()
    {
        Fixture f;
        QAction* now = f.action(Cmd::CheckRequestNow);
        QVERIFY(f.action(Cmd::AutoCheckRequests)->isChecked());
        QVERIFY(!now->isEnabled());
        f.action(Cmd::AutoCheckRequests)->trigger();
        QCOMPARE(f.t.app.flags().mailboxAutoCheck.load(), 0);
        QVERIFY(now->isEnabled());
        // Triggering the action above refreshed the commands by itself. Storing a flag does not,
        // hence the explicit call that follows.
        f.t.app.flags().mailboxCheckBusy.store(1);
        f.frame->updateCommandStates();
        QVERIFY(!now->isEnabled());
    }

    void sendAlertFollowsTheDirectory()
    {
        Fixture f;
        QVERIFY(f.action(Cmd::SendAlert)->isEnabled());
        f.t.app.flags().directoryEnabled.store(0);
        f.frame->updateCommandStates();
        QVERIFY(!f.action(Cmd::SendAlert)->isEnabled());
    }

    // Beside DIRECTORY, and in the About box: whether others can reach the
    // program. On loopback every program that takes part reaches it.
    void reachabilityIsShown()
    {
        Fixture f;
        f.frame->onTimer();
        QCOMPARE(f.frame->reachabilityText(), QStringLiteral("Reachable directly"));
        CAboutDialog about(&f.t.app.branding(), f.frame, f.t.app.windowServices().reachability());
        QCOMPARE(about.reachabilityText(), QStringLiteral("Reachable directly"));

        // The router forwards the chat port: peers outside are told its address.
        PortMappingResult mapped;
        mapped.method = MappingMethod::NatPmp;
        mapped.externalAddress = QHostAddress(QStringLiteral("203.0.113.7"));
        mapped.mappings << PortMapping{MappingProtocol::Tcp, 18234, 18240, 3600};
        Q_EMIT f.t.app.portMapping().resultChanged(mapped);
        const LocalAddressService::Announced outside =
            f.t.app.localAddress().GetAnnouncedAddress(QHostAddress(QStringLiteral("198.51.100.2")), 18234);
        QCOMPARE(outside.address, QStringLiteral("203.0.113.7"));
        QCOMPARE(outside.chatPort, 18240);
        QCOMPARE(f.t.app.localAddress().GetAnnouncedAddress(QHostAddress(QStringLiteral("127.0.0.52")), 18234).address,
                 QStringLiteral("127.0.0.51"));
        Q_EMIT f.t.app.portMapping().resultChanged(PortMappingResult{});
        QCOMPARE(
            f.t.app.localAddress().GetAnnouncedAddress(QHostAddress(QStringLiteral("198.51.100.2")), 18234).address,
            QStringLiteral("127.0.0.51"));
    }

    void commandsOfLaterVersionsSaySoOnlyWhenEnabled()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(f.frame));
        // Checking automatically: "check now" is greyed and its key does nothing.
        QTest::keyClick(f.frame, Qt::Key_R, Qt::ControlModifier);
        QVERIFY(f.t.ui.boxes.isEmpty());
        f.t.app.flags().mailboxAutoCheck.store(0);
        f.frame->updateCommandStates();  // what the next timer beat does
        QTest::keyClick(f.frame, Qt::Key_R, Qt::ControlModifier);
        // No mail host set: the check cannot connect, and says so.
        QTRY_COMPARE_WITH_TIMEOUT(f.t.ui.boxes.size(), 1, 10000);
        QVERIFY(f.t.ui.boxes[0].text.startsWith(QStringLiteral("The connection to your POP3 server \"\"")));
        // The check has to be over before the test moves on, so that it cannot add a box while the
        // later counts are taken.
        QTRY_VERIFY(f.t.app.tasks().TaskList().isEmpty() || f.t.app.flags().mailboxCheckBusy.load() == 0);
        // Send Alert opens its dialog only while directory services are on.
        f.t.app.flags().directoryEnabled.store(0);
        f.frame->updateCommandStates();
        QTest::keyClick(f.frame, Qt::Key_B, Qt::ControlModifier);
        QCOMPARE(f.t.ui.sendAlertCalls.size(), 0);
        f.t.app.flags().directoryEnabled.store(1);
        f.frame->updateCommandStates();
        QTest::keyClick(f.frame, Qt::Key_B, Qt::ControlModifier);
        QCOMPARE(f.t.ui.sendAlertCalls.size(), 1);
        // Still one box: neither the greyed nor the successful alert command produced a message.
        QCOMPARE(f.t.ui.boxes.size(), 1);
    }

    void contactCommandsNeedASelection()
    {
        Fixture f;
        FakeContacts contacts;
        f.frame->setContactCommands(&contacts);
        f.frame->updateCommandStates();
        for (int id : {Cmd::Chat, Cmd::DeletePerson, Cmd::StopChatting, Cmd::SetChatColor, Cmd::SoundHey}) {
            QVERIFY(!f.action(id)->isEnabled());
        }
        contacts.selection = true;
        f.frame->updateCommandStates();
        QVERIFY(QTest::qWaitForWindowExposed(f.frame));
        QTest::keyClick(f.frame, Qt::Key_T, Qt::ControlModifier);
        QTest::keyClick(f.frame, Qt::Key_K, Qt::ControlModifier);
        QTest::keyClick(f.frame, Qt::Key_E, Qt::ControlModifier);
        f.action(Cmd::SoundHey)->trigger();
        // The list fixes which key belongs to which command: T starts a chat, K stops it and E
        // sets the colour. The sound command passes its own command id on as the sound's id.
        QCOMPARE(contacts.calls,
                 QStringList({"chat", "stop", "colour", QStringLiteral("sound %1").arg(Cmd::SoundHey)}));
        // contacts was declared after f and so is destroyed before it. Without this call the frame
        // would hold a dangling pointer while the fixture closes it.
        f.frame->setContactCommands(nullptr);
    }

    // Return on a selected person chats with the selection, Delete deletes
    // it, each with its question, in every presentation of the list; with
    // nobody selected neither key asks anything.
    void keysOnTheContactList_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("question");
        const QString chat = QStringLiteral("Are you sure you want to chat with \"Bob\"?");
        const QString del = QStringLiteral("Are you sure you want to delete \"Bob\" permanently from this list?");
        QTest::newRow("details, Return") << 1 << int(Qt::Key_Return) << chat;
        QTest::newRow("details, keypad Enter") << 1 << int(Qt::Key_Enter) << chat;
        QTest::newRow("details, Delete") << 1 << int(Qt::Key_Delete) << del;
        QTest::newRow("large icons, Return") << 0 << int(Qt::Key_Return) << chat;
        QTest::newRow("list, Delete") << 3 << int(Qt::Key_Delete) << del;
    }
    void keysOnTheContactList()
    {
        QFETCH(int, mode);
        QFETCH(int, key);
        QFETCH(QString, question);
        Fixture f;
        f.t.app.flags().directoryEnabled.store(1);
        f.t.app.document()->AddContact(QStringLiteral("bob@example.com"), QStringLiteral("Bob"), 0);
        f.t.app.document()->UpdateAllViews(nullptr, DocumentUpdate::Mode(mode));
        auto* pane = qobject_cast<CUserListView*>(f.frame->mainView()->contactList());
        QVERIFY(pane);
        QAbstractItemView* view = pane->currentView();
        QVERIFY(QTest::qWaitForWindowExposed(f.frame));
        f.frame->activateWindow();
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        f.t.ui.boxes.clear();
        QTest::keyClick(view, Qt::Key(key));
        QVERIFY(f.t.ui.boxes.isEmpty());
        pane->userList()->selectionModel()->select(pane->userList()->model()->index(0, 0),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        f.t.ui.boxAnswers = {IDCANCEL};
        QTest::keyClick(view, Qt::Key(key));
        QCOMPARE(f.t.ui.boxes.size(), 1);
        QCOMPARE(f.t.ui.boxes.first().text, question);
        // Cancelled: Bob stays.
        QCOMPARE(f.t.app.document()->count(), 1);
    }

    // With the server not answering (nothing listens at 127.0.0.58), the
    // status bar says so once, with the server's host and port, and so does
    // the DIRECTORY pane's tooltip; when it answers again the status bar
    // says that.
    void directoryServerSilenceIsTold()
    {
        Fixture f("127.0.0.51",
                  [](SettingsStore& s) { s.writeText(Keys::directoryServerV2, QStringLiteral("127.0.0.58")); });
        QLabel* pane = indicator(f.frame, QStringLiteral("DIRECTORY"));
        QVERIFY(pane);
        // Room for the whole message.
        f.frame->resize(1400, 600);
        const QString server =
            QStringLiteral("%1:%2").arg(f.t.settings().readText(Keys::directoryServerV2),
                                        QString::number(f.t.settings().readInt(Keys::directoryServerPortV2)));
        const QString silent =
            QStringLiteral("No answer from the directory server %1; people will show as offline").arg(server);
        QCOMPARE(server, QStringLiteral("127.0.0.58:18236"));
        // The first burst of registrations goes unanswered.
        QTRY_COMPARE_WITH_TIMEOUT(f.frame->statusBar()->currentMessage(), silent, 20000);
        QCOMPARE(pane->toolTip(), silent);
        // Once: another message is not replaced by it again.
        f.frame->statusBar()->showMessage(QStringLiteral("Ready"));
        f.frame->updateCommandStates();
        QCOMPARE(f.frame->statusBar()->currentMessage(), QStringLiteral("Ready"));
        // A datagram of the server.
        f.t.app.directory().reachability().replied(f.t.clock.now());
        f.frame->updateCommandStates();
        QCOMPARE(f.frame->statusBar()->currentMessage(),
                 QStringLiteral("The directory server %1 answers again").arg(server));
        QCOMPARE(pane->toolTip(), QStringLiteral("The directory server %1 answers").arg(server));
    }

    // A message longer than the room beside the panes ends in "..." (the
    // bar would cut it anywhere, here into "people will show as of") and
    // stands whole in the bar's tooltip, fitted again as the width changes.
    void aLongStatusMessageIsFitted()
    {
        Fixture f;
        QStatusBar* bar = f.frame->statusBar();
        f.frame->resize(1400, 600);
        const QString whole =
            QStringLiteral("No answer from the directory server 127.0.0.58:18236; people will show as offline");
        bar->showMessage(whole);
        QTRY_COMPARE(bar->currentMessage(), whole);
        QCOMPARE(bar->toolTip(), QString());
        f.frame->resize(560, 600);
        QTRY_VERIFY(bar->currentMessage().endsWith(QChar(0x2026)));
        QVERIFY(whole.startsWith(bar->currentMessage().chopped(1)));
        QVERIFY(bar->fontMetrics().horizontalAdvance(bar->currentMessage())
                < indicator(f.frame, QStringLiteral("DND"))->x());
        QCOMPARE(bar->toolTip(), whole);
        f.frame->resize(1400, 600);
        QTRY_COMPARE(bar->currentMessage(), whole);
        QCOMPARE(bar->toolTip(), QString());
        // A short one that fits is shown as it is, without a tooltip.
        f.frame->resize(560, 600);
        bar->showMessage(QStringLiteral("Ready"));
        QCOMPARE(bar->currentMessage(), QStringLiteral("Ready"));
        QCOMPARE(bar->toolTip(), QString());
    }

    void listModesGoToTheViewsAsHint102()
    {
        Fixture f;
        QSignalSpy spy(f.t.app.document(), &CKibbitDoc::updated);
        // The expected modes follow this order: icon view 0, details 1, small icons 2, list 3.
        for (int id : {Cmd::IconView, Cmd::DetailsView, Cmd::SmallIconView, Cmd::ListViewMode}) f.action(id)->trigger();
        QList<int> modes;
        for (const auto& args : spy) {
            const auto update = args.at(1).value<DocumentUpdate>();
            // The document also sends other hints, such as the timer's refresh, so only list mode
            // updates are collected.
            if (update.hint == Hint::ListMode) modes << update.listMode;
        }
        QCOMPARE(modes, QList<int>({0, 1, 2, 3}));
    }

    void timerSendsTheRefreshHint()
    {
        Fixture f;
        QSignalSpy spy(f.t.app.document(), &CKibbitDoc::updated);
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(spy.begin(), spy.end(),
                        [](const QList<QVariant>& a) { return a.at(1).value<DocumentUpdate>().hint == Hint::Refresh; }),
            3000);
    }

    // Two requests are queued together, and the second must wait until the first has been
    // answered, although the timer keeps running while the first is open.
    void mailedRequestsAreShownOneAtATime()
    {
        Fixture f;
        for (const char* id : {"first@example.org", "second@example.org"}) {
            f.t.app.connections().RequestQueue().append(
                new CChatRequest(QString::fromLatin1(id), QStringLiteral("nick"), QStringLiteral("127.0.0.59"),
                                 QStringLiteral("18234"), 0));
        }
        int open = 0;
        int most = 0;
        QStringList shown;
        f.t.ui.onChatRequest = [&](CChatRequest& r) {
            shown << r.GetId();
            // The counter rises on entry and falls after the wait. Had a timer beat opened the
            // second request during qWait, it would reach 2 and most would record it.
            most = std::max(most, ++open);
            // The user takes a while: several timer beats pass meanwhile.
            QTest::qWait(1300);
            --open;
        };
        // One answer per request: each is refused, so nothing but the queue is left to follow.
        f.t.ui.requestAnswers = {{ChatRequestAnswer::No, false}, {ChatRequestAnswer::No, false}};
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, 8000);
        QCOMPARE(shown, QStringList({"first@example.org", "second@example.org"}));
        QCOMPARE(most, 1);
        QTRY_VERIFY(f.t.app.connections().RequestQueue().isEmpty());
        QCOMPARE(f.t.sound.played.count(QStringLiteral("Chat Request Arrives.wav")), 2);
    }

    // The mailed request's dialog is a prompt like every other: a peer's
    // question that comes while it is open waits until it is answered, and
    // a mailed request waits behind a peer's question that came first.
    void mailedRequestsTakeTheirTurnWithPeersPrompts()
    {
        Fixture f;
        PromptQueue& prompts = f.t.app.prompts();
        int open = 0;
        QStringList order;
        const auto peerPrompt = [&](const QString& name) {
            QVERIFY(prompts.post(nullptr, [&, name] {
                order << name + (open ? QStringLiteral(" inside") : QString());
                return 1;
            }));
        };
        f.t.ui.onChatRequest = [&](CChatRequest& r) {
            ++open;
            order << r.GetId();
            peerPrompt(QStringLiteral("peer during"));
            // Long enough for the event loop to run what waits.
            QTest::qWait(300);
            --open;
        };
        f.t.ui.requestAnswers = {{ChatRequestAnswer::No, false}};
        peerPrompt(QStringLiteral("peer before"));
        f.t.app.connections().RequestQueue().append(
            new CChatRequest(QStringLiteral("mailed@example.org"), QStringLiteral("nick"), QStringLiteral("127.0.0.59"),
                             QStringLiteral("18234"), 0));
        f.frame->onTimer();
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, 5000);
        QCOMPARE(order, QStringList({"peer before", "mailed@example.org", "peer during"}));
    }

    void doNotDisturbAnswersAMailedRequestWithRegrets()
    {
        Fixture f("127.0.0.52");
        // This replaces the address the fixture set before the start, and the reply must carry the
        // new one, so the address is read when the answer is made.
        f.t.settings().writeText(Keys::EmailAddress, QStringLiteral("me@example.org"));
        // The requester waits at the address and port its mail named.
        ScriptedPeer requester(QStringLiteral("127.0.0.53"));
        // The port must match the text in the request below, since the reply is sent to the
        // address and port given there.
        QVERIFY(requester.listen(18234));
        f.t.app.flags().doNotDisturb.store(1);
        f.t.app.connections().RequestQueue().append(
            new CChatRequest(QStringLiteral("asker@example.org"), QStringLiteral("Asker"), QStringLiteral("127.0.0.53"),
                             QStringLiteral("18234"), 0));
        QTRY_COMPARE_WITH_TIMEOUT(requester.received.value(0), QByteArray("REGR me@example.org"), 5000);
        QTRY_VERIFY(requester.closed());
        // These two checks come after the reply has arrived and the connection has closed, so the
        // request is known to have been handled by then.
        QVERIFY(f.t.ui.chatRequests.isEmpty());  // no dialog
        QVERIFY(!f.t.sound.played.contains(QStringLiteral("Chat Request Arrives.wav")));
    }

    // A first start shows the default list (with automatic saving), else
    // a new, untitled one.
    void titleNamesTheList_data()
    {
        QTest::addColumn<int>("autoSave");
        QTest::addColumn<QString>("title");
        QTest::newRow("automatic saving") << 1 << "Contacts.pnl - Parlino";
        QTest::newRow("saving when told") << 0 << "Untitled - Parlino";
    }
    void titleNamesTheList()
    {
        QFETCH(int, autoSave);
        QFETCH(QString, title);
        Fixture f("127.0.0.51", [autoSave](SettingsStore& s) { s.writeInt(Keys::autoSaveList, autoSave); });
        QCOMPARE(f.frame->windowTitle(), title);
    }

    void positionComesBackAfterARestart()
    {
        QRect saved;
        {
            Fixture f;
            QCOMPARE(f.t.settings().readInt(Keys::WindowLeft), -1);  // first run: nothing stored
            f.frame->setGeometry(40, 50, 700, 450);
            // The geometry is read back instead of being taken from the numbers above, as the
            // platform may adjust what was asked for.
            saved = f.frame->geometry();
            f.frame->closeForExit();
            QTRY_VERIFY(f.frame.isNull());
            QCOMPARE(f.t.settings().readInt(Keys::WindowLeft), saved.left());
            // The stored bottom is top plus height, 50 + 450 = 500. QRect::bottom() would give
            // 499, one less, and the restored window would lose a row.
            QCOMPARE(f.t.settings().readInt(Keys::WindowBottom), saved.top() + saved.height());
            QVERIFY(!f.t.settings().barSettings().isEmpty());
            // The next start on the same settings file.
            CMainFrame again(f.t.windows());
            QCOMPARE(again.geometry(), saved);
        }
    }

    void splitDropRule_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<float>("split");
        QTest::newRow("left edge") << 5 << 0.05f;
        QTest::newRow("right edge") << 795 << 0.95f;
        // Within the margins the split is (x - 6) / (width - 18). For a width of 800 and x = 397
        // this is 391 / 782 = 0.5, and x = 6 gives exactly 0. The first two rows lie nearer the
        // edges and get fixed values.
        QTest::newRow("middle") << 397 << (397.f - 6.f) / 782.f;
        QTest::newRow("at the margin") << 6 << 0.f;
    }
    void splitDropRule()
    {
        QFETCH(int, x);
        QFETCH(float, split);
        QCOMPARE(CKibbitView::splitForDrop(x, 800), split);
    }

    void draggingTheBarMovesTheListAndIsKept()
    {
        Fixture f;
        f.frame->resize(806, 500);
        CKibbitView* view = f.frame->mainView();
        auto* list = new QWidget;
        auto* chat = new QWidget;
        view->setContactList(list);
        view->setGroupChatView(chat);
        QVERIFY(QTest::qWaitForWindowExposed(f.frame));
        // QRect::right() is the list's last pixel column, so three more lands on the bar between
        // the two panes.
        const int barX = list->geometry().right() + 3;
        const QPoint start(barX, 200);
        QTest::mouseMove(view, start);
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, start);
        // The event is built by hand so that it carries the held left button, as a real drag does.
        QMouseEvent move(QEvent::MouseMove, QPointF(400, 200), view->mapToGlobal(QPointF(400, 200)), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(400, 200));
        const float expected = CKibbitView::splitForDrop(400, view->width());
        QCOMPARE(view->split(), expected);
        // With a view 806 wide, a drop at 400 gives 394 / 788 = 0.5, and the chat starts at 394 +
        // 9 = 403.
        QCOMPARE(chat->geometry().left(), static_cast<int>((view->width() - 18) * expected) + 9);
        f.frame->closeForExit();
        QTRY_VERIFY(f.frame.isNull());
        // The split is looked up only after the window is gone, which shows that closing leaves it
        // in the settings.
        QCOMPARE(f.t.settings().readFloat(Keys::SplitAmount), expected);
    }
};

QTEST_MAIN(TestMainFrame)
#include "test_main_frame.moc"
