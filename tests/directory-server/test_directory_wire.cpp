// Unit tests of the directory datagram framing (src/directory/wire).
#include "DirectoryWire.h"

#include <QTest>

#include <stdexcept>

using namespace parlino::directory::wire;

namespace {
Bytes B(std::initializer_list<int> v)
{
    Bytes b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return b;
}
Bytes S(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// A datagram with a stated checksum and a body.
Bytes WithSum(std::int32_t sum, const Bytes& body)
{
    const auto u = static_cast<std::uint32_t>(sum);
    return Cat(B({int(u & 0xFF), int((u >> 8) & 0xFF), int((u >> 16) & 0xFF), int(u >> 24)}), body);
}
}  // namespace

Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(ParseStatus)

class DirectoryWireTest : public QObject
{
    Q_OBJECT
private slots:
    void checksum_data()
    {
        QTest::addColumn<Bytes>("body");
        QTest::addColumn<int>("sum");
        QTest::newRow("empty") << Bytes{} << 0;
        QTest::newRow("query bob") << B({0x3F, 0x62, 0x6F, 0x62, 0x00}) << 370;
        QTest::newRow("0xE9 counts -23") << B({0xE9}) << -23;
        QTest::newRow("0x80 counts -128") << B({0x80}) << -128;
        QTest::newRow("0xFF counts -1") << B({0xFF}) << -1;
        QTest::newRow("0x7F counts 127") << B({0x7F}) << 127;
        QTest::newRow("mixed") << B({'w', 0xE9, 0xE9, 0x00}) << 119 - 46;
    }
    void checksum()
    {
        QFETCH(Bytes, body);
        QFETCH(int, sum);
        QCOMPARE(Checksum(body), sum);
    }

    void frameExample()
    {
        // The worked example of the datagram format.
        const Bytes framed = FrameDatagram(B({0x3F, 0x62, 0x6F, 0x62, 0x00}));
        QCOMPARE(framed, B({0x72, 0x01, 0x00, 0x00, 0x3F, 0x62, 0x6F, 0x62, 0x00}));
        QCOMPARE(BuildQuery("bob"), framed);
    }

    void negativeChecksumIsLittleEndianTwosComplement()
    {
        const Bytes framed = FrameDatagram(B({0xE9}));
        QCOMPARE(framed, B({0xE9, 0xFF, 0xFF, 0xFF, 0xE9}));
    }

    void builders()
    {
        QCOMPARE(BuildBody('?', {"bob"}), S(std::string_view("?bob\0", 5)));
        QCOMPARE(BuildBody('?', {"bob", "10.0.0.7", "18234"}), S(std::string_view("?bob\0"
                                                                                  "10.0.0.7\0"
                                                                                  "18234\0",
                                                                                  20)));
        QCOMPARE(MakeRegistrationPayload("alice", ""), std::string("alice"));
        QCOMPARE(MakeRegistrationPayload("alice", "pw"), std::string("alice\x01pw"));
        QCOMPARE(PayloadSeparator, std::uint8_t{0x01});
        const Bytes regBytes = BuildRegistration('w', "alice", "pw");
        const auto reg = ParseDatagram(regBytes);
        QVERIFY(reg.ok());
        QCOMPARE(reg.opcode, std::uint8_t{'w'});
        QCOMPARE(reg.fields.size(), std::size_t{2});
        QCOMPARE(reg.fields[0], std::string_view("alice\x01pw"));
        QCOMPARE(reg.fields[1], std::string_view("18234"));
        const Bytes noWordBytes = BuildRegistration('w', "alice", "");
        const auto noWord = ParseDatagram(noWordBytes);
        QCOMPARE(noWord.fields[0], std::string_view("alice"));
        const Bytes unreg = BuildUnregistration("alice");
        QCOMPARE(ParseDatagram(unreg).opcode, std::uint8_t{'-'});
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, BuildBody('?', {std::string_view("a\0b", 3)}));
    }

    void splitPayload()
    {
        auto p = SplitRegistrationPayload("alice\x01pw");
        QCOMPARE(p.id, std::string_view("alice"));
        QCOMPARE(p.word, std::string_view("pw"));
        QVERIFY(p.hasSeparator);
        p = SplitRegistrationPayload("alice");
        QCOMPARE(p.id, std::string_view("alice"));
        QVERIFY(p.word.empty());
        QVERIFY(!p.hasSeparator);
        p = SplitRegistrationPayload("alice\x01");
        QVERIFY(p.word.empty());
        QVERIFY(p.hasSeparator);
    }

