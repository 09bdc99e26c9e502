// The chat line protocol: every message built byte for byte, and taken apart
// by its rules (word, arguments, labels searched independently, tokens that
// end at blanks, the private flag, PCHAT text, sound codes, the 255 cap).
#include "chat/ChatProtocol.h"

#include <QTest>

using namespace ChatProtocol;

// Puts Command into the meta-type system, which carries the values of test columns:
// parsesCommands_data stores its commands as variants and QFETCH takes them out again by this
// type.
Q_DECLARE_METATYPE(ChatProtocol::Command)

class ChatProtocolTest : public QObject
{
    Q_OBJECT

    static LocalIdentity me()
    {
        // One fixed identity feeds the builder rows and handshakeRoundTrip, so a change here also
        // changes the bytes expected there.
        LocalIdentity m;
        m.id = QStringLiteral("me@example.com");
        // The nick name holds a character outside ASCII, so the expected messages show the
        // encoding as well: é has to leave as the two UTF-8 bytes C3 A9.
        m.nickName = QStringLiteral("Mé");
        m.address = QStringLiteral("10.0.0.7");
        m.port = 18234;
        return m;
    }

private Q_SLOTS:
    // The builders run while this table is filled, so each row already holds a finished message
    // beside the bytes it must equal, and builds() has only to compare the two.
    void builds_data()
    {
        QTest::addColumn<QByteArray>("built");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("INIT") << BuildInit() << QByteArray("INIT");
        // Fields are parted by a single line feed and none follows the last one. There is no
        // @Private line here, which ParseHandshake reads as private.
        QTest::newRow("RQST") << BuildRqst(
            me()) << QByteArray("RQST @Name: me@example.com (M\xc3\xa9)\n@Address: 10.0.0.7:18234\n@Key: NotYet");
        QTest::newRow("INFO by ID, group")
            << BuildInfo(me(), false, false)
            << QByteArray(
                   "INFO @Name: me@example.com (M\xc3\xa9)\n@Address: 10.0.0.7:18234\n@Key: NotYet\n@Private: FALSE");
        // Both flags differ from the row above, and two places change: the @Name field carries the
        // address without its port in place of the ID, and @Private turns to TRUE. The @Address
        // line stays the same.
        QTest::newRow("INFO by address, private")
            << BuildInfo(me(), true, true)
            << QByteArray("INFO @Name: 10.0.0.7 (M\xc3\xa9)\n@Address: 10.0.0.7:18234\n@Key: NotYet\n@Private: TRUE");
        QTest::newRow("REGR") << BuildRegr(QStringLiteral("me@example.com")) << QByteArray("REGR me@example.com");
        QTest::newRow("CHAT") << BuildChat(QStringLiteral("hi there")) << QByteArray("CHAT hi there");
        // The blank after the word stays even with no text. Parse takes this same message apart as
        // CHAT with empty arguments, in the row "empty CHAT".
        QTest::newRow("CHAT empty") << BuildChat(QString()) << QByteArray("CHAT ");
        // The text is handed over as bytes, not as a QString. FF can't occur in valid UTF-8, so a
        // decode and encode on the way would change it; it has to come out untouched.
        QTest::newRow("PCHAT") << BuildPchat(ByteText(QStringLiteral("ann@x")), ByteText(QStringLiteral("Ann")),
                                             "raw \xff bytes")
                               << QByteArray("PCHAT ann@x (Ann) raw \xff bytes");
        QTest::newRow("greeting") << BuildGreeting(ByteText(QStringLiteral("Bob")),
                                                   ByteText(QStringLiteral("10.0.0.9")))
                                  << QByteArray("CHAT Hi Bob at 10.0.0.9! Parlino session initiated");
        QTest::newRow("QUIT") << BuildQuit() << QByteArray("QUIT");
        QTest::newRow("ERR") << BuildErr("chat") << QByteArray("ERR chat");
        // The five codes written here are the ones FindSound must recognise in mapsSounds_data, so
        // the two tables have to change together.
        QTest::newRow("SND default") << BuildSnd(SoundCode::Default) << QByteArray("SND default");
        QTest::newRow("SND *") << BuildSnd(SoundCode::Note) << QByteArray("SND *");
        QTest::newRow("SND !") << BuildSnd(SoundCode::Hey) << QByteArray("SND !");
        QTest::newRow("SND stop") << BuildSnd(SoundCode::Stop) << QByteArray("SND stop");
        QTest::newRow("SND ?") << BuildSnd(SoundCode::What) << QByteArray("SND ?");
    }
    void builds()
    {
        QFETCH(QByteArray, built);
        QFETCH(QByteArray, expected);
        QCOMPARE(built, expected);
    }

