#include "portmapping/PortMapSession.h"

#include "portmapping/PortMappingTexts.h"

#include <QStringList>

#include <algorithm>

PortMapSession::PortMapSession(PortMappingBackend& backend, QList<PortMappingRequest> requests, int leaseSeconds)
    : m_backend(backend)
    , m_leaseSeconds(std::max(0, leaseSeconds))
{
    for (PortMappingRequest& request : requests) m_entries.append(Entry{std::move(request), {}, 0, 0, {}});
}

QList<quint16> PortMapSession::CandidatePorts(quint16 internalPort)
{
    QList<quint16> ports;
    int port = internalPort;
    for (int i = 0; i < MaxTries; ++i) {
        if (port < 1024 || port > 65535) port = 1024 + (port % 1000);
        if (!ports.contains(static_cast<quint16>(port))) ports.append(static_cast<quint16>(port));
        port += 10;
    }
    return ports;
}

bool PortMapSession::mapAll(qint64 now)
{
    bool answering = true;
    for (Entry& entry : m_entries) {
        if (answering) {
            answering = map(entry, now, entry.request.internalPort);
        } else {
            entry.dueAt = now + RemapSeconds;
            entry.problem = PortMappingText::Failed.arg(ProtocolName(entry.request.protocol))
                                .arg(entry.request.internalPort)
                                .arg(PortMappingText::NoAnswer);
        }
    }
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [](const Entry& e) { return e.mapping.has_value(); });
}

bool PortMapSession::map(Entry& entry, qint64 now, quint16 preferred)
{
    const QString protocol = ProtocolName(entry.request.protocol);
    const quint16 internal = entry.request.internalPort;
    QList<quint16> ports = CandidatePorts(preferred);
    if (preferred != internal) {
        // A renewal that lost its port: the usual order after it.
        for (quint16 p : CandidatePorts(internal)) {
            if (!ports.contains(p)) ports.append(p);
        }
        ports = ports.mid(0, MaxTries);
    }
    PortMappingBackend::Reply last;
    bool refused = false;
    for (quint16 port : ports) {
        last = m_backend.add(entry.request, port, m_leaseSeconds);
        if (last.outcome == PortMappingBackend::Outcome::Mapped) {
            placed(entry, now, last);
            return true;
        }
        if (last.outcome == PortMappingBackend::Outcome::Refused) refused = true;
        // No answer or a fault another port does not mend: stop asking.
        if (last.outcome == PortMappingBackend::Outcome::Failed
            || last.outcome == PortMappingBackend::Outcome::NoAnswer)
            break;
    }
    entry.mapping.reset();
    entry.expiresAt = 0;
    entry.dueAt = now + RemapSeconds;
    switch (last.outcome) {
    case PortMappingBackend::Outcome::Conflict:
        entry.problem = refused ? PortMappingText::Refused.arg(protocol).arg(internal).arg(last.detail)
                                : PortMappingText::Conflict.arg(protocol).arg(internal);
        break;
    case PortMappingBackend::Outcome::Refused:
        entry.problem = PortMappingText::Refused.arg(protocol).arg(internal).arg(last.detail);
        break;
    default:
        entry.problem = PortMappingText::Failed.arg(protocol).arg(internal).arg(last.detail);
        break;
    }
    return last.outcome != PortMappingBackend::Outcome::NoAnswer;
}

void PortMapSession::placed(Entry& entry, qint64 now, const PortMappingBackend::Reply& reply)
{
    const int lease = std::max(0, reply.leaseSeconds);
    entry.mapping = PortMapping{entry.request.protocol, entry.request.internalPort, reply.externalPort, lease};
    entry.problem.clear();
    entry.expiresAt = lease > 0 ? now + lease : 0;
    // Half-way through the lease, so that one lost renewal leaves time for more.
    entry.dueAt = lease > 0 ? now + std::max(1, lease / 2) : 0;
}

std::optional<qint64> PortMapSession::nextDue() const
{
    std::optional<qint64> next;
    for (const Entry& entry : m_entries) {
        if (entry.dueAt == 0) continue;
        if (!next || entry.dueAt < *next) next = entry.dueAt;
    }
    return next;
}

bool PortMapSession::renewDue(qint64 now)
{
    const PortMappingResult before = result();
    bool asked = false;
    for (Entry& entry : m_entries) {
        if (entry.dueAt == 0 || entry.dueAt > now) continue;
        // The router's outside address may have changed since (a new lease
        // from the provider): asked once per round of renewals.
        if (!asked) m_backend.refreshExternalAddress();
        asked = true;
        if (entry.mapping) {
            renew(entry, now);
        } else {
            map(entry, now, entry.request.internalPort);
        }
    }
    return result() != before;
}

void PortMapSession::renew(Entry& entry, qint64 now)
{
    const PortMappingBackend::Reply reply = m_backend.add(entry.request, entry.mapping->externalPort, m_leaseSeconds);
    switch (reply.outcome) {
    case PortMappingBackend::Outcome::Mapped:
        placed(entry, now, reply);
        return;
    case PortMappingBackend::Outcome::Conflict:
    case PortMappingBackend::Outcome::Refused:
        // The port went to someone else meanwhile (a lease that ran out while
        // the router was away): the other ports, from this one on.
        map(entry, now, entry.mapping->externalPort);
        return;
    case PortMappingBackend::Outcome::Failed:
    case PortMappingBackend::Outcome::NoAnswer:
        break;
    }
    if (entry.expiresAt != 0 && now >= entry.expiresAt) {
        const QString protocol = ProtocolName(entry.request.protocol);
        entry.mapping.reset();
        entry.expiresAt = 0;
        entry.problem = PortMappingText::Lapsed.arg(protocol).arg(entry.request.internalPort);
        entry.dueAt = now + RetrySeconds;
        return;
    }
    entry.dueAt = now + RetrySeconds;
    if (entry.expiresAt != 0) entry.dueAt = std::min(entry.dueAt, entry.expiresAt);
}

void PortMapSession::removeAll()
{
    for (Entry& entry : m_entries) {
        if (!entry.mapping) continue;
        const PortMapping mapping = *entry.mapping;
        entry.mapping.reset();
        entry.dueAt = 0;
        if (!m_backend.remove(mapping)) break;
    }
    for (Entry& entry : m_entries) {
        entry.mapping.reset();
        entry.dueAt = 0;
    }
}

PortMappingResult PortMapSession::result() const
{
    PortMappingResult r;
    QStringList problems;
    for (const Entry& entry : m_entries) {
        if (entry.mapping) r.mappings.append(*entry.mapping);
        if (!entry.problem.isEmpty()) problems.append(entry.problem);
    }
    r.problem = problems.join(QLatin1Char(' '));
    if (!r.mappings.isEmpty()) {
        r.method = m_backend.method();
        r.externalAddress = m_backend.externalAddress();
    }
    r.gatewayNotConnected = m_backend.gatewayNotConnected();
    return r;
}
