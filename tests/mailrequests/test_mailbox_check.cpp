// Collecting mailed requests: the POP3 dialogue of the manual check and of
// the poller against scripted servers (the cases no real server produces),
// and against Dovecot: servers without LAST (UIDL, remembered across
// checks, also for a mailbox of 20,000 messages), requests passed over while
// the queue is full, STLS with a certificate trusted only here, one refused,
// and when a password may go in clear.

#include "MailServers.h"
#include "RecordingProxy.h"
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
#include "mailrequests/MailHosts.h"
#include "mailrequests/MailboxPoller.h"
#include "mailrequests/SeenMessages.h"
#include "windows/MainFrame.h"

#include <QAction>
#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <memory>

namespace {

using S = ScriptedLineServer;
const char* const kLocal = "127.0.5.11";
const char* const kScripted = "127.0.5.12";
const QString kDovecotAddress = QStringLiteral("127.0.5.13");
const QString kDovecotTlsAddress = QStringLiteral("127.0.5.14");
// A host the password has not been let go to in clear.
const char* const kNewHost = "127.0.5.15";
const char* const kProxy = "127.0.5.16";
constexpr quint16 kDovecotPort = 11110;
constexpr int kWait = 20000;

// A mail of exactly size bytes (CR LF line ends), a request when it has the subject.
QByteArray mailOfSize(QByteArray text, int size)
{
    // Padding lines hold at most 70 characters and CR LF. For "Subject: hello" and size 100 the
    // text starts with 16 bytes, one full line of 72 makes 88, and a last line of 10 characters
    // and CR LF makes 100.
    text += "\r\n";
    while (text.size() < size) text += QByteArray(std::min<qsizetype>(70, size - text.size() - 2), 'x') + "\r\n";
    // Needed when a single byte is left over, as CR LF alone is one too many, and when the text
    // was longer than size from the start.
    text.truncate(size);
    return text;
}
// The defaults make a complete request; a row replaces one label line to see what happens when
// just that line is different.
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
        // An empty command stands for the greeting, which the server sends unasked.
        if (!expect.isEmpty()) steps << S::expect(expect);
        steps << S::send(answer);
    }
    return steps;
}
// CAPA is refused, so the logon goes on without STLS. The name "me" is the part of init()'s ID
// before the @, and "pw" is the password set there. Tests append the rest of the session to a copy
// of this list.
const Dialogue kLogOn = {{{}, "+OK scripted POP3\r\n"},
                         {"CAPA\r\n", "-ERR no capabilities\r\n"},
                         {"USER me\r\n", "+OK\r\n"},
                         {"PASS pw\r\n", "+OK logged in\r\n"}};
// The mail goes out as it is, without doubling dots at the start of a line, so a test mail must
// not have a line that begins with one.
QByteArray retrAnswer(const QByteArray& mail) { return "+OK message follows\r\n" + mail + "\r\n.\r\n"; }

}  // namespace

Q_DECLARE_METATYPE(Dialogue)

namespace {

// Writes the waiting requests as id|nick|address|port, with semicolons between them, so one
// comparison covers their number, order and contents. An empty string means an empty queue.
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
    QString mailFolder;