    void parsesCommands_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<Command>("command");
        QTest::addColumn<QByteArray>("word");
        QTest::addColumn<QByteArray>("args");
        QTest::newRow("INIT") << QByteArray("INIT") << Command::Init << QByteArray("INIT") << QByteArray();
        QTest::newRow("QUIT") << QByteArray("QUIT") << Command::Quit << QByteArray("QUIT") << QByteArray();
        QTest::newRow("empty CHAT") << QByteArray("CHAT ") << Command::Chat << QByteArray("CHAT") << QByteArray();
        // Just one separator is taken off after the word. Of the two blanks after CHAT the second
        // belongs to the text, and so does the one at the end; trimming would alter what the peer
        // typed.
        QTest::newRow("CHAT keeps blanks")
            << QByteArray("CHAT  two  spaces ") << Command::Chat << QByteArray("CHAT") << QByteArray(" two  spaces ");
        QTest::newRow("any separator") << QByteArray("CHAT\ttab") << Command::Chat << QByteArray("CHAT")
                                       << QByteArray("tab");
        QTest::newRow("PCHAT") << QByteArray("PCHAT a (b) c") << Command::Pchat << QByteArray("PCHAT")
                               << QByteArray("a (b) c");
        QTest::newRow("SND") << QByteArray("SND *") << Command::Snd << QByteArray("SND") << QByteArray("*");
        QTest::newRow("INFO") << QByteArray("INFO @Name: x") << Command::Info << QByteArray("INFO")
                              << QByteArray("@Name: x");
        QTest::newRow("RQST") << QByteArray("RQST x") << Command::Rqst << QByteArray("RQST") << QByteArray("x");
        QTest::newRow("REGR") << QByteArray("REGR x") << Command::Regr << QByteArray("REGR") << QByteArray("x");
        QTest::newRow("ERR") << QByteArray("ERR x y") << Command::Err << QByteArray("ERR") << QByteArray("x y");
        // Command words match by exact case. An unknown word is still reported together with its
        // arguments, so a caller can name it in a reply.
        QTest::newRow("lower case is unknown")
            << QByteArray("chat hi") << Command::Unknown << QByteArray("chat") << QByteArray("hi");
        // The whole word is compared, up to the separator: CHATTER begins with CHAT but must not
        // be taken for it.
        QTest::newRow("prefix is unknown")
            << QByteArray("CHATTER x") << Command::Unknown << QByteArray("CHATTER") << QByteArray("x");
        QTest::newRow("empty message") << QByteArray() << Command::Unknown << QByteArray() << QByteArray();
        // The word is found after leading blanks, the arguments counted from
        // the start of the message.
        QTest::newRow("leading blanks") << QByteArray("  CHAT hi") << Command::Chat << QByteArray("CHAT")
                                        << QByteArray("T hi");
        // The cap shortens the reported word, not the distance to the arguments. They start at 300
        // + 1 = 301, giving "a"; counted from the cut word they would start at 256 and bring along
        // 44 leftover X's.
        const QByteArray longWord(300, 'X');
        QTest::newRow("long word cut") << longWord + " a" << Command::Unknown << QByteArray(255, 'X')
                                       << QByteArray("a");
    }
    void parsesCommands()
    {
        QFETCH(QByteArray, message);
        QFETCH(Command, command);
        QFETCH(QByteArray, word);
        QFETCH(QByteArray, args);
        const Message m = Parse(message);
        QCOMPARE(m.command, command);
        QCOMPARE(m.word.toByteArray(), word);
        QCOMPARE(m.args.toByteArray(), args);
    }

    void parsesHandshakes_data()
    {
        QTest::addColumn<QByteArray>("args");
        QTest::addColumn<QStringList>("fields");  // id, nick, address, port
        QTest::addColumn<bool>("isPrivate");
        QTest::newRow("INFO") << QByteArray(
            "@Name: bob@x (Bob)\n@Address: 10.0.0.9:18234\n@Key: NotYet\n@Private: FALSE")
                              << QStringList{"bob@x", "Bob", "10.0.0.9", "18234"} << false;
        // Each label is looked up from the start of the arguments, so a field is found wherever
        // its line stands and the order of the builders is no condition.
        QTest::newRow("labels in another order")
            << QByteArray("@Private: FALSE\n@Key: NotYet\n@Address: 10.0.0.9:18234\n@Name: bob@x (Bob)")
            << QStringList{"bob@x", "Bob", "10.0.0.9", "18234"} << false;
        // A carriage return ends a token just as a line feed does. Otherwise the port would read
        // "18234\r", and FALSE with a trailing CR would no longer match and the chat would turn
        // private.
        QTest::newRow("CR LF lines") << QByteArray(
            "@Name: bob@x (Bob)\r\n@Address: 10.0.0.9:18234\r\n@Key: NotYet\r\n@Private: FALSE\r\n")
                                     << QStringList{"bob@x", "Bob", "10.0.0.9", "18234"} << false;
        // Private is the default, and a missing label leaves it standing. A RQST built by
        // BuildRqst therefore reads as private.
        QTest::newRow("RQST has no private field: private")
            << QByteArray("@Name: bob@x (Bob)\n@Address: 10.0.0.9:18234\n@Key: NotYet")
            << QStringList{"bob@x", "Bob", "10.0.0.9", "18234"} << true;
        // Only the exact word FALSE clears the flag; another spelling falls back to private. The
        // absent @Address line leaves address and port empty.
        QTest::newRow("false in lower case is private")
            << QByteArray("@Name: a (b)\n@Private: false") << QStringList{"a", "b", "", ""} << true;
        QTest::newRow("TRUE") << QByteArray("@Private: TRUE") << QStringList{"", "", "", ""} << true;
        QTest::newRow("address without colon")
            << QByteArray("@Address: host.example") << QStringList{"", "", "host.example", ""} << true;
        // The port is kept as text and isn't checked for being a number: what follows the first
        // colon, up to the end of the token, goes through as "b:c".
        QTest::newRow("first colon splits") << QByteArray("@Address: a:b:c") << QStringList{"", "", "a", "b:c"} << true;
        // The nick token runs from the parenthesis to the next blank, and its last character is
        // dropped as the closing parenthesis. "(Bob)" gives "Bob", but here the token is "Bob" and
        // loses its final b.
        QTest::newRow("nick with a blank")
            << QByteArray("@Name: bob@x (Bob Smith)") << QStringList{"bob@x", "Bo", "", ""} << true;
        QTest::newRow("empty nick") << QByteArray("@Name: bob@x ()") << QStringList{"bob@x", "", "", ""} << true;
        // Without a parenthesis the nick stays empty, and the address on the next line is still
        // found.
        QTest::newRow("no parenthesis") << QByteArray("@Name: bob@x\n@Address: 1.2.3.4:5")
                                        << QStringList{"bob@x", "", "1.2.3.4", "5"} << true;
        QTest::newRow("first label wins")
            << QByteArray("@Name: a (b)\n@Name: c (d)") << QStringList{"a", "b", "", ""} << true;
        // Input without a single label is no error: the fields come back empty and the flag
        // private, so callers have to check for an empty ID or address themselves.
        QTest::newRow("nothing") << QByteArray("garbage") << QStringList{"", "", "", ""} << true;
        QTest::newRow("UTF-8 nick") << QByteArray("@Name: z\xc3\xa9 (J\xc3\xa9r\xc3\xb4me)")
                                    << QStringList{QString::fromUtf8("z\xc3\xa9"),
                                                   QString::fromUtf8("J\xc3\xa9r\xc3\xb4me"), "", ""}
                                    << true;
        // ID and nick name are capped separately, at 255 bytes each. The closing parenthesis
        // doesn't cost the nick a place: 255 n's remain, not 254.
        const QByteArray longId(400, 'i');
        QTest::newRow("long tokens cut") << "@Name: " + longId + " (" + QByteArray(400, 'n') + ")"
                                         << QStringList{QString(255, 'i'), QString(255, 'n'), "", ""} << true;
        // 254 ASCII bytes and a two-byte character: the cut keeps whole characters.
        QTest::newRow("cut on a character boundary")
            << "@Name: " + QByteArray(254, 'a') + "\xc3\xa9z" << QStringList{QString(254, 'a'), "", "", ""} << true;
    }
    void parsesHandshakes()
    {
        QFETCH(QByteArray, args);
        QFETCH(QStringList, fields);
        QFETCH(bool, isPrivate);
        const Handshake h = ParseHandshake(args);
        // The extra parentheses are needed: the preprocessor doesn't treat braces as grouping, so
        // the commas in the list would otherwise split it into several macro arguments.
        QCOMPARE((QStringList{h.id, h.nickName, h.address, h.port}), fields);
        QCOMPARE(h.isPrivate, isPrivate);
    }

    void handshakeRoundTrip()
    {
        // Ties builder and parser together, where the tables test them apart. The built message is
        // a temporary that ends with this statement, while h is read afterwards, so a Handshake
        // must not refer back into the message.
        const Handshake h = ParseHandshake(Parse(BuildInfo(me(), false, false)).args);
        QCOMPARE((QStringList{h.id, h.nickName, h.address, h.port}),
                 (QStringList{"me@example.com", QString::fromUtf8("M\xc3\xa9"), "10.0.0.7", "18234"}));
        QVERIFY(!h.isPrivate);
    }

    // A peer in the Windows code page: its ID and nick name read right on
    // screen and go back out (greeting, PCHAT) as the bytes that came in.
    void eightBitFieldsGoBackAsTheyCame()
    {
        // The literal is split after \xff because a hex escape takes in as many hex digits as
        // follow: written in one piece, the b would become part of the number.
        const Handshake j = ParseHandshake("@Name: b\xe9n (B\xff"
                                           "b)\n@Address: 10.0.0.9:18234\n@Key: NotYet");
        // The field offers both forms: bytes() is what arrived, text() is what the screen shows.
        // E9 followed by n isn't valid UTF-8, so the text reads it as the single 8-bit character
        // é.
        QCOMPARE(j.id.bytes(), QByteArray("b\xe9n"));
        QCOMPARE(j.id.text(), QStringLiteral("b\u00e9n"));
        QCOMPARE(j.nickName.text(), QStringLiteral("B\u00ff"
                                                   "b"));
        // FF must go out as FF. Building from the decoded text would send ÿ as UTF-8, C3 BF, and
        // the peer would no longer see its own name.
        QCOMPARE(BuildGreeting(j.nickName, j.address), QByteArray("CHAT Hi B\xff"
                                                                  "b at 10.0.0.9! Parlino session initiated"));
        QCOMPARE(BuildPchat(j.id, j.nickName, "caf\xe9"), QByteArray("PCHAT b\xe9n (B\xff"
                                                                     "b) caf\xe9"));
        const Pchat p = ParsePchat("b\xe9n (B\xff"
                                   "b) caf\xe9");
        QCOMPARE(p.id.bytes(), QByteArray("b\xe9n"));
        QCOMPARE(p.nickName.bytes(), QByteArray("B\xff"
                                                "b"));
        // Unlike ID and nick name, the text is compared in decoded form: the lone E9 at its end
        // becomes é.
        QCOMPARE(p.text, QStringLiteral("caf\u00e9"));
        // A long 8-bit token is cut at 255 bytes, not back to a character start that is not there.
        const Handshake l = ParseHandshake("@Name: " + QByteArray(300, '\xa9'));
        // A9 has the form of a UTF-8 continuation byte, so a search back for a leading byte would
        // run to the start and leave an empty ID. The boundary rule therefore applies only where a
        // character really begins.
        QCOMPARE(l.id.bytes(), QByteArray(255, '\xa9'));
    }

    void parsesPchat_data()
    {
        QTest::addColumn<QByteArray>("args");
        // String literals streamed into a row are stored as QString, so these columns have to be
        // declared as QString for the types to match.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("nick");
        QTest::addColumn<bool>("hasText");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QByteArray("ann@x (Ann) hello  there") << "ann@x"
                               << "Ann" << true << "hello  there";
        // The blank after the nick name decides hasText. With it the text exists but is empty;
        // without it, as in the next row, there is no text at all.
        QTest::newRow("empty text") << QByteArray("ann@x (Ann) ") << "ann@x"
                                    << "Ann" << true << "";
        QTest::newRow("no text") << QByteArray("ann@x (Ann)") << "ann@x"
                                 << "Ann" << false << "";
        // The text starts after the second blank, inside the nick name.
        QTest::newRow("nick with a blank") << QByteArray("ann@x (Ann Lee) hi") << "ann@x"
                                           << "An" << true << "Lee) hi";
    }
    void parsesPchat()
    {
        QFETCH(QByteArray, args);
        QFETCH(QString, id);
        QFETCH(QString, nick);
        QFETCH(bool, hasText);
        QFETCH(QString, text);
        const Pchat p = ParsePchat(args);
        QCOMPARE(p.id, id);
        QCOMPARE(p.nickName, nick);
        QCOMPARE(p.hasText, hasText);
        QCOMPARE(p.text, text);
    }

    void mapsSounds_data()
    {
        QTest::addColumn<QByteArray>("args");
        QTest::addColumn<QString>("word");  // empty: no sound
        QTest::addColumn<QString>("file");
        QTest::newRow("default") << QByteArray("default") << "Default"
                                 << "Default.wav";
        QTest::newRow("*") << QByteArray("*") << "Note!"
                           << "Note.wav";
        QTest::newRow("!") << QByteArray("!") << "Hey!"
                           << "Hey.wav";
        QTest::newRow("stop") << QByteArray("stop") << "Stop!"
                              << "Stop.wav";
        QTest::newRow("?") << QByteArray("?") << "What?"
                           << "What.wav";
        // Only the first token is looked up, so words after the code are ignored.
        QTest::newRow("token only") << QByteArray("stop now") << "Stop!"
                                    << "Stop.wav";
        QTest::newRow("case matters") << QByteArray("STOP") << ""
                                      << "";
        QTest::newRow("unknown") << QByteArray("bell") << ""
                                 << "";
        QTest::newRow("none") << QByteArray() << ""
                              << "";
    }
    void mapsSounds()
    {
        QFETCH(QByteArray, args);
        QFETCH(QString, word);
        QFETCH(QString, file);
        // FindSound answers null for an unknown code, so the pointer is tested before each use.
        // The null QString put in its place equals the "" of the table, since comparison doesn't
        // tell null from empty.
        const Sound* s = FindSound(args);
        QCOMPARE(s ? QString::fromLatin1(s->word) : QString(), word);
        QCOMPARE(s ? QString::fromLatin1(s->file) : QString(), file);
    }

    void regrToken()
    {
        // Leading blanks are skipped and the token ends at the next one. Empty input gives an
        // empty string.
        QCOMPARE(FirstToken("  bob@x trailing"), QStringLiteral("bob@x"));
        QCOMPARE(FirstToken(""), QString());
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc file is included after the class
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ChatProtocolTest)
#include "test_chat_protocol.moc"
