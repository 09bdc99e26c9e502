// The receiving side against scripted senders on loopback: the exchange byte
// for byte, the Alert! window and its fields, Do Not Disturb, the cap on open
// windows, ERR both ways, broken and hostile senders, the time limit and the
// caps on connections.
#include "AlertTestSupport.h"

#include "alerts/AlertListenSocket.h"
#include "base/net/LocalAddress.h"
#include "base/text/Strings.h"
#include "base/wire/ByteBudget.h"

namespace {

const QString kApp = QStringLiteral("127.0.2.1");
// FakeClock's local time.
const QString kArrival = QStringLiteral("Tue., Dec. 22 at 02:05:09 PM");

}  // namespace

class TestAlertReceiving : public QObject
{
    Q_OBJECT
    std::unique_ptr<AlertFixture> f;

private Q_SLOTS:
    // Runs before every test function and every data row. When a check fails here, Qt Test skips
    // the test itself.
    void init()
    {
        f = std::make_unique<AlertFixture>(kApp);
        QVERIFY(f->listening());
    }
    // The old fixture has to go now and not in the next init(): the assignment there builds the
    // new fixture before it releases the old one, and both would want the same address and port.
    void cleanup() { f.reset(); }

    void anAlertIsShownAndAnswered_data()
    {
        QTest::addColumn<QByteArray>("alrt");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("text");
        QTest::newRow("one line") << AlrtFrom("bob@example.org", "Bob", "127.0.2.2", "Lunch?") << "127.0.2.2"
                                  << "Lunch?";
        // The tab and the breaks survive, with CR LF shown as LF, so the same text differs between
        // the wire and the window.
        QTest::newRow("several lines") << AlrtFrom("bob@example.org", "Bob", "127.0.2.2", "one\ntwo\r\n\tthree\n")
                                       << "127.0.2.2"
                                       << "one\ntwo\n\tthree\n";
        QTest::newRow("another address claimed")
            << AlrtFrom("bob@example.org", "Bob", "10.0.0.7", "Lunch?") << "127.0.2.2 (says 10.0.0.7)"
            << "Lunch?";
        QTest::newRow("markup and control bytes")
            << AlrtFrom("bob@example.org", "Bob", "127.0.2.2", "<b>hi</b>\x1b[2J\x07") << "127.0.2.2"
            << "<b>hi</b>[2J";
    }
    void anAlertIsShownAndAnswered()
    {
        QFETCH(QByteArray, alrt);
        QFETCH(QString, address);
        QFETCH(QString, text);
        ScriptedPeer bob(QStringLiteral("127.0.2.2"));
        QVERIFY(f->greeted(bob));
        QCOMPARE(f->connections(), 1);
        bob.send(alrt);
        QTRY_COMPARE_WITH_TIMEOUT(bob.received, (QList<QByteArray>{"INIT", "AAOK"}), kWait);
        // Compared without waiting: by the time the sender reads AAOK, the window must already
        // exist. AAOK tells the sender that the alert was shown.
        QCOMPARE(f->ui().alertWindows.size(), size_t(1));
        const AlertDisplay& shown = f->ui().alertWindows[0].alert;
        QCOMPARE(shown.identifier, QStringLiteral("bob@example.org"));
        QCOMPARE(shown.nickName, QStringLiteral("Bob"));
        QCOMPARE(shown.address, address);
        QCOMPARE(shown.time, kArrival);
        QCOMPARE(shown.text, text);
        // The list must hold exactly this one entry, so a sound played twice for one alert fails
        // too.
        QCOMPARE(f->t->sound.played, QStringList{QStringLiteral("Chat Request Arrives.wav")});
        // The connection stays until the sender closes it.
        QTest::qWait(100);
        QVERIFY(!bob.closed());
        QCOMPARE(f->connections(), 1);
        bob.close();
        QTRY_COMPARE_WITH_TIMEOUT(f->connections(), 0, kWait);
        QVERIFY(f->ui().boxes.isEmpty());
    }