    MailboxContext context(int replySeconds = 60)
    {
        return {t->app.identity(),    t->app.flags(), t->app.notices(), t->app.localAddress(),
                t->app.connections(), mailFolder,     replySeconds};
    }
    MailHostMemory hosts() const { return MailHostMemory(mailFolder); }
    // The requests queued so far leave the queue, as the main window takes them.
    void takeQueued()
    {
        auto& queue = t->app.connections().RequestQueue();
        while (queue.count() > 0) delete queue.removeAt(0);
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
        mailFolder = t->dir.filePath(QStringLiteral("mail"));
        // The scripted servers and the plain Dovecot speak no TLS: the user
        // agreed to that before (asking is tested on its own).
        using H = MailHostMemory;
        for (const QByteArray& host : {QByteArray(kScripted), kDovecotAddress.toLatin1(), QByteArray(kProxy)})
            hosts().remember(H::Protocol::Pop3, H::Fact::ClearAllowed, QString::fromLatin1(host));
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
        // The box that says nothing was found; a check that queues a request shows no box at all.
        const QStringList nothing{"Kibbit|No chat requests were found."};
        QTest::newRow("request of 1500 bytes") << mailOfSize(requestText(), 1500) << true << true << QByteArray()
                                               << "bob@example.org|Bob|10.0.0.7|18234" << QStringList();
        // The size in the LIST answer decides: a mail of 2100 bytes is taken as too large for a
        // request and is not even fetched, though its contents would make it one.
        QTest::newRow("request of 2100 bytes")
            << mailOfSize(requestText(), 2100) << false << false << QByteArray() << "" << nothing;
        // An ordinary mail has to be fetched to be recognised, but it must stay in the mailbox.
        QTest::newRow("ordinary mail of 1500 bytes")
            << mailOfSize("Subject: lunch?\r\n\r\nhi", 1500) << true << false << QByteArray() << "" << nothing;
        // A missing port does not stop the request: it is queued with an empty port, and its mail
        // is deleted.
        QTest::newRow("address without a colon")
            << mailOfSize(requestText("@Name: bob@example.org (Bob)", "@Address: 10.0.0.7"), 900) << true << true
            << QByteArray() << "bob@example.org|Bob|10.0.0.7|" << QStringList();
        // The subject makes this a request, so the mail is deleted, but without an ID there is
        // nothing to queue and the user is told that none was found.
        QTest::newRow("no @Name:") << mailOfSize(requestText("Name: bob@example.org (Bob)"), 900) << true << true
                                   << QByteArray() << "" << nothing;
        // A second request from someone already waiting is deleted from the mailbox, and the
        // earlier entry stays as it was.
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
        // The script holds just the commands that this row expects, in order: a mail that is not
        // fetched has no RETR step, and one that is kept has no DELE step.
        if (fetched) d << std::pair{QByteArray("RETR 1\r\n"), retrAnswer(mail)};
        if (deleted) d << std::pair{QByteArray("DELE 1\r\n"), QByteArray("+OK marked\r\n")};
        d << std::pair{QByteArray("QUIT\r\n"), QByteArray("+OK bye\r\n")};
        S server(script(d), kScripted);
        setScripted(server);
        if (!alreadyQueued.isEmpty()) {
            // The other nick name and address show which of the two requests is in the queue
            // afterwards.
            t->app.connections().RequestQueue().append(
                new CChatRequest(ByteText::fromBytes(alreadyQueued), ByteText(QStringLiteral("Earlier")),
                                 ByteText(QStringLiteral("10.9.9.9")), ByteText(QStringLiteral("1")), 0));
        }
        QTEST(check(), "shown");
        QTEST(queued(t->app.connections()), "queue");
        const QByteArray sent = server.received();
        QCOMPARE(sent.contains("RETR 1\r\n"), fetched);
        QCOMPARE(sent.contains("DELE 1\r\n"), deleted);
        // DELE only marks a message; a POP3 server removes it when the session ends with QUIT, so
        // QUIT must come last.
        QVERIFY(sent.endsWith("QUIT\r\n"));
        // The flag has to be down again after every outcome, or the mailbox would go on counting
        // as being read.
        QCOMPARE(t->app.flags().mailboxCheckBusy.load(), 0);
    }

