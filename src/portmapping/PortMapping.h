#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// What the program asks its home router for, and what it got: the external
// address others reach it at and the external port of each mapping.

enum class MappingProtocol { Tcp, Udp };

enum class MappingMethod {
    None,    // nothing mapped; PortMappingResult::problem says why
    Upnp,    // UPnP Internet Gateway Device (libminiupnpc)
    NatPmp,  // NAT Port Mapping Protocol (libnatpmp)
};

// One port of this host that others should reach through the router.
struct PortMappingRequest {
    MappingProtocol protocol = MappingProtocol::Tcp;
    quint16 internalPort = 0;
    QString description;  // shown in the router's table
    bool operator==(const PortMappingRequest&) const = default;
};

// A mapping in place on the router.
struct PortMapping {
    MappingProtocol protocol = MappingProtocol::Tcp;
    quint16 internalPort = 0;
    quint16 externalPort = 0;
    int leaseSeconds = 0;  // as granted; 0: until removed
    bool operator==(const PortMapping&) const = default;
};

struct PortMappingResult {
    MappingMethod method = MappingMethod::None;
    // What the router reports as its address on the internet side; null when
    // it told none.
    QHostAddress externalAddress;
    // The mappings in place; with a method, at least one.
    QList<PortMapping> mappings;
    // Why nothing (or not every port) is mapped, in plain words; empty when
    // every request is mapped.
    QString problem;
    // The router's gateway device said it is not connected to the internet,
    // as one behind a carrier's NAT does (its own outside address is a
    // private or reserved one); its mappings were tried all the same.
    bool gatewayNotConnected = false;

    bool mapped() const { return method != MappingMethod::None && !mappings.isEmpty(); }
    // The external port of the mapping of this internal port, or 0.
    quint16 externalPort(MappingProtocol protocol, quint16 internalPort) const;
    bool operator==(const PortMappingResult&) const = default;
};

QString ProtocolName(MappingProtocol protocol);  // "TCP", "UDP"
QString MethodName(MappingMethod method);        // "UPnP", "NAT-PMP", "none"
// One line for logs and tests: "UPnP 198.18.0.11 TCP 18234->18234 ..." or
// "none: <problem>".
QString DescribeResult(const PortMappingResult& result);
