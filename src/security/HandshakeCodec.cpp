#include "security/HandshakeCodec.h"

#include "base/wire/WireText.h"

namespace HandshakeCodec {

namespace {

constexpr char kContext[] = "Parlino E2E v2";
constexpr char kKeyLabel[] = "@Key:";

using Wire::skipBlanks;
using Wire::tokenEnd;

// "Parlino E2E v1" 0 label 0 proto 0: the labels end in their zero byte, so
// no label is a prefix of another's bytes.
QByteArray header(QByteArrayView label, QByteArrayView proto)
{
    QByteArray out;
    out.append(kContext, sizeof kContext);  // with its zero
    out.append(label.data(), label.size());
    out.append('\0');
    out.append(proto.data(), proto.size());
    out.append('\0');
    return out;
}

// No separators or lengths are written, so telling the parts apart again relies on each having a
// fixed size.
QByteArray joined(std::initializer_list<QByteArrayView> parts)
{
    QByteArray out;
    for (QByteArrayView p : parts) out.append(p.data(), p.size());
    return out;
}

bool hasPrefix(QByteArrayView token, QByteArrayView prefix) { return token.startsWith(prefix); }

}  // namespace

QByteArray EncodeB64u(QByteArrayView bytes)
{
    return bytes.toByteArray().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Accepts only the one text EncodeB64u() would give for expectedBytes bytes. For 32 bytes the text
// must be (128 + 2) / 3 = 43 characters long.
std::optional<QByteArray> DecodeB64u(QByteArrayView text, qsizetype expectedBytes)
{
    // The text of n bytes is exactly ceil(4n/3) characters; checking the
    // length first keeps the decoder's work bounded by what is expected.
    if (text.size() != (expectedBytes * 4 + 2) / 3) return std::nullopt;
    for (char c : text) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::Base64UrlEncoding
                                                                          | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != expectedBytes) return std::nullopt;
    // Unused low bits of the last character must be zero: one text per key.
    if (EncodeB64u(decoded.decoded) != text) return std::nullopt;
    return decoded.decoded;
}

// The result is a view into message and lives no longer than its bytes; a blank message gives an
// empty view.
QByteArrayView CommandWord(QByteArrayView message)
{
    const qsizetype start = skipBlanks(message, 0);
    return message.sliced(start, tokenEnd(message, start) - start);
}

// Takes the word after the first label: "Hi @Key:  abc def" gives "abc". A label with nothing
// after it gives an empty view, not nullopt.
std::optional<QByteArrayView> KeyToken(QByteArrayView message)
{
    const qsizetype at = message.indexOf(QByteArrayView(kKeyLabel));
    if (at < 0) return std::nullopt;
    // sizeof counts the label's zero byte, which is not in the message, hence the 1 taken off.
    const qsizetype start = skipBlanks(message, at + qsizetype(sizeof kKeyLabel) - 1);
    return message.sliced(start, tokenEnd(message, start) - start);
}

TokenKind KindOf(QByteArrayView token)
{
    if (hasPrefix(token, OfferPrefix)) return TokenKind::Offer;
    if (hasPrefix(token, AnswerPrefix)) return TokenKind::Answer;
    if (hasPrefix(token, OlderOfferPrefix)) return TokenKind::OlderOffer;
    return TokenKind::Other;
}

QByteArray OfferToken(const Offer& offer) { return QByteArray(OfferPrefix) + EncodeB64u(offer.ephemeral); }

std::optional<Offer> ParseOffer(QByteArrayView token)
{
    if (!hasPrefix(token, OfferPrefix)) return std::nullopt;
    auto key = DecodeB64u(token.sliced(qsizetype(sizeof OfferPrefix) - 1), KeyBytes);
    if (!key) return std::nullopt;
    return Offer{*key};
}

QByteArray AnswerToken(const Answer& answer) { return QByteArray(AnswerPrefix) + EncodeB64u(answer.ephemeral); }

std::optional<Answer> ParseAnswer(QByteArrayView token)
{
    if (!hasPrefix(token, AnswerPrefix)) return std::nullopt;
    auto key = DecodeB64u(token.sliced(qsizetype(sizeof AnswerPrefix) - 1), KeyBytes);
    if (!key) return std::nullopt;
    return Answer{*key};
}

QByteArray ProofBytes(const Proof& proof) { return joined({proof.identity, proof.signature}); }

std::optional<Proof> ParseProof(QByteArrayView bytes)
{
    if (bytes.size() != KeyBytes + SignatureBytes) return std::nullopt;
    return Proof{bytes.first(KeyBytes).toByteArray(), bytes.sliced(KeyBytes).toByteArray()};
}

// The greeting must not hold "@Key:" already, because KeyToken() reads the first one it finds.
QByteArray AppendOffer(QByteArrayView greeting, const Offer& offer)
{
    QByteArray out = greeting.toByteArray();
    out += " @Key: " + OfferToken(offer);
    return out;
}

// Keeps just the command word of firstMessage: "Hi there" becomes "Hi @Key: " and the token.
QByteArray AnswerMessage(QByteArrayView firstMessage, const Answer& answer)
{
    QByteArray out = CommandWord(firstMessage).toByteArray();
    out += " @Key: " + AnswerToken(answer);
    return out;
}

bool CarriesNotYet(QByteArrayView message) { return message.contains(QByteArrayView(NotYetField)); }

QByteArray AcceptingTranscript(QByteArrayView proto, QByteArrayView eA, QByteArrayView eC, QByteArrayView idA)
{
    return header("accepting", proto) + joined({eA, eC, idA});
}

QByteArray ConnectingTranscript(QByteArrayView proto, QByteArrayView eA, QByteArrayView eC, QByteArrayView idA,
                                QByteArrayView idC)
{
    return header("connecting", proto) + joined({eA, eC, idA, idC});
}

QByteArray DirectionLabel(QByteArrayView direction, QByteArrayView proto, QByteArrayView eA, QByteArrayView eC)
{
    return header(direction, proto) + joined({eA, eC});
}

}  // namespace HandshakeCodec
