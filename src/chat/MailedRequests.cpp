#include "chat/MailedRequests.h"

#include "base/platform/Services.h"

#include <algorithm>

MailedRequests::MailedRequests(const Clock& clock)
    : m_clock(clock)
{
}

// Stops at the first entry still young enough: one sent 86400 seconds ago stays, one sent 86401
// seconds ago goes.
void MailedRequests::expire(std::time_t now)
{
    while (!m_entries.empty() && now - m_entries.front().sent > LifetimeSeconds) m_entries.pop_front();
}

void MailedRequests::drop(const QString& id)
{
    std::erase_if(m_entries, [&id](const Entry& e) { return e.id.compare(id, Qt::CaseInsensitive) == 0; });
}

void MailedRequests::remember(const QString& id)
{
    MutexLock g(m_lock);
    const std::time_t now = m_clock.now();
    expire(now);
    drop(id);
    if (m_entries.size() >= MaxEntries) m_entries.pop_front();
    m_entries.push_back({id, now});
}

void MailedRequests::forget(const QString& id)
{
    MutexLock g(m_lock);
    drop(id);
}

bool MailedRequests::take(const QString& id)
{
    if (id.isEmpty()) return false;
    MutexLock g(m_lock);
    expire(m_clock.now());
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&id](const Entry& e) { return e.id.compare(id, Qt::CaseInsensitive) == 0; });
    if (it == m_entries.end()) return false;
    m_entries.erase(it);
    return true;
}

int MailedRequests::count() const
{
    MutexLock g(m_lock);
    return static_cast<int>(m_entries.size());
}
