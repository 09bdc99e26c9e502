#include "directory/ServerAddress.h"

#include <QHostInfo>

namespace {

std::string key(const QString& host) { return host.toLower().toStdString(); }

}  // namespace

void DirectoryServerAddress::publish(const QString& host, std::vector<quint32> addresses)
{
    MutexLock g(m_mutex);
    m_published = true;
    m_host = key(host);
    m_addresses = std::move(addresses);
}

std::optional<std::vector<quint32>> DirectoryServerAddress::lookup(const QString& host) const
{
    const std::string k = key(host);
    MutexLock g(m_mutex);
    if (!m_published || m_host != k) return std::nullopt;
    return m_addresses;
}

std::optional<quint32> ToIPv4(const QHostAddress& address)
{
    bool ok = false;
    const quint32 v = address.toIPv4Address(&ok);  // also unwraps ::ffff:a.b.c.d
    if (!ok) return std::nullopt;
    return v;
}

std::optional<std::vector<quint32>> LiteralIPv4(const QString& host)
{
    QHostAddress literal;
    if (!literal.setAddress(host)) return std::nullopt;
    std::vector<quint32> out;
    // An IPv6 literal yields an empty list, so ResolveIPv4 returns without a name lookup.
    if (const auto v = ToIPv4(literal)) out.push_back(*v);
    return out;
}

std::vector<quint32> ResolveIPv4(const QString& host)
{
    if (auto literal = LiteralIPv4(host)) return *literal;
    std::vector<quint32> out;
    if (host.isEmpty()) return out;
    for (const QHostAddress& a : QHostInfo::fromName(host).addresses()) {
        if (const auto v = ToIPv4(a)) out.push_back(*v);
    }
    return out;
}

std::optional<quint32> DirectoryServerResolver::resolve(const QString& host, long long nowMs)
{
    const bool sameHost = host.compare(m_host, Qt::CaseInsensitive) == 0;
    // An answer stored at 5000 ms serves until 64999 and is looked up again at 65000.
    const bool fresh = sameHost && !m_addresses.empty() && nowMs - m_resolvedAtMs < RefreshMs;
    if (!fresh) {
        std::vector<quint32> found = ResolveIPv4(host);
        if (!found.empty()) {
            m_addresses = std::move(found);
            m_resolvedAtMs = nowMs;
            m_host = host;
            m_published.publish(host, m_addresses);
        } else if (!sameHost) {
            // Without this, requests for the new host would still go to the old one's address.
            m_addresses.clear();
            m_host = host;
            m_published.publish(host, m_addresses);
        }
        // A failed lookup of the same name keeps the last answer and is
        // retried at the next pass: the server has not moved because the
        // resolver did not answer for a moment.
    }
    if (m_addresses.empty()) return std::nullopt;
    return m_addresses.front();
}