    // The sender learns from ADND that the alert was not shown, and on this side nothing appears:
    // no window, no sound and no line in a group.
    void doNotDisturbAnswersWithoutShowing()
    {
        f->app().flags().doNotDisturb.store(1);
        ScriptedPeer bob(QStringLiteral("127.0.2.2"));
        QVERIFY(f->greeted(bob));
        bob.send(AlrtFrom("bob@example.org", "Bob", "127.0.2.2", "Lunch?"));
        QTRY_COMPARE_WITH_TIMEOUT(bob.received, (QList<QByteArray>{"INIT", "ADND"}), kWait);
        // Something that must not happen cannot be waited for, so this gives a late window, sound
        // or line time to turn up before the checks.
        QTest::qWait(100);
        QVERIFY(f->ui().alertWindows.empty());
        QVERIFY(f->t->sound.played.isEmpty());
        QVERIFY(f->groupLines().isEmpty());
    }

    void everyAlertGetsAWindowUpToTheCap()
    {
        // Each sender on an address of its own: the per-address cap is not what is tested here.
        std::vector<std::unique_ptr<ScriptedPeer>> senders;
        auto alertFrom = [&](int n) -> ScriptedPeer& {
            senders.push_back(std::make_unique<ScriptedPeer>(QStringLiteral("127.0.2.%1").arg(10 + n)));
            ScriptedPeer& p = *senders.back();
            // QVERIFY returns without a value and cannot be used in a lambda that returns a
            // reference. A peer that is not greeted sends nothing, and the caller's wait for its
            // answer then fails.
            if (f->greeted(p)) p.send(AlrtFrom(QStringLiteral("p%1").arg(n), "P", p.address(), "hello"));
            // The reference stays good while the vector grows, because the vector moves only the
            // pointers and not the peers.
            return p;
        };
        for (int n = 0; n < AlertService::MaxOpenAlertWindows; ++n) {
            ScriptedPeer& p = alertFrom(n);
            // value(1) gives an empty array as long as the answer is missing, so the macro keeps
            // polling without reading past the end of the list.
            QTRY_COMPARE_WITH_TIMEOUT(p.received.value(1), QByteArray("AAOK"), kWait);
        }
        // The senders are gone; their windows stay open.
        for (auto& p : senders) p->close();
        QTRY_COMPARE_WITH_TIMEOUT(f->connections(), 0, kWait);
        QCOMPARE(f->openWindows(), AlertService::MaxOpenAlertWindows);

        // The cap counts open windows and not connections: all earlier senders are gone, yet this
        // alert is refused.
        ScriptedPeer& past = alertFrom(8);
        QTRY_COMPARE_WITH_TIMEOUT(past.received.value(1), QByteArray("ADND"), kWait);
        QCOMPARE(f->ui().alertWindows.size(), size_t(AlertService::MaxOpenAlertWindows));
        // A refused alert makes no sound either, so the number of sounds equals the number of
        // windows.
        QCOMPARE(f->t->sound.played.size(), AlertService::MaxOpenAlertWindows);

        // One window closed: the next alert shows again.
        f->ui().closeAlertWindow(3);
        f->ui().closeAlertWindow(3);  // a second report of the same window counts once
        ScriptedPeer& next = alertFrom(9);
        QTRY_COMPARE_WITH_TIMEOUT(next.received.value(1), QByteArray("AAOK"), kWait);
        // This shows that the second close report was ignored. One closed window left one free
        // place, which peer 9 took, so peer 10 gets ADND. Had both reports counted, two places
        // would have been free and peer 10 would have received AAOK.
        ScriptedPeer& full = alertFrom(10);
        QTRY_COMPARE_WITH_TIMEOUT(full.received.value(1), QByteArray("ADND"), kWait);
        QCOMPARE(f->alerts().openAlertWindows(), AlertService::MaxOpenAlertWindows);
    }

    // A window does not belong to its connection. It keeps its text after the connection has
    // ended, and closing it later still has to lower the service's count to 0.
    void aSenderThatVanishesLeavesItsWindow()
    {
        ScriptedPeer bob(QStringLiteral("127.0.2.2"));
        QVERIFY(f->greeted(bob));
        bob.send(AlrtFrom("bob@example.org", "Bob", "127.0.2.2", "bye"));
        // The window has to be there before abort(), which drops the connection at once along with
        // anything not yet sent.
        QTRY_COMPARE_WITH_TIMEOUT(f->ui().alertWindows.size(), size_t(1), kWait);
        bob.socket()->abort();
        QTRY_COMPARE_WITH_TIMEOUT(f->connections(), 0, kWait);
        QCOMPARE(f->openWindows(), 1);
        QCOMPARE(f->ui().alertWindows[0].alert.text, QStringLiteral("bye"));
        f->ui().closeAlertWindow(0);
        QCOMPARE(f->alerts().openAlertWindows(), 0);
    }

