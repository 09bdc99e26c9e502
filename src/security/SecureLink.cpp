#include "security/SecureLink.h"

#include "security/HandshakeCodec.h"
#include "security/IdentityKey.h"
#include "security/Sodium.h"

#include <sodium.h>

using namespace HandshakeCodec;

namespace {

// What may wait unframed besides one whole sealed message: one read of the socket.
constexpr qsizetype kReadSlack = 256 * 1024;

// The kx calls take bare pointers without lengths, so a size that did not match would read or
// write past an array; the build stops instead.
static_assert(crypto_kx_PUBLICKEYBYTES == KeyBytes && crypto_kx_SECRETKEYBYTES == KeyBytes);
static_assert(crypto_kx_SESSIONKEYBYTES == SealingStream::KeyBytes);

const unsigned char* bytes(QByteArrayView v) { return reinterpret_cast<const unsigned char*>(v.data()); }

// The direction keys from the key exchange, bound to the handshake.
struct DirectionKeys {
    QByteArray c2a, a2c;
};

// The exchanged key serves as the hash key and the label as the input. Both ends must therefore
// build the same label, or they end up with different keys and no frame opens.
QByteArray directionKey(const unsigned char* kxKey, QByteArrayView label)
{
    QByteArray key(SealingStream::KeyBytes, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(key.data()), key.size(), bytes(label),
                       static_cast<unsigned long long>(label.size()), kxKey, crypto_kx_SESSIONKEYBYTES);
    return key;
}

// accepting: this side is A (the kx "server"). False for a peer key of small order.
bool deriveKeys(bool accepting, QByteArrayView proto, QByteArrayView eA, QByteArrayView eC,
                const unsigned char* ownSecret, DirectionKeys& out)
{
    unsigned char rx[crypto_kx_SESSIONKEYBYTES];
    unsigned char tx[crypto_kx_SESSIONKEYBYTES];
    const int rc = accepting ? crypto_kx_server_session_keys(rx, tx, bytes(eA), ownSecret, bytes(eC))
                             : crypto_kx_client_session_keys(rx, tx, bytes(eC), ownSecret, bytes(eA));
    if (rc == 0) {
        const unsigned char* c2a = accepting ? rx : tx;
        const unsigned char* a2c = accepting ? tx : rx;
        out.c2a = directionKey(c2a, DirectionLabel("c2a", proto, eA, eC));
        out.a2c = directionKey(a2c, DirectionLabel("a2c", proto, eA, eC));
    }
    sodium_memzero(rx, sizeof rx);
    sodium_memzero(tx, sizeof tx);
    return rc == 0;
}

// The array must not be shared with another QByteArray: data() would then detach, and only the
// fresh copy would be zeroed.
void wipe(QByteArray& secret)
{
    if (!secret.isEmpty()) sodium_memzero(secret.data(), static_cast<size_t>(secret.size()));
    secret.clear();
}

}  // namespace

SecureLink::SecureLink(qsizetype cap, ByteBudget* budget, qsizetype sealedCap)
    : m_cap(qMin(sealedCap > 0 ? sealedCap : cap, SealingStream::MaxMessage))
    , m_plain(cap, budget)
    , m_pending(cap + kReadSlack, budget)
    , m_sealedIn(SealingStream::HeaderBytes + SealingStream::LengthBytes + SealingStream::ABytes
                     + SealingStream::PaddedSize(m_cap) + kReadSlack,
                 budget)
{
}

SecureLink::~SecureLink()
{
    wipeEphemeral();
    wipe(m_inKey);
}

void SecureLink::wipeEphemeral() { sodium_memzero(m_ephemeralSecret.data(), m_ephemeralSecret.size()); }

void SecureLink::startAccepting(std::shared_ptr<const IdentityKey> identity, QByteArrayView protocol)
{
    m_connecting = false;
    m_identity = SodiumReady() ? std::move(identity) : nullptr;
    m_protocol = protocol.toByteArray();
    // The accepting side counts as plain until sendGreeting() puts its offer out.
    m_state = State::Plain;
}

