/*
 * Aborts each connection accepted on the given port and deletes its socket from the event loop.
 */
#include "base/PortListener.h"

#include <QTcpSocket>

PortListener::PortListener(quint16 port, QObject* parent)
    : ServiceListener(Limits{16, 4}, parent)
{
    connect(this, &ServiceListener::accepted, this, [](QTcpSocket* socket) {
        socket->abort();
        socket->deleteLater();
    });
    listen(port);
}
