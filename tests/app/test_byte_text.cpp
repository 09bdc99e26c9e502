// Texts from list files and peers: how their bytes read on screen and when
// two of them are the same ID.
#include "base/text/ByteText.h"

#include <QTest>

// Each slot ending in _data fills a table, and QtTest runs the slot named without that ending once
// for each row.
class TestByteText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bytesReadAsUtf8ElseWindows1252_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        // True when the bytes are not valid UTF-8 and were read as Windows-1252 instead. Plain
        // ASCII counts as UTF-8, so it gives false.
        QTest::addColumn<bool>("eightBit");
        QTest::newRow("ASCII") << QByteArray("ann@example.org") << QStringLiteral("ann@example.org") << false;
        QTest::newRow("UTF-8") << QByteArray("Ren\xc3\xa9") << QStringLiteral("Ren\u00e9") << false;
        // E9 opens a three-byte UTF-8 sequence, but the text ends there, so all of it falls back
        // to the code page and shows the same letter as the row above.
        QTest::newRow("Windows-1252") << QByteArray("Ren\xe9") << QStringLiteral("Ren\u00e9") << true;
        // Latin-1 would make control characters of 80, 93 and 94, so this row tells the two code
        // pages apart.
        QTest::newRow("1252 euro and quotes")
            << QByteArray("\x80\x93x\x94") << QStringLiteral("\u20ac\u201cx\u201d") << true;
        // Bytes the code page leaves undefined still read as something of their own.
        QTest::newRow("1252 gaps") << QByteArray("\x81\x8d") << QStringLiteral("\u0081\u008d") << true;
        // C3 needs a second byte that never comes. It must show as its own 1252 letter, not as a
        // replacement character.
        QTest::newRow("cut UTF-8 sequence") << QByteArray("a\xc3") << QStringLiteral("a\u00c3") << true;
        QTest::newRow("byte-order mark kept") << QByteArray("\xef\xbb\xbfx") << QStringLiteral("\ufeffx") << false;
        QTest::newRow("empty") << QByteArray() << QString() << false;
        // Long texts are looked at eight bytes at a time: a byte above 0x7F
        // counts wherever it falls, in a full eight or in the rest.
        QTest::newRow("long ASCII") << QByteArray("the quick brown fox 0123456789")
                                    << QStringLiteral("the quick brown fox 0123456789") << false;
        QTest::newRow("UTF-8 in the first eight")
            << QByteArray("ab\xc3\xa9xxxxxxxxxxxx") << QStringLiteral("ab\u00e9xxxxxxxxxxxx") << false;
        // Sixteen bytes fill two eights, and E9 is the last of the three bytes left over.
        QTest::newRow("1252 in the rest")
            << QByteArray("xxxxxxxxxxxxxxxxab\xe9") << QStringLiteral("xxxxxxxxxxxxxxxxab\u00e9") << true;
        // C3 is the eighth byte and A9 the ninth, so one letter straddles the boundary between a
        // full eight and the rest.
        QTest::newRow("UTF-8 at the last byte of eight")
            << QByteArray("xxxxxxx\xc3\xa9") << QStringLiteral("xxxxxxx\u00e9") << false;
    }
    void bytesReadAsUtf8ElseWindows1252()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        const ByteText t = ByteText::fromBytes(bytes);
        QCOMPARE(t.bytes(), bytes);
        QCOMPARE(t.text(), shown);
        QTEST(t.isEightBit(), "eightBit");
        QCOMPARE(ByteText::decode(bytes), shown);
        // A ByteText must still pass wherever a const QString& is wanted, and read there as the
        // same text.
        const QString& asText = t;
        QCOMPARE(asText, shown);
    }

    void typedTextIsUtf8()
    {
        const ByteText t(QStringLiteral("Ren\u00e9e"));
        // The literal is split because e is a hex digit: written together, \xa9e would be one
        // escape.
        QCOMPARE(t.bytes(), QByteArray("Ren\xc3\xa9"
                                       "e"));
        QVERIFY(!t.isEightBit());
        QVERIFY(t
                == ByteText::fromBytes("Ren\xc3\xa9"
                                       "e"));
    }

    void sameIdWithoutRegardToCase_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("ASCII case") << QByteArray("Ann@Example.org") << QByteArray("ann@example.ORG") << true;
        QTest::newRow("UTF-8 case") << QByteArray("J\xc3\xbcrgen") << QByteArray("J\xc3\x9cRGEN") << true;
        QTest::newRow("1252 case") << QByteArray("\xe9t\xe9") << QByteArray("\xc9T\xc9") << true;
        // FF and FE are two different letters in Windows-1252. A decoder that turned both into one
        // replacement character would make these IDs equal.
        QTest::newRow("two 8-bit letters") << QByteArray("\xff"
                                                         "a")
                                           << QByteArray("\xfe"
                                                         "a")
                                           << false;
        // Read alike on screen, but other bytes: another ID to the directory and to peers.
        QTest::newRow("UTF-8 and 1252 of one letter") << QByteArray("Ren\xc3\xa9") << QByteArray("Ren\xe9") << false;
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbfx") << QByteArray("x") << false;
        QTest::newRow("different") << QByteArray("ann") << QByteArray("bob") << false;
    }
    void sameIdWithoutRegardToCase()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, same);
        const ByteText x = ByteText::fromBytes(a), y = ByteText::fromBytes(b);
        QCOMPARE(x.equalsIgnoringCase(y), same);
        QCOMPARE(y.equalsIgnoringCase(x), same);
        QVERIFY(x.equalsIgnoringCase(x));
        // Unlike equalsIgnoringCase, == goes by the exact bytes: in the "ASCII case" row the IDs
        // are the same, yet x == y is false.
        QCOMPARE(x == y, a == b);
    }
};

QTEST_GUILESS_MAIN(TestByteText)
#include "test_byte_text.moc"