    // STAT reports three messages and LAST says that message 1 was read, so the check starts at 2
    // and goes up to 3. No LIST 1 may appear.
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
        // The whole dialogue is compared, so a command too many, too few or out of order fails. It
        // begins with CAPA, as the greeting comes from the server.
        QCOMPARE(server.received(), QByteArray("CAPA\r\nUSER me\r\nPASS pw\r\nSTAT\r\nLAST\r\nLIST 2\r\nRETR 2\r\n"
                                               "LIST 3\r\nRETR 3\r\nQUIT\r\n"));
    }

    // Whether QUIT follows depends on where the session fails: a refused USER or PASS is still
    // closed politely, while after a bad greeting or STAT the connection is just dropped.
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
        // %1 stands for the server's name, which is not known until the scripted server has its
        // port; failures() fills it in.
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
        // An empty failAt matches the greeting, whose expected command is empty as well.
        for (auto& [expect, answer] : d) {
            if (expect == failAt) answer = "-ERR no\r\n";
        }
        // After a refused USER or PASS, QUIT is answered positively.
        if (failAt.startsWith("USER") || failAt.startsWith("PASS")) {
            // The steps after the refused command are cut off. For USER, at position 2, mid(0, 3)
            // keeps the greeting, CAPA and USER, and the QUIT added below follows directly.
            const int at =
                int(std::find_if(d.begin(), d.end(), [&](const auto& e) { return e.first == failAt; }) - d.begin());
            d = d.mid(0, at + 1);
            d << std::pair{QByteArray("QUIT\r\n"), QByteArray("+OK\r\n")};
        }
        S server(script(d), kScripted);
        setScripted(server);
        const QString name = QStringLiteral("%1:%2").arg(QString::fromLatin1(kScripted)).arg(server.port());
        // Only the logon texts name the server; QString::arg() prints a warning when there is no
        // place marker to fill.
        QCOMPARE(check(), QStringList{shown.contains(QLatin1String("%1")) ? shown.arg(name) : shown});
        QCOMPARE(server.received().contains("QUIT"), quitSent);
        QCOMPARE(t->app.flags().mailboxCheckBusy.load(), 0);
        // The manual check never changes automatic checking.
        QCOMPARE(t->app.flags().mailboxAutoCheck.load(), 0);
    }

    void silenceRunsOutTheLimit()
    {
        // An empty script: the server accepts the connection but does not even greet. With no
        // reply there is no status, so the box ends after the colon, unlike the SMTP box, which
        // shows 0.
        S server({}, kScripted);
        setScripted(server);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(check(false, 1), QStringList{"POP3 Error|Bad POP3 Code: "});
        QVERIFY(timer.elapsed() >= 900);
    }

    void noServerAtAll()
    {
        // Nothing listens on port 1. The name is shown in the box with its port, as it was set.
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
        // Set before Start(), because the poller is to find automatic checking on; the test then
        // sees the poller itself set it back to 0.
        t->app.flags().mailboxAutoCheck = 1;
        MailboxPoller poller(context(5));
        poller.Start();
        // The poller works in the background, so its box is waited for. There is one box: after
        // the refusal it must not try again and complain again.
        QTRY_COMPARE_WITH_TIMEOUT(t->ui.boxes.size(), 1, kWait);
        QCOMPARE(boxes(), QStringList{QStringLiteral("POP3 Error|Couldn't log on to POP3 server \"%1:%2\" as user "
                                                     "\"me\".\nAutomatic checking for requests has been turned off.\n"
                                                     "Please use the Preferences dialog to check your \"Receive "
                                                     "Requests\" settings.")
                                          .arg(QString::fromLatin1(kScripted))
                                          .arg(server.port())});
        // The box may appear before the session has ended, so QUIT is waited for on its own.
        QTRY_VERIFY_WITH_TIMEOUT(server.received().contains("QUIT\r\n"), kWait);
        // Check Now is offered again: automatic checking off, nobody reading.
        QTRY_COMPARE_WITH_TIMEOUT(t->app.flags().mailboxCheckBusy.load(), 0, kWait);
        QCOMPARE(t->app.flags().mailboxAutoCheck.load(), 0);
        poller.Stop();
    }

    // The server takes CAPA but does not answer it, so the poller is waiting for a reply when
    // Stop() comes. Returning within 5 seconds, with a reply limit of 60, shows that Stop() breaks
    // the wait off. The interrupted session shows no error and sends no QUIT.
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
        QTest::addColumn<bool>("byKey");  // Shift+Ctrl+R instead of the menu item with Shift held
        QTest::newRow("No: LAST as usual") << int(IDNO) << true << false;
        QTest::newRow("Yes: every message") << int(IDYES) << false << false;
        QTest::newRow("Shift+Ctrl+R, Yes") << int(IDYES) << false << true;
    }
    void shiftAsksForAnExhaustiveCheck()
    {
        QFETCH(int, answer);
        QFETCH(bool, lastSent);
        QFETCH(bool, byKey);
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
        // The window's check keeps its files in the data folder.
        MailHostMemory(MailDataFolder(QString()))
            .remember(MailHostMemory::Protocol::Pop3, MailHostMemory::Fact::ClearAllowed,
                      QString::fromLatin1(kScripted));
        QVERIFY(t->start(o));
        QVERIFY(frame);
        // A window left open would go on taking requests from later tests' queues.
        auto closeFrame = qScopeGuard([&] {
            if (frame) frame->closeForExit();
            if (!QTest::qWaitFor([&] { return frame.isNull(); }, kWait)) qWarning("the main window did not close");
        });
        t->keyboard.shift = true;
        t->ui.boxAnswers = {answer};
        frame->updateCommandStates();
        if (byKey) {
            frame->show();
            frame->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(frame));
            QTest::keyClick(frame, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        } else {
            frame->action(Cmd::CheckRequestNow)->trigger();
        }
        QTRY_VERIFY_WITH_TIMEOUT(server.received().endsWith("QUIT\r\n"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(t->ui.boxes.size(), 2, kWait);
        QCOMPARE(t->ui.boxes[0].text, QStringLiteral("Do an exhaustive check for chat requests?"));
        QCOMPARE(t->ui.boxes[0].caption, QStringLiteral("Parlino"));
        QCOMPARE(t->ui.boxes[0].type & Mb::ButtonsMask, Mb::YesNo);
        QCOMPARE(t->ui.boxes[1].text, QStringLiteral("No chat requests were found."));
        QCOMPARE(server.received().contains("LAST\r\n"), lastSent);
    }

    // ---- Dovecot

    void dovecotWithoutLastRemembersWhatWasSeen()
    {
        MailRoot root;
        DovecotTestServer dovecot;
        QString why;
        if (!startDovecot(dovecot, root, kDovecotAddress, false, &why)) QSKIP(qPrintable(why));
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
        if (!startDovecot(dovecot, root, kDovecotTlsAddress, true, &why)) QSKIP(qPrintable(why));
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

    // ---- a server's long words, cut

    void longServerTextIsCut_data()
    {
        QTest::addColumn<Dialogue>("dialogue");
        QTest::addColumn<QString>("shown");       // %1 the server setting
        const QByteArray word(1500 * 1024, 'x');  // past the 1 MiB a reply is read to
        const QString cutWord = QString(MailCodec::MaxShownChars, QLatin1Char('x')) + QStringLiteral("...");
        QTest::newRow("endless greeting") << Dialogue{{{}, word}} << "POP3 Error|Bad POP3 Code: " + cutWord;
        QTest::newRow("endless status word") << Dialogue{{{}, "+OK hi\r\n"},
                                                         {"CAPA\r\n", "-ERR\r\n"},
                                                         {"USER me\r\n", "+OK\r\n"},
                                                         {"PASS pw\r\n", "+OK\r\n"},
                                                         {"STAT\r\n", word + "\r\n"}}
                                             << "POP3 Error|Bad POP3 Code: " + cutWord;
        QTest::newRow("endless STLS refusal")
            << Dialogue{{{}, "+OK hi\r\n"},
                        {"CAPA\r\n", "+OK\r\nSTLS\r\nUSER\r\n.\r\n"},
                        {"STLS\r\n", "-ERR no " + word.left(100000) + "\r\n"}}
            << "POP3 Error|The secure connection to your POP3 server \"%1\" could not be made:\nthe server refused "
               "STLS (-ERR no "
                   + QString(MailCodec::MaxShownChars - 8, QLatin1Char('x'))
                   + "...)\nYour account and password were not sent.";
    }
    void longServerTextIsCut()
    {
        QFETCH(Dialogue, dialogue);
        QFETCH(QString, shown);
        // caption|text, with the server's name in it.
        auto expected = [&shown](const S& server) {
            const QString name = QStringLiteral("%1:%2").arg(QString::fromLatin1(kScripted)).arg(server.port());
            return shown.contains(QLatin1String("%1")) ? shown.arg(name) : shown;
        };
        S server(script(dialogue), kScripted);
        setScripted(server);
        QCOMPARE(check(false, 5), QStringList{expected(server)});

        // Under Do Not Disturb the same notice is one short line of the group chat.
        S again(script(dialogue), kScripted);
        setScripted(again);
        RecordingChatView group;
        t->app.chat().registerChatView(&group);
        t->app.flags().doNotDisturb = 1;
        QCOMPARE(check(false, 5), QStringList());
        // Shown (and logged) on the UI thread.
        QTRY_COMPARE(group.lines().size(), 1);
        const QList<RecordingChatView::Line> lines = group.lines();
        QCOMPARE(lines[0].text, expected(again).section(QLatin1Char('|'), 1, -1));
        t->app.flags().doNotDisturb = 0;
        t->app.chat().unregisterChatView(&group);
    }

    // ---- what a check remembers with UIDL

    void seenMessagesArePassedOverAndPruned()
    {
        const QString server = QStringLiteral("%1:%2").arg(QString::fromLatin1(kScripted));
        Dialogue d = kLogOn;
        d << std::pair{QByteArray("STAT\r\n"), QByteArray("+OK 2 200\r\n")}
          << std::pair{QByteArray("LAST\r\n"), QByteArray("-ERR unknown command\r\n")}
          << std::pair{QByteArray("UIDL\r\n"), QByteArray("+OK\r\n1 uid-a\r\n2 uid-b\r\n.\r\n")}
          << std::pair{QByteArray("LIST 2\r\n"), QByteArray("+OK 2 100\r\n")}
          << std::pair{QByteArray("RETR 2\r\n"), retrAnswer(mailOfSize("Subject: hi", 100))}
          << std::pair{QByteArray("QUIT\r\n"), QByteArray("+OK\r\n")};
        S scripted(script(d), kScripted);
        setScripted(scripted);
        // Seen before: uid-a, still there, and gone-1, which the server no longer lists.
        SeenMessages before(mailFolder, server.arg(scripted.port()), QStringLiteral("me"));
        before.add("gone-1");
        before.add("uid-a");
        QVERIFY(before.save({"gone-1", "uid-a"}));
        QCOMPARE(check(), QStringList{"Kibbit|No chat requests were found."});
        QTRY_VERIFY_WITH_TIMEOUT(scripted.received().endsWith("QUIT\r\n"), kWait);
        QVERIFY(!scripted.received().contains("LIST 1"));
        QFile file(before.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("uid-a\nuid-b\n"));
    }

    void aFetchThatRanOutIsTriedAgain()
    {
        auto dialogue = [](const QByteArray& retrAnswerBytes) {
            Dialogue d = kLogOn;
            d << std::pair{QByteArray("STAT\r\n"), QByteArray("+OK 1 900\r\n")}
              << std::pair{QByteArray("LAST\r\n"), QByteArray("-ERR unknown command\r\n")}
              << std::pair{QByteArray("UIDL\r\n"), QByteArray("+OK\r\n1 uid-r\r\n.\r\n")}
              << std::pair{QByteArray("LIST 1\r\n"), QByteArray("+OK 1 900\r\n")}
              << std::pair{QByteArray("RETR 1\r\n"), retrAnswerBytes};
            return d;
        };
        // The first fetch never comes whole within the time limit.
        Dialogue slow = dialogue("+OK message follows\r\nSubject: Kibbit");
        slow << std::pair{QByteArray("QUIT\r\n"), QByteArray("+OK\r\n")};
        S first(script(slow), kScripted);
        setScripted(first);
        const QString server = QStringLiteral("%1:%2").arg(QString::fromLatin1(kScripted));
        QCOMPARE(check(false, 1), QStringList{"Kibbit|No chat requests were found."});
        QVERIFY(!SeenMessages(mailFolder, server.arg(first.port()), QStringLiteral("me")).contains("uid-r"));
        // The next check (same server name) fetches it again, and it is a request.
        Dialogue whole = dialogue(retrAnswer(mailOfSize(requestText(), 900)));
        whole << std::pair{QByteArray("DELE 1\r\n"), QByteArray("+OK\r\n")}
              << std::pair{QByteArray("QUIT\r\n"), QByteArray("+OK\r\n")};
        S second(script(whole), kScripted);
        // The seen list belongs to the server setting; keep the first one's.
        QFile::rename(SeenMessages(mailFolder, server.arg(first.port()), QStringLiteral("me")).filePath(),
                      SeenMessages(mailFolder, server.arg(second.port()), QStringLiteral("me")).filePath());
        setScripted(second);
        QCOMPARE(check(false, 5), QStringList());
        QCOMPARE(queued(t->app.connections()), QStringLiteral("bob@example.org|Bob|10.0.0.7|18234"));
        QVERIFY(second.received().contains("RETR 1\r\nDELE 1\r\n"));
    }

    // ---- when the password may go in clear

    void passwordInClear_data()
    {
        QTest::addColumn<bool>("poller");
        QTest::addColumn<int>("answer");  // to the question; 0: not asked
        QTest::addColumn<int>("requireTls");
        QTest::addColumn<bool>("offeredBefore");  // the host offered STLS before
        QTest::addColumn<bool>("sent");           // USER and PASS went
        QTest::addColumn<QString>("shown");       // the box after the question; %1 the server setting
        QTest::addColumn<bool>("autoCheck");      // automatic checking afterwards
        const QString nothing = QStringLiteral("Kibbit|No chat requests were found.");
        const QString noLonger = QStringLiteral(
            "POP3 Error|Your POP3 server \"%1\" no longer offers an encrypted connection; your password was not sent.");
        const QString settings =
            QStringLiteral("Please use the Preferences dialog to check your \"Receive Requests\" settings.");
        QTest::newRow("check, Yes") << false << int(IDYES) << 0 << false << true << nothing << false;
        QTest::newRow("check, No") << false << int(IDNO) << 0 << false << false << QString() << false;
        QTest::newRow("poller, Yes") << true << int(IDYES) << 0 << false << true << QString() << true;
        QTest::newRow("poller, No")
            << true << int(IDNO) << 0 << false << false
            << "POP3 Error|Your password was not sent to \"%1\".\nAutomatic checking for requests has been turned "
               "off.\n"
                   + settings
            << false;
        QTest::newRow("encryption required")
            << false << 0 << 1 << false << false
            << "POP3 Error|The secure connection to your POP3 server \"%1\" could not be made:\nthe server does not "
               "offer STLS, and your settings ask for encryption\nYour account and password were not sent."
            << false;
        QTest::newRow("check, STLS offered before")
            << false << 0 << 0 << true << false << noLonger + "\n" + settings << false;
        QTest::newRow("poller, STLS offered before")
            << true << 0 << 0 << true << false
            << noLonger + "\nAutomatic checking for requests has been turned off.\n" + settings << false;
    }
    void passwordInClear()
    {
        QFETCH(bool, poller);
        QFETCH(int, answer);
        QFETCH(int, requireTls);
        QFETCH(bool, offeredBefore);
        QFETCH(bool, sent);
        QFETCH(QString, shown);
        QFETCH(bool, autoCheck);
        Dialogue d = {{{}, "+OK scripted POP3\r\n"}, {"CAPA\r\n", "+OK\r\nUSER\r\nUIDL\r\n.\r\n"}};
        if (sent) {
            d << std::pair{QByteArray("USER me\r\n"), QByteArray("+OK\r\n")}
              << std::pair{QByteArray("PASS pw\r\n"), QByteArray("+OK\r\n")}
              << std::pair{QByteArray("STAT\r\n"), QByteArray("+OK 0 0\r\n")}
              << std::pair{QByteArray("LAST\r\n"), QByteArray("+OK 0\r\n")}
              << std::pair{QByteArray("QUIT\r\n"), QByteArray("+OK\r\n")};
        }
        S server(script(d), kNewHost);
        setServer(QStringLiteral("%1:%2").arg(QString::fromLatin1(kNewHost)).arg(server.port()));
        const QString name = QStringLiteral("%1:%2").arg(QString::fromLatin1(kNewHost)).arg(server.port());
        t->settings().writeInt(Keys::requireMailTLS, requireTls);
        using H = MailHostMemory;
        if (offeredBefore) hosts().remember(H::Protocol::Pop3, H::Fact::OfferedTls, QString::fromLatin1(kNewHost));
        if (answer) t->ui.boxAnswers = {answer};
        QStringList expected;
        if (answer) {
            expected << QStringLiteral("Parlino|Send your password unencrypted to %1?\nIt does not offer an encrypted "
                                       "connection: anyone on the way could read the password.")
                            .arg(QString::fromLatin1(kNewHost));
        }
        if (!shown.isEmpty()) expected << (shown.contains(QLatin1String("%1")) ? shown.arg(name) : shown);
        if (poller) {
            t->app.flags().mailboxAutoCheck = 1;
            MailboxPoller p(context(5));
            p.Start();
            QTRY_COMPARE_WITH_TIMEOUT(t->ui.boxes.size(), expected.size(), kWait);
            if (sent) QTRY_VERIFY_WITH_TIMEOUT(server.received().endsWith("QUIT\r\n"), kWait);
            QTRY_COMPARE_WITH_TIMEOUT(t->app.flags().mailboxCheckBusy.load(), 0, kWait);
            p.Stop();
            QCOMPARE(boxes(), expected);
        } else {
            QCOMPARE(check(false, 5), expected);
        }
        QCOMPARE(t->app.flags().mailboxAutoCheck.load(), autoCheck ? 1 : 0);
        QCOMPARE(server.received().contains("USER"), sent);
        QCOMPARE(server.received().contains("PASS"), sent);
        // A Yes is remembered: the next check does not ask again.
        QCOMPARE(hosts().knows(H::Protocol::Pop3, H::Fact::ClearAllowed, QString::fromLatin1(kNewHost)),
                 answer == IDYES);
    }

    // ---- Dovecot

    void dovecotStlsOnceThenAServerWithout()
    {
        MailRoot root;
        DovecotTestServer dovecot;
        QString why;
        if (!startDovecot(dovecot, root, kDovecotTlsAddress, true, &why)) QSKIP(qPrintable(why));
        TrustOnly(dovecot.certificateFile());
        setServer(dovecot.serverName());
        QCOMPARE(check(), QStringList{"Kibbit|No chat requests were found."});
        // The same host, now without STLS (someone on the way took it out):
        // the account and password stay here.
        S plain(script({{{}, "+OK scripted POP3\r\n"}, {"CAPA\r\n", "+OK\r\nUSER\r\n.\r\n"}}),
                kDovecotTlsAddress.toLatin1().constData());
        const QString name = QStringLiteral("%1:%2").arg(kDovecotTlsAddress).arg(plain.port());
        setServer(name);
        QCOMPARE(check(),
                 QStringList{QStringLiteral("POP3 Error|Your POP3 server \"%1\" no longer offers an encrypted "
                                            "connection; your password was not sent.\nPlease use the Preferences "
                                            "dialog to check your \"Receive Requests\" settings.")
                                 .arg(name)});
        QTest::qWait(100);
        QCOMPARE(plain.received(), QByteArray("CAPA\r\n"));
    }

    void dovecotBigMailboxIsListedOnce()
    {
        MailRoot root;
        DovecotTestServer dovecot;
        QString why;
        if (!startDovecot(dovecot, root, kDovecotAddress, false, &why)) QSKIP(qPrintable(why));
        constexpr int kMessages = 20000;
        // Mostly ordinary mails, every tenth too big to be a request, and three requests.
        for (int i = 1; i <= kMessages; ++i) {
            QByteArray mail;
            if (i == 1 || i == kMessages / 2 || i == kMessages)
                mail = requestFrom(QStringLiteral("p%1@example.org").arg(i));
            else
                mail = mailOfSize("Subject: note " + QByteArray::number(i), i % 10 == 0 ? 2500 : 200);
            root.deliver(QStringLiteral("me"), mail, i);
        }
        RecordingProxy proxy(kProxy, kDovecotAddress.toLatin1().constData(), kDovecotPort);
        setServer(QStringLiteral("%1:%2").arg(QString::fromLatin1(kProxy)).arg(proxy.port()));

        QCOMPARE(check(), QStringList());
        QCOMPARE(t->app.connections().RequestQueue().count(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(root.messages(QStringLiteral("me")).size(), kMessages - 3, kWait);
        QCOMPARE(proxy.sessions().size(), 1);
        QCOMPARE(proxy.sessions()[0].count("LIST "), kMessages);

        // Unchanged: the list of unique IDs, and nothing more.
        QCOMPARE(check(), QStringList{"Kibbit|No chat requests were found."});
        QTRY_COMPARE_WITH_TIMEOUT(proxy.sessions().size(), 2, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(proxy.sessions()[1].endsWith("QUIT\r\n"), kWait);
        const QByteArray second = proxy.sessions()[1];
        QVERIFY2(second.contains("UIDL\r\n"), second.constData());
        QVERIFY2(!second.contains("LIST") && !second.contains("RETR"), second.left(2000).constData());

        // One new message: the one listed and fetched.
        root.deliver(QStringLiteral("me"), mailOfSize("Subject: new", 300), kMessages + 1);
        QCOMPARE(check(), QStringList{"Kibbit|No chat requests were found."});
        QTRY_COMPARE_WITH_TIMEOUT(proxy.sessions().size(), 3, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(proxy.sessions()[2].endsWith("QUIT\r\n"), kWait);
        QCOMPARE(proxy.sessions()[2].count("LIST "), 1);
        QCOMPARE(proxy.sessions()[2].count("RETR "), 1);
    }

    void dovecotRequestsPassedOverWhileTheQueueIsFullComeLater()
    {
        MailRoot root;
        DovecotTestServer dovecot;
        QString why;
        if (!startDovecot(dovecot, root, kDovecotAddress, false, &why)) QSKIP(qPrintable(why));
        constexpr int kRequests = 40;
        for (int i = 1; i <= kRequests; ++i) {
            root.deliver(QStringLiteral("me"), requestFrom(QStringLiteral("p%1@example.org").arg(i)), i);
        }
        setServer(dovecot.serverName());
        QSet<QString> offered;
        auto take = [&] {
            auto& queue = t->app.connections().RequestQueue();
            for (int i = 0; i < queue.count(); ++i) offered.insert(queue.at(i)->GetId());
            takeQueued();
        };
        QCOMPARE(check(), QStringList());
        QCOMPARE(t->app.connections().RequestQueue().count(), MaxQueuedRequests);
        take();
        // Those passed over stayed in the mailbox and are offered now.
        QTRY_COMPARE_WITH_TIMEOUT(root.messages(QStringLiteral("me")).size(), kRequests - MaxQueuedRequests, kWait);
        QCOMPARE(check(), QStringList());
        take();
        QCOMPARE(offered.size(), kRequests);
        QTRY_COMPARE_WITH_TIMEOUT(root.messages(QStringLiteral("me")).size(), 0, kWait);
        QCOMPARE(check(), QStringList{"Kibbit|No chat requests were found."});
    }

private:
    // A request mail as it lies in the Maildir (without the dot line that ended its DATA).
    static QByteArray requestFrom(const QString& id, const QString& nick = QStringLiteral("P"))
    {
        return MailCodec::BuildRequestMail({id, nick, QStringLiteral("127.0.5.99"), 18234}).chopped(3);
    }
    static QByteArray BuildRequest() { return requestFrom(QStringLiteral("ann@example.org"), QStringLiteral("Ann")); }
    // Dovecot for the user "me" (password "pw") over root's Maildirs.
    static bool startDovecot(DovecotTestServer& dovecot, const MailRoot& root, const QString& address, bool tls,
                             QString* why)
    {
        return dovecot.start({address, kDovecotPort, tls, {{QStringLiteral("me"), QStringLiteral("pw")}}}, root, why);
    }
};

// The test that opens the main window needs widgets, and QTEST_MAIN sets up the application object
// for them.
QTEST_MAIN(MailboxCheckTest)
#include "test_mailbox_check.moc"
