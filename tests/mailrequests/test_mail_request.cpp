// Mailing a chat request: the SMTP dialogue byte for byte against a scripted
// server, every bad code, an unknown host, exit during a slow server, the
// refusal of values that would inject commands or parameters, submission
// (EHLO, STARTTLS, AUTH) and when a password may go unencrypted against
// scripted servers, and real mails through aiosmtpd into a Maildir: several
// at once, and with STARTTLS or TLS and a log-on that the server requires.

#include "MailServers.h"
#include "ScriptedLineServer.h"
#include "TestSupport.h"
#include "base/settings/SettingsKeys.h"

#include "base/net/LocalAddress.h"
#include "base/settings/SettingsKeys.h"
#include "base/ui/MessageBox.h"
#include "chat/MailedRequests.h"
#include "mailrequests/MailCodec.h"
#include "mailrequests/MailHosts.h"
#include "mailrequests/MailRequestTask.h"

#include <QElapsedTimer>
#include <QSysInfo>
#include <QTest>

#include <memory>

#include <unistd.h>

namespace {

using S = ScriptedLineServer;
const char* const kLocal = "127.0.5.1";
const char* const kScripted = "127.0.5.2";
const QString kSmtpAddress = QStringLiteral("127.0.5.3");
constexpr quint16 kSmtpPort = 2525;
constexpr int kWait = 20000;

// The ID, nick name and address must be the ones init() sets up, and the port the one context()
// passes; otherwise the mail that a task sends differs from this one.
const QByteArray kMail = MailCodec::BuildRequestMail(
    {QStringLiteral("ann@example.org"), QStringLiteral("Ann"), QString::fromLatin1(kLocal), 18234});

// What HELO and EHLO name: this machine (the server setting names a port).
QByteArray clientName()
{
    return MailCodec::HeloName(QSysInfo::machineHostName(), QString::fromLatin1(kLocal)).toLatin1();
}

// The dialogue of one request, step by step: what the program sends and
// what the server answers.
struct Exchange {
    // An empty sent means that the server speaks first, as it does with its greeting.
    QByteArray sent, answer;
};
using Dialogue = QList<Exchange>;
Dialogue goodDialogue(const QByteArray& heloName)
{
    return {{{}, "220 scripted ESMTP\r\n"},
            {"HELO " + heloName + "\r\n", "250 hello\r\n"},
            {"MAIL FROM:<ann@example.org>\r\n", "250 sender ok\r\n"},
            {"RCPT TO:<bob@example.org>\r\n", "250 recipient ok\r\n"},
            {"DATA\r\n", "354 go ahead\r\n"},
            {kMail, "250 queued\r\n"},
            {"QUIT\r\n", "221 bye\r\n"}};
}
// The same mail after a log-on: a greeting and an EHLO reply over several
// lines (offering what extensions says), then whatever steps come between.
Dialogue submissionDialogue(const QByteArray& extensions, const Dialogue& between, bool toTheEnd = true)
{
    Dialogue d{{{}, "220-scripted ESMTP\r\n220 ready\r\n"},
               {"EHLO " + clientName() + "\r\n", "250-scripted\r\n250-SIZE 1000000\r\n" + extensions + "250 HELP\r\n"}};
    d << between;
    if (toTheEnd) d << goodDialogue(clientName()).mid(2);
    return d;
}

QList<S::Step> script(const QList<Exchange>& dialogue)
{
    QList<S::Step> steps;
    for (const Exchange& e : dialogue) {
        // The greeting has nothing to wait for, so it gets no expect step.
        if (!e.sent.isEmpty()) steps << S::expect(e.sent);
        steps << S::send(e.answer);
    }
    return steps;
}

const QByteArray kAuthPlain = "AUTH PLAIN " + QByteArray("\0ann\0pw", 7).toBase64() + "\r\n";

}  // namespace

Q_DECLARE_METATYPE(Dialogue)

class MailRequestTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestApp> t;

    CMailRequestTask::Context context(int replySeconds = 60)
    {
        return {t->app.identity(),
                t->app.notices(),
                t->app.localAddress(),
                t->app.chat().mailedRequests(),
                18234,
                replySeconds,
                t->dir.filePath(QStringLiteral("mail"))};
    }
    MailHostMemory hosts() { return MailHostMemory(t->dir.filePath(QStringLiteral("mail"))); }
    void setScripted(const S& server)
    {
        setServer(QStringLiteral("%1:%2").arg(QString::fromLatin1(kScripted)).arg(server.port()));
    }
    static QByteArray sentIn(const Dialogue& d)
    {
        QByteArray all;
        for (const Exchange& e : d) all += e.sent;
        return all;
    }
    // Runs one task to its end; the boxes it showed as "caption|text".
    QStringList run(const QString& recipient, int replySeconds = 60)
    {
        const qsizetype before = t->ui.boxes.size();
        CMailRequestTask task(context(replySeconds), recipient);
        task.Start();
        if (!QTest::qWaitFor([&] { return task.IsDone() != 0; }, 90000)) qWarning("the task did not end");
        QStringList out;
        for (qsizetype i = before; i < t->ui.boxes.size(); ++i) {
            out << t->ui.boxes[i].caption + QLatin1Char('|') + t->ui.boxes[i].text;
        }
        return out;
    }
    void setServer(const QString& server) { t->settings().writeText(Keys::SMTPServerName, server); }

