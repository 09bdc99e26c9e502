// The advertisement wire format: header, reply, run-length stream and record.
#include "ads/AdRecord.h"

#include <QTest>
#include <QtEndian>

namespace {

// Spells test bytes in hexadecimal. QByteArray::fromHex skips characters that are not hex digits,
// so a typing slip gives different bytes rather than an error.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// 16768 bytes that use every palette index and some long runs.
QByteArray sampleImage()
{
    // The palette part repeats 0 to 255. In each picture row the first 200 pixels are 7, which
    // gives the encoder long runs, and the rest change from pixel to pixel, which forces literals.
    QByteArray image(Ad::ImageBytes, '\0');
    for (int i = 0; i < Ad::PaletteBytes; ++i) image[i] = char(i % 256);
    for (int y = 0; y < Ad::Height; ++y) {
        for (int x = 0; x < Ad::Width; ++x)
            image[Ad::PaletteBytes + y * Ad::Width + x] = char(x < 200 ? 7 : (x + y) % 256);
    }
    return image;
}

// A compressed record whose stream is the given bytes.
QByteArray compressedWire(const QByteArray& stream)
{
    // Keeps the first 320 bytes of a valid record, which travel uncompressed, and puts the given
    // stream in place of the image. A fault in the result therefore lies in the stream alone.
    return Ad::BuildRecord(QStringLiteral("https://example.org/"), sampleImage()).left(Ad::ImageOffset) + stream;
}

}  // namespace