void SecureLink::startConnecting(std::shared_ptr<const IdentityKey> identity, QByteArrayView protocol)
{
    m_connecting = true;
    m_identity = SodiumReady() ? std::move(identity) : nullptr;
    m_protocol = protocol.toByteArray();
    // Without an identity no offer is looked for: a greeting that carries one passes through as an
    // ordinary message.
    m_state = m_identity ? State::AwaitingGreeting : State::Plain;
}

bool SecureLink::handshakePending() const
{
    return m_state == State::Offered || m_state == State::OfferReceived || m_state == State::AwaitingProof
           || m_state == State::AwaitingIdentity;
}

bool SecureLink::holdsPartialMessage() const
{
    return (m_state == State::Sealed || m_state == State::AwaitingProof || m_state == State::AwaitingIdentity)
           && !m_peerEnded && !m_sealedIn.isEmpty();
}

qsizetype SecureLink::arrivedMessageSize() const
{
    // Until m_in has started, the front of the buffer is the stream header and must not be read as
    // a length.
    if (m_state != State::Sealed || !m_in.started() || m_sealedIn.size() < SealingStream::LengthBytes) return -1;
    const std::optional<qsizetype> length =
        OpeningStream::FrameLength(m_sealedIn.view().first(SealingStream::LengthBytes));
    if (!length || m_sealedIn.size() < SealingStream::LengthBytes + *length) return -1;
    // The length field counts the text plus ABytes: for a text of 500 bytes it holds 500 + ABytes,
    // and 500 is returned.
    return *length - SealingStream::ABytes;
}

// ---------------------------------------------------------------- sending

bool SecureLink::sendGreeting(QByteArrayView greeting)
{
    if (m_connecting || !m_identity || m_state != State::Plain) return write(plainFrame(greeting));
    m_ownEphemeral = QByteArray(KeyBytes, '\0');
    crypto_kx_keypair(reinterpret_cast<unsigned char*>(m_ownEphemeral.data()), m_ephemeralSecret.data());
    m_state = State::Offered;
    return write(plainFrame(AppendOffer(greeting, Offer{m_ownEphemeral})));
}

// Empty input gives false without reaching the writer, so becomePlain() may pass on an empty queue
// and sendPrepared() an empty frame.
bool SecureLink::write(const QByteArray& bytes) { return !bytes.isEmpty() && m_writer && m_writer(bytes); }

// The message must not contain a NUL, or the peer's framer would see two messages.
QByteArray SecureLink::plainFrame(QByteArrayView message) const
{
    QByteArray framed;
    framed.reserve(message.size() + 1);
    framed.append(message.data(), message.size());
    framed.append('\0');
    return framed;
}

bool SecureLink::send(QByteArrayView message)
{
    switch (m_state) {
    case State::Failed:
        return false;
    case State::Sealed:
        if (message.size() > m_cap || m_endSent) return false;
        if (m_holdUntilReleased && m_connecting) return hold(message);
        return write(m_out.seal(message));
    case State::AwaitingGreeting:
    case State::Offered:
    case State::AwaitingProof:
    case State::AwaitingIdentity:
        if (m_endSent) return false;
        return hold(message);
    case State::OfferReceived:
        if (CarriesNotYet(message)) return answer(message);
        // A first message without a key field (regrets) keeps the connection plain.
        becomePlain();
        return write(plainFrame(message));
    case State::Plain:
        break;
    }
    return write(plainFrame(message));
}

bool SecureLink::prepare(QByteArrayView message)
{
    if (m_state != State::Sealed || message.size() > m_cap || !m_held.isEmpty() || m_endSent
        || (m_holdUntilReleased && m_connecting)) {
        return false;
    }
    return m_out.sealAhead(message);
}

bool SecureLink::sendPrepared()
{
    if (m_state != State::Sealed || m_endSent) return false;
    const QByteArray frame = m_out.takeAhead();
    return write(frame);
}

void SecureLink::releaseHeld()
{
    m_holdUntilReleased = false;
    if (m_state == State::Sealed && !m_held.isEmpty() && !m_endSent) write(sealHeld());
}

