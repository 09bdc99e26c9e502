#pragma once

#include <QByteArray>
#include <QByteArrayView>

class ByteBudget;

// Bytes a peer sent that no message has taken yet, with a cap of its own and
// charged against the program's budget for unfinished messages, as the NUL
// framer charges its buffer: the memory held counts, so many connections
// together stay within the budget.
class ChargedBuffer
{
public:
    ChargedBuffer(qsizetype cap, ByteBudget* budget);
    ~ChargedBuffer();
    ChargedBuffer(const ChargedBuffer&) = delete;
    ChargedBuffer& operator=(const ChargedBuffer&) = delete;

    // False (and the buffer refuses everything from then on) when the bytes
    // pass the cap or the budget.
    bool append(QByteArrayView bytes);
    QByteArrayView view() const { return QByteArrayView(m_data).sliced(m_start); }
    qsizetype size() const { return m_data.size() - m_start; }
    bool isEmpty() const { return size() == 0; }
    bool overflowed() const { return m_overflowed; }
    // Drops the first n bytes.
    void consume(qsizetype n);
    // Takes every byte out.
    QByteArray takeAll();
    void clear();

private:
    void settle();

    QByteArray m_data;
    qsizetype m_start = 0;
    const qsizetype m_cap;
    ByteBudget* m_budget;
    qsizetype m_charged = 0;
    bool m_overflowed = false;
};
