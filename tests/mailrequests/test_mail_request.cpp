// Mailing a chat request: the SMTP dialogue byte for byte against a scripted
// server, every bad code, an unknown host, exit during a slow server, the
// refusal of values that would inject commands, and real mails through an
// aiosmtpd server into a Maildir, several at once.

#include "MailServers.h"
#include "ScriptedLineServer.h"
#include "TestSupport.h"
#include "base/settings/SettingsKeys.h"

#include "base/net/LocalAddress.h"
#include "chat/MailedRequests.h"
#include "mailrequests/MailCodec.h"
#include "mailrequests/MailRequestTask.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

namespace {

using S = ScriptedLineServer;
const char* const kLocal = "127.0.5.1";
const char* const kScripted = "127.0.5.2";
const QString kSmtpAddress = QStringLiteral("127.0.5.3");
constexpr quint16 kSmtpPort = 2525;
constexpr int kWait = 20000;

const QByteArray kMail = MailCodec::BuildRequestMail(
    {QStringLiteral("ann@example.org"), QStringLiteral("Ann"), QString::fromLatin1(kLocal), 18234});

// The dialogue of one request, step by step: what the program sends and
// what the server answers.
struct Exchange {
    QByteArray sent, answer;
};
QList<Exchange> goodDialogue(const QString& host)
{
    return {{{}, "220 scripted ESMTP\r\n"},
            {"HELO " + host.toLatin1() + "\r\n", "250 hello\r\n"},
            {"MAIL FROM:<ann@example.org>\r\n", "250 sender ok\r\n"},
            {"RCPT TO:<bob@example.org>\r\n", "250 recipient ok\r\n"},
            {"DATA\r\n", "354 go ahead\r\n"},
            {kMail, "250 queued\r\n"},
            {"QUIT\r\n", "221 bye\r\n"}};
}

QList<S::Step> script(const QList<Exchange>& dialogue)
{
    QList<S::Step> steps;
    for (const Exchange& e : dialogue) {
        if (!e.sent.isEmpty()) steps << S::expect(e.sent);
        steps << S::send(e.answer);
    }
    return steps;
}

}  // namespace

class MailRequestTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestApp> t;

    CMailRequestTask::Context context(int replySeconds = 60)
    {
        return {t->app.identity(), t->app.notices(), t->app.localAddress(), t->app.chat().mailedRequests(), 18234,
                replySeconds};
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
    void cleanup() { t.reset(); }

    void dialogueAndMailAreExact()
    {
        S server(script(goodDialogue(QString::fromLatin1(kScripted))), kScripted);
        setServer(QStringLiteral("%1:%2").arg(QString::fromLatin1(kScripted)).arg(server.port()));
        QCOMPARE(run(QStringLiteral("bob@example.org")), QStringList{"Parlino|The request has been sent"});
        QByteArray expected;
        for (const Exchange& e : goodDialogue(QString::fromLatin1(kScripted))) expected += e.sent;
        QTRY_COMPARE_WITH_TIMEOUT(server.received(), expected, kWait);
        // The answer to it will be let in.
        QVERIFY(t->app.chat().mailedRequests().take(QStringLiteral("BOB@example.org")));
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
        QList<Exchange> dialogue = goodDialogue(QString::fromLatin1(kScripted)).mid(0, step + 1);
        dialogue[step].answer = answer;
        S server(script(dialogue), kScripted);
        setServer(QStringLiteral("%1:%2").arg(QString::fromLatin1(kScripted)).arg(server.port()));
        QCOMPARE(run(QStringLiteral("bob@example.org")), QStringList{"SMTP Error|Bad SMTP Code: " + shown});
        QTest::qWait(200);
        // The connection is dropped: no QUIT after a bad code (but for QUIT's own).
        QCOMPARE(server.received().count("QUIT"), step == 6 ? 1 : 0);
        // A mail that was not accepted gets no answer in.
        QCOMPARE(t->app.chat().mailedRequests().count(), step == 6 ? 1 : 0);
    }

    void silenceRunsOutTheLimit()
    {
        S server({S::send("220 hi\r\n")}, kScripted);
        setServer(QStringLiteral("%1:%2").arg(QString::fromLatin1(kScripted)).arg(server.port()));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(run(QStringLiteral("bob@example.org"), 1), QStringList{"SMTP Error|Bad SMTP Code: 0"});
        QVERIFY(timer.elapsed() >= 900);
    }

    void unknownHostIsASocketError()
    {
        setServer(QStringLiteral("no-such-host.invalid"));
        const QStringList boxes = run(QStringLiteral("bob@example.org"));
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].startsWith(QStringLiteral("SMTP Error|General Socket Error: ")), qPrintable(boxes[0]));
    }

    void nothingListensIsASocketError()
    {
        setServer(QStringLiteral("%1:1").arg(QString::fromLatin1(kScripted)));
        QCOMPARE(run(QStringLiteral("bob@example.org")), QStringList{"SMTP Error|General Socket Error: 111"});
    }

    void exitDuringASlowServerSaysNothing()
    {
        // The server greets, then never answers HELO.
        S server({S::send("220 slow\r\n")}, kScripted);
        setServer(QStringLiteral("%1:%2").arg(QString::fromLatin1(kScripted)).arg(server.port()));
        auto* task = new CMailRequestTask(context(60), QStringLiteral("bob@example.org"));
        t->app.tasks().StartTask(task);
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
        QTest::newRow("recipient") << "bob@example.org>\r\nRCPT TO:<eve@example.org"
                                   << static_cast<const SettingKey*>(nullptr) << ""
                                   << "recipient's ID";
        QTest::newRow("ID") << "bob@example.org" << &Keys::EmailAddress << "ann@example.org\nDATA"
                            << "Parlino ID";
        QTest::newRow("nick name") << "bob@example.org" << &Keys::NickName << "Ann)\r\n.\r\nMAIL FROM:<x>"
                                   << "nick name";
        QTest::newRow("server") << "bob@example.org" << &Keys::SMTPServerName << "host\0x"
                                << "SMTP mail host";
    }
    void injectionIsRefused()
    {
        QFETCH(QString, recipient);
        QFETCH(const SettingKey*, key);
        QFETCH(QString, value);
        QFETCH(QString, what);
        S server(script(goodDialogue(QString::fromLatin1(kScripted))), kScripted);
        setServer(QStringLiteral("%1:%2").arg(QString::fromLatin1(kScripted)).arg(server.port()));
        if (key == &Keys::SMTPServerName) value = QStringLiteral("host") + QChar(0) + QStringLiteral("x");
        if (key) t->settings().writeText(*key, value);
        const QStringList boxes = run(recipient);
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].startsWith(QStringLiteral("SMTP Error|The request to \"")), qPrintable(boxes[0]));
        QVERIFY2(boxes[0].contains(QStringLiteral("the %1 contains a line break or a NUL character").arg(what)),
                 qPrintable(boxes[0]));
        // Nothing reached the server, not even a connection.
        QTest::qWait(100);
        QVERIFY(server.peerAddress().isEmpty());
    }

    void realServerGetsTheMailExactly()
    {
        MailRoot root;
        SmtpTestServer smtp;
        QString why;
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
        t->app.tasks().SweepTasks();
        QVERIFY(t->app.tasks().TaskList().isEmpty());
        for (const char* to : {"bob@example.org", "cem@example.org", "dee@example.org"}) {
            const QList<QByteArray> mails = root.messages(QString::fromLatin1(to));
            QCOMPARE(mails.size(), 1);
            // What the server stored is the mail without the dot line that ended the data.
            QCOMPARE(mails[0], kMail.chopped(3));
        }
    }
};

QTEST_MAIN(MailRequestTest)
#include "test_mail_request.moc"
