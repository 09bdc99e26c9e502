#include "alerts/AlertListenSocket.h"

#include "alerts/AlertProtocol.h"
#include "alerts/AlertService.h"
#include "alerts/AlertSocket.h"

#include <QTcpSocket>

CAlertListenSocket::CAlertListenSocket(AlertService& service, QObject* parent)
    : ServiceListener(Limits{MaxConnections, MaxPerSource}, parent)
    , m_service(service)
{
    // Direct: accepting runs no nested event loop and never ends the listener.
    connect(this, &ServiceListener::accepted, this, &CAlertListenSocket::OnAccept);
}

bool CAlertListenSocket::Listen(const QHostAddress& address, quint16 port) { return listen(address, port, Backlog); }

void CAlertListenSocket::OnAccept(QTcpSocket* socket)
{
    auto* connection = new CAlertSocket(m_service, socket);
    // Listed before the greeting goes out, so that CloseAlertsForExit finds the connection from
    // then on.
    m_service.AlertList().append(connection);
    connection->SendGreeting(AlertProtocol::BuildInit());
}
