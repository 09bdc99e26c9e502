#pragma once

#include "portmapping/PortMapping.h"

#include <QHostAddress>
#include <QString>

// One way of asking the router for mappings (UPnP, NAT-PMP). Every call
// blocks for at most a few seconds; they run on the port mapper's worker.
class PortMappingBackend
{
public:
    enum class Outcome {
        Mapped,    // in place: externalPort and leaseSeconds say how
        Conflict,  // that outside port is taken (by another host): another may do
        Refused,   // the router's policy forbids it: another outside port may pass
        Failed,    // an error another port does not mend
        NoAnswer,  // the router did not answer in time: the rest is not asked either
    };
    struct Reply {
        Outcome outcome = Outcome::Failed;
        quint16 externalPort = 0;
        int leaseSeconds = 0;  // 0: until removed
        QString detail;        // what the router or the library said
    };

    virtual ~PortMappingBackend() = default;
    virtual MappingMethod method() const = 0;
    // Looks for the router; false with the reason in *why.
    virtual bool discover(QString* why) = 0;
    // The router's outside address as last asked (by discover() and
    // refreshExternalAddress()); null when it told none.
    virtual QHostAddress externalAddress() const = 0;
    virtual void refreshExternalAddress() = 0;
    virtual bool gatewayNotConnected() const { return false; }
    // Asks for the request's port at this outside port (a wish the router may
    // change where the protocol lets it), for leaseSeconds.
    virtual Reply add(const PortMappingRequest& request, quint16 externalPort, int leaseSeconds) = 0;
    // False when the router did not answer (the caller stops trying the rest).
    virtual bool remove(const PortMapping& mapping) = 0;
};
