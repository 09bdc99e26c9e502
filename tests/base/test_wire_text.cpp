// The tokens of the NUL-framed protocols and the one rule that cuts a text
// to a field's length: 8-bit text is cut where the limit falls, a UTF-8
// character is never split.
#include "base/wire/WireText.h"

#include <QTest>

class TestWireText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cuts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QByteArray>("kept");
        QTest::newRow("short enough") << QByteArray("abc") << 3 << QByteArray("abc");
        QTest::newRow("ASCII") << QByteArray("abcdef") << 4 << QByteArray("abcd");
        QTest::newRow("nothing") << QByteArray("abc") << 0 << QByteArray();
        // "é" in UTF-8 is C3 A9: a limit between its bytes keeps it out.
        QTest::newRow("UTF-8, two bytes split") << QByteArray("ab\xc3\xa9z") << 3 << QByteArray("ab");
        QTest::newRow("UTF-8, two bytes whole") << QByteArray("ab\xc3\xa9z") << 4 << QByteArray("ab\xc3\xa9");
        // "€" is E2 82 AC; "😀" is F0 9F 98 80.
        QTest::newRow("UTF-8, three bytes, one in") << QByteArray("a\xe2\x82\xacz") << 2 << QByteArray("a");
        QTest::newRow("UTF-8, three bytes, two in") << QByteArray("a\xe2\x82\xacz") << 3 << QByteArray("a");
        QTest::newRow("UTF-8, four bytes, three in") << QByteArray("a\xf0\x9f\x98\x80") << 4 << QByteArray("a");
        QTest::newRow("UTF-8 before a lead byte") << QByteArray("\xc3\xa9\xc3\xa9") << 2 << QByteArray("\xc3\xa9");
        // Windows-1252: "é©" is E9 A9, then ASCII. E9 would lead three bytes
        // in UTF-8, but no character is there: the cut keeps both.
        QTest::newRow("8-bit, a high byte then 0xA9") << QByteArray("x\xe9\xa9y") << 3 << QByteArray("x\xe9\xa9");
        QTest::newRow("8-bit, a high byte split off") << QByteArray("x\xe9\xa9y") << 2 << QByteArray("x\xe9");
        // A run of bytes 0x80-0xBF ("€€€€" in Windows-1252) is cut where it is.
        QTest::newRow("8-bit, continuation-like bytes")
            << QByteArray("\x80\x80\x80\x80") << 3 << QByteArray("\x80\x80\x80");
        // A stray byte after a whole UTF-8 character is 8-bit text.
        QTest::newRow("stray byte after a character")
            << QByteArray("\xc3\xa9\xa9\xa9") << 3 << QByteArray("\xc3\xa9\xa9");
        // A character cut short at the end of the text is not a character.
        QTest::newRow("lead byte at the end") << QByteArray("ab\xe2\x82") << 3 << QByteArray("ab\xe2");
        // C0, C1 and F5-FF never lead a UTF-8 character.
        QTest::newRow("byte no UTF-8 has") << QByteArray("a\xc0\xa9z") << 2 << QByteArray("a\xc0");
    }
    void cuts()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, limit);
        QFETCH(QByteArray, kept);
        QCOMPARE(Wire::capped(text, limit).toByteArray(), kept);
    }

    void tokens_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("from");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<int>("end");
        QTest::newRow("first word") << QByteArray("INIT") << 0 << QByteArray("INIT") << 4;
        QTest::newRow("every blank") << QByteArray(" \t\n\v\f\rword rest") << 0 << QByteArray("word") << 10;
        QTest::newRow("from inside") << QByteArray("RQST @Name: ann") << 11 << QByteArray("ann") << 15;
        QTest::newRow("blanks to the end") << QByteArray("a   ") << 1 << QByteArray() << 4;
        QTest::newRow("past the end") << QByteArray("a") << 5 << QByteArray() << 1;
        // A NUL inside a message is no blank; 8-bit bytes are word bytes.
        QTest::newRow("NUL and 8-bit bytes") << QByteArray("a\0\xe9 b", 5) << 0 << QByteArray("a\0\xe9", 3) << 3;
    }
    void tokens()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, from);
        QFETCH(QByteArray, token);
        QFETCH(int, end);
        qsizetype stopped = -1;
        QCOMPARE(Wire::tokenAfterBlanks(text, from, &stopped).toByteArray(), token);
        QCOMPARE(stopped, qsizetype(end));
    }
};

QTEST_APPLESS_MAIN(TestWireText)
#include "test_wire_text.moc"
