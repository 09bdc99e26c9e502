#pragma once

#include "portmapping/PortMapping.h"

#include <QHostAddress>
#include <QString>

// Whether people elsewhere on the internet can open a chat with this
// program, judged from its own address and what the router mapped.
struct Reachability {
    enum class How {
        NotKnownYet,  // the router has not answered yet
        Mapped,       // through the router's forwarding of the chat port
        Direct,       // this host's own address is reachable (or loopback only)
        Unreachable,  // behind a router (or a carrier's NAT) that forwards nothing
    };
    How how = How::NotKnownYet;
    QHostAddress address;  // Mapped: the router's outside address
    quint16 chatPort = 0;  // Mapped: the outside port of the chat listener

    // The words the status bar and the About box show; empty while not known.
    QString text() const;
    bool operator==(const Reachability&) const = default;
};

// local: this host's address (null when not known); chatPort: the chat
// listener's own port. A router whose outside address is itself a private
// one (a carrier's NAT in front of it) maps ports nobody outside reaches.
Reachability JudgeReachability(const PortMappingResult& result, const QHostAddress& local, quint16 chatPort);
