#include "directory/DirectoryReachability.h"

void DirectoryReachability::serving(const QString& server)
{
    MutexLock g(m_mutex);
    if (server == m_server) return;
    m_server = server;
    m_lastReply = -1;
    // What was known was about another server (or none).
    const bool told = m_report.state != State::Unknown;
    m_report = Report{State::Unknown, QString(), m_report.change + (told ? 1 : 0), false};
}

void DirectoryReachability::burstUnanswered(std::time_t burstStart)
{
    MutexLock g(m_mutex);
    // Another request's answer during the burst: the server is there, only
    // this request went unanswered (a server may leave one it cannot handle now).
    if (m_server.isEmpty() || m_report.state == State::Silent || m_lastReply >= burstStart) return;
    m_report = Report{State::Silent, m_server, m_report.change + 1, false};
}

void DirectoryReachability::replied(std::time_t now)
{
    MutexLock g(m_mutex);
    m_lastReply = now;
    if (m_report.state == State::Answering) return;
    const bool wasSilent = m_report.state == State::Silent;
    m_report = Report{State::Answering, m_server, m_report.change + (wasSilent ? 1 : 0), wasSilent};
}

DirectoryReachability::Report DirectoryReachability::report() const
{
    MutexLock g(m_mutex);
    return m_report;
}
