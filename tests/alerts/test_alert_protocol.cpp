// The alert messages byte for byte, taking ALRT apart (well formed and not),
// and what the Alert! window makes of a peer's texts, address and time.
#include "alerts/AlertDisplay.h"
#include "alerts/AlertProtocol.h"

#include <QHostAddress>
#include <QTest>

using namespace AlertProtocol;

// QFETCH and addColumn go through QMetaType, so this makes Command usable as the type of the
// command column of commandWords_data(). The macro specializes a Qt template and therefore has to
// stand at global scope, with the enum's full name.
Q_DECLARE_METATYPE(AlertProtocol::Command)

class TestAlertProtocol : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // BuildInit, BuildAaok, BuildAdnd and BuildErr give the message without the NUL that ends it
    // on the connection: a QByteArray made from a literal stops before that byte, so a builder
    // that added one would fail here.
    void messagesAreBuiltByteForByte()
    {
        QCOMPARE(BuildInit(), QByteArray("INIT"));
        QCOMPARE(BuildAaok(), QByteArray("AAOK"));
        QCOMPARE(BuildAdnd(), QByteArray("ADND"));
        QCOMPARE(BuildErr("HELO"), QByteArray("ERR HELO"));
        const Sender me{QStringLiteral("ann@example.org"), QStringLiteral("Ann"), QStringLiteral("10.0.0.7")};
        // The sender has no key of its own, so @Key: carries the fixed word NotYet. The text comes
        // last and is copied as it is, final line break included, because nothing after it marks
        // where it ends.
        QCOMPARE(BuildAlrt(me, QStringLiteral("Lunch?\nAt noon.\n")).value(),
                 QByteArray("ALRT @Name: ann@example.org (Ann)\n@Address: 10.0.0.7\n@Key: NotYet\n@Alert: "
                            "Lunch?\nAt noon.\n"));
        // UTF-8 on the wire.
        QCOMPARE(BuildAlrt(me, QStringLiteral("caf\u00e9")).value().right(5), QByteArray("caf\xc3\xa9"));
    }

    // Two limits work differently here. An overlong id, nick name or address is cut to its
    // maximum, while a text too long for the message makes BuildAlrt return no value, so that a
    // user's words are never shortened silently.
    void theLongestAlertStillFitsInOneMessage()
    {
        const Sender longest{QString(300, QLatin1Char('i')), QString(5000, QLatin1Char('n')),
                             QString(300, QLatin1Char('a'))};
        // The worst case that must still go out: each other field is longer than its limit and the
        // text is exactly MaxText. The letters are ASCII, so characters and bytes count the same.
        const std::optional<QByteArray> alrt = BuildAlrt(longest, QString(MaxText, QLatin1Char('t')));
        QVERIFY(alrt);
        QVERIFY(alrt->size() <= MaxMessage);
        // A text of MaxMessage bytes leaves no room for the labels in front of it, whatever the
        // other fields hold.
        QVERIFY(!BuildAlrt(longest, QString(MaxMessage, QLatin1Char('t'))));
        // What the recipient takes apart is what was cut on this side.
        const Alert a = ParseAlrt(*alrt).value();
        QCOMPARE(a.id.size(), MaxToken);
        QCOMPARE(a.nickName.size(), MaxNickName);
        QCOMPARE(a.text.size(), MaxText);
    }

    // Parse() only sorts a message by its first word. The rest column is filled for ERR alone; the
    // ALRT row expects it empty although fields follow, because ParseAlrt() reads those from the
    // whole message.
    void commandWords_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<AlertProtocol::Command>("command");
        QTest::addColumn<QByteArray>("word");
        QTest::addColumn<QByteArray>("rest");
        QTest::newRow("INIT") << QByteArray("INIT") << Command::Init << QByteArray("INIT") << QByteArray();
        QTest::newRow("ALRT") << QByteArray("ALRT @Name: x") << Command::Alrt << QByteArray("ALRT") << QByteArray();
        QTest::newRow("AAOK") << QByteArray("AAOK") << Command::Aaok << QByteArray("AAOK") << QByteArray();
        QTest::newRow("ADND") << QByteArray("ADND") << Command::Adnd << QByteArray("ADND") << QByteArray();
        QTest::newRow("ERR") << QByteArray("ERR HELO there") << Command::Err << QByteArray("ERR")
                             << QByteArray("HELO there");
        // ERR without a text is still ERR, with an empty rest, and not an unknown command.
        QTest::newRow("bare ERR") << QByteArray("ERR") << Command::Err << QByteArray("ERR") << QByteArray();
        // Blanks and tabs before the word are skipped and do not become part of it.
        QTest::newRow("leading blanks") << QByteArray(" \tAAOK") << Command::Aaok << QByteArray("AAOK") << QByteArray();
        QTest::newRow("case counts") << QByteArray("aaok") << Command::Unknown << QByteArray("aaok") << QByteArray();
        // The word is read to its end before it is compared. A test for the prefix AAOK would take
        // AAOKAY for an answer.
        QTest::newRow("a word of its own")
            << QByteArray("AAOKAY") << Command::Unknown << QByteArray("AAOKAY") << QByteArray();
        QTest::newRow("empty") << QByteArray() << Command::Unknown << QByteArray() << QByteArray();
        // An unknown word is cut to MaxWord bytes, so a peer cannot choose how much of it is
        // carried on: 400 letters come out as MaxWord letters.
        QTest::newRow("long word") << QByteArray(400, 'W') << Command::Unknown << QByteArray(MaxWord, 'W')
                                   << QByteArray();
    }
    void commandWords()
    {
        QFETCH(QByteArray, message);
        QFETCH(AlertProtocol::Command, command);
        QFETCH(QByteArray, word);
        QFETCH(QByteArray, rest);
        const Message m = Parse(message);
        QCOMPARE(m.command, command);
        QCOMPARE(m.word, word);
        QCOMPARE(m.rest, rest);
    }

    void alertsAreTakenApart_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QStringList>("fields");  // id, nick name, address, key, text

        const QByteArray std = "ALRT @Name: bob@example.org (Bob)\n@Address: 10.0.0.7\n@Key: NotYet\n@Alert: ";
        QTest::newRow("as sent") << std + "Hello" << true
                                 << QStringList{"bob@example.org", "Bob", "10.0.0.7", "NotYet", "Hello"};
        QTest::newRow("text keeps its line breaks")
            << std + "one\ntwo\r\nthree\n"
            << true << QStringList{"bob@example.org", "Bob", "10.0.0.7", "NotYet", "one\ntwo\r\nthree\n"};
        QTest::newRow("text holding labels")
            << std + "see @Name: x (y)" << true
            << QStringList{"bob@example.org", "Bob", "10.0.0.7", "NotYet", "see @Name: x (y)"};
        QTest::newRow("empty text, label last") << QByteArray("ALRT @Name: b (B)\n@Address: 1.2.3.4\n@Key: K\n@Alert:")
                                                << true << QStringList{"b", "B", "1.2.3.4", "K", ""};
        QTest::newRow("labels in another order") << QByteArray("ALRT @Key: K @Address: 1.2.3.4 @Name: b (B) @Alert: hi")
                                                 << true << QStringList{"b", "B", "1.2.3.4", "K", "hi"};
        QTest::newRow("nick name without its parenthesis")
            << QByteArray("ALRT @Name: bob Bob)\n@Address: a\n@Key: k\n@Alert: t") << true
            << QStringList{"bob", "", "a", "k", "t"};
        QTest::newRow("nick name never closed") << QByteArray("ALRT @Name: bob (Bob\n@Address: a\n@Key: k\n@Alert: t")
                                                << true << QStringList{"bob", "Bob", "a", "k", "t"};
        QTest::newRow("empty nick name") << QByteArray("ALRT @Name: bob ()\n@Address: a\n@Key: k\n@Alert: t") << true
                                         << QStringList{"bob", "", "a", "k", "t"};
        // A token is the next word after the label, wherever it stands.
        QTest::newRow("empty fields") << QByteArray("ALRT @Name:\n@Address:\n@Key:\n@Alert: t") << true
                                      << QStringList{"@Address:", "", "@Key:", "@Alert:", "t"};
        QTest::newRow("nothing after the labels") << QByteArray("ALRT @Key: @Alert: @Address: @Name:") << true
                                                  << QStringList{"", "", "@Name:", "@Alert:", "@Address: @Name:"};
        QTest::newRow("not UTF-8") << QByteArray("ALRT @Name: b\xff (\xfe)\n@Address: a\n@Key: k\n@Alert: \xc3(")
                                   << true << QStringList{"b\u00ff", "\u00fe", "a", "k", "\u00c3("};
        QTest::newRow("long tokens are cut")
            << "ALRT @Name: " + QByteArray(300, 'i') + " (" + QByteArray(5000, 'n')
                   + ")\n@Address: " + QByteArray(300, 'a') + "\n@Key: " + QByteArray(300, 'k') + "\n@Alert: t"
            << true
            << QStringList{QString(MaxToken, 'i'), QString(MaxNickName, 'n'), QString(MaxToken, 'a'),
                           QString(MaxToken, 'k'), "t"};
        // A cut never splits a character: 130 two-byte letters are 260 bytes.
        QTest::newRow("cut on a character boundary")
            << "ALRT @Name: " + QString(130, QChar(0xe9)).toUtf8() + "\n@Address: a\n@Key: k\n@Alert: t" << true
            << QStringList{QString(129, QChar(0xe9)), "", "a", "k", "t"};
        // 8-bit text (Windows-1252 "©", 0xA9) is cut at the limit, not backed off over.
        QTest::newRow("8-bit text cut at the limit")
            << "ALRT @Name: " + QByteArray(300, '\xa9') + "\n@Address: a\n@Key: k\n@Alert: t" << true
            << QStringList{QString(MaxToken, QChar(0xa9)), "", "a", "k", "t"};
        QTest::newRow("no @Name:") << QByteArray("ALRT @Address: a\n@Key: k\n@Alert: t") << false << QStringList{};
        QTest::newRow("no @Address:") << QByteArray("ALRT @Name: b (B)\n@Key: k\n@Alert: t") << false << QStringList{};
        QTest::newRow("no @Key:") << QByteArray("ALRT @Name: b (B)\n@Address: a\n@Alert: t") << false << QStringList{};
        QTest::newRow("no @Alert:") << QByteArray("ALRT @Name: b (B)\n@Address: a\n@Key: k") << false << QStringList{};
        QTest::newRow("nothing") << QByteArray("ALRT") << false << QStringList{};
    }
    void alertsAreTakenApart()
    {
        QFETCH(QByteArray, message);
        QFETCH(bool, valid);
        QFETCH(QStringList, fields);
        const std::optional<Alert> a = ParseAlrt(message);
        QCOMPARE(bool(a), valid);
        if (!a) return;
        QCOMPARE((QStringList{a->id, a->nickName, a->address, a->key, a->text}), fields);
    }

    // The rows cover both ends of the twelve-hour clock. Hour 14 becomes 02 PM, hour 0 becomes 12
    // AM and hour 12 stays 12 PM. Day and hour have two digits, and the dot follows every month,
    // even May, which is no abbreviation.
    void timeOfArrival_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("afternoon") << QDateTime(QDate(2026, 12, 22), QTime(14, 5, 9))
                                   << QStringLiteral("Tue., Dec. 22 at 02:05:09 PM");
        QTest::newRow("midnight") << QDateTime(QDate(2027, 1, 3), QTime(0, 0, 0))
                                  << QStringLiteral("Sun., Jan. 03 at 12:00:00 AM");
        QTest::newRow("noon") << QDateTime(QDate(2027, 5, 14), QTime(12, 30, 1))
                              << QStringLiteral("Fri., May. 14 at 12:30:01 PM");
        QTest::newRow("morning") << QDateTime(QDate(2027, 9, 8), QTime(9, 7, 59))
                                 << QStringLiteral("Wed., Sep. 08 at 09:07:59 AM");
    }
    void timeOfArrival()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, text);
        // The desktop's language does not change the abbreviations.
        const QLocale before;
        // With German names the first row would begin with Di. and Dez. instead of Tue. and Dec.
        // The default locale belongs to the whole process, which is why the old one is kept and
        // set again below.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(AlertTimeText(time), text);
        QLocale::setDefault(before);
    }

    void addressShown_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("claimed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("as claimed") << "10.0.0.9"
                                    << "10.0.0.9"
                                    << "10.0.0.9";
        // The address the connection really comes from stands first. What the peer says about
        // itself is only added, so a false claim is visible and cannot hide the real address.
        QTest::newRow("another claim") << "10.0.0.9"
                                       << "10.0.0.7"
                                       << "10.0.0.9 (says 10.0.0.7)";
        QTest::newRow("no claim") << "10.0.0.9"
                                  << ""
                                  << "10.0.0.9";
        // A socket that accepts IPv6 and IPv4 reports an IPv4 peer in this mapped form. It is
        // reduced to plain IPv4 before the comparison; otherwise every such peer would seem to
        // claim another address.
        QTest::newRow("IPv4 seen through IPv6") << "::ffff:10.0.0.9"
                                                << "10.0.0.9"
                                                << "10.0.0.9";
        // The claim is cleaned before it is compared, so it equals the peer's address and is not
        // shown twice. The literal is split because a hex escape takes all hex digits after it:
        // joined, it would read the following 0 as part of the character.
        QTest::newRow("claim with control bytes") << "10.0.0.9"
                                                  << "10.0.\x01"
                                                     "0.9"
                                                  << "10.0.0.9";
    }
    void addressShown()
    {
        QFETCH(QString, peer);
        QFETCH(QString, claimed);
        QFETCH(QString, shown);
        QCOMPARE(AlertAddressText(QHostAddress(peer), claimed), shown);
    }

    void controlCharactersAreNotShown_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("multiLine");
        QTest::addColumn<QString>("shown");
        QTest::newRow("line breaks and tabs stay") << "a\tb\nc" << true << "a\tb\nc";
        // CR LF counts as one break, not two, and a CR alone is a break as well.
        QTest::newRow("CR LF and CR become LF") << "a\r\nb\rc" << true << "a\nb\nc";
        // Only the control characters themselves go: U+0001, escape, delete and U+0085. The
        // printable remainder of the escape sequence, [31m, stays as harmless letters.
        QTest::newRow("other controls go") << QStringLiteral("a\x01\x1b[31mb\x7f\u0085c") << true << "a[31mbc";
        // For fields of one line, breaks and tabs are dropped with no blank in their place, so a,
        // b and c move together.
        QTest::newRow("one line: breaks go too") << "a\tb\r\nc" << false << "abc";
        // Markup is neither removed nor escaped here, so whatever displays the result has to treat
        // it as plain text.
        QTest::newRow("markup is text") << "<b>bold</b> &amp;" << true << "<b>bold</b> &amp;";
    }
    void controlCharactersAreNotShown()
    {
        QFETCH(QString, text);
        QFETCH(bool, multiLine);
        QFETCH(QString, shown);
        QCOMPARE(ShowablePeerText(text, multiLine), shown);
    }

    // Checks that MakeAlertDisplay() sends each field through the right helper: the id as a single
    // line, the address with the peer's real one, the time as arrival text, and the message with
    // its line breaks kept.
    void theWindowGetsEveryField()
    {
        const Alert a{QStringLiteral("bob\x07@example.org"), QStringLiteral("Bob"), QStringLiteral("10.0.0.7"),
                      QStringLiteral("NotYet"), QStringLiteral("Call me\r\nnow")};
        const AlertDisplay d =
            MakeAlertDisplay(a, QHostAddress(QStringLiteral("10.0.0.9")), QDateTime(QDate(2026, 12, 22), QTime(9, 0)));
        QCOMPARE(d.identifier, QStringLiteral("bob@example.org"));
        QCOMPARE(d.nickName, QStringLiteral("Bob"));
        QCOMPARE(d.address, QStringLiteral("10.0.0.9 (says 10.0.0.7)"));
        QCOMPARE(d.time, QStringLiteral("Tue., Dec. 22 at 09:00:00 AM"));
        QCOMPARE(d.text, QStringLiteral("Call me\nnow"));
    }
};

// These tests call plain functions and need no event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestAlertProtocol)
#include "test_alert_protocol.moc"
