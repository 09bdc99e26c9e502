#include "portmapping/Reachability.h"

#include "base/net/LocalAddress.h"
#include "portmapping/PortMappingTexts.h"

QString Reachability::text() const
{
    switch (how) {
    case How::Mapped:
        return ReachabilityText::Mapped.arg(address.toString()).arg(chatPort);
    case How::Direct:
        return ReachabilityText::Direct;
    case How::Unreachable:
        return ReachabilityText::Unreachable;
    case How::NotKnownYet:
        break;
    }
    return {};
}

Reachability JudgeReachability(const PortMappingResult& result, const QHostAddress& local, quint16 chatPort)
{
    const quint16 outsidePort = result.mapped() ? result.externalPort(MappingProtocol::Tcp, chatPort) : 0;
    const QHostAddress& outside = result.externalAddress;
    if (outsidePort != 0 && !outside.isNull() && !IsPrivateNetworkAddress(outside)) {
        return Reachability{Reachability::How::Mapped, outside, outsidePort};
    }
    // Without an address of its own yet, or nothing heard from the router
    // yet: no verdict.
    if (local.isNull()) return {};
    // On loopback only the programs of this machine take part, and they all
    // reach it.
    if (local.isLoopback() || !IsPrivateNetworkAddress(local)) return Reachability{Reachability::How::Direct, {}, 0};
    if (result.method == MappingMethod::None && result.problem.isEmpty()) return {};
    return Reachability{Reachability::How::Unreachable, {}, 0};
}
