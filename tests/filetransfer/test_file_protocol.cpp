// The file transfer codec: messages built byte for byte, blocks both ways,
// the offer taken apart (whole names, 64-bit sizes), what a lying peer can
// put in a block, and the offered name made safe.
#include "filetransfer/FileProtocol.h"

#include <QTest>

using namespace FileProtocol;

// Calls the codec functions directly on byte arrays and strings, with no socket or peer. Builders
// are compared with literal wire text, and blocks are encoded and then decoded again. Parsers are
// fed tables of good and bad input, where each row names the exact status or fields expected.
// Together the tables fix the limits both ends rely on: 4096 bytes a block, upper-case hex digits,
// and sizes within a signed 64-bit number.
class FileProtocolTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void messagesAreBuiltExactly()
    {
        // These builders return the text without a closing NUL, and QCOMPARE on byte arrays would
        // notice an extra one. BuildRecv differs: it fills a caller's buffer and ends it with the
        // NUL.
        QCOMPARE(BuildInit(), QByteArray("INIT"));
        QCOMPARE(BuildSend(), QByteArray("SEND"));
        QCOMPARE(BuildDone(), QByteArray("DONE"));
        QCOMPARE(BuildRegr(QStringLiteral("ann@example.com")), QByteArray("REGR ann@example.com"));
        QCOMPARE(BuildErr("HELLO"), QByteArray("ERR HELLO"));
        // The size lies above 2^32, so a builder that cut it to 32 bits would write 705032704
        // instead.
        const Offer o{QStringLiteral("bob@example.com"), QStringLiteral("Bob"),         QStringLiteral("10.1.2.3"),
                      QStringLiteral("NotYet"),          QStringLiteral("My File.txt"), 5'000'000'000};
        QCOMPARE(BuildRqst(o), QByteArray("RQST @Name: bob@example.com (Bob)\n@Address: 10.1.2.3\n@Key: NotYet\n"
                                          "@File: My File.txt\n@Size: 5000000000"));
    }

    // Matching is case-sensitive, so "send" is Unknown. A message of nothing but white space
    // counts as Empty, not Unknown. The arguments keep their inner blanks ("ann x") and are
    // returned for an unknown command as well.
    void commandsAreTheFirstWord_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("args");
        QTest::newRow("init") << QByteArray("INIT") << int(Command::Init) << QByteArray();
        QTest::newRow("recv") << QByteArray("RECV 0A") << int(Command::Recv) << QByteArray("0A");
        QTest::newRow("regr") << QByteArray("REGR ann x") << int(Command::Regr) << QByteArray("ann x");
        QTest::newRow("empty") << QByteArray() << int(Command::Empty) << QByteArray();
        QTest::newRow("blanks") << QByteArray("  \n") << int(Command::Empty) << QByteArray();
        QTest::newRow("lower case") << QByteArray("send") << int(Command::Unknown) << QByteArray();
        QTest::newRow("unknown") << QByteArray("HELLO there") << int(Command::Unknown) << QByteArray("there");
    }
    void commandsAreTheFirstWord()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, command);
        QFETCH(QByteArray, args);
        const Message m = Parse(message);
        QCOMPARE(int(m.command), command);
        QCOMPARE(m.args.toByteArray(), args);
    }

    void blocksRoundTrip_data()
    {
        QTest::addColumn<int>("size");
        // From the smallest block up to 4096 bytes, the largest one DecodeBlock takes, with 4095
        // just below it.
        for (int n : {1, 2, 255, 4095, 4096}) QTest::newRow(qPrintable(QString::number(n))) << n;
    }
    void blocksRoundTrip()
    {
        QFETCH(int, size);
        QByteArray block(size, Qt::Uninitialized);
        // 37 is odd, so any 256 bytes in a row are all different: 11, 48, 85 and so on. The two
        // largest sizes therefore carry every byte value both ways.
        for (int i = 0; i < size; ++i) block[i] = static_cast<char>((i * 37 + 11) & 0xFF);
        QByteArray wire;
        BuildRecv(block, wire);
        // "RECV ", two digits a byte, the NUL.
        QCOMPARE(wire.size(), 2 * size + 6);
        QVERIFY(wire.startsWith("RECV "));
        QCOMPARE(wire.back(), '\0');
        // DecodeBlock wants the digits alone, without the five bytes of "RECV " and the NUL. For
        // 4096 bytes the message is 8198 long and 8192 of that are digits.
        const QByteArray digits = wire.mid(5, 2 * size);
        for (char c : digits) QVERIFY(QByteArrayView("0123456789ABCDEF").contains(c));
        QByteArray back;
        QCOMPARE(DecodeBlock(digits, back), BlockStatus::Ok);
        QCOMPARE(back, block);
    }

    void highHalfComesFirst()
    {
        QByteArray wire;
        // The explicit length is needed because the data starts with a zero byte; taken as a C
        // string it would be empty. 0x7f must come out as "7F"; with the halves swapped it would
        // be "F7". The bytes from 0x80 up would show a sign extension error.
        BuildRecv(QByteArray("\x00\x7f\x80\xff\x1a", 5), wire);
        // Length 16 is 5 for "RECV ", 10 digits and the NUL, which has to be counted explicitly to
        // be part of the comparison.
        QCOMPARE(wire, QByteArray("RECV 007F80FF1A\0", 16));
    }

    void badBlocksAreRefused_data()
    {
        QTest::addColumn<QByteArray>("digits");
        QTest::addColumn<int>("status");
        QTest::newRow("empty") << QByteArray() << int(BlockStatus::Empty);
        QTest::newRow("odd") << QByteArray("ABC") << int(BlockStatus::OddLength);
        QTest::newRow("lower case") << QByteArray("ab") << int(BlockStatus::BadDigit);
        QTest::newRow("letter past F") << QByteArray("0G") << int(BlockStatus::BadDigit);
        QTest::newRow("blank") << QByteArray("0 ") << int(BlockStatus::BadDigit);
        // 8194 digits are 4097 bytes, the shortest even length past the limit, so the length is
        // the only thing wrong. The next row, at exactly 8192, must still be accepted.
        QTest::newRow("past a block") << QByteArray(8194, '0') << int(BlockStatus::TooLong);
        QTest::newRow("a full block") << QByteArray(8192, 'F') << int(BlockStatus::Ok);
    }
    void badBlocksAreRefused()
    {
        QFETCH(QByteArray, digits);
        QFETCH(int, status);
        QByteArray out;
        QCOMPARE(int(DecodeBlock(digits, out)), status);
    }

    void offersAreTakenApart_data()
    {
        QTest::addColumn<QByteArray>("args");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("nick");
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("size");
        // The input is what follows the word RQST. The address and key lines are present here but
        // are not compared; the later rows leave them out and still make an offer.
        QTest::newRow("ours") << QByteArray(
            "@Name: bob (Bob)\n@Address: 1.2.3.4\n@Key: NotYet\n@File: a.txt\n@Size: 12")
                              << "bob"
                              << "Bob"
                              << "a.txt" << qint64(12);
        // The whole line: a sender that writes the name as it is.
        QTest::newRow("spaces") << QByteArray("@Name: bob (Bob Smith)\n@File: My File.txt\n@Size: 3") << "bob"
                                << "Bob Smith"
                                << "My File.txt" << qint64(3);
        QTest::newRow("order does not matter") << QByteArray("@Size: 7\n@File: x\n@Name: ann (A)") << "ann"
                                               << "A"
                                               << "x" << qint64(7);
        // A missing label is no error: its text stays empty and its size 0. Without parentheses
        // the whole name is the ID.
        QTest::newRow("missing labels") << QByteArray("@Name: ann") << "ann"
                                        << ""
                                        << "" << qint64(0);
        // This is 2^32, whose low 32 bits are all zero, so a size cut to 32 bits would come out as
        // 0.
        QTest::newRow("past 31 bits") << QByteArray("@File: big.iso\n@Size: 4294967296") << ""
                                      << ""
                                      << "big.iso" << qint64(4294967296);
        // Blanks around the value and the carriage return are dropped, while blanks inside a name
        // stay, as the "spaces" row shows.
        QTest::newRow("trailing blanks") << QByteArray("@File:   notes.txt  \r\n@Size: 1") << ""
                                         << ""
                                         << "notes.txt" << qint64(1);
    }
    void offersAreTakenApart()
    {
        QFETCH(QByteArray, args);
        const std::optional<Offer> o = ParseRqst(args);
        // Leaves the test when there is no offer, before the lines below dereference it.
        QVERIFY(o);
        QTEST(o->id, "id");
        QTEST(o->nickName, "nick");
        QTEST(o->fileName, "file");
        QTEST(o->size, "size");
    }

    // A size that is there but unusable rejects the whole offer, unlike a missing one, which
    // counts as 0. The last row has twenty digits, while the largest qint64 is
    // 9223372036854775807.
    void badSizesMakeNoOffer_data()
    {
        QTest::addColumn<QByteArray>("args");
        QTest::newRow("negative") << QByteArray("@File: a\n@Size: -1");
        QTest::newRow("not a number") << QByteArray("@File: a\n@Size: lots");
        QTest::newRow("past 63 bits") << QByteArray("@File: a\n@Size: 99999999999999999999");
    }
    void badSizesMakeNoOffer()
    {
        QFETCH(QByteArray, args);
        QVERIFY(!ParseRqst(args));
    }

    // Only the part after the last slash or backslash is kept, and leading dots go:
    // "../../.bashrc" becomes ".bashrc", then "bashrc". When nothing is left, as with ".." or
    // "dir/", the name is "received-file".
    void offeredNamesAreMadeSafe_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << "report.pdf"
                               << "report.pdf";
        QTest::newRow("spaces") << "My File.txt"
                                << "My File.txt";
        QTest::newRow("up and out") << "../../.bashrc"
                                    << "bashrc";
        QTest::newRow("absolute") << "/etc/passwd"
                                  << "passwd";
        QTest::newRow("backslashes") << "C:\\Windows\\evil.exe"
                                     << "evil.exe";
        QTest::newRow("dot") << "."
                             << "received-file";
        QTest::newRow("dot dot") << ".."
                                 << "received-file";
        QTest::newRow("folder only") << "dir/"
                                     << "received-file";
        QTest::newRow("empty") << ""
                               << "received-file";
        QTest::newRow("control characters") << QStringLiteral("a\x01\tb\x7f.txt") << "ab.txt";
        // U+202E makes the text after it display right to left, so this name would look like
        // "photoexe.jpg" although it ends in .exe. Removing the character lets the real ending
        // show.
        QTest::newRow("direction override") << QStringLiteral("photo\u202Egpj.exe") << "photogpj.exe";
        QTest::newRow("long") << QString(300, QLatin1Char('x')) << QString(255, QLatin1Char('x'));
    }
    void offeredNamesAreMadeSafe()
    {
        QFETCH(QString, offered);
        QTEST(SafeFileName(offered), "safe");
    }
};

// No application object is created; the tests only make direct calls and need no event loop.
QTEST_APPLESS_MAIN(FileProtocolTest)
#include "test_file_protocol.moc"
