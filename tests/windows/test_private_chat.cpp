// The private chat window against a scripted peer on loopback: its title,
// margin and layout, the Edit menu, the Chat menu and its commands (sounds,
// chat colour, send file, stop chatting), typed lines, and the ways a
// private chat ends: never with QUIT from this side.
#include "ScriptedPeer.h"
#include "TestSupport.h"
#include "base/settings/SettingsKeys.h"
#include "contacts/ContactKeys.h"

#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"
#include "base/widgets/CommandTexts.h"
#include "base/widgets/Commands.h"
#include "chat/ChatSocket.h"
#include "chat/widgets/SoundCommand.h"
#include "contacts/Chatter.h"
#include "contacts/KibbitDoc.h"
#include "filetransfer/FileSocket.h"
#include "windows/ChatPanes.h"
#include "windows/PrivateChatFrame.h"
#include "windows/WidgetsUi.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

namespace {

const QString kAppAddress = QStringLiteral("127.0.0.70");
const QString kPeerAddress = QStringLiteral("127.0.0.71");
const QString kPeerId = QStringLiteral("bob@example.com");
constexpr quint16 kChatPort = 18234;
constexpr int kWait = 5000;

// The scripted interface, with real private chat windows.
class FramesUi : public ScriptedUi
{
public:
    ChatViewApi* createPrivateChatWindow(const QString& title, const QRect& geometry) override
    {
        CPrivateChatFrame* frame = OpenPrivateChatFrame(*services, title, geometry);
        frames << frame;
        return frame->GetView();
    }
    QList<QPointer<CPrivateChatFrame>> frames;
};

QStringList transcriptLines(CChatView* view) { return view->transcript()->toPlainText().split(QLatin1Char('\n')); }

QColor lastLineColour(CChatView* view)
{
    const QTextBlock last = view->transcript()->document()->lastBlock();
    return last.begin().fragment().charFormat().foreground().color();
}

bool receivedQuit(const ScriptedPeer& peer) { return peer.received.contains(QByteArray("QUIT")); }

}  // namespace

class TestPrivateChat : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestApp> t;
    std::unique_ptr<FramesUi> ui;

    CKibbitApp& app() { return t->app; }

    // A peer that asked for a chat, which the user accepted: its private
    // window is open. Null when that did not happen.
    CPrivateChatFrame* acceptChatFrom(ScriptedPeer& peer)
    {
        ui->requestAnswers.push_back({ChatRequestAnswer::Yes, false});
        peer.connectTo(kAppAddress, kChatPort);
        if (!QTest::qWaitFor([&] { return peer.received.size() == 1; }, kWait)) return nullptr;
        peer.send(QStringLiteral("RQST @Name: %1 (Bob)\n@Address: %2:18234\n@Key: NotYet")
                      .arg(kPeerId, peer.address())
                      .toUtf8());
        if (!QTest::qWaitFor([&] { return peer.received.size() == 2 && ui->frames.size() == 1; }, kWait)) {
            return nullptr;
        }
        return ui->frames[0];
    }

    // A window whose connection has a peer but no socket (commands that
    // never reach the network).
    CPrivateChatFrame* frameWithoutSocket()
    {
        CPrivateChatFrame* frame = OpenPrivateChatFrame(t->windows(), QStringLiteral("Parlino - ") + kPeerId, QRect());
        auto* connection = new CChatSocket(app().chat());
        connection->SetPeer(new CPeerInfo(kPeerId, QStringLiteral("Bob"), kPeerAddress, QStringLiteral("18234")));
        app().connections().PrivateList().append(connection);
        frame->GetView()->SetConnection(connection);
        connection->SetView(frame->GetView());
        return frame;
    }

