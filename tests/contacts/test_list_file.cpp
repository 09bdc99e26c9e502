// The list file codec: the byte form, round trips and every refusal.
#include "contacts/Chatter.h"
#include "contacts/ListFile.h"

#include <QTest>

namespace {

using ListFile::Records;
using ListFile::Status;

// Port, state and reserved keep what the CChatter constructor gives them, so a test that needs
// other values sets them on the result. The colour is a plain integer with red in the low byte, so
// 255 is pure red.
std::unique_ptr<CChatter> person(const QString& name, const QString& id, unsigned colour = 0,
                                 const QString& address = QString())
{
    auto c = std::make_unique<CChatter>();
    c->SetName(name);
    c->SetId(id);
    c->SetColor(colour);
    c->SetAddress(address);
    return c;
}

// Slashes become spaces and fromHex skips spaces, so both only group the fields for the reader and
// add no byte to the result.
QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace('/', ' ')); }

// Two people: Home / ab / red, then an unnamed cd / black.
const QByteArray kWorkedExample =
    hex("02 00 / FF FF 01 00 08 00 43 43 68 61 74 74 65 72 / 04 48 6F 6D 65 / 02 61 62 / 00 / FF 00 00 00 /"
        " 00 00 00 00 00 00 00 00 00 00 00 00 / 01 80 / 00 / 02 63 64 / 00 / 00 00 00 00 /"
        " 00 00 00 00 00 00 00 00 00 00 00 00");

// These objects must stay in step with kWorkedExample field by field: Write has to turn them into
// those bytes, and Read has to give the same values back.
Records workedExampleRecords()
{
    Records r;
    r.push_back(person(QStringLiteral("Home"), QStringLiteral("ab"), 255));
    r.push_back(person(QString(), QStringLiteral("cd"), 0));
    return r;
}

// The record is moved into the list, which owns it from then on, so a caller must finish setting
// it up first.
Records one(std::unique_ptr<CChatter> c)
{
    Records r;
    r.push_back(std::move(c));
    return r;
}

// The bytes of the example with one byte replaced.
QByteArray patched(qsizetype at, const QByteArray& bytes)
{
    QByteArray b = kWorkedExample;
    // As many bytes are overwritten as are passed in, so the total stays 64 and nothing shifts.
    // Seven bytes patched in at 16 replace 04 48 6F 6D 65 and also the 02 61 that begins the ID.
    b.replace(at, bytes.size(), bytes);
    return b;
}

// Count 2, class marker 14, "Home" 5, "ab" 3, empty address 1 and four integers 16 make 41, the
// offset of the 01 80 that opens the second record. A change to the first record of the example
// must be carried over here.
const qsizetype kSecondTag = 2 + 14 + 5 + 3 + 1 + 16;

}  // namespace

// QFETCH and addColumn carry the status through QVariant, which needs the type declared to Qt's
// meta-type system. The macro has to stand at global scope and ahead of the first use.
Q_DECLARE_METATYPE(ListFile::Status)

class ListFileTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void writesTheWorkedExample()
    {
        // Both sides are turned into spaced hex so that a mismatch prints as readable bytes.
        QCOMPARE(ListFile::Write(workedExampleRecords()).toHex(' '), kWorkedExample.toHex(' '));
    }

    void readsTheWorkedExample()
    {
        const ListFile::ReadResult r = ListFile::Read(kWorkedExample);
        QCOMPARE(r.status, Status::Ok);
        QCOMPARE(r.records.size(), size_t(2));
        QCOMPARE(r.records[0]->GetName(), QStringLiteral("Home"));
        QCOMPARE(r.records[0]->GetId(), QStringLiteral("ab"));
        QCOMPARE(r.records[0]->GetColor(), 255u);
        QCOMPARE(r.records[1]->GetName(), QString());
        QCOMPARE(r.records[1]->GetId(), QStringLiteral("cd"));
        QCOMPARE(r.records[1]->GetColor(), 0u);
        // After success the offset equals the input size, 64 here, which shows that every byte was
        // consumed.
        QCOMPARE(r.offset, kWorkedExample.size());
    }

    void emptyListIsTwoZeroBytes()
    {
        // The count is a 16-bit number, and with no record there is no class marker either, so
        // nothing follows it.
        QCOMPARE(ListFile::Write({}), hex("00 00"));
        const ListFile::ReadResult r = ListFile::Read(hex("00 00"));
        QCOMPARE(r.status, Status::Ok);
        QVERIFY(r.records.empty());
    }

    void textLengthPrefixes_data()
    {
        // A length takes one byte up to 254, FF and 16 bits up to 65533, and FF FF FF and 32 bits
        // from there on. Numbers are stored low byte first: 70000 is 0x11170 and becomes 70 11 01
        // 00.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("prefix");
        QTest::newRow("empty") << QString() << hex("00");
        QTest::newRow("254") << QString(254, QLatin1Char('a')) << hex("FE");
        QTest::newRow("255") << QString(255, QLatin1Char('a')) << hex("FF FF 00");
        QTest::newRow("256") << QString(256, QLatin1Char('a')) << hex("FF 00 01");
        QTest::newRow("65533") << QString(65533, QLatin1Char('a')) << hex("FF FD FF");
        // In the 16-bit form this length would read FF FE FF, which the reader refuses as the
        // wide-text marker, so the long form begins one value earlier than 65535.
        QTest::newRow("65534") << QString(65534, QLatin1Char('a')) << hex("FF FF FF FE FF 00 00");
        QTest::newRow("70000") << QString(70000, QLatin1Char('a')) << hex("FF FF FF 70 11 01 00");
        // The length counts bytes of UTF-8, not characters.
        QTest::newRow("2 characters, 3 bytes") << QStringLiteral("\u00e9a") << hex("03");
        // Each of these characters takes two bytes in UTF-8, so 128 of them pass the one-byte
        // limit that their character count would still fit.
        QTest::newRow("128 characters, 256 bytes") << QString(128, QChar(0x00FC)) << hex("FF 00 01");
    }

    void textLengthPrefixes()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, prefix);
        const QByteArray bytes = ListFile::Write(one(person(text, QStringLiteral("id"))));
        // The name is the first text of a record, directly behind the count and the class marker,
        // so its length prefix starts at 16.
        const qsizetype nameAt = 2 + ListFile::kClassMarkerBytes;
        QCOMPARE(bytes.mid(nameAt, prefix.size()).toHex(' '), prefix.toHex(' '));
        QCOMPARE(bytes.mid(nameAt + prefix.size(), text.toUtf8().size()), text.toUtf8());
        const ListFile::ReadResult r = ListFile::Read(bytes);
        QCOMPARE(r.status, Status::Ok);
        QCOMPARE(r.records.at(0)->GetName(), text);
        // The ID follows the name, so it only comes back right if the reader ended the name at the
        // correct byte.
        QCOMPARE(r.records.at(0)->GetId(), QStringLiteral("id"));
    }

    void textsOf255CharactersInEveryField()
    {
        const QString n(255, QLatin1Char('n')), i(255, QLatin1Char('i')), a(255, QLatin1Char('a'));
        const QByteArray bytes = ListFile::Write(one(person(n, i, 0x123456, a)));
        // Each text: FF FF 00 and 255 bytes; then four integers.
        QCOMPARE(bytes.size(), 2 + ListFile::kClassMarkerBytes + 3 * (3 + 255) + 16);
        // Each text takes 258 bytes, so the prefixes stand at 16, 274 and 532, and the whole list
        // is 16 + 774 + 16 = 806 bytes long.
        QCOMPARE(bytes.mid(2 + 14, 3), hex("FF FF 00"));
        QCOMPARE(bytes.mid(2 + 14 + 258, 3), hex("FF FF 00"));
        QCOMPARE(bytes.mid(2 + 14 + 516, 3), hex("FF FF 00"));
        const ListFile::ReadResult r = ListFile::Read(bytes);
        QCOMPARE(r.status, Status::Ok);
        QCOMPARE(r.records.at(0)->GetName(), n);
        QCOMPARE(r.records.at(0)->GetId(), i);
        QCOMPARE(r.records.at(0)->GetColor(), 0x123456u);
    }

    // Lists written in the Windows code page, or in UTF-8, load and save
    // byte for byte; the screen shows them in either case.
    void eightBitTextsKeepTheirBytes_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QString>("shownName");
        QTest::addColumn<QString>("shownId");
        // E9 at the end of the name and FF in the ID cannot occur like this in UTF-8, so both
        // texts are read by the Windows code page.
        QTest::newRow("Windows-1252") << QByteArray("Ren\xe9") << QByteArray("\xff@x") << QStringLiteral("Ren\u00e9")
                                      << QStringLiteral("\u00ff@x");
        // C3 A9 and C3 BC are valid UTF-8 pairs, so each shows as one letter instead of two code
        // page characters.
        QTest::newRow("UTF-8") << QByteArray("Ren\xc3\xa9") << QByteArray("b\xc3\xbc@x") << QStringLiteral("Ren\u00e9")
                               << QStringLiteral("b\u00fc@x");
        // C3 would need a continuation byte after it but meets an opening bracket, so the whole
        // text falls back to the code page. The byte 81 has no character there and is shown as the
        // control character of the same number.
        QTest::newRow("1252 bytes that are no UTF-8 sequence")
            << QByteArray("\xc3(\x81") << QByteArray("\x80") << QStringLiteral("\u00c3(\u0081")
            << QStringLiteral("\u20ac");
    }
    void eightBitTextsKeepTheirBytes()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, id);
        QByteArray bytes = hex("01 00 / FF FF 01 00 08 00 43 43 68 61 74 74 65 72");
        // The length is written as a single byte, which is the right form only up to 254; the
        // texts of the rows are a few bytes long. The empty third text is the address.
        for (const QByteArray& text : {name, id, QByteArray()}) bytes += char(text.size()) + text;
        // Colour and the three reserved integers, all zero.
        bytes += QByteArray(16, '\0');
        const ListFile::ReadResult r = ListFile::Read(bytes);
        QCOMPARE(r.status, Status::Ok);
        QTEST(r.records.at(0)->GetName().text(), "shownName");
        QTEST(r.records.at(0)->GetId().text(), "shownId");
        // The original bytes must come back, not a fresh encoding of the shown text: a name with
        // E9 would otherwise grow by one byte on each first save.
        QCOMPARE(ListFile::Write(r.records).toHex(' '), bytes.toHex(' '));
    }

    void anEditedTextIsSavedAsUtf8()
    {
        const QByteArray bytes = hex("01 00 / FF FF 01 00 08 00 43 43 68 61 74 74 65 72 / 04 52 65 6E E9 / 01 69 / 00 /"
                                     " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
        ListFile::ReadResult r = ListFile::Read(bytes);
        QCOMPARE(r.status, Status::Ok);
        // The record stays owned by r.records, so the edits made through this reference are what
        // the later Write calls see.
        CChatter& c = *r.records.at(0);
        // Typed back as it reads: nothing changes.
        c.SetName(QStringLiteral("Ren\u00e9"));
        // Setting a text equal to the one already shown keeps the stored E9, so opening and
        // confirming an entry leaves the file unchanged.
        QCOMPARE(ListFile::Write(r.records), bytes);
        // A real change encodes the whole text anew, so the old E9 becomes C3 A9 as well and the
        // two encodings never mix inside one text.
        c.SetName(QStringLiteral("Ren\u00e9e"));
        // The literal is split because a hex escape takes every hex digit that follows, and the
        // letter e is one.
        QCOMPARE(c.GetName().bytes(), QByteArray("Ren\xc3\xa9"
                                                 "e"));
        // The length byte counts the new encoding: R, e, n, C3, A9 and e make 6. The ID behind it
        // is untouched.
        QVERIFY(ListFile::Write(r.records).contains("\x06Ren\xc3\xa9"
                                                    "e\x01i"));
    }

    void seventyThousandRecordsUseTheLongCount()
    {
        Records records;
        for (int k = 0; k < 70000; ++k) {
            // Name, ID and colour all derive from k, so a lost or swapped record would show up in
            // the spot checks below.
            records.push_back(person(QStringLiteral("P%1").arg(k), QStringLiteral("p%1@example.org").arg(k),
                                     static_cast<unsigned>(k)));
        }
        const QByteArray bytes = ListFile::Write(records);
        // FF FF in the 16-bit count announces a 32-bit count, here 70 11 01 00 for 70000.
        QCOMPARE(bytes.left(6), hex("FF FF 70 11 01 00"));
        QCOMPARE(bytes.mid(6, 14), hex("FF FF 01 00 08 00 43 43 68 61 74 74 65 72"));
        const ListFile::ReadResult r = ListFile::Read(bytes);
        QCOMPARE(r.status, Status::Ok);
        QCOMPARE(r.records.size(), size_t(70000));
        // Besides both ends, the two indices around the limit of 16 bits are checked.
        for (int k : {0, 1, 65534, 65535, 69999}) {
            QCOMPARE(r.records[size_t(k)]->GetName(), QStringLiteral("P%1").arg(k));
            QCOMPARE(r.records[size_t(k)]->GetId(), QStringLiteral("p%1@example.org").arg(k));
            QCOMPARE(r.records[size_t(k)]->GetColor(), static_cast<unsigned>(k));
        }
        QCOMPARE(ListFile::Write(r.records), bytes);
    }

    void countJustBelowAndAtTheLongForm_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("prefix");
        // 65534 still fits the short count, FE FF; the other two bytes of the prefix belong to the
        // marker of the first record.
        QTest::newRow("65534") << 65534 << hex("FE FF FF FF");
        // 65535 would itself read FF FF, which is the announcement of the long form, so it is the
        // first count written with 32 bits.
        QTest::newRow("65535") << 65535 << hex("FF FF FF FF 00 00");
    }

    void countJustBelowAndAtTheLongForm()
    {
        QFETCH(int, count);
        QFETCH(QByteArray, prefix);
        Records records;
        for (int k = 0; k < count; ++k) records.push_back(person(QString(), QStringLiteral("x")));
        const QByteArray bytes = ListFile::Write(records);
        // The count, then the class marker's own FF FF.
        QCOMPARE(bytes.left(prefix.size()), prefix);
        const ListFile::ReadResult r = ListFile::Read(bytes);
        QCOMPARE(r.status, Status::Ok);
        QCOMPARE(r.records.size(), size_t(count));
    }

    void reservedValuesAndColourSurviveLoadAndSave()
    {
        const QByteArray bytes =
            hex("01 00 / FF FF 01 00 08 00 43 43 68 61 74 74 65 72 / 01 4E / 01 69 / 00 / EF CD AB 00 /"
                " FF FF FF FF / FF FF FF 7F / 39 30 00 00");
        const ListFile::ReadResult r = ListFile::Read(bytes);
        QCOMPARE(r.status, Status::Ok);
        // EF CD AB 00 read low byte first gives 0x00ABCDEF. The reserved integers are signed, so
        // FF FF FF FF is -1 and 39 30 00 00 is 0x3039, or 12345.
        QCOMPARE(r.records.at(0)->GetColor(), 0x00ABCDEFu);
        QCOMPARE(r.records.at(0)->reserved[0], -1);
        QCOMPARE(r.records.at(0)->reserved[1], 0x7FFFFFFF);
        QCOMPARE(r.records.at(0)->reserved[2], 12345);
        QCOMPARE(ListFile::Write(r.records), bytes);
    }

    void aSavedOnlineRecordLoadsOffline()
    {
        auto c = person(QStringLiteral("Ann"), QStringLiteral("ann@example.org"), 7, QStringLiteral("10.0.0.5"));
        c->SetPort(18234);
        c->SetState(CChatter::OnlineChatting);
        const QByteArray bytes = ListFile::Write(one(std::move(c)));
        // The address does go into the file, as length 8 and its text; it is the loading that
        // drops it. The literal is split so that the digits do not join the escape.
        QVERIFY(bytes.contains(QByteArray("\x08"
                                          "10.0.0.5")));
        const ListFile::ReadResult r = ListFile::Read(bytes);
        QCOMPARE(r.status, Status::Ok);
        const CChatter& loaded = *r.records.at(0);
        // Address, state and port describe a past session, so a loaded record starts without them
        // while ID and name stay.
        QCOMPARE(loaded.GetAddress(), QString());
        QCOMPARE(loaded.GetState(), int(CChatter::Offline));
        QCOMPARE(loaded.GetPort(), 0);
        QCOMPARE(loaded.GetId(), QStringLiteral("ann@example.org"));
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<ListFile::Status>("status");
        // The two records without their count, so that a row can put a count of its own in front.
        const QByteArray tail = kWorkedExample.mid(2);
        QTest::newRow("empty input") << QByteArray() << Status::Truncated;
        QTest::newRow("one byte") << hex("02") << Status::Truncated;
        // Offset 4 is the schema's low byte, behind the count and the FF FF of the class marker.
        QTest::newRow("schema 2") << patched(4, hex("02")) << Status::WrongSchema;
        QTest::newRow("schema 0x8001") << patched(4, hex("01 80")) << Status::WrongSchema;
        // Offset 15 is the last letter of the class name, which starts at 8.
        QTest::newRow("another class name") << patched(15, "d") << Status::WrongClass;
        // The record is complete for its shorter name, so only the name itself can be the reason
        // for refusal.
        QTest::newRow("class name of 7 bytes")
            << hex("01 00 FF FF 01 00 07 00 43 43 68 61 74 74 65 / 01 4E 00 00 / 00000000 00000000 00000000 00000000")
            << Status::WrongClass;
        // The length claims 32767 bytes where eight remain, so the input counts as cut short
        // before any name is compared.
        QTest::newRow("class name longer than the file")
            << hex("01 00 FF FF 01 00 FF 7F 43 43 68 61 74 74 65 72") << Status::Truncated;
        // 01 80 refers back to the first class seen, and at the first record none has been seen
        // yet.
        QTest::newRow("first record with a class reference") << patched(2, hex("01 80")) << Status::BadTag;
        QTest::newRow("reference to an unseen class") << patched(kSecondTag, hex("02 80")) << Status::BadTag;
        // The class may be introduced once only; a full marker in place of the two-byte reference
        // is refused even though it names the right class.
        QTest::newRow("second class marker") << kWorkedExample.left(kSecondTag) + hex("FF FF 01 00 08 00") + "CChatter"
                                                    + kWorkedExample.mid(kSecondTag + 2)
                                             << Status::BadTag;
        QTest::newRow("null entry") << patched(kSecondTag, hex("00 00")) << Status::BadTag;
        QTest::newRow("object reference") << patched(kSecondTag, hex("02 00")) << Status::BadTag;
        QTest::newRow("big object tag") << patched(kSecondTag, hex("FF 7F")) << Status::BadTag;
        // The count is legal in form, but only two records follow it.
        QTest::newRow("count of four billion") << hex("FF FF FF FF FF FF") + tail << Status::Truncated;
        QTest::newRow("count of four billion, nothing else") << hex("FF FF FF FF FF FF") << Status::Truncated;
        QTest::newRow("one record more than present") << patched(0, hex("03")) << Status::Truncated;
        // Reading stops after one record, and the 23 bytes of the second are left over.
        QTest::newRow("one record less than present") << patched(0, hex("01")) << Status::TrailingData;
        QTest::newRow("trailing byte") << kWorkedExample + hex("00") << Status::TrailingData;
        QTest::newRow("trailing record") << kWorkedExample + kWorkedExample.mid(kSecondTag) << Status::TrailingData;
        QTest::newRow("32-bit text length past the end")
            << patched(16, hex("FF FF FF F0 FF FF FF")) << Status::Truncated;
        // The length is 0x1000, or 4096, in an input of 64 bytes.
        QTest::newRow("16-bit text length past the end") << patched(16, hex("FF 00 10")) << Status::Truncated;
        // Fifteen bytes stand where the four integers need sixteen.
        QTest::newRow("last integer cut short")
            << hex("01 00 FF FF 01 00 08 00 43 43 68 61 74 74 65 72 / 00 00 00 / 00000000 00000000 00000000 000000")
            << Status::Truncated;
        // Each number has one accepted form, the shortest; a count of 2 in the long form is
        // refused although its value is clear. Were it accepted, saving would not give the same
        // bytes back.
        QTest::newRow("32-bit count below 65535") << hex("FF FF 02 00 00 00") + tail << Status::NonCanonical;
        QTest::newRow("16-bit length below 255") << patched(16, hex("FF 04 00 48 6F 6D 65")) << Status::NonCanonical;
        QTest::newRow("wide-text marker") << patched(16, hex("FF FE FF")) << Status::NonCanonical;
        QTest::newRow("32-bit length below 65534")
            << patched(16, hex("FF FF FF 04 00 00 00 48 6F 6D 65")) << Status::NonCanonical;
    }

    void refusals()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(ListFile::Status, status);
        const ListFile::ReadResult r = ListFile::Read(bytes);
        // The names are compared instead of the enum values so that a failure prints words.
        QCOMPARE(ListFile::StatusName(r.status), ListFile::StatusName(status));
        // A refused input gives no records at all, not even those read correctly before the fault
        // was met.
        QVERIFY(r.records.empty());
        QVERIFY(r.offset <= bytes.size());
    }

    void everyTruncationIsRefused()
    {
        // The added record has a 300-byte name and a 70000-byte ID, so the cuts also fall inside
        // the 16-bit and the 32-bit length forms.
        Records records = workedExampleRecords();
        records.push_back(person(QString(300, QLatin1Char('L')), QString(70000, QLatin1Char('x'))));
        const QByteArray bytes = ListFile::Write(records);
        // The full input has to be accepted first, or the refusals below would prove nothing.
        QCOMPARE(ListFile::Read(bytes).status, Status::Ok);
        for (qsizetype n = 0; n < bytes.size(); ++n) {
            // A copy of exactly n bytes, so reading past it would be caught by sanitizers.
            const QByteArray prefix(bytes.constData(), n);
            const ListFile::ReadResult r = ListFile::Read(prefix);
            if (r.status == Status::Ok) QFAIL(qPrintable(QStringLiteral("a prefix of %1 bytes was accepted").arg(n)));
            QVERIFY(r.records.empty());
        }
    }
};

// The codec needs no window system, so a core application is enough to run these tests.
QTEST_GUILESS_MAIN(ListFileTest)
#include "test_list_file.moc"
