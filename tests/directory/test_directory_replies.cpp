// Replies of the directory server as the reply socket handles them, fed in
// directly with their sender address.
#include "DirectoryFixture.h"

#include "base/settings/SettingsKeys.h"
#include "directory/DirectoryKeys.h"
#include "directory/DirectoryRequest.h"
#include "directory/DirectorySocket.h"
#include "directory/DirectoryTexts.h"

#include "ScriptedDirectory.h"

#include <QTest>

#include <future>

namespace {

constexpr char kApp[] = "127.0.0.62";
constexpr char kServer[] = "127.0.0.62";  // only the sign-off at exit goes there, unheard

std::span<const std::uint8_t> span(const QByteArray& b)
{
    return {reinterpret_cast<const std::uint8_t*>(b.constData()), size_t(b.size())};
}

QByteArray frame(char opcode, std::initializer_list<QByteArray> fields)
{
    return ScriptedDirectory::frame(opcode, fields);
}

// The directory client whose worker stays quiet (directory services off),
// with the server at kServer, the user's registration and queries for Ann
// and Bob queued.
struct Fixture : DirectoryFixture {
    Fixture(const QString& server = QString::fromLatin1(kServer))
        : DirectoryFixture(kApp, kServer)
    {
        settings->writeInt(Keys::useDirectory, 0);
        settings->writeText(Keys::directoryServerV2, server);
        settings->writeText(Keys::EmailAddress, QStringLiteral("me@example.org"));
        ready = start();
        query({"Ann", "Bob"});
    }
    bool process(const QByteArray& datagram, const char* from = kServer)
    {
        return directory.socket()->ProcessReply(span(datagram), QHostAddress(QString::fromLatin1(from)));
    }
    bool ready = false;
};

}  // namespace

