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
class LocalAddressService
{
public:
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

    void setProbe(Probe probe);
    static Probe systemProbe();

private:
    mutable Mutex m_mutex;
    int m_up GUARDED_BY(m_mutex) = 0;
    quint32 m_address GUARDED_BY(m_mutex) = 0;
    QString m_text GUARDED_BY(m_mutex);
    QHostAddress m_listen GUARDED_BY(m_mutex);
    Probe m_probe GUARDED_BY(m_mutex);
};
