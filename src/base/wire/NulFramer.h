#pragma once

#include <QByteArray>
#include <QByteArrayView>

class ByteBudget;

// Splits a byte stream into NUL-terminated messages, the framing shared by the
// chat, alert and file protocols: every message is its text followed by one
// 0x00 byte, with nothing between messages.
//
// Feed what a socket delivered, then take complete messages one at a time, so
// the caller can stop after any of them (the handler may have ended the
// connection). A message can be taken as a view into the framer's buffer,
// without a copy; a chunk handed over whole is kept as it is when nothing
// else is buffered, so a stream of complete messages is never copied here.
// A message whose text grows past the cap is an overflow: the peer is not
// speaking the protocol and the caller drops the connection, so a peer that
// never sends a NUL cannot make us buffer without bound. With a budget, the
// memory the framer holds is charged against it too, and a framer that would
// pass the budget overflows the same way.
class NulFramer
{
public:
    static constexpr qsizetype DefaultCap = 1024 * 1024;

    enum class Status {
        NeedMore,  // no complete message buffered
        Message,   // one message taken out
        Overflow,  // the message being collected exceeds the cap or the budget
    };

    explicit NulFramer(qsizetype cap = DefaultCap, ByteBudget* budget = nullptr)
        : m_cap(cap)
        , m_budget(budget)
    {
    }
    ~NulFramer();
    NulFramer(const NulFramer&) = delete;
    NulFramer& operator=(const NulFramer&) = delete;

    void feed(QByteArrayView bytes);
    // The same for a chunk the caller hands over (a socket's readAll()).
    void feedChunk(QByteArray chunk);
    // Takes the next complete message (its text, without the NUL).
    Status next(QByteArray& message);
    // The same as a view into the buffer, valid until the next call of
    // feed, feedChunk, next or clear.
    Status next(QByteArrayView& message);
    // Forgets every buffered byte, complete or not.
    void clear();
    // Bytes held that no message has taken yet.
    qsizetype buffered() const { return m_buffer.size() - m_start; }
    qsizetype cap() const { return m_cap; }
    // What this framer holds of the budget now.
    qsizetype charged() const { return m_charged; }

private:
    // Brings the charge in line with the memory held; false when the budget
    // has no room for it.
    bool settle();
    // Drops the bytes already handed out (at the latest when all are).
    void compact();

    QByteArray m_buffer;
    qsizetype m_start = 0;  // first byte not yet handed out
    qsizetype m_scan = 0;   // bytes before this hold no NUL
    qsizetype m_cap;
    ByteBudget* m_budget;
    qsizetype m_charged = 0;
    bool m_overBudget = false;
};
