// The directory client's datagrams and send schedule, without a network.
#include "Fakes.h"

#include "directory/DirectoryDatagram.h"
#include "directory/DirectoryRequest.h"
#include "directory/DirectorySchedule.h"

#include <QTest>

#include <atomic>

namespace {

using parlino::directory::wire::Bytes;

QByteArray toBytes(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())); }

// A view without a copy: the byte array must outlive the span and stay unmodified while it is
// used.
std::span<const std::uint8_t> span(const QByteArray& b)
{
    return {reinterpret_cast<const std::uint8_t*>(b.constData()), size_t(b.size())};
}

// A queue with the requests given, each created at the clock's time.
struct Queue {
    // The list holds raw pointers, so the requests left at the end are freed here. A pointer
    // returned by add() is valid only until a visit deletes that request, as happens to retiring
    // ones.
    ~Queue() { list.deleteAll(); }
    CDirectoryRequest* add(const char* payload, char opcode, int interval, int retries)
    {
        auto* r = new CDirectoryRequest(payload, opcode, interval, retries, clock.now(), 'w');
        list.append(r);
        return r;
    }
    // One worker visit; returns the payloads sent, in order.
    QList<QByteArray> visit()
    {
        QList<QByteArray> sent;
        // The callback records payloads in place of a socket, so a test sees exactly what a visit
        // would send and in which order.
        VisitDirectoryQueue(
            list, clock, [&](const CDirectoryRequest& r) { sent << r.GetPayload(); }, stop);
        return sent;
    }
    LockedObjectList<CDirectoryRequest> list;
    FakeClock clock;
    std::atomic<int> stop{0};
};

}  // namespace

