#include "mailrequests/LineReply.h"

namespace LineReply {

// In Line mode "OK" CR LF gives 3, 3, 4, 5. In MultiLine mode CR LF "." CR LF gives 1, 2, 3, 4, 5.
signed char Scan(Mode mode, signed char state, const QByteArray& bytes)
{
    for (char b : bytes) {
        if (state == Complete) break;
        if (mode == Mode::Line) {
            if (b == '\r')
                state = 4;
            else if (b == '\n' && state == 4)
                state = Complete;
            else
                state = 3;
        } else {
            if (b == '.')
                state = state == 2 ? 3 : 0;
            else if (b == '\r')
                state = state == 3 ? 4 : 1;
            else if (b == '\n')
                state = state == 1 ? 2 : (state == 4 ? Complete : 0);
            else
                state = 0;
        }
    }
    return state;
}

void Assembler::start(Mode mode, const QByteArray& alreadyRead, qsizetype maxBytes)
{
    m_mode = mode;
    m_cut = false;
    m_maxBytes = maxBytes;
    m_collected = alreadyRead;
    m_state = Scan(mode, InitialState(mode), alreadyRead);
    bound();
}

void Assembler::take(const char* bytes, qsizetype size)
{
    if (size <= 0) return;
    const QByteArray received(bytes, size);
    m_state = Scan(m_mode, m_state, received);
    // The whole segment belongs to the reply, also what follows its line end.
    m_collected += received;
    bound();
}

void Assembler::bound()
{
    if (m_collected.size() > m_maxBytes) {
        m_collected.truncate(m_maxBytes);
        m_cut = true;
        m_state = Complete;
    }
}

QByteArray Assembler::takeReply()
{
    QByteArray reply;
    reply.swap(m_collected);
    return reply;
}

}  // namespace LineReply