private Q_SLOTS:
    void init()
    {
        t = std::make_unique<TestApp>();
        t->app.localAddress().setListenAddress(QHostAddress(QString::fromLatin1(kLocal)));
        t->app.localAddress().RefreshLocalAddress();
        t->settings().writeText(Keys::EmailAddress, QStringLiteral("ann@example.org"));
        t->settings().writeText(Keys::NickName, QStringLiteral("Ann"));
    }
    void cleanup()
    {
        t.reset();
        TrustOnly(QString());
    }

    void dialogueAndMailAreExact()
    {
        // With host:port, HELO names this machine, as mail clients do.
        S server(script(goodDialogue(clientName())), kScripted);
        setScripted(server);
        QCOMPARE(run(QStringLiteral("bob@example.org")), QStringList{"Parlino|The request has been sent"});
        QTRY_COMPARE_WITH_TIMEOUT(server.received(), sentIn(goodDialogue(clientName())), kWait);
        // The answer to it will be let in.
        QVERIFY(t->app.chat().mailedRequests().take(QStringLiteral("BOB@example.org")));
    }

    void plainServerOnPort25GetsTheClassicDialogue()
    {
        // A server setting without a port: port 25, and HELO names the server as it always did.
        S server(script(goodDialogue(kScripted)), kScripted, 25);
        if (!server.listening()) QSKIP("port 25 cannot be taken here (not root)");
        setServer(QString::fromLatin1(kScripted));
        QCOMPARE(run(QStringLiteral("bob@example.org")), QStringList{"Parlino|The request has been sent"});
        QTRY_COMPARE_WITH_TIMEOUT(server.received(), sentIn(goodDialogue(kScripted)), kWait);
    }

    void badCodes_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("greeting") << 0 << QByteArray("554 no service\r\n") << "554";
        QTest::newRow("HELO") << 1 << QByteArray("501 who?\r\n") << "501";
        QTest::newRow("MAIL FROM") << 2 << QByteArray("451 later\r\n") << "451";
        QTest::newRow("RCPT TO 550") << 3 << QByteArray("550 no such user\r\n") << "550";
        QTest::newRow("DATA 250") << 4 << QByteArray("250 ok?\r\n") << "250";
        QTest::newRow("the mail") << 5 << QByteArray("552 too big\r\n") << "552";
        QTest::newRow("QUIT") << 6 << QByteArray("250 what\r\n") << "250";
        QTest::newRow("no number") << 3 << QByteArray("oops\r\n") << "oops";
    }
    void badCodes()
    {
        QFETCH(int, step);
        QFETCH(QByteArray, answer);
        QFETCH(QString, shown);
        QList<Exchange> dialogue = goodDialogue(clientName()).mid(0, step + 1);
        dialogue[step].answer = answer;
        S server(script(dialogue), kScripted);
        setScripted(server);
        QCOMPARE(run(QStringLiteral("bob@example.org")), QStringList{"SMTP Error|Bad SMTP Code: " + shown});
        QTest::qWait(200);
        // The connection is dropped: no QUIT after a bad code (but for QUIT's own).
        QCOMPARE(server.received().count("QUIT"), step == 6 ? 1 : 0);
        // A mail that was not accepted gets no answer in.
        QCOMPARE(t->app.chat().mailedRequests().count(), step == 6 ? 1 : 0);
    }

    void silenceRunsOutTheLimit()
    {
        // The script ends after the greeting, so HELO stays unanswered and the limit of one second
        // runs out.
        S server({S::send("220 hi\r\n")}, kScripted);
        setServer(QStringLiteral("%1:%2").arg(QString::fromLatin1(kScripted)).arg(server.port()));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(run(QStringLiteral("bob@example.org"), 1), QStringList{"SMTP Error|Bad SMTP Code: 0"});
        // A little under the full second, as a timer may fire slightly early.
        QVERIFY(timer.elapsed() >= 900);
    }

    void unknownHostIsASocketError()
    {
        // The top-level name "invalid" is reserved and does not resolve. The error number depends
        // on the system, so only the text before it is compared.
        setServer(QStringLiteral("no-such-host.invalid"));
        const QStringList boxes = run(QStringLiteral("bob@example.org"));
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].startsWith(QStringLiteral("SMTP Error|General Socket Error: ")), qPrintable(boxes[0]));
    }

    void nothingListensIsASocketError()
    {
        setServer(QStringLiteral("%1:1").arg(QString::fromLatin1(kScripted)));
        // 111 is ECONNREFUSED on Linux: nothing listens on port 1 of that address.
        QCOMPARE(run(QStringLiteral("bob@example.org")), QStringList{"SMTP Error|General Socket Error: 111"});
    }

    void exitDuringASlowServerSaysNothing()
    {
        // The server greets, then never answers HELO.
        S server({S::send("220 slow\r\n")}, kScripted);
        setServer(QStringLiteral("%1:%2").arg(QString::fromLatin1(kScripted)).arg(server.port()));
        // The task list takes the task over, so the test does not delete it.
        auto* task = new CMailRequestTask(context(60), QStringLiteral("bob@example.org"));
        t->app.tasks().StartTask(task);
        // Once HELO has arrived the task is waiting for a reply. Ending within 5 seconds, with a
        // reply limit of 60, then shows that the wait was broken off.
        QTRY_VERIFY_WITH_TIMEOUT(server.received().contains("HELO"), kWait);
        QElapsedTimer timer;
        timer.start();
        t->app.tasks().DeleteAll();  // what exit does
        QVERIFY2(timer.elapsed() < 5000, "exit waited for the server");
        QTest::qWait(200);
        QVERIFY(t->ui.boxes.isEmpty());
    }

    void injectionIsRefused_data()
    {
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<const SettingKey*>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("why");
        const QString lineBreak = QStringLiteral("contains a line break or a NUL character");
        const QString notAnAddress = QStringLiteral("is not a mail address that can be sent to");
        QTest::newRow("recipient") << "bob@example.org>\r\nRCPT TO:<eve@example.org"
                                   << static_cast<const SettingKey*>(nullptr) << ""
                                   << "recipient's ID" << lineBreak;
        QTest::newRow("ID") << "bob@example.org" << &Keys::EmailAddress << "ann@example.org\nDATA"
                            << "Parlino ID" << lineBreak;
        QTest::newRow("nick name") << "bob@example.org" << &Keys::NickName << "Ann)\r\n.\r\nMAIL FROM:<x>"
                                   << "nick name" << lineBreak;
        QTest::newRow("server") << "bob@example.org" << &Keys::SMTPServerName << "host\0x"
                                << "SMTP mail host" << lineBreak;
        QTest::newRow("SMTP account") << "bob@example.org" << &Keys::SMTPAccount << "ann\r\nMAIL FROM:<x>"
                                      << "SMTP account" << lineBreak;
        QTest::newRow("NUL in the recipient") << QStringLiteral("bob@example.org") + QChar(0) + QStringLiteral("x")
                                              << static_cast<const SettingKey*>(nullptr) << ""
                                              << "recipient's ID" << lineBreak;
        // A parameter smuggled after the path.
        QTest::newRow("recipient with > and a parameter")
            << "bob@example.org> NOTIFY=NEVER" << static_cast<const SettingKey*>(nullptr) << ""
            << "recipient's ID" << notAnAddress;
        QTest::newRow("recipient with a blank")
            << "bob@example.org NOTIFY=NEVER" << static_cast<const SettingKey*>(nullptr) << ""
            << "recipient's ID" << notAnAddress;
        QTest::newRow("ID with <") << "bob@example.org" << &Keys::EmailAddress << "<ann@example.org"
                                   << "Parlino ID" << notAnAddress;
        QTest::newRow("ID with a tab") << "bob@example.org" << &Keys::EmailAddress << "ann@example.org\tSIZE=1"
                                       << "Parlino ID" << notAnAddress;
    }
    void injectionIsRefused()
    {
        QFETCH(QString, recipient);
        QFETCH(const SettingKey*, key);
        QFETCH(QString, value);
        QFETCH(QString, what);
        QFETCH(QString, why);
        S server(script(goodDialogue(clientName())), kScripted);
        setScripted(server);
        if (key == &Keys::SMTPServerName) value = QStringLiteral("host") + QChar(0) + QStringLiteral("x");
        if (key) t->settings().writeText(*key, value);
        const QStringList boxes = run(recipient);
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].startsWith(QStringLiteral("SMTP Error|The request to \"")), qPrintable(boxes[0]));
        QVERIFY2(boxes[0].contains(QStringLiteral("the %1 %2").arg(what, why)), qPrintable(boxes[0]));
        // What the box (and a Do Not Disturb log line) shows has no control character but its line ends.
        for (QChar c : boxes[0])
            QVERIFY2(c == QLatin1Char('\n') || c.category() != QChar::Other_Control, qPrintable(boxes[0]));
        // Nothing reached the server, not even a connection.
        QTest::qWait(100);
        QVERIFY(server.peerAddress().isEmpty());
    }

    // Submission against scripted servers (without TLS, which only the real
    // servers below speak): what is sent, what is asked, what is shown.
    void submission_data()
    {
        QTest::addColumn<QString>("account");  // empty: none
        QTest::addColumn<int>("startTls");     // the "Use STARTTLS" setting
        QTest::addColumn<int>("requireTls");
        QTest::addColumn<QString>("known");  // what the host memory holds: "", "tls", "clear"
        QTest::addColumn<int>("answer");     // to the question before a password goes in clear; 0: none asked
        QTest::addColumn<Dialogue>("dialogue");
        QTest::addColumn<QString>("shown");  // the last box
        const QString sent = QStringLiteral("Parlino|The request has been sent");
        const QByteArray both = "250-AUTH PLAIN LOGIN\r\n";
        QTest::newRow("log-on in clear, Yes") << "ann" << 0 << 0 << "" << int(IDYES)
                                              << submissionDialogue(both, {{kAuthPlain, "235 2.7.0 ok\r\n"}}) << sent;
        QTest::newRow("log-on in clear, allowed before")
            << "ann" << 0 << 0 << "clear" << 0 << submissionDialogue(both, {{kAuthPlain, "235 ok\r\n"}}) << sent;
        QTest::newRow("log-on in clear, No")
            << "ann" << 0 << 0 << "" << int(IDNO) << submissionDialogue(both, {}, false)
            << "SMTP Error|Your password was not sent to \"%1\".\nThe request was not sent.";
        QTest::newRow("host offered TLS before")
            << "ann" << 0 << 0 << "tls" << 0 << submissionDialogue(both, {}, false)
            << "SMTP Error|Your SMTP server \"%1\" no longer offers an encrypted "
               "connection; your password was not sent.\nThe request was not sent.";
        QTest::newRow("AUTH LOGIN only") << "ann" << 0 << 0 << "clear" << 0
                                         << submissionDialogue("250-AUTH LOGIN\r\n",
                                                               {{"AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"},
                                                                {"YW5u\r\n", "334 UGFzc3dvcmQ6\r\n"},
                                                                {"cHc=\r\n", "235 ok\r\n"}})
                                         << sent;
        QTest::newRow("no log-on offered") << "ann" << 0 << 0 << "" << 0 << submissionDialogue({}, {}) << sent;
        QTest::newRow("wrong password")
            << "ann" << 0 << 0 << "clear" << 0
            << submissionDialogue(both, {{kAuthPlain, "535 5.7.8 Authentication credentials invalid\r\n"}}, false)
            << "SMTP Error|Couldn't log on to SMTP server \"%1\" as user \"ann\".\nYour password is "
               "incorrect.\nPlease use the Preferences dialog to check your \"Send Requests\" settings.";
        QTest::newRow("log-on refused otherwise")
            << "ann" << 0 << 0 << "clear" << 0
            << submissionDialogue(both, {{kAuthPlain, "454 4.7.0 Temporary authentication failure\r\n"}}, false)
            << "SMTP Error|Couldn't log on to SMTP server \"%1\" as user \"ann\".\nThe server answered: 454 "
               "4.7.0 Temporary authentication failure\nPlease use the Preferences dialog to check your \"Send "
               "Requests\" settings.";
        QTest::newRow("STARTTLS asked for, not offered")
            << "" << 1 << 0 << "" << 0 << submissionDialogue(both, {}, false)
            << "SMTP Error|The secure connection to your SMTP server \"%1\" could not be made:\nthe server does not "
               "offer STARTTLS\nThe request was not sent.";
        QTest::newRow("encryption required, not offered")
            << "ann" << 0 << 1 << "" << 0 << submissionDialogue(both, {}, false)
            << "SMTP Error|The secure connection to your SMTP server \"%1\" could not be made:\nthe server does not "
               "offer STARTTLS\nThe request was not sent.";
        // Its reason is shown cut: a server's words never make an endless box.
        QTest::newRow("STARTTLS refused")
            << "ann" << 1 << 0 << "" << 0
            << submissionDialogue("250-STARTTLS\r\n" + both,
                                  {{"STARTTLS\r\n", "454 TLS not available " + QByteArray(5000, 'x') + "\r\n"}}, false)
            << "SMTP Error|The secure connection to your SMTP server \"%1\" could not be made:\nthe server refused "
               "STARTTLS (454 TLS not available "
                   + QString(MailCodec::MaxShownChars - 22, QLatin1Char('x')) + "...)\nThe request was not sent.";
        QTest::newRow("log-on wanted, none set")
            << "" << 0 << 0 << "" << 0
            << Dialogue{{{}, "220 scripted\r\n"},
                        {"HELO " + clientName() + "\r\n", "250 hello\r\n"},
                        {"MAIL FROM:<ann@example.org>\r\n", "530 5.7.0 Authentication required\r\n"}}
            << "SMTP Error|Bad SMTP Code: 530\nThe server answered: 530 5.7.0 Authentication required\nYour SMTP "
               "server \"%1\" takes mail only after a log-on: please fill in your SMTP account and password.";
    }
    void submission()
    {
        QFETCH(QString, account);
        QFETCH(int, startTls);
        QFETCH(int, requireTls);
        QFETCH(QString, known);
        QFETCH(int, answer);
        QFETCH(Dialogue, dialogue);
        QFETCH(QString, shown);
        S server(script(dialogue), kScripted);
        setScripted(server);
        const QString name = QStringLiteral("%1:%2").arg(QString::fromLatin1(kScripted)).arg(server.port());
        t->settings().writeText(Keys::SMTPAccount, account);
        t->settings().writeText(Keys::SMTPPassword, QStringLiteral("pw"));
        t->settings().writeInt(Keys::SMTPStartTLS, startTls);
        t->settings().writeInt(Keys::requireMailTLS, requireTls);
        using H = MailHostMemory;
        if (known == QLatin1String("tls")) hosts().remember(H::Protocol::Smtp, H::Fact::OfferedTls, kScripted);
        if (known == QLatin1String("clear")) hosts().remember(H::Protocol::Smtp, H::Fact::ClearAllowed, kScripted);
        if (answer) t->ui.boxAnswers = {answer};
        const QStringList boxes = run(QStringLiteral("bob@example.org"));
        QStringList expected;
        if (answer) {
            expected << QStringLiteral("Parlino|Send your password unencrypted to %1?\nIt does not offer an encrypted "
                                       "connection: anyone on the way could read the password.")
                            .arg(QString::fromLatin1(kScripted));
        }
        expected << (shown.contains(QLatin1String("%1")) ? shown.arg(name) : shown);
        QCOMPARE(boxes, expected);
        QTRY_COMPARE_WITH_TIMEOUT(server.received(), sentIn(dialogue), kWait);
        QTest::qWait(100);
        QCOMPARE(server.received(), sentIn(dialogue));
        // A Yes is remembered for the host, a No is not.
        QCOMPARE(hosts().knows(H::Protocol::Smtp, H::Fact::ClearAllowed, kScripted),
                 answer == IDYES || known == QLatin1String("clear"));
    }

    void realServerGetsTheMailExactly()
    {
        MailRoot root;
        SmtpTestServer smtp;
        QString why;
        // Where the server cannot be started the test is skipped with the reason and does not
        // fail.
        if (!smtp.start(kSmtpAddress, kSmtpPort, root, &why)) QSKIP(qPrintable(why));
        setServer(smtp.serverName());
        // Several requests at once, each on its own thread and connection.
        QList<CMailRequestTask*> tasks;
        for (const char* to : {"bob@example.org", "cem@example.org", "dee@example.org"}) {
            auto* task = new CMailRequestTask(context(), QString::fromLatin1(to));
            tasks << task;
            t->app.tasks().StartTask(task);
        }
        QTRY_COMPARE_WITH_TIMEOUT(t->ui.boxes.size(), 3, 30000);
        for (const ScriptedUi::Box& b : t->ui.boxes) {
            QCOMPARE(b.caption, QStringLiteral("Parlino"));
            QCOMPARE(b.text, QStringLiteral("The request has been sent"));
        }
        // Finished tasks stay in the list until they are swept; after that it must be empty.
        t->app.tasks().SweepTasks();
        QVERIFY(t->app.tasks().TaskList().isEmpty());
        for (const char* to : {"bob@example.org", "cem@example.org", "dee@example.org"}) {
            // One mail in each mailbox shows that the three dialogues did not mix.
            const QList<QByteArray> mails = root.messages(QString::fromLatin1(to));
            QCOMPARE(mails.size(), 1);
            // What the server stored is the mail without the dot line that ended the data.
            QCOMPARE(mails[0], kMail.chopped(3));
        }
    }

    // aiosmtpd as a submission server: encryption and a log-on, as mail
    // providers want them, and its refusals.
    void realSubmissionServer_data()
    {
        using Tls = SmtpTestServer::Options::Tls;
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("tls");  // Tls
        QTest::addColumn<bool>("requireStartTls");
        QTest::addColumn<QString>("setting");  // the SMTP host; %1 the address, %2 the port
        QTest::addColumn<int>("startTls");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("shown");   // %1 the server setting; ends with "*": only its start
        QTest::addColumn<bool>("encrypted");  // the host is remembered as one that offers encryption
        const QString sent = QStringLiteral("Parlino|The request has been sent");
        QTest::newRow("STARTTLS and a log-on") << 2525 << int(Tls::StartTls) << true << "%1:%2" << 1 << "ann"
                                               << "s3cret" << true << sent << true;
        QTest::newRow("port 587: STARTTLS by itself") << 587 << int(Tls::StartTls) << true << "%1:%2" << 0 << "ann"
                                                      << "s3cret" << true << sent << true;
        QTest::newRow("port 465: TLS from the first byte")
            << 465 << int(Tls::Implicit) << false << "%1:%2" << 0 << "ann"
            << "s3cret" << true << sent << true;
        QTest::newRow("account given: STARTTLS when offered")
            << 2525 << int(Tls::StartTls) << false << "%1:%2" << 0 << "ann"
            << "s3cret" << true << sent << true;
        QTest::newRow("wrong password")
            << 2525 << int(Tls::StartTls) << true << "%1:%2" << 1 << "ann"
            << "guess" << true
            << "SMTP Error|Couldn't log on to SMTP server \"%1\" as user \"ann\".\nYour password is incorrect.\n"
               "Please use the Preferences dialog to check your \"Send Requests\" settings."
            << true;
        QTest::newRow("certificate not trusted")
            << 2525 << int(Tls::StartTls) << true << "%1:%2" << 1 << "ann"
            << "s3cret" << false << "SMTP Error|The secure connection to your SMTP server \"%1\" could not be made:\n*"
            << false;
        QTest::newRow("STARTTLS not offered")
            << 2525 << int(Tls::None) << false << "%1:%2" << 1 << "ann"
            << "s3cret" << true
            << "SMTP Error|The secure connection to your SMTP server \"%1\" could not be made:\nthe server does not "
               "offer STARTTLS\nThe request was not sent."
            << false;
        QTest::newRow("no log-on set") << 2525 << int(Tls::StartTls) << false << "%1:%2" << 0 << ""
                                       << "" << true << "SMTP Error|Bad SMTP Code: 530\nThe server answered: 530*"
                                       << false;
    }
    void realSubmissionServer()
    {
        QFETCH(int, port);
        QFETCH(int, tls);
        QFETCH(bool, requireStartTls);
        QFETCH(QString, setting);
        QFETCH(int, startTls);
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(bool, trusted);
        QFETCH(QString, shown);
        QFETCH(bool, encrypted);
        if (port < 1024 && ::geteuid() != 0) QSKIP("the port cannot be taken here (not root)");
        MailRoot root;
        SmtpTestServer smtp;
        QString why;
        SmtpTestServer::Options o{kSmtpAddress,    quint16(port),         SmtpTestServer::Options::Tls(tls),
                                  requireStartTls, QStringLiteral("ann"), QStringLiteral("s3cret")};
        if (!smtp.start(o, root, &why)) QSKIP(qPrintable(why));
        QTemporaryDir other;
        TrustOnly(trusted ? smtp.certificateFile() : other.filePath(QStringLiteral("none.pem")));
        const QString name = setting.arg(kSmtpAddress).arg(port);
        setServer(name);
        t->settings().writeText(Keys::SMTPAccount, account);
        t->settings().writeText(Keys::SMTPPassword, password);
        t->settings().writeInt(Keys::SMTPStartTLS, startTls);
        const QStringList boxes = run(QStringLiteral("bob@example.org"));
        TrustOnly(QString());
        QCOMPARE(boxes.size(), 1);
        const QString expected = shown.contains(QLatin1String("%1")) ? shown.arg(name) : shown;
        if (expected.endsWith(QLatin1Char('*')))
            QVERIFY2(boxes[0].startsWith(expected.chopped(1)), qPrintable(boxes[0]));
        else
            QCOMPARE(boxes[0], expected);
        const QList<QByteArray> mails = root.messages(QStringLiteral("bob@example.org"));
        QCOMPARE(mails.size(), expected == QLatin1String("Parlino|The request has been sent") ? 1 : 0);
        if (!mails.isEmpty()) QCOMPARE(mails[0], kMail.chopped(3));
        // Later dialogues with this host that offer no encryption keep the password back.
        using H = MailHostMemory;
        QCOMPARE(hosts().knows(H::Protocol::Smtp, H::Fact::OfferedTls, kSmtpAddress), encrypted);
    }
};

QTEST_MAIN(MailRequestTest)
#include "test_mail_request.moc"
