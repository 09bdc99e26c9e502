// Replies of the directory server as the reply socket handles them, fed in
// directly with their sender address.
#include "TestSupport.h"

#include "base/settings/SettingsKeys.h"
#include "contacts/Chatter.h"
#include "contacts/KibbitDoc.h"
#include "directory/DirectoryKeys.h"
#include "directory/DirectoryRequest.h"
#include "directory/DirectoryTexts.h"

#include "ScriptedDirectory.h"

#include <QTest>

#include <future>

namespace {

constexpr char kApp[] = "127.0.0.62";
constexpr char kServer[] = "127.0.0.62";  // only the sign-off at exit goes there, unheard

// Views the array's bytes without copying them, so the array must outlive the span. In process()
// the caller's datagram lives until ProcessReply returns.
std::span<const std::uint8_t> span(const QByteArray& b)
{
    return {reinterpret_cast<const std::uint8_t*>(b.constData()), size_t(b.size())};
}

QByteArray frame(char opcode, std::initializer_list<QByteArray> fields)
{
    return ScriptedDirectory::frame(opcode, fields);
}

// A started program whose worker stays quiet (directory services off), with
// the server at kServer and the contacts Ann and Bob.
struct Fixture {
    // The settings are written before the start, so the program comes up with its own registration
    // and dormant unregistration already queued. The contacts follow afterwards, which puts Ann at
    // index 0 and Bob at index 1 of the document.
    Fixture(const QString& server = QString::fromLatin1(kServer))
    {
        t.settings().writeInt(Keys::useDirectory, 0);
        t.settings().writeText(Keys::directoryServerV2, server);
        t.settings().writeText(Keys::EmailAddress, QStringLiteral("me@example.org"));
        CKibbitApp::Options o;
        o.listenAddress = QHostAddress(QString::fromLatin1(kApp));
        started = t.start(o);
        for (const char* id : {"Ann", "Bob"}) {
            auto c = std::make_unique<CChatter>();
            c->SetId(QString::fromLatin1(id));
            doc()->appendRecord(std::move(c));
        }
        // Builds the "?" queries for the contacts just added; the query tests look them up with
        // find().
        doc()->RequeryMembers();
    }
    CKibbitDoc* doc() { return t.app.document(); }
    CChatter* contact(const char* id) { return doc()->FindById(QString::fromLatin1(id)); }
    // Hands a datagram to the reply socket as if it had come from the given address. The result
    // tells whether the sender was accepted, not whether the reply changed anything.
    bool process(const QByteArray& datagram, const char* from = kServer)
    {
        return t.app.directory().socket()->ProcessReply(span(datagram), QHostAddress(QString::fromLatin1(from)));
    }
    // Returns the first request in queue order whose opcode and payload match exactly, or null.
    // Case counts here: the query is found as "Bob", although a reply may name "bob". Don't use
    // the pointer after a step that removes the request.
    CDirectoryRequest* find(char opcode, const char* payload)
    {
        for (CDirectoryRequest* r : t.app.directory().queue().list().snapshot()) {
            if (r->GetOpcode() == opcode && r->GetPayload() == payload) return r;
        }
        return nullptr;
    }
    TestApp t;
    bool started = false;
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
        // The same IPv4 address in the form a dual-stack socket reports it, so it must count as
        // the server.
        QTest::newRow("IPv4-mapped") << kServer << ""
                                     << "::ffff:127.0.0.62" << true;
        QTest::newRow("IPv6") << kServer << ""
                              << "::1" << false;
        QTest::newRow("name resolved") << "LocalHost"
                                       << "localhost"
                                       << "127.0.0.1" << true;
        QTest::newRow("name resolved, other sender") << "localhost"
                                                     << "localhost" << kServer << false;
        // Nothing has been published for the name, so there is no address to compare with and the
        // reply is refused.
        QTest::newRow("name not resolved yet") << "localhost"
                                               << ""
                                               << "127.0.0.1" << false;
        // The sender matches the published address, but that address belongs to another name than
        // the one now configured, so it must not be used.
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
        QVERIFY(f.started);
        if (!published.isEmpty()) f.t.app.directory().DirectoryServer().publish(published, {0x7F000001});
        const bool heard = f.process(frame('?', {"ann", "10.0.0.7", "18234"}), qPrintable(sender));
        QTEST(heard, "heard");
        // The reply names "ann" and still reaches the contact "Ann". A refused reply must leave
        // her address empty.
        QCOMPARE(f.contact("Ann")->GetAddress(), heard ? QStringLiteral("10.0.0.7") : QString());
    }

