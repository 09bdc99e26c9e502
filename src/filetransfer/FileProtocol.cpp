#include "filetransfer/FileProtocol.h"

#include "base/wire/WireText.h"
#include "filetransfer/FileTexts.h"

#include <QChar>

#include <algorithm>
#include <cstring>

namespace FileProtocol {

namespace {

using Wire::isBlank;
using Wire::skipBlanks;

// At most MaxField bytes (see Wire::capped).
QString text(QByteArrayView bytes) { return QString::fromUtf8(Wire::capped(bytes, MaxField)); }

// From the first non-blank byte at or after i to the end of that line,
// trailing blanks removed.
QByteArrayView restOfLine(QByteArrayView s, qsizetype i)
{
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    // Line ends were not skipped, so an empty "@File:" stays empty and does not take the next
    // line. tokenAt does cross line ends.
    qsizetype end = i;
    while (end < s.size() && s[end] != '\n') ++end;
    QByteArrayView line = s.sliced(i, end - i);
    while (!line.isEmpty() && isBlank(line.back())) line.chop(1);
    return line;
}

// Where the value of a label starts, or -1 when the label is missing.
qsizetype valueOf(QByteArrayView s, QByteArrayView label)
{
    const qsizetype at = s.indexOf(label);
    return at < 0 ? -1 : at + label.size();
}

constexpr char kDigits[] = "0123456789ABCDEF";

// Each byte's two digits, and each character's value (0xFF: not a digit):
// blocks are coded a table lookup per character, without a branch.
struct HexTables {
    char pairs[256][2];
    unsigned char values[256];
    constexpr HexTables()
        : pairs()
        , values()
    {
        for (int b = 0; b < 256; ++b) {
            pairs[b][0] = kDigits[b >> 4];
            pairs[b][1] = kDigits[b & 0x0F];
            values[b] = 0xFF;
        }
        // Only the upper-case digits get a value; 'a' to 'f' keep 0xFF and are refused.
        for (int d = 0; d < 16; ++d) values[static_cast<unsigned char>(kDigits[d])] = static_cast<unsigned char>(d);
    }
};
constexpr HexTables kHex;

}  // namespace

Message Parse(QByteArrayView s)
{
    Message m;
    const qsizetype start = skipBlanks(s, 0);
    qsizetype end = start;
    while (end < s.size() && !isBlank(s[end])) ++end;
    m.word = s.sliced(start, end - start);
    // Just one separator is dropped: "RECV 4142" gives "4142", and a second blank would stay in
    // args. The test keeps sliced() in range when the message ends with the word or its separator.
    if (end + 1 < s.size()) m.args = s.sliced(end + 1);
    if (m.word.isEmpty()) {
        m.command = Command::Empty;
    } else if (m.word == "INIT") {
        m.command = Command::Init;
    } else if (m.word == "RQST") {
        m.command = Command::Rqst;
    } else if (m.word == "SEND") {
        m.command = Command::Send;
    } else if (m.word == "RECV") {
        m.command = Command::Recv;
    } else if (m.word == "DONE") {
        m.command = Command::Done;
    } else if (m.word == "REGR") {
        m.command = Command::Regr;
    } else if (m.word == "ERR") {
        m.command = Command::Err;
    } else {
        // Words are matched byte for byte, so "init" ends up here too.
        m.command = Command::Unknown;
    }
    return m;
}

QByteArray BuildInit() { return QByteArrayLiteral("INIT"); }
QByteArray BuildSend() { return QByteArrayLiteral("SEND"); }
QByteArray BuildDone() { return QByteArrayLiteral("DONE"); }
QByteArray BuildRegr(const QString& id) { return "REGR " + id.toUtf8(); }

QByteArray BuildErr(QByteArrayView word)
{
    QByteArray out("ERR ");
    out.append(word.data(), word.size());
    return out;
}

QByteArray BuildRqst(const Offer& o)
{
    // ParseRqst reads ID, address and key as single tokens, so a blank inside one cuts it short
    // there. Nick name and file name may hold spaces but no line feed.
    return "RQST @Name: " + o.id.toUtf8() + " (" + o.nickName.toUtf8() + ")\n@Address: " + o.address.toUtf8()
           + "\n@Key: " + o.key.toUtf8() + "\n@File: " + o.fileName.toUtf8() + "\n@Size: " + QByteArray::number(o.size);
}

void BuildRecv(QByteArrayView block, QByteArray& out)
{
    // A full block takes 5 + 8192 + 1 = 8198 bytes, one more than MaxMessage, which leaves out the
    // NUL. Senders that frame the text themselves chop that last byte.
    out.resize(5 + 2 * block.size() + 1);
    char* p = out.data();
    std::memcpy(p, "RECV ", 5);
    p += 5;
    for (const char byte : block) {
        // Without the cast, a byte of 0x80 or more could become a negative index.
        const char* pair = kHex.pairs[static_cast<unsigned char>(byte)];
        p[0] = pair[0];
        p[1] = pair[1];
        p += 2;
    }
    *p = '\0';
}

BlockStatus DecodeBlock(QByteArrayView digits, QByteArray& out)
{
    if (digits.isEmpty()) return BlockStatus::Empty;
    // The length checks come before the resize, so a peer's message cannot make out grow past
    // BlockSize.
    if (digits.size() > 2 * BlockSize) return BlockStatus::TooLong;
    if (digits.size() % 2 != 0) return BlockStatus::OddLength;
    out.resize(digits.size() / 2);
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    const auto* d = reinterpret_cast<const unsigned char*>(digits.data());
    // Any character outside the digits leaves high bits in bad.
    unsigned bad = 0;
    for (qsizetype i = 0, n = out.size(); i < n; ++i) {
        const unsigned high = kHex.values[d[2 * i]];
        const unsigned low = kHex.values[d[2 * i + 1]];
        bad |= high | low;
        // '4' and '1' give 0x41. A bad digit does not stop the loop, so out is overwritten either
        // way and its content counts only when the result is Ok.
        p[i] = static_cast<unsigned char>((high << 4) | (low & 0x0F));
    }
    return (bad & 0xF0) ? BlockStatus::BadDigit : BlockStatus::Ok;
}

std::optional<Offer> ParseRqst(QByteArrayView s)
{
    Offer o;
    if (qsizetype i = valueOf(s, "@Name:"); i >= 0) {
        const QByteArrayView id = Wire::tokenAfterBlanks(s, i);
        o.id = text(id);
        qsizetype j = skipBlanks(s, (id.data() - s.data()) + id.size());
        if (j < s.size() && s[j] == '(') {
            QByteArrayView nick = restOfLine(s, j + 1);
            if (nick.endsWith(')')) nick.chop(1);
            o.nickName = text(nick);
        }
    }
    if (qsizetype i = valueOf(s, "@Address:"); i >= 0) o.address = text(Wire::tokenAfterBlanks(s, i));
    if (qsizetype i = valueOf(s, "@Key:"); i >= 0) o.key = text(Wire::tokenAfterBlanks(s, i));
    if (qsizetype i = valueOf(s, "@File:"); i >= 0) o.fileName = text(restOfLine(s, i));
    if (qsizetype i = valueOf(s, "@Size:"); i >= 0) {
        const QByteArrayView digits = Wire::tokenAfterBlanks(s, i);
        bool ok = false;
        const qint64 size = digits.toLongLong(&ok);
        if (!ok || size < 0) return std::nullopt;
        o.size = size;
    }
    return o;
}

QString FirstToken(QByteArrayView args) { return text(Wire::tokenAfterBlanks(args, 0)); }

QString SafeFileName(const QString& offered)
{
    QString name = offered;
    // Both separators count on every platform, as the peer may run another one: "C:\docs/a.txt"
    // becomes "a.txt".
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0) name = name.mid(slash + 1);
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : std::as_const(name)) {
        // Format characters include the direction overrides, which can make a name display with a
        // different ending than it has.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) continue;
        clean.append(c);
    }
    // Trimmed before the dots are counted, so a blank in front cannot shield a leading dot.
    clean = clean.trimmed();
    qsizetype dots = 0;
    while (dots < clean.size() && clean[dots] == QLatin1Char('.')) ++dots;
    clean.remove(0, dots);
    // A folder entry holds at most 255 bytes.
    while (clean.toUtf8().size() > 255) clean.chop(1);
    // The loop above removes single UTF-16 units and may leave the first half of a surrogate pair.
    if (!clean.isEmpty() && clean.back().isHighSurrogate()) clean.chop(1);
    if (clean.isEmpty()) return FileText::FallbackName;
    return clean;
}

}  // namespace FileProtocol
