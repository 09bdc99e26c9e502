#pragma once

// One direction of a sealed connection: libsodium's secretstream
// (XChaCha20-Poly1305) over messages framed by length.
//
//   stream     = header frame* [end]    header: HeaderBytes, from the sender
//   frame      = length ciphertext      length: 4 bytes, big-endian
//   ciphertext = pad(message) sealed with tag MESSAGE (ABytes longer)
//   end        = length ciphertext      pad(reason) sealed with tag FINAL
//   pad(x)     = x 0x80 0x00*           to the next multiple of PadBlock
//                                       (sodium_pad; at least one byte added)
//
// The padding keeps the lengths on the wire from telling the length of a
// text. The end frame is the sender's last word: an empty reason is an
// ordinary close, another says why it gives up ("unverified", "rejected").
// The stream numbers its messages itself, so a frame that is changed,
// repeated, dropped or moved does not open. A ciphertext is ABytes plus a
// multiple of PadBlock, at least one block and at most PaddedSize(MaxMessage);
// the receiver refuses other lengths before it reads the rest.

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <optional>

struct crypto_secretstream_xchacha20poly1305_state;

// The stream state lives on the heap, wiped when it goes.
struct SecretStreamStateDeleter {
    void operator()(crypto_secretstream_xchacha20poly1305_state* state) const;
};
using SecretStreamState = std::unique_ptr<crypto_secretstream_xchacha20poly1305_state, SecretStreamStateDeleter>;

class SealingStream
{
public:
    static constexpr int KeyBytes = 32;
    static constexpr int HeaderBytes = 24;
    static constexpr int ABytes = 17;
    static constexpr int LengthBytes = 4;
    static constexpr qsizetype MaxMessage = 1024 * 1024;
    static constexpr qsizetype PadBlock = 64;
    // What a message of n bytes takes inside its frame, padded.
    static constexpr qsizetype PaddedSize(qsizetype n) { return (n / PadBlock + 1) * PadBlock; }
    static constexpr qsizetype MaxReason = 64;

    SealingStream() = default;
    ~SealingStream() = default;
    SealingStream(const SealingStream&) = delete;
    SealingStream& operator=(const SealingStream&) = delete;

    // Starts the stream on the key; the header the receiver needs first.
    QByteArray start(QByteArrayView key);
    // One frame for the message (at most MaxMessage bytes; longer ones are
    // refused with an empty result). A frame sealed ahead is dropped first.
    QByteArray seal(QByteArrayView message);
    // The end frame, with why (at most MaxReason bytes; empty: an ordinary close).
    QByteArray sealEnd(QByteArrayView reason);
    bool started() const { return m_state != nullptr; }

    // The frame of the next message, made now but taking its place in the
    // stream only when taken with takeAhead(): it is sealed on a copy of the
    // stream's state. seal() before that drops it (wiped, never written) and
    // seals in its place, so the stream only ever moves by what the peer gets.
    // False, with nothing sealed ahead, where seal() would refuse.
    bool sealAhead(QByteArrayView message);
    // The frame sealed ahead, the stream moved past it; empty when there is none.
    QByteArray takeAhead();

private:
    void dropAhead();

    SecretStreamState m_state;
    SecretStreamState m_ahead;  // the state once the frame ahead is out
    QByteArray m_aheadFrame;
};

class OpeningStream
{
public:
    OpeningStream() = default;
    ~OpeningStream() = default;
    OpeningStream(const OpeningStream&) = delete;
    OpeningStream& operator=(const OpeningStream&) = delete;

    // Starts on the sender's header and the key; false when they do not fit.
    bool start(QByteArrayView header, QByteArrayView key);
    bool started() const { return m_state != nullptr; }
    struct Opened {
        QByteArray message;  // the end's reason when end is set
        bool end = false;
    };
    // The message of one ciphertext (the frame without its length), or
    // nothing when it does not open, its padding is wrong, or it carries a
    // tag other than MESSAGE and FINAL.
    std::optional<Opened> open(QByteArrayView ciphertext);

    // The ciphertext length a frame announces: nothing when it is out of bounds.
    static std::optional<qsizetype> FrameLength(QByteArrayView lengthBytes);
    // The same for a ciphertext length already read.
    static std::optional<qsizetype> FrameLength(qsizetype length);

private:
    SecretStreamState m_state;
};
