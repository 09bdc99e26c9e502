// Two SecureLinks joined in memory: the handshake, sealed traffic both ways,
// peers that speak the plain protocol, and a wire that is tampered with.
#include "base/wire/NulFramer.h"
#include "security/HandshakeCodec.h"
#include "security/IdentityKey.h"
#include "security/SealedStream.h"
#include "security/SecureLink.h"

#include <QTest>

#include <memory>

namespace {

const QByteArray kRqst = "RQST @Name: ann@example.org (Ann)\n@Address: 127.0.0.1:18234\n@Key: NotYet";
const QByteArray kRegr = "REGR ann@example.org";

// One side of a connection in memory: what it writes goes to the wire, what
// the other side wrote is fed to it by hand (so a test can change it first).
struct Side {
    SecureLink link;
    QByteArray wire;  // written, not yet delivered
    QByteArray everWritten;
    QList<QByteArray> messages;
    int secured = 0;
    explicit Side(qsizetype cap = NulFramer::DefaultCap, qsizetype sealedCap = 0)
        : link(cap, nullptr, sealedCap)
    {
        link.setWriter([this](QByteArrayView b) {
            wire += b.toByteArray();
            everWritten += b.toByteArray();
            return true;
        });
    }
    // Feeds bytes and takes every message out; the last status.
    SecureLink::Status take(const QByteArray& bytes)
    {
        link.feed(bytes);
        for (;;) {
            QByteArray m;
            const SecureLink::Status s = link.next(m);
            if (s == SecureLink::Status::Message) {
                messages << m;
            } else if (s == SecureLink::Status::Secured) {
                ++secured;
            } else {
                return s;
            }
        }
    }
};

// Delivers what from wrote to to.
SecureLink::Status deliver(Side& from, Side& to)
{
    const QByteArray bytes = std::exchange(from.wire, {});
    return to.take(bytes);
}

struct Pair {
    std::shared_ptr<IdentityKey> idA = IdentityKey::generate();
    std::shared_ptr<IdentityKey> idC = IdentityKey::generate();
    Side a, c;  // a accepted the connection, c connected
    Pair() = default;
    // c takes plain messages up to cap and sealed ones up to sealedCap.
    Pair(qsizetype cap, qsizetype sealedCap)
        : c(cap, sealedCap)
    {
    }
    void start(bool aOn = true, bool cOn = true, QByteArrayView proto = "chat")
    {
        a.link.startAccepting(aOn ? idA : nullptr, proto);
        c.link.startConnecting(cOn ? idC : nullptr, proto);
        a.link.sendGreeting("INIT");
    }
    // Up to and with both proofs: both sides sealed.
    void handshake()
    {
        start();
        QCOMPARE(deliver(a, c), SecureLink::Status::NeedMore);  // the offer, taken as INIT
        QCOMPARE(c.messages.size(), 1);
        QCOMPARE(HandshakeCodec::CommandWord(c.messages[0]), QByteArrayView("INIT"));
        QVERIFY(c.link.send(kRqst));
        // The answer: the accepting side proves itself and waits for the caller's proof.
        QCOMPARE(deliver(c, a), SecureLink::Status::NeedMore);
        QCOMPARE(a.secured, 0);
        QCOMPARE(a.link.state(), SecureLink::State::AwaitingIdentity);
        QCOMPARE(deliver(a, c), SecureLink::Status::NeedMore);
        QCOMPARE(c.secured, 1);
        QVERIFY(c.link.isSealed());
        // The caller's proof, then the held RQST, sealed.
        QCOMPARE(deliver(c, a), SecureLink::Status::NeedMore);
        QCOMPARE(a.secured, 1);
        QVERIFY(a.link.isSealed());
    }
};

}  // namespace

