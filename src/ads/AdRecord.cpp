#include "ads/AdRecord.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace Ad {

namespace {

const uchar* bytesOf(QByteArrayView v) { return reinterpret_cast<const uchar*>(v.data()); }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool IsBareFileName(const QByteArray& name)
{
    // At most 63 bytes pass, which leaves room for the NUL in the 64-byte field.
    if (name.isEmpty() || name.size() >= NameSize) return false;
    if (name.contains('\0') || name.contains('/') || name.contains('\\')) return false;
    if (name.size() >= 2 && isAsciiLetter(name[0]) && name[1] == ':') return false;
    return name != "." && name != "..";
}

qint32 MaxRecordLength(bool compressed) { return compressed ? MaxCompressedLength : RecordSize; }

std::optional<Header> ParseHeaderName(QByteArrayView bytes, HeaderFault* fault)
{
    auto refuse = [fault](HeaderFault why) {
        if (fault) *fault = why;
        return std::nullopt;
    };
    if (fault) *fault = HeaderFault::None;
    if (bytes.size() < HeaderSize) return refuse(HeaderFault::Length);
    const uchar* p = bytesOf(bytes);
    const QByteArrayView field = bytes.sliced(NameOffset, NameSize);
    const qsizetype nul = field.indexOf('\0');
    if (nul < 0) return refuse(HeaderFault::Name);
    Header h;
    h.name = field.first(nul).toByteArray();
    if (!IsBareFileName(h.name)) return refuse(HeaderFault::Name);
    h.compressed = qFromLittleEndian<qint16>(p + FlagOffset) == 1;
    h.length = qFromLittleEndian<qint32>(p + LengthOffset);
    return h;
}

bool RecordLengthFits(const Header& header)
{
    // A compressed record holds at least its plain first part.
    const qint32 least = header.compressed ? ImageOffset : RecordSize;
    return header.length >= least && header.length <= MaxRecordLength(header.compressed);
}

std::optional<Header> ParseHeader(QByteArrayView bytes, HeaderFault* fault)
{
    std::optional<Header> h = ParseHeaderName(bytes, fault);
    if (h && !RecordLengthFits(*h)) {
        if (fault) *fault = HeaderFault::Length;
        return std::nullopt;
    }
    return h;
}

QByteArray BuildHeader(const QByteArray& name, qint16 flag, qint32 length, quint16 first)
{
    QByteArray h(HeaderSize, '\0');
    auto* p = reinterpret_cast<uchar*>(h.data());
    qToLittleEndian<quint16>(first, p);
    // The buffer starts as zeros, so a name shorter than the field is already followed by its NUL.
    std::memcpy(p + NameOffset, name.constData(), size_t(std::min<qsizetype>(name.size(), NameSize)));
    qToLittleEndian<qint16>(flag, p + FlagOffset);
    qToLittleEndian<qint32>(length, p + LengthOffset);
    return h;
}

QByteArray BuildReply(bool stored)
{
    QByteArray r(ReplySize, '\0');
    auto* p = reinterpret_cast<uchar*>(r.data());
    qToLittleEndian<quint16>(ReplySize, p);
    qToLittleEndian<quint32>(stored ? 1u : 0u, p + 4);
    return r;
}

std::optional<bool> ParseReply(QByteArrayView bytes)
{
    if (bytes.size() != ReplySize) return std::nullopt;
    const uchar* p = bytesOf(bytes);
    if (qFromLittleEndian<quint16>(p) != ReplySize) return std::nullopt;
    const quint32 stored = qFromLittleEndian<quint32>(p + 4);
    // Only 0 and 1 are answers; bytes 2 and 3 of the reply are not looked at.
    if (stored > 1) return std::nullopt;
    return stored == 1;
}

std::optional<QByteArray> RunLengthExpand(QByteArrayView stream, qsizetype limit)
{
    QByteArray out;
    // Just a first guess at the space: two bytes can spell 255, so the buffer may still grow, but
    // never past limit.
    out.reserve(std::min<qsizetype>(limit, 3 * stream.size()));
    const uchar* p = bytesOf(stream);
    const qsizetype n = stream.size();
    qsizetype i = 0;
    while (i < n) {
        if (i + 1 >= n) return std::nullopt;  // a code needs two bytes
        const int c = p[i];
        const int b = p[i + 1];
        i += 2;
        if (c != 0) {
            // Tested before the append, so the output never exceeds limit even for a moment.
            if (out.size() + c > limit) return std::nullopt;
            out.append(qsizetype(c), char(b));
            continue;
        }
        // A literal must lie wholly in the stream: 00 05 with three bytes left is refused. 00 00
        // passes, adds nothing and still moves on by two.
        if (i + b > n || out.size() + b > limit) return std::nullopt;
        out.append(reinterpret_cast<const char*>(p + i), b);
        i += b;
    }
    return out;
}

QByteArray RunLengthEncode(QByteArrayView bytes)
{
    QByteArray out;
    const uchar* p = bytesOf(bytes);
    const qsizetype n = bytes.size();
    qsizetype literalStart = 0;
    // Writes the bytes from literalStart up to end as literals, split because a count is one byte:
    // 600 bytes become pieces of 255, 255 and 90, each with two bytes in front.
    auto flushLiterals = [&](qsizetype end) {
        while (literalStart < end) {
            const qsizetype count = std::min<qsizetype>(end - literalStart, 255);
            out.append('\0');
            out.append(char(count));
            out.append(reinterpret_cast<const char*>(p + literalStart), count);
            literalStart += count;
        }
    };
    qsizetype i = 0;
    while (i < n) {
        qsizetype run = 1;
        while (i + run < n && run < 255 && p[i + run] == p[i]) ++run;
        // A single byte or a pair stays among the pending literals, since literalStart does not
        // move. A run code for a pair would save nothing and could split a literal in two.
        if (run < 3) {
            i += run;
            continue;
        }
        flushLiterals(i);
        // A run stops at 255, so 300 equal bytes give one code of 255 and one of 45.
        out.append(char(run));
        out.append(char(p[i]));
        i += run;
        literalStart = i;
    }
    // Literals after the last run are still pending here; without this they would be lost.
    flushLiterals(n);
    return out;
}

std::optional<QByteArray> DecodeRecord(QByteArrayView wire, bool compressed)
{
    if (!compressed) {
        if (wire.size() != RecordSize) return std::nullopt;
        return wire.toByteArray();
    }
    if (wire.size() < ImageOffset || wire.size() > MaxCompressedLength) return std::nullopt;
    const std::optional<QByteArray> image = RunLengthExpand(wire.sliced(ImageOffset), ImageBytes);
    // Too long a stream has already failed against the limit; the size test catches one that ends
    // early.
    if (!image || image->size() != ImageBytes) return std::nullopt;
    QByteArray record;
    record.reserve(RecordSize);
    record.append(wire.first(ImageOffset));
    record.append(*image);
    return record;
}

QByteArray EncodeRecord(const QByteArray& record, bool compressed)
{
    if (!compressed) return record;
    // The record must have at least 320 bytes, because sliced does not shorten its range as left
    // does.
    return record.left(ImageOffset) + RunLengthEncode(QByteArrayView(record).sliced(ImageOffset));
}

QByteArray BuildRecord(const QString& address, const QByteArray& image)
{
    QByteArray record(RecordSize, '\0');
    // The cut is made in encoded bytes, not characters, and leaves at least one zero byte to end
    // the text.
    const QByteArray text = address.toLocal8Bit().left(AddressSize - 1);
    std::memcpy(record.data() + AddressOffset, text.constData(), size_t(text.size()));
    std::memcpy(record.data() + ImageOffset, image.constData(), size_t(std::min<qsizetype>(image.size(), ImageBytes)));
    return record;
}

QString ClickThroughAddress(QByteArrayView record)
{
    if (record.size() < AddressOffset) return QString();
    QByteArrayView field =
        record.sliced(AddressOffset, std::min<qsizetype>(AddressSize, record.size() - AddressOffset));
    const qsizetype nul = field.indexOf('\0');
    // Without a NUL the whole field is the address.
    if (nul >= 0) field = field.first(nul);
    return QString::fromLocal8Bit(field);
}

QByteArray RecordImage(const QByteArray& record) { return record.mid(ImageOffset, ImageBytes); }

}  // namespace Ad
