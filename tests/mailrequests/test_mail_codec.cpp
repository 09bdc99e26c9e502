// The mail formats: the request mail byte for byte, SMTP reply codes, POP3
// replies, CAPA and UIDL lists, server names, and taking a request apart.

#include "mailrequests/MailCodec.h"

#include <QTest>

using namespace MailCodec;

class MailCodecTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The expected text ends in the dot line that closes SMTP data, so a caller can send the
    // result as it stands. Tests that need the mail as a mailbox stores it chop those last three
    // bytes off.
    void requestMailIsExact()
    {
        QCOMPARE(BuildRequestMail(
                     {QStringLiteral("ann@example.org"), QStringLiteral("Ann"), QStringLiteral("192.0.2.7"), 18234}),
                 QByteArray("Subject: Kibbit Chat Request\r\n"
                            "\r\n"
                            "You received a chat request from: ann@example.org\r\n"
                            "\r\n"
                            "Parlino is a program for private chat between people who know each other's ID.\r\n"
                            "To answer, install Parlino, enter this mailbox's address as your Parlino ID and\r\n"
                            "fill in \"Receive Requests\" in Preferences: Parlino then finds this request by "
                            "itself.\r\n"
                            "Ask the sender where to get Parlino, or look for it in your system's software "
                            "catalogue.\r\n"
                            "\r\n"
                            "------------For Use By Parlino------------\r\n"
                            "@Name: ann@example.org (Ann)\r\n"
                            "@Address: 192.0.2.7:18234\r\n"
                            "@Key: NotYet\r\n"
                            "@Machine: PC\r\n"
                            "\r\n"
                            ".\r\n"));
        // An empty nick name leaves the parentheses.
        QVERIFY(BuildRequestMail({QStringLiteral("ann@example.org"), QString(), QStringLiteral("192.0.2.7"), 18234})
                    .contains("\r\n@Name: ann@example.org ()\r\n"));
    }

    // The labels that the builder writes and those that the parser looks for must stay the same; a
    // change to one side alone fails here.
    void theMailReadsBackAsTheRequest()
    {
        const MailedRequest r = ParseRequestMail(BuildRequestMail(
            {QStringLiteral("ann@example.org"), QStringLiteral("Ann"), QStringLiteral("192.0.2.7"), 18234}));
        QCOMPARE(r.id, QStringLiteral("ann@example.org"));
        QCOMPARE(r.nickName, QStringLiteral("Ann"));
        QCOMPARE(r.address, QStringLiteral("192.0.2.7"));
        // The port goes in as the number 18234 and comes back as text, as it stood after the
        // colon.
        QCOMPARE(r.port, QStringLiteral("18234"));
        // The key is not among the values given to the builder, which writes this fixed word
        // itself.
        QCOMPARE(r.key, QStringLiteral("NotYet"));
    }

    // Each builder adds its own CR LF and puts the address between the angle brackets, so callers
    // pass bare values.
    void smtpCommands()
    {
        QCOMPARE(SmtpHelo(QStringLiteral("mail.example.org")), QByteArray("HELO mail.example.org\r\n"));
        QCOMPARE(SmtpMailFrom(QStringLiteral("ann@example.org")), QByteArray("MAIL FROM:<ann@example.org>\r\n"));
        QCOMPARE(SmtpRcptTo(QStringLiteral("bob@example.org")), QByteArray("RCPT TO:<bob@example.org>\r\n"));
        QCOMPARE(SmtpData(), QByteArray("DATA\r\n"));
        QCOMPARE(SmtpQuit(), QByteArray("QUIT\r\n"));
    }

    void replyCodes_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("code");  // -1: none
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QByteArray("250 OK\r\n") << 250 << "250";
        // The hyphen marks a reply of several lines. The code ends before it, so
        // "250-mail.example.org" reads as 250.
        QTest::newRow("continuation") << QByteArray("250-mail.example.org\r\n250 HELP\r\n") << 250 << "250";
        QTest::newRow("leading blanks") << QByteArray("  354 go ahead\r\n") << 354 << "354";
        // An empty reply is what remains when a server stays silent; it is shown as "0", which is
        // the text in the box that the time limit test expects.
        QTest::newRow("empty") << QByteArray() << -1 << "0";
        // Without a number the first word is shown instead, so the user still sees something of
        // what the server said.
        QTest::newRow("words") << QByteArray("hello there\r\n") << -1 << "hello";
        QTest::newRow("code only") << QByteArray("221") << 221 << "221";
    }
    void replyCodes()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, code);
        QFETCH(QString, shown);
        QCOMPARE(ReplyCode(reply).value_or(-1), code);
        QCOMPARE(ReplyCodeText(reply), shown);
    }

    void pop3Replies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<bool>("positive");
        QTest::addColumn<qint64>("first");   // -1: absent
        QTest::addColumn<qint64>("second");  // -1: absent
        QTest::newRow("stat") << QByteArray("+OK 3 4100\r\n") << QByteArray("+OK") << true << qint64(3) << qint64(4100);
        QTest::newRow("list") << QByteArray("+OK 2 1500\r\n") << QByteArray("+OK") << true << qint64(2) << qint64(1500);
        QTest::newRow("greeting") << QByteArray("+OK POP3 ready\r\n") << QByteArray("+OK") << true << qint64(-1)
                                  << qint64(-1);
        QTest::newRow("refused") << QByteArray("-ERR Unknown command: LAST\r\n") << QByteArray("-ERR") << false
                                 << qint64(-1) << qint64(-1);
        QTest::newRow("lower case") << QByteArray("+ok 1\r\n") << QByteArray("+ok") << false << qint64(1) << qint64(-1);
        QTest::newRow("nothing") << QByteArray() << QByteArray() << false << qint64(-1) << qint64(-1);
        QTest::newRow("NUL ends the text")
            << QByteArray("+OK 1\0 2\r\n", 10) << QByteArray("+OK") << true << qint64(1) << qint64(-1);
        // A word of a megabyte keeps its first 255 bytes, and is no "+OK".
        QTest::newRow("endless word") << "+OK" + QByteArray(1 << 20, 'x') << "+OK" + QByteArray(252, 'x') << false
                                      << qint64(-1) << qint64(-1);
    }
    void pop3Replies()
    {
        QFETCH(QByteArray, reply);
        const Pop3Reply r = ParsePop3Reply(reply);
        QTEST(r.status, "status");
        QTEST(r.positive(), "positive");
        QTEST(r.first.value_or(-1), "first");
        QTEST(r.second.value_or(-1), "second");
    }

    void capaAndUidl()
    {
        QVERIFY(ListsStls("+OK\r\nCAPA\r\nSTLS\r\nUSER\r\n.\r\n"));
        QVERIFY(!ListsStls("+OK\r\nCAPA\r\nUSER\r\nSASL PLAIN\r\n.\r\n"));
        // STLS in the text of an error reply is no capability: the status decides first.
        QVERIFY(!ListsStls("-ERR STLS\r\n"));
        // A line after the dot line is no capability.
        QVERIFY(!ListsStls("+OK\r\nUSER\r\n.\r\nSTLS\r\n"));
        // Two of the four lines are dropped: message 2 for the control character in its ID, and "x
        // y" because x is no message number. The two dots of the last ID stay, as they are not at
        // the start of the line.
        const auto ids = ParseUidl("+OK\r\n1 000a\r\n2 bad\x01id\r\nx y\r\n3 ..dotted\r\n.\r\n");
        QCOMPARE(ids.size(), 2);
        QCOMPARE(ids[0], std::pair(qint64(1), QByteArray("000a")));
        QCOMPARE(ids[1], std::pair(qint64(3), QByteArray("..dotted")));
        QVERIFY(ParseUidl("-ERR no\r\n").isEmpty());
    }

    void serverNames_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("host") << "mail.example.org"
                              << "mail.example.org" << 110;
        QTest::newRow("host:port") << "127.0.5.9:2110"
                                   << "127.0.5.9" << 2110;
        QTest::newRow("tls port") << " pop.example.org:995 "
                                  << "pop.example.org" << 995;
        // A port that is given but unusable becomes 0 and does not fall back to the default 110,
        // so a typing error cannot silently reach another service.
        QTest::newRow("bad port") << "pop.example.org:pop"
                                  << "pop.example.org" << 0;
        // 70000 is above 65535, the highest port; cut to 16 bits it would be 4464, so the range
        // must be checked before the value is narrowed.
        QTest::newRow("port too big") << "pop.example.org:70000"
                                      << "pop.example.org" << 0;
        QTest::newRow("empty") << ""
                               << "" << 110;
    }
    void serverNames()
    {
        QFETCH(QString, setting);
        const ServerName s = ParseServerName(setting, Pop3Port);
        QTEST(s.host, "host");
        // QTEST reads the column with the type of the value beside it, so the port is converted to
        // the column's int.
        QTEST(int(s.port), "port");
    }

    void smtpSubmissionCommands()
    {
        QCOMPARE(SmtpEhlo(QStringLiteral("pc1.example.org")), QByteArray("EHLO pc1.example.org\r\n"));
        QCOMPARE(SmtpStartTls(), QByteArray("STARTTLS\r\n"));
        // RFC 4616's own example: authzid empty, then "tim" and "tanstaaftanstaaf".
        QCOMPARE(SmtpAuthPlain(QStringLiteral("tim"), QStringLiteral("tanstaaftanstaaf")),
                 QByteArray("AUTH PLAIN AHRpbQB0YW5zdGFhZnRhbnN0YWFm\r\n"));
        QCOMPARE(SmtpAuthLogin(), QByteArray("AUTH LOGIN\r\n"));
        QCOMPARE(SmtpAuthLine(QStringLiteral("ann")), QByteArray("YW5u\r\n"));
        // Account and password are UTF-8 whatever the locale.
        QCOMPARE(SmtpAuthLine(QStringLiteral("\u00e4")), QByteArray("w6Q=\r\n"));
    }

    void heloNames_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("name");
        QTest::newRow("host name") << "pc1.example.org"
                                   << "pc1.example.org";
        QTest::newRow("short name") << "laptop"
                                    << "laptop";
        QTest::newRow("none") << ""
                              << "[192.0.2.7]";
        QTest::newRow("blank") << "my pc"
                               << "[192.0.2.7]";
        QTest::newRow("underscore") << "my_pc"
                                    << "[192.0.2.7]";
        QTest::newRow("non-ASCII") << "b\u00fcro"
                                   << "[192.0.2.7]";
        QTest::newRow("leading dot") << ".pc"
                                     << "[192.0.2.7]";
    }
    void heloNames()
    {
        QFETCH(QString, machine);
        QTEST(HeloName(machine, QStringLiteral("192.0.2.7")), "name");
    }

    void smtpReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("startTls");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<bool>("login");
        QTest::newRow("one line") << QByteArray("250 hello\r\n") << true << false << false << false;
        QTest::newRow("code alone") << QByteArray("250\r\n") << true << false << false << false;
        QTest::newRow("continued") << QByteArray("250-mail.example.org\r\n250-STARTTLS\r\n") << false << true << false
                                   << false;
        QTest::newRow("line not ended") << QByteArray("250-a\r\n250 HELP") << false << false << false << false;
        QTest::newRow("EHLO") << QByteArray("250-mail.example.org\r\n250-SIZE 1000\r\n250-starttls\r\n"
                                            "250-AUTH LOGIN PLAIN CRAM-MD5\r\n250 HELP\r\n")
                              << true << true << true << true;
        QTest::newRow("AUTH LOGIN only") << QByteArray("250-x\r\n250 AUTH LOGIN\r\n") << true << false << false << true;
        // The greeting line names the server, not an extension.
        QTest::newRow("first line") << QByteArray("250 STARTTLS\r\n") << true << false << false << false;
        QTest::newRow("AUTH= of old servers")
            << QByteArray("250-x\r\n250 AUTH=PLAIN\r\n") << true << false << false << false;
        QTest::newRow("empty") << QByteArray() << false << false << false << false;
    }
    void smtpReplies()
    {
        QFETCH(QByteArray, reply);
        QTEST(SmtpReplyComplete(reply), "complete");
        const SmtpExtensions e = ParseEhloReply(reply);
        QTEST(e.startTls, "startTls");
        QTEST(e.authPlain, "plain");
        QTEST(e.authLogin, "login");
    }

    void sendableAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("sendable");
        QTest::newRow("plain") << "bob@example.org" << true;
        QTest::newRow("plus and dots") << "bob.b+chat@mail.example.org" << true;
        QTest::newRow("non-ASCII") << "b\u00f6b@example.org" << true;
        QTest::newRow("> and a parameter") << "bob@example.org> NOTIFY=NEVER" << false;
        QTest::newRow("<") << "<bob@example.org" << false;
        QTest::newRow("blank") << "bob @example.org" << false;
        QTest::newRow("tab") << "bob@example.org\tx" << false;
        QTest::newRow("DEL") << "bob@example.org\x7f" << false;
        QTest::newRow("empty") << "" << true;
    }
    void sendableAddresses()
    {
        QFETCH(QString, address);
        QTEST(IsSendableAddress(address), "sendable");
    }

    void shownTexts_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("shown");
        const QString cut = QString(MaxShownChars, QLatin1Char('x')) + QStringLiteral("...");
        QTest::newRow("a reply line") << QByteArray("-ERR not now\r\n") << "-ERR not now";
        QTest::newRow("several lines") << QByteArray("454-one\r\n454 two\r\n") << "454-one 454 two";
        QTest::newRow("control characters") << QByteArray("a\x01\x1b[31mb\x7f") << "a [31mb";
        QTest::newRow("NUL ends it") << QByteArray("abc\0def", 7) << "abc";
        QTest::newRow("endless") << QByteArray(1 << 20, 'x') << cut;
        QTest::newRow("just too long") << QByteArray(MaxShownChars + 1, 'x') << cut;
        QTest::newRow("just fits") << QByteArray(MaxShownChars, 'x') << QString(MaxShownChars, QLatin1Char('x'));
        QTest::newRow("long blanks, then more") << QByteArray(5000, ' ') + "x"
                                                << "...";
    }
    void shownTexts()
    {
        QFETCH(QByteArray, reply);
        QTEST(ShownServerText(reply), "shown");
        // A setting shown back loses its line breaks and NUL the same way.
        QCOMPARE(ShownText(QStringLiteral("bob>\r\nRCPT TO:<eve") + QChar(0)), QStringLiteral("bob> RCPT TO:<eve"));
        // Never half of a character.
        const QString emoji = QString(MaxShownChars - 1, QLatin1Char('x')) + QStringLiteral("\U0001F600");
        QVERIFY(!ShownText(emoji).contains(QChar(0xD83D)));
    }

    // SMTP and POP3 commands end at a line break, so a value that holds one would continue as a
    // second command, such as the RCPT TO below. A lone LF counts as well as CR LF.
    void lineBreaksAndNul()
    {
        QVERIFY(!HasLineBreakOrNul(QStringLiteral("ann@example.org")));
        QVERIFY(HasLineBreakOrNul(QStringLiteral("ann@example.org\r\nRCPT TO:<eve@example.org>")));
        QVERIFY(HasLineBreakOrNul(QStringLiteral("pass\nDELE 1")));
        QVERIFY(HasLineBreakOrNul(QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b")));
    }

    // A requester's 8-bit ID and nick name are the bytes the mail carries,
    // read as Windows-1252 where they are not UTF-8.
    void eightBitFieldsKeepTheirBytes()
    {
        // The literals are split after \xf6 because a hex escape takes in all hex digits that
        // follow, and b is one.
        const MailedRequest r = ParseRequestMail(QByteArray("Subject: Kibbit Chat Request\r\n\r\n"
                                                            "@Name: b\xf6"
                                                            "b@example.org (B\xf6"
                                                            "b)\r\n"
                                                            "@Address: 10.1.2.3:4000\r\n"));
        QCOMPARE(r.id.bytes(), QByteArray("b\xf6"
                                          "b@example.org"));
        QCOMPARE(r.id.text(), QStringLiteral("b\u00f6b@example.org"));
        QCOMPARE(r.nickName.bytes(), QByteArray("B\xf6"
                                                "b"));
        QCOMPARE(r.nickName.text(), QStringLiteral("B\u00f6b"));
        // UTF-8 stays UTF-8.
        const MailedRequest u = ParseRequestMail(QByteArray("@Name: b\xc3\xb6"
                                                            "b (B)\r\n"));
        // The two bytes c3 b6 are one character in UTF-8; read as Windows-1252 they would be two.
        QCOMPARE(u.id.text(), QStringLiteral("b\u00f6b"));
    }

    // The two columns are judged apart: the subject alone makes a mail a request, while the fields
    // are read from the labels whatever the subject is. "|||" means that all four fields are
    // empty.
    void requestRecognition_data()
    {
        QTest::addColumn<QByteArray>("mail");
        QTest::addColumn<bool>("request");
        QTest::addColumn<QString>("fields");  // id|nick|address|port
        QTest::newRow("headers first") << QByteArray("+OK 300 octets\r\nFrom: x\r\nSubject: Kibbit Chat Request\r\n\r\n"
                                                     "@Name: bob@example.org (Bob)\r\n@Address: 10.1.2.3:4000\r\n.\r\n")
                                       << true << "bob@example.org|Bob|10.1.2.3|4000";
        QTest::newRow("subject inside a line")
            << QByteArray("X-Note: Subject: Kibbit Chat Request\r\n") << true << "|||";
        // The subject is compared with its case: small letters in "chat request" are enough to
        // miss.
        QTest::newRow("other subject") << QByteArray("Subject: Kibbit chat request\r\n@Name: a (b)\r\n") << false
                                       << "a|b||";
        // Without a colon the whole value is the address and the port stays empty. The labels may
        // come in either order, and the last line needs no line end.
        QTest::newRow("no colon in the address")
            << QByteArray("@Address: 10.1.2.3\r\n@Name: a (b)") << false << "a|b|10.1.2.3|";
        QTest::newRow("no nick") << QByteArray("@Name: a\r\n@Address: h:1") << false << "a||h|1";
        QTest::newRow("blank before the nick") << QByteArray("@Name: a ( b)\r\n") << false << "a|b||";
        QTest::newRow("first label counts") << QByteArray("@Name: a (b)\r\n@Name: c (d)\r\n") << false << "a|b||";
        QTest::newRow("label at the end") << QByteArray("@Name:") << false << "|||";
        // The length 13 covers the NUL and the nick name behind it, which the parser must not
        // reach.
        QTest::newRow("NUL ends the mail") << QByteArray("@Name: a\0 (b)", 13) << false << "a|||";
    }
    void requestRecognition()
    {
        QFETCH(QByteArray, mail);
        QTEST(IsRequestMail(mail), "request");
        const MailedRequest r = ParseRequestMail(mail);
        QTEST(QStringList({r.id, r.nickName, r.address, r.port}).join(QLatin1Char('|')), "fields");
    }
};

QTEST_GUILESS_MAIN(MailCodecTest)
#include "test_mail_codec.moc"
