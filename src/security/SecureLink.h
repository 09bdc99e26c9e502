#pragma once

#include "base/wire/NulFramer.h"
#include "security/ChargedBuffer.h"
#include "security/SealedStream.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <array>
#include <functional>
#include <memory>

class ByteBudget;
class IdentityKey;

// The security of one connection of the chat, alert or file protocol: it
// stands where the NUL framer stands, frames what the peer sends and what
// this side sends, and turns the greeting's offer and the first message's
// key field into a sealed channel when both programs take part
// (docs/encryption.md). With a peer that does not, it is the NUL framer and
// nothing else: the plain protocol byte for byte.
//
// Use: start it as the accepting or the connecting side, give it a writer to
// the socket, send the greeting with sendGreeting() (accepting side), send every
// message with send(), feed it what the socket delivers and take messages
// with next() one at a time, as from the framer. next() also reports that
// the peer has proved its identity (Secured: peerIdentity() holds its key)
// and that the connection must end (Failed: failure() says why).
//
// Until the handshake has decided, what this side sends is held (at most
// MaxHeld messages, MaxHeldBytes together) and goes out after it, sealed or
// plain as it decided; so nothing but the handshake itself reaches a peer
// that has not proved who it is. The connecting side proves its own
// identity only inside the sealed stream, once the accepting side has
// proved its. A sealed link ends with an end frame (sendEnd): a close
// without the peer's is not an ordinary end. One thread (the connection's).
class SecureLink
{
public:
    enum class State {
        Plain,             // no security: the NUL framing of the plain protocols
        AwaitingGreeting,  // connecting side, nothing received yet
        Offered,           // accepting side, offer sent, waiting for the first message
        OfferReceived,     // connecting side, offer taken, first message not sent yet
        AwaitingProof,     // connecting side, answer sent, waiting for the proof
        AwaitingIdentity,  // accepting side, proof sent, waiting for the peer's
        Sealed,            // every message sealed, both ways
        Failed,            // the connection must end
    };
    enum class Status {
        NeedMore,  // no complete message buffered
        Message,   // one message taken out
        Overflow,  // a message or the bytes held pass the cap or the budget
        Secured,   // the handshake has been verified (no message)
        Failed,    // see failure(); the connection must end
    };
    enum class Failure {
        None,
        Handshake,  // the handshake did not verify (or did not finish)
        Damaged,    // a sealed message did not open
        Refused,    // the peer ended the link: it could not verify this side, or its user refused this key
    };
    // Why a link ends, as the end frame says it (empty: an ordinary close).
    static constexpr char Unverified[] = "unverified";
    static constexpr char Rejected[] = "rejected";
    using Writer = std::function<bool(QByteArrayView)>;

    static constexpr int MaxHeld = 64;
    static constexpr qsizetype MaxHeldBytes = 1024 * 1024;

    // cap: the longest plain message; sealedCap: the longest sealed one (0:
    // cap as well; at most SealingStream::MaxMessage), for a protocol whose
    // sealed messages may be longer than its plain ones; budget: where
    // unframed bytes are charged (may be null).
    explicit SecureLink(qsizetype cap = NulFramer::DefaultCap, ByteBudget* budget = nullptr, qsizetype sealedCap = 0);
    ~SecureLink();
    SecureLink(const SecureLink&) = delete;
    SecureLink& operator=(const SecureLink&) = delete;

    // identity null: this connection speaks plain (encryption is off).
    // protocol: "chat", "alert" or "file", bound into the handshake.
    void startAccepting(std::shared_ptr<const IdentityKey> identity, QByteArrayView protocol);
    void startConnecting(std::shared_ptr<const IdentityKey> identity, QByteArrayView protocol);
    void setWriter(Writer writer) { m_writer = std::move(writer); }
    // Connecting side: what was held goes out only on releaseHeld(), not at
    // once with the proof, so the caller can check the peer's key first.
    void holdUntilReleased() { m_holdUntilReleased = true; }
    // Sends what waited for the proof (sealed); nothing before it.
    void releaseHeld();