    void anUnknownCommandIsShownAndAnswered()
    {
        ScriptedPeer bob(QStringLiteral("127.0.2.2"));
        QVERIFY(f->greeted(bob));
        bob.send("HELO there");
        // The answer names only the first word of the message; what followed HELO is not sent
        // back.
        QTRY_COMPARE_WITH_TIMEOUT(bob.received, (QList<QByteArray>{"INIT", "ERR HELO"}), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(), QStringList{QStringLiteral("Alert Error|Unrecognized command: HELO")},
                                  kWait);
        // The connection goes on after the notice.
        bob.send(AlrtFrom("bob@example.org", "Bob", "127.0.2.2", "now"));
        QTRY_COMPARE_WITH_TIMEOUT(bob.received.value(2), QByteArray("AAOK"), kWait);
    }

    void messagesWaitForTheirNotice()
    {
        // While the first box is open (a nested loop), the rest of what the
        // sender sent, and its close, must wait.
        ScriptedPeer bob(QStringLiteral("127.0.2.2"));
        bool first = true;
        // This and the next start value are ones the callback would not record, so the comparisons
        // below fail if no box ever opened.
        size_t windowsMeanwhile = 99;
        int connectionsMeanwhile = -1;
        f->ui().onBox = [&](const ScriptedUi::Box&) {
            if (!first) return;
            first = false;
            // Stands in for a user who leaves the box open. Events go on running for 300 ms, time
            // enough for the other messages and the close to arrive and be handled too early if
            // nothing held them back.
            QTest::qWait(300);
            // Only noted here and compared after the box is gone, because a failed check would
            // merely leave this lambda.
            windowsMeanwhile = f->ui().alertWindows.size();
            connectionsMeanwhile = f->connections();
        };
        QVERIFY(f->greeted(bob));
        bob.send("ERR first");
        bob.send("ERR second");
        bob.send(AlrtFrom("bob@example.org", "Bob", "127.0.2.2", "third"));
        bob.close();
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(), (QStringList{"Alert Error|first", "Alert Error|second"}), kWait);
        QCOMPARE(windowsMeanwhile, size_t(0));
        // The sender closed long ago, but its connection must last until the messages that came
        // before the close have been dealt with.
        QCOMPARE(connectionsMeanwhile, 1);
        // Then the alert, and the close after it.
        QTRY_COMPARE_WITH_TIMEOUT(f->ui().alertWindows.size(), size_t(1), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(f->connections(), 0, kWait);
    }

