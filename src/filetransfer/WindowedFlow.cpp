#include "filetransfer/WindowedFlow.h"

#include "filetransfer/WindowedProtocol.h"

#include <algorithm>

SendWindow::SendWindow(qint64 size)
    : m_size(std::max<qint64>(0, size))
{
}

bool SendWindow::want(qint64 offset, qint64 limit)
{
    if (m_wantTaken || offset < 0 || offset > limit || limit > m_size) return false;
    m_wantTaken = true;
    m_wanted = offset;
    m_limit = limit;
    return true;
}

qint64 SendWindow::start(bool prefixMatches)
{
    if (m_started || !m_wantTaken) return m_sent;
    m_started = true;
    m_sent = prefixMatches ? m_wanted : 0;
    m_received = m_sent;
    return m_sent;
}

qint64 SendWindow::nextBlock() const
{
    if (!m_started) return 0;
    return std::min({WindowedProtocol::MaxBlock, m_limit - m_sent, m_size - m_sent});
}

void SendWindow::sent(qint64 n) { m_sent += n; }

bool SendWindow::more(qint64 received, qint64 limit)
{
    if (!m_started || received < m_received || received > m_sent || limit < m_limit || limit > m_size
        || received > limit)
        return false;
    m_received = received;
    m_limit = limit;
    return true;
}

ReceiveWindow::ReceiveWindow(qint64 size, qint64 held, qint64 window, qint64 grantEvery)
    : m_size(std::max<qint64>(0, size))
    , m_window(std::max<qint64>(1, window))
    , m_grantEvery(std::max<qint64>(1, grantEvery))
    , m_offset(std::clamp<qint64>(held, 0, m_size))
    , m_limit(std::min(m_size, m_offset + m_window))
{
}

bool ReceiveWindow::from(qint64 start)
{
    if (m_started || (start != m_offset && start != 0)) return false;
    m_started = true;
    m_offset = start;
    m_received = start;
    m_grantedAt = start;
    return true;
}

bool ReceiveWindow::data(qint64 n)
{
    if (!m_started || n < 1 || n > WindowedProtocol::MaxBlock || n > m_limit - m_received) return false;
    m_received += n;
    return true;
}

std::optional<ReceiveWindow::Grant> ReceiveWindow::grantDue()
{
    if (!m_started || complete() || m_received - m_grantedAt < m_grantEvery) return std::nullopt;
    m_grantedAt = m_received;
    // Never below a limit granted before: after a FROM 0 the first limit
    // may lie beyond what the count alone would give.
    m_limit = std::max(m_limit, std::min(m_size, m_received + m_window));
    return Grant{m_received, m_limit};
}
