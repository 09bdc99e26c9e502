#pragma once

#include "portmapping/PortMappingBackend.h"

#include <QByteArray>
#include <QHostAddress>

#include <atomic>
#include <memory>

// Mappings through a UPnP Internet Gateway Device, with libminiupnpc: the
// router is found by SSDP on the local network, then asked over SOAP.
class UpnpBackend : public PortMappingBackend
{
public:
    // localAddress: the address to search from and to map to; null: the
    // interface the system picks, and the address it used to reach the router.
    // discoveryMs: how long each kind of search waits for answers. The search
    // ends early once stop is 1.
    UpnpBackend(QHostAddress localAddress, int discoveryMs, const std::atomic<int>& stop);
    ~UpnpBackend() override;

    MappingMethod method() const override { return MappingMethod::Upnp; }
    bool discover(QString* why) override;
    QHostAddress externalAddress() const override { return m_external; }
    void refreshExternalAddress() override;
    bool gatewayNotConnected() const override { return m_notConnected; }
    Reply add(const PortMappingRequest& request, quint16 externalPort, int leaseSeconds) override;
    bool remove(const PortMapping& mapping) override;

private:
    struct Gateway;
    QHostAddress m_localAddress;
    int m_discoveryMs;
    const std::atomic<int>& m_stop;
    std::unique_ptr<Gateway> m_gateway;
    QByteArray m_internalClient;  // the address the mappings point at
    QHostAddress m_external;
    bool m_notConnected = false;
};
