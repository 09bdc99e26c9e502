#include "base/wire/NulFramer.h"

#include "base/wire/ByteBudget.h"

#include <cstring>

namespace {

// An empty buffer keeps an allocation this small for the next message;
// anything larger goes back, so an idle connection holds almost nothing.
constexpr qsizetype kKeptCapacity = 4096;

}  // namespace

NulFramer::~NulFramer()
{
    if (m_budget && m_charged > 0) m_budget->release(m_charged);
}

bool NulFramer::settle()
{
    if (!m_budget) return true;
    const qsizetype held = m_buffer.capacity();
    if (held < m_charged) {
        m_budget->release(m_charged - held);
        m_charged = held;
        return true;
    }
    if (held == m_charged) return true;
    if (!m_budget->tryCharge(held - m_charged)) return false;
    m_charged = held;
    return true;
}

void NulFramer::compact()
{
    if (m_start == 0) return;
    if (m_start == m_buffer.size()) {
        // Everything handed out: start over, keeping a small allocation.
        if (m_buffer.capacity() > kKeptCapacity) {
            m_buffer = QByteArray();
        } else {
            m_buffer.truncate(0);
        }
        m_start = 0;
        m_scan = 0;
        settle();
        return;
    }
    // What is left of an unfinished message moves to the front before the
    // buffer grows, so it stays as small as that message.
    if (m_start > m_buffer.size() / 2) {
        m_buffer.remove(0, m_start);
        m_scan -= m_start;
        m_start = 0;
    }
}

void NulFramer::feed(QByteArrayView bytes)
{
    if (m_overBudget) return;
    compact();
    m_buffer.append(bytes.data(), bytes.size());
    if (!settle()) m_overBudget = true;
}

void NulFramer::feedChunk(QByteArray chunk)
{
    if (m_overBudget) return;
    compact();
    if (m_buffer.isEmpty()) {
        m_buffer = std::move(chunk);
        m_start = 0;
        m_scan = 0;
    } else {
        m_buffer.append(chunk);
    }
    if (!settle()) m_overBudget = true;
}

NulFramer::Status NulFramer::next(QByteArray& message)
{
    QByteArrayView view;
    const Status status = next(view);
    if (status == Status::Message) {
        message = view.toByteArray();
        // Nothing refers to the buffer now: an idle framer gives it back at once.
        if (m_start == m_buffer.size()) compact();
    }
    return status;
}

NulFramer::Status NulFramer::next(QByteArrayView& message)
{
    if (m_overBudget) return Status::Overflow;
    // Views handed out before are done with now.
    if (m_start > 0 && m_start == m_buffer.size()) compact();
    const char* data = m_buffer.constData();
    const void* found = std::memchr(data + m_scan, 0, size_t(m_buffer.size() - m_scan));
    const qsizetype nul = found ? static_cast<const char*>(found) - data : -1;
    if (nul < 0) {
        m_scan = m_buffer.size();
        return buffered() > m_cap ? Status::Overflow : Status::NeedMore;
    }
    if (nul - m_start > m_cap) return Status::Overflow;
    message = QByteArrayView(m_buffer.constData() + m_start, nul - m_start);
    m_start = nul + 1;
    m_scan = m_start;
    return Status::Message;
}

void NulFramer::clear()
{
    m_buffer = QByteArray();
    m_start = 0;
    m_scan = 0;
    m_overBudget = false;
    settle();
}
