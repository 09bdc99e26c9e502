#pragma once

#include "portmapping/PortMapping.h"
#include "portmapping/PortMappingBackend.h"

#include <QList>

#include <optional>

// The mappings of one run through one router: maps every requested port
// (another outside port when one is taken or refused), renews each before
// its lease ends, and removes them all at the end. Times are seconds on a
// steady clock the caller reads; nothing here sleeps or starts threads.
class PortMapSession
{
public:
    // At most this many outside ports are tried for one request, so that a
    // router that refuses everything costs a bounded number of questions.
    static constexpr int MaxTries = 8;
    // A renewal the router did not answer is tried again after this long
    // (sooner when the lease ends first).
    static constexpr int RetrySeconds = 10;
    // A request that could not be mapped is tried again after this long.
    static constexpr int RemapSeconds = 300;

    PortMapSession(PortMappingBackend& backend, QList<PortMappingRequest> requests, int leaseSeconds);

    // Maps every request; true when at least one is in place. A router that
    // leaves one question unanswered is not asked the rest.
    bool mapAll(qint64 now);
    // Renews (or maps again) what is due; true when the result changed.
    bool renewDue(qint64 now);
    // When renewDue next has work; nullopt when never.
    std::optional<qint64> nextDue() const;
    // Removes every mapping in place (the first unanswered removal ends it).
    void removeAll();

    PortMappingResult result() const;

    // The outside ports tried for an internal port, in order: the same
    // port first, then further ones in steps of 10, kept within 1024..65535.
    static QList<quint16> CandidatePorts(quint16 internalPort);

private:
    struct Entry {
        PortMappingRequest request;
        std::optional<PortMapping> mapping;
        qint64 dueAt = 0;      // renewal (mapped) or the next try (not mapped)
        qint64 expiresAt = 0;  // end of the lease; 0: none
        QString problem;
    };
    // Tries the outside ports in turn, starting with preferred; false when
    // the router did not answer.
    bool map(Entry& entry, qint64 now, quint16 preferred);
    void renew(Entry& entry, qint64 now);
    void placed(Entry& entry, qint64 now, const PortMappingBackend::Reply& reply);

    PortMappingBackend& m_backend;
    QList<Entry> m_entries;
    int m_leaseSeconds;
};
