// The sending side against scripted recipients on loopback: the exchange
// byte for byte, the teal and red answers, recipients that cannot be reached
// or are offline, ERR both ways, the Send Alert command's stored choice, and
// the recipients the main window hands over.
#include "AlertTestSupport.h"

#include "alerts/AlertKeys.h"
#include "base/widgets/Commands.h"
#include "contacts/Chatter.h"
#include "contacts/KibbitDoc.h"
#include "contacts/widgets/ContactListModel.h"
#include "contacts/widgets/UserList.h"
#include "contacts/widgets/UserListView.h"
#include "windows/KibbitView.h"
#include "windows/MainFrame.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QPointer>

namespace {

// The address the program under test listens on. Recipients take other 127.0.2.x addresses, so
// that several of them can listen on the one alert port of the same machine.
const QString kApp = QStringLiteral("127.0.2.101");
// The part of the message that comes before the text. A test appends its own text and compares the
// whole array, so a changed field or line break fails. The address in it repeats kApp and has to
// change along with it.
const QByteArray kMyAlrt = "ALRT @Name: me@example.com (Me)\n@Address: 127.0.2.101\n@Key: NotYet\n@Alert: ";

// Builds a group chat line in the form groupLines() gives back, the text between bars and then the
// colour. The digits run blue, green, red: 808000 is teal and 0000ff is red.
QString teal(const QString& text) { return QStringLiteral("|%1|808000").arg(text); }
QString red(const QString& text) { return QStringLiteral("|%1|0000ff").arg(text); }

// A contact that answers on the alert port of its own address.
struct Recipient {
    ScriptedPeer peer;
    explicit Recipient(const QString& address)
        : peer(address)
    {
    }
    // Leaves the second argument of ScriptedPeer::listen at its default. Tests that need a peer
    // which stays silent after accepting pass false to it directly.
    bool listen() { return peer.listen(kAlertPort); }
};

}  // namespace

// Each test calls SendAlert first and then plays the recipient's part by hand. The sockets work
// through the event loop, so results that depend on the other side are polled with QTRY, while
// plain compares check what must already hold at that moment.
class TestAlertSending : public QObject
{
    Q_OBJECT
    std::unique_ptr<AlertFixture> f;

private Q_SLOTS:
    // Runs before each test and each data row, so boxes, group lines and connections left by one
    // case cannot reach the next.
    void init()
    {
        f = std::make_unique<AlertFixture>(kApp);
        QVERIFY(f->listening());
    }
    void cleanup() { f.reset(); }

