#include "base/keyring/KeyringWire.h"

#include <QTest>

#include <QtEndian>

using namespace KeyringWire;

// The frames the program and its keyring helper exchange.
class TestKeyringWire : public QObject
{
    Q_OBJECT

private:
    // Makes a header with no payload behind it; a length of 3 gives the bytes 0, 0, 0, 3. The
    // array may start uninitialized because the conversion fills all four bytes.
    static QByteArray lengthHeader(quint32 length)
    {
        QByteArray h(4, Qt::Uninitialized);
        qToBigEndian(length, h.data());
        return h;
    }
    // Drops the length header, which the decode functions do not expect.
    static QByteArray payloadOf(const QByteArray& frame) { return frame.mid(4); }

private Q_SLOTS:
    void messagesSurviveTheirFrames_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("value");
        QTest::newRow("read") << int(Op::Read) << QString();
        QTest::newRow("write") << int(Op::Write) << QStringLiteral("ed25519-seed:0123456789abcdef");
        // A delete is a write with no value; there is no separate operation for it.
        QTest::newRow("delete") << int(Op::Write) << QString();
        // Mixes characters of different UTF-8 lengths with one that takes a surrogate pair in
        // QString, so a narrower encoding would lose text.
        QTest::newRow("not Latin-1") << int(Op::Write) << QStringLiteral("Zoë ключ 鍵 \U0001F511");
    }
    void messagesSurviveTheirFrames()
    {
        QFETCH(int, op);
        QFETCH(QString, value);
        Request request{77, static_cast<Op>(op), QStringLiteral("Parlino"), QStringLiteral("SecurityWord"), value};
        const auto back = decodeRequest(payloadOf(encode(request)));
        // A failed QVERIFY leaves the test function, so the result is not dereferenced when
        // decoding failed.
        QVERIFY(back);
        QCOMPARE(back->id, 77u);
        QCOMPARE(int(back->op), op);
        QCOMPARE(back->service, request.service);
        QCOMPARE(back->key, request.key);
        // QString treats null and empty as equal, so a null value may come back as an empty one.
        QCOMPARE(back->value, value);

        // The value travels with each result, even with NotFound; the format does not tie one to
        // the other.
        for (Result result : {Result::Ok, Result::NotFound, Result::Unavailable}) {
            const auto reply = decodeReply(payloadOf(encode(Reply{9, result, value})));
            QVERIFY(reply);
            QCOMPARE(reply->id, 9u);
            QCOMPARE(int(reply->result), int(result));
            QCOMPARE(reply->value, value);
        }
    }

    // What is not a whole message of its kind is refused, never half read.
    void malformedPayloadsAreRefused_data()
    {
        // Both payloads are valid, so each row derived from them is refused for the one thing
        // changed in it.
        const QByteArray request =
            payloadOf(encode(Request{1, Op::Read, QStringLiteral("s"), QStringLiteral("k"), {}}));
        const QByteArray reply = payloadOf(encode(Reply{1, Result::Ok, QStringLiteral("v")}));
        QByteArray badOp = request;
        // Bytes 0 to 3 hold the id, so index 4 is the operation. In a reply the same place holds
        // the result.
        badOp[4] = char(7);
        QByteArray badResult = reply;
        badResult[4] = char(3);
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("asRequest");
        QTest::newRow("empty request") << QByteArray() << true;
        QTest::newRow("empty reply") << QByteArray() << false;
        QTest::newRow("request cut short") << request.left(request.size() - 1) << true;
        QTest::newRow("reply cut short") << reply.left(reply.size() - 1) << false;
        // A decoder must use up the whole payload; one that stopped after the last field would
        // accept this row.
        QTest::newRow("request with bytes after it") << request + "x" << true;
        QTest::newRow("reply with bytes after it") << reply + "x" << false;
        QTest::newRow("unknown operation") << badOp << true;
        QTest::newRow("unknown result") << badResult << false;
        // Read as a reply, "hell" would be the id and "o", 111, the result, which is no known
        // result.
        QTest::newRow("text") << QByteArray("hello, keyring") << false;
    }
    void malformedPayloadsAreRefused()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, asRequest);
        if (asRequest) {
            QVERIFY(!decodeRequest(payload));
        } else {
            QVERIFY(!decodeReply(payload));
        }
    }

    void framesAreCutFromAnyChunks()
    {
        const QByteArray one = encode(Reply{1, Result::Ok, QStringLiteral("first")});
        const QByteArray two = encode(Reply{2, Result::NotFound, {}});
        const QByteArray stream = one + two;
        // Byte by byte, then both frames in one piece.
        FrameReader slow;
        QList<QByteArray> got;
        QByteArray payload;
        // Each byte is followed by a drain, so the reader meets every possible split, including
        // those inside a length header.
        for (char c : stream) {
            slow.append(QByteArray(1, c));
            while (slow.next(&payload) == FrameReader::State::Frame) got << payload;
        }
        QCOMPARE(got, QList<QByteArray>({payloadOf(one), payloadOf(two)}));
        QVERIFY(!slow.holdsBytes());

        FrameReader fast;
        // Three bytes are less than a header, so the reader cannot yet know the third frame's
        // length and has to keep them for later.
        fast.append(stream + one.left(3));
        QCOMPARE(fast.next(&payload), FrameReader::State::Frame);
        QCOMPARE(payload, payloadOf(one));
        // One call hands out one frame, so callers repeat next until it stops returning Frame.
        QCOMPARE(fast.next(&payload), FrameReader::State::Frame);
        QCOMPARE(payload, payloadOf(two));
        QCOMPARE(fast.next(&payload), FrameReader::State::NeedMore);
        QVERIFY(fast.holdsBytes());
    }

    void aFrameOfTheWrongKindBreaksTheStream()
    {
        FrameReader reader;
        reader.append(encode(Reply{4, Result::NotFound, {}}));
        // The length is in order here; it is decoding the payload as a reply that fails.
        reader.append(encode(Request{5, Op::Read, QStringLiteral("s"), QStringLiteral("k"), {}}));
        Reply reply;
        QCOMPARE(reader.next(&reply), FrameReader::State::Frame);
        QCOMPARE(reply.id, quint32(4));
        QCOMPARE(reply.result, Result::NotFound);
        // A whole frame, but a request where a reply was asked for.
        QCOMPARE(reader.next(&reply), FrameReader::State::Broken);
    }

    void lengthsOverTheBoundBreakTheStream_data()
    {
        QTest::addColumn<quint32>("length");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("at the bound") << quint32(MaxPayload) << true;
        QTest::newRow("one over") << quint32(MaxPayload + 1) << false;
        // As a signed 32-bit number this would be -1 and slip under an upper bound, so the
        // comparison has to be unsigned.
        QTest::newRow("4 GiB") << quint32(0xFFFFFFFF) << false;
        // The four characters read as 0x6E6F7420, about 1.8 billion, so plain text in place of a
        // frame is refused at its first four bytes.
        QTest::newRow("text read as a length") << qFromBigEndian<quint32>("not ") << false;
    }
    void lengthsOverTheBoundBreakTheStream()
    {
        QFETCH(quint32, length);
        QFETCH(bool, accepted);
        FrameReader reader;
        QByteArray payload;
        // Refused on its header alone, before any of the bytes it announces.
        reader.append(lengthHeader(length));
        // A length exactly at the bound is allowed, and the reader then waits for the payload.
        QCOMPARE(reader.next(&payload), accepted ? FrameReader::State::NeedMore : FrameReader::State::Broken);
        if (accepted) return;
        // Nothing after a broken length is taken for a frame.
        reader.append(encode(Reply{1, Result::Ok, {}}));
        // The appended frame is valid by itself, but after a bad length its start cannot be known.
        // The reader also keeps none of its bytes, so a broken stream does not pile up in memory.
        QCOMPARE(reader.next(&payload), FrameReader::State::Broken);
        QVERIFY(!reader.holdsBytes());
    }
};

QTEST_GUILESS_MAIN(TestKeyringWire)
#include "test_keyring_wire.moc"
