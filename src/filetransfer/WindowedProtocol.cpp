#include "filetransfer/WindowedProtocol.h"

#include "security/HandshakeCodec.h"

#include <QVarLengthArray>

#include <cstring>
#include <limits>

namespace WindowedProtocol {

namespace {

constexpr QByteArrayView kTransferLabel = "@Transfer: ";
constexpr QByteArrayView kDigestLabel = "@Digest: ";

std::optional<qint64> number(QByteArrayView s)
{
    if (s.isEmpty() || s.size() > 19 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    quint64 v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + quint64(c - '0');  // 19 digits fit in 64 unsigned bits
    }
    if (v > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
    return qint64(v);
}

// The fields after the command word, split at single spaces: at most three,
// none empty; nothing otherwise.
std::optional<QVarLengthArray<QByteArrayView, 3>> fields(QByteArrayView rest)
{
    QVarLengthArray<QByteArrayView, 3> out;
    qsizetype start = 0;
    for (;;) {
        const qsizetype space = rest.indexOf(' ', start);
        const qsizetype end = space < 0 ? rest.size() : space;
        if (end == start || out.size() == 3) return std::nullopt;
        out.append(rest.sliced(start, end - start));
        if (space < 0) return out;
        start = space + 1;
    }
}

// The value of the last line that begins with the label, to the end of that line.
std::optional<QByteArrayView> lastField(QByteArrayView s, QByteArrayView label)
{
    std::optional<QByteArrayView> found;
    qsizetype start = 0;
    while (start <= s.size()) {
        qsizetype end = s.indexOf('\n', start);
        if (end < 0) end = s.size();
        const QByteArrayView line = s.sliced(start, end - start);
        if (line.startsWith(label)) found = line.sliced(label.size());
        start = end + 1;
    }
    return found;
}

bool speaksVersion1(QByteArrayView versions)
{
    bool one = false;
    qsizetype start = 0;
    while (start <= versions.size()) {
        qsizetype end = versions.indexOf(',', start);
        if (end < 0) end = versions.size();
        const QByteArrayView v = versions.sliced(start, end - start);
        if (v.size() > 9) return false;
        const std::optional<qint64> n = number(v);
        if (!n || *n == 0) return false;
        one = one || *n == Version;
        start = end + 1;
    }
    return one;
}

QByteArray join(QByteArrayView word, std::initializer_list<QByteArray> parts)
{
    QByteArray out(word.data(), word.size());
    for (const QByteArray& p : parts) out += ' ' + p;
    return out;
}

}  // namespace

Message Parse(QByteArrayView s)
{
    Message m;
    if (s == QByteArrayView("DONE")) {
        m.kind = Kind::Done;
        return m;
    }
    if (s.size() < 5 || s[4] != ' ') return m;
    const QByteArrayView word = s.first(4);
    const QByteArrayView rest = s.sliced(5);
    if (word == QByteArrayView("DATA")) {
        if (rest.isEmpty() || rest.size() > MaxBlock) return m;
        m.data = rest;
        m.kind = Kind::Data;
        return m;
    }
    const auto f = fields(rest);
    if (!f) return m;
    const auto at = [&](qsizetype i) { return i < f->size() ? number((*f)[i]) : std::nullopt; };
    if (word == QByteArrayView("FROM") && f->size() == 1 && at(0)) {
        m.offset = *at(0);
        m.kind = Kind::From;
    } else if (word == QByteArrayView("MORE") && f->size() == 2 && at(0) && at(1)) {
        m.received = *at(0);
        m.limit = *at(1);
        m.kind = Kind::More;
    } else if (word == QByteArrayView("WANT") && f->size() >= 2 && at(0) && at(1)) {
        m.offset = *at(0);
        m.limit = *at(1);
        // With a prefix digest exactly when there is a prefix.
        if ((m.offset > 0) != (f->size() == 3)) return Message{};
        if (f->size() == 3) {
            std::optional<QByteArray> digest = HandshakeCodec::DecodeB64u((*f)[2], DigestBytes);
            if (!digest) return Message{};
            m.digest = std::move(*digest);
        }
        m.kind = Kind::Want;
    }
    return m;
}

QByteArray OfferFields(QByteArrayView digest)
{
    return "\n" + kTransferLabel.toByteArray() + QByteArray::number(Version) + "\n" + kDigestLabel.toByteArray()
           + HandshakeCodec::EncodeB64u(digest);
}

std::optional<QByteArray> OfferedDigest(QByteArrayView rqst)
{
    const std::optional<QByteArrayView> versions = lastField(rqst, kTransferLabel);
    const std::optional<QByteArrayView> digest = lastField(rqst, kDigestLabel);
    if (!versions || !digest || !speaksVersion1(*versions)) return std::nullopt;
    return HandshakeCodec::DecodeB64u(*digest, DigestBytes);
}

QByteArray BuildWant(qint64 offset, qint64 limit, QByteArrayView prefixDigest)
{
    QByteArray out = join("WANT", {QByteArray::number(offset), QByteArray::number(limit)});
    if (offset > 0) out += ' ' + HandshakeCodec::EncodeB64u(prefixDigest);
    return out;
}

QByteArray BuildFrom(qint64 offset) { return join("FROM", {QByteArray::number(offset)}); }

QByteArray BuildMore(qint64 received, qint64 limit)
{
    return join("MORE", {QByteArray::number(received), QByteArray::number(limit)});
}

void BuildData(QByteArrayView block, QByteArray& out)
{
    out.resize(5 + block.size());
    char* p = out.data();
    std::memcpy(p, "DATA ", 5);
    std::memcpy(p + 5, block.data(), size_t(block.size()));
}

}  // namespace WindowedProtocol
