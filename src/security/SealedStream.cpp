/*
 * Seals messages into length-prefixed frames and opens them again, one secretstream state for each
 * direction. The sender's start yields the header that the receiver's start needs; after that,
 * frames must be opened in the order they were sealed, as both states move on with each message.
 * The receiver passes the length bytes to FrameLength, reads that many bytes and gives them to
 * open. The sender can also prepare a frame on a copy of its state, which becomes the real state
 * only in takeAhead.
 */
#include "security/SealedStream.h"

#include "security/Sodium.h"

#include <sodium.h>

#include <cstring>
#include <utility>

namespace {

using State = crypto_secretstream_xchacha20poly1305_state;
static_assert(crypto_secretstream_xchacha20poly1305_KEYBYTES == SealingStream::KeyBytes);
static_assert(crypto_secretstream_xchacha20poly1305_HEADERBYTES == SealingStream::HeaderBytes);
static_assert(crypto_secretstream_xchacha20poly1305_ABYTES == SealingStream::ABytes);

const unsigned char* bytes(QByteArrayView v) { return reinterpret_cast<const unsigned char*>(v.data()); }
unsigned char* bytes(QByteArray& a) { return reinterpret_cast<unsigned char*>(a.data()); }

// The memory is not initialised: a state must be filled by an init call or a copy before it is
// used.
SecretStreamState newState() { return SecretStreamState(new State); }

// One frame of the message, sealed on state (which moves on by it).
QByteArray sealFrame(State* state, QByteArrayView message)
{
    // The length counts the ciphertext but not itself. A message of 100 bytes gives 117, written
    // as 0 0 0 117, and a frame of 121 bytes. MaxMessage keeps the sum well within 32 bits, so
    // callers check it first.
    const auto length = static_cast<quint32>(message.size() + SealingStream::ABytes);
    QByteArray frame(SealingStream::LengthBytes + qsizetype(length), Qt::Uninitialized);
    unsigned char* out = bytes(frame);
    out[0] = static_cast<unsigned char>(length >> 24);
    out[1] = static_cast<unsigned char>(length >> 16);
    out[2] = static_cast<unsigned char>(length >> 8);
    out[3] = static_cast<unsigned char>(length);
    crypto_secretstream_xchacha20poly1305_push(state, out + SealingStream::LengthBytes, nullptr, bytes(message),
                                               static_cast<unsigned long long>(message.size()), nullptr, 0,
                                               crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    return frame;
}

}  // namespace

void SecretStreamStateDeleter::operator()(State* state) const
{
    sodium_memzero(state, sizeof *state);
    delete state;
}

QByteArray SealingStream::start(QByteArrayView key)
{
    if (key.size() != KeyBytes || !SodiumReady()) return {};
    QByteArray header(HeaderBytes, '\0');
    // A frame sealed ahead belongs to the old stream and would not open under the new header.
    dropAhead();
    m_state = newState();
    crypto_secretstream_xchacha20poly1305_init_push(m_state.get(), bytes(header), bytes(key));
    return header;
}

QByteArray SealingStream::seal(QByteArrayView message)
{
    if (!m_state || message.size() > MaxMessage) return {};
    dropAhead();
    return sealFrame(m_state.get(), message);
}

bool SealingStream::sealAhead(QByteArrayView message)
{
    if (!m_state || message.size() > MaxMessage) return false;
    // The copy must start from m_state, not from an earlier frame ahead, since the peer has seen
    // only what m_state counts.
    dropAhead();
    m_ahead = newState();
    *m_ahead = *m_state;
    m_aheadFrame = sealFrame(m_ahead.get(), message);
    return true;
}

QByteArray SealingStream::takeAhead()
{
    if (!m_ahead) return {};
    // The old state is wiped by its deleter, and m_ahead is left null, so a second call returns an
    // empty frame.
    m_state = std::move(m_ahead);
    return std::exchange(m_aheadFrame, {});
}

void SealingStream::dropAhead()
{
    if (!m_ahead) return;
    // Its nonce goes to the next message: this frame must never be seen.
    sodium_memzero(m_aheadFrame.data(), static_cast<size_t>(m_aheadFrame.size()));
    m_aheadFrame.clear();
    m_ahead.reset();
}

bool OpeningStream::start(QByteArrayView header, QByteArrayView key)
{
    if (header.size() != SealingStream::HeaderBytes || key.size() != SealingStream::KeyBytes || !SodiumReady()) {
        return false;
    }
    // The new state is built aside, so a header or key that is refused leaves a running stream
    // untouched.
    SecretStreamState state = newState();
    if (crypto_secretstream_xchacha20poly1305_init_pull(state.get(), bytes(header), bytes(key)) != 0) return false;
    m_state = std::move(state);
    return true;
}

std::optional<QByteArray> OpeningStream::open(QByteArrayView ciphertext)
{
    // The lower bound keeps the size computed below from going negative. Exactly ABytes is allowed
    // and opens to an empty message, which is not the same as nothing.
    if (!m_state || ciphertext.size() < SealingStream::ABytes
        || ciphertext.size() > SealingStream::MaxMessage + SealingStream::ABytes) {
        return std::nullopt;
    }
    QByteArray message(ciphertext.size() - SealingStream::ABytes, Qt::Uninitialized);
    unsigned char tag = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(m_state.get(), bytes(message), nullptr, &tag, bytes(ciphertext),
                                                   static_cast<unsigned long long>(ciphertext.size()), nullptr, 0)
        != 0) {
        return std::nullopt;
    }
    // The tag is known only after the pull, so the stream has already moved past this frame when
    // it is refused here.
    if (tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE) return std::nullopt;
    return message;
}

std::optional<qsizetype> OpeningStream::FrameLength(QByteArrayView lengthBytes)
{
    if (lengthBytes.size() != SealingStream::LengthBytes) return std::nullopt;
    const unsigned char* b = bytes(lengthBytes);
    const quint32 length = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
    // Accepted lengths run from 17 to 1,048,593. The bytes 0 16 0 17 give 16 * 65536 + 17 =
    // 1,048,593 and pass; 0 16 0 18 is one too many. Refusing here bounds what a caller has to
    // read for one frame.
    if (length < quint32(SealingStream::ABytes)
        || length > quint32(SealingStream::MaxMessage + SealingStream::ABytes)) {
        return std::nullopt;
    }
    return qsizetype(length);
}