bool SecureLink::sendEnd(QByteArrayView reason)
{
    if (m_endSent || !m_out.started() || m_state == State::Failed) return false;
    m_endSent = true;
    // What waited for the peer's proof or the key's check never goes.
    m_held.clear();
    m_heldBytes = 0;
    return write(m_out.sealEnd(reason));
}

bool SecureLink::hold(QByteArrayView message)
{
    // Going past a limit ends the connection instead of dropping one message: with 64 held, the
    // 65th fails the link, as does one that would take the total above 1048576 bytes.
    if (m_held.size() >= MaxHeld || m_heldBytes + message.size() > MaxHeldBytes || message.size() > m_cap) {
        fail(Failure::Handshake);
        return false;
    }
    m_held << message.toByteArray();
    m_heldBytes += message.size();
    return true;
}

// Seals in the order of sending, with m_out already started. The queue is empty afterwards, so the
// caller must write the result or the messages are lost.
QByteArray SecureLink::sealHeld()
{
    QByteArray out;
    for (const QByteArray& m : std::as_const(m_held)) out += m_out.seal(m);
    m_held.clear();
    m_heldBytes = 0;
    return out;
}

bool SecureLink::answer(QByteArrayView firstMessage)
{
    m_ownEphemeral = QByteArray(KeyBytes, '\0');
    crypto_kx_keypair(reinterpret_cast<unsigned char*>(m_ownEphemeral.data()), m_ephemeralSecret.data());
    DirectionKeys keys;
    const bool derived = deriveKeys(false, m_protocol, m_peerEphemeral, m_ownEphemeral, m_ephemeralSecret.data(), keys);
    wipeEphemeral();
    if (!derived) {
        fail(Failure::Handshake);
        return false;
    }
    // Only the ephemeral key travels in the clear: this side's identity
    // follows sealed, once the peer has proved its own.
    QByteArray wire = plainFrame(AnswerMessage(firstMessage, Answer{m_ownEphemeral}));
    wire += m_out.start(keys.c2a);
    wipe(keys.c2a);
    m_inKey = std::move(keys.a2c);
    m_state = State::AwaitingProof;
    // Whatever the peer sent meanwhile belongs to its sealed stream.
    m_sealedIn.append(m_pending.takeAll());
    hold(firstMessage);
    return write(wire);
}

// Bytes set aside behind the deciding message go to the NUL framer, which has given up that
// message by now, so they are read in the order they came.
void SecureLink::becomePlain()
{
    m_state = State::Plain;
    wipeEphemeral();
    m_plain.feed(m_pending.takeAll());
    // What waited for the decision goes out as the plain protocol sends it.
    QByteArray out;
    for (const QByteArray& m : std::as_const(m_held)) out += plainFrame(m);
    m_held.clear();
    m_heldBytes = 0;
    write(out);
}

SecureLink::Status SecureLink::fail(Failure why)
{
    // A caller whose proof does not hold is told why, sealed, so it can tell
    // its user; a stranger learns nothing from it.
    if (m_state == State::AwaitingIdentity && why == Failure::Handshake) sendEnd(Unverified);
    m_state = State::Failed;
    m_failure = why;
    wipeEphemeral();
    wipe(m_inKey);
    m_held.clear();
    m_heldBytes = 0;
    m_pending.clear();
    m_sealedIn.clear();
    m_plain.clear();
    return Status::Failed;
}

// ---------------------------------------------------------------- receiving

void SecureLink::feed(QByteArrayView bytes)
{
    switch (m_state) {
    case State::Failed:
        return;
    case State::Plain:
        m_plain.feed(bytes);
        return;
    case State::AwaitingProof:
    case State::AwaitingIdentity:
    case State::Sealed:
        if (!m_peerEnded) m_sealedIn.append(bytes);
        return;
    case State::OfferReceived:
        m_pending.append(bytes);
        return;
    case State::AwaitingGreeting:
    case State::Offered:
        break;
    }
    // The first message decides how the bytes after it are framed: only it
    // goes to the NUL framer.
    if (m_firstFramed) {
        m_pending.append(bytes);
        return;
    }
    const qsizetype nul = bytes.indexOf('\0');
    if (nul < 0) {
        m_plain.feed(bytes);
        return;
    }
    m_firstFramed = true;
    m_plain.feed(bytes.first(nul + 1));
    m_pending.append(bytes.sliced(nul + 1));
}

