// The contact list's commands on a running application: their messages, the
// three ways of starting a chat (observed by scripted listeners on loopback),
// ending chats, deleting people, sounds, colours and Send File.
#include "base/settings/SettingsKeys.h"
#include "test_user_list_support.h"

#include "ScriptedPeer.h"

#include "base/net/LocalAddress.h"
#include "base/settings/SettingsStore.h"
#include "base/widgets/Commands.h"
#include "directory/DirectoryRequest.h"
#include "filetransfer/FileSocket.h"
#include "windows/KibbitView.h"
#include "windows/MainFrame.h"

#include <QAction>
#include <QDir>
#include <QPointer>
#include <QSignalSpy>

namespace {

// The application listens on its own address; every scripted peer has one too.
const char* const kAppAddress = "127.0.0.80";
// Milliseconds. The waits end as soon as their condition holds, so only a failing test takes this
// long.
constexpr int kWait = 5000;
// The exact first message a peer receives: who asks, where the application listens, and the key
// line. It holds the address and port of this application, so a change to kAppAddress must be
// repeated here.
const QByteArray kMyRqst = "RQST @Name: me@example.com (Me)\n@Address: 127.0.0.80:18234\n@Key: NotYet";

// Calls the list's handler directly, without the main window. Every value not named in a case is
// taken for a sound command and handed on as it is.
void run(CUserList& list, int command)
{
    switch (command) {
    case Cmd::Chat:
        list.OnChat();
        break;
    case Cmd::DeletePerson:
        list.OnDeletePerson();
        break;
    case Cmd::StopChatting:
        list.OnStopChatting();
        break;
    case Cmd::EditPerson:
        list.OnEditPerson();
        break;
    case Cmd::MoveToPrivateChat:
        list.OnMoveToPrivateChat();
        break;
    case Cmd::SetChatColor:
        list.OnSetChatColor();
        break;
    case Cmd::SendFile:
        list.OnSendFile();
        break;
    default:
        list.OnSendSound(command);
        break;
    }
}

struct Started : ListFixture {
    explicit Started(bool directory)
        : ListFixture(true, kAppAddress)
    {
        // The flag decides how a person is reached: with the directory on by the address recorded
        // for them, with it off by their ID.
        t.app.flags().directoryEnabled.store(directory);
    }
};

}  // namespace

class UserListCommandsTest : public QObject
{
    Q_OBJECT