    void theAnswerShowsInTheGroupChat_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("line");
        QTest::newRow("received") << QByteArray("AAOK")
                                  << teal("The alert sent to \"bob@example.org\" at address 127.0.2.102 was received.");
        QTest::newRow("Do Not Disturb")
            << QByteArray("ADND")
            << red("The alert sent to \"bob@example.org\" at address 127.0.2.102 was NOT received. (Do Not "
                   "Disturb was on)");
    }
    void theAnswerShowsInTheGroupChat()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, line);
        Recipient bob(QStringLiteral("127.0.2.102"));
        QVERIFY(bob.listen());
        // The text holds a line break on purpose: it must arrive unchanged inside the same single
        // message.
        f->alerts().SendAlert({{QStringLiteral("bob@example.org"), QStringLiteral("127.0.2.102")}},
                              QStringLiteral("Lunch?\nAt noon."));
        // Read before the event loop has run again, so the connection has to be listed by the time
        // SendAlert returns.
        QCOMPARE(f->connections(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(bob.peer.received, QList<QByteArray>{kMyAlrt + "Lunch?\nAt noon."}, kWait);
        bob.peer.send(answer);
        // Comparing the whole list also shows that one answer gives exactly one line.
        QTRY_COMPARE_WITH_TIMEOUT(f->groupLines(), QStringList{line}, kWait);
        // This side closes once it has the answer.
        QTRY_VERIFY_WITH_TIMEOUT(bob.peer.closed(), kWait);
        // A plain compare, not a polled one: when the peer sees the close, the entry must already
        // be out of the list.
        QCOMPARE(f->connections(), 0);
        QVERIFY(f->ui().boxes.isEmpty());
    }

    void anUnreachableRecipientIsNamed()
    {
        // Nothing listens there: the connection is refused.
        f->alerts().SendAlert({{QStringLiteral("carol@example.org"), QStringLiteral("127.0.2.103")}},
                              QStringLiteral("hi"));
        QTRY_COMPARE_WITH_TIMEOUT(
            f->boxes(),
            QStringList{QStringLiteral(
                "Parlino|The connection with \"carol@example.org\" at address 127.0.2.103 could not be made!")},
            kWait);
        // Polled separately, since the box may show before the failed connection has left the
        // list.
        QTRY_COMPARE_WITH_TIMEOUT(f->connections(), 0, kWait);
        QVERIFY(f->groupLines().isEmpty());
    }

    // An empty address marks a recipient as offline. Two of the five are offline and placed
    // between the others, so skipping one must not end the loop or disturb the order of the rest.
    void offlineRecipientsAreSkippedOthersEachGetOne()
    {
        Recipient a(QStringLiteral("127.0.2.111")), b(QStringLiteral("127.0.2.112")), c(QStringLiteral("127.0.2.113"));
        for (Recipient* r : {&a, &b, &c}) QVERIFY(r->listen());
        f->alerts().SendAlert({{QStringLiteral("a"), QStringLiteral("127.0.2.111")},
                               {QStringLiteral("off1"), QString()},
                               {QStringLiteral("b"), QStringLiteral("127.0.2.112")},
                               {QStringLiteral("off2"), QString()},
                               {QStringLiteral("c"), QStringLiteral("127.0.2.113")}},
                              QStringLiteral("all"));
        QStringList order;
        // Taken straight after SendAlert, while the three entries are still in the list, as no
        // recipient has answered yet.
        for (CAlertSocket* s : f->alerts().AlertList().snapshot()) order << s->GetIdentifier();
        QCOMPARE(order, (QStringList{"a", "b", "c"}));
        for (Recipient* r : {&a, &b, &c}) {
            QTRY_COMPARE_WITH_TIMEOUT(r->peer.received, QList<QByteArray>{kMyAlrt + "all"}, kWait);
        }
        a.peer.send("AAOK");
        b.peer.send("ADND");
        c.peer.send("AAOK");
        QTRY_COMPARE_WITH_TIMEOUT(f->groupLines().size(), 3, kWait);
        QStringList lines = f->groupLines();
        // The answers come over three separate connections, so their order is not fixed. The lines
        // first differ at the identifier, so sorting puts them in the order a, b, c.
        lines.sort();
        QCOMPARE(lines, (QStringList{
                            teal("The alert sent to \"a\" at address 127.0.2.111 was received."),
                            red("The alert sent to \"b\" at address 127.0.2.112 was NOT received. (Do Not Disturb "
                                "was on)"),
                            teal("The alert sent to \"c\" at address 127.0.2.113 was received."),
                        }));
        QTRY_COMPARE_WITH_TIMEOUT(f->connections(), 0, kWait);
    }

    void errAndUnknownCommandsFromARecipient()
    {
        Recipient bob(QStringLiteral("127.0.2.102"));
        QVERIFY(bob.listen());
        f->alerts().SendAlert({{QStringLiteral("bob@example.org"), QStringLiteral("127.0.2.102")}},
                              QStringLiteral("x"));
        // Waits for the alert to arrive first, so that it is message 0 and the reply checked below
        // is message 1.
        QTRY_COMPARE_WITH_TIMEOUT(bob.peer.received.size(), 1, kWait);
        bob.peer.send("ERR ALRT");
        bob.peer.send("WHAT now");
        // value(1) gives an empty array until the second message is there, which lets the macro
        // poll without indexing past the end. The reply names just the command word: "WHAT now"
        // comes back as "ERR WHAT".
        QTRY_COMPARE_WITH_TIMEOUT(bob.peer.received.value(1), QByteArray("ERR WHAT"), kWait);
        // Both cases raise a box, but the received ERR is not answered with another ERR; otherwise
        // message 1 would differ.
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(),
                                  (QStringList{"Alert Error|ALRT", "Alert Error|Unrecognized command: WHAT"}), kWait);
        // Still waiting for the answer.
        bob.peer.send("AAOK");
        QTRY_COMPARE_WITH_TIMEOUT(f->groupLines().size(), 1, kWait);
    }

    void aRecipientThatNeverAnswersIsLetGo()
    {
        // Shortened before the alert is sent, so that the limit runs out well within the time the
        // polls below allow.
        f->alerts().setTimeLimitMs(300);
        Recipient bob(QStringLiteral("127.0.2.102"));
        QVERIFY(bob.peer.listen(kAlertPort, false));  // accepts, never says INIT
        f->alerts().SendAlert({{QStringLiteral("bob@example.org"), QStringLiteral("127.0.2.102")}},
                              QStringLiteral("x"));
        // The connection must have stood before its end is looked for; this tells a timeout apart
        // from a failed connection, which would raise a box.
        QTRY_VERIFY_WITH_TIMEOUT(bob.peer.connected(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(bob.peer.closed(), kWait);
        QCOMPARE(f->connections(), 0);
        // Nothing is reported.
        QVERIFY(f->ui().boxes.isEmpty());
        QVERIFY(f->groupLines().isEmpty());
    }

    void theAlertDoesNotWaitForAnAcknowledgement()
    {
        // The option taken before the socket is connected is lost: it must be
        // set once the connection stands.
        Recipient bob(QStringLiteral("127.0.2.102"));
        QVERIFY(bob.peer.listen(kAlertPort, false));
        f->alerts().SendAlert({{QStringLiteral("bob@example.org"), QStringLiteral("127.0.2.102")}},
                              QStringLiteral("x"));
        QTRY_VERIFY_WITH_TIMEOUT(bob.peer.connected(), kWait);
        // The peer withholds INIT, so the alert cannot finish and its entry stays in the list to
        // be examined.
        CAlertSocket* alert = f->alerts().AlertList().at(0);
        QVERIFY(alert && alert->socket());
        // The peer may see the connection before this side's socket has changed state, so that
        // state is awaited before the option is read.
        QTRY_COMPARE_WITH_TIMEOUT(alert->socket()->state(), QAbstractSocket::ConnectedState, kWait);
        // LowDelayOption is TCP_NODELAY. Without it Nagle's algorithm may hold back a small write
        // until earlier data has been acknowledged.
        QCOMPARE(alert->socket()->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
    }

    void aSecondInitGetsNoSecondAlert()
    {
        Recipient bob(QStringLiteral("127.0.2.102"));
        QVERIFY(bob.listen());
        f->alerts().SendAlert({{QStringLiteral("bob@example.org"), QStringLiteral("127.0.2.102")}},
                              QStringLiteral("x"));
        QTRY_COMPARE_WITH_TIMEOUT(bob.peer.received.size(), 1, kWait);
        // Both messages come over the connection this side opened for sending. A repeated INIT
        // must not trigger the text again, and an incoming ALRT must not open an alert window
        // here.
        bob.peer.send("INIT");
        bob.peer.send("ALRT @Name: a (b)\n@Address: c\n@Key: d\n@Alert: e");
        // There is no event to wait for when nothing should happen, so the event loop is given a
        // fixed time to deliver both messages. The size of 1 below also rules out an ERR reply.
        QTest::qWait(200);
        QCOMPARE(bob.peer.received.size(), 1);
        QVERIFY(f->ui().alertWindows.empty());
    }

    // The choice handed back and the button checked on OK are separate values. In the last row
    // nobody is selected, so the alert goes to all although the choice stays 0, and 0 is what must
    // be stored.
    void theCommandStoresTheChoiceClicked_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("anySelected");
        QTest::addColumn<int>("clicked");     // the choice the dialog hands back
        QTest::addColumn<bool>("sendToAll");  // the radio button checked on OK
        QTest::newRow("all, kept") << 1 << true << 1 << true;
        QTest::newRow("selected, kept") << 0 << true << 0 << false;
        QTest::newRow("changed to selected") << 1 << true << 0 << false;
        QTest::newRow("forced to all, not stored") << 0 << false << 0 << true;
    }
    void theCommandStoresTheChoiceClicked()
    {
        QFETCH(int, stored);
        QFETCH(bool, anySelected);
        QFETCH(int, clicked);
        QFETCH(bool, sendToAll);
        f->app().settings().writeInt(Keys::SendAlertAllGreen, stored);
        AlertsUi::SendAlertEntry answer;
        answer.choice = clicked;
        answer.sendToAll = sendToAll;
        answer.text = QStringLiteral("t");
        // Queued before the command runs, because the scripted dialog takes its answer from this
        // list.
        f->ui().sendAlertAnswers.push_back(answer);
        QList<bool> asked;
        // The callback is told whether to send to all and returns the recipients. Its single
        // contact has no address, so the command runs to its end with no connection opened.
        f->alerts().SendAlertToMembers(nullptr, anySelected, [&](bool toAll) {
            asked << toAll;
            return QList<AlertRecipient>{{QStringLiteral("off"), QString()}};
        });
        QCOMPARE(f->ui().sendAlertCalls.size(), 1);
        QCOMPARE(f->ui().sendAlertCalls[0].choice, stored);
        QCOMPARE(f->ui().sendAlertCalls[0].anySelected, anySelected);
        QCOMPARE(f->app().settings().readInt(Keys::SendAlertAllGreen), clicked);
        QCOMPARE(asked, QList<bool>{sendToAll});
        QCOMPARE(f->connections(), 0);
    }

    void cancelSendsNothingAndStoresNothing()
    {
        f->app().settings().writeInt(Keys::SendAlertAllGreen, 0);
        // An empty optional stands for Cancel. The callback must then not be called at all, as the
        // list of recipients is no longer needed.
        f->ui().sendAlertAnswers.push_back(std::nullopt);
        bool asked = false;
        f->alerts().SendAlertToMembers(nullptr, true, [&](bool) {
            asked = true;
            return QList<AlertRecipient>{};
        });
        QVERIFY(!asked);
        QCOMPARE(f->app().settings().readInt(Keys::SendAlertAllGreen), 0);
    }

    void theMainWindowHandsOverGreenContacts()
    {
        // A real main window over a list of five; three are online.
        f.reset();
        // The fixture is gone by now, which frees kApp for this second application to listen on.
        auto t = std::make_unique<TestApp>();
        // A QPointer turns null when the window is destroyed, which the last check of this test
        // relies on.
        QPointer<CMainFrame> frame;
        // Set before start(), which is expected to call it: the frame is checked right after
        // start() returns.
        t->ui.onCreateMainWindow = [&] {
            frame = new CMainFrame(t->windows());
            frame->show();
            return true;
        };
        CKibbitApp::Options o;
        o.listenAddress = QHostAddress(kApp);
        QVERIFY(t->start(o));
        QVERIFY(frame);
        CKibbitDoc& doc = *t->app.document();
        const char* ids[] = {"ann", "bob", "cid", "dot", "eve"};
        // The empty second entry leaves bob offline.
        const char* addresses[] = {"127.0.2.121", "", "127.0.2.123", "127.0.2.124", "127.0.2.125"};
        for (int i = 0; i < 5; ++i) {
            CChatter* c = doc.AddContact(QLatin1String(ids[i]), QLatin1String(ids[i]), 0);
            c->SetAddress(QLatin1String(addresses[i]));
        }
        auto* view = qobject_cast<CUserListView*>(frame->mainView()->contactList());
        QVERIFY(view);
        CUserList* list = view->userList();
        // Selected last to first: the alert still goes in the list's order.
        for (int row : {4, 3, 1}) {
            // Select adds to what is already selected, and Rows extends it over the whole row.
            // Rows 4, 3 and 1 are eve, dot and bob; bob is offline, which leaves dot and eve.
            list->selectionModel()->select(list->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        // Reads the names and then deletes the entries, so that the next command starts from an
        // empty list and its recipients are not mixed with these.
        auto recipients = [&] {
            QStringList out;
            for (CAlertSocket* s : t->app.alerts().AlertList().snapshot()) out << s->GetIdentifier();
            t->app.alerts().AlertList().deleteAll();
            return out;
        };

        AlertsUi::SendAlertEntry toSelected;
        toSelected.choice = 0;
        toSelected.sendToAll = false;
        toSelected.text = QStringLiteral("x");
        t->ui.sendAlertAnswers.push_back(toSelected);
        frame->action(Cmd::SendAlert)->trigger();
        QCOMPARE(t->ui.sendAlertCalls.value(0).anySelected, true);
        QCOMPARE(recipients(), (QStringList{"dot", "eve"}));

        AlertsUi::SendAlertEntry toAll = toSelected;
        toAll.choice = 1;
        toAll.sendToAll = true;
        t->ui.sendAlertAnswers.push_back(toAll);
        frame->action(Cmd::SendAlert)->trigger();
        QCOMPARE(recipients(), (QStringList{"ann", "cid", "dot", "eve"}));

        list->selectionModel()->clearSelection();
        // Just the way the dialog was asked matters here: this is the third call, hence index 2,
        // and the selection is now empty.
        frame->action(Cmd::SendAlert)->trigger();
        QCOMPARE(t->ui.sendAlertCalls.value(2).anySelected, false);

        frame->closeForExit();
        // Polled because the window may be destroyed later, from the event loop.
        QTRY_VERIFY(frame.isNull());
    }
};

// The Q_OBJECT class is defined in this .cpp, so the generated moc code has to be included below
// it.
QTEST_MAIN(TestAlertSending)
#include "test_alert_sending.moc"