private Q_SLOTS:
    void init()
    {
        ui = std::make_unique<FramesUi>();
        t = std::make_unique<TestApp>(ui.get());
        t->settings().writeText(Keys::EmailAddress, QStringLiteral("me@example.com"));
        t->settings().writeText(Keys::NickName, QStringLiteral("Me"));
        t->settings().writeInt(Keys::loggingOn, 0);
        CKibbitApp::Options o;
        o.listenAddress = QHostAddress(kAppAddress);
        QVERIFY(t->start(o));
    }
    void cleanup()
    {
        for (auto& f : ui->frames) delete f.data();
        ui->frames.clear();
        t.reset();
        ui.reset();
    }

    // The rectangle the chat engine asks for (from the main window's outer
    // frame) is the new window's outer frame too, title bar and borders
    // included.
    void opensOnTheFrameItIsGiven()
    {
        WidgetsUi widgets;
        widgets.setServices(&t->windows());
        QVERIFY(widgets.createMainWindow());
        std::unique_ptr<QMainWindow> main(widgets.mainWindow());
        main->move(100, 60);
        main->resize(600, 450);
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        // Without decorations there would be nothing to tell apart.
        QVERIFY(!WindowDecorations(*main).isNull());
        const QRect wanted = PrivateWindowRect(widgets.mainWindowGeometry());
        QCOMPARE(wanted, QRect(main->frameGeometry().topLeft() + QPoint(20, 20),
                               QSize(main->frameGeometry().width(), main->frameGeometry().height() / 3 * 2)));
        ChatViewApi* view = widgets.createPrivateChatWindow(QStringLiteral("Parlino - x"), wanted);
        auto* widget = dynamic_cast<QWidget*>(view);
        QVERIFY(widget);
        std::unique_ptr<QWidget> frame(widget->window());
        QVERIFY(qobject_cast<CPrivateChatFrame*>(frame.get()));
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        QCOMPARE(frame->frameGeometry(), wanted);
        QCOMPARE(frame->geometry(), wanted.marginsRemoved(WindowDecorations(*main)));
    }

    void windowLayout()
    {
        CPrivateChatFrame* frame =
            OpenPrivateChatFrame(t->windows(), QStringLiteral("Parlino - bob@example.com"), QRect(40, 40, 500, 360));
        ui->frames << frame;
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        QCOMPARE(frame->windowTitle(), QStringLiteral("Parlino - bob@example.com"));
        QVERIFY(frame->isWindow());
        CPrivateKibbitView* view = frame->GetView();
        const QRect client = frame->centralWidget()->rect();
        QCOMPARE(view->geometry(), client.adjusted(6, 6, -6, -6));
        const int d = static_cast<int>((view->height() - 6) * view->split());
        QCOMPARE(view->transcript()->geometry(), QRect(0, 0, view->width(), d - 3));
        QCOMPARE(view->menuButton()->geometry(), QRect(0, d + 4, 14, 16));
        QCOMPARE(view->entry()->geometry(), QRect(17, d + 3, view->width() - 17, view->height() - d - 3));
    }

    void editMenu()
    {
        CPrivateChatFrame* frame = frameWithoutSocket();
        ui->frames << frame;
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        const std::pair<int, QList<QKeySequence>> keys[] = {
            {Cmd::Undo, {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)}},
            {Cmd::Cut, {QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)}},
            {Cmd::Copy, {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)}},
            {Cmd::Paste, {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)}},
        };
        for (const auto& [id, sequences] : keys) {
            QVERIFY(frame->editCommand(id));
            QCOMPARE(frame->editCommand(id)->shortcuts(), sequences);
        }
        // The commands act on the pane with the focus.
        CPrivateKibbitView* view = frame->GetView();
        view->AddLine(QStringLiteral("Bob"), QStringLiteral("copy me"), 0);
        QCoreApplication::processEvents();
        view->transcript()->setFocus();
        view->transcript()->selectAll();
        QTRY_VERIFY(view->transcript()->hasFocus());
        frame->editCommand(Cmd::Copy)->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Bob:\tcopy me"));
        view->FocusEntry();
        QTRY_VERIFY(view->entry()->hasFocus());
        frame->editCommand(Cmd::Paste)->trigger();
        QCOMPARE(view->entry()->toPlainText(), QStringLiteral("Bob:\tcopy me"));
        frame->editCommand(Cmd::Undo)->trigger();
        QVERIFY(view->entry()->document()->isEmpty());
        // The transcript is not for editing.
        view->transcript()->setFocus();
        QTRY_VERIFY(view->transcript()->hasFocus());
        frame->editCommand(Cmd::Paste)->trigger();
        frame->editCommand(Cmd::Cut)->trigger();
        QCOMPARE(view->transcript()->toPlainText(), QStringLiteral("Bob:\tcopy me"));
    }

    void chatMenuButton()
    {
        CPrivateChatFrame* frame = frameWithoutSocket();
        ui->frames << frame;
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        CPrivateKibbitView* view = frame->GetView();
        QToolButton* button = view->menuButton();
        QVERIFY(!button->icon().isNull());
        QTest::mouseClick(button, Qt::LeftButton);
        QMenu* menu = view->chatMenu();
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(menu->pos(), button->mapToGlobal(button->rect().bottomLeft()));
        QStringList entries;
        for (QAction* a : menu->actions()) {
            entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
            if (a->menu()) {
                for (QAction* s : a->menu()->actions())
                    entries << (s->isSeparator() ? QStringLiteral(">-") : QStringLiteral(">") + s->text());
            }
        }
        QCOMPARE(entries,
                 (QStringList{"Send S&ound", ">&Default", ">-", ">&Note!", ">&Hey!", ">&Stop!", ">&What?",
                              "Set Chat C&olor...", "Send &File...", "&Verify Key...", "-", "&Stop Chatting..."}));
        menu->hide();
    }

    void chatting()
    {
        app().document()->AddContact(QStringLiteral("BOB@example.com"), QStringLiteral("Bobby"), 0x00AA00);
        app().flags().chatColor.store(0xC06000);
        ScriptedPeer peer(kPeerAddress);
        CPrivateChatFrame* frame = acceptChatFrom(peer);
        QVERIFY(frame);
        QCOMPARE(frame->windowTitle(), QStringLiteral("Parlino - bob@example.com"));
        CPrivateKibbitView* view = frame->GetView();
        QTRY_VERIFY(view->entry()->hasFocus());

        peer.send("CHAT Hi Me at 127.0.0.70! Parlino session initiated");
        QTRY_COMPARE_WITH_TIMEOUT(transcriptLines(view).size(), 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(transcriptLines(view).last(),
                                  QStringLiteral("Bob:\tHi Me at 127.0.0.70! Parlino session initiated"), kWait);
        QCOMPARE(lastLineColour(view), QColor(0, 0xAA, 0));

        QTest::keyClicks(view->entry(), QStringLiteral("hello Bob"));
        QTest::keyClick(view->entry(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 3, kWait);
        QCOMPARE(peer.received[2], QByteArray("CHAT hello Bob"));
        QCOMPARE(transcriptLines(view).last(), QStringLiteral("Me:\thello Bob"));
        QCOMPARE(lastLineColour(view), QColor(0, 0x60, 0xC0));
        // Enter in the emptied pane sends nothing more.
        QTest::keyClick(view->entry(), Qt::Key_Return);
        QTest::qWait(100);
        QCOMPARE(peer.received.size(), 3);
    }

    void sounds_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("Default") << int(Cmd::SoundDefault) << QByteArray("SND default");
        QTest::newRow("Note!") << int(Cmd::SoundNote) << QByteArray("SND *");
        QTest::newRow("Hey!") << int(Cmd::SoundHey) << QByteArray("SND !");
        QTest::newRow("Stop!") << int(Cmd::SoundStop) << QByteArray("SND stop");
        QTest::newRow("What?") << int(Cmd::SoundWhat) << QByteArray("SND ?");
    }
    void sounds()
    {
        QFETCH(int, command);
        QFETCH(QByteArray, wire);
        ScriptedPeer peer(kPeerAddress);
        CPrivateChatFrame* frame = acceptChatFrom(peer);
        QVERIFY(frame);
        CPrivateKibbitView* view = frame->GetView();
        const QString shown = view->transcript()->toPlainText();
        const QStringList played = t->sound.played;
        view->command(command)->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 3, kWait);
        QCOMPARE(peer.received[2], wire);
        // Nothing shows or plays on this side.
        QCOMPARE(view->transcript()->toPlainText(), shown);
        QCOMPARE(t->sound.played, played);
    }

    void stopChatting_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("stops");
        QTest::newRow("OK") << int(IDOK) << true;
        QTest::newRow("Cancel") << int(IDCANCEL) << false;
    }
    void stopChatting()
    {
        QFETCH(int, answer);
        QFETCH(bool, stops);
        ScriptedPeer peer(kPeerAddress);
        QPointer<CPrivateChatFrame> frame = acceptChatFrom(peer);
        QVERIFY(frame);
        ui->boxAnswers.push_back(answer);
        frame->GetView()->command(Cmd::StopChatting)->trigger();
        QCOMPARE(ui->boxes.size(), 1);
        QCOMPARE(ui->boxes[0].text, QStringLiteral("Are you sure you want to stop chatting with \"bob@example.com\"?"));
        QCOMPARE(ui->boxes[0].caption, QStringLiteral("Parlino"));
        QCOMPARE(ui->boxes[0].type & Mb::ButtonsMask, Mb::OkCancel);
        if (stops) {
            QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
            QTRY_VERIFY(!frame);
            QCOMPARE(app().connections().PrivateList().count(), 0);
        } else {
            QTest::qWait(100);
            QVERIFY(frame && frame->isVisible());
            QVERIFY(!peer.closed());
            QCOMPARE(app().connections().PrivateList().count(), 1);
        }
        QVERIFY(!receivedQuit(peer));
    }

    void stopChattingWhileThePeerLeaves()
    {
        ScriptedPeer peer(kPeerAddress);
        QPointer<CPrivateChatFrame> frame = acceptChatFrom(peer);
        QVERIFY(frame);
        // The peer goes while the question is open; the window stays until
        // the user's OK closes it.
        ui->onBox = [&](const ScriptedUi::Box&) {
            peer.close();
            const bool left = QTest::qWaitFor([&] { return frame && frame->GetView()->peerLeft(); }, kWait);
            QVERIFY(left);
        };
        ui->boxAnswers.push_back(IDOK);
        frame->GetView()->command(Cmd::StopChatting)->trigger();
        QTRY_VERIFY(!frame);
        QCOMPARE(app().connections().PrivateList().count(), 0);
    }

    void endingTheChat_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("the close box") << "close";
        QTest::newRow("the window deleted") << "delete";
        QTest::newRow("the engine closes it") << "CloseFrame";
    }
    void endingTheChat()
    {
        QFETCH(QString, how);
        ScriptedPeer peer(kPeerAddress);
        QPointer<CPrivateChatFrame> frame = acceptChatFrom(peer);
        QVERIFY(frame);
        QPointer<CChatSocket> connection = frame->GetView()->GetConnection();
        QVERIFY(connection);
        if (how == QLatin1String("close")) {
            QVERIFY(frame->close());
        } else if (how == QLatin1String("delete")) {
            delete frame.data();
        } else {
            QVERIFY(frame->GetView()->CloseFrame());
            // The connection ends at once; the window follows.
            QVERIFY(connection->IsDestroyed());
        }
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        QTRY_VERIFY(!frame);
        QTRY_VERIFY(!connection);
        QCOMPARE(app().connections().PrivateList().count(), 0);
        QVERIFY(!receivedQuit(peer));
    }

    // The peer leaves (its window closed, or QUIT and the close): the
    // window stays open with the lines the user has not read yet, ending in
    // "Sorry, ... has terminated your chat session!", the chat over (no
    // connection, the entry pane and the Chat menu disabled, no box) and
    // every line in the log; the user closes it.
    void peerLeavingKeepsTheWindow_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::newRow("the peer closes") << false;
        QTest::newRow("QUIT, then the close") << true;
    }
    void peerLeavingKeepsTheWindow()
    {
        QFETCH(bool, quit);
        t->settings().writeInt(Keys::loggingOn, 1);
        app().flags().loggingOn.store(1);
        ScriptedPeer peer(kPeerAddress);
        QPointer<CPrivateChatFrame> frame = acceptChatFrom(peer);
        QVERIFY(frame);
        CPrivateKibbitView* view = frame->GetView();
        QPointer<CChatSocket> connection = view->GetConnection();
        QVERIFY(connection && connection->GetLogFile());
        const QString logPath = connection->GetLogFile()->fileName();
        peer.send("CHAT see you");
        QTRY_COMPARE_WITH_TIMEOUT(transcriptLines(view).last(), QStringLiteral("Bob:\tsee you"), kWait);
        if (quit) peer.send("QUIT");
        peer.close();
        QTRY_VERIFY_WITH_TIMEOUT(view->peerLeft(), kWait);
        const QString sorry = QStringLiteral("Sorry, \"bob@example.com\" has terminated your chat session!");
        QTRY_COMPARE(transcriptLines(view).mid(transcriptLines(view).size() - 3),
                     (QStringList{QStringLiteral("Bob:\tsee you"),
                                  QStringLiteral("\tParlino session terminated with: Bob at %1.").arg(kPeerAddress),
                                  QStringLiteral("\t") + sorry}));
        QTRY_VERIFY(!connection);
        QVERIFY(frame && frame->isVisible());
        QVERIFY(!view->GetConnection());
        QVERIFY(!view->entry()->isEnabled());
        QVERIFY(!view->menuButton()->isEnabled());
        QCOMPARE(app().connections().PrivateList().count(), 0);
        QVERIFY(ui->boxes.isEmpty());
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().endsWith(("\r\n\t" + sorry).toUtf8()));
        // Typing does nothing now; closing the window is the user's.
        view->SendText(QStringLiteral("anyone?"));
        QVERIFY(frame->close());
        QTRY_VERIFY(!frame);
    }

    // At shutdown the windows whose peer left (kept without a connection) go
    // with the rest, while what their views were made with still exists.
    void windowsKeptOpenCloseAtShutdown()
    {
        WidgetsUi widgets;
        widgets.setServices(&t->windows());
        auto* view = dynamic_cast<CChatView*>(widgets.createPrivateChatWindow(QStringLiteral("Parlino - x"), QRect()));
        QVERIFY(view);
        QPointer<QWidget> frame = view->window();
        QVERIFY(view->keepAfterPeerLeft(QStringLiteral("gone")));
        QVERIFY(frame && frame->isVisible());
        widgets.closeChatWindows();
        QVERIFY(!frame);
    }

    void setChatColour_data()
    {
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("chooses");
        QTest::addColumn<unsigned>("colour");
        QTest::addColumn<bool>("modified");
        QTest::newRow("not in the list: nothing happens") << false << true << 0u << false;
        QTest::newRow("a colour chosen") << true << true << 0x00FF00u << true;
        QTest::newRow("the chooser cancelled") << true << false << 0x123456u << false;
    }
    void setChatColour()
    {
        QFETCH(bool, listed);
        QFETCH(bool, chooses);
        QFETCH(unsigned, colour);
        QFETCH(bool, modified);
        // Saved when told to, so the change shows as the modified flag.
        t->settings().writeInt(Keys::autoSaveList, 0);
        CKibbitDoc* doc = app().document();
        CChatter* bob = listed ? doc->AddContact(QStringLiteral("Bob@Example.com"), QStringLiteral("Bob"), 0x123456)
                               : doc->AddContact(QStringLiteral("ann@example.com"), QStringLiteral("Ann"), 0x654321);
        doc->SetModifiedFlag(false);
        ui->colourAnswers.push_back(chooses ? std::optional<unsigned>(0x00FF00) : std::nullopt);
        CPrivateChatFrame* frame = frameWithoutSocket();
        ui->frames << frame;
        frame->GetView()->command(Cmd::SetChatColor)->trigger();
        QCOMPARE(ui->colourRequests, listed ? QList<unsigned>{0x123456} : QList<unsigned>());
        if (listed) QCOMPARE(bob->GetColor(), colour);
        if (!listed) QCOMPARE(bob->GetColor(), 0x654321u);
        QCOMPARE(doc->IsModified(), modified);
    }

    void sendFileGoesToThePeer()
    {
        CPrivateChatFrame* frame = frameWithoutSocket();
        ui->frames << frame;
        // Cancelled: nothing happens.
        frame->GetView()->command(Cmd::SendFile)->trigger();
        QCOMPARE(ui->sendFileDialogs, 1);
        QVERIFY(ui->boxes.isEmpty());
        QCOMPARE(t->app.files().TransferList().count(), 0);

        const QString file = t->dir.filePath(QStringLiteral("notes.txt"));
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("notes");
        }
        ui->sendFileAnswers = {file};
        frame->GetView()->command(Cmd::SendFile)->trigger();
        QVERIFY(ui->boxes.isEmpty());
        QCOMPARE(t->app.files().TransferList().count(), 1);
        CFileSocket* c = t->app.files().TransferList().at(0);
        QCOMPARE(c->GetPeerName(), kPeerId);
        QCOMPARE(c->GetPeerAddress(), kPeerAddress);
        QCOMPARE(c->GetFileName(), QStringLiteral("notes.txt"));
        QVERIFY(frame->isVisible());
    }
};

QTEST_MAIN(TestPrivateChat)
#include "test_private_chat.moc"
