// Two real programs without directory services: Ann chats with Bob's e-mail
// ID, the request goes through a real submission server (aiosmtpd, which
// wants STARTTLS and a log-on) into Bob's Maildir, Bob's "check now" finds it
// through a real POP3 server over TLS (Dovecot with STLS), the request dialog
// comes up, Bob says Yes, and both chat windows carry lines. Both servers'
// certificates are made for the run and trusted by the two programs only.

#include "DesktopSession.h"
#include "MailServers.h"
#include "ProgramFiles.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kSmtp = QStringLiteral("127.0.6.60");
const QString kPop3 = QStringLiteral("127.0.6.61");
const QString kAnn = QStringLiteral("127.0.6.62");
const QString kBob = QStringLiteral("127.0.6.63");
const QString kProgram = BinDir() + QStringLiteral("/parlino");
constexpr int kStartMs = 30000;

}  // namespace

class TestMailE2E : public QObject
{
    Q_OBJECT
    DesktopSession m_session;

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        if (!m_session.start(&why)) QSKIP(qPrintable(why));
    }

    void aMailedRequestOpensTheChat()
    {
        MailRoot root;
        SmtpTestServer smtp;
        DovecotTestServer pop3;
        QString why;
        SmtpTestServer::Options submission;
        submission.address = kSmtp;
        submission.port = 2525;
        submission.tls = SmtpTestServer::Options::Tls::StartTls;
        submission.requireStartTls = true;
        submission.user = QStringLiteral("ann");
        submission.password = QStringLiteral("anns-smtp-secret");
        if (!smtp.start(submission, root, &why)) QSKIP(qPrintable(why));
        if (!pop3.start({kPop3, 11110, true, {{QStringLiteral("bob@example.org"), QStringLiteral("bobs-secret")}}},
                        root, &why)) {
            QSKIP(qPrintable(why));
        }
        // The programs started from here trust these two certificates and no other.
        QTemporaryDir certificates;
        const QString bundle = certificates.filePath(QStringLiteral("trusted.pem"));
        QVERIFY(WriteCertificateBundle(bundle, {smtp.certificateFile(), pop3.certificateFile()}));
        TrustOnly(bundle);
        auto untrust = qScopeGuard([] { TrustOnly(QString()); });

        ProgramRun ann(m_session, QStringLiteral("ann"));
        ProgramRun bob(m_session, QStringLiteral("bob"));
        // What each user fills in under Preferences: the identity, "Send
        // Requests" (SMTP) for Ann and "Receive Requests" (POP3) for Bob.
        ann.writeSettings({{"EmailAddress", "ann@example.org"},
                           {"NickName", "Ann"},
                           {"useDirectory", "0"},
                           {"SMTPServerName", smtp.serverName()},
                           {"SMTPAccount", "ann"},
                           {"SMTPPassword", "anns-smtp-secret"},
                           {"SMTPStartTLS", "1"}});
        bob.writeSettings({{"EmailAddress", "bob@example.org"},
                           {"NickName", "Bob"},
                           {"useDirectory", "0"},
                           {"POP3ServerName", pop3.serverName()},
                           {"POP3Account", "bob@example.org"},
                           {"POP3Password", "bobs-secret"},
                           {"requestLoop", "0"}});
        QVERIFY(WriteListFile(ann.home() + QStringLiteral("/ann.pnl"), QStringLiteral("Bob"),
                              QStringLiteral("bob@example.org"), 0x008000));
        QVERIFY(WriteListFile(bob.home() + QStringLiteral("/bob.pnl"), QStringLiteral("Ann"),
                              QStringLiteral("ann@example.org"), 0x008000));
        QVERIFY(
            ann.start(kProgram, {QStringLiteral("--listen-address"), kAnn, ann.home() + QStringLiteral("/ann.pnl")}));
        QVERIFY(
            bob.start(kProgram, {QStringLiteral("--listen-address"), kBob, bob.home() + QStringLiteral("/bob.pnl")}));
        const QString annWindow = m_session.waitForWindow(QStringLiteral("^ann.pnl - Parlino$"), kStartMs);
        const QString bobWindow = m_session.waitForWindow(QStringLiteral("^bob.pnl - Parlino$"), kStartMs);
        QVERIFY(!annWindow.isEmpty() && !bobWindow.isEmpty());

        // Ann chats with Bob, whom only mail can reach.
        QVERIFY(m_session.key(annWindow, QStringLiteral("F6 ctrl+a ctrl+t")));
        const QString ask = m_session.waitForWindow(QStringLiteral("^Parlino$"), 15000);
        QVERIFY2(!ask.isEmpty(), "no question before the chat starts");
        QVERIFY(m_session.key(ask, QStringLiteral("Return")));
        // The mail goes out, and she is told so, in a box of its own (which
        // may come before the question's is seen to go).
        QString sent;
        const bool told = QTest::qWaitFor(
            [&] {
                for (const QString& w : m_session.waitForWindows(QStringLiteral("^Parlino$"), 500)) {
                    if (w != ask) sent = w;
                }
                return !sent.isEmpty();
            },
            30000);
        QVERIFY2(told, "no word that the request was sent");
        QTRY_COMPARE_WITH_TIMEOUT(root.messages(QStringLiteral("bob@example.org")).size(), 1, 10000);
        QVERIFY(root.messages(QStringLiteral("bob@example.org"))[0].contains("@Address: 127.0.6.62:18234\r\n"));
        QVERIFY(m_session.key(sent, QStringLiteral("Return")));

        // Bob checks his mailbox now; the request is offered.
        QVERIFY(m_session.key(bobWindow, QStringLiteral("ctrl+r")));
        const QString request = m_session.waitForWindow(QStringLiteral("^Chat Request!$"), 30000);
        QVERIFY2(!request.isEmpty(), "the mailed request was not offered");
        QTest::qWait(500);  // drawn
        const QString shots = qEnvironmentVariable("PARLINO_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            m_session.screenshot(QString(), shots + QStringLiteral("/mailed-request.png"));
        }
        QVERIFY(m_session.key(request, QStringLiteral("Return")));
        // The request mail has left the mailbox, taken over TLS.
        QTRY_COMPARE_WITH_TIMEOUT(root.messages(QStringLiteral("bob@example.org")).size(), 0, 10000);
        QVERIFY2(pop3.log().contains("TLS"), pop3.log().constData());

        // Bob answers in a private window; Ann's answer arrives in her group chat.
        const QString bobPrivate = m_session.waitForWindow(QStringLiteral("ann@example.org"), 15000);
        QVERIFY2(!bobPrivate.isEmpty(), "Bob's chat window did not open");
        const QString annGroupLog = ann.logsFolder() + QStringLiteral("/Group Chat Log.txt");
        QTRY_VERIFY_WITH_TIMEOUT(FileBytes(annGroupLog).contains("Parlino session initiated with: Bob at 127.0.6.63!"),
                                 15000);
        QVERIFY(m_session.type(bobPrivate, QStringLiteral("hello from bob")));
        QVERIFY(m_session.key(bobPrivate, QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(FileBytes(annGroupLog).contains("Bob:\thello from bob"), 10000);
        QVERIFY(m_session.type(annWindow, QStringLiteral("hi bob")));
        QVERIFY(m_session.key(annWindow, QStringLiteral("Return")));
        const QString bobLog = bob.logsFolder() + QStringLiteral("/ann@example.org.txt");
        QTRY_VERIFY_WITH_TIMEOUT(FileBytes(bobLog).contains("Ann:\thi bob"), 10000);
        QVERIFY(FileBytes(bobLog).contains("Ann:\tHi Bob at 127.0.6.63! Parlino session initiated"));

        QVERIFY(bob.terminate());
        QVERIFY(ann.terminate());
    }
};

QTEST_GUILESS_MAIN(TestMailE2E)
#include "test_mail_e2e.moc"
