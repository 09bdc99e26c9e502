#pragma once

#include <QString>

// Why the router did not map a port, in the words the program reports.
namespace PortMappingText {
inline const QString TurnedOff = QStringLiteral("Router port mapping is turned off (setting usePortMapping).");
inline const QString Ended = QStringLiteral("The program has removed its port mappings.");
inline const QString LoopbackOnly = QStringLiteral("The program listens on a loopback address only.");
inline const QString NoUpnpGateway = QStringLiteral("No UPnP router answered on the local network.");
// %1: what the library said.
inline const QString NoUpnpIgd = QStringLiteral("The UPnP device that answered is not a router (%1).");
inline const QString NoNatPmpGateway = QStringLiteral("No NAT-PMP router answered (%1).");
// %1: TCP or UDP, %2: the port, %3: what the router said.
inline const QString Refused = QStringLiteral("The router refused to map %1 port %2 (%3).");
inline const QString Conflict = QStringLiteral("Every outside port tried for %1 port %2 is taken on the router.");
inline const QString Failed = QStringLiteral("The router did not map %1 port %2 (%3).");
inline const QString NoAnswer = QStringLiteral("no answer");
inline const QString Lapsed = QStringLiteral("The router stopped answering: the mapping of %1 port %2 has lapsed.");
}  // namespace PortMappingText

// Whether others can reach this program (status bar and About box).
namespace ReachabilityText {
// %1: the router's outside address, %2: the outside chat port.
inline const QString Mapped = QStringLiteral("Reachable at %1:%2 (router port mapping)");
inline const QString Direct = QStringLiteral("Reachable directly");
inline const QString Unreachable = QStringLiteral(
    "Others cannot reach you: your router did not map a port. You can still call people who are reachable.");
}  // namespace ReachabilityText
