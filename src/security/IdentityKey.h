#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

// A long-term Ed25519 signing key pair: the program's identity towards its
// peers. The secret half lives in guarded memory (sodium_malloc: no swap,
// wiped when freed) and never leaves the object but as its seed, for the
// key storage.
class IdentityKey
{
public:
    static constexpr int PublicKeyBytes = 32;
    static constexpr int SeedBytes = 32;
    static constexpr int SignatureBytes = 64;

    // A new random key pair; null when libsodium cannot run.
    static std::unique_ptr<IdentityKey> generate();
    // The key pair of a stored seed; null for a seed of the wrong length.
    static std::unique_ptr<IdentityKey> fromSeed(QByteArrayView seed);

    ~IdentityKey();
    IdentityKey(const IdentityKey&) = delete;
    IdentityKey& operator=(const IdentityKey&) = delete;

    const QByteArray& publicKey() const { return m_public; }
    // The 32-byte seed the pair grows from (what the storage keeps).
    QByteArray seed() const;
    // A detached signature of the message.
    QByteArray sign(QByteArrayView message) const;

    static bool verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);

private:
    IdentityKey() = default;
    unsigned char* m_secret = nullptr;  // crypto_sign_SECRETKEYBYTES, seed then public key
    QByteArray m_public;
};
