#include "filetransfer/FileListenSocket.h"

#include "base/net/ServiceListener.h"
#include "filetransfer/FileProtocol.h"
#include "filetransfer/FileSocket.h"
#include "filetransfer/FileTransfers.h"

#include <QTcpSocket>

CFileListenSocket::CFileListenSocket(FileTransfers& transfers)
    : m_transfers(transfers)
    , m_server(std::make_unique<ServiceListener>(
          ServiceListener::Limits{FileTransfers::MaxIncoming, FileTransfers::MaxIncomingPerSource}))
{
    // Direct: accepting runs no nested event loop.
    connect(m_server.get(), &ServiceListener::accepted, this, &CFileListenSocket::OnAccept);
}

// Defined here because unique_ptr needs the complete ServiceListener to delete it.
CFileListenSocket::~CFileListenSocket() = default;

bool CFileListenSocket::Listen(const QHostAddress& address, quint16 port, int backlog)
{
    return m_server->listen(address, port, backlog);
}

void CFileListenSocket::OnAccept(QTcpSocket* socket)
{
    auto* connection = new CFileSocket(m_transfers, socket);
    // The list holds a plain pointer; the connection removes itself when destroyed.
    m_transfers.TransferList().append(connection);
    connection->SendGreeting(FileProtocol::BuildInit());
}
