#include "ads/AdListenSocket.h"

#include <QTcpSocket>

CAdListenSocket::CAdListenSocket(const CAdSocket::Context& context, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_server(std::make_unique<ServiceListener>(ServiceListener::Limits{MaxConnections, MaxPerSource}))
{
    connect(m_server.get(), &ServiceListener::accepted, this, &CAdListenSocket::OnAccept);
}

// Connections still open are this listener's children and go with it.
CAdListenSocket::~CAdListenSocket() { m_server->close(); }

bool CAdListenSocket::Listen(const QHostAddress& address, quint16 port)
{
    return m_server->listen(address, port, Backlog);
}

void CAdListenSocket::OnAccept(QTcpSocket* socket)
{
    // The new object becomes the socket's parent and takes itself off the list when destroyed.
    m_context.connections.append(new CAdSocket(m_context, socket, this));
}
