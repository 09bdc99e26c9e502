#pragma once

#include <QObject>

#include <memory>

class FileTransfers;
class QTcpServer;

// The listener on the file port: each accepted connection becomes the
// receiving side of a transfer, enters TransferList and is sent INIT.
class CFileListenSocket : public QObject
{
    Q_OBJECT
public:
    explicit CFileListenSocket(FileTransfers& transfers);
    ~CFileListenSocket() override;

    bool Listen(quint16 port, int backlog);
    QTcpServer* server() const { return m_server.get(); }

    // The accept notification.
    virtual void OnAccept();

private:
    FileTransfers& m_transfers;
    std::unique_ptr<QTcpServer> m_server;
};
