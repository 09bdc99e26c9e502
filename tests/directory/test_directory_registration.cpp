// The user's own directory entry: registration upkeep on identity changes,
// the retiring unregistration, the sign-off at exit and a prompt stop. The
// worker's passes run on the fixture's stepped clock.
#include "DirectoryFixture.h"
#include "ScriptedDirectory.h"
#include "base/settings/SettingsKeys.h"
#include "directory/DirectoryKeys.h"
#include "directory/DirectoryRequest.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

constexpr char kApp[] = "127.0.0.66";
constexpr char kServer[] = "127.0.0.67";
constexpr int kPass = 1000;  // ms between the worker's passes

using Datagram = ScriptedDirectory::Datagram;
constexpr auto keys = &ScriptedDirectory::keys;

}  // namespace

class TestDirectoryRegistration : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // What UpdateDirectoryRegistration queues, with the worker kept quiet.
    void queuedEntries_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("showMe");
        QTest::addColumn<QStringList>("queue");
        QTest::newRow("visible") << "ann"
                                 << "secret" << 1 << QStringList({"?Bob", "wann|secret", "-ann"});
        QTest::newRow("no word") << "ann"
                                 << "" << 1 << QStringList({"?Bob", "wann", "-ann"});
        QTest::newRow("hidden") << "ann"
                                << "secret" << 0 << QStringList({"?Bob", "-ann"});
        QTest::newRow("no identifier") << ""
                                       << "secret" << 1 << QStringList({"?Bob"});
    }
    void queuedEntries()
    {
        QFETCH(QString, id);
        QFETCH(QString, word);
        QFETCH(int, showMe);
        DirectoryFixture f(kApp, kServer);
        f.settings->writeInt(Keys::useDirectory, 0);
        QVERIFY(f.start());
        f.query({"Bob"});
        f.settings->writeText(Keys::EmailAddress, id);
        f.settings->writeText(Keys::SecurityWord, word);
        f.settings->writeInt(Keys::showMe, showMe);
        f.directory.UpdateDirectoryRegistration();
        QTEST(f.queue(), "queue");
        if (CDirectoryRequest* leave = f.directory.queue().FindDirectoryRequest('-')) {
            QCOMPARE(leave->GetStatus(), CDirectoryRequest::Dormant);
        }
    }

    void twoQuickIdentityChanges()
    {
        DirectoryFixture f(kApp, kServer);
        f.settings->writeInt(Keys::useDirectory, 0);
        f.settings->writeText(Keys::EmailAddress, QStringLiteral("ann"));
        QVERIFY(f.start());
        f.enterIdentity(QStringLiteral("bob"), QString());
        f.enterIdentity(QStringLiteral("cy"), QString());
        // The second change retires the same request again; the one queued
        // by the first change stays dormant.
        QCOMPARE(f.queue(), QStringList({"-ann", "-bob", "wcy", "-cy"}));
        const auto q = f.directory.queue().list().snapshot();
        QCOMPARE(q[0]->GetStatus(), CDirectoryRequest::Retiring);
        QCOMPARE(q[1]->GetStatus(), CDirectoryRequest::Dormant);
        QCOMPARE(q[3]->GetStatus(), CDirectoryRequest::Dormant);
    }

    void identityChangeRetiresTheOldEntry_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("server answers") << true;
        QTest::newRow("server silent") << false;
    }
    void identityChangeRetiresTheOldEntry()
    {
        QFETCH(bool, answered);
        ScriptedDirectory server(kServer);
        server.onDatagram = [&](const Datagram& d) {
            if (d.opcode() == 'w' || (answered && d.opcode() == '-')) server.answer(d, d.opcode(), {d.key()});
        };
        DirectoryFixture f(kApp, kServer);
        f.settings->writeText(Keys::EmailAddress, QStringLiteral("ann"));
        f.settings->writeText(Keys::SecurityWord, QStringLiteral("w1"));
        QVERIFY(f.start());
        QVERIFY(f.advance(kPass));
        server.drain();
        QCOMPARE(keys(server.received), QStringList({"wann|w1"}));
        QTRY_VERIFY(f.request('w', [](CDirectoryRequest& r) { return r.GetRetriesLeft(); }) == 5);

        // Only the security word changes. Retired and new entry go out in
        // the next pass, in queue order.
        f.enterIdentity(QStringLiteral("ann"), QStringLiteral("w2"));
        QVERIFY(f.advance(kPass));
        server.drain();
        QCOMPARE(keys(server.received.mid(1)), QStringList({"-ann", "wann|w2"}));
        if (answered) {
            // Its answer deletes it.
            QTRY_COMPARE(f.queue(), QStringList({"wann|w2", "-ann"}));
            QVERIFY(f.advance(5 * kPass));
            server.drain();
            QCOMPARE(server.with('-').size(), 1);
        } else {
            // Once per pass until its burst is used up, then deleted.
            QVERIFY(f.advance(4 * kPass));
            server.drain();
            QCOMPARE(server.with('-').size(), 5);
            QVERIFY(f.advance(kPass));
            QCOMPARE(f.queue(), QStringList({"wann|w2", "-ann"}));
            QVERIFY(f.advance(5 * kPass));
            server.drain();
            QCOMPARE(server.with('-').size(), 5);
        }
        // The new dormant unregistration is never sent.
        QCOMPARE(f.request('-', [](CDirectoryRequest& r) { return int(r.GetStatus()); }),
                 int(CDirectoryRequest::Dormant));
    }

    void signOffAtExit_data()
    {
        QTest::addColumn<int>("useDirectory");
        QTest::newRow("directory on") << 1;
        QTest::newRow("directory off") << 0;
    }
    void signOffAtExit()
    {
        QFETCH(int, useDirectory);
        ScriptedDirectory server(kServer);
        DirectoryFixture f(kApp, kServer);
        f.settings->writeText(Keys::EmailAddress, QStringLiteral("ann"));
        f.settings->writeInt(Keys::useDirectory, useDirectory);
        QVERIFY(f.start());
        QVERIFY(f.advance(kPass));
        server.drain();
        QCOMPARE(server.received.size(), useDirectory);
        f.closeForExit();
        server.drain();
        QCOMPARE(server.received.size(), useDirectory + 1);
        const Datagram d = server.received.last();
        QCOMPARE(d.bytes, ScriptedDirectory::frame('-', {"ann"}));
        QCOMPARE(d.from, QHostAddress(QString::fromLatin1(kApp)));
    }

    // On the real clock: stopped in the pause between passes (a second), the
    // worker ends within its 100 ms step.
    void stopsPromptlyWhileTheServerIsSilent()
    {
        ScriptedDirectory server(kServer);
        DirectoryFixture f(kApp, kServer, DirectoryFixture::RealClock);
        f.settings->writeText(Keys::EmailAddress, QStringLiteral("ann"));
        QVERIFY(f.start());
        f.query({"Bob", "Cy"});
        QTRY_VERIFY_WITH_TIMEOUT(server.with('?').size() >= 2, 8000);
        QElapsedTimer timer;
        timer.start();
        f.directory.StopWorker();
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestDirectoryRegistration)
#include "test_directory_registration.moc"
