#pragma once

// The windowed transfer between two Parlino programs: the messages that the
// offer of a sealed file connection negotiates, and that then move the file
// as raw blocks inside the sealed frames (docs/file-transfer.md tells the
// whole of it; this file holds its grammar).
//
// Negotiation, in the sealed RQST only, after its last plain field:
//
//   rqst     = plain-rqst LF "@Transfer: " versions LF "@Digest: " b64u(digest)
//   versions = version *("," version)      version: 1-9 digits, no leading zero
//   digest   = BLAKE2b-256 of the file's whole content (32 bytes, 43 characters)
//
//   Each field is read from the last line of the message that begins with its
//   label, to the end of that line (the name line, before it, may hold
//   anything). Version 1 is spoken when the list holds 1.
//
// Version 1, one message per sealed frame, exactly as written (single
// spaces, nothing before or after):
//
//   "WANT" SP offset SP limit [SP b64u(prefix digest)]  R: the first request;
//                                                       the digest when offset > 0
//   "FROM" SP offset                                    S: where it starts
//   "DATA" SP bytes                                     S: 1 to MaxBlock raw bytes
//   "MORE" SP received SP limit                         R: written so far, new limit
//   "DONE"                                              R: the file is in place
//
//   number   = "0" / (digit1-9 *18digit), at most 2^63 - 1
//
// What the numbers may be in turn (limits only grow, nothing past the size)
// is the windows' business (WindowedFlow.h); this file only takes the bytes
// apart. Parsers never throw; anything that does not match is Kind::Other.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace WindowedProtocol {

inline constexpr int Version = 1;
inline constexpr qsizetype MaxBlock = 64 * 1024;
// "DATA " and a full block: the longest message of version 1.
inline constexpr qsizetype MaxMessage = 5 + MaxBlock;
inline constexpr int DigestBytes = 32;

enum class Kind { Want, From, Data, More, Done, Other };

// One message taken apart; data is a view into the message, which must
// outlive it.
struct Message {
    Kind kind = Kind::Other;
    qint64 offset = 0;    // WANT, FROM
    qint64 limit = 0;     // WANT, MORE
    qint64 received = 0;  // MORE
    QByteArray digest;    // WANT with offset > 0: the prefix digest (DigestBytes)
    QByteArrayView data;  // DATA
};

Message Parse(QByteArrayView message);

// The lines a sealed RQST carries after its plain fields: version 1 and the
// content digest (DigestBytes).
QByteArray OfferFields(QByteArrayView digest);
// The content digest of an offer that speaks version 1; nothing when the
// offer does not, or its fields are not well formed.
std::optional<QByteArray> OfferedDigest(QByteArrayView rqst);

// prefixDigest: DigestBytes when offset > 0, empty when it is 0.
QByteArray BuildWant(qint64 offset, qint64 limit, QByteArrayView prefixDigest = {});
QByteArray BuildFrom(qint64 offset);
QByteArray BuildMore(qint64 received, qint64 limit);
// "DATA " and the block (1 to MaxBlock bytes), into out (reused between
// blocks so a transfer allocates once).
void BuildData(QByteArrayView block, QByteArray& out);

}  // namespace WindowedProtocol