    // Asks the person (directory off, ID = the peer's address) and lets the
    // peer accept into the group: the person is then a group member.
    static bool joinGroup(Started& f, ScriptedPeer& peer)
    {
        // The port is the one used for an ID that names none. The caller must have selected the
        // person first, since OnChat works on the selection.
        if (!peer.listen(18234)) return false;
        // Answers the one question that OnChat asks; the box stays in the record, so tests that
        // use this helper find it first in their list.
        f.t.ui.boxAnswers.push_back(IDOK);
        f.list().OnChat();
        if (!QTest::qWaitFor([&] { return peer.received.size() >= 1; }, kWait)) return false;
        peer.send(InfoText(peer.address(), QStringLiteral("Peer"), peer.address(), "FALSE"));
        // By now the peer has received two messages, the request and the application's answer, so
        // whatever a test sends afterwards arrives at index 2. The group list is awaited too,
        // because both sides move on separately.
        return QTest::qWaitFor(
            [&] { return peer.received.size() >= 2 && f.t.app.connections().GroupList().count() == 1; }, kWait);
    }

private Q_SLOTS:
    void messagesNameThePerson_data()
    {
        // Each expected box starts with ask for a question or tell for a message. The person has
        // no name, so the quotes are empty: the texts use the name and do not fall back on the ID.
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("directory");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("boxes");
        // The question comes first, and only after OK is the missing address noticed, so there are
        // two boxes.
        QTest::newRow("chat, not online")
            << int(Cmd::Chat) << true << QList<int>{IDOK}
            << QStringList{"ask|Are you sure you want to chat with \"\"?", "tell|\"\" is not online!"};
        QTest::newRow("chat, cancelled") << int(Cmd::Chat) << true << QList<int>{IDCANCEL}
                                         << QStringList{"ask|Are you sure you want to chat with \"\"?"};
        QTest::newRow("delete, cancelled")
            << int(Cmd::DeletePerson) << true << QList<int>{IDCANCEL}
            << QStringList{"ask|Are you sure you want to delete \"\" permanently from this list?"};
        QTest::newRow("stop chatting, not chatting")
            << int(Cmd::StopChatting) << true << QList<int>{} << QStringList{"tell|You are not chatting with \"\"!"};
        QTest::newRow("move to private, not in the group") << int(Cmd::MoveToPrivateChat) << true << QList<int>{}
                                                           << QStringList{"tell|You are not group chatting with \"\"!"};
        // This command has no case of its own in run and goes through its default branch.
        QTest::newRow("sound, not chatting")
            << int(Cmd::SoundWhat) << true << QList<int>{} << QStringList{"tell|You are not chatting with \"\"!"};
        QTest::newRow("send file, not online")
            << int(Cmd::SendFile) << true << QList<int>{} << QStringList{"tell|\"\" is not online!"};
        // With the directory off nobody can be known as online, so an open chat is what counts,
        // and the message changes with it.
        QTest::newRow("send file, no directory, not chatting")
            << int(Cmd::SendFile) << false << QList<int>{} << QStringList{"tell|You are not chatting with \"\"!"};
    }
    void messagesNameThePerson()
    {
        QFETCH(int, command);
        QFETCH(bool, directory);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, boxes);
        Started f(directory);
        QVERIFY(f.ok);
        CChatter* nobody = f.add(QString(), QStringLiteral("nobody@example.com"));
        f.select({0});
        f.t.ui.boxAnswers.assign(answers.begin(), answers.end());
        // Only the Send File rows use this. Without an answer the file dialog counts as cancelled
        // and no message would follow.
        f.t.ui.sendFileAnswers.push_back(f.t.settingsFile());
        // Adding the person changed the document, so the flag is cleared to show what the command
        // alone does.
        f.doc->SetModifiedFlag(false);
        run(f.list(), command);
        QCOMPARE(f.boxes(), boxes);
        // Nothing was started, so no request is marked; nothing was changed.
        QCOMPARE(nobody->GetState(), 0);
        QCOMPARE(f.doc->count(), 1);
        QVERIFY(!f.doc->IsModified());
        QCOMPARE(f.t.app.connections().PendingList().count(), 0);
    }

    void theMainWindowCarriesTheCommands()
    {
        TestApp t;
        // Becomes null when the window is destroyed, which the end of the test waits for.
        QPointer<CMainFrame> frame;
        // Must be set before start(), which calls it to create the window.
        t.ui.onCreateMainWindow = [&frame, &t] {
            frame = new CMainFrame(t.windows());
            frame->show();
            return true;
        };
        CKibbitApp::Options options;
        options.listenAddress = QHostAddress(QString::fromLatin1(kAppAddress));
        QVERIFY(t.start(options));
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        auto* pane = qobject_cast<CUserListView*>(frame->mainView()->contactList());
        QVERIFY(pane);
        // The window's one contact list is the pane's, and goes with the window.
        QCOMPARE(frame->findChildren<CUserList*>(), QList<CUserList*>{pane->userList()});
        // A guarded pointer taken while the list exists, so that its end can be seen after the
        // window is gone.
        QPointer<CUserList> userList = pane->userList();
        t.app.document()->AddContact(QStringLiteral("ann"), QString(), 0);
        QCOMPARE(pane->userList()->model()->rowCount(), 1);
        const QList<int> commands{Cmd::Chat,       Cmd::DeletePerson,      Cmd::StopChatting,
                                  Cmd::EditPerson, Cmd::MoveToPrivateChat, Cmd::SoundDefault,
                                  Cmd::SoundWhat,  Cmd::SetChatColor,      Cmd::SendFile};
        // The states are brought up to date by hand, so the check does not depend on when the
        // window would do it.
        frame->updateCommandStates();
        for (int id : commands) QVERIFY(!frame->action(id)->isEnabled());
        // One selected row is enough to enable all nine commands, whether or not the person could
        // be reached.
        pane->userList()->selectionModel()->select(pane->userList()->model()->index(0, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
        frame->updateCommandStates();
        for (int id : commands) QVERIFY(frame->action(id)->isEnabled());
        // One refusal for each of the two shortcuts below, so that the contact is neither called
        // nor deleted.
        t.ui.boxAnswers = {IDCANCEL, IDCANCEL};
        // The keys are sent to the window itself, which shows that the shortcuts lead to the
        // pane's list.
        QTest::keyClick(frame, Qt::Key_T, Qt::ControlModifier);
        QTest::keyClick(frame, Qt::Key_Delete);
        QCOMPARE(BoxTexts(t.ui), QStringList({"ask|Are you sure you want to chat with \"\"?",
                                              "ask|Are you sure you want to delete \"\" permanently from this list?"}));
        frame->closeForExit();
        // The window is deleted later from the event loop, so the test has to keep it running
        // until then.
        QTRY_VERIFY(frame.isNull());
        QVERIFY(userList.isNull());
    }

    void commandsWithoutSelectionDoNothing()
    {
        Started f(true);
        f.add(QStringLiteral("Ann"), QStringLiteral("ann"));
        // There is a person in the list, so it is the missing selection alone that stops the
        // commands.
        QVERIFY(!f.list().HasSelection());
        for (int command :
             {int(Cmd::Chat), int(Cmd::DeletePerson), int(Cmd::StopChatting), int(Cmd::EditPerson),
              int(Cmd::MoveToPrivateChat), int(Cmd::SoundDefault), int(Cmd::SetChatColor), int(Cmd::SendFile)}) {
            run(f.list(), command);
        }
        QVERIFY(f.boxes().isEmpty());
        // Send File stops before it asks for a file, not after.
        QCOMPARE(f.t.ui.sendFileDialogs, 0);
        QVERIFY(f.t.ui.personCalls.isEmpty());
        QVERIFY(f.t.ui.colourRequests.isEmpty());
    }

    void directoryOnConnectsToTheReportedAddress()
    {
        Started f(true);
        QVERIFY(f.ok);
        ScriptedPeer peer(QStringLiteral("127.0.0.81"));
        QVERIFY(peer.listen(2001));
        // Address and port are stored with the person, as the directory would report them. The ID
        // plays no part in the connection, and the port differs from the default, so a wrong
        // source would miss the listener.
        CChatter* ann = f.add(QStringLiteral("Ann"), QStringLiteral("ann@example.com"), peer.address(), 2001);
        f.select({0});
        f.t.ui.boxAnswers = {IDOK};
        f.list().OnChat();
        // The request is marked as soon as the command returns, before the peer has answered or
        // even been reached.
        QCOMPARE(ann->GetState(), 1);
        // value(0) gives an empty array while nothing has arrived, so the comparison can be
        // repeated without an index error.
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.value(0), kMyRqst, kWait);
        QCOMPARE(f.boxes(), QStringList{"ask|Are you sure you want to chat with \"Ann\"?"});
        f.refresh();
        // The refresh combines both facts: 3 for online and 1 for the request.
        QCOMPARE(ann->GetState(), 4);
    }

    void mailAddressWithoutDirectory_data()
    {
        QTest::addColumn<QString>("smtpServer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("mailed");
        QTest::newRow("no mail settings") << QString()
                                          << QStringLiteral("tell|You have not specified your \"Email Chat "
                                                            "Request\" information\nin the Preferences dialog. "
                                                            "Parlino cannot send\nan email request unless this "
                                                            "information is supplied!")
                                          << QString();
        QTest::newRow("mail settings") << QStringLiteral("smtp.example.com") << QString()
                                       << QStringLiteral("ann@127.0.0.82|Ann");
    }
    void mailAddressWithoutDirectory()
    {
        QFETCH(QString, smtpServer);
        QFETCH(QString, message);
        QFETCH(QString, mailed);
        Started f(false);
        // An empty server name stands for settings never filled in; it is what decides between the
        // message and the mail.
        f.t.settings().writeText(Keys::SMTPServerName, smtpServer);
        CChatter* ann = f.add(QStringLiteral("Ann"), QStringLiteral("ann@127.0.0.82"));
        // Starts as online without a request, so both outcomes below differ from the default of 0.
        ann->SetState(3);
        // The hint starts the chat directly, so there is no question box and an empty list of
        // boxes is possible.
        f.hint(DocumentUpdate::About(Hint::StartChat, ann));
        const QStringList boxes = f.boxes();
        QCOMPARE(boxes.size(), message.isEmpty() ? 0 : 1);
        // Only the beginning is compared; the box may go on after this text.
        if (!message.isEmpty()) QVERIFY2(boxes[0].startsWith(message), qPrintable(boxes[0]));
        // The recorded request has the ID and the name with a bar between them.
        QCOMPARE(f.mailRequests, mailed.isEmpty() ? QStringList() : QStringList{mailed});
        // No connection; the request mark stays only while a mail goes out.
        QCOMPARE(ann->GetState(), mailed.isEmpty() ? 3 : 1);
        // Gives the event loop time to start a connection by mistake, so that the zero below means
        // something.
        QTest::qWait(50);
        QCOMPARE(f.t.app.connections().PendingList().count(), 0);
    }

    void hostIdsConnectToTheirPort_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("portText");  // what the request keeps
        // The part after the colon is the port, and the peer listens on no other.
        QTest::newRow("host:2000") << QStringLiteral("127.0.0.83") << QStringLiteral("127.0.0.83:2000") << 2000
                                   << QStringLiteral("2000");
        // An ID without a colon uses the default port, and the request keeps that number as its
        // text.
        QTest::newRow("plain host") << QStringLiteral("127.0.0.84") << QStringLiteral("127.0.0.84") << 18234
                                    << QStringLiteral("18234");
        // The port is the text's decimal value: its leading digits.
        QTest::newRow("host:2000x") << QStringLiteral("127.0.0.85") << QStringLiteral("127.0.0.85:2000x") << 2000
                                    << QStringLiteral("2000x");
    }
    void hostIdsConnectToTheirPort()
    {
        QFETCH(QString, address);
        QFETCH(QString, id);
        QFETCH(int, port);
        Started f(false);
        QVERIFY(f.ok);
        ScriptedPeer peer(address);
        QVERIFY(peer.listen(quint16(port)));
        CChatter* host = f.add(QStringLiteral("Host"), id);
        f.select({0});
        f.t.ui.boxAnswers = {IDOK};
        f.list().OnChat();
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.value(0), kMyRqst, kWait);
        // The outgoing connection comes from the address the application listens on, not from
        // whichever loopback address the system would pick.
        QCOMPARE(peer.socket()->peerAddress(), QHostAddress(QString::fromLatin1(kAppAddress)));
        QCOMPARE(host->GetState(), 1);
        CChatSocket* c = f.t.app.connections().PendingList().at(0);
        QVERIFY(c && c->GetPeer());
        // The peer's ID is the host part alone; the port is kept separately.
        QCOMPARE(c->GetPeer()->GetId(), address);
        QTEST(c->GetPeer()->GetPort().text(), "portText");
    }

    void badPortFailsAsAConnection()
    {
        Started f(false);
        f.add(QStringLiteral("Host"), QStringLiteral("127.0.0.85:port"));
        f.select({0});
        f.t.ui.boxAnswers = {IDOK};
        f.list().OnChat();
        QTRY_COMPARE_WITH_TIMEOUT(f.boxes().size(), 2, kWait);
        QCOMPARE(f.boxes()[1],
                 QStringLiteral("tell|The connection with \"Host\" at address 127.0.0.85 could not be made!\nTheir "
                                "program cannot be reached there: a router or firewall in front of it lets no calls "
                                "in, or it is not running."));
    }

    void networkDownStopsAHostChat()
    {
        Started f(false);
        LocalAddressService& local = f.t.app.localAddress();
        local.setListenAddress(QHostAddress());
        local.setProbe({[] { return QStringLiteral("nowhere"); }, [](const QString&) { return QList<QHostAddress>(); },
                        [] { return QList<QHostAddress>(); }});
        local.SetNetworkUp(0);
        CChatter* host = f.add(QStringLiteral("Host"), QStringLiteral("127.0.0.86"));
        f.select({0});
        f.t.ui.boxAnswers = {IDOK};
        f.list().OnChat();
        const QStringList boxes = f.boxes();
        QCOMPARE(boxes, QStringList({"ask|Are you sure you want to chat with \"Host\"?",
                                     "TCP/IP Error tell|The TCP/IP Network is down!"}));
        QCOMPARE(host->GetState(), 0);
    }

    void chatWithStartsTheChat()
    {
        Started f(false);
        QVERIFY(f.ok);
        ScriptedPeer peer(QStringLiteral("127.0.0.87"));
        QVERIFY(peer.listen(18234));
        f.view();
        // The entry holds ID, name and colour in this order, as the person dialog would return
        // them on OK.
        f.t.ui.personAnswers.push_back(ContactsUi::PersonEntry{peer.address(), QStringLiteral("Dee"), 0});
        CChatter* dee = f.doc->ChatWith();
        QVERIFY(dee);
        QCOMPARE(f.model().rowCount(), 1);
        QCOMPARE(dee->GetState(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.value(0), kMyRqst, kWait);
        // The dialog's OK was the consent, so the question that OnChat asks is left out on this
        // path.
        QVERIFY(f.boxes().isEmpty());

        // A record that is not in the list is not asked for.
        CChatter stranger;
        stranger.SetId(QStringLiteral("127.0.0.88"));
        // The hint carries a pointer to a record the document does not hold, and the list must not
        // act on it.
        f.hint(DocumentUpdate::About(Hint::StartChat, &stranger));
        QCOMPARE(stranger.GetState(), 0);
        QVERIFY(f.boxes().isEmpty());
    }

    void stopChattingEndsTheGroupChat()
    {
        Started f(false);
        QVERIFY(f.ok);
        // The peer does not listen yet; joinGroup starts that.
        ScriptedPeer peer(QStringLiteral("127.0.0.89"));
        CChatter* peerPerson = f.add(QStringLiteral("Peer"), peer.address());
        f.select({0});
        QVERIFY(joinGroup(f, peer));
        f.refresh();
        // 2 is a chat with someone not known as online, since the directory is off.
        QCOMPARE(peerPerson->GetState(), 2);

        f.list().OnSendSound(Cmd::SoundHey);
        // The request and the answer took places 0 and 1, so the sound is the third message.
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.value(2), QByteArray("SND !"), kWait);

        // The first question is refused and must change nothing; the second ends the chat.
        f.t.ui.boxAnswers = {IDCANCEL, IDOK};
        f.list().OnStopChatting();
        QCOMPARE(f.t.app.connections().GroupList().count(), 1);
        f.list().OnStopChatting();
        // The peer is told before the connection closes, so QUIT has to arrive ahead of the end
        // that is awaited below.
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.value(3), QByteArray("QUIT"), kWait);
        QCOMPARE(f.t.app.connections().GroupList().count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), kWait);
        // The state shown is worked out anew by the refresh; ending the chat does not have to
        // update it by itself.
        f.refresh();
        QCOMPARE(peerPerson->GetState(), 0);
        QCOMPARE(f.boxes(), QStringList({"ask|Are you sure you want to chat with \"Peer\"?",
                                         "ask|Are you sure you want to stop chatting with \"Peer\"?",
                                         "ask|Are you sure you want to stop chatting with \"Peer\"?"}));
    }

    void moveToPrivateChat()
    {
        Started f(false);
        QVERIFY(f.ok);
        ScriptedPeer peer(QStringLiteral("127.0.0.82"));
        f.add(QStringLiteral("Peer"), peer.address());
        f.select({0});
        QVERIFY(joinGroup(f, peer));
        f.list().OnMoveToPrivateChat();
        // The connection leaves one list and joins the other, so it is never counted in both.
        QCOMPARE(f.t.app.connections().GroupList().count(), 0);
        QCOMPARE(f.t.app.connections().PrivateList().count(), 1);
        QCOMPARE(f.t.ui.privateWindows.size(), size_t(1));
        // The title ends with the peer's ID, which here is its address.
        QCOMPARE(f.t.ui.privateWindows[0].title, QStringLiteral("Parlino - 127.0.0.82"));
        // Sounds now go on the private connection.
        f.list().OnSendSound(Cmd::SoundDefault);
        // The same peer object receives this as its third message, so the move kept the connection
        // and did not open a new one.
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.value(2), QByteArray("SND default"), kWait);
        // The one box is the question from joinGroup; moving asks nothing.
        QVERIFY(f.boxes().size() == 1);
    }

    void deletingThreeAsksThreeTimes()
    {
        Started f(true);
        f.add(QStringLiteral("Ann"), QStringLiteral("ann"));
        f.add(QStringLiteral("Bob"), QStringLiteral("bob"));
        f.add(QStringLiteral("Cy"), QStringLiteral("cy"));
        f.add(QStringLiteral("Dee"), QStringLiteral("dee"));
        f.select({0, 1, 2});
        f.doc->SetModifiedFlag(false);
        // One answer for each person in list order: Ann and Cy go, Bob stays. Dee was not
        // selected.
        f.t.ui.boxAnswers = {IDOK, IDCANCEL, IDOK};
        f.list().OnDeletePerson();
        // Deleting Ann moves the others up one row, yet Bob and Cy are still asked about in turn,
        // so the command must not rely on row numbers taken at the start.
        QCOMPARE(f.boxes(), QStringList({"ask|Are you sure you want to delete \"Ann\" permanently from this list?",
                                         "ask|Are you sure you want to delete \"Bob\" permanently from this list?",
                                         "ask|Are you sure you want to delete \"Cy\" permanently from this list?"}));
        QCOMPARE(f.doc->count(), 2);
        QCOMPARE(f.doc->at(0)->GetId(), QStringLiteral("bob"));
        QCOMPARE(f.doc->at(1)->GetId(), QStringLiteral("dee"));
        QCOMPARE(f.model().rowCount(), 2);
        // The view's model has to follow the document: Dee stood in row 3 and is now in row 1.
        QCOMPARE(f.model().data(f.model().index(1, 0)).toString(), QStringLiteral("Dee"));
        QVERIFY(f.doc->IsModified());
        // The people's directory queries stay until they are next rebuilt.
        int queries = 0;
        // Only entries with the query opcode are counted. All four people still have theirs, the
        // two deleted ones included.
        for (CDirectoryRequest* r : f.t.app.directory().queue().list().snapshot()) queries += r->GetOpcode() == '?';
        QCOMPARE(queries, 4);
    }

    void deletingEndsThePersonsChats_data()
    {
        QTest::addColumn<bool>("windowCloses");
        QTest::newRow("private window closes") << true;
        QTest::newRow("private window stays") << false;
    }
    void deletingEndsThePersonsChats()
    {
        QFETCH(bool, windowCloses);
        Started f(true);
        CChatter* ann = f.add(QStringLiteral("Ann"), QStringLiteral("ann"), QStringLiteral("127.0.0.9"));
        f.add(QStringLiteral("Bob"), QStringLiteral("bob"));
        RecordingChatView window1, window2;
        // Controls whether a window really goes away when it is told to close; the connections
        // have to end in both cases.
        window1.closesFrame = window2.closesFrame = windowCloses;
        // The ID is in capitals while the contact's is not, so this one is found only if case is
        // ignored.
        StandInConnection(f.t.app.chat(), f.t.app.connections().PrivateList(), QStringLiteral("ANN"), QString(),
                          &window1);
        // Matches by the contact's address instead of the ID.
        StandInConnection(f.t.app.chat(), f.t.app.connections().PrivateList(), QStringLiteral("127.0.0.9"), QString(),
                          &window2);
        StandInConnection(f.t.app.chat(), f.t.app.connections().PrivateList(),
                          QStringLiteral("127.0.0.9"));  // no window at all
        // Two group connections for one person, so stopping after the first match would leave one
        // behind.
        StandInConnection(f.t.app.chat(), f.t.app.connections().GroupList(), QStringLiteral("ann"));
        StandInConnection(f.t.app.chat(), f.t.app.connections().GroupList(), QStringLiteral("ann"));
        CChatSocket* bobs = StandInConnection(f.t.app.chat(), f.t.app.connections().GroupList(), QStringLiteral("bob"));
        QVERIFY(ann->GetPrivateConnection(f.t.app.connections()));
        f.select({0});
        f.t.ui.boxAnswers = {IDOK};
        f.list().OnDeletePerson();
        // Each window is asked to close exactly once, even when it stays open.
        QCOMPARE(window1.closeCount, 1);
        QCOMPARE(window2.closeCount, 1);
        QCOMPARE(f.t.app.connections().PrivateList().count(), 0);
        QCOMPARE(f.t.app.connections().GroupList().count(), 1);
        // Another person's connection must be left alone.
        QCOMPARE(f.t.app.connections().GroupList().at(0), bobs);
        QCOMPARE(f.doc->count(), 1);
        // Bob's connection is still in the list, so the test ends it itself.
        bobs->Destroy();
    }

    void setChatColorPerPerson()
    {
        Started f(true);
        CChatter* ann = f.add(QStringLiteral("Ann"), QStringLiteral("ann"));
        CChatter* bob = f.add(QStringLiteral("Bob"), QStringLiteral("bob"));
        ann->SetColor(255);
        bob->SetColor(0x00FF00);
        f.select({0, 1});
        f.doc->SetModifiedFlag(false);
        // One answer for each selected person; nullopt means that the chooser was cancelled.
        f.t.ui.colourAnswers = {std::optional<unsigned>(0x123456), std::nullopt};
        f.list().OnSetChatColor();
        // The chooser opens once per person, each time on that person's own colour.
        QCOMPARE(f.t.ui.colourRequests, QList<unsigned>({255, 0x00FF00}));
        QCOMPARE(ann->GetColor(), 0x123456u);
        QCOMPARE(bob->GetColor(), 0x00FF00u);
        QVERIFY(f.doc->IsModified());
        f.doc->SetModifiedFlag(false);
        // With every chooser cancelled the document must not count as changed, or the user would
        // be asked to save nothing new.
        f.t.ui.colourAnswers = {std::nullopt, std::nullopt};
        f.list().OnSetChatColor();
        QVERIFY(!f.doc->IsModified());
    }

    void sendFileStartsOneTransferPerRecipient()
    {
        Started f(true);
        f.add(QStringLiteral("Ann"), QStringLiteral("ann@example.com"), QStringLiteral("127.0.0.9"));
        // Bob has no address and so counts as not online, between two people who can be reached.
        f.add(QStringLiteral("Bob"), QStringLiteral("bob@example.com"));
        f.add(QStringLiteral("Cy"), QStringLiteral("cy"), QStringLiteral("127.0.0.10"));
        f.select({0, 1, 2});
        const QString file = f.t.dir.filePath(QStringLiteral("notes.txt"));
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("notes");
        }
        // Cancelled: nothing else happens.
        f.list().OnSendFile();
        // No answer was prepared, so the dialog counts as cancelled.
        QCOMPARE(f.t.ui.sendFileDialogs, 1);
        QVERIFY(f.boxes().isEmpty());

        f.t.ui.sendFileAnswers = {file};
        f.list().OnSendFile();
        // Bob is reported and skipped, and Cy after him is still served.
        QCOMPARE(f.boxes(), QStringList({"tell|\"Bob\" is not online!"}));
        // The others each get a connection of their own, in list order.
        QStringList transfers;
        // A snapshot is a copy of the list, so the loop does not depend on transfers that come or
        // go meanwhile.
        for (CFileSocket* c : f.t.app.files().TransferList().snapshot()) {
            transfers << c->GetPeerName() + QLatin1Char('@') + c->GetPeerAddress() + QLatin1Char(' ')
                             + c->GetFileName();
        }
        // The ID may hold an at sign of its own, hence the two in the first entry. The file name
        // comes without its folder.
        QCOMPARE(transfers, QStringList({"ann@example.com@127.0.0.9 notes.txt", "cy@127.0.0.10 notes.txt"}));
    }

    void sendFileNeedsAReadableFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QStringLiteral("gone.txt") << QStringLiteral("No such file or directory");
        QTest::newRow("folder") << QStringLiteral("folder")
                                << QStringLiteral("It is a folder or a device, not a file.");
    }
    void sendFileNeedsAReadableFile()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        Started f(true);
        f.add(QStringLiteral("Ann"), QStringLiteral("ann"), QStringLiteral("127.0.0.9"));
        f.add(QStringLiteral("Bob"), QStringLiteral("bob"));
        f.select({0, 1});
        // The folder is made for both rows, while gone.txt is never created.
        QVERIFY(QDir(f.t.dir.path()).mkpath(QStringLiteral("folder")));
        const QString path = f.t.dir.filePath(name);
        // One path serves both selected people, so the dialog is not expected a second time.
        f.t.ui.sendFileAnswers = {path};
        f.list().OnSendFile();
        // Reported once; the people after it are not processed.
        QCOMPARE(f.boxes(),
                 QStringList{QStringLiteral("tell|\"%1\" could not be opened for sending.\n%2").arg(path, reason)});
        // Bob has no address, yet no box says so above: the command ended at Ann with the file
        // error and left no transfer behind.
        QCOMPARE(f.t.app.files().TransferList().count(), 0);
    }
};

QTEST_MAIN(UserListCommandsTest)
#include "test_user_list_commands.moc"
