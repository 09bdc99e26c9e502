#pragma once

#include "ads/AdSocket.h"

#include <QTcpServer>

// The listener on the advertisement port. Any host can reach it, so at most
// maxConnections ad connections are open at once: further ones are closed as
// soon as they are accepted.
class CAdListenSocket : public QTcpServer
{
    Q_OBJECT
public:
    static constexpr int Backlog = 5;

    CAdListenSocket(const CAdSocket::Context& context, int maxConnections, QObject* parent = nullptr);
    ~CAdListenSocket() override;

    // Listens on port at the program's bind address; false when it is taken.
    bool Listen(quint16 port);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    CAdSocket::Context m_context;
    int m_maxConnections;
};
