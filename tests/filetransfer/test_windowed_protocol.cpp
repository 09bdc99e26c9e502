// The windowed transfer's messages and windows: messages built byte for
// byte and taken apart only when exact; the offer's fields found where the
// sender writes them and nowhere else, while an older program reads the same
// offer as before; the rules each window holds its peer to; and whole
// transfers run through both windows and the codec, fresh and resumed, with
// small windows, so a grant that comes too late or a limit that shrinks shows.
#include "filetransfer/ContentDigest.h"
#include "filetransfer/FileProtocol.h"
#include "filetransfer/WindowedFlow.h"
#include "filetransfer/WindowedProtocol.h"
#include "security/HandshakeCodec.h"

#include <QTest>

#include <deque>

using namespace WindowedProtocol;

namespace {

QByteArray digestOf(char c) { return QByteArray(DigestBytes, c); }
QByteArray b64u(const QByteArray& bytes) { return HandshakeCodec::EncodeB64u(bytes); }

QByteArray contentOf(qint64 size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return out;
}

}  // namespace

class WindowedProtocolTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void messagesAreBuiltExactly()
    {
        QCOMPARE(BuildWant(0, 16777216), QByteArray("WANT 0 16777216"));
        QCOMPARE(BuildWant(5, 100, digestOf('\x01')), "WANT 5 100 " + b64u(digestOf('\x01')));
        QCOMPARE(BuildFrom(0), QByteArray("FROM 0"));
        QCOMPARE(BuildFrom(9223372036854775807), QByteArray("FROM 9223372036854775807"));
        QCOMPARE(BuildMore(1048576, 17825792), QByteArray("MORE 1048576 17825792"));
        QByteArray data("stale bytes from a longer block before");
        BuildData(QByteArray("\0a\0", 3), data);
        QCOMPARE(data, QByteArray("DATA \0a\0", 8));
        QCOMPARE(OfferFields(digestOf('\xff')), "\n@Transfer: 1\n@Digest: " + b64u(digestOf('\xff')));
        QCOMPARE(b64u(digestOf('\xff')).size(), 43);
    }

    void messagesAreTakenApart_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<QByteArray>("digest");
        QTest::addColumn<int>("dataSize");
        const QByteArray d = digestOf('\x42');
        const int other = int(Kind::Other);
        const auto row = [](const char* name, const QByteArray& m, Kind k, qint64 o = 0, qint64 l = 0, qint64 r = 0,
                            const QByteArray& dg = {},
                            int n = 0) { QTest::newRow(name) << m << int(k) << o << l << r << dg << n; };
        row("want from zero", "WANT 0 16777216", Kind::Want, 0, 16777216);
        row("want to resume", "WANT 5 100 " + b64u(d), Kind::Want, 5, 100, 0, d);
        row("want nothing more", "WANT 0 0", Kind::Want);
        row("from", "FROM 4096", Kind::From, 4096);
        row("from the largest", "FROM 9223372036854775807", Kind::From, 9223372036854775807);
        row("more", "MORE 1048576 17825792", Kind::More, 0, 17825792, 1048576);
        row("done", "DONE", Kind::Done);
        row("data", "DATA x", Kind::Data, 0, 0, 0, {}, 1);
        row("data with zero bytes", QByteArray("DATA \0\0", 7), Kind::Data, 0, 0, 0, {}, 2);
        row("data of a full block", "DATA " + QByteArray(MaxBlock, 'z'), Kind::Data, 0, 0, 0, {}, int(MaxBlock));
        // Anything else is not version 1.
        QTest::newRow("data past a block")
            << "DATA " + QByteArray(MaxBlock + 1, 'z') << other << 0ll << 0ll << 0ll << QByteArray() << 0;
        for (const char* bad : {"",
                                "DONE ",
                                "DONEX",
                                " DONE",
                                "DATA ",
                                "DATA",
                                "SEND",
                                "RECV 00",
                                "want 0 5",
                                " WANT 0 5",
                                "WANT 0",
                                "WANT  0 5",
                                "WANT 0 5 ",
                                "WANT 0  5",
                                "WANT 01 5",
                                "WANT 5 100",
                                "FROM",
                                "FROM ",
                                "FROM -1",
                                "FROM +1",
                                "FROM 0x10",
                                "FROM 1e3",
                                "FROM 1 2",
                                "FROM 9223372036854775808",
                                "FROM 18446744073709551616",
                                "FROM 99999999999999999999",
                                "FROMx0",
                                "MORE 1",
                                "MORE 1 2 3",
                                "MORE 1 -2",
                                "WANT 0 1 2 3"}) {
            QTest::newRow(qPrintable(QStringLiteral("'%1'").arg(QString::fromLatin1(bad))))
                << QByteArray(bad) << other << 0ll << 0ll << 0ll << QByteArray() << 0;
        }
        QTest::newRow("a digest without a prefix")
            << "WANT 0 1 " + b64u(d) << other << 0ll << 0ll << 0ll << QByteArray() << 0;
        QTest::newRow("a digest one byte short")
            << "WANT 5 100 " + b64u(d.first(31)) << other << 0ll << 0ll << 0ll << QByteArray() << 0;
        QTest::newRow("a digest not canonical")
            << "WANT 5 100 " + b64u(d).chopped(1) + "x" << other << 0ll << 0ll << 0ll << QByteArray() << 0;
    }
    void messagesAreTakenApart()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, kind);
        const Message m = Parse(message);
        QCOMPARE(int(m.kind), kind);
        QTEST(m.offset, "offset");
        QTEST(m.limit, "limit");
        QTEST(m.received, "received");
        QTEST(m.digest, "digest");
        QTEST(int(m.data.size()), "dataSize");
    }

    void theOfferIsReadWhereTheSenderWritesIt_data()
    {
        QTest::addColumn<QByteArray>("rqst");
        QTest::addColumn<bool>("found");
        const FileProtocol::Offer o{QStringLiteral("ann@example.com"), QStringLiteral("Ann"),
                                    QStringLiteral("10.1.2.3"),        QStringLiteral("NotYet"),
                                    QStringLiteral("My File.bin"),     104857600};
        const QByteArray plain = FileProtocol::BuildRqst(o);
        const QByteArray d = b64u(digestOf('\x07'));
        QTest::newRow("version 1") << plain + OfferFields(digestOf('\x07')) << true;
        QTest::newRow("plain") << plain << false;
        QTest::newRow("a later version and 1") << plain + "\n@Transfer: 2,1\n@Digest: " + d << true;
        QTest::newRow("a later version only") << plain + "\n@Transfer: 2\n@Digest: " + d << false;
        QTest::newRow("a version with a leading zero") << plain + "\n@Transfer: 01\n@Digest: " + d << false;
        QTest::newRow("an empty version") << plain + "\n@Transfer: 1,\n@Digest: " + d << false;
        QTest::newRow("a blank after the version") << plain + "\n@Transfer: 1 \n@Digest: " + d << false;
        QTest::newRow("no digest") << plain + "\n@Transfer: 1" << false;
        QTest::newRow("a short digest") << plain + "\n@Transfer: 1\n@Digest: " + d.chopped(2) << false;
        QTest::newRow("fields inside a line") << plain + " @Transfer: 1 @Digest: " + d << false;
        // A name line that looks like the fields does not stand in for them:
        // the sender writes the real ones last.
        FileProtocol::Offer tricky = o;
        tricky.fileName = QString::fromLatin1("x\n@Transfer: 1\n@Digest: " + b64u(digestOf('\x09')));
        QTest::newRow("a name that looks like the fields")
            << FileProtocol::BuildRqst(tricky) + OfferFields(digestOf('\x07')) << true;
    }
    void theOfferIsReadWhereTheSenderWritesIt()
    {
        QFETCH(QByteArray, rqst);
        QFETCH(bool, found);
        const std::optional<QByteArray> digest = OfferedDigest(rqst);
        QCOMPARE(digest.has_value(), found);
        if (found) QCOMPARE(*digest, digestOf('\x07'));
    }

    void anOlderProgramReadsTheLongerOfferAsBefore()
    {
        const FileProtocol::Offer o{QStringLiteral("ann@example.com"), QStringLiteral("Ann B"),
                                    QStringLiteral("10.1.2.3"),        QStringLiteral("NotYet"),
                                    QStringLiteral("My File.bin"),     5'000'000'000};
        const QByteArray plain = FileProtocol::BuildRqst(o);
        const FileProtocol::Message before = FileProtocol::Parse(plain);
        const QByteArray longer = plain + OfferFields(digestOf('\x07'));
        const FileProtocol::Message after = FileProtocol::Parse(longer);
        const std::optional<FileProtocol::Offer> a = FileProtocol::ParseRqst(before.args);
        const std::optional<FileProtocol::Offer> b = FileProtocol::ParseRqst(after.args);
        QVERIFY(a && b);
        QCOMPARE(int(after.command), int(FileProtocol::Command::Rqst));
        QCOMPARE(b->id, a->id);
        QCOMPARE(b->nickName, a->nickName);
        QCOMPARE(b->address, a->address);
        QCOMPARE(b->key, a->key);
        QCOMPARE(b->fileName, a->fileName);
        QCOMPARE(b->size, a->size);
    }

    void theSenderHoldsTheRecipientToTheRules_data()
    {
        // A WANT, then (once sending started from the wanted offset and
        // `sent` bytes went) a MORE; whether each is taken.
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("wantTaken");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("moreLimit");
        QTest::addColumn<bool>("moreTaken");
        QTest::newRow("a grant") << 0ll << 1000ll << true << 1000ll << 1000ll << 5000ll << true;
        QTest::newRow("the same grant again") << 0ll << 1000ll << true << 500ll << 0ll << 1000ll << true;
        QTest::newRow("more received than sent") << 0ll << 1000ll << true << 500ll << 501ll << 2000ll << false;
        QTest::newRow("a limit that shrinks") << 0ll << 1000ll << true << 500ll << 500ll << 999ll << false;
        QTest::newRow("a limit past the size") << 0ll << 1000ll << true << 500ll << 500ll << 10001ll << false;
        QTest::newRow("received past the limit") << 0ll << 10000ll << true << 4000ll << 4000ll << 3999ll << false;
        QTest::newRow("received below the start") << 3000ll << 5000ll << true << 1000ll << 2999ll << 6000ll << false;
        QTest::newRow("the whole file at once") << 0ll << 10000ll << true << 10000ll << 10000ll << 10000ll << true;
        QTest::newRow("nothing granted yet") << 0ll << 0ll << true << 0ll << 0ll << 10ll << true;
        QTest::newRow("a resume from the end") << 10000ll << 10000ll << true << 0ll << 10000ll << 10000ll << true;
        QTest::newRow("an offset past the limit") << 600ll << 500ll << false << 0ll << 0ll << 0ll << false;
        QTest::newRow("a limit past the size") << 0ll << 10001ll << false << 0ll << 0ll << 0ll << false;
        QTest::newRow("a negative offset") << -1ll << 500ll << false << 0ll << 0ll << 0ll << false;
    }
    void theSenderHoldsTheRecipientToTheRules()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, limit);
        QFETCH(qint64, sent);
        SendWindow w(10000);
        QVERIFY(!w.more(0, 0));  // nothing before sending starts
        const bool taken = w.want(offset, limit);
        QTEST(taken, "wantTaken");
        if (!taken) return;
        QVERIFY(!w.want(offset, limit));  // once
        QCOMPARE(w.start(true), offset);
        while (w.sentBytes() < offset + sent && w.nextBlock() > 0)
            w.sent(std::min(w.nextBlock(), offset + sent - w.sentBytes()));
        QCOMPARE(w.sentBytes(), offset + sent);
        QFETCH(qint64, received);
        QFETCH(qint64, moreLimit);
        QTEST(w.more(received, moreLimit), "moreTaken");
    }

    void theSenderNeverPassesTheLimitOrTheSize()
    {
        SendWindow w(100'000);
        QVERIFY(w.want(0, 70'000));
        QCOMPARE(w.nextBlock(), 0);  // not before FROM
        QCOMPARE(w.start(true), 0);
        QCOMPARE(w.nextBlock(), MaxBlock);
        w.sent(MaxBlock);
        QCOMPARE(w.nextBlock(), 70'000 - MaxBlock);
        w.sent(w.nextBlock());
        QCOMPARE(w.nextBlock(), 0);
        QVERIFY(!w.mayFinish());
        QVERIFY(w.more(65'536, 100'000));
        QCOMPARE(w.received(), 65'536);
        QCOMPARE(w.nextBlock(), 30'000);
        w.sent(30'000);
        QCOMPARE(w.nextBlock(), 0);
        QVERIFY(w.mayFinish());
    }

    void aPrefixThatDoesNotMatchStartsFromZero()
    {
        SendWindow w(1000);
        QVERIFY(w.want(400, 1000));
        QCOMPARE(w.start(false), 0);
        QCOMPARE(w.nextBlock(), 1000);

        ReceiveWindow r(1000, 400, 300, 100);
        QCOMPARE(r.offset(), 400);
        QCOMPARE(r.limit(), 700);
        QVERIFY(r.from(0));
        QVERIFY(!r.resumed());
        QCOMPARE(r.received(), 0);
        // The first limit stands: the sender may already be sending up to it.
        QVERIFY(r.data(150));
        std::optional<ReceiveWindow::Grant> g = r.grantDue();
        QVERIFY(g);
        QCOMPARE(g->received, 150);
        QCOMPARE(g->limit, 700);
        QVERIFY(r.data(550));
        QVERIFY(!r.data(1));
        g = r.grantDue();
        QVERIFY(g);
        QCOMPARE(g->limit, 1000);
        QVERIFY(r.data(300));
        QVERIFY(r.complete());
        QVERIFY(!r.grantDue());  // DONE instead
    }

    void theRecipientHoldsTheSenderToTheRules_data()
    {
        QTest::addColumn<qint64>("held");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<bool>("fromTaken");
        QTest::addColumn<qint64>("block");
        QTest::addColumn<bool>("blockTaken");
        // A file of 1000 bytes, a window of 300.
        QTest::newRow("from zero") << 0ll << 0ll << true << 300ll << true;
        QTest::newRow("past the window") << 0ll << 0ll << true << 301ll << false;
        QTest::newRow("an empty block") << 0ll << 0ll << true << 0ll << false;
        QTest::newRow("resumed") << 400ll << 400ll << true << 300ll << true;
        QTest::newRow("resumed, past the window") << 400ll << 400ll << true << 301ll << false;
        QTest::newRow("resumed near the end") << 900ll << 900ll << true << 100ll << true;
        QTest::newRow("resumed near the end, past the size") << 900ll << 900ll << true << 101ll << false;
        QTest::newRow("from where nothing was asked") << 400ll << 200ll << false << 0ll << false;
        QTest::newRow("from past the start") << 0ll << 1ll << false << 0ll << false;
        QTest::newRow("more held than offered") << 5000ll << 1000ll << true << 1ll << false;
    }
    void theRecipientHoldsTheSenderToTheRules()
    {
        QFETCH(qint64, held);
        QFETCH(qint64, from);
        ReceiveWindow r(1000, held, 300, 100);
        QVERIFY(!r.data(1));  // nothing before FROM
        const bool taken = r.from(from);
        QTEST(taken, "fromTaken");
        if (!taken) return;
        QVERIFY(!r.from(from));  // once
        QFETCH(qint64, block);
        QTEST(r.data(block), "blockTaken");
    }

    void wholeTransfersRunThroughBothWindows_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("held");
        QTest::addColumn<bool>("heldMatches");
        QTest::addColumn<qint64>("window");
        QTest::addColumn<qint64>("grantEvery");
        QTest::newRow("one byte") << 1ll << 0ll << true << 300'000ll << 100'000ll;
        QTest::newRow("a block") << MaxBlock << 0ll << true << 300'000ll << 100'000ll;
        QTest::newRow("a block and a byte") << MaxBlock + 1 << 0ll << true << 300'000ll << 100'000ll;
        QTest::newRow("many blocks, a small window") << 3'456'789ll << 0ll << true << 200'000ll << 70'000ll;
        QTest::newRow("a window smaller than a block") << 500'000ll << 0ll << true << 1000ll << 1000ll;
        QTest::newRow("the program's window")
            << 40'000'000ll << 0ll << true << WindowedFlow::Window << WindowedFlow::GrantEvery;
        QTest::newRow("resumed") << 3'456'789ll << 1'234'567ll << true << 200'000ll << 70'000ll;
        QTest::newRow("resumed, all there") << 3'456'789ll << 3'456'789ll << true << 200'000ll << 70'000ll;
        QTest::newRow("a prefix that does not match") << 3'456'789ll << 1'234'567ll << false << 200'000ll << 70'000ll;
    }
    void wholeTransfersRunThroughBothWindows()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, held);
        QFETCH(bool, heldMatches);
        QFETCH(qint64, window);
        QFETCH(qint64, grantEvery);
        const QByteArray file = contentOf(size);
        const QByteArray offered = ContentDigest::Of(file);
        // What the recipient has from before: the file's first bytes, or
        // bytes of the same length that are not.
        QByteArray written = heldMatches ? file.first(held) : QByteArray(held, '?');

        // Messages in flight, each way, as the sealed link keeps them: whole and in order.
        std::deque<QByteArray> toSender, toRecipient;
        ReceiveWindow r(size, written.size(), window, grantEvery);
        ContentDigest recipientHash;
        recipientHash.add(written);
        toSender.push_back(BuildWant(r.offset(), r.limit(), r.offset() > 0 ? recipientHash.result() : QByteArray()));

        SendWindow s(size);
        bool done = false;
        QByteArray wire;
        for (int turn = 0; !done; ++turn) {
            QVERIFY2(turn < 100'000, "the transfer stalled");
            QVERIFY2(!toSender.empty() || !toRecipient.empty(), "both sides wait: the transfer stalled");
            // The sender takes everything that came, then sends what the window allows.
            while (!toSender.empty()) {
                const Message m = Parse(toSender.front());
                if (m.kind == Kind::Want) {
                    QVERIFY(s.want(m.offset, m.limit));
                    const bool matches = m.offset == 0 || m.digest == ContentDigest::Of(file.first(m.offset));
                    toRecipient.push_back(BuildFrom(s.start(matches)));
                } else if (m.kind == Kind::More) {
                    QVERIFY(s.more(m.received, m.limit));
                } else {
                    QCOMPARE(int(m.kind), int(Kind::Done));
                    QVERIFY(s.mayFinish());
                    done = true;
                }
                toSender.pop_front();
            }
            while (s.nextBlock() > 0) {
                const qint64 n = s.nextBlock();
                BuildData(QByteArrayView(file).sliced(s.sentBytes(), n), wire);
                toRecipient.push_back(wire);
                s.sent(n);
            }
            // The recipient takes one message a turn, so the sender runs ahead.
            if (toRecipient.empty()) continue;
            const Message m = Parse(toRecipient.front());
            if (m.kind == Kind::From) {
                QVERIFY(r.from(m.offset));
                if (m.offset == 0 && !written.isEmpty()) {
                    written.clear();
                    recipientHash = ContentDigest();
                }
            } else {
                QCOMPARE(int(m.kind), int(Kind::Data));
                QVERIFY(r.data(m.data.size()));
                written += m.data;
                recipientHash.add(m.data);
            }
            toRecipient.pop_front();
            if (const auto g = r.grantDue()) toSender.push_back(BuildMore(g->received, g->limit));
            if (r.complete() && toRecipient.empty()) {
                QCOMPARE(recipientHash.result(), offered);
                toSender.push_back("DONE");
            }
        }
        QCOMPARE(written, file);
        QCOMPARE(r.resumed(), held > 0 && heldMatches);
    }
};

QTEST_GUILESS_MAIN(WindowedProtocolTest)
#include "test_windowed_protocol.moc"