    void parse_data()
    {
        QTest::addColumn<Bytes>("datagram");
        QTest::addColumn<ParseStatus>("status");
        QTest::addColumn<int>("fields");
        QTest::newRow("nothing") << Bytes{} << ParseStatus::TooShort << 0;
        QTest::newRow("4 bytes") << B({0, 0, 0, 0}) << ParseStatus::TooShort << 0;
        QTest::newRow("5 bytes") << FrameDatagram(B({'?'})) << ParseStatus::TooShort << 0;
        QTest::newRow("6 bytes") << FrameDatagram(B({'?', 0})) << ParseStatus::TooShort << 0;
        QTest::newRow("7 bytes") << FrameDatagram(B({'?', 'a', 0})) << ParseStatus::Ok << 1;
        QTest::newRow("7 bytes, no NUL") << FrameDatagram(B({'w', 'a', 'b'})) << ParseStatus::Unterminated << 0;
        QTest::newRow("checksum off by one")
            << WithSum(371, B({0x3F, 0x62, 0x6F, 0x62, 0x00})) << ParseStatus::BadChecksum << 0;
        QTest::newRow("checksum off by one, negative")
            << WithSum(-22, B({'-', 0xE9, 0x00})) << ParseStatus::BadChecksum << 0;
        QTest::newRow("0xE9 counted negative") << WithSum('-' - 23, B({'-', 0xE9, 0x00})) << ParseStatus::Ok << 1;
        QTest::newRow("0xE9 counted positive is wrong")
            << WithSum('-' + 233, B({'-', 0xE9, 0x00})) << ParseStatus::BadChecksum << 0;
        QTest::newRow("missing last NUL")
            << FrameDatagram(S(std::string_view("?bob\0x", 6))) << ParseStatus::Unterminated << 1;
        QTest::newRow("empty fields") << FrameDatagram(S(std::string_view("?\0\0\0", 4))) << ParseStatus::Ok << 3;
        QTest::newRow("three fields") << FrameDatagram(S(std::string_view("?bob\0"
                                                                          "1.2.3.4\0"
                                                                          "5\0",
                                                                          15)))
                                      << ParseStatus::Ok << 3;
        QTest::newRow("too many fields") << FrameDatagram(S(std::string_view("?a\0b\0c\0d\0e\0f\0g\0h\0i\0", 19)))
                                         << ParseStatus::TooManyFields << int(MaxFields);
        QTest::newRow("eight fields") << FrameDatagram(S(std::string_view("?a\0b\0c\0d\0e\0f\0g\0h\0", 17)))
                                      << ParseStatus::Ok << int(MaxFields);
    }
    void parse()
    {
        QFETCH(Bytes, datagram);
        QFETCH(ParseStatus, status);
        QFETCH(int, fields);
        const auto p = ParseDatagram(datagram);
        QCOMPARE(int(p.status), int(status));
        QCOMPARE(int(p.fields.size()), fields);
        QCOMPARE(p.ok(), status == ParseStatus::Ok);
        QVERIFY(ToString(p.status)[0] != '?');
    }

    void parseGivesViewsIntoInput()
    {
        const Bytes d = BuildDatagram('?', {"bob", "10.0.0.7", "18234"});
        const auto p = ParseDatagram(d);
        QVERIFY(p.ok());
        QCOMPARE(p.opcode, std::uint8_t{'?'});
        QCOMPARE(p.fields[0], std::string_view("bob"));
        QCOMPARE(p.fields[1], std::string_view("10.0.0.7"));
        QCOMPARE(p.fields[2], std::string_view("18234"));
        const auto* begin = reinterpret_cast<const char*>(d.data());
        QVERIFY(p.fields[2].data() + p.fields[2].size() < begin + d.size());
    }

    void unterminatedKeepsWhatItFound()
    {
        // A "w" reply may carry any text, with or without a NUL.
        const Bytes d = FrameDatagram(S("whello"));
        const auto p = ParseDatagram(d);
        QCOMPARE(int(p.status), int(ParseStatus::Unterminated));
        QCOMPARE(p.opcode, std::uint8_t{'w'});
        QCOMPARE(p.unterminated, std::string_view("hello"));
    }

    void neverReadsPastTheInput()
    {
        // Every prefix of a valid datagram is parsed without reading beyond it
        // (the sanitizer builds and the fuzz target check the memory side).
        const Bytes d = BuildDatagram('?', {"bob", "10.0.0.7", "18234"});
        for (std::size_t n = 0; n <= d.size(); ++n) {
            const Bytes prefix(d.begin(), d.begin() + static_cast<long>(n));
            const auto p = ParseDatagram(prefix);
            if (n < d.size())
                QVERIFY(!p.ok());
            else
                QVERIFY(p.ok());
        }
    }

