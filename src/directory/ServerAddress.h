#pragma once

#include "base/threads/ThreadSafety.h"

#include <QHostAddress>
#include <QString>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Where the directory server is, as the worker last resolved it.
//
// Replies are accepted only from the address the directoryServerV2 setting
// resolves to. Resolving a name blocks, so the UI thread never does it: the
// worker resolves the host before it sends anything to it and publishes the
// answer here, and the reply socket compares senders with it. A reply can only
// come from a server we have sent to, so the answer is always in place before
// the first reply arrives; after a change of the setting the old answer no
// longer counts (it is stored with the name it belongs to).
class DirectoryServerAddress
{
public:
    void publish(const QString& host, std::vector<quint32> addresses);
    // The addresses last published for host (names compare without regard to
    // case); nullopt when host is not the name last published.
    std::optional<std::vector<quint32>> lookup(const QString& host) const;

private:
    mutable Mutex m_mutex;
    bool m_published GUARDED_BY(m_mutex) = false;
    std::string m_host GUARDED_BY(m_mutex);
    std::vector<quint32> m_addresses GUARDED_BY(m_mutex);
};

// The IPv4 value (host byte order) of an IPv4 or IPv4-mapped IPv6 address.
std::optional<quint32> ToIPv4(const QHostAddress& address);
// The IPv4 address a host text stands for when it is a literal address;
// nullopt for names (and for IPv6 literals, which hold no IPv4 address).
std::optional<std::vector<quint32>> LiteralIPv4(const QString& host);
// Every IPv4 address of host, in the resolver's order; a literal is taken as
// it is, a name is looked up (blocking). Empty when there is none.
std::vector<quint32> ResolveIPv4(const QString& host);

// Resolves the server host for the worker at most once a minute (a name's
// addresses rarely change, and the worker asks every second), at once when
// the host changes, and again at every pass while lookups fail. Publishes
// each answer.
class DirectoryServerResolver
{
public:
    explicit DirectoryServerResolver(DirectoryServerAddress& published)
        : m_published(published)
    {
    }
    // The address to send to, or nullopt when the host has no IPv4 address.
    std::optional<quint32> resolve(const QString& host, long long nowMs);

    static constexpr long long RefreshMs = 60'000;

private:
    DirectoryServerAddress& m_published;
    QString m_host;
    std::vector<quint32> m_addresses;
    long long m_resolvedAtMs = 0;
};