    // Accepting side: sends the greeting, with the offer when encrypting.
    bool sendGreeting(QByteArrayView greeting);
    // Frames one message (its text, without NUL) and writes it, or holds it
    // while the handshake decides. False when nothing could be written or held.
    bool send(QByteArrayView message);
    // Seals a message now to be written later with sendPrepared(), so the
    // sealing is done while there is time for it (a file's next block, while
    // the peer takes the one before). One at a time, replacing any earlier
    // one; a send() before sendPrepared() drops it unwritten. False, with
    // nothing prepared, when the link is not sealed or holds messages back:
    // send() it when it is due.
    bool prepare(QByteArrayView message);
    // Writes the prepared message; false when there is none.
    bool sendPrepared();
    // The end frame, once, on a link whose sealed stream has started: an
    // ordinary close (no reason), or why this side gives up (Unverified,
    // Rejected). Nothing is sent after it. False when there is no stream.
    bool sendEnd(QByteArrayView reason = {});

    void feed(QByteArrayView bytes);
    // The same for a chunk the caller gives up: a plain link keeps it without a copy.
    void feedChunk(QByteArray chunk);
    Status next(QByteArray& message);
    // The same as a view, valid until the next call of feed, feedChunk, next
    // or clear; a plain link hands out the framer's bytes without a copy.
    Status next(QByteArrayView& message);
    // Forgets what the peer sent that has not been taken, as the framer does.
    // A sealed stream is kept in step: complete messages are opened and
    // dropped, a partial one stays.
    void clear();

    State state() const { return m_state; }
    bool isSealed() const { return m_state == State::Sealed; }
    bool isPlain() const { return m_state == State::Plain; }
    bool isConnecting() const { return m_connecting; }
    // This side would seal: it has an identity key (encryption on).
    bool couldSeal() const { return m_identity != nullptr; }
    // The greeting offered the older handshake, which this version does not
    // speak: the link went plain.
    bool peerIsOlder() const { return m_peerIsOlder; }
    // The peer sent its end frame: its close is an ordinary one.
    bool peerEnded() const { return m_peerEnded; }
    // The reason the peer's end frame gave (Failure::Refused).
    const QByteArray& peerEndReason() const { return m_peerEndReason; }
    // The link was sealed (a close without the peer's end then is a lost connection).
    bool wasSealed() const { return m_wasSealed; }
    // An offer is out or taken and the handshake has not finished.
    bool handshakePending() const;
    // The peer's identity key once it has proved it (32 bytes), else empty.
    const QByteArray& peerIdentity() const { return m_peerIdentity; }
    Failure failure() const { return m_failure; }
    // Bytes of a sealed message that has not arrived whole (a close now cuts it short).
    bool holdsPartialMessage() const;
    // The padded length of the next sealed message once its frame is in
    // whole, before it is opened (whether it opens is known only then); -1
    // while it is not, and on a link that is not sealed. A message of n bytes
    // has the padded length PaddedSize(n).
    qsizetype arrivedMessageSize() const;
    static constexpr qsizetype PaddedSize(qsizetype n) { return SealingStream::PaddedSize(n); }

private:
    Status nextSealed(QByteArray& message);
    Status takeGreeting(QByteArray& message);
    Status takeFirstMessage(QByteArray& message);
    // The peer's first sealed message: its identity and signature.
    Status takeProof(const QByteArray& opened);
    Status takePeerEnd(const QByteArray& reason);
    Status fail(Failure why);
    bool answer(QByteArrayView firstMessage);
    bool hold(QByteArrayView message);
    void becomePlain();
    QByteArray sealHeld();
    bool write(const QByteArray& bytes);
    QByteArray plainFrame(QByteArrayView message) const;
    void wipeEphemeral();

    const qsizetype m_cap;  // the longest sealed message
    NulFramer m_plain;
    // Bytes after a message whose handling decides how they are framed.
    ChargedBuffer m_pending;
    ChargedBuffer m_sealedIn;
    SealingStream m_out;
    OpeningStream m_in;
    Writer m_writer;
    std::shared_ptr<const IdentityKey> m_identity;
    QByteArray m_protocol;
    State m_state = State::Plain;
    Failure m_failure = Failure::None;
    bool m_connecting = false;
    bool m_firstFramed = false;  // the deciding message is complete in m_plain
    QByteArray m_ownEphemeral, m_peerEphemeral, m_peerIdentity;
    std::array<unsigned char, 32> m_ephemeralSecret{};
    QByteArray m_inKey;  // until the peer's header arrives
    QByteArray m_taken;  // what a view from next() points into, off the plain path
    QList<QByteArray> m_held;
    bool m_holdUntilReleased = false;
    qsizetype m_heldBytes = 0;
    bool m_peerIsOlder = false;
    bool m_peerEnded = false;
    bool m_endSent = false;
    bool m_wasSealed = false;
    QByteArray m_peerEndReason;
};