class TestSecureLink : public QObject
{
    Q_OBJECT
private slots:
    void handshakeSealsBothWays()
    {
        Pair p;
        p.handshake();
        QCOMPARE(p.a.messages, QList<QByteArray>{kRqst});
        QCOMPARE(p.a.link.peerIdentity(), p.idC->publicKey());
        QCOMPARE(p.c.link.peerIdentity(), p.idA->publicKey());
        p.a.link.send("INFO @Name: 127.0.0.1 (Bob)\n@Key: NotYet\n@Private: TRUE");
        p.a.link.send("CHAT the parrot is resting");
        QCOMPARE(deliver(p.a, p.c), SecureLink::Status::NeedMore);
        QCOMPARE(p.c.messages.mid(1), (QList<QByteArray>{"INFO @Name: 127.0.0.1 (Bob)\n@Key: NotYet\n@Private: TRUE",
                                                         "CHAT the parrot is resting"}));
        p.c.link.send("CHAT a message of some length");
        QCOMPARE(deliver(p.c, p.a), SecureLink::Status::NeedMore);
        QCOMPARE(p.a.messages.last(), QByteArray("CHAT a message of some length"));
        // Nothing of a message is readable on the wire; the handshake's words are.
        for (const QByteArray& wire : {p.a.everWritten, p.c.everWritten}) {
            QVERIFY(!wire.contains("parrot"));
            QVERIFY(!wire.contains("ann@example.org"));
            QVERIFY(!wire.contains("of some length"));
        }
        QVERIFY(p.a.everWritten.startsWith("INIT @Key: pk2:"));
        QVERIFY(p.c.everWritten.startsWith("RQST @Key: ck2:"));
        // Neither identity key travels in the clear: a passive observer cannot
        // follow a user from one connection to the next.
        for (const QByteArray& key : {p.idA->publicKey(), p.idC->publicKey()}) {
            for (const QByteArray& wire : {p.a.everWritten, p.c.everWritten}) {
                QVERIFY(!wire.contains(key));
                QVERIFY(!wire.contains(HandshakeCodec::EncodeB64u(key)));
            }
        }
    }

    void sealedFramesArePadded_data()
    {
        QTest::addColumn<int>("textLength");
        QTest::addColumn<int>("frameLength");  // length field + ciphertext
        QTest::newRow("empty") << 0 << 4 + 64 + 17;
        QTest::newRow("one short of a block") << 63 << 4 + 64 + 17;
        QTest::newRow("a whole block") << 64 << 4 + 128 + 17;
        QTest::newRow("a file block") << 8197 << 4 + 8256 + 17;
    }
    void sealedFramesArePadded()
    {
        QFETCH(int, textLength);
        QFETCH(int, frameLength);
        Pair p;
        p.handshake();
        const QByteArray text(textLength, 'x');
        QVERIFY(p.a.link.send(text));
        QCOMPARE(p.a.wire.size(), qsizetype(frameLength));
        QCOMPARE(deliver(p.a, p.c), SecureLink::Status::NeedMore);
        QCOMPARE(p.c.messages.last(), text);
    }

    void endFrameTellsAnOrdinaryClose()
    {
        Pair p;
        p.handshake();
        QVERIFY(!p.c.link.peerEnded());
        p.a.link.send("QUIT");
        QVERIFY(p.a.link.sendEnd());
        // Nothing goes after the end, and a second end is not sent.
        QVERIFY(!p.a.link.send("CHAT after the end"));
        QVERIFY(!p.a.link.sendEnd());
        QCOMPARE(deliver(p.a, p.c), SecureLink::Status::NeedMore);
        QCOMPARE(p.c.messages.last(), QByteArray("QUIT"));
        QVERIFY(p.c.link.peerEnded());
        QVERIFY(!p.c.link.holdsPartialMessage());
        // Whatever comes after the end is not read.
        QCOMPARE(p.c.take(QByteArray(100, 'x')), SecureLink::Status::NeedMore);
        QVERIFY(p.c.link.peerEnded());
    }

    void endWithAReasonFailsThePeer_data()
    {
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<bool>("duringHandshake");
        QTest::newRow("key rejected once sealed") << QByteArray(SecureLink::Rejected) << false;
        QTest::newRow("could not verify, in the handshake") << QByteArray(SecureLink::Unverified) << true;
    }
    void endWithAReasonFailsThePeer()
    {
        QFETCH(QByteArray, reason);
        QFETCH(bool, duringHandshake);
        Pair p;
        if (duringHandshake) {
            // The accepting side has proved itself; the caller's proof is not in yet.
            p.start();
            deliver(p.a, p.c);
            p.c.link.send(kRqst);
            deliver(p.c, p.a);
            QVERIFY(p.a.link.sendEnd(reason));
            QCOMPARE(deliver(p.a, p.c), SecureLink::Status::Failed);
        } else {
            p.handshake();
            QVERIFY(p.a.link.sendEnd(reason));
            QCOMPARE(deliver(p.a, p.c), SecureLink::Status::Failed);
        }
        QCOMPARE(p.c.link.failure(), SecureLink::Failure::Refused);
        QCOMPARE(p.c.link.peerEndReason(), reason);
    }

