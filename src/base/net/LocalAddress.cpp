#include "base/net/LocalAddress.h"

#include <QHostInfo>
#include <QNetworkInterface>

namespace {

bool isUsable(const QHostAddress& a) { return a.protocol() == QAbstractSocket::IPv4Protocol && !a.isNull(); }

}  // namespace

LocalAddressService::LocalAddressService(Probe probe)
    : m_probe(std::move(probe))
{
}

LocalAddressService::Probe LocalAddressService::systemProbe()
{
    Probe p;
    p.hostName = [] { return QHostInfo::localHostName(); };
    p.resolve = [](const QString& name) { return QHostInfo::fromName(name).addresses(); };
    p.interfaceAddresses = [] {
        QList<QHostAddress> out;
        for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
            const auto flags = iface.flags();
            if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)) continue;
            if (flags & QNetworkInterface::IsLoopBack) continue;
            for (const QNetworkAddressEntry& e : iface.addressEntries()) {
                if (isUsable(e.ip()) && !e.ip().isLoopback()) out << e.ip();
            }
        }
        return out;
    };
    return p;
}

void LocalAddressService::setProbe(Probe probe)
{
    MutexLock g(m_mutex);
    m_probe = std::move(probe);
}

void LocalAddressService::RefreshLocalAddress()
{
    QHostAddress found;
    Probe probe;
    QHostAddress listen;
    {
        MutexLock g(m_mutex);
        probe = m_probe;
        listen = m_listen;
    }
    if (!listen.isNull()) {
        found = listen;
    } else {
        // The lookup runs without the lock: it may block on the resolver.
        const QString name = probe.hostName ? probe.hostName() : QString();
        if (!name.isEmpty() && probe.resolve) {
            for (const QHostAddress& a : probe.resolve(name)) {
                if (isUsable(a)) {
                    found = a;
                    break;
                }
            }
        }
        if (!found.isNull() && found.isLoopback() && probe.interfaceAddresses) {
            // Peers cannot reach a loopback address; prefer a real interface.
            const QList<QHostAddress> real = probe.interfaceAddresses();
            if (!real.isEmpty()) found = real.first();
        }
    }
    MutexLock g(m_mutex);
    if (found.isNull()) {
        m_up = 0;
        m_text.clear();
        m_address = 0;
    } else {
        m_up = 1;
        m_address = found.toIPv4Address();
        m_text = found.toString();
    }
}

int LocalAddressService::IsNetworkUp() const
{
    MutexLock g(m_mutex);
    return m_up;
}

int LocalAddressService::SetNetworkUp(int flag)
{
    MutexLock g(m_mutex);
    const int previous = m_up;
    m_up = flag;
    return previous;
}

QString LocalAddressService::GetLocalAddress() const
{
    MutexLock g(m_mutex);
    return m_text;
}

quint32 LocalAddressService::localAddressValue() const
{
    MutexLock g(m_mutex);
    return m_address;
}

void LocalAddressService::setListenAddress(const QHostAddress& address)
{
    MutexLock g(m_mutex);
    m_listen = address;
}

QHostAddress LocalAddressService::listenAddress() const
{
    MutexLock g(m_mutex);
    return m_listen;
}

QHostAddress LocalAddressService::bindAddress() const
{
    MutexLock g(m_mutex);
    return m_listen.isNull() ? QHostAddress(QHostAddress::AnyIPv4) : m_listen;
}

void LocalAddressService::setOutside(const QHostAddress& address, quint16 chatPort)
{
    MutexLock g(m_mutex);
    const bool usable = isUsable(address) && chatPort != 0;
    m_outside = usable ? address : QHostAddress();
    m_outsideChatPort = usable ? chatPort : 0;
}

QHostAddress LocalAddressService::outsideAddress() const
{
    MutexLock g(m_mutex);
    return m_outside;
}

LocalAddressService::Announced LocalAddressService::GetAnnouncedAddress(const QHostAddress& peer, int chatPort) const
{
    MutexLock g(m_mutex);
    const bool inside = !peer.isNull() && IsPrivateNetworkAddress(peer);
    if (m_outside.isNull() || inside) return Announced{m_text, chatPort};
    return Announced{m_outside.toString(), m_outsideChatPort};
}

bool IsPrivateNetworkAddress(const QHostAddress& address)
{
    bool ok = false;
    const quint32 a = QHostAddress(address.toIPv4Address(&ok)).toIPv4Address();
    if (!ok) return address.isLoopback() || address.isLinkLocal() || address.isUniqueLocalUnicast();
    const auto in = [a](quint32 net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    return in(0x7F000000, 8)       // 127.0.0.0/8
           || in(0x0A000000, 8)    // 10.0.0.0/8
           || in(0xAC100000, 12)   // 172.16.0.0/12
           || in(0xC0A80000, 16)   // 192.168.0.0/16
           || in(0xA9FE0000, 16)   // 169.254.0.0/16
           || in(0x64400000, 10);  // 100.64.0.0/10, a carrier's NAT
}
