#include "portmapping/PortMapping.h"

#include <QStringList>

quint16 PortMappingResult::externalPort(MappingProtocol protocol, quint16 internalPort) const
{
    for (const PortMapping& m : mappings) {
        if (m.protocol == protocol && m.internalPort == internalPort) return m.externalPort;
    }
    return 0;
}

QString ProtocolName(MappingProtocol protocol)
{
    return protocol == MappingProtocol::Tcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
}

QString MethodName(MappingMethod method)
{
    switch (method) {
    case MappingMethod::Upnp:
        return QStringLiteral("UPnP");
    case MappingMethod::NatPmp:
        return QStringLiteral("NAT-PMP");
    case MappingMethod::None:
        break;
    }
    return QStringLiteral("none");
}

QString DescribeResult(const PortMappingResult& result)
{
    if (!result.mapped()) return QStringLiteral("none: ") + result.problem;
    QStringList parts{MethodName(result.method), result.externalAddress.toString()};
    for (const PortMapping& m : result.mappings) {
        parts << QStringLiteral("%1 %2->%3 lease %4")
                     .arg(ProtocolName(m.protocol))
                     .arg(m.internalPort)
                     .arg(m.externalPort)
                     .arg(m.leaseSeconds);
    }
    if (result.gatewayNotConnected) parts << QStringLiteral("(gateway not connected)");
    if (!result.problem.isEmpty()) parts << QStringLiteral("; ") + result.problem;
    return parts.join(QLatin1Char(' '));
}