    void olderOfferIsNoOffer()
    {
        // A program of the older handshake offers "pk1:": this one answers plain.
        Pair p;
        p.start();
        p.a.wire = "INIT @Key: pk1:" + QByteArray(43, 'A') + '\0';
        deliver(p.a, p.c);
        QVERIFY(p.c.link.isPlain());
        QVERIFY(p.c.link.peerIsOlder());
        p.c.link.send(kRqst);
        QCOMPARE(p.c.wire, kRqst + '\0');
    }

    void plainPeersAreServedByteForByte_data()
    {
        QTest::addColumn<bool>("acceptingOn");
        QTest::addColumn<bool>("connectingOn");
        QTest::addColumn<QByteArray>("greeting");
        QTest::newRow("accepting side off") << false << true << QByteArray("INIT");
        QTest::newRow("connecting side off") << true << false << QByteArray();
        QTest::newRow("both off") << false << false << QByteArray("INIT");
    }
    void plainPeersAreServedByteForByte()
    {
        QFETCH(bool, acceptingOn);
        QFETCH(bool, connectingOn);
        QFETCH(QByteArray, greeting);
        Pair p;
        p.start(acceptingOn, connectingOn);
        if (!greeting.isEmpty()) QCOMPARE(p.a.wire, greeting + '\0');
        deliver(p.a, p.c);
        p.c.link.send(kRqst);
        p.c.link.send("CHAT hello");
        QCOMPARE(p.c.wire, kRqst + '\0' + "CHAT hello" + '\0');
        deliver(p.c, p.a);
        QCOMPARE(p.a.messages, (QList<QByteArray>{kRqst, "CHAT hello"}));
        p.a.link.send("CHAT back");
        QCOMPARE(p.a.wire, QByteArray("CHAT back") + '\0');
        QVERIFY(p.a.link.isPlain());
        QVERIFY(p.c.link.isPlain());
        QCOMPARE(p.a.secured + p.c.secured, 0);
    }

    void firstMessageWithoutKeyStaysPlain()
    {
        // Regrets for a mailed request carry no key field: nothing to answer with.
        Pair p;
        p.start();
        deliver(p.a, p.c);
        p.c.link.send(kRegr);
        QCOMPARE(p.c.wire, kRegr + '\0');
        deliver(p.c, p.a);
        QCOMPARE(p.a.messages, QList<QByteArray>{kRegr});
        QVERIFY(p.a.link.isPlain());
    }

    void plainBytesBehindTheFirstMessageArriveInOneRead()
    {
        // A plain program's RQST and CHAT in one segment: both taken as plain.
        Pair p;
        p.start(true, false);
        deliver(p.a, p.c);
        QCOMPARE(p.a.take(kRqst + '\0' + "CHAT one" + '\0' + "CHAT two" + '\0'), SecureLink::Status::NeedMore);
        QCOMPARE(p.a.messages, (QList<QByteArray>{kRqst, "CHAT one", "CHAT two"}));
    }

