#include "base/PortListener.h"

#include "base/LocalAddress.h"

#include <QTcpSocket>

bool ListenOnServicePort(QTcpServer& server, quint16 port)
{
    return server.listen(LocalAddressService::instance().bindAddress(), port);
}

PortListener::PortListener(quint16 port, QObject* parent)
    : QTcpServer(parent)
{
    ListenOnServicePort(*this, port);
}

void PortListener::incomingConnection(qintptr socketDescriptor)
{
    auto* socket = new QTcpSocket(this);
    if (socket->setSocketDescriptor(socketDescriptor)) socket->abort();
    socket->deleteLater();
}
