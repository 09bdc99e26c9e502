// The line client: its terminator scans over byte sequences, and the socket
// against a scripted server on loopback (segments, splits, silence, close).

#include "mailrequests/LineSocket.h"

#include "ScriptedLineServer.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

using LineReply::Mode;

namespace {

using S = ScriptedLineServer;
using Script = QList<ScriptedLineServer::Step>;

// 21 bytes: a status line of 14, a body line of 4 and the closing dot line of 3.
const QByteArray kMultiLine = "+OK 2 octets\r\nhi\r\n.\r\n";

}  // namespace

// Lets QtTest store a Mode in a data column; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Mode)

class LineSocketTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    // ---- the scans
    void scan_data();
    void scan();
    void multiLineCompletesExactlyAtTheFinalLineFeed();

    // ---- on loopback
    void repliesOverSegments_data();
    void repliesOverSegments();
    void twoLinesInOneSegmentComeTogether();
    void silenceReturnsWhatCameWhenTimeRunsOut();
    void closedConnectionEndsTheReadAtOnce_data();
    void closedConnectionEndsTheReadAtOnce();
    void repliesAreCutAtTheirLimit();
    void sendsReachTheServer();
    void connectFailureIsReported();
    void bindsToTheListenAddress();
};

// ---------------------------------------------------------------- the scans

void LineSocketTest::scan_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QByteArray>("bytes");
    // The rows spell out the states. A line read starts at 3, goes to 4 on CR and to 5, complete,
    // on LF. A multi-line read uses 0 for text, 1 after CR, 2 after CR LF, 3 after a dot that
    // opens a line, 4 after the CR behind it and 5 at the end.
    QTest::addColumn<int>("state");
    const Mode L = Mode::Line, M = Mode::MultiLine;
    QTest::newRow("line: nothing") << L << QByteArray() << 3;
    QTest::newRow("line: text") << L << QByteArray("250 ok") << 3;
    QTest::newRow("line: CR") << L << QByteArray("250 ok\r") << 4;
    QTest::newRow("line: CR LF") << L << QByteArray("250 ok\r\n") << 5;
    QTest::newRow("line: bare LF") << L << QByteArray("250 ok\n") << 3;
    QTest::newRow("line: CR then text") << L << QByteArray("a\rb") << 3;
    // The second CR keeps the state at 4, so the LF still completes the line: 3, 4, 4, 5.
    QTest::newRow("line: CR CR LF") << L << QByteArray("a\r\r\n") << 5;
    // State 5 is final; bytes after the end do not change it.
    QTest::newRow("line: stops at the first end") << L << QByteArray("a\r\nb") << 5;
    QTest::newRow("multi: status line only") << M << QByteArray("+OK\r\n") << 2;
    QTest::newRow("multi: dot after line end") << M << QByteArray("+OK\r\n.") << 3;
    QTest::newRow("multi: dot CR") << M << QByteArray("+OK\r\n.\r") << 4;
    QTest::newRow("multi: complete") << M << kMultiLine << 5;
    QTest::newRow("multi: empty body") << M << QByteArray("+OK\r\n.\r\n") << 5;
    // A dot counts only after a CR LF. At the very start there has been none, so this is an
    // ordinary line and ends in 2.
    QTest::newRow("multi: dot line first is just a line") << M << QByteArray(".\r\n") << 2;
    QTest::newRow("multi: dot inside a line") << M << QByteArray("+OK\r\na.\r\n") << 2;
    // The second dot takes the scan from 3 back to ordinary text, so a body line that starts with
    // a dot cannot end the reply.
    QTest::newRow("multi: stuffed dot") << M << QByteArray("+OK\r\n..x\r\n") << 2;
    QTest::newRow("multi: dot then text") << M << QByteArray("+OK\r\n.x") << 0;
    QTest::newRow("multi: bare LF line ends") << M << QByteArray("+OK\n.\n") << 0;
    QTest::newRow("multi: CR CR") << M << QByteArray("+OK\r\r") << 1;
    QTest::newRow("multi: more after the end") << M << (kMultiLine + "+OK next\r\n") << 5;
}

void LineSocketTest::scan()
{
    QFETCH(Mode, mode);
    QFETCH(QByteArray, bytes);
    QFETCH(int, state);
    QCOMPARE(int(LineReply::Scan(mode, LineReply::InitialState(mode), bytes)), state);
    // Byte by byte gives the same state as all at once.
    signed char s = LineReply::InitialState(mode);
    // The state is all that passes from one call to the next, so a reply can be scanned segment by
    // segment without going back over earlier bytes.
    for (char b : bytes) s = LineReply::Scan(mode, s, QByteArray(1, b));
    QCOMPARE(int(s), state);
}

