// The directory worker and the reply socket against a directory server
// scripted on loopback: what goes out, when, and what the replies change.
#include "DirectoryTestApp.h"
#include "ScriptedDirectory.h"
#include "base/settings/SettingsKeys.h"
#include "directory/DirectoryKeys.h"
#include "directory/DirectoryReachability.h"
#include "directory/DirectoryService.h"

#include <QTest>

namespace {

// The ports are fixed, so each program and server needs a loopback address of its own to run side
// by side.
constexpr char kApp[] = "127.0.0.61";
constexpr char kServer[] = "127.0.0.60";
constexpr char kOtherServer[] = "127.0.0.65";
constexpr char kStranger[] = "127.0.0.69";
constexpr int kWait = 8000;  // ms; a pass takes a little over a second

using Datagram = ScriptedDirectory::Datagram;
constexpr auto keys = &ScriptedDirectory::keys;

}  // namespace

class TestDirectoryClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void registrationDatagram_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QByteArray>("expected");
        // Without a security word the payload is the identifier alone.
        QTest::newRow("no word") << "ann"
                                 << "" << QByteArray::fromHex("b602000077616e6e00313832333400");
        // The bytes C3 A9 count -61 and -87.
        QTest::newRow("word above 0x7F") << "ann" << QStringLiteral("\u00e9")
                                         << QByteArray::fromHex("2302000077616e6e01c3a900313832333400");
        // Identifier and word are joined by 0x01. Here 119 + 97 + 1 + 4 * (-61 - 87) + 258 for the
        // port text gives -117, stored in two's complement as 8B FF FF FF.
        QTest::newRow("negative sum") << "a" << QStringLiteral("\u00e9\u00e9\u00e9\u00e9")
                                      << QByteArray::fromHex("8bffffff776101c3a9c3a9c3a9c3a900313832333400");
    }
    void registrationDatagram()
    {
        QFETCH(QString, id);
        QFETCH(QString, word);
        QFETCH(QByteArray, expected);
        ScriptedDirectory server(kServer);
        QVERIFY(server.bound());
        DirectoryTestApp c(kApp, kServer);
        c.t.settings().writeText(Keys::EmailAddress, id);
        c.t.settings().writeText(Keys::SecurityWord, word);
        QVERIFY(c.start());
        QTRY_VERIFY_WITH_TIMEOUT(!server.with('w').isEmpty(), kWait);
        const Datagram d = server.with('w').first();
        QCOMPARE(d.bytes.toHex(), expected.toHex());
        // Sent from the --listen-address: the reply comes back to this instance.
        QCOMPARE(d.from, QHostAddress(QString::fromLatin1(kApp)));
    }

    void openingAListQueriesEveryMemberInOrder()
    {
        ScriptedDirectory server(kServer);
        server.onDatagram = [&](const Datagram& d) {
            if (d.opcode() == '?') server.answer(d, '?', {d.key()});  // offline
        };
        DirectoryTestApp c(kApp, kServer);
        // With the directory off nothing is sent while the list is built, so the queue can be
        // compared before the worker touches it.
        c.t.settings().writeInt(Keys::useDirectory, 0);
        QVERIFY(c.start());
        // The query for this contact must disappear when open() replaces the list; the queue check
        // below would show it otherwise.
        c.doc()->AddContact(QStringLiteral("Old"), QStringLiteral("Old"), 0);
        c.open({"Ann", "Bob", "Cy"});
        QCOMPARE(c.queue(), QStringList({"?Ann", "?Bob", "?Cy"}));
        c.app().flags().directoryEnabled.store(1);
        QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 3, kWait);
        QCOMPARE(keys(server.received), QStringList({"?Ann", "?Bob", "?Cy"}));
        // Passes are more than a second apart, so a gap under 500 ms rules out one query per pass.
        QVERIFY(server.received[2].atMs - server.received[0].atMs < 500);  // in one pass

        // Answered: quiet. A person added to the list is asked about at once.
        c.doc()->AddContact(QStringLiteral("Dee"), QStringLiteral("Dee"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 4, kWait);
        QCOMPARE(keys(server.received).last(), QStringLiteral("?Dee"));
        // Longer than one pass, so a repeated query would have arrived by now.
        QTest::qWait(1500);
        QCOMPARE(server.received.size(), 4);
    }

    void answeredQueryWaitsUnansweredOneBursts()
    {
        ScriptedDirectory server(kServer);
        server.onDatagram = [&](const Datagram& d) {
            // Only Ann is answered, which leaves Bob to use up his burst. The reply spells the key
            // "ann" although the query said "Ann": the match must not depend on case.
            if (d.key() == "Ann") server.answer(d, '?', {"ann", "10.0.0.7", "18234"});
        };
        DirectoryTestApp c(kApp, kServer);
        QVERIFY(c.start());
        c.open({"Ann", "Bob"});
        // Five sends at one per pass take over five seconds, hence the longer limit.
        QTRY_COMPARE_WITH_TIMEOUT(server.with('?', "Bob").size(), 5, 3 * kWait);
        const QList<Datagram> bob = server.with('?', "Bob");
        for (int i = 1; i < bob.size(); ++i) {
            QVERIFY2(bob[i].atMs - bob[i - 1].atMs >= 500, "about a second apart");
        }
        QCOMPARE(server.with('?', "Ann").size(), 1);
        QCOMPARE(c.contact("Ann")->GetAddress(), QStringLiteral("10.0.0.7"));
        QCOMPARE(c.contact("Ann")->GetPort(), 18234);
        QVERIFY(!c.contact("Bob")->isOnline());

        // Both wait out their interval; then each goes out again.
        QTest::qWait(2500);
        // The real wait also gives the worker the pass after Bob's fifth send, which starts his
        // new interval without sending. If the clock were moved before that pass, the interval
        // would start at the later time and Bob would not come due.
        QCOMPARE(server.with('?', "Bob").size(), 5);
        QCOMPARE(server.with('?', "Ann").size(), 1);
        // Intervals are measured on the test's clock, so a minute goes by without waiting for it.
        c.t.clock.seconds += 60;
        QTRY_VERIFY_WITH_TIMEOUT(server.with('?', "Bob").size() == 6 && server.with('?', "Ann").size() == 2, kWait);
    }

    // A server that does not answer a burst of registrations is known as
    // silent (for the user's message); its next answer makes it answering
    // again. The worker and the reply socket report it as they go.
    void silenceAndTheAnswerAgainAreKnown()
    {
        using State = DirectoryReachability::State;
        ScriptedDirectory server(kServer);
        bool answering = false;
        server.onDatagram = [&](const Datagram& d) {
            if (answering && d.opcode() == 'w') server.answer(d, 'w', {d.key()});
        };
        DirectoryTestApp c(kApp, kServer);
        c.t.settings().writeText(Keys::EmailAddress, QStringLiteral("me@example.com"));
        QVERIFY(c.start());
        DirectoryReachability& reach = c.app().directory().reachability();
        QTRY_COMPARE_WITH_TIMEOUT(server.with('w').size(), 5, 3 * kWait);
        QTRY_COMPARE_WITH_TIMEOUT(reach.report().state, State::Silent, kWait);
        QCOMPARE(reach.report().server, QStringLiteral("%1:18236").arg(QLatin1String(kServer)));
        const auto told = reach.report().change;
        answering = true;
        c.t.clock.seconds += 60;
        QTRY_COMPARE_WITH_TIMEOUT(reach.report().state, State::Answering, kWait);
        QVERIFY(reach.report().answersAgain);
        QCOMPARE(reach.report().change, told + 1);
    }

    void onlyTheConfiguredServerIsHeard()
    {
        ScriptedDirectory server(kServer), other(kOtherServer), stranger(kStranger);
        QVERIFY(server.bound() && other.bound() && stranger.bound());
        DirectoryTestApp c(kApp, kServer);
        QVERIFY(c.start());
        c.open({"Ann"});
        QTRY_VERIFY_WITH_TIMEOUT(!server.received.isEmpty(), kWait);
        // A copy, kept because its sender address is used for every later answer, including the
        // late one from the old server.
        const Datagram query = server.received.first();

        // Well formed and sent to the right address and port; only the source address differs from
        // the configured server.
        stranger.answer(query, '?', {"ann", "10.6.6.6", "18234"});
        QTest::qWait(300);
        QVERIFY(!c.contact("Ann")->isOnline());
        server.answer(query, '?', {"ann", "10.0.0.7", "18234"});
        QTRY_COMPARE(c.contact("Ann")->GetAddress(), QStringLiteral("10.0.0.7"));

        // Another server in the settings: the next pass goes there, and the
        // old one is no longer heard.
        c.t.settings().writeText(Keys::directoryServerV2, QString::fromLatin1(kOtherServer));
        // Ann's query has been answered and would wait out its interval; making it due sends it on
        // the next pass without moving the clock.
        c.app().directory().queue().MakeDirectoryRequestsDue(0);
        QTRY_VERIFY_WITH_TIMEOUT(!other.received.isEmpty(), kWait);
        const int toOld = int(server.received.size());
        // A reply with the key alone means offline. If it were accepted from the old server, Ann
        // would lose her address.
        server.answer(query, '?', {"ann"});
        QTest::qWait(300);
        QCOMPARE(c.contact("Ann")->GetAddress(), QStringLiteral("10.0.0.7"));
        // The same reply from the new server takes effect, which shows that the one before was
        // ignored for its source and not its content.
        other.answer(other.received.first(), '?', {"ann"});
        QTRY_VERIFY(!c.contact("Ann")->isOnline());
        QCOMPARE(c.contact("Ann")->GetPort(), 0);
        // Allows a further pass, so a query still going to the old server would raise its count.
        QTest::qWait(1200);
        QCOMPARE(int(server.received.size()), toOld);
    }

    void directoryOffKeepsTheQueueAndSendsNothing()
    {
        ScriptedDirectory server(kServer);
        // Echoes opcode and key, which acknowledges the registration as well as the query, so
        // neither keeps repeating its burst.
        server.onDatagram = [&](const Datagram& d) { server.answer(d, d.opcode(), {d.key()}); };
        DirectoryTestApp c(kApp, kServer);
        c.t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann"));
        QVERIFY(c.start());
        c.open({"Bob"});
        QTRY_COMPARE_WITH_TIMEOUT(keys(server.received), QStringList({"wann", "?Bob"}), kWait);

        c.app().flags().directoryEnabled.store(0);
        QTest::qWait(100);  // a visit under way ends
        // Baseline for the rest of the test: the count must hold while the directory is off, and
        // mid(sent) later picks out what was sent after it.
        const int sent = int(server.received.size());
        c.doc()->AddContact(QStringLiteral("Cy"), QStringLiteral("Cy"), 0);
        QTest::qWait(2500);
        QCOMPARE(int(server.received.size()), sent);
        // Requests stay queued after their answer. "-ann" is queued along with the registration
        // but is not among the datagrams expected before or after.
        QCOMPARE(c.queue(), QStringList({"wann", "-ann", "?Bob", "?Cy"}));

        // On again as the Preferences sheet does it: everything is due, the
        // answered requests too, in queue order and in one pass.
        c.app().flags().directoryEnabled.store(1);
        c.app().directory().queue().MakeDirectoryRequestsDue(0);
        // Four requests are queued but three go out: making everything due must not release
        // "-ann".
        QTRY_COMPARE_WITH_TIMEOUT(int(server.received.size()), sent + 3, kWait);
        QCOMPARE(keys(server.received.mid(sent)), QStringList({"wann", "?Bob", "?Cy"}));
        QCOMPARE(c.app().flags().directoryIndicator.load(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDirectoryClient)
#include "test_directory_client.moc"
