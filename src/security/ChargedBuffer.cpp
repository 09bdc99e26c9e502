#include "security/ChargedBuffer.h"

#include "base/wire/ByteBudget.h"

namespace {

// An empty buffer keeps this much allocation; more goes back.
constexpr qsizetype kKeptCapacity = 4096;

}  // namespace

ChargedBuffer::ChargedBuffer(qsizetype cap, ByteBudget* budget)
    : m_cap(cap)
    , m_budget(budget)
{
}

ChargedBuffer::~ChargedBuffer()
{
    if (m_budget && m_charged > 0) m_budget->release(m_charged);
}

void ChargedBuffer::settle()
{
    if (!m_budget) return;
    const qsizetype held = m_data.capacity();
    if (held < m_charged) {
        m_budget->release(m_charged - held);
        m_charged = held;
    } else if (held > m_charged) {
        // A refused charge leaves m_charged at what was granted, so later releases never return
        // more than was taken.
        if (!m_budget->tryCharge(held - m_charged)) {
            m_overflowed = true;
            return;
        }
        m_charged = held;
    }
}

bool ChargedBuffer::append(QByteArrayView bytes)
{
    if (m_overflowed) return false;
    if (bytes.isEmpty()) return true;
    if (size() + bytes.size() > m_cap) {
        m_overflowed = true;
        return false;
    }
    // Consumed bytes are dropped once they make up half: with 60 of 100 used, 40 remain; with 40
    // used, nothing is dropped yet.
    if (m_start > 0 && m_start >= m_data.size() / 2) {
        m_data.remove(0, m_start);
        m_start = 0;
    }
    m_data.append(bytes.data(), bytes.size());
    settle();
    return !m_overflowed;
}

void ChargedBuffer::consume(qsizetype n)
{
    m_start += qMin(n, size());
    if (m_start == m_data.size()) {
        if (m_data.capacity() > kKeptCapacity) {
            m_data = QByteArray();
        } else {
            m_data.truncate(0);
        }
        m_start = 0;
        settle();
    }
}

QByteArray ChargedBuffer::takeAll()
{
    QByteArray out = view().toByteArray();
    m_data = QByteArray();
    m_start = 0;
    settle();
    return out;
}

void ChargedBuffer::clear()
{
    m_data = QByteArray();
    m_start = 0;
    // Only here does a refused buffer start to accept bytes again; takeAll() leaves the flag set.
    m_overflowed = false;
    settle();
}
