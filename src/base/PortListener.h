#pragma once

#include "base/ServiceListener.h"

// A listener on a port whose service this program does not offer (yet):
// connections are accepted and closed at once, so a peer learns promptly that
// nothing answers there, within the listener's limits.
class PortListener : public ServiceListener
{
    Q_OBJECT
public:
    explicit PortListener(quint16 port, QObject* parent = nullptr);
};
