#pragma once

#include "base/threads/ThreadSafety.h"

#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>
#include <mutex>

// This machine's IPv4 address as the peers should see it, and whether the
// network is usable. The application object holds the one record of the run
// and hands it to every part that needs it; every thread may use it.
//
// The lookup resolves the host name; a loopback answer (Debian maps the host
// name to 127.0.1.1) falls back to the first non-loopback IPv4 address of an
// interface that is up. With --listen-address the given address is the local
// address, and every socket of the program binds to it.
//
// Behind a home router the local address is a private one nobody outside
// reaches: while the router forwards the chat port, peers on the internet are
// told the router's outside address and port instead. Peers at a private
// address are inside this network (or one joined to it) and are told the
// local address, which is the one that works there.
class LocalAddressService
{
public:
    // What the program tells one peer in its "@Address:" fields.
    struct Announced {
        QString address;  // dotted text; empty when the network is down
        int chatPort = 0;
        bool operator==(const Announced&) const = default;
    };

    // The system facts the lookup uses; tests replace them.
    struct Probe {
        std::function<QString()> hostName;
        std::function<QList<QHostAddress>(const QString&)> resolve;
        std::function<QList<QHostAddress>()> interfaceAddresses;  // IPv4 of interfaces that are up
    };

    explicit LocalAddressService(Probe probe = systemProbe());
    LocalAddressService(const LocalAddressService&) = delete;
    LocalAddressService& operator=(const LocalAddressService&) = delete;

    // Looks the address up again (the host name's, see above).
    void RefreshLocalAddress();
    int IsNetworkUp() const;
    int SetNetworkUp(int flag);  // returns the previous value
    // The dotted address text every "@Address:" field carries; empty when unknown.
    QString GetLocalAddress() const;
    quint32 localAddressValue() const;  // host byte order; 0 when unknown

    // --listen-address: null means "all local addresses" and the lookup.
    void setListenAddress(const QHostAddress& address);
    QHostAddress listenAddress() const;
    // What sockets bind to: the listen address, or any IPv4 address.
    QHostAddress bindAddress() const;

    // The router's outside address and the outside port its chat port is
    // forwarded from; a null address (or port 0): nothing is forwarded.
    void setOutside(const QHostAddress& address, quint16 chatPort);
    QHostAddress outsideAddress() const;
    // What to tell a peer at this address (null: not known, as for a mailed
    // request, which may be read anywhere); chatPort is the local one.
    Announced GetAnnouncedAddress(const QHostAddress& peer, int chatPort) const;

    void setProbe(Probe probe);
    static Probe systemProbe();

private:
    mutable Mutex m_mutex;
    int m_up GUARDED_BY(m_mutex) = 0;
    quint32 m_address GUARDED_BY(m_mutex) = 0;
    QString m_text GUARDED_BY(m_mutex);
    QHostAddress m_listen GUARDED_BY(m_mutex);
    QHostAddress m_outside GUARDED_BY(m_mutex);
    quint16 m_outsideChatPort GUARDED_BY(m_mutex) = 0;
    Probe m_probe GUARDED_BY(m_mutex);
};

// An address no one on the internet reaches: loopback, link-local, the
// private ranges of home and office networks and a carrier's shared range.
bool IsPrivateNetworkAddress(const QHostAddress& address);
