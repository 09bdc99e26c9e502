#pragma once

// The digest of a file's content that the windowed transfer's offer carries
// and a resume checks: unkeyed BLAKE2b with a 32-byte output (RFC 7693;
// libsodium's crypto_generichash; `b2sum -l 256` prints the same).
//
// Incremental: bytes are added as they arrive, the digest of what was added
// so far can be taken at any point and the state goes on, so one pass over a
// partial file gives both the digest of its bytes (sent with a resume) and the
// state the rest of the file continues (checked at the end).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

struct crypto_generichash_blake2b_state;

class ContentDigest
{
public:
    static constexpr int Bytes = 32;

    ContentDigest();
    ~ContentDigest();
    ContentDigest(const ContentDigest& other);
    ContentDigest& operator=(const ContentDigest& other);

    void add(QByteArrayView bytes);
    // The digest of everything added so far; adding may go on after it.
    QByteArray result() const;

    static QByteArray Of(QByteArrayView bytes);

private:
    std::unique_ptr<crypto_generichash_blake2b_state> m_state;
};

// The digest of the first `length` bytes of the file at path (all of it when
// length is negative), read a MiB at a time; `into` (when given) is the
// state after those bytes, to go on with, and `done` (when given) counts the
// bytes read so far, for progress. Nothing when the file cannot be read, is
// shorter than length, or stop became true meanwhile (checked between reads:
// another thread may set it). Meant for a worker thread.
std::optional<QByteArray> DigestFile(const QString& path, qint64 length, const std::atomic<bool>* stop = nullptr,
                                     ContentDigest* into = nullptr, std::atomic<qint64>* done = nullptr);
// The same over an open descriptor, from its offset 0 (its own offset is left alone).
std::optional<QByteArray> DigestDescriptor(int fd, qint64 length, const std::atomic<bool>* stop = nullptr,
                                           ContentDigest* into = nullptr, std::atomic<qint64>* done = nullptr);
