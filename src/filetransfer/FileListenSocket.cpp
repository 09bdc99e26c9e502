#include "filetransfer/FileListenSocket.h"

#include "base/PortListener.h"
#include "filetransfer/FileProtocol.h"
#include "filetransfer/FileSocket.h"
#include "filetransfer/FileTransfers.h"

#include <QTcpServer>
#include <QTcpSocket>

CFileListenSocket::CFileListenSocket(FileTransfers& transfers)
    : m_transfers(transfers)
    , m_server(std::make_unique<QTcpServer>())
{
    // Direct: accepting runs no nested event loop.
    connect(m_server.get(), &QTcpServer::newConnection, this, &CFileListenSocket::OnAccept);
}

CFileListenSocket::~CFileListenSocket() = default;

bool CFileListenSocket::Listen(quint16 port, int backlog)
{
    m_server->setListenBacklogSize(backlog);
    return ListenOnServicePort(*m_server, port);
}

void CFileListenSocket::OnAccept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        int incoming = 0;
        for (CFileSocket* c : m_transfers.TransferList().snapshot()) {
            if (!c->IsSender()) ++incoming;
        }
        if (incoming >= FileTransfers::MaxIncoming) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new CFileSocket(m_transfers, socket);
        m_transfers.TransferList().append(connection);
        connection->Send(FileProtocol::BuildInit());
    }
}
