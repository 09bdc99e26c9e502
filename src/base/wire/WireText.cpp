#include "base/wire/WireText.h"

#include <algorithm>

namespace Wire {

namespace {

unsigned char byteAt(QByteArrayView s, qsizetype i) { return static_cast<unsigned char>(s[i]); }

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the UTF-8 sequence a byte starts, or 0 when it starts none
// of two bytes or more (ASCII, a continuation byte, a byte UTF-8 never has).
int sequenceLength(unsigned char b)
{
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

}  // namespace

qsizetype skipBlanks(QByteArrayView s, qsizetype i)
{
    while (i < s.size() && isBlank(s[i])) ++i;
    return i;
}

qsizetype tokenEnd(QByteArrayView s, qsizetype i)
{
    while (i < s.size() && !isBlank(s[i])) ++i;
    return i;
}

QByteArrayView tokenAfterBlanks(QByteArrayView s, qsizetype i, qsizetype* end)
{
    const qsizetype start = skipBlanks(s, std::clamp<qsizetype>(i, 0, s.size()));
    const qsizetype e = tokenEnd(s, start);
    if (end) *end = e;
    return s.sliced(start, e - start);
}

QByteArrayView capped(QByteArrayView text, qsizetype limit)
{
    if (text.size() <= limit) return text;
    if (limit <= 0) return text.first(0);
    // The limit falls between characters unless a continuation byte follows it.
    if (!isContinuation(byteAt(text, limit))) return text.first(limit);
    // The lead byte of the character the limit may split: at most three bytes back.
    qsizetype lead = limit - 1;
    while (lead >= 0 && limit - lead < 4 && isContinuation(byteAt(text, lead))) --lead;
    if (lead < 0) return text.first(limit);
    const int length = sequenceLength(byteAt(text, lead));
    // Not a lead byte, one whose character ends before the limit, or one
    // whose character is not all there: 8-bit text, cut where it is.
    if (length == 0 || lead + length <= limit || lead + length > text.size()) return text.first(limit);
    for (qsizetype i = lead + 1; i < lead + length; ++i) {
        if (!isContinuation(byteAt(text, i))) return text.first(limit);
    }
    return text.first(lead);
}

}  // namespace Wire
