#include "ads/AdListenSocket.h"

#include "base/PortListener.h"

#include <QTcpSocket>

#include <unistd.h>

namespace {

// Closes an accepted connection at once; a descriptor Qt cannot take is closed as it is.
void refuse(qintptr socketDescriptor)
{
    QTcpSocket socket;
    if (socket.setSocketDescriptor(socketDescriptor)) {
        socket.abort();
    } else {
        ::close(int(socketDescriptor));
    }
}

}  // namespace

CAdListenSocket::CAdListenSocket(const CAdSocket::Context& context, int maxConnections, QObject* parent)
    : QTcpServer(parent)
    , m_context(context)
    , m_maxConnections(maxConnections)
{
}

CAdListenSocket::~CAdListenSocket()
{
    close();
    // Connections still open are this listener's children and go with it.
}

bool CAdListenSocket::Listen(quint16 port)
{
    setListenBacklogSize(Backlog);
    return ListenOnServicePort(*this, port);
}

void CAdListenSocket::incomingConnection(qintptr socketDescriptor)
{
    if (m_context.connections.count() >= m_maxConnections) {
        refuse(socketDescriptor);
        return;
    }
    auto* socket = new CAdSocket(m_context, this);
    if (!socket->Accept(socketDescriptor)) {
        delete socket;
        ::close(int(socketDescriptor));
        return;
    }
    m_context.connections.append(socket);
}
