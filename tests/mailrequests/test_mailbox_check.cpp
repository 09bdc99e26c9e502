// Collecting mailed requests: the POP3 dialogue of the manual check and of
// the poller against scripted servers (the cases no real server produces),
// and against Dovecot: servers without LAST (UIDL, remembered across
// checks), STLS with a certificate trusted only here, and one refused.

#include "MailServers.h"
#include "ScriptedLineServer.h"
#include "TestSupport.h"
#include "base/settings/SettingsKeys.h"

#include "base/net/LocalAddress.h"
#include "base/ui/MessageBox.h"
#include "base/widgets/Commands.h"
#include "chat/ChatConnections.h"
#include "chat/PeerInfo.h"
#include "mailrequests/CheckMailTask.h"
#include "mailrequests/MailCodec.h"
#include "mailrequests/MailboxPoller.h"
#include "windows/MainFrame.h"

#include <QAction>
#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace {

using S = ScriptedLineServer;
const char* const kLocal = "127.0.5.11";
const char* const kScripted = "127.0.5.12";
const QString kDovecotAddress = QStringLiteral("127.0.5.13");
const QString kDovecotTlsAddress = QStringLiteral("127.0.5.14");
constexpr quint16 kDovecotPort = 11110;
constexpr int kWait = 20000;

// A mail of exactly size bytes (CR LF line ends), a request when it has the subject.
QByteArray mailOfSize(QByteArray text, int size)
{
    text += "\r\n";
    while (text.size() < size) text += QByteArray(std::min<qsizetype>(70, size - text.size() - 2), 'x') + "\r\n";
    text.truncate(size);
    return text;
}
QByteArray requestText(const QByteArray& name = "@Name: bob@example.org (Bob)",
                       const QByteArray& address = "@Address: 10.0.0.7:18234")
{
    return "Subject: Kibbit Chat Request\r\n\r\nYou received a chat request from: bob@example.org\r\n\r\n"
           "------------For Use By Parlino------------\r\n"
           + name + "\r\n" + address + "\r\n@Key: NotYet\r\n@Machine: PC\r\n";
}

// A POP3 server's side, exchange by exchange: the command expected, the answer.
using Dialogue = QList<std::pair<QByteArray, QByteArray>>;
QList<S::Step> script(const Dialogue& d)
{
    QList<S::Step> steps;
    for (const auto& [expect, answer] : d) {
        if (!expect.isEmpty()) steps << S::expect(expect);
        steps << S::send(answer);
    }
    return steps;
}
const Dialogue kLogOn = {{{}, "+OK scripted POP3\r\n"},
                         {"CAPA\r\n", "-ERR no capabilities\r\n"},
                         {"USER me\r\n", "+OK\r\n"},
                         {"PASS pw\r\n", "+OK logged in\r\n"}};
QByteArray retrAnswer(const QByteArray& mail) { return "+OK message follows\r\n" + mail + "\r\n.\r\n"; }

QString queued(const ChatConnections& c)
{
    QStringList out;
    for (int i = 0; i < c.RequestQueue().count(); ++i) {
        const CChatRequest* r = c.RequestQueue().at(i);
        out << QStringList{r->GetId(), r->GetNickName(), r->GetAddress(), r->GetPort()}.join(QLatin1Char('|'));
    }
    return out.join(QLatin1Char(';'));
}

}  // namespace

class MailboxCheckTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestApp> t;
    QString seenFolder;

    MailboxContext context(int replySeconds = 60)
    {
        return {t->app.identity(),    t->app.flags(), t->app.notices(), t->app.localAddress(),
                t->app.connections(), seenFolder,     replySeconds};
    }
    QStringList boxes(qsizetype from = 0) const
    {
        QStringList out;
        for (qsizetype i = from; i < t->ui.boxes.size(); ++i) {
            out << t->ui.boxes[i].caption + QLatin1Char('|') + t->ui.boxes[i].text;
        }
        return out;
    }
    // One manual check to its end; the boxes it showed.
    QStringList check(bool exhaustive = false, int replySeconds = 60)
    {
        const qsizetype before = t->ui.boxes.size();
        CCheckMailTask task(context(replySeconds), exhaustive);
        task.Start();
        if (!QTest::qWaitFor([&] { return task.IsDone() != 0; }, 120000)) qWarning("the check did not end");
        QTest::qWait(50);
        return boxes(before);
    }
    void setServer(const QString& server) { t->settings().writeText(Keys::POP3ServerName, server); }
    void setScripted(const S& server)
    {
        setServer(QStringLiteral("%1:%2").arg(QString::fromLatin1(kScripted)).arg(server.port()));
    }

