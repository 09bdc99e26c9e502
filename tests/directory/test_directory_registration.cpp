// The user's own directory entry: registration upkeep on identity changes,
// the retiring unregistration, the sign-off at exit and a prompt stop.
#include "DirectoryTestApp.h"
#include "ScriptedDirectory.h"
#include "base/settings/SettingsKeys.h"
#include "directory/DirectoryKeys.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

// The program and the scripted server get different loopback addresses, so a datagram's sender
// shows which side it came from; signOffAtExit compares it with kApp.
constexpr char kApp[] = "127.0.0.66";
constexpr char kServer[] = "127.0.0.67";
// Milliseconds allowed for traffic that depends on the worker's passes. The waits end as soon as
// their condition holds, so a generous value costs time only on failure.
constexpr int kWait = 8000;

using Datagram = ScriptedDirectory::Datagram;
constexpr auto keys = &ScriptedDirectory::keys;

// Loads the scripted dialog answer first and then calls AskIdentity, which has to find it ready.
// The nickname is the same for each call, so the identifier and the security word are what a test
// varies.
void enterIdentity(DirectoryTestApp& c, const char* id, const char* word)
{
    c.t.ui.identityAnswer = true;
    c.t.ui.identityToEnter = {QString::fromLatin1(id), QStringLiteral("nick"), QString::fromLatin1(word)};
    c.app().AskIdentity();
}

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
        // Each expected string is an opcode followed by its payload, in queue order. Here
        // "wann|secret" is opcode w for ann with her security word, and "-ann" is the matching
        // unregistration, which carries no word.
        QTest::newRow("visible") << "ann"
                                 << "secret" << 1 << QStringList({"?Bob", "wann|secret", "-ann"});
        QTest::newRow("no word") << "ann"
                                 << "" << 1 << QStringList({"?Bob", "wann", "-ann"});
        // Being hidden drops the registration but keeps the unregistration, so "-ann" stays in the
        // queue without a "w" entry.
        QTest::newRow("hidden") << "ann"
                                << "secret" << 0 << QStringList({"?Bob", "-ann"});
        // Without an identifier there is nobody to register or sign off, even though showMe is 1;
        // the contact's query is unaffected.
        QTest::newRow("no identifier") << ""
                                       << "secret" << 1 << QStringList({"?Bob"});
    }
    void queuedEntries()
    {
        QFETCH(QString, id);
        QFETCH(QString, word);
        QFETCH(int, showMe);
        DirectoryTestApp c(kApp, kServer);
        c.t.settings().writeInt(Keys::useDirectory, 0);
        QVERIFY(c.start());
        c.open({"Bob"});
        // The identity goes straight into the settings, past the dialog, so the explicit call
        // below is what brings the queue into line with it.
        c.t.settings().writeText(Keys::EmailAddress, id);
        c.t.settings().writeText(Keys::SecurityWord, word);
        c.t.settings().writeInt(Keys::showMe, showMe);
        c.app().directory().UpdateDirectoryRegistration();
        QTEST(c.queue(), "queue");
        // The "no identifier" row has no such request and gets null here, so the status is checked
        // just for the rows that queue one.
        if (CDirectoryRequest* leave = c.app().directory().queue().FindDirectoryRequest('-')) {
            QCOMPARE(leave->GetStatus(), CDirectoryRequest::Dormant);
        }
    }

    void twoQuickIdentityChanges()
    {
        DirectoryTestApp c(kApp, kServer);
        c.t.settings().writeInt(Keys::useDirectory, 0);
        c.t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann"));
        QVERIFY(c.start());
        // Starting from "wann" and "-ann", the first change retires "-ann" and queues "wbob" and
        // "-bob". The second drops "wbob" and queues "wcy" and "-cy", which leaves the four
        // entries compared below.
        enterIdentity(c, "bob", "");
        enterIdentity(c, "cy", "");
        // The second change retires the same request again; the one queued
        // by the first change stays dormant.
        QCOMPARE(c.queue(), QStringList({"-ann", "-bob", "wcy", "-cy"}));
        const auto q = c.app().directory().queue().list().snapshot();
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
        // Registrations are acknowledged in both rows, so they are not resent and the exact
        // datagram counts below depend on the "-" requests alone.
        server.onDatagram = [&](const Datagram& d) {
            if (d.opcode() == 'w' || (answered && d.opcode() == '-')) server.answer(d, d.opcode(), {d.key()});
        };
        DirectoryTestApp c(kApp, kServer);
        c.t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann"));
        c.t.settings().writeText(Keys::SecurityWord, QStringLiteral("w1"));
        QVERIFY(c.start());
        // The old registration must have gone out before the change, so that received[0] is the
        // old entry and the rest is what the change caused.
        QTRY_COMPARE_WITH_TIMEOUT(keys(server.received), QStringList({"wann|w1"}), kWait);

        // Only the security word changes.
        enterIdentity(c, "ann", "w2");
        QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 3, kWait);
        // Retired and new entry go out in the same pass, in queue order.
        QCOMPARE(keys(server.received.mid(1)), QStringList({"-ann", "wann|w2"}));
        QVERIFY(server.received[2].atMs - server.received[1].atMs < 500);
        if (answered) {
            // The retired and the new unregistration have the same payload "ann". The answer
            // removes the retiring one, and the "-ann" still listed is the dormant one queued with
            // the new registration.
            QTRY_COMPARE(c.queue(), QStringList({"wann|w2", "-ann"}));
            // Leaves time for a further send to show up, since the count would otherwise be
            // checked too early to prove anything.
            QTest::qWait(1500);
            QCOMPARE(server.with('-').size(), 1);
        } else {
            // Once per pass until its burst is used up, then deleted.
            QTRY_COMPARE_WITH_TIMEOUT(server.with('-').size(), 5, 3 * kWait);
            QTRY_COMPARE_WITH_TIMEOUT(c.queue(), QStringList({"wann|w2", "-ann"}), kWait);
            QTest::qWait(1500);
            QCOMPARE(server.with('-').size(), 5);
        }
        // The new dormant unregistration is never sent.
        QCOMPARE(c.request('-', [](CDirectoryRequest& r) { return int(r.GetStatus()); }),
                 int(CDirectoryRequest::Dormant));
    }

    void signOffAtExit_data()
    {
        QTest::addColumn<int>("useDirectory");
        // The sign-off is expected in both rows: switching the directory off silences the worker
        // but does not suppress the unregistration at exit.
        QTest::newRow("directory on") << 1;
        QTest::newRow("directory off") << 0;
    }
    void signOffAtExit()
    {
        QFETCH(int, useDirectory);
        ScriptedDirectory server(kServer);
        DirectoryTestApp c(kApp, kServer);
        c.t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann"));
        c.t.settings().writeInt(Keys::useDirectory, useDirectory);
        QVERIFY(c.start());
        // With the directory on, the registration has to arrive before the count is taken, or it
        // could be mistaken for the sign-off. With it off there is nothing to wait for.
        if (useDirectory) QTRY_VERIFY_WITH_TIMEOUT(!server.received.isEmpty(), kWait);
        QTest::qWait(200);
        const int before = int(server.received.size());
        QStringList steps;
        // Tags each traced step with the number of datagrams the server has recorded so far. If
        // one arrived before the exit, the worker's stop reads "directory worker stopped@1", which
        // places it ahead of the sign-off.
        c.app().setTrace(
            [&](const QString& s) { steps << s + QLatin1Char('@') + QString::number(server.received.size()); });
        c.app().ExitInstance();
        // The trace function refers to local variables that are destroyed before c, so it must be
        // detached before the test returns.
        c.app().setTrace(nullptr);
        QTRY_COMPARE(int(server.received.size()), before + 1);
        const Datagram d = server.received.last();
        QCOMPARE(d.bytes, ScriptedDirectory::frame('-', {"ann"}));
        QCOMPARE(d.from, QHostAddress(QString::fromLatin1(kApp)));
        QVERIFY(steps.indexOf(QStringLiteral("directory worker stopped@%1").arg(before)) >= 0);
        QTest::qWait(300);
        QCOMPARE(int(server.received.size()), before + 1);
    }

    void stopsPromptlyWhileTheServerIsSilent()
    {
        ScriptedDirectory server(kServer);
        DirectoryTestApp c(kApp, kServer);
        c.t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann"));
        QVERIFY(c.start());
        c.open({"Bob", "Cy"});
        QTRY_VERIFY_WITH_TIMEOUT(server.with('?').size() >= 2, kWait);
        QTest::qWait(300);  // inside the pause between passes
        QElapsedTimer timer;
        qint64 stoppedAfter = -1;
        c.app().setTrace([&](const QString& s) {
            // Timing starts when the mailbox thread has stopped, so its share of the shutdown is
            // not charged to the directory worker. That step has to be traced first, because
            // elapsed() means nothing on a timer that was not started.
            if (s == QStringLiteral("mailbox thread stopped")) timer.start();
            if (s == QStringLiteral("directory worker stopped")) stoppedAfter = timer.elapsed();
        });
        c.app().ExitInstance();
        c.app().setTrace(nullptr);
        // The initial -1 survives if the worker's stop was not traced at all, which would
        // otherwise pass the upper limit below.
        QVERIFY(stoppedAfter >= 0);
        QVERIFY2(stoppedAfter < 1000, qPrintable(QString::number(stoppedAfter)));
    }
};

QTEST_GUILESS_MAIN(TestDirectoryRegistration)
#include "test_directory_registration.moc"
