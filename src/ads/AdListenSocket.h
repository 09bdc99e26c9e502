#pragma once

#include "ads/AdSocket.h"
#include "base/net/ServiceListener.h"

#include <QObject>

#include <memory>

// The listener on the advertisement port. Any host can reach it, so at most
// MaxConnections ad connections are open at once and MaxPerSource from one
// address; further ones are closed as soon as they are accepted.
class CAdListenSocket : public QObject
{
    Q_OBJECT
public:
    static constexpr int Backlog = 5;
    static constexpr int MaxConnections = 16;
    static constexpr int MaxPerSource = 4;

    explicit CAdListenSocket(const CAdSocket::Context& context, QObject* parent = nullptr);
    ~CAdListenSocket() override;

    // Listens on port at the program's bind address; false when it is taken.
    bool Listen(const QHostAddress& address, quint16 port);
    ServiceListener* server() const { return m_server.get(); }

private:
    void OnAccept(QTcpSocket* socket);

    CAdSocket::Context m_context;
    std::unique_ptr<ServiceListener> m_server;
};
