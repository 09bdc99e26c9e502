// The directory worker and the reply socket against a directory server
// scripted on loopback: what goes out, when, and what the replies change.
// The worker's passes run on the fixture's stepped clock: a second of the
// schedule is a call, not a wait.
#include "DirectoryFixture.h"
#include "ScriptedDirectory.h"
#include "base/settings/SettingsKeys.h"
#include "directory/DirectoryKeys.h"
#include "directory/DirectoryReachability.h"

#include <QTest>

namespace {

constexpr char kApp[] = "127.0.0.61";
constexpr char kServer[] = "127.0.0.60";
constexpr char kOtherServer[] = "127.0.0.65";
constexpr char kStranger[] = "127.0.0.69";
constexpr int kPass = 1000;  // ms between the worker's passes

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
        DirectoryFixture f(kApp, kServer);
        f.settings->writeText(Keys::EmailAddress, id);
        f.settings->writeText(Keys::SecurityWord, word);
        QVERIFY(f.start());
        QVERIFY(f.advance(kPass));
        server.drain();
        QCOMPARE(server.with('w').size(), 1);
        const Datagram d = server.with('w').first();
        QCOMPARE(d.bytes.toHex(), expected.toHex());
        // Sent from the --listen-address: the reply comes back to this instance.
        QCOMPARE(d.from, QHostAddress(QString::fromLatin1(kApp)));
    }

    void queriesGoOutInOnePassInOrder()
    {
        ScriptedDirectory server(kServer);
        server.onDatagram = [&](const Datagram& d) {
            if (d.opcode() == '?') server.answer(d, '?', {d.key()});  // offline
        };
        DirectoryFixture f(kApp, kServer);
        f.settings->writeInt(Keys::useDirectory, 0);
        QVERIFY(f.start());
        f.query({"Ann", "Bob", "Cy"});
        QVERIFY(f.advance(3 * kPass));
        server.drain();
        QVERIFY(server.received.isEmpty());
        QCOMPARE(f.queue(), QStringList({"?Ann", "?Bob", "?Cy"}));

        f.flags.directoryEnabled.store(1);
        QVERIFY(f.advance(kPass));
        server.drain();
        QCOMPARE(keys(server.received), QStringList({"?Ann", "?Bob", "?Cy"}));
        QTRY_COMPARE(f.presence.reports.size(), 3);

        // Answered: quiet for the interval. A person added to the list is
        // asked about in the next pass.
        f.query({"Dee"});
        QVERIFY(f.advance(kPass));
        server.drain();
        QCOMPARE(keys(server.received).mid(3), QStringList({"?Dee"}));
        QTRY_COMPARE(f.presence.reports.size(), 4);
        QVERIFY(f.advance(30 * kPass));
        server.drain();
        QCOMPARE(server.received.size(), 4);
    }

    void answeredQueryWaitsUnansweredOneBursts()
    {
        ScriptedDirectory server(kServer);
        server.onDatagram = [&](const Datagram& d) {
            if (d.key() == "Ann") server.answer(d, '?', {"ann", "10.0.0.7", "18234"});
        };
        DirectoryFixture f(kApp, kServer);
        QVERIFY(f.start());
        f.query({"Ann", "Bob"});
        QVERIFY(f.advance(kPass));
        QTRY_VERIFY(f.presence.online("ann"));
        QCOMPARE(f.presence.last("ann").address, QStringLiteral("10.0.0.7"));
        QCOMPARE(f.presence.last("ann").port, 18234);
        // Bob is asked once a pass until his burst is used up.
        QVERIFY(f.advance(10 * kPass));
        server.drain();
        QCOMPARE(server.with('?', "Bob").size(), 5);
        QCOMPARE(server.with('?', "Ann").size(), 1);
        QVERIFY(!f.presence.online("bob"));

        // Both wait out their interval, which starts at the answer for Ann
        // (at 1 s) and at the end of the burst for Bob (the pass at 6 s).
        QVERIFY(f.advance(48 * kPass));  // 59 s
        server.drain();
        QCOMPARE(server.with('?', "Bob").size(), 5);
        QCOMPARE(server.with('?', "Ann").size(), 1);
        QVERIFY(f.advance(2 * kPass));  // 61 s
        server.drain();
        QCOMPARE(server.with('?', "Ann").size(), 2);
        QCOMPARE(server.with('?', "Bob").size(), 5);
        QTRY_COMPARE(f.presence.reports.size(), 2);  // answered again
        QVERIFY(f.advance(5 * kPass));               // 66 s
        server.drain();
        QCOMPARE(server.with('?', "Bob").size(), 6);
        QCOMPARE(server.with('?', "Ann").size(), 2);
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
        DirectoryFixture f(kApp, kServer);
        f.settings->writeText(Keys::EmailAddress, QStringLiteral("me@example.com"));
        QVERIFY(f.start());
        DirectoryReachability& reach = f.directory.reachability();
        // The burst, then the pass that finds it unanswered.
        QVERIFY(f.advance(6 * kPass));
        server.drain();
        QCOMPARE(server.with('w').size(), 5);
        QCOMPARE(reach.report().state, State::Silent);
        QCOMPARE(reach.report().server, QStringLiteral("%1:18236").arg(QLatin1String(kServer)));
        const auto told = reach.report().change;
        answering = true;
        // The next burst, an interval on.
        QVERIFY(f.advance(60 * kPass));
        QTRY_COMPARE(reach.report().state, State::Answering);
        QVERIFY(reach.report().answersAgain);
        QCOMPARE(reach.report().change, told + 1);
    }

    void onlyTheConfiguredServerIsHeard()
    {
        ScriptedDirectory server(kServer), other(kOtherServer), stranger(kStranger);
        QVERIFY(server.bound() && other.bound() && stranger.bound());
        DirectoryFixture f(kApp, kServer);
        QVERIFY(f.start());
        f.query({"Ann"});
        QVERIFY(f.advance(kPass));
        server.drain();
        QCOMPARE(server.received.size(), 1);
        const Datagram query = server.received.first();

        // The stranger's answer comes first; only the server's is heard.
        stranger.answer(query, '?', {"ann", "10.6.6.6", "18234"});
        server.answer(query, '?', {"ann", "10.0.0.7", "18234"});
        QTRY_COMPARE(f.presence.reports.size(), 1);
        QCOMPARE(f.presence.last("ann").address, QStringLiteral("10.0.0.7"));

        // Another server in the settings: the next pass goes there, and the
        // old one is no longer heard.
        f.settings->writeText(Keys::directoryServerV2, QString::fromLatin1(kOtherServer));
        f.directory.queue().MakeDirectoryRequestsDue(0);
        QVERIFY(f.advance(kPass));
        other.drain();
        QCOMPARE(other.received.size(), 1);
        server.answer(query, '?', {"ann"});
        other.answer(other.received.first(), '?', {"ann", "10.0.0.8", "18234"});
        QTRY_COMPARE(f.presence.reports.size(), 2);
        QCOMPARE(f.presence.last("ann").address, QStringLiteral("10.0.0.8"));
        QVERIFY(f.advance(2 * kPass));
        server.drain();
        QCOMPARE(server.received.size(), 1);
    }

    void directoryOffKeepsTheQueueAndSendsNothing()
    {
        ScriptedDirectory server(kServer);
        server.onDatagram = [&](const Datagram& d) { server.answer(d, d.opcode(), {d.key()}); };
        DirectoryFixture f(kApp, kServer);
        f.settings->writeText(Keys::EmailAddress, QStringLiteral("ann"));
        QVERIFY(f.start());
        f.query({"Bob"});
        QVERIFY(f.advance(kPass));
        server.drain();
        QCOMPARE(keys(server.received), QStringList({"wann", "?Bob"}));
        QTRY_COMPARE(f.flags.directoryIndicator.load(), 1);

        f.flags.directoryEnabled.store(0);
        const int sent = int(server.received.size());
        f.query({"Cy"});
        QVERIFY(f.advance(5 * kPass));
        server.drain();
        QCOMPARE(int(server.received.size()), sent);
        QCOMPARE(f.queue(), QStringList({"wann", "-ann", "?Bob", "?Cy"}));

        // On again as the Preferences sheet does it: everything is due, the
        // answered requests too, in queue order and in one pass.
        f.flags.directoryEnabled.store(1);
        f.directory.queue().MakeDirectoryRequestsDue(0);
        QVERIFY(f.advance(kPass));
        server.drain();
        QCOMPARE(keys(server.received.mid(sent)), QStringList({"wann", "?Bob", "?Cy"}));
    }
};

QTEST_GUILESS_MAIN(TestDirectoryClient)
#include "test_directory_client.moc"
