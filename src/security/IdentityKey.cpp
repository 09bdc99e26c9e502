/*
 * Makes, holds and uses an Ed25519 key pair through libsodium. generate only draws a random seed;
 * fromSeed builds the object for both ways in and gives it the guarded memory with the secret
 * half, which sign and seed read. A key exists only after SodiumReady has succeeded, so those two
 * do not ask again.
 */
#include "security/IdentityKey.h"

#include "security/Sodium.h"

#include <sodium.h>

namespace {

static_assert(crypto_sign_PUBLICKEYBYTES == IdentityKey::PublicKeyBytes);
static_assert(crypto_sign_SEEDBYTES == IdentityKey::SeedBytes);
static_assert(crypto_sign_BYTES == IdentityKey::SignatureBytes);

const unsigned char* bytes(QByteArrayView v) { return reinterpret_cast<const unsigned char*>(v.data()); }

}  // namespace

std::unique_ptr<IdentityKey> IdentityKey::generate()
{
    if (!SodiumReady()) return nullptr;
    QByteArray seed(SeedBytes, '\0');
    randombytes_buf(seed.data(), seed.size());
    std::unique_ptr<IdentityKey> key = fromSeed(seed);
    // fromSeed works on a view of this array, so the seed is still here and is wiped whether or
    // not a key came back.
    sodium_memzero(seed.data(), seed.size());
    return key;
}

std::unique_ptr<IdentityKey> IdentityKey::fromSeed(QByteArrayView seed)
{
    if (seed.size() != SeedBytes || !SodiumReady()) return nullptr;
    auto* secret = static_cast<unsigned char*>(sodium_malloc(crypto_sign_SECRETKEYBYTES));
    if (!secret) return nullptr;
    std::unique_ptr<IdentityKey> key(new IdentityKey);
    // The object owns the guarded memory from here on, so its destructor frees it if a later step
    // throws.
    key->m_secret = secret;
    key->m_public = QByteArray(PublicKeyBytes, '\0');
    crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(key->m_public.data()), secret, bytes(seed));
    return key;
}

IdentityKey::~IdentityKey()
{
    if (m_secret) sodium_free(m_secret);
}

QByteArray IdentityKey::seed() const
{
    QByteArray out(SeedBytes, '\0');
    crypto_sign_ed25519_sk_to_seed(reinterpret_cast<unsigned char*>(out.data()), m_secret);
    return out;
}

QByteArray IdentityKey::sign(QByteArrayView message) const
{
    QByteArray signature(SignatureBytes, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr, bytes(message),
                         static_cast<unsigned long long>(message.size()), m_secret);
    return signature;
}

bool IdentityKey::verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature)
{
    // libsodium takes no length for the key and the signature: a view shorter than 32 or 64 bytes
    // would be read past its end.
    if (publicKey.size() != PublicKeyBytes || signature.size() != SignatureBytes || !SodiumReady()) return false;
    return crypto_sign_verify_detached(bytes(signature), bytes(message),
                                       static_cast<unsigned long long>(message.size()), bytes(publicKey))
           == 0;
}