void SecureLink::feedChunk(QByteArray chunk)
{
    if (m_state == State::Plain) {
        m_plain.feedChunk(std::move(chunk));
        return;
    }
    feed(chunk);
}

SecureLink::Status SecureLink::next(QByteArrayView& message)
{
    if (m_state == State::Plain) {
        switch (m_plain.next(message)) {
        case NulFramer::Status::Message:
            return Status::Message;
        case NulFramer::Status::Overflow:
            return Status::Overflow;
        case NulFramer::Status::NeedMore:
            return Status::NeedMore;
        }
    }
    // The message that turns the link plain still comes this way, because the state was looked at
    // before it was taken.
    const Status s = next(m_taken);
    message = m_taken;
    return s;
}

SecureLink::Status SecureLink::next(QByteArray& message)
{
    if (m_state == State::Failed) return Status::Failed;
    if (m_pending.overflowed() || m_sealedIn.overflowed()) return Status::Overflow;
    switch (m_state) {
    case State::AwaitingProof:
    case State::AwaitingIdentity:
    case State::Sealed:
        return nextSealed(message);
    case State::OfferReceived:
        return Status::NeedMore;
    default:
        break;
    }
    const NulFramer::Status s = m_plain.next(message);
    if (s == NulFramer::Status::Overflow) return Status::Overflow;
    if (s == NulFramer::Status::NeedMore) return Status::NeedMore;
    if (m_state == State::Offered) return takeFirstMessage(message);
    if (m_state == State::AwaitingGreeting) return takeGreeting(message);
    return Status::Message;
}

SecureLink::Status SecureLink::takeGreeting(QByteArray& message)
{
    const std::optional<QByteArrayView> token = KeyToken(message);
    if (CommandWord(message) != QByteArrayView("INIT") || !token || KindOf(*token) != TokenKind::Offer) {
        m_peerIsOlder = token && KindOf(*token) == TokenKind::OlderOffer;
        becomePlain();
        return Status::Message;
    }
    std::optional<Offer> offer = ParseOffer(*token);
    if (!offer) return fail(Failure::Handshake);
    m_peerEphemeral = offer->ephemeral;
    m_state = State::OfferReceived;
    // Messages this side wrote before the greeting came wait for the answer.
    return Status::Message;
}

SecureLink::Status SecureLink::takeFirstMessage(QByteArray& message)
{
    const std::optional<QByteArrayView> token = KeyToken(message);
    if (!token || KindOf(*token) != TokenKind::Answer) {
        becomePlain();
        return Status::Message;
    }
    const std::optional<Answer> a = ParseAnswer(*token);
    if (!a) return fail(Failure::Handshake);
    DirectionKeys keys;
    const bool derived = deriveKeys(true, m_protocol, m_ownEphemeral, a->ephemeral, m_ephemeralSecret.data(), keys);
    wipeEphemeral();
    if (!derived) return fail(Failure::Handshake);
    m_peerEphemeral = a->ephemeral;
    m_inKey = std::move(keys.c2a);
    const QByteArray& idA = m_identity->publicKey();
    const QByteArray signature = m_identity->sign(AcceptingTranscript(m_protocol, m_ownEphemeral, a->ephemeral, idA));
    QByteArray wire = m_out.start(keys.a2c);
    wipe(keys.a2c);
    wire += m_out.seal(ProofBytes(Proof{idA, signature}));
    // The peer proves its identity next, sealed; nothing else is taken before.
    m_state = State::AwaitingIdentity;
    m_sealedIn.append(m_pending.takeAll());
    message.clear();
    write(wire);
    return nextSealed(message);
}

