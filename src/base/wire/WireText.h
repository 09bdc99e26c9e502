#pragma once

#include <QByteArrayView>

// The tokens of the NUL-framed peer protocols (chat, alert, file, the
// handshake's key field) and of the request mail: words separated by blanks,
// read as bytes, and the one rule for cutting a text to a field's length.
namespace Wire {

// Space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The first byte at or after i that is not a blank (the end when none is).
qsizetype skipBlanks(QByteArrayView s, qsizetype i);
// The first blank at or after i (the end when none is).
qsizetype tokenEnd(QByteArrayView s, qsizetype i);
// The token that starts after the blanks at or after i; end, when given,
// receives where it stopped. Empty at the end of s.
QByteArrayView tokenAfterBlanks(QByteArrayView s, qsizetype i, qsizetype* end = nullptr);

// At most limit bytes of text. The text is 8-bit (a Windows code page, or
// UTF-8): it is cut where the limit falls, unless that splits a UTF-8
// character, whole and well-formed in the text, which then goes whole.
QByteArrayView capped(QByteArrayView text, qsizetype limit);

}  // namespace Wire
