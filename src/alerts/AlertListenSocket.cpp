#include "alerts/AlertListenSocket.h"

#include "alerts/AlertProtocol.h"
#include "alerts/AlertService.h"
#include "alerts/AlertSocket.h"
#include "base/PortListener.h"

#include <QTcpSocket>

CAlertListenSocket::CAlertListenSocket(AlertService& service, QObject* parent)
    : QTcpServer(parent)
    , m_service(service)
{
    setListenBacklogSize(Backlog);
    // Direct: accepting runs no nested event loop and never ends the listener.
    connect(this, &QTcpServer::newConnection, this, &CAlertListenSocket::OnAccept);
}

bool CAlertListenSocket::Listen(quint16 port) { return ListenOnServicePort(*this, port); }

void CAlertListenSocket::OnAccept()
{
    while (QTcpSocket* socket = nextPendingConnection()) {
        const QString from = socket->peerAddress().toString();
        if (m_service.incomingConnections() >= AlertService::MaxConnections
            || m_service.connectionsFrom(from) >= AlertService::MaxConnectionsPerSource) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new CAlertSocket(m_service, socket);
        m_service.AlertList().append(connection);
        connection->Send(AlertProtocol::BuildInit());
    }
}