private Q_SLOTS:
    void init()
    {
        t = std::make_unique<TestApp>();
        seenFolder = t->dir.filePath(QStringLiteral("seen"));
        t->app.localAddress().setListenAddress(QHostAddress(QString::fromLatin1(kLocal)));
        t->app.localAddress().RefreshLocalAddress();
        t->settings().writeText(Keys::EmailAddress, QStringLiteral("me@example.org"));
        t->settings().writeText(Keys::POP3Password, QStringLiteral("pw"));
        t->app.flags().mailboxAutoCheck = 0;
    }
    void cleanup()
    {
        t.reset();
        TrustOnly(QString());
    }

    void oneMessage_data()
    {
        QTest::addColumn<QByteArray>("mail");
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QByteArray>("alreadyQueued");  // the ID of a request queued before
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QStringList>("shown");
        const QStringList nothing{"Kibbit|No chat requests were found."};
        QTest::newRow("request of 1500 bytes") << mailOfSize(requestText(), 1500) << true << true << QByteArray()
                                               << "bob@example.org|Bob|10.0.0.7|18234" << QStringList();
        QTest::newRow("request of 2100 bytes")
            << mailOfSize(requestText(), 2100) << false << false << QByteArray() << "" << nothing;
        QTest::newRow("ordinary mail of 1500 bytes")
            << mailOfSize("Subject: lunch?\r\n\r\nhi", 1500) << true << false << QByteArray() << "" << nothing;
        QTest::newRow("address without a colon")
            << mailOfSize(requestText("@Name: bob@example.org (Bob)", "@Address: 10.0.0.7"), 900) << true << true
            << QByteArray() << "bob@example.org|Bob|10.0.0.7|" << QStringList();
        QTest::newRow("no @Name:") << mailOfSize(requestText("Name: bob@example.org (Bob)"), 900) << true << true
                                   << QByteArray() << "" << nothing;
        QTest::newRow("already asked") << mailOfSize(requestText(), 900) << true << true
                                       << QByteArray("bob@example.org") << "bob@example.org|Earlier|10.9.9.9|1"
                                       << nothing;
        // The mail's 8-bit ID is the bytes of the one queued: the same person.
        QTest::newRow("already asked, 8-bit ID") << mailOfSize(requestText("@Name: b\xf6"
                                                                           "b@example.org (B\xf6"
                                                                           "b)"),
                                                               900)
                                                 << true << true
                                                 << QByteArray("b\xf6"
                                                               "b@example.org")
                                                 << "b\u00f6b@example.org|Earlier|10.9.9.9|1" << nothing;
    }
    void oneMessage()
    {
        QFETCH(QByteArray, mail);
        QFETCH(bool, fetched);
        QFETCH(bool, deleted);
        QFETCH(QByteArray, alreadyQueued);
        const QByteArray size = QByteArray::number(mail.size());
        Dialogue d = kLogOn;
        d << std::pair{QByteArray("STAT\r\n"), "+OK 1 " + size + "\r\n"}
          << std::pair{QByteArray("LAST\r\n"), QByteArray("+OK 0\r\n")}
          << std::pair{QByteArray("LIST 1\r\n"), "+OK 1 " + size + "\r\n"};
        if (fetched) d << std::pair{QByteArray("RETR 1\r\n"), retrAnswer(mail)};
        if (deleted) d << std::pair{QByteArray("DELE 1\r\n"), QByteArray("+OK marked\r\n")};
        d << std::pair{QByteArray("QUIT\r\n"), QByteArray("+OK bye\r\n")};
        S server(script(d), kScripted);
        setScripted(server);
        if (!alreadyQueued.isEmpty()) {
            t->app.connections().RequestQueue().append(
                new CChatRequest(ByteText::fromBytes(alreadyQueued), ByteText(QStringLiteral("Earlier")),
                                 ByteText(QStringLiteral("10.9.9.9")), ByteText(QStringLiteral("1")), 0));
        }
        QTEST(check(), "shown");
        QTEST(queued(t->app.connections()), "queue");
        const QByteArray sent = server.received();
        QCOMPARE(sent.contains("RETR 1\r\n"), fetched);
        QCOMPARE(sent.contains("DELE 1\r\n"), deleted);
        QVERIFY(sent.endsWith("QUIT\r\n"));
        QCOMPARE(t->app.flags().mailboxCheckBusy.load(), 0);
    }

    void lastReadIsPassedOver()
    {
        const QByteArray ordinary = mailOfSize("Subject: hello", 100);
        Dialogue d = kLogOn;
        d << std::pair{QByteArray("STAT\r\n"), QByteArray("+OK 3 300\r\n")}
          << std::pair{QByteArray("LAST\r\n"), QByteArray("+OK 1\r\n")}
          << std::pair{QByteArray("LIST 2\r\n"), QByteArray("+OK 2 100\r\n")}
          << std::pair{QByteArray("RETR 2\r\n"), retrAnswer(ordinary)}
          << std::pair{QByteArray("LIST 3\r\n"), QByteArray("+OK 3 100\r\n")}
          << std::pair{QByteArray("RETR 3\r\n"), retrAnswer(ordinary)}
          << std::pair{QByteArray("QUIT\r\n"), QByteArray("+OK\r\n")};
        S server(script(d), kScripted);
        setScripted(server);
        QCOMPARE(check(), QStringList{"Kibbit|No chat requests were found."});
        QCOMPARE(server.received(), QByteArray("CAPA\r\nUSER me\r\nPASS pw\r\nSTAT\r\nLAST\r\nLIST 2\r\nRETR 2\r\n"
                                               "LIST 3\r\nRETR 3\r\nQUIT\r\n"));
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("failAt");  // the command whose answer is refused; empty: the greeting
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("quitSent");
        QTest::newRow("greeting") << QByteArray() << "POP3 Error|Bad POP3 Code: -ERR" << false;
        QTest::newRow("USER") << QByteArray("USER me\r\n")
                              << "POP3 Error|Couldn't log on to POP3 server \"%1\" as user \"me\".\nPlease use the "
                                 "Preferences dialog to check your \"Receive Requests\" settings."
                              << true;
        QTest::newRow("PASS") << QByteArray("PASS pw\r\n")
                              << "POP3 Error|Couldn't log on to POP3 server \"%1\" as user \"me\".\nYour password is "
                                 "incorrect.\nPlease use the Preferences dialog to check your \"Receive Requests\" "
                                 "settings."
                              << true;
        QTest::newRow("STAT") << QByteArray("STAT\r\n") << "POP3 Error|Bad POP3 Code: -ERR" << false;
        QTest::newRow("QUIT") << QByteArray("QUIT\r\n") << "POP3 Error|Bad POP3 Code: -ERR" << true;
    }
    void failures()
    {
        QFETCH(QByteArray, failAt);
        QFETCH(QString, shown);
        QFETCH(bool, quitSent);
        Dialogue d = kLogOn;
        d << std::pair{QByteArray("STAT\r\n"), QByteArray("+OK 0 0\r\n")}
          << std::pair{QByteArray("LAST\r\n"), QByteArray("+OK 0\r\n")}
          << std::pair{QByteArray("QUIT\r\n"), QByteArray("+OK\r\n")};
        for (auto& [expect, answer] : d) {
            if (expect == failAt) answer = "-ERR no\r\n";
        }
        // After a refused USER or PASS, QUIT is answered positively.
        if (failAt.startsWith("USER") || failAt.startsWith("PASS")) {
            const int at =
                int(std::find_if(d.begin(), d.end(), [&](const auto& e) { return e.first == failAt; }) - d.begin());
            d = d.mid(0, at + 1);
            d << std::pair{QByteArray("QUIT\r\n"), QByteArray("+OK\r\n")};
        }
        S server(script(d), kScripted);
        setScripted(server);
        const QString name = QStringLiteral("%1:%2").arg(QString::fromLatin1(kScripted)).arg(server.port());
        QCOMPARE(check(), QStringList{shown.contains(QLatin1String("%1")) ? shown.arg(name) : shown});
        QCOMPARE(server.received().contains("QUIT"), quitSent);
        QCOMPARE(t->app.flags().mailboxCheckBusy.load(), 0);
        // The manual check never changes automatic checking.
        QCOMPARE(t->app.flags().mailboxAutoCheck.load(), 0);
    }

    void silenceRunsOutTheLimit()
    {
        S server({}, kScripted);
        setScripted(server);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(check(false, 1), QStringList{"POP3 Error|Bad POP3 Code: "});
        QVERIFY(timer.elapsed() >= 900);
    }

    void noServerAtAll()
    {
        setServer(QStringLiteral("%1:1").arg(QString::fromLatin1(kScripted)));
        QCOMPARE(check(), QStringList{QStringLiteral("POP3 Error|The connection to your POP3 server \"%1:1\" could not "
                                                     "be made.\nPlease use the Preferences dialog to check your "
                                                     "\"Receive Requests\" settings.")
                                          .arg(QString::fromLatin1(kScripted))});
    }

    void injectionIsRefused_data()
    {
        QTest::addColumn<const SettingKey*>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("what");
        QTest::newRow("account") << &Keys::POP3Account << "me\r\nDELE 1"
                                 << "POP3 account";
        QTest::newRow("password") << &Keys::POP3Password << "pw\nDELE 1"
                                  << "POP3 password";
        QTest::newRow("server") << &Keys::POP3ServerName << "host\r\n"
                                << "POP3 mail host";
    }
    void injectionIsRefused()
    {
        QFETCH(const SettingKey*, key);
        QFETCH(QString, value);
        QFETCH(QString, what);
        S server(script(kLogOn), kScripted);
        setScripted(server);
        t->settings().writeText(*key, value);
        QCOMPARE(check(), QStringList{QStringLiteral("POP3 Error|Your mailbox was not checked: the %1 contains a line "
                                                     "break or a NUL character.\nPlease use the Preferences dialog to "
                                                     "correct your \"Receive Requests\" settings.")
                                          .arg(what)});
        QTest::qWait(100);
        QVERIFY(server.peerAddress().isEmpty());
    }

    void pollerTurnsItselfOffWhenUserIsRefused()
    {
        Dialogue d = {{{}, "+OK scripted POP3\r\n"},
                      {"CAPA\r\n", "-ERR\r\n"},
                      {"USER me\r\n", "-ERR unknown user\r\n"},
                      {"QUIT\r\n", "+OK\r\n"}};
        S server(script(d), kScripted);
        setScripted(server);
        t->app.flags().mailboxAutoCheck = 1;
        MailboxPoller poller(context(5));
        poller.Start();
        QTRY_COMPARE_WITH_TIMEOUT(t->ui.boxes.size(), 1, kWait);
        QCOMPARE(boxes(), QStringList{QStringLiteral("POP3 Error|Couldn't log on to POP3 server \"%1:%2\" as user "
                                                     "\"me\".\nAutomatic checking for requests has been turned off.\n"
                                                     "Please use the Preferences dialog to check your \"Receive "
                                                     "Requests\" settings.")
                                          .arg(QString::fromLatin1(kScripted))
                                          .arg(server.port())});
        QTRY_VERIFY_WITH_TIMEOUT(server.received().contains("QUIT\r\n"), kWait);
        // Check Now is offered again: automatic checking off, nobody reading.
        QTRY_COMPARE_WITH_TIMEOUT(t->app.flags().mailboxCheckBusy.load(), 0, kWait);
        QCOMPARE(t->app.flags().mailboxAutoCheck.load(), 0);
        poller.Stop();
    }

    void pollerStopsDuringASlowServerSilently()
    {
        S server({S::send("+OK slow\r\n"), S::expect("CAPA\r\n")}, kScripted);
        setScripted(server);
        t->app.flags().mailboxAutoCheck = 1;
        MailboxPoller poller(context(60));
        poller.Start();
        QTRY_VERIFY_WITH_TIMEOUT(server.received().contains("CAPA"), kWait);
        QElapsedTimer timer;
        timer.start();
        poller.Stop();
        QVERIFY2(timer.elapsed() < 5000, "shutdown waited for the server");
        QTest::qWait(100);
        QVERIFY(t->ui.boxes.isEmpty());
        QVERIFY(!server.received().contains("QUIT"));
    }

    void shiftAsksForAnExhaustiveCheck_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("lastSent");
        QTest::newRow("No: LAST as usual") << int(IDNO) << true;
        QTest::newRow("Yes: every message") << int(IDYES) << false;
    }
    void shiftAsksForAnExhaustiveCheck()
    {
        QFETCH(int, answer);
        QFETCH(bool, lastSent);
        Dialogue d = kLogOn;
        d << std::pair{QByteArray("STAT\r\n"), QByteArray("+OK 1 100\r\n")};
        if (lastSent) {
            d << std::pair{QByteArray("LAST\r\n"), QByteArray("+OK 1\r\n")};
        } else {
            d << std::pair{QByteArray("LIST 1\r\n"), QByteArray("+OK 1 100\r\n")}
              << std::pair{QByteArray("RETR 1\r\n"), retrAnswer(mailOfSize("Subject: hi", 100))};
        }
        d << std::pair{QByteArray("QUIT\r\n"), QByteArray("+OK\r\n")};
        S server(script(d), kScripted);
        setScripted(server);
        // A real main window whose command starts the check.
        QPointer<CMainFrame> frame;
        t->ui.onCreateMainWindow = [&] {
            frame = new CMainFrame(t->windows());
            return true;
        };
        CKibbitApp::Options o;
        o.listenAddress = QHostAddress(QString::fromLatin1(kLocal));
        t->settings().writeInt(Keys::requestLoop, 0);
        QVERIFY(t->start(o));
        QVERIFY(frame);
        t->keyboard.shift = true;
        t->ui.boxAnswers = {answer};
        frame->updateCommandStates();
        frame->action(Cmd::CheckRequestNow)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(server.received().endsWith("QUIT\r\n"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(t->ui.boxes.size(), 2, kWait);
        QCOMPARE(t->ui.boxes[0].text, QStringLiteral("Do an exhaustive check for chat requests?"));
        QCOMPARE(t->ui.boxes[0].caption, QStringLiteral("Parlino"));
        QCOMPARE(t->ui.boxes[0].type & Mb::ButtonsMask, Mb::YesNo);
        QCOMPARE(t->ui.boxes[1].text, QStringLiteral("No chat requests were found."));
        QCOMPARE(server.received().contains("LAST\r\n"), lastSent);
        frame->closeForExit();
        QTRY_VERIFY(frame.isNull());
    }

    // ---- Dovecot

    void dovecotWithoutLastRemembersWhatWasSeen()
    {
        MailRoot root;
        DovecotTestServer dovecot;
        QString why;
        if (!dovecot.start({kDovecotAddress, kDovecotPort, false, {{QStringLiteral("me"), QStringLiteral("pw")}}}, root,
                           &why)) {
            QSKIP(qPrintable(why));
        }
        setServer(dovecot.serverName());
        auto retrCounts = [&] {
            QStringList out;
            const QRegularExpression re(QStringLiteral("Disconnected: Logged out .*retr=(\\d+)/"));
            for (const auto& m : re.globalMatch(QString::fromUtf8(dovecot.log()))) out << m.captured(1);
            return out;
        };
        root.deliver(QStringLiteral("me"), mailOfSize("Subject: lunch?\r\n\r\nhi", 600), 1);
        QCOMPARE(check(), QStringList{"Kibbit|No chat requests were found."});
        QTRY_COMPARE_WITH_TIMEOUT(retrCounts(), QStringList{"1"}, kWait);
        // Seen once, not fetched again.
        QCOMPARE(check(), QStringList{"Kibbit|No chat requests were found."});
        QTRY_COMPARE_WITH_TIMEOUT(retrCounts(), (QStringList{"1", "0"}), kWait);
        // A request that arrives later is the one message fetched; its mail goes.
        root.deliver(QStringLiteral("me"), BuildRequest(), 2);
        QCOMPARE(check(), QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(retrCounts(), (QStringList{"1", "0", "1"}), kWait);
        QCOMPARE(queued(t->app.connections()), QStringLiteral("ann@example.org|Ann|127.0.5.99|18234"));
        QTRY_COMPARE_WITH_TIMEOUT(root.messages(QStringLiteral("me")).size(), 1, kWait);
        QVERIFY(root.messages(QStringLiteral("me"))[0].contains("lunch?"));
        // An exhaustive check looks at everything again.
        QCOMPARE(check(true), QStringList{"Kibbit|No chat requests were found."});
        QTRY_COMPARE_WITH_TIMEOUT(retrCounts().size(), 4, kWait);
        QCOMPARE(retrCounts().last(), QStringLiteral("1"));
    }

    void dovecotWithStls()
    {
        MailRoot root;
        DovecotTestServer dovecot;
        QString why;
        if (!dovecot.start({kDovecotTlsAddress, kDovecotPort, true, {{QStringLiteral("me"), QStringLiteral("pw")}}},
                           root, &why)) {
            QSKIP(qPrintable(why));
        }
        setServer(dovecot.serverName());
        root.deliver(QStringLiteral("me"), BuildRequest(), 1);
        auto logins = [&] { return dovecot.log().count("Login: user=<me>"); };

        // A certificate nobody here trusts: no account, no password on the line.
        QTemporaryDir other;
        TrustOnly(other.filePath(QStringLiteral("none.pem")));
        const QStringList refused = check();
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused[0].startsWith(QStringLiteral("POP3 Error|The secure connection to your POP3 server \"%1\" "
                                                      "could not be made:\n")
                                           .arg(dovecot.serverName())),
                 qPrintable(refused[0]));
        QVERIFY(refused[0].endsWith(QStringLiteral("\nYour account and password were not sent.")));
        QTest::qWait(300);
        QCOMPARE(logins(), 0);
        QCOMPARE(root.messages(QStringLiteral("me")).size(), 1);

        // Trusted (only inside this test): the check goes through TLS.
        TrustOnly(dovecot.certificateFile());
        QCOMPARE(check(), QStringList());
        QCOMPARE(queued(t->app.connections()), QStringLiteral("ann@example.org|Ann|127.0.5.99|18234"));
        QTRY_COMPARE_WITH_TIMEOUT(logins(), 1, kWait);
        QVERIFY2(dovecot.log().contains("TLS"), dovecot.log().constData());
        QTRY_COMPARE_WITH_TIMEOUT(root.messages(QStringLiteral("me")).size(), 0, kWait);
    }

private:
    static QByteArray BuildRequest()
    {
        return MailCodec::BuildRequestMail(
                   {QStringLiteral("ann@example.org"), QStringLiteral("Ann"), QStringLiteral("127.0.5.99"), 18234})
            .chopped(3);
    }
};

QTEST_MAIN(MailboxCheckTest)
#include "test_mailbox_check.moc"