// Works on requests and byte arrays in memory. Each visit() stands for one worker pass, and tests
// let time go by through raising q.clock.seconds.
class TestDirectoryDatagrams : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void requestDatagram_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<char>("opcode");
        QTest::addColumn<QByteArray>("expected");
        // The query for bob: body 3F 62 6F 62 00, sum 370.
        QTest::newRow("query") << QByteArray("bob") << '?' << QByteArray::fromHex("720100003f626f6200");
        // 45 + 98 + 111 + 98 + 0 = 352, or 0x160, stored low byte first as 60 01 00 00.
        QTest::newRow("unregistration") << QByteArray("bob") << '-' << QByteArray::fromHex("600100002d626f6200");
        // Only the registration carries the chat port.
        QTest::newRow("registration") << QByteArray("bob") << 'w'
                                      << QByteArray::fromHex("ac02000077626f6200313832333400");
    }
    void requestDatagram()
    {
        QFETCH(QByteArray, payload);
        QFETCH(char, opcode);
        QFETCH(QByteArray, expected);
        const CDirectoryRequest r(payload, opcode, 60, 5, 0, 'w');
        // The chat port is passed for each row, yet only the registration's expected bytes contain
        // it.
        const auto datagram = BuildRequestDatagram(r, 18234);
        QVERIFY(datagram);
        QCOMPARE(toBytes(*datagram).toHex(), expected.toHex());
    }

    void payloadWithNulIsNotSent()
    {
        // The explicit length keeps the inner NUL; without it the array would end after "a". On
        // the wire that NUL would end the field early and turn "b" into a second one.
        const CDirectoryRequest r(QByteArray("a\0b", 3), '?', 60, 5, 0, 'w');
        QVERIFY(!BuildRequestDatagram(r, 18234));
    }

    void reply_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<char>("opcode");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<int>("port");
        const QByteArray offline = QByteArray::fromHex("720100003f626f6200");  // "?bob"
        QTest::newRow("offline") << offline << true << '?' << QByteArray("bob") << QByteArray() << 0;
        QTest::newRow("online") << frame('?', {"bob", "10.0.0.7", "18234"}) << true << '?' << QByteArray("bob")
                                << QByteArray("10.0.0.7") << 18234;
        QTest::newRow("port not a number") << frame('?', {"bob", "10.0.0.7", "18x"}) << true << '?' << QByteArray("bob")
                                           << QByteArray("10.0.0.7") << 0;
        // 70000 does not fit a 16-bit port. A bad port gives 0 but does not cost the reply its key
        // or address.
        QTest::newRow("port out of range") << frame('?', {"bob", "10.0.0.7", "70000"}) << true << '?'
                                           << QByteArray("bob") << QByteArray("10.0.0.7") << 0;
        QTest::newRow("no port") << frame('?', {"bob", "10.0.0.7"}) << true << '?' << QByteArray("bob")
                                 << QByteArray("10.0.0.7") << 0;
        // The last text has no NUL: read up to the end of the datagram, no further.
        QByteArray open = frame('?', {"bob"}) + "10.0.0.7";
        // The appended text is not covered by the checksum frame() wrote; without a new one the
        // reply would be refused for that reason instead.
        reframe(open);
        QTest::newRow("address without NUL") << open << true << '?' << QByteArray("bob") << QByteArray("10.0.0.7") << 0;
        QByteArray openPort = frame('?', {"bob", "10.0.0.7"}) + "18234";
        reframe(openPort);
        QTest::newRow("port without NUL")
            << openPort << true << '?' << QByteArray("bob") << QByteArray("10.0.0.7") << 18234;
        QByteArray offByOne = offline;
        // The stored sum becomes 371 while the bytes still add up to 370.
        offByOne[0] = char(offByOne[0] + 1);
        QTest::newRow("checksum off by one") << offByOne << false << '\0' << QByteArray() << QByteArray() << 0;
        // 0xE9 counts -23: 119 + 120 - 23 + 0 = 216.
        QTest::newRow("signed byte") << QByteArray::fromHex("d80000007778e900") << true << 'w' << QByteArray("x\xe9")
                                     << QByteArray() << 0;
        // Counting E9 as 233 gives 119 + 120 + 233 = 472, or 0x1D8, where the signed sum is 216.
        QTest::newRow("unsigned sum is wrong")
            << QByteArray::fromHex("d80100007778e900") << false << '\0' << QByteArray() << QByteArray() << 0;
        // Checksum, opcode, one byte of text and its NUL is the shortest reply.
        QTest::newRow("7 bytes") << QByteArray::fromHex("ef000000777800") << true << 'w' << QByteArray("x")
                                 << QByteArray() << 0;
        // The checksum is right, 0x77 for the opcode alone, so the length is what gets this one
        // refused.
        QTest::newRow("6 bytes") << QByteArray::fromHex("770000007700") << false << '\0' << QByteArray() << QByteArray()
                                 << 0;
        QTest::newRow("empty") << QByteArray() << false << '\0' << QByteArray() << QByteArray() << 0;
    }
    void reply()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, kept);
        const auto r = ParseDirectoryReply(span(datagram));
        QCOMPARE(bool(r), kept);
        // A refused datagram has no fields to compare; the remaining columns of such rows are
        // fillers.
        if (!r) return;
        QTEST(r->opcode, "opcode");
        QTEST(r->key, "key");
        QTEST(r->address, "address");
        QTEST(r->port, "port");
    }

    void unansweredRequestSendsItsBurstThenWaits()
    {
        Queue q;
        q.add("ann", '?', 60, 5);
        // The clock stands still here: within a burst the sends are paced by the visits, not by
        // the interval.
        for (int visit = 0; visit < 5; ++visit) QCOMPARE(q.visit(), QList<QByteArray>({"ann"}));
        // Burst used up: the next visit starts a new interval without sending.
        QCOMPARE(q.visit(), QList<QByteArray>());
        // The interval runs from the visit that found the burst used up: at 59 seconds the request
        // still waits, at 60 it is sent.
        q.clock.seconds += 59;
        QCOMPARE(q.visit(), QList<QByteArray>());
        q.clock.seconds += 1;
        QCOMPARE(q.visit(), QList<QByteArray>({"ann"}));
    }

    void answeredRequestWaitsItsInterval()
    {
        Queue q;
        CDirectoryRequest* r = q.add("ann", '?', 60, 5);
        QCOMPARE(q.visit().size(), 1);
        r->Acknowledge(q.clock.now());
        // One try was spent by the visit; the acknowledgement restores the full five and starts
        // the wait.
        QCOMPARE(r->GetRetriesLeft(), 5);
        q.clock.seconds += 59;
        QCOMPARE(q.visit().size(), 0);
        q.clock.seconds += 1;
        QCOMPARE(q.visit().size(), 1);
    }

    void makeDueSendsAtOnceWithAFullBurst()
    {
        Queue q;
        CDirectoryRequest* r = q.add("ann", '?', 60, 5);
        q.visit();
        q.visit();
        r->Acknowledge(q.clock.now());
        r->CountSend();
        // The request has been answered and is waiting. MakeDue must end that wait and restore all
        // five tries, since the clock is not moved before the next visit.
        r->MakeDue(q.clock.now());
        QCOMPARE(r->GetRetriesLeft(), 5);
        QCOMPARE(q.visit().size(), 1);
    }

    void dormantIsSkippedRetiringIsDeletedAfterItsBurst()
    {
        Queue q;
        q.add("old", '-', 0, 5)->SetStatus(CDirectoryRequest::Dormant);
        // An interval of 0 and the same burst as "old", so the status alone decides which of the
        // two is sent.
        q.add("gone", '-', 0, 5)->SetStatus(CDirectoryRequest::Retiring);
        q.add("ann", '?', 60, 5);
        QCOMPARE(q.visit(), QList<QByteArray>({"gone", "ann"}));
        // Starts at 1 because the visit above was the first of the five.
        for (int visit = 1; visit < 5; ++visit) QCOMPARE(q.visit(), QList<QByteArray>({"gone", "ann"}));
        QCOMPARE(q.list.count(), 3);
        // The sixth visit finds both bursts used up: "ann" begins to wait and stays, while "gone"
        // is deleted, taking the count from 3 to 2.
        QCOMPARE(q.visit(), QList<QByteArray>());
        QCOMPARE(q.list.count(), 2);
        QCOMPARE(q.list.at(0)->GetPayload(), QByteArray("old"));
        QCOMPARE(q.list.at(0)->GetStatus(), CDirectoryRequest::Dormant);
    }

    void stopEndsTheVisit()
    {
        Queue q;
        q.add("a", '?', 60, 5);
        q.add("b", '?', 60, 5);
        QList<QByteArray> sent;
        VisitDirectoryQueue(
            q.list, q.clock,
            [&](const CDirectoryRequest& r) {
                sent << r.GetPayload();
                // Set during the first send, so the visit has to look at the flag again before it
                // reaches "b", whose tries must stay untouched.
                q.stop = 1;
            },
            q.stop);
        QCOMPARE(sent, QList<QByteArray>({"a"}));
        QCOMPARE(q.list.at(1)->GetRetriesLeft(), 5);
    }