class TestDirectoryReplies : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void onlyTheServerIsHeard_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("published");  // what the worker resolved, "" for nothing
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("heard");
        QTest::newRow("the server") << kServer << "" << kServer << true;
        QTest::newRow("another address") << kServer << ""
                                         << "127.0.0.69" << false;
        QTest::newRow("IPv4-mapped") << kServer << ""
                                     << "::ffff:127.0.0.62" << true;
        QTest::newRow("IPv6") << kServer << ""
                              << "::1" << false;
        QTest::newRow("name resolved") << "LocalHost"
                                       << "localhost"
                                       << "127.0.0.1" << true;
        QTest::newRow("name resolved, other sender") << "localhost"
                                                     << "localhost" << kServer << false;
        QTest::newRow("name not resolved yet") << "localhost"
                                               << ""
                                               << "127.0.0.1" << false;
        QTest::newRow("resolved for an earlier name") << "localhost"
                                                      << "dir.example.org"
                                                      << "127.0.0.1" << false;
    }
    void onlyTheServerIsHeard()
    {
        QFETCH(QString, setting);
        QFETCH(QString, published);
        QFETCH(QString, sender);
        Fixture f(setting);
        QVERIFY(f.ready);
        if (!published.isEmpty()) f.directory.DirectoryServer().publish(published, {0x7F000001});
        const bool heard = f.process(frame('?', {"ann", "10.0.0.7", "18234"}), qPrintable(sender));
        QTEST(heard, "heard");
        QCOMPARE(f.presence.last("ann").address, heard ? QStringLiteral("10.0.0.7") : QString());
    }

    // Two IDs that differ only in 8-bit characters are two queries: the reply
    // for one acknowledges that one and reports that person.
    void eightBitKeysFindTheirOwnQuery()
    {
        Fixture f;
        QVERIFY(f.ready);
        f.query({"\xff@a", "\xfe@a"});
        CDirectoryRequest* first = f.find('?', "\xff@a");
        CDirectoryRequest* second = f.find('?', "\xfe@a");
        QVERIFY(first && second);
        const std::time_t before = first->GetLastSent();
        f.clock.seconds += 7;
        QVERIFY(f.process(frame('?', {"\xfe@A", "10.0.0.7", "18234"})));
        QCOMPARE(second->GetLastSent(), f.clock.now());
        QCOMPARE(first->GetLastSent(), before);
        // Reported with the reply's own bytes; the list finds the person.
        QCOMPARE(f.presence.reports.size(), 1);
        QCOMPARE(f.presence.reports[0].id, QByteArray("\xfe@A"));
        QCOMPARE(f.presence.reports[0].address, QStringLiteral("10.0.0.7"));
        QCOMPARE(f.presence.reports[0].port, 18234);
    }

    void queryReplySetsPresence_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::newRow("online") << frame('?', {"bob", "10.0.0.7", "18234"}) << "10.0.0.7" << 18234;
        QTest::newRow("offline") << frame('?', {"bob"}) << "" << 0;
    }
    void queryReplySetsPresence()
    {
        QFETCH(QByteArray, reply);
        Fixture f;
        CDirectoryRequest* query = f.find('?', "Bob");
        query->CountSend();
        f.clock.seconds += 5;
        QVERIFY(f.process(reply));
        QCOMPARE(f.presence.reports.size(), 1);
        QTEST(f.presence.last("bob").address, "address");
        QTEST(f.presence.last("bob").port, "port");
        // Answered: a full burst again, the next one an interval from now.
        QCOMPARE(query->GetRetriesLeft(), 5);
        QCOMPARE(query->GetLastSent(), f.clock.now());
    }

    void queryReplyWithoutItsQueryChangesNothing()
    {
        Fixture f;
        f.directory.queue().RemoveDirectoryRequests('?');
        QVERIFY(f.process(frame('?', {"ann", "10.0.0.7", "18234"})));
        QVERIFY(f.presence.reports.isEmpty());
    }

    void registrationReplies()
    {
        Fixture f;
        CDirectoryRequest* reg = f.find('w', "me@example.org");
        QVERIFY(reg);
        reg->CountSend();
        QCOMPARE(f.flags.directoryIndicator.load(), 0);
        // A "w" reply that is not about our registration lights the
        // indicator, and the registration keeps its burst.
        QVERIFY(f.process(frame('w', {"someone-else"})));
        QCOMPARE(f.flags.directoryIndicator.load(), 1);
        QCOMPARE(reg->GetRetriesLeft(), 4);
        QVERIFY(f.process(frame('w', {"ME@example.org"})));
        QCOMPARE(reg->GetRetriesLeft(), 5);
    }

    void registrationWithAnotherCode()
    {
        Fixture f;
        // A branded copy registers under its own code (start-up reads it from
        // the branding file; here it is set afterwards and registered again).
        f.flags.appCode = 'k';
        f.directory.queue().RemoveDirectoryRequests('w');
        f.directory.UpdateDirectoryRegistration();
        CDirectoryRequest* reg = f.find('k', "me@example.org");
        QVERIFY(reg);
        reg->CountSend();
        QVERIFY(f.process(frame('k', {"me@example.org"})));
        QCOMPARE(reg->GetRetriesLeft(), 5);
        QCOMPARE(f.flags.directoryIndicator.load(), 0);
    }

    void unregistrationReplies()
    {
        Fixture f;
        CDirectoryRequest* dormant = f.find('-', "me@example.org");
        QVERIFY(dormant);
        QVERIFY(f.process(frame('-', {"me@example.org"})));
        QVERIFY(f.find('-', "me@example.org") == dormant);
        QCOMPARE(dormant->GetStatus(), CDirectoryRequest::Dormant);
        dormant->SetStatus(CDirectoryRequest::Retiring);
        QVERIFY(f.process(frame('-', {"me@example.org"})));
        QVERIFY(!f.find('-', "me@example.org"));
    }

    void oneRefusalMessageForManyReplies()
    {
        Fixture f;
        const int before = f.identityQuestions;
        std::optional<bool> workerCouldLock;
        std::optional<bool> sendingPaused;
        f.boxes.onBox = [&](const ScriptedBox&) {
            // While the message is up: more refusals come in, the worker is
            // told to send nothing, and no lock is held meanwhile.
            QVERIFY(f.process(frame('!', {"me@example.org"})));
            QVERIFY(f.directory.socket()->RefusalShowing());
            QCoreApplication::processEvents();
            sendingPaused = f.directory.sendingPaused();
            auto other = std::async(std::launch::async, [&] {
                auto& m = f.directory.queue().list().mutex();
                const bool locked = m.try_lock();
                if (locked) m.unlock();
                return locked;
            });
            workerCouldLock = other.get();
        };
        QVERIFY(f.process(frame('!', {"me@example.org"})));
        QVERIFY(f.process(frame('!', {"me@example.org"})));
        QTRY_COMPARE(f.boxes.boxes.size(), 1);
        QTRY_VERIFY(!f.directory.socket()->RefusalShowing());
        QCOMPARE(f.boxes.boxes[0].text, DirectoryText::IdentifierInUse.arg(QStringLiteral("me@example.org")));
        QCOMPARE(f.boxes.boxes[0].text,
                 QStringLiteral("The identifier \"me@example.org\" is already use with a different security word!\n"
                                " You must choose a different identifier or re-type your security word if you have "
                                "re-installed your operating system."));
        QCOMPARE(f.boxes.boxes[0].caption, QStringLiteral("Parlino"));
        QCOMPARE(sendingPaused, std::optional<bool>(true));
        QCOMPARE(workerCouldLock, std::optional<bool>(true));
        QVERIFY(!f.directory.sendingPaused());
        QCOMPARE(f.identityQuestions, before + 1);
        // A second box would have been posted by now.
        QCoreApplication::processEvents();
        QCOMPARE(f.boxes.boxes.size(), 1);

        // Once it has been answered, a new refusal asks again.
        f.boxes.onBox = nullptr;
        QVERIFY(f.process(frame('!', {"me@example.org"})));
        QTRY_COMPARE(f.boxes.boxes.size(), 2);
    }

    void refusalAboutAnotherIdFromAServerThatMarks()
    {
        // A server that gave this program a cookie names the refused ID; a
        // "!" about another ID reached this program for someone else.
        Fixture f;
        QVERIFY(f.process(frame('+', {"P1", "0123456789abcdef"})));
        QVERIFY(f.process(frame('!', {"someone-else@example.org"})));
        // A box would have been posted by now.
        QCoreApplication::processEvents();
        QCOMPARE(f.boxes.boxes.size(), 0);
        QVERIFY(f.process(frame('!', {"ME@example.org"})));
        QTRY_COMPARE(f.boxes.boxes.size(), 1);
    }

    void refusalAskedForANewIdentityReregisters()
    {
        Fixture f;
        f.newId = QStringLiteral("me_two");
        f.newWord = QStringLiteral("new_word");
        QVERIFY(f.process(frame('!', {"me@example.org"})));
        QTRY_VERIFY(f.find('w', "me_two\x01new_word"));
        QCOMPARE(f.find('-', "me@example.org")->GetStatus(), CDirectoryRequest::Retiring);
        QVERIFY(!f.find('w', "me@example.org"));
    }
};

QTEST_GUILESS_MAIN(TestDirectoryReplies)
#include "test_directory_replies.moc"