    // A notice waiting behind another box belongs to its connection. Bob's message arrives while
    // Ann's box is open, the time limit ends his connection, and his box must then not open after
    // hers.
    void aConnectionThatEndsTakesItsWaitingBoxAlong()
    {
        f->alerts().setTimeLimitMs(300);
        ScriptedPeer ann(QStringLiteral("127.0.2.2")), bob(QStringLiteral("127.0.2.3"));
        bool first = true;
        f->ui().onBox = [&](const ScriptedUi::Box&) {
            // The exchange returns true for the first box only. A box for Bob, were it to come,
            // would return at once and still be found in the list of boxes.
            if (!std::exchange(first, false)) return;
            // While Ann's box is open, Bob's waits, and Bob's connection runs out of time.
            QVERIFY(f->greeted(bob));
            bob.send("ERR bob");
            QTRY_VERIFY_WITH_TIMEOUT(bob.closed(), kWait);
        };
        QVERIFY(f->greeted(ann));
        ann.send("ERR ann");
        QTRY_VERIFY_WITH_TIMEOUT(!first, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(f->connections(), 0, kWait);
        // Gives a box for Bob time to appear wrongly before the list is compared.
        QTest::qWait(100);
        QCOMPARE(f->boxes(), QStringList{QStringLiteral("Alert Error|ann")});
    }

    void errIsShownEvenWhenTheSenderHasGone()
    {
        ScriptedPeer bob(QStringLiteral("127.0.2.2"));
        QVERIFY(f->greeted(bob));
        // The text after ERR is shown with its line break. It was complete before the close, so
        // the close must not discard it.
        bob.send("ERR Something\nwent wrong");
        bob.close();
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(), QStringList{QStringLiteral("Alert Error|Something\nwent wrong")}, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(f->connections(), 0, kWait);
        // An ERR gets no answer; replying to one could make two programs send errors back and
        // forth.
        QCOMPARE(bob.received, QList<QByteArray>{"INIT"});
    }

    // Do Not Disturb replaces the boxes with lines in the group, but the exchange stays the same:
    // the unknown word is still answered with ERR, and the sender's own ERR is not.
    void underDoNotDisturbNoticesAreLines()
    {
        f->app().flags().doNotDisturb.store(1);
        ScriptedPeer bob(QStringLiteral("127.0.2.2"));
        QVERIFY(f->greeted(bob));
        bob.send("HELO");
        bob.send("ERR oops");
        QTRY_COMPARE_WITH_TIMEOUT(
            f->groupLines(), (QStringList{"Alert:|Unrecognized command: HELO|0000ff", "Alert:|oops|0000ff"}), kWait);
        QVERIFY(f->ui().boxes.isEmpty());
        QCOMPARE(bob.received, (QList<QByteArray>{"INIT", "ERR HELO"}));
    }

    void brokenSendersAreClosed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("closeAfter");
        // Without a NUL the message never ends, so the size alone has to close the connection;
        // otherwise the receiver would go on collecting.
        QTest::newRow("no NUL, past the cap") << QByteArray(AlertProtocol::MaxMessage + 100, 'x') << false;
        // This one does end, but its text alone fills MaxMessage and the labels push it over.
        QTest::newRow("a message past the cap")
            << AlrtFrom("b", "B", "a", QByteArray(AlertProtocol::MaxMessage, 't')) + '\0' << false;
        QTest::newRow("a missing label") << QByteArray("ALRT @Name: b (B)\n@Key: k\n@Alert: t") + '\0' << false;
        QTest::newRow("closed in the middle of a message") << QByteArray("ALRT @Name: bob (Bob)\n@Addr") << true;
        // The length is given because the constructor would otherwise stop at the first NUL. Three
        // words of four letters with a NUL each make 15 bytes. The peer closes by itself here, as
        // the row only demands that such answers have no effect.
        QTest::newRow("an answer nobody asked for") << QByteArray("AAOK\0ADND\0INIT\0", 15) << true;
    }
    void brokenSendersAreClosed()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, closeAfter);
        ScriptedPeer bob(QStringLiteral("127.0.2.2"));
        QVERIFY(f->greeted(bob));
        bob.sendRaw(bytes);
        if (closeAfter) bob.close();
        QTRY_VERIFY_WITH_TIMEOUT(bob.closed(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(f->connections(), 0, kWait);
        // Nothing shown, said or answered.
        QCOMPARE(bob.received, QList<QByteArray>{"INIT"});
        QVERIFY(f->ui().alertWindows.empty());
        QVERIFY(f->ui().boxes.isEmpty());
        QVERIFY(f->groupLines().isEmpty());
        // The listener takes the next sender as usual.
        ScriptedPeer next(QStringLiteral("127.0.2.3"));
        QVERIFY(f->greeted(next));
    }

    void slowSendersAreClosedAfterTheTimeLimit()
    {
        f->alerts().setTimeLimitMs(300);
        ScriptedPeer silent(QStringLiteral("127.0.2.2"));
        QVERIFY(f->greeted(silent));
        // Sent raw and without a NUL, so the message stays unfinished and only the time limit can
        // end this connection.
        silent.sendRaw("ALRT @Name: slow");
        ScriptedPeer lingering(QStringLiteral("127.0.2.3"));
        QVERIFY(f->greeted(lingering));
        // The limit also covers a sender that has finished its alert and received its answer, but
        // keeps the connection open.
        lingering.send(AlrtFrom("bob@example.org", "Bob", "127.0.2.3", "hi"));
        QTRY_COMPARE_WITH_TIMEOUT(lingering.received.value(1), QByteArray("AAOK"), kWait);
        // Neither closes its end: this side does, after the limit.
        QTRY_VERIFY_WITH_TIMEOUT(silent.closed() && lingering.closed(), kWait);
        QCOMPARE(f->connections(), 0);
        QCOMPARE(f->ui().alertWindows.size(), size_t(1));
    }

    void connectionsAreCappedPerAddress()
    {
        std::vector<std::unique_ptr<ScriptedPeer>> peers;
        for (int n = 0; n < CAlertListenSocket::MaxPerSource; ++n) {
            peers.push_back(std::make_unique<ScriptedPeer>(QStringLiteral("127.0.2.2")));
            QVERIFY(f->greeted(*peers.back()));
        }
        ScriptedPeer oneMore(QStringLiteral("127.0.2.2"));
        // Connects directly instead of through greeted(), because this peer must be closed without
        // ever receiving INIT.
        oneMore.connectTo(kApp, kAlertPort);
        QTRY_VERIFY_WITH_TIMEOUT(oneMore.closed(), kWait);
        QVERIFY(oneMore.received.isEmpty());
        QCOMPARE(f->connections(), CAlertListenSocket::MaxPerSource);
        // Another address is still welcome, and a freed place is taken again.
        ScriptedPeer other(QStringLiteral("127.0.2.3"));
        QVERIFY(f->greeted(other));
        peers.front()->close();
        // With the other address there were MaxPerSource + 1 connections; one closing brings the
        // total back to MaxPerSource. Waiting for that makes sure the place is free before the
        // next peer asks for it.
        QTRY_COMPARE_WITH_TIMEOUT(f->connections(), CAlertListenSocket::MaxPerSource, kWait);
        ScriptedPeer again(QStringLiteral("127.0.2.2"));
        QVERIFY(f->greeted(again));
    }

    void unfinishedMessagesCountAgainstTheProgramsBudget()
    {
        const ByteBudget& budget = f->alerts().context().pendingBytes;
        const qint64 before = budget.used();
        ScriptedPeer bob(QStringLiteral("127.0.2.2"));
        QVERIFY(f->greeted(bob));
        bob.sendRaw("ALRT @Name: " + QByteArray(30'000, 'x'));
        // The wait uses "at least" because the 12 bytes of the label part count as well as the
        // 30,000 letters.
        QTRY_VERIFY_WITH_TIMEOUT(budget.used() >= before + 30'000, kWait);
        bob.close();
        QTRY_COMPARE_WITH_TIMEOUT(f->connections(), 0, kWait);
        // The budget has to return to exactly its earlier value. Bytes left booked after a close
        // would add up and shrink what remains for other connections.
        QTRY_COMPARE_WITH_TIMEOUT(budget.used(), before, kWait);
    }

    void aNetworkThatGoesDownIsReported()
    {
        ScriptedPeer bob(QStringLiteral("127.0.2.2"));
        QVERIFY(f->greeted(bob));
        CAlertSocket* c = f->alerts().AlertList().at(0);
        QVERIFY(c);
        c->OnClose(CAlertSocket::CloseCause::NetworkDown);
        QCOMPARE(f->app().localAddress().IsNetworkUp(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(f->boxes(),
                                  QStringList{QStringLiteral("TCP/IP Error|Socket closed:\nThe TCP/IP "
                                                             "Network is down!")},
                                  kWait);
        QCOMPARE(f->connections(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(bob.closed(), kWait);
    }

    void exitClosesEveryConnectionAndTheListener()
    {
        ScriptedPeer bob(QStringLiteral("127.0.2.2"));
        QVERIFY(f->greeted(bob));
        f->app().ExitInstance();
        // No waiting here: ExitInstance() must have emptied the list when it returns. Only the
        // peer needs time to notice its close.
        QCOMPARE(f->connections(), 0);
        QVERIFY(!f->app().alertListener());
        QTRY_VERIFY_WITH_TIMEOUT(bob.closed(), kWait);
    }
};

// Sockets and timers need an event loop, which a QCoreApplication provides. No GUI is required,
// because windows and boxes are only recorded by the scripted interface.
QTEST_GUILESS_MAIN(TestAlertReceiving)
#include "test_alert_receiving.moc"
