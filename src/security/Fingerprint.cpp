/*
 * Hashes a label and the key with libsodium and turns the first half of the 64-byte hash into
 * readable digits. The result is also empty when libsodium is not ready.
 */
#include "security/Fingerprint.h"

#include "security/IdentityKey.h"
#include "security/Sodium.h"

#include <QStringList>

#include <sodium.h>

QString Fingerprint(QByteArrayView publicKey)
{
    if (publicKey.size() != IdentityKey::PublicKeyBytes || !SodiumReady()) return QString();
    static constexpr char kLabel[] = "Parlino fingerprint v1";
    unsigned char h[crypto_generichash_BYTES_MAX];
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof h);
    // The label's terminating zero is part of what is hashed.
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kLabel), sizeof kLabel);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(publicKey.data()),
                              static_cast<unsigned long long>(publicKey.size()));
    crypto_generichash_final(&state, h, sizeof h);
    QStringList groups;
    for (int i = 0; i < 8; ++i) {
        // Four hash bytes, highest first: 00 01 00 00 is 65536, and modulo 10000 that gives 5536;
        // a remainder of 7 is padded to 0007.
        const quint32 word = (quint32(h[4 * i]) << 24) | (quint32(h[4 * i + 1]) << 16) | (quint32(h[4 * i + 2]) << 8)
                             | quint32(h[4 * i + 3]);
        groups << QStringLiteral("%1").arg(word % 10000u, 4, 10, QLatin1Char('0'));
    }
    return groups.join(QLatin1Char(' '));
}