private:
    // Opcode and NUL-ended fields with their checksum (independent of the
    // code under test, so that it can also build malformed datagrams).
    static QByteArray frame(char opcode, std::initializer_list<QByteArray> fields)
    {
        QByteArray body(1, opcode);
        for (const QByteArray& f : fields) body += f + QByteArray(1, '\0');
        // Four placeholder bytes keep the body at offset 4, where reframe() starts to add.
        QByteArray out(4, '\0');
        out += body;
        reframe(out);
        return out;
    }
    // Writes the checksum of everything after it into the first four bytes.
    static void reframe(QByteArray& datagram)
    {
        qint32 sum = 0;
        // Starting at 4 leaves the old checksum out, so a datagram can be reframed after a change.
        // The cast fixes the sign, as plain char is unsigned on some platforms.
        for (qsizetype i = 4; i < datagram.size(); ++i) sum += qint32(static_cast<signed char>(datagram[i]));
        // Unsigned, so that a negative sum shifts as its two's complement bits. A sum of 370 is
        // written as 72 01 00 00.
        const quint32 u = quint32(sum);
        for (int i = 0; i < 4; ++i) datagram[i] = char((u >> (8 * i)) & 0xFF);
    }
};

QTEST_GUILESS_MAIN(TestDirectoryDatagrams)
#include "test_directory_datagrams.moc"