void LineSocketTest::multiLineCompletesExactlyAtTheFinalLineFeed()
{
    // Every split of the reply into three segments: complete after the
    // segment that holds the last byte, never before.
    const Mode m = Mode::MultiLine;
    const qsizetype n = kMultiLine.size();
    // i and j mark the two cuts. For 21 bytes that makes 253 splits, including those with empty
    // parts, where a scan of no bytes must leave the state alone.
    for (qsizetype i = 0; i <= n; ++i) {
        for (qsizetype j = i; j <= n; ++j) {
            signed char s = LineReply::InitialState(m);
            qsizetype seen = 0;
            for (const QByteArray& part : {kMultiLine.left(i), kMultiLine.mid(i, j - i), kMultiLine.mid(j)}) {
                s = LineReply::Scan(m, s, part);
                seen += part.size();
                // Checked after each part, so completing too early fails just as completing too
                // late does. With j equal to n the last part is empty, and the state must stay
                // complete.
                QCOMPARE(s == LineReply::Complete, seen == n);
            }
        }
    }
}

// ---------------------------------------------------------------- on loopback

void LineSocketTest::repliesOverSegments_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QByteArray>("reply");
    const Mode L = Mode::Line, M = Mode::MultiLine;
    QTest::newRow("one line") << L << Script{S::send("220 ready\r\n")} << QByteArray("220 ready\r\n");
    // The pause keeps CR and LF apart: the server sends without delay, so the client sees the CR
    // alone first and has to carry that state over to the next segment.
    QTest::newRow("CR and LF in two segments")
        << L << Script{S::send("250 ok\r"), S::pause(300), S::send("\n")} << QByteArray("250 ok\r\n");
    QTest::newRow("bare LF does not end a line")
        << L << Script{S::send("250-a\n"), S::pause(300), S::send("250 b\r\n")} << QByteArray("250-a\n250 b\r\n");
    QTest::newRow("multi-line in three segments")
        << M << Script{S::send("+OK 2 octets\r"), S::pause(200), S::send("\nhi\r\n."), S::pause(200), S::send("\r\n")}
        << kMultiLine;
    QTest::newRow("multi-line, last LF alone")
        << M << Script{S::send(kMultiLine.chopped(1)), S::pause(300), S::send("\n")} << kMultiLine;
    // The read is not cut at the terminator: what came in the same segment is returned with the
    // reply.
    QTest::newRow("multi-line with more in its segment")
        << M << Script{S::send(kMultiLine + "+OK later")} << (kMultiLine + "+OK later");
}

void LineSocketTest::repliesOverSegments()
{
    QFETCH(Mode, mode);
    QFETCH(Script, script);
    QFETCH(QByteArray, reply);
    S server(script);
    CLineSocket socket;
    QVERIFY(socket.Create());
    QVERIFY(socket.Connect(QStringLiteral("127.0.0.1"), server.port()));
    const QByteArray got = mode == Mode::Line ? socket.ReadReply(10) : socket.ReadMultiLineReply(10);
    QCOMPARE(got, reply);
    // The reply can arrive before the server thread marks its script done.
    QTRY_VERIFY_WITH_TIMEOUT(server.finished(), 5000);
}

void LineSocketTest::twoLinesInOneSegmentComeTogether()
{
    S server({S::send("220 one\r\n250 two\r\n"), S::pause(300), S::send("354 three\r\n")});
    CLineSocket socket;
    // Connects by name and without a Create beforehand, unlike the test above.
    QVERIFY(socket.Connect(QStringLiteral("localhost"), server.port()));
    QCOMPARE(socket.ReadReply(10), QByteArray("220 one\r\n250 two\r\n"));
    // The next read waits for new data, not for the second line again.
    QCOMPARE(socket.ReadReply(10), QByteArray("354 three\r\n"));
}

void LineSocketTest::silenceReturnsWhatCameWhenTimeRunsOut()
{
    S server({S::send("220 half a li")});
    CLineSocket socket;
    QVERIFY(socket.Connect(QStringLiteral("127.0.0.1"), server.port()));
    QElapsedTimer clock;
    clock.start();
    // When time runs out, the partial line is returned and not dropped.
    QCOMPARE(socket.ReadReply(1), QByteArray("220 half a li"));
    // About the limit: 2 passes of 10 polls 50 ms apart.
    QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
    clock.restart();
    // The earlier bytes were already handed out, so this read starts empty and waits its full
    // second. The bound of 900 ms leaves some slack below the nominal 1000.
    QCOMPARE(socket.ReadMultiLineReply(1), QByteArray());
    QVERIFY(clock.elapsed() >= 900);
    QCOMPARE(socket.ReadReply(0), QByteArray());
}

void LineSocketTest::closedConnectionEndsTheReadAtOnce_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::newRow("line") << Mode::Line;
    QTest::newRow("multi-line") << Mode::MultiLine;
}