// Tests the wire functions on byte arrays alone, with no sockets or files. Expected bytes are
// mostly written out by hand, so that a mistake shared by a builder and its parser cannot cancel
// itself out.
class TestAdRecord : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void headerFields()
    {
        const QByteArray bytes = Ad::BuildHeader("summer.AD", 1, 4000);
        QCOMPARE(bytes.size(), Ad::HeaderSize);
        // The header opens with its own size as a 16-bit little-endian number.
        QCOMPARE(qFromLittleEndian<quint16>(bytes.constData()), quint16(72));
        // The explicit length of 10 keeps the NUL in the comparison. The name field takes 64 bytes
        // from offset 2, so the next field starts at 66.
        QCOMPARE(bytes.mid(2, 10), QByteArray("summer.AD\0", 10));
        // The flag 1 in two bytes, then 4000, which is 0x0fa0, in four bytes with the lowest
        // first.
        QCOMPARE(bytes.mid(66, 6), hex("0100a00f0000"));
        const std::optional<Ad::Header> h = Ad::ParseHeader(bytes);
        QVERIFY(h);
        QCOMPARE(h->name, QByteArray("summer.AD"));
        QVERIFY(h->compressed);
        QCOMPARE(h->length, 4000);
    }

    // The rows sit on both sides of each limit. A plain length must be exactly 17088, while a
    // compressed one may run from 320 to 320 + 3 * 16768 = 50624.
    void headersTakenOrRefused_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("fault");  // Ad::HeaderFault
        using F = Ad::HeaderFault;
        QTest::newRow("plain") << Ad::BuildHeader("a.AD", 0, 17088) << int(F::None);
        QTest::newRow("flag 2 is plain") << Ad::BuildHeader("a.AD", 2, 17088) << int(F::None);
        QTest::newRow("flag -1 is plain") << Ad::BuildHeader("a.AD", -1, 17088) << int(F::None);
        // The longest name that still leaves a byte for the NUL in its 64-byte field.
        QTest::newRow("63-byte name") << Ad::BuildHeader(QByteArray(63, 'n'), 0, 17088) << int(F::None);
        QTest::newRow("hidden name") << Ad::BuildHeader(".x.AD", 0, 17088) << int(F::None);
        // A colon is refused only as the second character after a letter, as in "C:"; here it is
        // the third.
        QTest::newRow("colon not at a drive") << Ad::BuildHeader("ab:c.AD", 0, 17088) << int(F::None);
        QTest::newRow("longest stream") << Ad::BuildHeader("a.AD", 1, 320 + 3 * 16768) << int(F::None);
        // The header passes because 320 covers the plain part. A record with no stream is refused
        // later, when it is decoded.
        QTest::newRow("empty stream") << Ad::BuildHeader("a.AD", 1, 320) << int(F::None);

        QTest::newRow("empty name") << Ad::BuildHeader("", 0, 17088) << int(F::Name);
        QTest::newRow("no NUL within 64") << Ad::BuildHeader(QByteArray(64, 'n'), 0, 17088) << int(F::Name);
        QTest::newRow("slash") << Ad::BuildHeader("ads/x.AD", 0, 17088) << int(F::Name);
        QTest::newRow("backslash") << Ad::BuildHeader("..\\x.AD", 0, 17088) << int(F::Name);
        QTest::newRow("absolute") << Ad::BuildHeader("/etc/passwd", 0, 17088) << int(F::Name);
        QTest::newRow("drive letter") << Ad::BuildHeader("C:x.AD", 0, 17088) << int(F::Name);
        QTest::newRow("lower drive letter") << Ad::BuildHeader("z:", 0, 17088) << int(F::Name);
        QTest::newRow("dot") << Ad::BuildHeader(".", 0, 17088) << int(F::Name);
        QTest::newRow("dot dot") << Ad::BuildHeader("..", 0, 17088) << int(F::Name);

        QTest::newRow("negative") << Ad::BuildHeader("a.AD", 0, -1) << int(F::Length);
        QTest::newRow("negative compressed") << Ad::BuildHeader("a.AD", 1, -17088) << int(F::Length);
        // The most negative value has no positive counterpart in 32 bits, so a check that flipped
        // the sign would go wrong on it.
        QTest::newRow("most negative") << Ad::BuildHeader("a.AD", 1, INT32_MIN) << int(F::Length);
        QTest::newRow("plain short") << Ad::BuildHeader("a.AD", 0, 17087) << int(F::Length);
        QTest::newRow("plain long") << Ad::BuildHeader("a.AD", 0, 17089) << int(F::Length);
        QTest::newRow("plain zero") << Ad::BuildHeader("a.AD", 0, 0) << int(F::Length);
        QTest::newRow("compressed past the bound") << Ad::BuildHeader("a.AD", 1, 320 + 3 * 16768 + 1) << int(F::Length);
        QTest::newRow("compressed huge") << Ad::BuildHeader("a.AD", 1, INT32_MAX) << int(F::Length);
        QTest::newRow("compressed below its plain part") << Ad::BuildHeader("a.AD", 1, 319) << int(F::Length);
        // A header one byte short is reported as a length fault, although its fields were built
        // from good values.
        QTest::newRow("short header") << Ad::BuildHeader("a.AD", 0, 17088).left(71) << int(F::Length);
    }
    void headersTakenOrRefused()
    {
        QFETCH(QByteArray, header);
        QFETCH(int, fault);
        Ad::HeaderFault why = Ad::HeaderFault::None;
        const std::optional<Ad::Header> h = Ad::ParseHeader(header, &why);
        QCOMPARE(int(why), fault);
        // A header comes back exactly when no fault is reported, so a caller may test either one.
        QCOMPARE(h.has_value(), fault == int(Ad::HeaderFault::None));
    }

    void replies()
    {
        // Two little-endian parts of four bytes: the reply's own size, 8, and then 1 if the ad is
        // held or 0 if not.
        QCOMPARE(Ad::BuildReply(true), hex("0800000001000000"));
        QCOMPARE(Ad::BuildReply(false), hex("0800000000000000"));
        QCOMPARE(Ad::ParseReply(Ad::BuildReply(true)), std::optional<bool>(true));
        QCOMPARE(Ad::ParseReply(Ad::BuildReply(false)), std::optional<bool>(false));
        // Parsing is strict: a wrong size field, a flag other than 0 or 1, and a reply of seven
        // bytes each give no value.
        QVERIFY(!Ad::ParseReply(hex("0900000001000000")));
        QVERIFY(!Ad::ParseReply(hex("0800000002000000")));
        QVERIFY(!Ad::ParseReply(hex("08000000010000")));
    }

    // A nonzero byte c is followed by one byte to repeat c times. A zero is followed by a count
    // and that many bytes to copy. So 03 41 gives AAA and 00 02 42 43 gives BC.
    void runLengthStreams_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("expanded");
        QTest::newRow("the example") << hex("034100024243") << true << hex("4141414243");
        QTest::newRow("empty") << QByteArray() << true << QByteArray();
        // The zero here is the byte being repeated, not the start of a literal; its position
        // decides.
        QTest::newRow("longest run") << hex("ff00") << true << QByteArray(255, '\0');
        QTest::newRow("literals only") << hex("0003010203"
                                              "0001ff")
                                       << true << hex("010203ff");
        // A literal of no bytes is valid and adds nothing, so the run after it must still be read.
        QTest::newRow("empty literal") << hex("0000"
                                              "0241")
                                       << true << hex("4141");
        QTest::newRow("literal of 255") << (hex("00ff") + QByteArray(255, 'x')) << true << QByteArray(255, 'x');
        QTest::newRow("ends after c") << hex("034103") << false << QByteArray();
        QTest::newRow("literal cut short") << hex("00030102") << false << QByteArray();
        QTest::newRow("literal count missing") << hex("00") << false << QByteArray();
    }
    void runLengthStreams()
    {
        QFETCH(QByteArray, stream);
        QFETCH(bool, valid);
        QFETCH(QByteArray, expanded);
        // The limit of 1000 is well above the longest expansion in the table, so a refusal here
        // comes from a malformed stream.
        const std::optional<QByteArray> out = Ad::RunLengthExpand(stream, 1000);
        QCOMPARE(out.has_value(), valid);
        if (valid) QCOMPARE(*out, expanded);
    }

    void expansionStopsAtItsLimit()
    {
        // Reaching the limit exactly is allowed; the next two lines go one byte past it, once with
        // a run and once with a literal.
        QCOMPARE(Ad::RunLengthExpand(hex("0341"), 3), std::optional<QByteArray>(hex("414141")));
        QVERIFY(!Ad::RunLengthExpand(hex("0341"), 2));
        QVERIFY(!Ad::RunLengthExpand(hex("0003414243"), 2));
        // A stream that would spell far more is refused without spelling it.
        QVERIFY(!Ad::RunLengthExpand(QByteArray(40000, char(0xff)), Ad::ImageBytes));
    }

    void encodingRoundTrips_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("image") << sampleImage();
        QTest::newRow("one colour") << QByteArray(Ad::ImageBytes, 'q');
        QByteArray noise(Ad::ImageBytes, '\0');
        // Stepping by 7919 modulo 251 never gives the same value twice in a row, so there is
        // nothing for a run to shorten.
        for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919) % 251);
        QTest::newRow("no runs") << noise;
        QTest::newRow("pairs") << QByteArray("aabbccddeeff");
        // A count is one byte, so 600 needs at least three runs, such as 255 + 255 + 90.
        QTest::newRow("run of 600") << QByteArray(600, 'r');
        QTest::newRow("empty") << QByteArray();
    }
    void encodingRoundTrips()
    {
        QFETCH(QByteArray, bytes);
        const QByteArray stream = Ad::RunLengthEncode(bytes);
        QCOMPARE(Ad::RunLengthExpand(stream, bytes.size()), std::optional<QByteArray>(bytes));
        // Never longer than the literal spelling, so it fits the bound.
        QVERIFY(stream.size() <= bytes.size() + 2 * ((bytes.size() + 254) / 255));
    }

    void recordsDecoded_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<bool>("valid");
        const QByteArray record = Ad::BuildRecord(QStringLiteral("https://example.org/"), sampleImage());
        QTest::newRow("plain") << record << false << true;
        QTest::newRow("plain short") << record.left(17087) << false << false;
        QTest::newRow("plain long") << (record + 'x') << false << false;
        QTest::newRow("compressed") << Ad::EncodeRecord(record, true) << true << true;
        // Every byte as a literal of its own: the longest honest stream.
        QByteArray literals;
        // Three bytes on the wire for one of the image: 3 * 16768 = 50304. The length passed to
        // QByteArray is needed because the text begins with a NUL.
        for (char c : record.mid(Ad::ImageOffset)) literals += QByteArray("\0\1", 2) + c;
        QCOMPARE(literals.size(), Ad::MaxStreamBytes);
        QTest::newRow("one-byte literals") << compressedWire(literals) << true << true;
        // It would still expand to the right image, so its length alone, two bytes past the
        // longest stream, gets it refused.
        QTest::newRow("one empty literal more") << compressedWire(literals + QByteArray(2, '\0')) << true << false;
        // Dropping one whole code leaves a well-formed stream that spells 16767 bytes, one too
        // few.
        QTest::newRow("expands to fewer") << compressedWire(literals.left(literals.size() - 3)) << true << false;
        QTest::newRow("expands past") << compressedWire(literals + hex("0141")) << true << false;
        // The last literal announces a byte that does not come.
        QTest::newRow("ends inside a code") << compressedWire(literals.left(literals.size() - 1)) << true << false;
        // 100 runs of 255 make 25500 bytes, more than an image holds.
        QTest::newRow("runs past") << compressedWire(QByteArray(200, char(0xff))) << true << false;
        QTest::newRow("no stream") << compressedWire(QByteArray()) << true << false;
        QTest::newRow("below the plain part") << record.left(100) << true << false;
    }
    void recordsDecoded()
    {
        QFETCH(QByteArray, wire);
        QFETCH(bool, compressed);
        QFETCH(bool, valid);
        const std::optional<QByteArray> record = Ad::DecodeRecord(wire, compressed);
        QCOMPARE(record.has_value(), valid);
        // A refused record has no value to look at, so the checks below must not be reached.
        if (!valid) return;
        QCOMPARE(record->size(), Ad::RecordSize);
        QCOMPARE(Ad::RecordImage(*record), sampleImage());
        QCOMPARE(Ad::ClickThroughAddress(*record), QStringLiteral("https://example.org/"));
    }

    void recordLayout()
    {
        const QByteArray record = Ad::BuildRecord(QStringLiteral("http://a.example/x"), sampleImage());
        QCOMPARE(record.size(), 17088);
        // The address field follows these 64 bytes and fills 256 more, so the image begins at 320.
        QCOMPARE(record.left(64), QByteArray(64, '\0'));
        QCOMPARE(record.mid(64, 19), QByteArray("http://a.example/x\0", 19));
        QCOMPARE(record.mid(320, 3), hex("000102"));
        // The first pixel, just after the palette: 320 + 768 = 1088.
        QCOMPARE(record.mid(1088, 1), hex("07"));
        // An address field without a NUL ends with the field.
        QByteArray full = record;
        // Replacing 256 bytes with as many keeps the record's size. Reading the address must stop
        // at the field's end and not run on into the image.
        full.replace(64, 256, QByteArray(256, 'w'));
        QCOMPARE(Ad::ClickThroughAddress(full), QString(256, QLatin1Char('w')));
        // Too long an address is cut, leaving room for the NUL.
        const QByteArray cut = Ad::BuildRecord(QString(300, QLatin1Char('u')), sampleImage());
        // Of the 300 characters, 255 remain, and the last byte of the field holds the NUL.
        QCOMPARE(Ad::ClickThroughAddress(cut), QString(255, QLatin1Char('u')));
    }
};

// These functions need no event loop, so the tests run without an application object.
QTEST_APPLESS_MAIN(TestAdRecord)
#include "test_ad_record.moc"
