// NUL framing: messages split at any byte and merged in one chunk come out
// whole and in order; a message past the cap is an overflow.
#include "base/wire/NulFramer.h"

#include <QTest>

namespace {

// Takes complete messages out until next() reports something else, and hands that final status to
// the caller on request: NeedMore or Overflow. An unfinished tail stays in the framer for the next
// feed.
QList<QByteArray> drain(NulFramer& f, NulFramer::Status* last = nullptr)
{
    QList<QByteArray> out;
    QByteArray m;
    NulFramer::Status s;
    while ((s = f.next(m)) == NulFramer::Status::Message) out << m;
    if (last) *last = s;
    return out;
}

}  // namespace

class NulFramerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void splitAnywhere()
    {
        // QByteArrayLiteral takes its length from the array, so the NULs inside count. Two in a
        // row stand for an empty message, which must be delivered and not skipped.
        const QByteArray stream = QByteArrayLiteral("INIT\0CHAT hello\0\0QUIT\0");
        const QList<QByteArray> expected = {"INIT", "CHAT hello", "", "QUIT"};
        // The stream has 22 bytes, so 23 cuts are tried, with an empty first or second part at the
        // ends. At cut 7 the first drain gives INIT and holds back "CH".
        for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
            NulFramer f;
            f.feed(QByteArrayView(stream).first(cut));
            QList<QByteArray> got = drain(f);
            f.feed(QByteArrayView(stream).sliced(cut));
            got += drain(f);
            QCOMPARE(got, expected);
            QCOMPARE(f.buffered(), 0);
        }
    }

    void byteByByte()
    {
        const QByteArray stream = QByteArrayLiteral("CHAT a\0CHAT bb\0CHAT c");
        NulFramer f;
        QList<QByteArray> got;
        for (char c : stream) {
            // The view points at the loop variable, so the framer has to keep the byte itself.
            f.feed(QByteArrayView(&c, 1));
            got += drain(f);
        }
        QCOMPARE(got, (QList<QByteArray>{"CHAT a", "CHAT bb"}));
        // "CHAT c" has no NUL yet: its 6 bytes wait and are not handed out.
        QCOMPARE(f.buffered(), 6);
    }

    void capsAMessage_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("terminated");
        QTest::addColumn<bool>("overflow");
        // The cap counts the message without its NUL, so 16 fit exactly. Byte 17 is too many even
        // before a terminator arrives.
        QTest::newRow("at the cap, complete") << 16 << true << false;
        QTest::newRow("at the cap, unfinished") << 16 << false << false;
        QTest::newRow("past the cap, complete") << 17 << true << true;
        QTest::newRow("past the cap, unfinished") << 17 << false << true;
    }
    void capsAMessage()
    {
        QFETCH(int, length);
        QFETCH(bool, terminated);
        QFETCH(bool, overflow);
        NulFramer f(16);
        f.feed("ok");
        // As a plain C string "\0" would have length zero; the literal form really feeds one NUL.
        f.feed(QByteArrayLiteral("\0"));
        QByteArray body(length, 'x');
        if (terminated) body.append('\0');
        // In pieces, so the cap holds whatever the chunking.
        for (qsizetype i = 0; i < body.size(); i += 5)
            f.feed(QByteArrayView(body).sliced(i, qMin<qsizetype>(5, body.size() - i)));
        NulFramer::Status last;
        const QList<QByteArray> got = drain(f, &last);
        // The complete message before the long one is still delivered, even in the overflow rows.
        // The cap applies per message: "ok", its NUL and 16 more bytes make 19 in the buffer
        // without an overflow.
        QCOMPARE(got.value(0), QByteArray("ok"));
        QCOMPARE(last == NulFramer::Status::Overflow, overflow);
        if (!overflow && terminated) QCOMPARE(got.value(1), QByteArray(length, 'x'));
    }

    void clearForgetsEverything()
    {
        NulFramer f;
        f.feed(QByteArrayLiteral("CHAT a\0CHAT b\0CHAT c"));
        QByteArray m;
        QCOMPARE(f.next(m), NulFramer::Status::Message);
        // One whole message and one partial are still waiting here. A leftover would show below,
        // as "CHAT b" or as "CHAT cQUIT".
        f.clear();
        QCOMPARE(f.buffered(), 0);
        f.feed(QByteArrayLiteral("QUIT\0"));
        QCOMPARE(drain(f), QList<QByteArray>{"QUIT"});
    }

    void manyMessagesKeepTheBufferSmall()
    {
        NulFramer f;
        const QByteArray one = QByteArrayLiteral("CHAT 0123456789\0");
        // Each round passes 16 + 9 + 1 = 26 bytes, 260,000 in all, and the buffer is never empty
        // between the first feed and the closing NUL. Consumed bytes must go while the partial
        // message stays whole.
        for (int i = 0; i < 10000; ++i) {
            f.feed(one + QByteArray("CHAT part"));
            QByteArray m;
            QCOMPARE(f.next(m), NulFramer::Status::Message);
            QCOMPARE(f.next(m), NulFramer::Status::NeedMore);
            f.feed(QByteArrayLiteral("\0"));
            QCOMPARE(f.next(m), NulFramer::Status::Message);
            QCOMPARE(m, QByteArray("CHAT part"));
        }
        QCOMPARE(f.buffered(), 0);
    }
};

QTEST_GUILESS_MAIN(NulFramerTest)
#include "test_nul_framer.moc"
