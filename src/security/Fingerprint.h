#pragma once

#include <QByteArrayView>
#include <QString>

// What people read to each other to compare an identity key: eight groups
// of four digits, "1234 5678 9012 3456 7890 1234 5678 9012" (about 106
// bits). Empty for a key of the wrong length.
//
//   h = BLAKE2b-512("Parlino fingerprint v1" 0 || public key)
//   group i = big-endian 32-bit word i of h, mod 10000, four digits
QString Fingerprint(QByteArrayView publicKey);
