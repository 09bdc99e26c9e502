#include "base/NulFramer.h"

void NulFramer::feed(QByteArrayView bytes)
{
    // Drop what was handed out before growing, so the buffer stays as small
    // as the unfinished message.
    if (m_start > 0 && (m_start == m_buffer.size() || m_start > m_buffer.size() / 2)) {
        m_buffer.remove(0, m_start);
        m_scan -= m_start;
        m_start = 0;
    }
    m_buffer.append(bytes.data(), bytes.size());
}

NulFramer::Status NulFramer::next(QByteArray& message)
{
    const qsizetype nul = m_buffer.indexOf('\0', m_scan);
    if (nul < 0) {
        m_scan = m_buffer.size();
        return buffered() > m_cap ? Status::Overflow : Status::NeedMore;
    }
    if (nul - m_start > m_cap) return Status::Overflow;
    message = m_buffer.mid(m_start, nul - m_start);
    m_start = nul + 1;
    m_scan = m_start;
    if (m_start == m_buffer.size()) {
        // Everything handed out: start over, keeping the allocation.
        m_buffer.truncate(0);
        m_start = 0;
        m_scan = 0;
    }
    return Status::Message;
}

void NulFramer::clear()
{
    m_buffer.clear();
    m_start = 0;
    m_scan = 0;
}
