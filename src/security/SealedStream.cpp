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

// One frame of the message, padded and sealed on state (which moves on by it).
QByteArray sealFrame(State* state, QByteArrayView message, unsigned char tag)
{
    const qsizetype padded = SealingStream::PaddedSize(message.size());
    QByteArray plain(padded, Qt::Uninitialized);
    std::memcpy(plain.data(), message.data(), static_cast<size_t>(message.size()));
    size_t paddedLength = 0;
    sodium_pad(&paddedLength, bytes(plain), static_cast<size_t>(message.size()), SealingStream::PadBlock,
               static_cast<size_t>(padded));
    const auto length = static_cast<quint32>(padded + SealingStream::ABytes);
    QByteArray frame(SealingStream::LengthBytes + qsizetype(length), Qt::Uninitialized);
    unsigned char* out = bytes(frame);
    out[0] = static_cast<unsigned char>(length >> 24);
    out[1] = static_cast<unsigned char>(length >> 16);
    out[2] = static_cast<unsigned char>(length >> 8);
    out[3] = static_cast<unsigned char>(length);
    crypto_secretstream_xchacha20poly1305_push(state, out + SealingStream::LengthBytes, nullptr, bytes(plain),
                                               static_cast<unsigned long long>(padded), nullptr, 0, tag);
    sodium_memzero(plain.data(), static_cast<size_t>(plain.size()));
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
    return sealFrame(m_state.get(), message, crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
}

QByteArray SealingStream::sealEnd(QByteArrayView reason)
{
    if (!m_state || reason.size() > MaxReason) return {};
    dropAhead();
    return sealFrame(m_state.get(), reason, crypto_secretstream_xchacha20poly1305_TAG_FINAL);
}

bool SealingStream::sealAhead(QByteArrayView message)
{
    if (!m_state || message.size() > MaxMessage) return false;
    dropAhead();
    m_ahead = newState();
    *m_ahead = *m_state;
    m_aheadFrame = sealFrame(m_ahead.get(), message, crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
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

std::optional<OpeningStream::Opened> OpeningStream::open(QByteArrayView ciphertext)
{
    if (!m_state || !FrameLength(ciphertext.size())) return std::nullopt;
    QByteArray message(ciphertext.size() - SealingStream::ABytes, Qt::Uninitialized);
    unsigned char tag = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(m_state.get(), bytes(message), nullptr, &tag, bytes(ciphertext),
                                                   static_cast<unsigned long long>(ciphertext.size()), nullptr, 0)
        != 0) {
        return std::nullopt;
    }
    const bool end = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
    if (tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE && !end) return std::nullopt;
    size_t unpadded = 0;
    if (sodium_unpad(&unpadded, bytes(message), static_cast<size_t>(message.size()), SealingStream::PadBlock) != 0) {
        return std::nullopt;
    }
    message.truncate(static_cast<qsizetype>(unpadded));
    if (end && message.size() > SealingStream::MaxReason) return std::nullopt;
    return Opened{std::move(message), end};
}

std::optional<qsizetype> OpeningStream::FrameLength(QByteArrayView lengthBytes)
{
    if (lengthBytes.size() != SealingStream::LengthBytes) return std::nullopt;
    const unsigned char* b = bytes(lengthBytes);
    const quint32 length = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
    return FrameLength(qsizetype(length));
}

std::optional<qsizetype> OpeningStream::FrameLength(qsizetype length)
{
    const qsizetype padded = length - SealingStream::ABytes;
    if (padded < SealingStream::PadBlock || padded > SealingStream::PaddedSize(SealingStream::MaxMessage)
        || padded % SealingStream::PadBlock != 0) {
        return std::nullopt;
    }
    return length;
}
