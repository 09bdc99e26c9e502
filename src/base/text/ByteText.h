#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// A text that came from a list file or a peer, kept as the bytes it came as.
//
// Such texts are 8-bit: most are UTF-8, older lists and peers use Windows-1252
// (the code page those files come from). The display text is the bytes read as
// UTF-8 when they are valid UTF-8, otherwise as Windows-1252; the bytes are
// what is written back, sent and compared, so a name is never rewritten just
// by passing through the program. A text the user typed (or edited) is held as
// its UTF-8 bytes.
//
// It reads as its display text wherever a QString is wanted; comparing and
// sending go through bytes().
class ByteText
{
public:
    ByteText() = default;
    // A text typed by the user or made by this program: its UTF-8 bytes.
    explicit ByteText(const QString& text);
    // Bytes as they came from a file or a peer.
    static ByteText fromBytes(QByteArrayView bytes);

    const QByteArray& bytes() const { return m_bytes; }
    const QString& text() const { return m_text; }
    operator const QString&() const { return m_text; }
    bool isEmpty() const { return m_bytes.isEmpty(); }
    // True when the bytes are not UTF-8 and were read as Windows-1252.
    bool isEightBit() const { return m_eightBit; }

    // The same bytes.
    friend bool operator==(const ByteText& a, const ByteText& b) { return a.m_bytes == b.m_bytes; }
    // Equal without regard to letter case: the same bytes, or two texts read
    // the same way (both UTF-8, or both Windows-1252) whose letters differ
    // only in case. Bytes that differ otherwise never match, even where the
    // two read alike on screen.
    bool equalsIgnoringCase(const ByteText& other) const;

    // The display text of bytes: UTF-8 when valid, otherwise Windows-1252.
    static QString decode(QByteArrayView bytes);

private:
    QByteArray m_bytes;
    QString m_text;
    bool m_eightBit = false;
};