    // Two IDs that differ only in 8-bit characters are two queries: the reply
    // for one acknowledges that one and reports that person.
    void eightBitKeysFindTheirOwnQuery()
    {
        Fixture f;
        QVERIFY(f.started);
        // The escapes end at the "@" because it is not a hexadecimal digit; a letter from a to f
        // in its place would be read as part of the number.
        for (const char* id : {"\xff@a", "\xfe@a"}) {
            auto c = std::make_unique<CChatter>();
            c->SetId(ByteText::fromBytes(id));
            f.doc()->appendRecord(std::move(c));
        }
        f.doc()->RequeryMembers();
        CDirectoryRequest* first = f.find('?', "\xff@a");
        CDirectoryRequest* second = f.find('?', "\xfe@a");
        QVERIFY(first && second);
        const std::time_t before = first->GetLastSent();
        // Moves the clock on, so a send time renewed by the reply differs from the one noted
        // before.
        f.t.clock.seconds += 7;
        // The capital A checks that ASCII letters match regardless of case, while the bytes 0xfe
        // and 0xff are still told apart.
        QVERIFY(f.process(frame('?', {"\xfe@A", "10.0.0.7", "18234"})));
        QCOMPARE(second->GetLastSent(), f.t.clock.now());
        QCOMPARE(first->GetLastSent(), before);
        // Ann and Bob hold indexes 0 and 1, so the two contacts added here are 2 and 3.
        QCOMPARE(f.doc()->at(2)->GetAddress(), QString());
        QCOMPARE(f.doc()->at(3)->GetAddress(), QStringLiteral("10.0.0.7"));
        QCOMPARE(f.doc()->at(3)->GetPort(), 18234);
    }