SecureLink::Status SecureLink::nextSealed(QByteArray& message)
{
    // What the peer sends after its end is not read.
    if (m_peerEnded) return Status::NeedMore;
    // A failure before the proof is a handshake that did not hold.
    const Failure broken = m_state == State::Sealed ? Failure::Damaged : Failure::Handshake;
    if (!m_in.started()) {
        if (m_sealedIn.size() < SealingStream::HeaderBytes) return Status::NeedMore;
        const bool ok = m_in.start(m_sealedIn.view().first(SealingStream::HeaderBytes), m_inKey);
        wipe(m_inKey);
        if (!ok) return fail(broken);
        m_sealedIn.consume(SealingStream::HeaderBytes);
    }
    if (m_sealedIn.size() < SealingStream::LengthBytes) return Status::NeedMore;
    const std::optional<qsizetype> length =
        OpeningStream::FrameLength(m_sealedIn.view().first(SealingStream::LengthBytes));
    if (!length || *length - SealingStream::ABytes > SealingStream::PaddedSize(m_cap)) return fail(broken);
    if (m_sealedIn.size() < SealingStream::LengthBytes + *length) return Status::NeedMore;
    std::optional<OpeningStream::Opened> opened =
        m_in.open(m_sealedIn.view().sliced(SealingStream::LengthBytes, *length));
    m_sealedIn.consume(SealingStream::LengthBytes + *length);
    if (!opened) return fail(broken);
    if (opened->end) return takePeerEnd(opened->message);
    if (opened->message.size() > m_cap) return fail(broken);
    if (m_state == State::Sealed) {
        message = std::move(opened->message);
        return Status::Message;
    }
    message.clear();
    return takeProof(opened->message);
}

SecureLink::Status SecureLink::takeProof(const QByteArray& opened)
{
    const std::optional<Proof> proof = ParseProof(opened);
    if (!proof) return fail(Failure::Handshake);
    if (m_state == State::AwaitingIdentity) {
        // The connecting side's proof: it signed what this side proved, and its own key.
        const QByteArray transcript =
            ConnectingTranscript(m_protocol, m_ownEphemeral, m_peerEphemeral, m_identity->publicKey(), proof->identity);
        if (!IdentityKey::verify(proof->identity, transcript, proof->signature)) return fail(Failure::Handshake);
        m_peerIdentity = proof->identity;
        m_state = State::Sealed;
        m_wasSealed = true;
        write(sealHeld());
        return Status::Secured;
    }
    const QByteArray transcript = AcceptingTranscript(m_protocol, m_peerEphemeral, m_ownEphemeral, proof->identity);
    if (!IdentityKey::verify(proof->identity, transcript, proof->signature)) return fail(Failure::Handshake);
    m_peerIdentity = proof->identity;
    // This side's identity, for the peer only now that it has proved its own.
    const QByteArray& idC = m_identity->publicKey();
    const QByteArray signature =
        m_identity->sign(ConnectingTranscript(m_protocol, m_peerEphemeral, m_ownEphemeral, proof->identity, idC));
    QByteArray wire = m_out.seal(ProofBytes(Proof{idC, signature}));
    m_state = State::Sealed;
    m_wasSealed = true;
    if (!m_holdUntilReleased) wire += sealHeld();
    write(wire);
    return Status::Secured;
}

SecureLink::Status SecureLink::takePeerEnd(const QByteArray& reason)
{
    m_peerEndReason = reason;
    if (m_state == State::Sealed && reason.isEmpty()) {
        // An ordinary close follows; nothing after the end is read.
        m_peerEnded = true;
        m_sealedIn.clear();
        return Status::NeedMore;
    }
    // The peer gave up (it could not verify this side, or refused its key),
    // or left in the middle of the handshake: nothing goes back to it.
    m_endSent = true;
    return fail(reason.isEmpty() ? Failure::Handshake : Failure::Refused);
}

void SecureLink::clear()
{
    if (m_state == State::Sealed) {
        // Dropping bytes of a stream would put it out of step: the complete
        // messages are opened and thrown away instead.
        QByteArray dropped;
        while (nextSealed(dropped) == Status::Message) {
        }
        return;
    }
    if (m_state == State::AwaitingProof || m_state == State::AwaitingIdentity) return;
    m_plain.clear();
    m_pending.clear();
    m_firstFramed = false;
}