    void marked_data()
    {
        // Each row: a body (framed by the test), whether it is a marked datagram
        // of ours, and then its cookie, kind and number of fields after the kind.
        QTest::addColumn<Bytes>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("cookie");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("args");
        auto Z = [](std::string_view s) { return S(s); };
        QTest::newRow("cookie request") << Z(std::string_view("+P1\0\0", 5)) << true << QByteArray() << 0 << 0;
        QTest::newRow("cookie reply") << Z(std::string_view("+P1\0"
                                                            "0123456789abcdef\0",
                                                            21))
                                      << true << QByteArray("0123456789abcdef") << 0 << 0;
        QTest::newRow("marked query") << Z(std::string_view("+P1\0"
                                                            "0123456789abcdef\0?\0bob\0",
                                                            27))
                                      << true << QByteArray("0123456789abcdef") << int('?') << 1;
        QTest::newRow("marked registration, no cookie") << Z(std::string_view("+P1\0\0w\0ann\0"
                                                                              "18234\0",
                                                                              17))
                                                        << true << QByteArray() << int('w') << 2;
        QTest::newRow("other tag") << Z(std::string_view("+P2\0\0", 5)) << false << QByteArray() << 0 << 0;
        QTest::newRow("tag only") << Z(std::string_view("+P1\0", 4)) << false << QByteArray() << 0 << 0;
        QTest::newRow("cookie too short") << Z(std::string_view("+P1\0"
                                                                "0123\0",
                                                                9))
                                          << false << QByteArray() << 0 << 0;
        QTest::newRow("cookie upper case") << Z(std::string_view("+P1\0"
                                                                 "0123456789ABCDEF\0",
                                                                 21))
                                           << false << QByteArray() << 0 << 0;
        QTest::newRow("kind of two bytes") << Z(std::string_view("+P1\0\0ww\0", 8)) << false << QByteArray() << 0 << 0;
        QTest::newRow("empty kind") << Z(std::string_view("+P1\0\0\0", 6)) << false << QByteArray() << 0 << 0;
        QTest::newRow("plain query") << Z(std::string_view("?P1\0\0", 5)) << false << QByteArray() << 0 << 0;
    }
    void marked()
    {
        QFETCH(Bytes, body);
        QFETCH(bool, ok);
        QFETCH(QByteArray, cookie);
        QFETCH(int, kind);
        QFETCH(int, args);
        const Bytes d = FrameDatagram(body);
        const auto m = ReadMarked(ParseDatagram(d));
        QCOMPARE(m.has_value(), ok);
        if (!m) return;
        QCOMPARE(QByteArray(m->cookie.data(), qsizetype(m->cookie.size())), cookie);
        QCOMPARE(int(m->kind), kind);
        QCOMPARE(int(m->args.size()), args);
    }

    void markedBuilders()
    {
        // The builders write what the reader takes, and nothing a plain server
        // would mistake for one of its requests.
        QCOMPARE(BuildCookieRequest(), FrameDatagram(S(std::string_view("+P1\0\0", 5))));
        QCOMPARE(BuildCookieReply("0123456789abcdef"), FrameDatagram(S(std::string_view("+P1\0"
                                                                                        "0123456789abcdef\0",
                                                                                        21))));
        const std::string_view args[] = {"ann\x01pw", "18234", "00112233445566778899aabbccddeeff"};
        const Bytes d = BuildMarked("0123456789abcdef", 'w', args);
        const auto parsed = ParseDatagram(d);
        const auto m = ReadMarked(parsed);
        QVERIFY(m);
        QCOMPARE(m->kind, std::uint8_t{'w'});
        QCOMPARE(m->args.size(), std::size_t{3});
        QCOMPARE(m->args[0], args[0]);
        QCOMPARE(m->args[2], args[2]);
        QCOMPARE(parsed.opcode, OpMarked);
        QVERIFY(IsHexText("00ff", 4) && !IsHexText("00ff", 5) && !IsHexText("00fg", 4));
    }

    void keyText()
    {
        QCOMPARE(KeyText(BuildDatagram('?', {"bob", "1.2.3.4", "5"})), std::string_view("bob"));
        QCOMPARE(KeyText(FrameDatagram(S("whello"))), std::string_view("hello"));
        QCOMPARE(KeyText(B({1, 2, 3})), std::string_view());
        QCOMPARE(KeyText(B({1, 2, 3, 4, 5})), std::string_view());
    }
};

QTEST_APPLESS_MAIN(DirectoryWireTest)
#include "test_directory_wire.moc"
