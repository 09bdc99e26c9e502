#pragma once

#include <QtGlobal>

#include <atomic>

// A process-wide bound on the bytes held for messages that peers have begun
// but not finished. Every connection's framer charges what it holds against
// one budget; the connection that would pass it is closed instead, so many
// strangers together cannot make the program hold more than the budget,
// however little each of them sends.
class ByteBudget
{
public:
    static constexpr qint64 DefaultLimit = 16 * 1024 * 1024;

    explicit ByteBudget(qint64 limit = DefaultLimit)
        : m_limit(limit)
    {
    }
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    // Takes n bytes from the budget; false (nothing taken) when that would
    // pass the limit.
    bool tryCharge(qint64 n)
    {
        qint64 used = m_used.load();
        do {
            if (used + n > m_limit) return false;
        } while (!m_used.compare_exchange_weak(used, used + n));
        return true;
    }
    void release(qint64 n) { m_used.fetch_sub(n); }

    qint64 used() const { return m_used.load(); }
    qint64 limit() const { return m_limit; }

private:
    const qint64 m_limit;
    std::atomic<qint64> m_used{0};
};