void LineSocketTest::closedConnectionEndsTheReadAtOnce()
{
    QFETCH(Mode, mode);
    // The pause lets the text arrive on its own before the close.
    S server({S::send("+OK partial"), S::pause(100), S::close()});
    CLineSocket socket;
    QVERIFY(socket.Connect(QStringLiteral("127.0.0.1"), server.port()));
    auto read = [&] { return mode == Mode::Line ? socket.ReadReply(30) : socket.ReadMultiLineReply(30); };
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(read(), QByteArray("+OK partial"));
    // The first read took the text, so nothing is left; the closed connection gives an empty reply
    // without waiting.
    QCOMPARE(read(), QByteArray());
    // Far inside the 30 s limit: the close ended both reads.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
}

void LineSocketTest::repliesAreCutAtTheirLimit()
{
    // Two megabytes without a line end, then the end of the dot line.
    const QByteArray body(2 << 20, 'x');
    const Script script{S::send("+OK list follows\r\n" + body), S::send("\r\n.\r\n")};
    S server(script);
    CLineSocket socket;
    QVERIFY(socket.Connect(QStringLiteral("127.0.0.1"), server.port()));
    // The usual limit ends the reply at 1 MiB.
    const QByteArray cut = socket.ReadMultiLineReply(30);
    QCOMPARE(cut.size(), CLineSocket::MaxReplyBytes);
    QVERIFY(socket.ReplyCut());
    // A larger one, named by the reader, takes it whole.
    CLineSocket second;
    S whole(script);
    QVERIFY(second.Connect(QStringLiteral("127.0.0.1"), whole.port()));
    const QByteArray status = second.ReadReply(30, 4 << 20);
    const QByteArray all = second.ReadMultiLineReply(30, status, 4 << 20);
    QVERIFY(!second.ReplyCut());
    QCOMPARE(all, "+OK list follows\r\n" + body + "\r\n.\r\n");
}

void LineSocketTest::sendsReachTheServer()
{
    // The second reply is held back until the client has spoken, so it cannot arrive together with
    // the greeting.
    S server({S::send("220 hi\r\n"), S::expect("HELO me\r\n"), S::send("250 hello\r\n")});
    CLineSocket socket;
    QVERIFY(socket.Connect(QStringLiteral("127.0.0.1"), server.port()));
    QCOMPARE(socket.ReadReply(10), QByteArray("220 hi\r\n"));
    QCOMPARE(socket.Send("HELO me\r\n"), qint64(9));
    QCOMPARE(socket.ReadReply(10), QByteArray("250 hello\r\n"));
    // The server's wait is bounded and the script goes on even without a match, so the answer
    // alone does not prove what was sent.
    QCOMPARE(server.received(), QByteArray("HELO me\r\n"));
    // Sending nothing succeeds with 0, which callers can tell from the -1 of a failed send.
    QCOMPARE(socket.Send(QByteArray()), qint64(0));
}

void LineSocketTest::connectFailureIsReported()
{
    // A port that is taken but not listened on refuses connections.
    const int reserved = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one; getsockname then reads back which.
    QVERIFY(::bind(reserved, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    socklen_t size = sizeof a;
    ::getsockname(reserved, reinterpret_cast<sockaddr*>(&a), &size);
    const quint16 port = ntohs(a.sin_port);
    // Holds the port until the test ends, so no other process can start listening on it. The guard
    // also closes the socket when a failed check returns early.
    auto release = qScopeGuard([reserved] { ::close(reserved); });
    CLineSocket socket;
    QVERIFY(!socket.Connect(QStringLiteral("127.0.0.1"), port));
    QCOMPARE(socket.LastError(), ECONNREFUSED);
    QVERIFY(!socket.LastErrorText().isEmpty());
    QVERIFY(!socket.IsConnected());
    // A refusal comes from a host that was reached, so it does not count as the network being
    // down.
    QVERIFY(!CLineSocket::IsNetworkDownError(ECONNREFUSED));
    QVERIFY(CLineSocket::IsNetworkDownError(ENETUNREACH));
    QCOMPARE(socket.Send("QUIT\r\n"), qint64(-1));
    // Reads on a socket that never connected come back at once, empty.
    QCOMPARE(socket.ReadReply(30), QByteArray());

    // An empty host name fails too, and its error replaces the ECONNREFUSED of the first attempt.
    QVERIFY(!socket.Connect(QString(), port));
    QCOMPARE(socket.LastError(), EHOSTUNREACH);
}

void LineSocketTest::bindsToTheListenAddress()
{
    S server({S::send("220 hi\r\n")});
    CLineSocket socket(QHostAddress(QStringLiteral("127.0.0.3")));
    QVERIFY(socket.Create());
    QVERIFY(socket.Connect(QStringLiteral("127.0.0.1"), server.port()));
    QCOMPARE(socket.ReadReply(10), QByteArray("220 hi\r\n"));
    QCOMPARE(server.peerAddress(), QStringLiteral("127.0.0.3"));
}

QTEST_GUILESS_MAIN(LineSocketTest)
#include "test_line_socket.moc"