    void tamperedOrReplayedMessagesFail_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a byte flipped") << "flip";
        QTest::newRow("a frame replayed") << "replay";
        QTest::newRow("a frame dropped") << "drop";
        QTest::newRow("a length out of bounds") << "length";
        QTest::newRow("plain text instead") << "plain";
    }
    void tamperedOrReplayedMessagesFail()
    {
        QFETCH(QString, how);
        Pair p;
        p.handshake();
        p.a.link.send("CHAT first");
        const QByteArray first = std::exchange(p.a.wire, {});
        p.a.link.send("CHAT second");
        const QByteArray second = std::exchange(p.a.wire, {});
        QByteArray bytes;
        if (how == "flip") {
            bytes = first;
            bytes[bytes.size() - 3] = char(bytes[bytes.size() - 3] ^ 0x01);
        } else if (how == "replay") {
            bytes = first + first;
        } else if (how == "drop") {
            bytes = second;
        } else if (how == "length") {
            bytes = QByteArray("\x7f\xff\xff\xff", 4) + "xxxx";
        } else {
            bytes = QByteArray("CHAT injected") + '\0' + QByteArray(40, 'x');
        }
        QCOMPARE(p.c.take(bytes), SecureLink::Status::Failed);
        QCOMPARE(p.c.link.failure(), SecureLink::Failure::Damaged);
        QVERIFY(!p.c.messages.contains("CHAT injected"));
        // Nothing more is accepted or sent once it has failed.
        QVERIFY(!p.c.link.send("CHAT after"));
        QCOMPARE(p.c.take(second), SecureLink::Status::Failed);
    }

    void forgedHandshakesFail_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("answer and proof of another connection") << "replayed";
        QTest::newRow("answer that does not decode") << "answer-garbage";
        QTest::newRow("offer that does not decode") << "offer-garbage";
    }
    void forgedHandshakesFail()
    {
        QFETCH(QString, how);
        Pair p;
        p.start();
        if (how == "offer-garbage") {
            p.a.wire = "INIT @Key: pk2:short" + QByteArray(1, '\0');
            QCOMPARE(deliver(p.a, p.c), SecureLink::Status::Failed);
            QCOMPARE(p.c.link.failure(), SecureLink::Failure::Handshake);
            return;
        }
        deliver(p.a, p.c);
        p.c.link.send(kRqst);
        QByteArray answer = std::exchange(p.c.wire, {});
        if (how == "replayed") {
            // What a caller sent on another connection, whose offer differed:
            // its proof does not open with this connection's keys.
            Pair other;
            other.handshake();
            answer = other.c.everWritten;
        } else if (how == "answer-garbage") {
            answer = "RQST @Key: ck2:AAAA" + QByteArray(1, '\0');
        }
        QCOMPARE(p.a.take(answer), SecureLink::Status::Failed);
        QCOMPARE(p.a.link.failure(), SecureLink::Failure::Handshake);
        QVERIFY(p.a.messages.isEmpty());
        QCOMPARE(p.a.secured, 0);
    }

    void callerWhoseProofFailsIsTold()
    {
        // The caller's proof changed on the way: the accepting side ends the
        // link with its reason, so the caller can tell its user.
        Pair p;
        p.start();
        deliver(p.a, p.c);
        p.c.link.send(kRqst);
        deliver(p.c, p.a);
        deliver(p.a, p.c);
        QByteArray proof = std::exchange(p.c.wire, {});
        proof[40] = char(proof[40] ^ 0x01);
        QCOMPARE(p.a.take(proof), SecureLink::Status::Failed);
        QCOMPARE(p.a.link.failure(), SecureLink::Failure::Handshake);
        QCOMPARE(deliver(p.a, p.c), SecureLink::Status::Failed);
        QCOMPARE(p.c.link.failure(), SecureLink::Failure::Refused);
        QCOMPARE(p.c.link.peerEndReason(), QByteArray(SecureLink::Unverified));
    }

    void proofForAnotherProtocolFails()
    {
        // The accepting side speaks "file", the connecting side "chat": one
        // handshake cannot stand for the other.
        std::shared_ptr<IdentityKey> idA = IdentityKey::generate(), idC = IdentityKey::generate();
        Side a, c;
        a.link.startAccepting(idA, "file");
        c.link.startConnecting(idC, "chat");
        a.link.sendGreeting("INIT");
        deliver(a, c);
        c.link.send(kRqst);
        deliver(c, a);
        // The keys differ by the protocol's name: the proof does not open.
        QCOMPARE(deliver(a, c), SecureLink::Status::Failed);
        QCOMPARE(c.link.failure(), SecureLink::Failure::Handshake);
        QVERIFY(!c.everWritten.contains("ann@example.org"));
    }

    void proofThatDoesNotOpenFails()
    {
        Pair p;
        p.start();
        deliver(p.a, p.c);
        p.c.link.send(kRqst);
        deliver(p.c, p.a);
        QByteArray proof = std::exchange(p.a.wire, {});
        proof[proof.size() - 1] = char(proof[proof.size() - 1] ^ 0x40);
        QCOMPARE(p.c.take(proof), SecureLink::Status::Failed);
        QCOMPARE(p.c.link.failure(), SecureLink::Failure::Handshake);
        // The RQST never left: nothing of it reached a peer that did not prove itself.
        QVERIFY(!p.c.everWritten.contains("ann@example.org"));
    }

    void answerTurnedToNotYetIsRefused()
    {
        // A man in the middle who puts "NotYet" back: the accepting side goes
        // plain, the connecting side refuses the plain bytes that come back.
        Pair p;
        p.start();
        deliver(p.a, p.c);
        p.c.link.send(kRqst);
        p.c.wire.clear();
        p.a.take(kRqst + '\0');
        QVERIFY(p.a.link.isPlain());
        p.a.link.send("INFO @Name: 127.0.0.1 (Bob)\n@Key: NotYet\n@Private: TRUE");
        QCOMPARE(deliver(p.a, p.c), SecureLink::Status::Failed);
        QCOMPARE(p.c.link.failure(), SecureLink::Failure::Handshake);
    }

    void handshakeArrivesByteByByte()
    {
        Pair p;
        p.start();
        const QByteArray offer = std::exchange(p.a.wire, {});
        for (char ch : offer) p.c.take(QByteArray(1, ch));
        QCOMPARE(p.c.messages.size(), 1);
        p.c.link.send(kRqst);
        const QByteArray answer = std::exchange(p.c.wire, {});
        for (char ch : answer) QVERIFY(p.a.take(QByteArray(1, ch)) != SecureLink::Status::Failed);
        QCOMPARE(p.a.secured, 0);
        const QByteArray proof = std::exchange(p.a.wire, {});
        for (char ch : proof) QVERIFY(p.c.take(QByteArray(1, ch)) != SecureLink::Status::Failed);
        QCOMPARE(p.c.secured, 1);
        for (char ch : std::exchange(p.c.wire, {})) QVERIFY(p.a.take(QByteArray(1, ch)) != SecureLink::Status::Failed);
        QCOMPARE(p.a.secured, 1);
        QCOMPARE(p.a.messages, QList<QByteArray>{kRqst});
    }

    void partialMessageIsSeen()
    {
        Pair p;
        p.handshake();
        p.a.link.send("CHAT cut short");
        const QByteArray frame = std::exchange(p.a.wire, {});
        p.c.take(frame.first(frame.size() - 2));
        QVERIFY(p.c.link.holdsPartialMessage());
        p.c.take(frame.last(2));
        QVERIFY(!p.c.link.holdsPartialMessage());
        QCOMPARE(p.c.messages.last(), QByteArray("CHAT cut short"));
    }

    void heldMessagesAreBounded()
    {
        // Before the proof the connecting side holds what it sends, within bounds.
        Pair p;
        p.start();
        deliver(p.a, p.c);
        p.c.link.send(kRqst);
        int held = 1;
        while (held < SecureLink::MaxHeld && p.c.link.send("CHAT waiting")) ++held;
        QCOMPARE(held, SecureLink::MaxHeld);
        QVERIFY(!p.c.link.send("CHAT one too many"));
        QCOMPARE(p.c.link.state(), SecureLink::State::Failed);
    }

    void clearKeepsTheStreamInStep()
    {
        // The chat socket drops what arrived with a QUIT; the stream must still
        // open what follows.
        Pair p;
        p.handshake();
        p.a.link.send("CHAT dropped");
        p.a.link.send("CHAT also dropped");
        p.c.link.feed(std::exchange(p.a.wire, {}));
        QByteArray m;
        QCOMPARE(p.c.link.next(m), SecureLink::Status::Message);
        p.c.link.clear();
        p.a.link.send("CHAT after");
        QCOMPARE(deliver(p.a, p.c), SecureLink::Status::NeedMore);
        QCOMPARE(p.c.messages.last(), QByteArray("CHAT after"));
    }

    void preparedMessageGoesOutInItsTurn_data()
    {
        // What goes out between prepare() and sendPrepared(), and what the
        // peer must then open, in order.
        QTest::addColumn<bool>("sendBetween");
        QTest::addColumn<QList<QByteArray>>("opened");
        QTest::newRow("written when due") << false << QList<QByteArray>{"RECV 0A0B", "RECV 0C0D"};
        QTest::newRow("dropped by a send before it") << true << QList<QByteArray>{"ERR HUH", "RECV 0A0B", "RECV 0C0D"};
    }
    void preparedMessageGoesOutInItsTurn()
    {
        QFETCH(bool, sendBetween);
        QFETCH(QList<QByteArray>, opened);
        Pair p;
        p.handshake();
        const qsizetype before = p.c.messages.size();
        QVERIFY(p.a.link.prepare("RECV 0A0B"));
        QVERIFY(p.a.wire.isEmpty());
        if (sendBetween) {
            QVERIFY(p.a.link.send("ERR HUH"));
            // The frame made ahead never goes out: its place in the stream went to the ERR.
            QVERIFY(!p.a.link.sendPrepared());
            QVERIFY(p.a.link.send("RECV 0A0B"));
        } else {
            QVERIFY(p.a.link.sendPrepared());
            QVERIFY(!p.a.link.sendPrepared());
        }
        QVERIFY(p.a.link.prepare("RECV 0C0D"));
        QVERIFY(p.a.link.sendPrepared());
        QCOMPARE(deliver(p.a, p.c), SecureLink::Status::NeedMore);
        QCOMPARE(p.c.messages.mid(before), opened);
        QVERIFY(p.c.link.isSealed());
    }

    void nothingIsPreparedOffTheSealedPath()
    {
        // Plain, or before the handshake has decided: the message is sent when due.
        Pair plain;
        plain.start(false, false);
        QVERIFY(!plain.a.link.prepare("RECV 0A0B"));
        QVERIFY(!plain.a.link.sendPrepared());
        Pair pending;
        pending.start();
        QVERIFY(!pending.a.link.prepare("RECV 0A0B"));
        QCOMPARE(pending.a.link.arrivedMessageSize(), qsizetype(-1));
    }

    void arrivedMessageSizeIsKnownBeforeOpening()
    {
        Pair p;
        p.handshake();
        p.a.link.send("RECV 0A0B0C");
        const QByteArray frame = std::exchange(p.a.wire, {});
        p.c.link.feed(QByteArrayView(frame).chopped(1));
        QCOMPARE(p.c.link.arrivedMessageSize(), qsizetype(-1));
        p.c.link.feed(QByteArrayView(frame).last(1));
        QCOMPARE(p.c.link.arrivedMessageSize(), SecureLink::PaddedSize(11));
        QByteArray m;
        QCOMPARE(p.c.link.next(m), SecureLink::Status::Message);
        QCOMPARE(m, QByteArray("RECV 0A0B0C"));
        QCOMPARE(p.c.link.arrivedMessageSize(), qsizetype(-1));
    }

    void sealedAndPlainCapsHoldApart_data()
    {
        // A file connection: plain messages up to 8,197 bytes (a hexadecimal
        // block), sealed ones up to 65,541 (a raw block).
        QTest::addColumn<bool>("sealed");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<int>("status");  // what the receiver's link says after it
        const int taken = int(SecureLink::Status::NeedMore);
        QTest::newRow("plain, at its cap") << false << qsizetype(8197) << taken;
        QTest::newRow("plain, one past") << false << qsizetype(8198) << int(SecureLink::Status::Overflow);
        QTest::newRow("sealed, past the plain cap") << true << qsizetype(8198) << taken;
        QTest::newRow("sealed, at its cap") << true << qsizetype(65541) << taken;
        QTest::newRow("sealed, one past") << true << qsizetype(65542) << int(SecureLink::Status::Failed);
    }
    void sealedAndPlainCapsHoldApart()
    {
        QFETCH(bool, sealed);
        QFETCH(qsizetype, size);
        QFETCH(int, status);
        Pair p(8197, 65541);
        if (sealed) {
            p.handshake();
        } else {
            p.start(false, false);
            QCOMPARE(deliver(p.a, p.c), SecureLink::Status::NeedMore);
        }
        const QByteArray message = "DATA " + QByteArray(size - 5, 'x');
        QVERIFY(p.a.link.send(message));
        QCOMPARE(int(deliver(p.a, p.c)), status);
        if (status == int(SecureLink::Status::NeedMore)) QCOMPARE(p.c.messages.last(), message);
    }

    void sealedMessageAtTheCap()
    {
        Pair p;
        p.handshake();
        const QByteArray big = "CHAT " + QByteArray(SealingStream::MaxMessage - 5, 'x');
        QVERIFY(p.a.link.send(big));
        QVERIFY(!p.a.link.send(big + 'y'));
        QCOMPARE(deliver(p.a, p.c), SecureLink::Status::NeedMore);
        QCOMPARE(p.c.messages.last().size(), big.size());
    }
};

QTEST_GUILESS_MAIN(TestSecureLink)
#include "test_secure_link.moc"
