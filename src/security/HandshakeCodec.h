#pragma once

// The handshake of the sealed connections, as bytes: the offer in the
// accepting side's greeting, the answer in the key field of the connecting
// side's first message, and the two proofs of identity that travel sealed:
// the accepting side's first, then the connecting side's. docs/encryption.md
// tells the whole protocol; this file holds its grammar.
//
//   offer    = "INIT @Key: pk2:" b64u(ephemeral public key eA, 32 bytes)
//   answer   = WORD " @Key: ck2:" b64u(ephemeral public key eC, 32 bytes)
//              WORD: the command word of the message the answer stands for
//   proof A  = IdA 32 || sigA 64     (the first sealed message, A to C)
//   proof C  = IdC 32 || sigC 64     (the first sealed message, C to A)
//
//   b64u: base64url without padding; only the canonical text of the exact
//   length decodes, so a token is one run of non-blank characters.
//
//   signed by A: "Parlino E2E v2" 0 "accepting" 0 proto 0 eA eC IdA
//   signed by C: "Parlino E2E v2" 0 "connecting" 0 proto 0 eA eC IdA IdC
//   key of a direction: BLAKE2b-256(key = kx key, "Parlino E2E v2" 0 DIR 0 proto 0 eA eC)
//             DIR: "c2a" or "a2c"
//
// Nothing on the wire before the sealed stream names either identity. An
// offer "pk1:" is an older program's, whose handshake this one does not
// speak: it counts as no offer.
//
// The key field is found as the plain protocols find it: the first "@Key:"
// of the message, then one token after blanks (space, \t, \n, \v, \f, \r).
// Parsers never throw; a token of the wrong form yields nothing.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace HandshakeCodec {

inline constexpr int KeyBytes = 32;
inline constexpr int SignatureBytes = 64;
inline constexpr char OfferPrefix[] = "pk2:";
inline constexpr char AnswerPrefix[] = "ck2:";
// The offer of the older handshake.
inline constexpr char OlderOfferPrefix[] = "pk1:";
inline constexpr char NotYet[] = "NotYet";
// What the connecting side's first message carries while it speaks plain,
// as the protocols' builders write it.
inline constexpr char NotYetField[] = "\n@Key: NotYet";

struct Offer {
    QByteArray ephemeral;  // KeyBytes
};
struct Answer {
    QByteArray ephemeral;  // KeyBytes
};
struct Proof {
    QByteArray identity;   // KeyBytes
    QByteArray signature;  // SignatureBytes
};

// The command word: the first run of non-blanks after leading blanks.
QByteArrayView CommandWord(QByteArrayView message);
// The token of the first "@Key:" field; nothing when the message has none.
std::optional<QByteArrayView> KeyToken(QByteArrayView message);

// What a key token is.
enum class TokenKind { Other, Offer, Answer, OlderOffer };
TokenKind KindOf(QByteArrayView token);

QByteArray OfferToken(const Offer& offer);
std::optional<Offer> ParseOffer(QByteArrayView token);
QByteArray AnswerToken(const Answer& answer);
std::optional<Answer> ParseAnswer(QByteArrayView token);
QByteArray ProofBytes(const Proof& proof);
std::optional<Proof> ParseProof(QByteArrayView bytes);

// The greeting with the offer appended: "INIT @Key: pk2:...".
QByteArray AppendOffer(QByteArrayView greeting, const Offer& offer);
// The answer standing for the first message: its word and the key field.
QByteArray AnswerMessage(QByteArrayView firstMessage, const Answer& answer);
// The first message carries the key field a plain first message has.
bool CarriesNotYet(QByteArrayView message);

// What each side signs, and what the direction keys are derived from.
QByteArray AcceptingTranscript(QByteArrayView proto, QByteArrayView eA, QByteArrayView eC, QByteArrayView idA);
QByteArray ConnectingTranscript(QByteArrayView proto, QByteArrayView eA, QByteArrayView eC, QByteArrayView idA,
                                QByteArrayView idC);
QByteArray DirectionLabel(QByteArrayView direction, QByteArrayView proto, QByteArrayView eA, QByteArrayView eC);

// base64url without padding, and its strict inverse (exact length, canonical).
QByteArray EncodeB64u(QByteArrayView bytes);
std::optional<QByteArray> DecodeB64u(QByteArrayView text, qsizetype expectedBytes);

}  // namespace HandshakeCodec
