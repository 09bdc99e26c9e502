#pragma once

#include <QObject>

#include <memory>

class FileTransfers;
class QHostAddress;
class QTcpSocket;
class ServiceListener;

// The listener on the file port: each accepted connection becomes the
// receiving side of a transfer, enters TransferList and is sent INIT. The
// listener bounds how many live at once (FileTransfers::MaxIncoming).
class CFileListenSocket : public QObject
{
    Q_OBJECT
public:
    explicit CFileListenSocket(FileTransfers& transfers);
    ~CFileListenSocket() override;

    bool Listen(const QHostAddress& address, quint16 port, int backlog);
    ServiceListener* server() const { return m_server.get(); }

    // The accept notification, for each connection the listener let in.
    virtual void OnAccept(QTcpSocket* socket);

private:
    FileTransfers& m_transfers;
    std::unique_ptr<ServiceListener> m_server;
};
