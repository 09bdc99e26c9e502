// Ad delivery against a scripted ad server on loopback: the stages, the
// cache, and the connections a hostile server cannot abuse.
#include "ScriptedAdServer.h"

#include "ads/AdDelivery.h"
#include "ads/AdListenSocket.h"
#include "ads/AdRecord.h"
#include "ads/AdSocket.h"
#include "base/net/ServiceListener.h"
#include "base/wire/ByteBudget.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

const QHostAddress kAddress(QStringLiteral("127.0.4.1"));

// A delivery listening on 127.0.4.1:18233 with its cache in a folder of its own.
struct Fixture {
    // Declaration order matters: folder is built from dir, and the callback given to delivery
    // reads folder, so both come before delivery. The Ads folder is not created here, which lets a
    // test check whether the program made it.
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("Ads"));
    AdDelivery delivery;
    QList<QByteArray> shown;
    bool listening = false;

    explicit Fixture(std::chrono::milliseconds stageTimeout = AdDelivery::StageTimeout, ByteBudget* budget = nullptr)
        : delivery(AdDelivery::Context{budget, [this] { return folder; }})
    {
        delivery.setStageTimeout(stageTimeout);
        QObject::connect(&delivery, &AdDelivery::adDelivered, [this](const QByteArray& r) { shown << r; });
        listening = delivery.CreateAdListener(kAddress, 18233);
    }
    QStringList files() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System); }
    QByteArray stored(const QByteArray& name) const
    {
        QFile f(folder + QLatin1Char('/') + QString::fromLatin1(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    int open() { return delivery.AdConnectionList().count(); }
    bool waitForNoConnection(int ms = 5000)
    {
        return QTest::qWaitFor([this] { return open() == 0; }, ms);
    }
};

}  // namespace

class TestAdDelivery : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Flag 1 alone means a compressed record. With 7 the body is sent plain, so a program that
    // took any nonzero flag for compression would fail on that row.
    void newAdIsStoredAndShown_data()
    {
        QTest::addColumn<qint16>("flag");
        QTest::newRow("compressed") << qint16(1);
        QTest::newRow("plain") << qint16(0);
        QTest::newRow("any other flag is plain") << qint16(7);
    }
    void newAdIsStoredAndShown()
    {
        QFETCH(qint16, flag);
        Fixture f;
        QVERIFY(f.listening);
        const QByteArray record = SampleAd();
        const QByteArray wire = Ad::EncodeRecord(record, flag == 1);
        ScriptedAdServer server;
        QVERIFY(server.connectTo(kAddress));
        server.send(Ad::BuildHeader("summer.AD", flag, qint32(wire.size())));
        QVERIFY(server.waitForReply());
        // False means the ad is not held yet and the server should send it. The header alone must
        // not show anything, which the next check confirms.
        QCOMPARE(server.received(), Ad::BuildReply(false));
        QVERIFY(f.shown.isEmpty());
        server.send(wire);
        QVERIFY(server.waitForClose());
        QCOMPARE(f.shown, QList<QByteArray>{record});
        // One file, the whole record, no temporary file left beside it.
        QCOMPARE(f.files(), QStringList{QStringLiteral("summer.AD")});
        QCOMPARE(f.stored("summer.AD"), record);
        QVERIFY(f.waitForNoConnection());
    }

    void theSameAdAgainShowsTheStoredCopy_data()
    {
        QTest::addColumn<qint16>("flag");
        QTest::addColumn<qint32>("length");
        QTest::newRow("the length of a record") << qint16(0) << qint32(17088);
        QTest::newRow("length 0") << qint16(0) << qint32(0);
        QTest::newRow("negative") << qint16(1) << qint32(-5);
        QTest::newRow("past every bound") << qint16(1) << qint32(2'000'000'000);
    }
    void theSameAdAgainShowsTheStoredCopy()
    {
        QFETCH(qint16, flag);
        QFETCH(qint32, length);
        Fixture f;
        const QByteArray record = SampleAd();
        QCOMPARE(ScriptedAdServer().push(kAddress, "summer.AD", record, true), std::optional<bool>(false));
        ScriptedAdServer again;
        QVERIFY(again.connectTo(kAddress));
        // Whatever the header says of a record: none is asked for, so its
        // length does not matter.
        again.send(Ad::BuildHeader("summer.AD", flag, length));
        QVERIFY(again.waitForReply());
        QCOMPARE(again.received(), Ad::BuildReply(true));
        QVERIFY(again.waitForClose());
        QCOMPARE(f.shown, (QList<QByteArray>{record, record}));
        QVERIFY(f.waitForNoConnection());
    }

    void theCacheLastsOneRun()
    {
        Fixture f;
        const QByteArray record = SampleAd();
        QCOMPARE(ScriptedAdServer().push(kAddress, "summer.AD", record, true), std::optional<bool>(false));
        QCOMPARE(f.stored("summer.AD"), record);
        // The next run finds the file of this one, but does not take it for
        // the ad: it asks for it again and writes it anew.
        AdDelivery next(AdDelivery::Context{nullptr, [&f] { return f.folder; }});
        f.delivery.CloseAdConnectionsForExit();
        QVERIFY(next.CreateAdListener(kAddress, 18233));
        QSignalSpy spy(&next, &AdDelivery::adDelivered);
        const QByteArray changed = SampleAd(3);
        QCOMPARE(ScriptedAdServer().push(kAddress, "summer.AD", changed, false), std::optional<bool>(false));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(f.stored("summer.AD"), changed);
    }

    void piecesOfOneByte()
    {
        Fixture f;
        const QByteArray record = SampleAd();
        const QByteArray wire = Ad::EncodeRecord(record, true);
        const QByteArray header = Ad::BuildHeader("bytes.AD", 1, qint32(wire.size()));
        ScriptedAdServer server;
        QVERIFY(server.connectTo(kAddress));
        server.sendBytewise(header.left(71));
        QVERIFY(server.staysOpen(50));
        QVERIFY(server.received().isEmpty());
        QCOMPARE(f.open(), 1);
        CAdSocket* connection = f.delivery.AdConnectionList().at(0);
        // The bytes may still be on their way: wait for all of them to be taken.
        QTRY_COMPARE(connection->buffered(), 71);
        QCOMPARE(connection->stage(), CAdSocket::Stage::Header);
        server.sendBytewise(header.right(1));
        QVERIFY(server.waitForReply());
        QCOMPARE(server.received(), Ad::BuildReply(false));
        QCOMPARE(connection->stage(), CAdSocket::Stage::Record);
        QCOMPARE(connection->expected(), wire.size());
        server.sendBytewise(wire.left(wire.size() - 1));
        QVERIFY(server.staysOpen(50));
        QTRY_COMPARE(connection->buffered(), wire.size() - 1);
        QVERIFY(f.shown.isEmpty());
        server.sendBytewise(wire.right(1));
        QVERIFY(server.waitForClose());
        QCOMPARE(f.shown, QList<QByteArray>{record});
        QCOMPARE(f.stored("bytes.AD"), record);
    }

    void aRecordSentBeforeTheReplyIsDropped()
    {
        // The timeout must be longer than the 200 ms for which the connection is watched below,
        // yet short enough for the test to see it expire.
        Fixture f(600ms);
        const QByteArray record = SampleAd();
        ScriptedAdServer server;
        QVERIFY(server.connectTo(kAddress));
        server.send(Ad::BuildHeader("eager.AD", 0, 17088) + record);
        QVERIFY(server.waitForReply());
        QCOMPARE(server.received(), Ad::BuildReply(false));
        // The record went with the header: the program waits for one that never comes.
        QVERIFY(server.staysOpen(200));
        // Bytes that arrive along with the header are thrown away rather than counted towards the
        // record: 17160 were sent, and none of the 17088 after the header is kept.
        QCOMPARE(f.delivery.AdConnectionList().at(0)->buffered(), 0);
        // The stage timeout is what ends this connection, as the record stage gets no further
        // bytes.
        QVERIFY(server.waitForClose());
        QVERIFY(f.shown.isEmpty());
        QVERIFY(f.files().isEmpty());
    }

    // Names that could lead out of the cache folder or that do not end within their 64-byte field.
    // The row of 64 letters fills the field and leaves no room for a NUL.
    void badNamesGetNoReply_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no NUL within 64 bytes") << QByteArray(64, 'n');
        QTest::newRow("slash") << QByteArray("../x.AD");
        QTest::newRow("backslash") << QByteArray("..\\x.AD");
        QTest::newRow("drive letter") << QByteArray("C:x.AD");
        QTest::newRow("dot") << QByteArray(".");
        QTest::newRow("dot dot") << QByteArray("..");
    }
    void badNamesGetNoReply()
    {
        QFETCH(QByteArray, name);
        Fixture f;
        ScriptedAdServer server;
        QVERIFY(server.connectTo(kAddress));
        server.send(Ad::BuildHeader(name, 0, 17088) + SampleAd());
        QVERIFY(server.waitForClose());
        QVERIFY(server.received().isEmpty());
        QVERIFY(f.shown.isEmpty());
        // The name is judged before the cache is touched, so not even the folder has been made.
        QVERIFY(!QFile::exists(f.folder));
        // Lists the parent of the cache folder, since that is where "../x.AD" would land.
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(f.waitForNoConnection());
    }

    // The first rows are refused on the header's numbers alone. The later ones announce a
    // believable length that matches the bytes sent, so the program replies and finds the fault
    // only when it expands the stream.
    void lengthsFromTheWire_data()
    {
        QTest::addColumn<qint16>("flag");
        QTest::addColumn<qint32>("length");
        QTest::addColumn<bool>("replied");  // false: refused on the header
        QTest::addColumn<QByteArray>("wire");
        const QByteArray record = SampleAd();
        const QByteArray plainPart = record.left(Ad::ImageOffset);
        const QByteArray stream = Ad::RunLengthEncode(QByteArrayView(record).sliced(Ad::ImageOffset));
        QTest::newRow("negative") << qint16(0) << qint32(-1) << false << QByteArray();
        QTest::newRow("negative compressed") << qint16(1) << qint32(-100) << false << QByteArray();
        // A plain record has exactly one valid length, 17088 bytes, so one byte more is already
        // refused.
        QTest::newRow("plain too long") << qint16(0) << qint32(17089) << false << QByteArray();
        QTest::newRow("plain too short") << qint16(0) << qint32(17000) << false << QByteArray();
        QTest::newRow("plain huge") << qint16(0) << qint32(2'000'000'000) << false << QByteArray();
        QTest::newRow("compressed past the longest stream")
            << qint16(1) << qint32(Ad::MaxCompressedLength + 1) << false << QByteArray();
        QTest::newRow("compressed huge") << qint16(1) << qint32(2'000'000'000) << false << QByteArray();

        // The stream already spells the full image, and 03 41 adds a run of three more bytes.
        const QByteArray past = plainPart + stream + QByteArray::fromHex("0341");
        QTest::newRow("expands past") << qint16(1) << qint32(past.size()) << true << past;
        // Without its last two bytes the stream either loses a run or breaks off inside a literal;
        // both leave the image short.
        const QByteArray fewer = plainPart + stream.left(stream.size() - 2);
        QTest::newRow("expands to fewer") << qint16(1) << qint32(fewer.size()) << true << fewer;
        // A zero opens a literal, and here the count that must follow it is missing.
        const QByteArray inside = plainPart + stream + QByteArray::fromHex("00");
        QTest::newRow("ends inside a code") << qint16(1) << qint32(inside.size()) << true << inside;
        // 400 bytes of ff are 200 runs of 255, or 51000 bytes, against the 16768 of an image. The
        // wire itself is just 720 bytes long, so the header's length gives no hint of this.
        const QByteArray runs = plainPart + QByteArray(400, char(0xff));
        QTest::newRow("runs far past") << qint16(1) << qint32(runs.size()) << true << runs;
    }
    void lengthsFromTheWire()
    {
        QFETCH(qint16, flag);
        QFETCH(qint32, length);
        QFETCH(bool, replied);
        QFETCH(QByteArray, wire);
        Fixture f;
        ScriptedAdServer server;
        QVERIFY(server.connectTo(kAddress));
        server.send(Ad::BuildHeader("long.AD", flag, length));
        if (replied) {
            QVERIFY(server.waitForReply());
            QCOMPARE(server.received(), Ad::BuildReply(false));
            server.send(wire);
        }
        QVERIFY(server.waitForClose());
        if (!replied) QVERIFY(server.received().isEmpty());
        QVERIFY(f.shown.isEmpty());
        // Holds for both kinds of refusal: a record is written only once it has been decoded in
        // full.
        QVERIFY(f.files().isEmpty());
        QVERIFY(f.waitForNoConnection());
    }

    // The entry is known to this run, but its file has been cut to 1000 bytes behind the program's
    // back. The connection is closed without a reply: the damaged copy is not shown, and the ad is
    // not requested again.
    void aStoredFileOfTheWrongSizeIsRefused()
    {
        Fixture f;
        const QByteArray record = SampleAd();
        QCOMPARE(ScriptedAdServer().push(kAddress, "cut.AD", record, true), std::optional<bool>(false));
        {
            // The inner block closes the file, so the shortened content is on disk before the next
            // server connects.
            QFile cut(f.folder + QStringLiteral("/cut.AD"));
            QVERIFY(cut.open(QIODevice::WriteOnly | QIODevice::Truncate));
            cut.write(record.left(1000));
        }
        ScriptedAdServer again;
        QVERIFY(again.connectTo(kAddress));
        again.send(Ad::BuildHeader("cut.AD", 1, 5000));
        QVERIFY(again.waitForClose());
        QVERIFY(again.received().isEmpty());
        QCOMPARE(f.shown.size(), 1);
    }

    void noWritingThroughALink()
    {
        Fixture f;
        // The program would make this folder only when it stores an ad, but the link has to be in
        // place before that.
        QDir().mkpath(f.folder);
        const QString target = f.dir.filePath(QStringLiteral("target"));
        {
            QFile t(target);
            QVERIFY(t.open(QIODevice::WriteOnly));
            t.write("keep");
        }
        QVERIFY(QFile::link(target, f.folder + QStringLiteral("/linked.AD")));
        const QByteArray record = SampleAd();
        // The reply is false: a link that happens to bear the name does not count as an ad already
        // held.
        QCOMPARE(ScriptedAdServer().push(kAddress, "linked.AD", record, true), std::optional<bool>(false));
        // Shown, but not stored: the link and what it points to are untouched.
        QCOMPARE(f.shown, QList<QByteArray>{record});
        QCOMPARE(FileContents(target), QByteArray("keep"));
        QVERIFY(QFileInfo(f.folder + QStringLiteral("/linked.AD")).isSymLink());
    }

    void anAdThatCannotBeStoredIsStillShown()
    {
        Fixture f;
        // The cache folder's place is taken by a file.
        {
            // With a plain file at this path the folder cannot be created, so storing fails
            // whatever the user's rights are.
            QFile blocker(f.folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        const QByteArray record = SampleAd();
        QCOMPARE(ScriptedAdServer().push(kAddress, "lost.AD", record, false), std::optional<bool>(false));
        QCOMPARE(f.shown, QList<QByteArray>{record});
        // Not stored, so the server is asked for it again next time.
        QCOMPARE(ScriptedAdServer().push(kAddress, "lost.AD", record, false), std::optional<bool>(false));
        QCOMPARE(f.shown.size(), 2);
    }

    void theCacheHoldsABoundedNumberOfAds()
    {
        QTemporaryDir dir;
        AdCache cache([&dir] { return dir.path(); });
        const QByteArray record = SampleAd();
        for (int i = 0; i < AdCache::MaxAds; ++i) QVERIFY(cache.Store("ad" + QByteArray::number(i), record));
        // An ad it holds may be replaced, and keeps its place.
        QVERIFY(cache.Store("ad0", SampleAd(1)));
        QByteArray back;
        QCOMPARE(cache.Load("ad0", &back), AdCache::Lookup::Found);
        QCOMPARE(back, SampleAd(1));
        // A new one takes the place of the one stored longest ago, file and all.
        QVERIFY(cache.Store("one.more", record));
        QCOMPARE(cache.storedCount(), AdCache::MaxAds);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), AdCache::MaxAds);
        QCOMPARE(cache.Load("one.more", &back), AdCache::Lookup::Found);
        QCOMPARE(cache.Load("ad0", &back), AdCache::Lookup::Missing);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("ad0"))));
        QCOMPARE(cache.Load("ad1", &back), AdCache::Lookup::Found);
        QVERIFY(cache.Store("two.more", record));
        QCOMPARE(cache.Load("ad1", &back), AdCache::Lookup::Missing);
        QCOMPARE(cache.Load("ad2", &back), AdCache::Lookup::Found);
    }

    // The rows stop in each stage, both at its start and part of the way through: 30 bytes of the
    // header, the whole 72, or 5000 bytes into the record.
    void theServerClosingEarlyLeavesNothing_data()
    {
        QTest::addColumn<int>("sent");  // bytes sent before the close
        QTest::newRow("nothing") << 0;
        QTest::newRow("part of the header") << 30;
        QTest::newRow("header") << 72;
        QTest::newRow("part of the record") << 72 + 5000;
    }
    void theServerClosingEarlyLeavesNothing()
    {
        QFETCH(int, sent);
        Fixture f;
        const QByteArray record = SampleAd();
        ScriptedAdServer server;
        QVERIFY(server.connectTo(kAddress));
        const QByteArray all = Ad::BuildHeader("early.AD", 0, 17088);
        server.send(all.left(sent));
        // The reply has to be awaited before record bytes are sent, because the program drops what
        // arrives ahead of it. For 72 bytes the part sent afterwards is empty.
        if (sent >= 72) {
            QVERIFY(server.waitForReply());
            server.send(record.left(sent - 72));
        }
        // Gives the program time to read the bytes before the close, so that it is really caught
        // in the stage the row describes.
        QTest::qWait(50);
        server.close();
        QVERIFY(f.waitForNoConnection());
        QVERIFY(f.shown.isEmpty());
        QVERIFY(f.files().isEmpty());
    }

    void aStageNotCompletedInTimeEndsTheConnection()
    {
        // The waits of 3000 ms below are ten times this timeout, which leaves a slow machine
        // plenty of room.
        Fixture f(300ms);
        // Silent from the start.
        ScriptedAdServer silent;
        QVERIFY(silent.connectTo(kAddress));
        QVERIFY(silent.waitForClose(3000));
        // Silent after the reply.
        ScriptedAdServer stalled;
        QVERIFY(stalled.connectTo(kAddress));
        stalled.send(Ad::BuildHeader("slow.AD", 0, 17088));
        QVERIFY(stalled.waitForReply());
        QVERIFY(stalled.waitForClose(3000));
        // Busy, but never done: a trickle does not keep a stage alive.
        ScriptedAdServer trickle;
        QVERIFY(trickle.connectTo(kAddress));
        trickle.send(Ad::BuildHeader("trickle.AD", 0, 17088));
        QVERIFY(trickle.waitForReply());
        QElapsedTimer t;
        t.start();
        // One byte every 20 ms makes about 15 in the 300 ms of a stage, far from 17088. If each
        // arrival restarted the timer, the connection would still be open when the loop gives up
        // after 3 seconds.
        while (!trickle.closed() && t.elapsed() < 3000) {
            trickle.send("x");
            QTest::qWait(20);
        }
        QVERIFY(trickle.closed());
        QVERIFY(f.shown.isEmpty());
        QVERIFY(f.files().isEmpty());
        QVERIFY(f.waitForNoConnection());
    }

    void atMostSixteenConnectionsAtOnce()
    {
        Fixture f;
        constexpr int most = CAdListenSocket::MaxConnections;
        constexpr int perSource = CAdListenSocket::MaxPerSource;
        // From four addresses, four each: as many as the port takes.
        auto from = [](int i) { return QHostAddress(QStringLiteral("127.0.4.%1").arg(101 + i / perSource)); };
        std::vector<std::unique_ptr<ScriptedAdServer>> open;
        for (int i = 0; i < most; ++i) {
            open.push_back(std::make_unique<ScriptedAdServer>());
            QVERIFY(open.back()->connectTo(kAddress, 18233, 5000, from(i)));
        }
        // A connect can succeed in the system's queue before the program has accepted it, so the
        // count is polled rather than compared once.
        QTRY_COMPARE(f.open(), most);
        ScriptedAdServer refused;
        // This source has no other connection, so the refusal must come from the total limit and
        // not from the one per address.
        QVERIFY(refused.connectTo(kAddress, 18233, 5000, QHostAddress(QStringLiteral("127.0.4.120"))));
        QVERIFY(refused.waitForClose());
        QVERIFY(refused.received().isEmpty());
        QCOMPARE(f.open(), most);
        for (auto& s : open) QVERIFY(!s->closed());
        // One ends: there is room for the next.
        open.front()->close();
        QTRY_COMPARE(f.open(), most - 1);
        // The listener keeps a count of its own, separate from the connection list. Both have to
        // drop before the next server connects, or it could still be turned away.
        QTRY_COMPARE(f.delivery.listener()->liveConnections(), most - 1);
        const QByteArray record = SampleAd();
        ScriptedAdServer next;
        // Uses the address whose connection was just closed. It had its full four, so this also
        // shows that its share was given back.
        QVERIFY(next.connectTo(kAddress, 18233, 5000, from(0)));
        next.send(Ad::BuildHeader("room.AD", 0, 17088));
        QVERIFY(next.waitForReply());
        next.send(record);
        QVERIFY(next.waitForClose());
        QCOMPARE(f.shown, QList<QByteArray>{record});
    }

    void atMostFourFromOneAddress()
    {
        Fixture f;
        const QHostAddress source(QStringLiteral("127.0.4.130"));
        std::vector<std::unique_ptr<ScriptedAdServer>> open;
        for (int i = 0; i < CAdListenSocket::MaxPerSource; ++i) {
            open.push_back(std::make_unique<ScriptedAdServer>());
            QVERIFY(open.back()->connectTo(kAddress, 18233, 5000, source));
        }
        QTRY_COMPARE(f.open(), CAdListenSocket::MaxPerSource);
        ScriptedAdServer fifth;
        QVERIFY(fifth.connectTo(kAddress, 18233, 5000, source));
        QVERIFY(fifth.waitForClose());
        // Another address still gets in.
        QCOMPARE(ScriptedAdServer().push(kAddress, "other.AD", SampleAd(), true), std::optional<bool>(false));
        QCOMPARE(f.shown.size(), 1);
        // Turning the fifth away must not cost the first four their connections.
        for (auto& s : open) QVERIFY(!s->closed());
    }

    void recordsInTransitShareOneBudget()
    {
        // Room for one plain record but not two: 2 x 17088 is 34176. The budget is declared before
        // the fixture so that it outlives the delivery that holds a pointer to it.
        ByteBudget budget(30000);
        Fixture f(AdDelivery::StageTimeout, &budget);
        const QByteArray record = SampleAd();
        ScriptedAdServer first;
        QVERIFY(first.connectTo(kAddress));
        first.send(Ad::BuildHeader("first.AD", 0, 17088));
        QVERIFY(first.waitForReply());
        // The whole announced length is reserved when the header is accepted, before a single byte
        // of the record has come.
        QCOMPARE(budget.used(), 17088);
        // A second plain record would pass the budget: that connection is closed unanswered.
        ScriptedAdServer second;
        QVERIFY(second.connectTo(kAddress));
        second.send(Ad::BuildHeader("second.AD", 0, 17088));
        QVERIFY(second.waitForClose());
        QVERIFY(second.received().isEmpty());
        first.send(record);
        QVERIFY(first.waitForClose());
        QCOMPARE(budget.used(), 0);
        QCOMPARE(f.shown, QList<QByteArray>{record});
        // A connection that goes half-way gives its share back too.
        ScriptedAdServer third;
        QVERIFY(third.connectTo(kAddress));
        third.send(Ad::BuildHeader("third.AD", 0, 17088));
        QVERIFY(third.waitForReply());
        third.send(record.left(100));
        third.close();
        QTRY_COMPARE(budget.used(), 0);
        // Had either earlier connection kept its 17088 bytes, this record would not fit and no
        // reply would come.
        QCOMPARE(ScriptedAdServer().push(kAddress, "second.AD", record, false), std::optional<bool>(false));
    }

    // The order of completion decides what is shown last, not the order of connecting or of
    // headers. Two exchanges overlap here, and they keep separate buffers and flags: one is
    // compressed, the other plain.
    void theAdCompletedLastIsShown()
    {
        Fixture f;
        const QByteArray first = SampleAd(1), second = SampleAd(2);
        const QByteArray firstWire = Ad::EncodeRecord(first, true), secondWire = Ad::EncodeRecord(second, false);
        ScriptedAdServer a, b;
        QVERIFY(a.connectTo(kAddress));
        QVERIFY(b.connectTo(kAddress));
        a.send(Ad::BuildHeader("a.AD", 1, qint32(firstWire.size())));
        b.send(Ad::BuildHeader("b.AD", 0, qint32(secondWire.size())));
        QVERIFY(a.waitForReply());
        QVERIFY(b.waitForReply());
        // b began later but finishes first: a, completed last, is what shows.
        b.send(secondWire);
        QVERIFY(b.waitForClose());
        a.send(firstWire);
        QVERIFY(a.waitForClose());
        QCOMPARE(f.shown, (QList<QByteArray>{second, first}));
        // And two in quick succession, one right after the other.
        QCOMPARE(ScriptedAdServer().push(kAddress, "c.AD", SampleAd(3), true), std::optional<bool>(false));
        // The ad named a.AD is already held, so the reply is true and the stored copy is shown at
        // once, after c.AD.
        QCOMPARE(ScriptedAdServer().push(kAddress, "a.AD", first, true), std::optional<bool>(true));
        QCOMPARE(f.shown.last(), first);
    }

    void exitClosesEveryConnection()
    {
        Fixture f;
        // The two are caught in different stages: a has sent nothing, while b has its reply and
        // owes a record.
        ScriptedAdServer a, b;
        QVERIFY(a.connectTo(kAddress));
        QVERIFY(b.connectTo(kAddress));
        b.send(Ad::BuildHeader("b.AD", 0, 17088));
        QVERIFY(b.waitForReply());
        QTRY_COMPARE(f.open(), 2);
        f.delivery.CloseAdConnectionsForExit();
        // Compared at once, without running the event loop: the list must already be empty when
        // the call returns.
        QCOMPARE(f.delivery.AdConnectionList().count(), 0);
        QVERIFY(!f.delivery.listener());
        QVERIFY(a.waitForClose());
        QVERIFY(b.waitForClose());
    }

    void aTakenPortLeavesAdsUnheard()
    {
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress(QStringLiteral("127.0.4.2")), 18233));
        QTemporaryDir dir;
        AdDelivery delivery(AdDelivery::Context{nullptr, [&dir] { return dir.path(); }});
        QVERIFY(!delivery.CreateAdListener(QHostAddress(QStringLiteral("127.0.4.2")), 18233));
        QVERIFY(!delivery.listener()->isListening());
    }

private:
    static QByteArray FileContents(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// Sockets and timers need an application object with an event loop, but no GUI.
QTEST_GUILESS_MAIN(TestAdDelivery)
#include "test_ad_delivery.moc"
