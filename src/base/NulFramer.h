#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Splits a byte stream into NUL-terminated messages, the framing shared by the
// chat, alert and file protocols: every message is its text followed by one
// 0x00 byte, with nothing between messages.
//
// Feed what a socket delivered, then take complete messages one at a time, so
// the caller can stop after any of them (the handler may have ended the
// connection). A message whose text grows past the cap is an overflow: the
// peer is not speaking the protocol and the caller drops the connection, so
// a peer that never sends a NUL cannot make us buffer without bound.
class NulFramer
{
public:
    static constexpr qsizetype DefaultCap = 1024 * 1024;

    enum class Status {
        NeedMore,  // no complete message buffered
        Message,   // one message taken out
        Overflow,  // the message being collected exceeds the cap
    };

    explicit NulFramer(qsizetype cap = DefaultCap)
        : m_cap(cap)
    {
    }

    void feed(QByteArrayView bytes);
    // Takes the next complete message (its text, without the NUL).
    Status next(QByteArray& message);
    // Forgets every buffered byte, complete or not.
    void clear();
    // Bytes held that no message has taken yet.
    qsizetype buffered() const { return m_buffer.size() - m_start; }
    qsizetype cap() const { return m_cap; }

private:
    QByteArray m_buffer;
    qsizetype m_start = 0;  // first byte not yet handed out
    qsizetype m_scan = 0;   // bytes before this hold no NUL
    qsizetype m_cap;
};