    void queryReplySetsPresence_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::newRow("online") << frame('?', {"bob", "10.0.0.7", "18234"}) << "10.0.0.7" << 18234;
        // A reply with the key alone means the person is offline, and it must clear both the
        // address and the port.
        QTest::newRow("offline") << frame('?', {"bob"}) << "" << 0;
    }
    void queryReplySetsPresence()
    {
        QFETCH(QByteArray, reply);
        Fixture f;
        CChatter* bob = f.contact("Bob");
        // Starts from an old address and port, so both rows have to change something: the online
        // one replaces them and the offline one clears them.
        bob->SetAddress(QStringLiteral("10.9.9.9"));
        bob->SetPort(1);
        CDirectoryRequest* query = f.find('?', "Bob");
        // Uses up one of the five sends, so finding five left afterwards proves that the reply
        // refilled the burst.
        query->CountSend();
        f.t.clock.seconds += 5;
        QVERIFY(f.process(reply));
        QTEST(bob->GetAddress(), "address");
        QTEST(bob->GetPort(), "port");
        // Answered: a full burst again, the next one an interval from now.
        QCOMPARE(query->GetRetriesLeft(), 5);
        QCOMPARE(query->GetLastSent(), f.t.clock.now());
        QCOMPARE(f.contact("Ann")->GetAddress(), QString());
    }

    void queryReplyWithoutItsQueryChangesNothing()
    {
        Fixture f;
        f.t.app.directory().queue().RemoveDirectoryRequests('?');
        // The reply is accepted because its sender is right, but without a matching query it must
        // not set anybody's presence.
        QVERIFY(f.process(frame('?', {"ann", "10.0.0.7", "18234"})));
        QCOMPARE(f.contact("Ann")->GetAddress(), QString());
    }

    void queryReplyForARemovedContactOnlyAnswersTheQuery()
    {
        Fixture f;
        f.doc()->removeAt(0);  // Ann; her query stays until the list is rebuilt
        CDirectoryRequest* query = f.find('?', "Ann");
        query->CountSend();
        QVERIFY(f.process(frame('?', {"ann", "10.0.0.7", "18234"})));
        QCOMPARE(query->GetRetriesLeft(), 5);
        QCOMPARE(f.contact("Bob")->GetAddress(), QString());
    }

    void registrationReplies()
    {
        Fixture f;
        CDirectoryRequest* reg = f.find('w', "me@example.org");
        QVERIFY(reg);
        reg->CountSend();
        QCOMPARE(f.t.app.flags().directoryIndicator.load(), 0);
        // A "w" reply that is not about our registration lights the
        // indicator, and the registration keeps its burst.
        QVERIFY(f.process(frame('w', {"someone-else"})));
        QCOMPARE(f.t.app.flags().directoryIndicator.load(), 1);
        // A full burst is five, and CountSend took one; an unrelated reply must not refill it.
        QCOMPARE(reg->GetRetriesLeft(), 4);
        // The same identifier in other letter case still counts as our registration and refills
        // the burst.
        QVERIFY(f.process(frame('w', {"ME@example.org"})));
        QCOMPARE(reg->GetRetriesLeft(), 5);
    }

    void registrationWithAnotherCode()
    {
        Fixture f;
        // A branded copy registers under its own code (start-up reads it from
        // the branding file; here it is set afterwards and registered again).
        f.t.app.flags().appCode = 'k';
        f.t.app.directory().queue().RemoveDirectoryRequests('w');
        f.t.app.directory().UpdateDirectoryRegistration();
        CDirectoryRequest* reg = f.find('k', "me@example.org");
        QVERIFY(reg);
        reg->CountSend();
        QVERIFY(f.process(frame('k', {"me@example.org"})));
        QCOMPARE(reg->GetRetriesLeft(), 5);
        QCOMPARE(f.t.app.flags().directoryIndicator.load(), 0);
    }

    void unregistrationReplies()
    {
        Fixture f;
        CDirectoryRequest* dormant = f.find('-', "me@example.org");
        QVERIFY(dormant);
        // The reply is accepted, but a dormant unregistration has not been sent and so cannot be
        // answered by it; the same object must stay queued.
        QVERIFY(f.process(frame('-', {"me@example.org"})));
        QVERIFY(f.find('-', "me@example.org") == dormant);
        QCOMPARE(dormant->GetStatus(), CDirectoryRequest::Dormant);
        dormant->SetStatus(CDirectoryRequest::Retiring);
        QVERIFY(f.process(frame('-', {"me@example.org"})));
        // The answer ends a retiring request and removes it from the queue, so the pointer held
        // above must not be used from here on.
        QVERIFY(!f.find('-', "me@example.org"));
    }

    void oneRefusalMessageForManyReplies()
    {
        Fixture f;
        const int before = f.t.ui.identityDialogs;
        // These stay empty if the message never appears, so comparing them with true below also
        // proves that the handler ran.
        std::optional<bool> workerCouldLock;
        std::optional<bool> sendingPaused;
        f.t.ui.onBox = [&](const ScriptedUi::Box&) {
            // While the message is up: more refusals come in, the worker is
            // told to send nothing, and no lock is held meanwhile.
            QVERIFY(f.process(frame('!', {"me@example.org"})));
            QVERIFY(f.t.app.directory().socket()->RefusalShowing());
            QCoreApplication::processEvents();
            sendingPaused = f.t.app.directory().sendingPaused();
            // The lock is tried from another thread, as the worker would do it. Trying it on the
            // thread that might already hold it would prove nothing.
            auto other = std::async(std::launch::async, [&] {
                auto& m = f.t.app.directory().queue().list().mutex();
                const bool locked = m.try_lock();
                if (locked) m.unlock();
                return locked;
            });
            workerCouldLock = other.get();
        };
        QVERIFY(f.process(frame('!', {"me@example.org"})));
        QVERIFY(f.process(frame('!', {"me@example.org"})));
        QTRY_COMPARE(f.t.ui.boxes.size(), 1);
        QTRY_VERIFY(!f.t.app.directory().socket()->RefusalShowing());
        QCOMPARE(f.t.ui.boxes[0].text, DirectoryText::IdentifierInUse.arg(QStringLiteral("me@example.org")));
        // Compared with the literal wording too, because a check against the constant alone would
        // follow any change made to that constant.
        QCOMPARE(f.t.ui.boxes[0].text,
                 QStringLiteral("The identifier \"me@example.org\" is already use with a different security word!\n"
                                " You must choose a different identifier or re-type your security word if you have "
                                "re-installed your operating system."));
        QCOMPARE(f.t.ui.boxes[0].caption, QStringLiteral("Parlino"));
        QCOMPARE(sendingPaused, std::optional<bool>(true));
        QCOMPARE(workerCouldLock, std::optional<bool>(true));
        QVERIFY(!f.t.app.directory().sendingPaused());
        // Closing the message leads to exactly one identity dialog, however many refusals came in.
        // The earlier count is subtracted because dialogs may have been shown before.
        QCOMPARE(f.t.ui.identityDialogs, before + 1);
        // Gives a surplus message from the repeated refusals time to appear before they are
        // counted again.
        QTest::qWait(50);
        QCOMPARE(f.t.ui.boxes.size(), 1);

        // Once it has been answered, a new refusal asks again.
        f.t.ui.onBox = nullptr;
        QVERIFY(f.process(frame('!', {"me@example.org"})));
        QTRY_COMPARE(f.t.ui.boxes.size(), 2);
    }

    void refusalAboutAnotherIdFromAServerThatMarks()
    {
        // A server that gave this program a cookie names the refused ID; a
        // "!" about another ID reached this program for someone else.
        Fixture f;
        QVERIFY(f.process(frame('+', {"P1", "0123456789abcdef"})));
        QVERIFY(f.process(frame('!', {"someone-else@example.org"})));
        QTest::qWait(50);
        QCOMPARE(f.t.ui.boxes.size(), 0);
        QVERIFY(f.process(frame('!', {"ME@example.org"})));
        QTRY_COMPARE(f.t.ui.boxes.size(), 1);
    }

    void refusalAskedForANewIdentityReregisters()
    {
        Fixture f;
        f.t.ui.identityAnswer = true;
        f.t.ui.identityToEnter = {QStringLiteral("me two"), QStringLiteral("Me"), QStringLiteral("new word")};
        QVERIFY(f.process(frame('!', {"me@example.org"})));
        // Spaces in the entered values become underscores, and the byte 0x01 separates identifier
        // and word: "me two" and "new word" give "me_two", 0x01, "new_word".
        QTRY_VERIFY(f.find('w', "me_two\x01new_word"));
        QCOMPARE(f.find('-', "me@example.org")->GetStatus(), CDirectoryRequest::Retiring);
        QVERIFY(!f.find('w', "me@example.org"));
    }
};

QTEST_GUILESS_MAIN(TestDirectoryReplies)
#include "test_directory_replies.moc"
